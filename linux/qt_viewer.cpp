#include "linux/qt_viewer.h"

#include "linux/icon.h"
#include "linux/model_build.h"
#include "linux/model_cache.h"
#include "linux/picture.h"
#include "linux/qt_dialogs.h"
#include "linux/qt_windows.h"
#include "linux/scan_files.h"
#include "model/model_box.h"
#include "model/splat_model.h"
#include "render/driver_table.h"
#include "viewer/frame_context.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QDialog>
#include <QDialogButtonBox>
#include <QTableWidget>
#include <QVBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <QProgressDialog>
#include <QSettings>
#include <QStatusBar>
#include <QThread>
#include <QTimer>
#include <QWheelEvent>

#include <glob.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

namespace {

const char* const kTitle = "Lumvek";
// Part 0 of the status bar, the statistics, is this wide when there is room.
const int kStatsWidth = 400;
// The longest the constructor waits for the window to appear.
const int kFirstExposeMilliseconds = 2000;

// The spheres the views fit are this small against the model's.
const float kBoxSpheres = 0.01f;
// How long a count of resident pages stands.
const float kResidentSeconds = 0.5f;
// The frame rate is that of the frames presented in the last second.
const float kRateSeconds = 1.0f;
// Survey data opens seen from the front and this much from above.
const float kSurveyTiltRadians = 0.5235988f;

// Every key, gesture and wheel action, as Help/Keys and Mouse lists them.
const char* const kKeysAndMouse[][2] = {
    {"Left button drag", "Rotate about the surface under the centre; released in motion it keeps spinning"},
    {"Right button drag", "Pan"},
    {"Left and right, or middle, drag", "Zoom (up or left moves back)"},
    {"Shift or Ctrl with any button, or right and middle", "Move the light"},
    {"Wheel forward", "Zoom towards the point under the pointer (away with View / Reverse Wheel Zoom)"},
    {"Wheel back", "Zoom away from the point under the pointer"},
    {"F", "View / Fit: the whole model in the window; it becomes the home view"},
    {"Space", "View / Home View"},
    {"1, 2, 3", "View / Front, Back, Left"},
    {"4, 5, 6", "View / Right, Top, Bottom"},
    {"P", "Save the picture beside the model as <model>-001.png, -002.png, ..."},
    {"Ctrl+O", "File / Open..."},
    {"Ctrl+S", "File / Save Picture..."},
    {"F11", "Full screen and back"},
    {"Escape", "Leave full screen; in a window, quit"},
    {"Q, X", "Quit"},
    {"F1", "Help / Keys and Mouse"},
    {"Drop a file", "Open it (a model or a scan)"},
};

// A model word with wildcards that names no file opens the first match.
// Names stay bytes: one that is not UTF-8 would not survive a QString.
std::string resolveModelWord(const std::string& word) {
    struct stat st;
    if (stat(word.c_str(), &st) == 0 || word.find_first_of("*?[") == std::string::npos) return word;
    glob_t matches;
    std::string first = word;
    if (glob(word.c_str(), 0, nullptr, &matches) == 0 && matches.gl_pathc > 0) first = matches.gl_pathv[0];
    globfree(&matches);
    return first;
}

// A file name for the user's eyes; bytes that are not UTF-8 show as such.
QString shownName(const std::string& path) { return QString::fromLocal8Bit(path.c_str()); }

// Under $XDG_CONFIG_HOME/lumvek (default ~/.config/lumvek).
std::unique_ptr<QSettings> viewerSettings() { return std::make_unique<QSettings>("lumvek", "LumvekView"); }

// A path as the recent list keeps it: absolute, so it opens from anywhere.
std::string absolutePath(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    char* folder = getcwd(nullptr, 0);
    std::string full = folder ? std::string(folder) + "/" + path : path;
    std::free(folder);
    return full;
}

}  // namespace

