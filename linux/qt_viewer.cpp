#include "linux/qt_viewer.h"

#include "linux/icon.h"
#include "linux/picture.h"
#include "linux/qt_dialogs.h"
#include "linux/qt_windows.h"
#include "model/splat_model.h"
#include "render/driver_table.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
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
#include <QStatusBar>
#include <QThread>
#include <QWheelEvent>

#include <glob.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>

namespace {

const char* const kTitle = "Lumvek";
// Part 0 of the status bar, the statistics, is this wide when there is room.
const int kStatsWidth = 400;
const int kFirstExposeMilliseconds = 2000;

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

}  // namespace

QtViewer::QtViewer(const ViewOptions& options) : queue_(this) {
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

    if (!options.modelPath.empty()) {
        filePath_ = resolveModelWord(options.modelPath);
        // A model that does not open has said why; the viewer starts without one.
        if (SplatModel* m = SplatModel::open(filePath_.c_str())) {
            setModel(m);
            setTitle(filePath_);
        }
    }
    setTargetFrameRate(options.frameRate > 0 ? options.frameRate : defaultFrameRate(driverId));
    syncMenu();
}

QtViewer::~QtViewer() {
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
    context_ = new QOpenGLContext;
    context_->setFormat(format);
    if (!context_->create() || !makeCurrent()) {
        showMessage("Can't create render context.", kTitle, MESSAGE_ERROR);
        return false;
    }
    if (!QOpenGLFramebufferObject::hasOpenGLFramebufferObjects()) {
        showMessage("Can't create render context: OpenGL has no framebuffer objects.", kTitle, MESSAGE_ERROR);
        return false;
    }
    return true;
}

bool QtViewer::makeCurrent() {
    if (!context_) return false;
    if (QOpenGLContext::currentContext() == context_ && context_->surface() == area_) return true;
    return context_->makeCurrent(area_);
}

QMainWindow* QtViewer::mainWindow() const { return window_; }

QWindow* QtViewer::drawingArea() const { return area_; }

bool QtViewer::windowHidden() const { return window_->isMinimized() || !area_->isExposed(); }

void QtViewer::buildMenus() {
    QMenu* parents[3] = {nullptr, nullptr, nullptr};
    for (const MenuRow& row : menuRows()) {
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
            // The key works wherever the focus is in the window, the drawing area included.
            action->setShortcutContext(Qt::ApplicationShortcut);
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
                           fullscreen_};
    for (const MenuItem& item : menuItems_) {
        const MenuItemState s = menuItemState(item.row, in);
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
    switch (id) {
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
    filePath_ = path;
    makeCurrent();
    setModel(nullptr);  // the current model goes before the next one is mapped
    showEmptyPicture();
    SplatModel* m = SplatModel::open(path.c_str());
    if (!m) {
        showMessage(("Can't open " + path + "!.").c_str(), kTitle, MESSAGE_WARNING);
        setTitle(std::string());
        syncMenu();
        return false;
    }
    setTitle(path);
    setModel(m);
    reset(false);
    requestRedraw();
    syncMenu();
    return true;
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
    const QString path = QFileDialog::getOpenFileName(window_, "Open LV", start, "Lumvek Files (*.lv)");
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

void QtViewer::showStats(const char* text) { stats_->setText(QString::fromLocal8Bit(text)); }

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
    case Qt::Key_Space:
        makeCurrent();
        reset(false);
        requestRedraw();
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
    const Qt::MouseButtons b = e->buttons();
    const PointerButtons held = {(b & Qt::LeftButton) != 0, (b & Qt::MiddleButton) != 0, (b & Qt::RightButton) != 0,
                                 (e->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier)) != 0};
    pointerDragMode_ = pointerModeFor(held);
    // Drawing-area pixels, y upward from the bottom edge.
    const qreal scale = area_->devicePixelRatio();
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
    handlePointer(x, y, wheelModeFor(delta));
}

void QtViewer::drawingAreaResized() {
    const qreal scale = area_->devicePixelRatio();
    drawWidth_ = std::max(1, (int)std::lround(area_->width() * scale));
    drawHeight_ = std::max(1, (int)std::lround(area_->height() * scale));
    const int w = window_->width();
    stats_->setFixedWidth(w > kStatsWidth ? kStatsWidth : w / 2);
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
    inFrame_ = true;
}

void QtViewer::endFrame() {
    inFrame_ = false;
    redrawPending_ = false;
}

void QtViewer::resumeFrame() {
    if (QOpenGLContext::currentContext() == context_ && context_->surface() == area_) return;
    makeCurrent();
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
    gl->glBindFramebuffer(GL_FRAMEBUFFER, context_->defaultFramebufferObject());
    glDisable(GL_SCISSOR_TEST);
    glColorMask(1, 1, 1, 1);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    if (front_) {
        // Unscaled at the top left, should the window have changed size since.
        const int areaHeight = drawHeight_;
        const QRect from(0, 0, front_->width(), front_->height());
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
    setModel(nullptr);
}