QtViewer::QtViewer(const ViewOptions& given) : queue_(this) {
    ViewOptions options = given;
    applySettings(&options);
    previousMessage_ = setMessageHandler(showMessageBox);
    previousCopy_ = setImageCopyHandler(copyImage);
    setNoSpin(options.noSpin);
    driverId = options.driver;

    window_ = new MainWindow(this);
    window_->setWindowTitle(kTitle);
    window_->setWindowIcon(QIcon(QPixmap::fromImage(drawViewerIcon(64))));
    buildMenus();
    stats_ = new QLabel(kTitle);
    stats_->setObjectName("stats");
    activity_ = new QLabel;
    activity_->setObjectName("activity");
    QStatusBar* bar = window_->statusBar();
    bar->setSizeGripEnabled(false);
    bar->addWidget(stats_);
    bar->addWidget(activity_, 1);
    cost_ = new QLabel;
    cost_->setObjectName("cost");
    cost_->setToolTip("Frames per second; points drawn of the model's points; memory held for the model: "
                      "its mapped pages resident in memory and the window's frame buffers");
    bar->addPermanentWidget(cost_);

    area_ = new DrawingArea(this);
    QWidget* container = QWidget::createWindowContainer(area_, window_);
    container->setFocusPolicy(Qt::StrongFocus);
    window_->setCentralWidget(container);

    // The height given is that of drawing area and status bar together;
    // the menu bar comes on top.
    window_->resize(options.width, options.height + window_->menuBar()->sizeHint().height());
    stats_->setFixedWidth(options.width > kStatsWidth ? kStatsWidth : options.width / 2);
    if (options.hasX || options.hasY)
        window_->move(options.hasX ? options.x : window_->x(), options.hasY ? options.y : window_->y());
    window_->show();
    window_->activateWindow();
    container->setFocus();
    // The window is on screen before a model opens, which can take a while.
    QElapsedTimer waited;
    waited.start();
    while (!area_->isExposed() && waited.elapsed() < kFirstExposeMilliseconds) {
        QCoreApplication::processEvents();
        QThread::msleep(5);
    }
    if (!createContext()) return;
    ok_ = true;
    drawingAreaResized();

    setTargetFrameRate(options.frameRate > 0 ? options.frameRate : defaultFrameRate(driverId));
    if (!options.modelPath.empty()) {
        const std::string path = resolveModelWord(options.modelPath);
        const int kind = (int)scanKindOf(path);
        if (kind == (int)ScanKind::Mesh || kind == (int)ScanKind::Points) {
            openScan(path, kind);
        } else {
            filePath_ = path;
            // A model that does not open has said why; the viewer starts without one.
            if (SplatModel* m = SplatModel::open(filePath_.c_str())) {
                setModel(m);
                modelOpened();
                setTitle(filePath_);
                rememberRecent(filePath_);
            }
        }
    }
    syncMenu();
}

// What the command line leaves open comes from the last run.
void QtViewer::applySettings(ViewOptions* o) {
    const std::unique_ptr<QSettings> s = viewerSettings();
    if (!o->hasWidth && s->contains("window/width")) o->width = std::max(1, s->value("window/width").toInt());
    if (!o->hasHeight && s->contains("window/height")) o->height = std::max(1, s->value("window/height").toInt());
    if (!o->hasX && !o->hasY && s->contains("window/x") && s->contains("window/y")) {
        o->hasX = o->hasY = true;
        o->x = s->value("window/x").toInt();
        o->y = s->value("window/y").toInt();
    }
    if (!o->hasDriver && s->contains("view/driver")) {
        const int driver = s->value("view/driver").toInt();
        if (driver >= 0 && driver < DRIVER_COUNT) o->driver = driver;
    }
    const int axis = s->value("view/upAxis", 0).toInt();
    if (axis >= 0 && axis <= 2) upAxis_ = (UpAxis)axis;
    reverseWheel_ = s->value("view/reverseWheel", false).toBool();
    if (!o->noSpin && s->contains("options/autoSpin")) o->noSpin = !s->value("options/autoSpin").toBool();
    setNoSpin(o->noSpin);
    if (s->contains("options/shiny")) setShiny(s->value("options/shiny").toBool());
    if (s->contains("options/backfaceCull")) setBackfaceCull(s->value("options/backfaceCull").toBool());
    // The indicators flash when switched on; only a change is made.
    const bool light = s->value("options/showLight", lightIndicator != OverlayState::Off).toBool();
    if (light != (lightIndicator != OverlayState::Off)) setShowLight(light);
    const bool bar = s->value("options/showRefinement", refinementBar != OverlayState::Off).toBool();
    if (bar != (refinementBar != OverlayState::Off)) setShowRefinement(bar);
}

void QtViewer::saveSettings() {
    const std::unique_ptr<QSettings> s = viewerSettings();
    // Full screen is not a size to come back to.
    if (!fullscreen_ && !window_->isMinimized()) {
        const int menu = window_->menuBar()->isVisible() ? window_->menuBar()->height() : 0;
        s->setValue("window/width", window_->width());
        s->setValue("window/height", window_->height() - menu);
        s->setValue("window/x", window_->x());
        s->setValue("window/y", window_->y());
    }
    s->setValue("view/driver", (int)driverId);
    s->setValue("view/upAxis", (int)upAxis_);
    s->setValue("view/reverseWheel", reverseWheel_);
    s->setValue("options/autoSpin", !noSpin);
    s->setValue("options/shiny", specular != 0.0f);
    s->setValue("options/backfaceCull", backfaceCull);
    s->setValue("options/showLight", lightIndicator != OverlayState::Off);
    s->setValue("options/showRefinement", refinementBar != OverlayState::Off);
}

QStringList QtViewer::recentFiles() const { return viewerSettings()->value("recent/files").toStringList(); }

void QtViewer::rememberRecent(const std::string& path) {
    const QString file = QFile::decodeName(absolutePath(path).c_str());
    QStringList files = recentFiles();
    files.removeAll(file);
    files.prepend(file);
    while (files.size() > kRecentFiles) files.removeLast();
    viewerSettings()->setValue("recent/files", files);
    fillRecentMenu();
}

void QtViewer::fillRecentMenu() {
    if (!recentMenu_) return;
    recentMenu_->clear();
    const QStringList files = recentFiles();
    for (int k = 0; k < files.size(); k++) {
        // "&1" to "&9", then "1&0": a key for each.
        const QString number = k < 9 ? QString("&%1").arg(k + 1) : QString("1&0");
        QAction* action = recentMenu_->addAction(number + "  " + QFileInfo(files[k]).fileName());
        action->setData(COMMAND_RECENT_BASE + k);
        action->setToolTip(files[k]);
        const QString file = files[k];
        QObject::connect(action, &QAction::triggered, [this, file] { openModel(file); });
    }
    recentMenu_->setEnabled(!files.isEmpty());
    recentMenu_->menuAction()->setEnabled(!files.isEmpty());
}

QtViewer::~QtViewer() {
    cancelBuild();
    setModel(nullptr);
    qApp->removeEventFilter(&queue_);
    if (context_ && makeCurrent()) {
        back_.reset();
        front_.reset();
        plainBack_.reset();
        plainFront_.reset();
        context_->doneCurrent();
    }
    delete window_;  // and with it the drawing area
    delete context_;
    setImageCopyHandler(previousCopy_);
    setMessageHandler(previousMessage_);
}

bool QtViewer::createContext() {
    // The drawing methods use the fixed-function pipeline.
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setProfile(QSurfaceFormat::CompatibilityProfile);
    format.setVersion(2, 1);
    format.setSwapBehavior(QSurfaceFormat::DoubleBuffer);
    // Stays allocated when a step below fails; the destructor deletes it.
    context_ = new QOpenGLContext;
    context_->setFormat(format);
    if (!context_->create() || !makeCurrent()) {
        showMessage("Can't create render context.", kTitle, MESSAGE_ERROR);
        return false;
    }
    // Required because frames are drawn into framebuffer objects and not into the window.
    if (!QOpenGLFramebufferObject::hasOpenGLFramebufferObjects()) {
        showMessage("Can't create render context: OpenGL has no framebuffer objects.", kTitle, MESSAGE_ERROR);
        return false;
    }
    return true;
}

bool QtViewer::makeCurrent() {
    if (!context_) return false;
    // When nothing has changed the switch is skipped, so callers can ask freely. Before the
    // context exists the answer is false.
    if (QOpenGLContext::currentContext() == context_ && context_->surface() == area_) return true;
    return context_->makeCurrent(area_);
}

QMainWindow* QtViewer::mainWindow() const { return window_; }

QWindow* QtViewer::drawingArea() const { return area_; }

bool QtViewer::windowHidden() const { return window_->isMinimized() || !area_->isExposed(); }

void QtViewer::buildMenus() {
    QMenu* parents[3] = {nullptr, nullptr, nullptr};
    for (const MenuRow& row : menuRows()) {
        if (row.command == COMMAND_OPEN_RECENT) {
            recentMenu_ = parents[row.depth - 1]->addMenu(row.text);
            menuItems_.push_back({row, recentMenu_->menuAction()});
            fillRecentMenu();
            continue;
        }
        if (row.command == COMMAND_NONE) {
            parents[row.depth] =
                row.depth == 0 ? window_->menuBar()->addMenu(row.text) : parents[row.depth - 1]->addMenu(row.text);
            continue;
        }
        QAction* action = parents[row.depth - 1]->addAction(row.text);
        action->setData(row.command);
        action->setCheckable(row.checkable);
        if (row.shortcut) {
            action->setShortcut(QKeySequence(row.shortcut));
            // The key works wherever the focus is in the window, the drawing
            // area included; a plain key only there, so that Space still
            // presses a dialog's button.
            const QKeySequence key(row.shortcut);
            action->setShortcutContext(key[0].keyboardModifiers() == Qt::NoModifier && key[0].key() < Qt::Key_Escape
                                           ? Qt::WindowShortcut
                                           : Qt::ApplicationShortcut);
        }
        // The full-screen item changes its command, so it is read when chosen.
        QObject::connect(action, &QAction::triggered, [this, action] { command(action->data().toInt()); });
        menuItems_.push_back({row, action});
    }
}

void QtViewer::syncMenu() {
    const MenuInputs in = {specular != 0.0f,
                           backfaceCull,
                           lightIndicator != OverlayState::Off,
                           refinementBar != OverlayState::Off,
                           !noSpin,
                           driverId,
                           model != nullptr,
                           fullscreen_,
                           recentMenu_ && !recentMenu_->isEmpty(),
                           (int)upAxis_,
                           reverseWheel_};
    for (const MenuItem& item : menuItems_) {
        const MenuItemState s = menuItemState(item.row, in);
        if (item.row.command == COMMAND_OPEN_RECENT) {
            item.action->setEnabled(s.enabled);
            continue;
        }
        item.action->setText(s.text);
        item.action->setData(s.command);
        item.action->setChecked(s.checked);
        item.action->setEnabled(s.enabled);
    }
}

void QtViewer::setTitle(const std::string& modelPath) {
    window_->setWindowTitle(modelPath.empty() ? QString(kTitle)
                                              : QString(kTitle) + " - " + QFileInfo(shownName(modelPath)).fileName());
}

void QtViewer::command(int id) {
    makeCurrent();  // the core measures the view through OpenGL
    if (id >= DRIVER_COMMAND_BASE && id < DRIVER_COMMAND_BASE + DRIVER_COUNT) {
        driverId = id - DRIVER_COMMAND_BASE;
        reset(true);
        requestRedraw();
        syncMenu();
        return;
    }
    if (id >= COMMAND_VIEW_FRONT && id <= COMMAND_VIEW_BOTTOM) {
        showStandardView((StandardView)(id - COMMAND_VIEW_FRONT));
        return;
    }
    switch (id) {
    case COMMAND_FIT:
        fitView();
        return;
    case COMMAND_HOME_VIEW:
        reset(false);
        requestRedraw();
        return;
    case COMMAND_UP_AUTOMATIC:
    case COMMAND_UP_Y:
    case COMMAND_UP_Z:
        setUpAxis((UpAxis)(id - COMMAND_UP_AUTOMATIC));
        return;
    case COMMAND_REVERSE_WHEEL:
        setReverseWheel(!reverseWheel_);
        return;
    case COMMAND_KEYS_AND_MOUSE:
        showKeysAndMouse();
        return;
    case COMMAND_SHINY:
        setShiny(specular == 0.0f);
        break;
    case COMMAND_BACKFACE_CULL:
        setBackfaceCull(!backfaceCull);
        break;
    case COMMAND_SHOW_LIGHT:
        setShowLight(lightIndicator == OverlayState::Off);
        break;
    case COMMAND_SHOW_REFINEMENT:
        setShowRefinement(refinementBar == OverlayState::Off);
        break;
    case COMMAND_AUTO_SPIN:
        setNoSpin(!noSpin);
        break;
    case COMMAND_RESET_VIEWER:
        reset(false);
        requestRedraw();
        return;
    case COMMAND_GO_FULLSCREEN:
        setFullscreen(true);
        return;
    case COMMAND_WINDOW_MODE:
        setFullscreen(false);
        return;
    case COMMAND_OPEN:
        openWithDialog();
        return;
    case COMMAND_SAVE_PICTURE:
        savePictureWithDialog();
        return;
    case COMMAND_SET_FRAMERATE:
        chooseFrameRate();
        return;
    case COMMAND_ABOUT:
        showAboutBox(window_);
        return;
    case COMMAND_ABOUT_MODEL:
        showModelInfo();
        return;
    case COMMAND_EXIT:
        quit();
        return;
    default:
        return;
    }
    // The options.
    requestRedraw();
    syncMenu();
}

// The window keeps its menu and status bar; the model, view and options stay.
void QtViewer::setFullscreen(bool on) {
    // Set before syncMenu, which turns the full-screen item into "&Window Mode" from it.
    fullscreen_ = on;
    if (on)
        window_->showFullScreen();
    else
        window_->showNormal();
    makeCurrent();
    reset(true);
    requestRedraw();
    syncMenu();
}

bool QtViewer::openModel(const QString& path) { return openModelFile(QFile::encodeName(path).toStdString()); }

bool QtViewer::openModelFile(const std::string& path) {
    const int kind = (int)scanKindOf(path);
    if (kind == (int)ScanKind::Mesh || kind == (int)ScanKind::Points) return openScan(path, kind);
    cancelBuild();
    return openBuiltModel(path, path);
}

// `model` is the ".lv" file to map; `shown` the file the user opened, which
// names the window and the pictures.
bool QtViewer::openBuiltModel(const std::string& modelFile, const std::string& shown) {
    filePath_ = shown;
    makeCurrent();
    setModel(nullptr);  // the current model goes before the next one is mapped
    showEmptyPicture();
    SplatModel* m = SplatModel::open(modelFile.c_str());
    if (!m) {
        showMessage(("Can't open " + shown + "!.").c_str(), kTitle, MESSAGE_WARNING);
        // A cached model that does not open is built again next time.
        if (modelFile != shown) unlink(modelFile.c_str());
        setTitle(std::string());
        syncMenu();
        return false;
    }
    setTitle(shown);
    setModel(m);
    modelOpened();
    reset(false);
    requestRedraw();
    rememberRecent(shown);
    syncMenu();
    return true;
}

bool QtViewer::openScan(const std::string& path, int kind) {
    std::string error, entry;
    if (modelCache_.empty()) {
        modelCache_ = modelCacheFolder(&error);
        // Builds of viewers that were killed leave their folders; they go now.
        if (!modelCache_.empty()) trimModelCache(modelCache_, kModelCacheLimit, std::string());
    }
    if (modelCache_.empty() || !modelCacheEntry(modelCache_, path, &entry, &error)) {
        showMessage(("Can't open " + path + ": " + error).c_str(), kTitle, MESSAGE_WARNING);
        return false;
    }
    // The same file opened again while it is being built goes on building.
    if (build_ && build_->entry() == entry) return true;
    cancelBuild();
    if (useModelCacheEntry(entry)) return openBuiltModel(entry, path);

    build_ = std::make_unique<ModelBuild>(
        path, (ScanKind)kind, entry, [this](const BuildProgress& p) { showBuildProgress(p); },
        [this](bool ok, const QString& message) { buildEnded(ok, message); });
    buildsStarted_++;
    progress_ = new QProgressDialog(window_);
    progress_->setWindowTitle("Building " + QFileInfo(shownName(path)).fileName());
    progress_->setWindowModality(Qt::NonModal);
    progress_->setAutoClose(false);
    progress_->setAutoReset(false);
    progress_->setMinimumDuration(0);
    progress_->setMinimumWidth(420);
    progress_->setCancelButtonText("Cancel");
    QObject::connect(progress_, &QProgressDialog::canceled, [this] { cancelBuild(); });
    QString why;
    if (!build_->start(&why)) {
        cancelBuild();
        showMessage(("Can't make a model of " + path + ":\n" + why.toLocal8Bit().toStdString()).c_str(), kTitle,
                    MESSAGE_WARNING);
        return false;
    }
    progress_->show();
    return true;
}

void QtViewer::showBuildProgress(const BuildProgress& p) {
    if (!progress_ || !build_) return;
    progress_->setLabelText(QFileInfo(shownName(build_->scan())).fileName() + "\n" + p.stage);
    progress_->setMaximum(p.total);
    progress_->setValue(p.done);
}

// The build's end is taken up between frames, as an opened file is.
void QtViewer::buildEnded(bool ok, const QString& message) {
    buildOk_ = ok;
    buildMessage_ = message;
    QTimer::singleShot(0, window_, [this] { completeBuild(); });
}

void QtViewer::completeBuild() {
    if (inFrame_) {
        QTimer::singleShot(1, window_, [this] { completeBuild(); });
        return;
    }
    if (!build_) return;
    const std::string scan = build_->scan(), entry = build_->entry();
    cancelBuild();  // nothing runs any more; this closes the dialog
    if (!buildOk_) {
        showMessage(("Can't make a model of " + scan + ":\n" + buildMessage_.toLocal8Bit().toStdString()).c_str(),
                    kTitle, MESSAGE_WARNING);
        return;
    }
    trimModelCache(modelCache_, kModelCacheLimit, entry);
    openBuiltModel(entry, scan);
}

void QtViewer::cancelBuild() {
    if (build_) build_->cancel();
    build_.reset();
    if (progress_) {
        progress_->disconnect();
        progress_->hide();
        progress_->deleteLater();
        progress_ = nullptr;
    }
}

// A released model's picture leaves the screen with it, also while the
// messages of a model that fails to open are shown.
void QtViewer::showEmptyPicture() {
    front_.reset();
    frontHasPlain_ = false;
    if (makeCurrent()) present();
    requestRedraw();
}

void QtViewer::openWithDialog() {
    const QString start = filePath_.empty() ? QDir::currentPath() : shownName(filePath_);
    QStringList patterns;
    for (const char* const* p = scanFilePatterns(); *p; p++) patterns << *p;
    const QString filters = "Models and scans (" + patterns.join(' ') + ");;Lumvek Files (*.lv);;All Files (*)";
    const QString path = QFileDialog::getOpenFileName(window_, "Open", start, filters);
    if (!path.isEmpty()) openModel(path);
}

void QtViewer::chooseFrameRate() {
    FrameRateDialog dialog(window_, targetFrameRate);
    dialog.exec();
    // An unchanged rate leaves the threshold and any refinement alone.
    if (dialog.frameRate() != targetFrameRate) setTargetFrameRate(dialog.frameRate());
}

void QtViewer::showModelInfo() {
    QMessageBox box(QMessageBox::NoIcon, "About this Model",
                    model ? QString::fromLocal8Bit(model->infoText.c_str()) : QString("No model loaded"),
                    QMessageBox::Ok);
    box.exec();
}

// The status texts change only when the core's text does, so a message put
// there by the shell stays until the core has something new to say.
void QtViewer::showActivity(const char* text) {
    if (activityText_ == text) return;
    activityText_ = text;
    activity_->setText(QString::fromLocal8Bit(text));
}

void QtViewer::showStats(const char* text) {
    stats_->setText(QString::fromLocal8Bit(text));
    showFrameCost();
}

bool QtViewer::keyPressed(const QKeyEvent* e) {
    const Qt::KeyboardModifiers mods = e->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier);
    // F11 and Ctrl+S are their menu items' shortcuts.
    if (mods & (Qt::AltModifier | Qt::MetaModifier)) return false;
    switch (e->key()) {
    case Qt::Key_Escape:
        // Users press it to leave full screen; in a window it quits.
        if (fullscreen_)
            setFullscreen(false);
        else
            quit();
        return true;
    case Qt::Key_Q:
    case Qt::Key_X:
        quit();
        return true;
    case Qt::Key_P:
        if (mods != Qt::NoModifier) return false;
        savePictureByKey();
        return true;
    default:
        return false;
    }
}

void QtViewer::pointerEvent(const QMouseEvent* e) {
    // These are the buttons held after the event, so releasing one of two gives the mode of the
    // one that remains.
    const Qt::MouseButtons b = e->buttons();
    const PointerButtons held = {(b & Qt::LeftButton) != 0, (b & Qt::MiddleButton) != 0, (b & Qt::RightButton) != 0,
                                 (e->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier)) != 0};
    pointerDragMode_ = pointerModeFor(held);
    // Drawing-area pixels, y upward from the bottom edge.
    const qreal scale = area_->devicePixelRatio();
    // With a pixel ratio of 2 and drawHeight_ 800, a pointer at (50, 100) becomes x 100, y 600.
    const int x = (int)std::floor(e->position().x() * scale);
    const int y = drawHeight_ - (int)std::floor(e->position().y() * scale);
    makeCurrent();
    handlePointer(x, y, pointerDragMode_);
}

void QtViewer::wheelEvent(const QWheelEvent* e) {
    // Sideways scrolling is not the wheel turned.
    const int delta = e->angleDelta().y();
    if (delta == 0) return;
    const qreal scale = area_->devicePixelRatio();
    const int x = (int)std::floor(e->position().x() * scale);
    const int y = drawHeight_ - (int)std::floor(e->position().y() * scale);
    makeCurrent();
    zoomByWheel(x, y, delta / 120.0f);
}

void QtViewer::drawingAreaResized() {
    const qreal scale = area_->devicePixelRatio();
    // Sizes are in device pixels: 801 units at a ratio of 1.25 give 1001. At least 1 is kept,
    // since a framebuffer can't have an empty side.
    drawWidth_ = std::max(1, (int)std::lround(area_->width() * scale));
    drawHeight_ = std::max(1, (int)std::lround(area_->height() * scale));
    const int w = window_->width();
    stats_->setFixedWidth(w > kStatsWidth ? kStatsWidth : w / 2);
    // Without a context the sizes are still recorded; the constructor calls this again once it has
    // one.
    if (!makeCurrent()) return;
    // The view is measured between frames with the viewport last set.
    glViewport(0, 0, drawWidth_, drawHeight_);
    reset(true);
    requestRedraw();
}

// Nothing of the picture is lost under another window: it is shown again
// as it was, without drawing it again.
void QtViewer::drawingAreaExposed() {
    if (!area_->isExposed() || !makeCurrent()) return;
    present();
    // No frame has been finished yet, so there is nothing to show again and one is requested.
    if (!front_) {
        reset(true);
        requestRedraw();
    }
}

void QtViewer::beginFrame() {
    makeCurrent();
    if (!back_ || back_->width() != drawWidth_ || back_->height() != drawHeight_)
        back_ = std::make_unique<QOpenGLFramebufferObject>(drawWidth_, drawHeight_,
                                                           QOpenGLFramebufferObject::CombinedDepthStencil);
    back_->bind();
    backHasPlain_ = false;
    frameStart_ = clockCount();
    inFrame_ = true;
}

void QtViewer::endFrame() {
    inFrame_ = false;
    redrawPending_ = false;
}

void QtViewer::resumeFrame() {
    // While the context has stayed current on the drawing area, the frame's bindings are left as
    // they are.
    if (QOpenGLContext::currentContext() == context_ && context_->surface() == area_) return;
    makeCurrent();
    // Bound again so that the rest of the frame goes into its own buffer and not into the window.
    if (back_) back_->bind();
}

void QtViewer::endDriverFrame(bool aborted) {
    Viewer::endDriverFrame(aborted);
    // The model's picture is complete; the indicators come over it next.
    const bool indicators = lightIndicator == OverlayState::Shown || refinementBar == OverlayState::Shown;
    if (!aborted && inFrame_ && indicators && !driverPresentsItself(driverId)) keepPictureWithoutIndicators();
    queue_.returnKeptEvents();
}

void QtViewer::keepPictureWithoutIndicators() {
    if (!back_) return;
    if (!plainBack_ || plainBack_->size() != back_->size())
        plainBack_ = std::make_unique<QOpenGLFramebufferObject>(back_->size());
    // A copy between buffers is clipped by the scissor box and masked as drawing is.
    glPushAttrib(GL_SCISSOR_BIT | GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    glColorMask(1, 1, 1, 1);
    const QRect all(QPoint(0, 0), back_->size());
    QOpenGLFramebufferObject::blitFramebuffer(plainBack_.get(), all, back_.get(), all);
    glPopAttrib();
    backHasPlain_ = true;
}

void QtViewer::swapBuffers() {
    std::swap(front_, back_);
    if (backHasPlain_) std::swap(plainFront_, plainBack_);
    frontHasPlain_ = backHasPlain_;
    backHasPlain_ = false;
    present();
}

void QtViewer::present() {
    if (!area_->isExposed()) return;  // shown when it is uncovered
    QOpenGLFunctions* gl = context_->functions();
    // The window's buffer is asked for by name, since Qt does not promise that it is number 0.
    gl->glBindFramebuffer(GL_FRAMEBUFFER, context_->defaultFramebufferObject());
    // A scissor or colour mask left by a drawing method would limit the clear, and the scissor the
    // copy as well.
    glDisable(GL_SCISSOR_TEST);
    glColorMask(1, 1, 1, 1);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    if (front_) {
        // Unscaled at the top left, should the window have changed size since.
        const int areaHeight = drawHeight_;
        const QRect from(0, 0, front_->width(), front_->height());
        // OpenGL counts rows from the bottom. A 500-row picture in a 600-row area starts at row
        // 100 and so touches the top; one of 700 rows starts at -100 and loses its bottom rows.
        const QRect to(0, areaHeight - front_->height(), front_->width(), front_->height());
        QOpenGLFramebufferObject::blitFramebuffer(nullptr, to, front_.get(), from);
    }
    context_->swapBuffers(area_);
}

// The software methods' picture: bottom-up, bytes blue, green, red, unused,
// at the top left of the drawing area. It goes into the frame's buffer,
// which is then presented as a swap would.
void QtViewer::copyImage(void* window, const uint8_t* pixels, int width, int height) {
    QtViewer* v = static_cast<QtViewer*>(static_cast<FrameHost*>(window));
    if (!v || !v->back_ || !pixels || width <= 0 || height <= 0) return;
    const int columns = std::min(width, v->back_->width());
    const int rows = std::min(height, v->back_->height());
    GLint texture = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, width);
    glPixelStorei(GL_UNPACK_SKIP_ROWS, height - rows);  // the image's bottom rows fall off
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);
    glBindTexture(GL_TEXTURE_2D, v->back_->texture());
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, v->back_->height() - rows, columns, rows, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
    glBindTexture(GL_TEXTURE_2D, (GLuint)texture);
    glPopClientAttrib();
    v->swapBuffers();
}

QImage QtViewer::picture() {
    if (!front_ || !makeCurrent()) return QImage();
    QOpenGLFramebufferObject* shown = frontHasPlain_ ? plainFront_.get() : front_.get();
    QImage image(shown->width(), shown->height(), QImage::Format_RGBA8888);
    shown->bind();
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glReadPixels(0, 0, image.width(), image.height(), GL_RGBA, GL_UNSIGNED_BYTE, image.bits());
    glPopClientAttrib();
    shown->release();
    // The window shows colour only; rows come bottom first.
    for (int y = 0; y < image.height(); y++) {
        uchar* p = image.scanLine(y);
        for (int x = 0; x < image.width(); x++) p[x * 4 + 3] = 255;
    }
    return image.mirrored();
}

bool QtViewer::savePicture(const std::string& path, QString* error) { return writePngFile(picture(), path, error); }

void QtViewer::savePictureTo(const std::string& path) {
    QString error;
    if (!savePicture(path, &error)) {
        showMessage(("Can't save picture " + path + ": " + error.toLocal8Bit().toStdString()).c_str(), kTitle,
                    MESSAGE_WARNING);
        return;
    }
    activity_->setText("Saved " + shownName(path));
}

void QtViewer::savePictureByKey() {
    // Without a model there is no name to build on, and the key does nothing.
    if (model) savePictureTo(nextPicturePath(filePath_));
}

void QtViewer::savePictureWithDialog() {
    if (!model) return;
    QFileDialog dialog(window_, "Save Picture");
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilter("PNG Images (*.png)");
    dialog.setDefaultSuffix("png");
    dialog.selectFile(shownName(nextPicturePath(filePath_)));
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
        savePictureTo(QFile::encodeName(dialog.selectedFiles().front()).toStdString());
}

void QtViewer::run() {
    if (ok_) runEventLoop(queue_);
    cancelBuild();
    if (ok_) saveSettings();
    setModel(nullptr);
}

void QtViewer::modelOpened() {
    if (!model) return;
    boxSpheres_.clear();
    if (!modelBox(*model, kBoxSpheres, &box_, &boxSpheres_)) {
        const Vec3f c = model->center;
        const float r = model->radius;
        box_ = {{c.x - r, c.y - r, c.z - r}, {c.x + r, c.y + r, c.z + r}};
    }
    if (homeFromViewFile) return;
    // From the front, a survey a little from above so that its ground shows.
    Quat q = standardViewQuat(StandardView::Front, zUp());
    if (zUp()) q = quatMultiply(quatFromAxisAngle(kSurveyTiltRadians, {1, 0, 0}), q);
    const AxisAngle aa = quatToAxisAngle(q);
    const CameraView v = fittedView(box_, boxSpheres_, aa.angle, aa.axis, DEFAULT_FIELD_OF_VIEW, drawWidth_, drawHeight_);
    camera.setHome(v.position, v.angle, v.axis, v.fieldOfView);
}

bool QtViewer::zUp() const { return model && zUpFor(upAxis_, box_, model->infoText); }

void QtViewer::fitView() {
    if (!model) return;
    makeCurrent();
    const CameraView& c = camera.current;
    const CameraView v = fittedView(box_, boxSpheres_, c.angle, c.axis, c.fieldOfView, drawWidth_, drawHeight_);
    camera.setHome(v.position, v.angle, v.axis, v.fieldOfView);
    reset(false);
    requestRedraw();
}

void QtViewer::showStandardView(StandardView view) {
    if (!model) return;
    makeCurrent();
    const AxisAngle aa = quatToAxisAngle(standardViewQuat(view, zUp()));
    const CameraView v = fittedView(box_, boxSpheres_, aa.angle, aa.axis, camera.current.fieldOfView, drawWidth_, drawHeight_);
    camera.setHome(v.position, v.angle, v.axis, v.fieldOfView);
    reset(false);
    requestRedraw();
}

void QtViewer::setUpAxis(UpAxis axis) {
    upAxis_ = axis;
    syncMenu();
}

void QtViewer::setReverseWheel(bool on) {
    reverseWheel_ = on;
    syncMenu();
}

// The camera moves along the ray through the pointer, a part of the way to
// the surface there (or, with none there, to the depth of the one under the
// centre), so it slows down as the surface comes near and never goes
// through it.
void QtViewer::zoomByWheel(int x, int y, float notches) {
    if (!model) return;
    if (reverseWheel_) notches = -notches;
    stopRefinement();
    spinning = false;
    const float w = (float)drawWidth_, h = (float)drawHeight_;
    const float diagonal = std::sqrt(w * w + h * h);
    const float fov = camera.current.fieldOfView;
    // The ray through the pixel is (u, v, -1) in eye coordinates.
    const float u = (x - w * 0.5f) * fov / diagonal, v = (y - h * 0.5f) * fov / diagonal;
    const float length = std::sqrt(u * u + v * v + 1);
    float distance = model->probeDepth(frameView(), x, y, 4.0f, context->walk);
    if (dropChangedModel()) return;
    if (distance == 0.0f) distance = focusDistance * length;
    const float move = wheelZoomMove(distance, notches, model->radius * 0.001f);
    lastMotionTime = clockCount();
    if (move == 0.0f) return;
    camera.move(u / length * move, v / length * move, -move / length);
    // As a zoom drag does: the threshold coarsens with the distance moved.
    model->scaleThreshold((float)std::exp(std::fabs(move) / (0.5f * focusDistance)));
    measureFocus(true, -move / length);
    requestRedraw();
    showActivity("Zooming");
}

int64_t QtViewer::residentModelBytes() const {
    if (!model || !model->mappedData || model->fileSize <= 0) return 0;
    const int64_t now = clockCount();
    if (residentTime_ != 0 && elapsedSeconds(residentTime_, now) < kResidentSeconds) return residentBytes_;
    residentTime_ = now;
    const long page = sysconf(_SC_PAGESIZE);
    const size_t pages = (size_t)((model->fileSize + page - 1) / page);
    std::vector<unsigned char> resident(pages);
    if (mincore(const_cast<uint8_t*>(model->mappedData), (size_t)model->fileSize, resident.data()) != 0) {
        residentBytes_ = 0;
        return 0;
    }
    int64_t n = 0;
    for (unsigned char r : resident) n += r & 1;
    residentBytes_ = n * page;
    return residentBytes_;
}

int64_t QtViewer::frameBufferBytes() const {
    int64_t bytes = 0;
    // Colour and a combined depth and stencil buffer, four bytes a pixel each.
    for (const auto* f : {&back_, &front_})
        if (*f) bytes += (int64_t)(*f)->width() * (*f)->height() * 8;
    for (const auto* f : {&plainBack_, &plainFront_})
        if (*f) bytes += (int64_t)(*f)->width() * (*f)->height() * 4;
    return bytes;
}

void QtViewer::showFrameCost() {
    if (!model) {
        frameTimes_.clear();
        cost_->setText(QString());
        return;
    }
    const int64_t now = clockCount();
    frameTimes_.push_back(now);
    while (frameTimes_.size() > 2 && elapsedSeconds(frameTimes_.front(), now) > kRateSeconds)
        frameTimes_.erase(frameTimes_.begin());
    float fps = 0;
    const float span = elapsedSeconds(frameTimes_.front(), now);
    if (frameTimes_.size() >= 2 && span > 0 && span <= kRateSeconds)
        fps = (float)(frameTimes_.size() - 1) / span;
    else if (elapsedSeconds(frameStart_, now) > 0)
        fps = 1.0f / elapsedSeconds(frameStart_, now);
    const std::string text =
        frameCostText(fps, pointsDrawn, model->leafPointCount, residentModelBytes() + frameBufferBytes());
    cost_->setText(QString::fromLatin1(text.c_str()));
}

void QtViewer::showKeysAndMouse() {
    if (keysDialog_) {
        keysDialog_->raise();
        keysDialog_->activateWindow();
        return;
    }
    QDialog* dialog = new QDialog(window_);
    dialog->setObjectName("keysAndMouse");
    dialog->setWindowTitle("Keys and Mouse");
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    const int rows = (int)(sizeof kKeysAndMouse / sizeof kKeysAndMouse[0]);
    QTableWidget* table = new QTableWidget(rows, 2, dialog);
    table->setHorizontalHeaderLabels({"Key or mouse", "Does"});
    table->verticalHeader()->hide();
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionMode(QAbstractItemView::NoSelection);
    table->setWordWrap(true);
    for (int r = 0; r < rows; r++)
        for (int c = 0; c < 2; c++) table->setItem(r, c, new QTableWidgetItem(kKeysAndMouse[r][c]));
    table->resizeColumnToContents(0);
    table->horizontalHeader()->setStretchLastSection(true);
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QDialogButtonBox* buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::close);
    QVBoxLayout* layout = new QVBoxLayout(dialog);
    layout->addWidget(table);
    layout->addWidget(buttons);
    dialog->resize(900, 440);
    dialog->show();
    table->resizeRowsToContents();
    QObject::connect(dialog, &QObject::destroyed, [this] { keysDialog_ = nullptr; });
    keysDialog_ = dialog;
}
