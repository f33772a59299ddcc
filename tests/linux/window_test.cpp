// The real LumvekView window under a private X server, driven by Qt Test:
// menus, status bar, dialogs, full screen, opening files (also by drag and
// drop), pictures of the drawing area, and the command line's effect on the
// window.
#include "linux/picture.h"
#include "linux/qt_dialogs.h"
#include "linux/qt_viewer.h"
#include "test_models.h"
#include "viewer_script.h"
#include "x_input.h"
#include "xvfb_session.h"

#include <QApplication>
#include <QDir>
#include <QDrag>
#include <QFileDialog>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSettings>
#include <QSlider>
#include <QStatusBar>
#include <QTest>
#include <QUrl>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>

namespace {

// The menu bar as text, one item a line, indented by depth, with " [x]" or
// " [ ]" for a checkable item and " (gray)" for a disabled one.
void dumpMenu(const QList<QAction*>& actions, int depth, QStringList* lines) {
    // Goes depth first: an item's line comes before those of its submenu, which are indented two
    // spaces further. The texts keep their "&", so a changed shortcut letter shows up as well.
    for (QAction* a : actions) {
        QString line = QString(depth * 2, ' ') + a->text();
        if (a->isCheckable()) line += a->isChecked() ? " [x]" : " [ ]";
        if (!a->isEnabled()) line += " (gray)";
        lines->append(line);
        if (a->menu()) dumpMenu(a->menu()->actions(), depth + 1, lines);
    }
}

QStringList menuDump(QtViewer& v) {
    QStringList lines;
    dumpMenu(v.mainWindow()->menuBar()->actions(), 0, &lines);
    return lines;
}

// Chooses a menu item as a user would: a click on the menu bar's title,
// then on the item in the popup that opens.
void chooseByMouse(ViewerScript& script, QtViewer& v, const QString& top, const QString& item) {
    // This only adds two steps; nothing is clicked before script.run(). The texts are captured by
    // value because this function has returned by then, while the viewer is captured by reference
    // and must outlive the run. Title and item are separate steps because the popup is a window of
    // its own, which has to be visible before a click at an item's place can reach it.
    script
        .then("click the menu's title",
              [&v, top] {
                  QMenuBar* bar = v.mainWindow()->menuBar();
                  QAction* title = menuAction(v, top);
                  // A failed check leaves this lambda alone. The script's next tick sees that the
                  // test has failed and quits the viewer, so the later steps don't run.
                  QVERIFY(title);
                  QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(title).center());
              })
        .then(
            "the menu opens", [&v, top] { return menuAction(v, top)->menu()->isVisible(); },
            [&v, top, item] {
                QMenu* menu = menuAction(v, top)->menu();
                // menuAction splits the path at "/", so neither text may contain one.
                QAction* a = menuAction(v, top + "/" + item);
                QVERIFY(a);
                QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(a).center());
            });
}

template <class T>
T* activeModal() {
    // Null when no modal widget is open and also when the open one is of another class. A step
    // that waits for null therefore learns that this kind of dialog has gone, not that no dialog
    // is open.
    return qobject_cast<T*>(QApplication::activeModalWidget());
}

// Runs an action soon from the loop, so that a dialog it opens does not
// hold the step that asked for it.
void soon(std::function<void()> f) { QTimer::singleShot(0, std::move(f)); }

// What the X server has in the drawing area's window.
QImage shownInArea(QtViewer& v) {
    // Reads the pixels back from the X server and not from the viewer's own buffers, so it shows
    // what was really put on screen. The conversion matters for comparisons, since images of
    // different formats are not equal even with the same colours.
    QWindow* area = v.drawingArea();
    return area->screen()->grabWindow(area->winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

// Pixels that are not black.
int litPixels(const QImage& image) {
    // In this format the top byte of a pixel is 0xff, so the mask must drop it or black would
    // count as lit.
    const QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    int lit = 0;
    for (int y = 0; y < rgb.height(); y++)
        for (int x = 0; x < rgb.width(); x++) lit += (rgb.pixel(x, y) & 0xffffff) != 0;
    return lit;
}

// The viewer has drawn its frame without a model.
bool showsNoModel(QtViewer& v) {
    // A null model is not enough: the frame that clears the area may still be due. Callers look at
    // pixels next, so this also waits until no redraw is pending, no frame is being drawn and the
    // status bar has its text.
    return !v.model && !v.redrawPending() && !v.inFrame() && statusPart(v, "activity")->text() == "No model";
}

// Writes the view file beside a model (bunny.xf for bunny.lv) that looks at
// it from three radii in front, down -z.
bool writeViewInFront(const QString& lv) {
    SplatModel* m = SplatModel::open(QFile::encodeName(lv).constData());
    if (!m) return false;
    // Centre and radius are copied out before the model is released and deleted.
    const Vec3f c = m->center;
    const float r = m->radius;
    m->release();
    delete m;
    // Cuts the two letters "lv" and keeps the dot, so the path must end in ".lv".
    QFile f(lv.left(lv.size() - 2) + "xf");
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    // The matrix only translates, by the eye's position negated. For a centre of (1, 2, 3) and a
    // radius of 2, z is 9 and the last column is -1, -2, -9, which puts the centre at (0, 0, -6),
    // three radii down -z. Nine significant digits are enough to give a float back unchanged.
    const float z = c.z + 3 * r;
    const QByteArray text = QString("1 0 0 %1\n0 1 0 %2\n0 0 1 %3\n0 0 0 1\n")
                                .arg(-c.x, 0, 'g', 9)
                                .arg(-c.y, 0, 'g', 9)
                                .arg(-z, 0, 'g', 9)
                                .toLatin1();
    return f.write(text) == text.size();
}

// The range in which frameRateDialog expects the viewer to keep its threshold: 0.4 becomes 1, 60
// becomes 50, and 15 stays.
float clampThreshold(float t) { return t < 1 ? 1 : t > 50 ? 50 : t; }

}  // namespace

// A test that needs the viewer builds its own, adds steps to a ViewerScript and calls run(), which
// returns once the viewer has quit. What depends on the event loop is checked inside a step; what
// holds as soon as the window is built is checked directly. ball_ and torus_ are made once and
// shared, so tests that write pictures or view files beside a model work on a copy.
class WindowTest : public QObject {
    Q_OBJECT

    QTemporaryDir folder_;
    QString ball_, torus_;

private slots:
    void initTestCase() {
        QVERIFY(folder_.isValid());
        // Set before the first viewer exists; programs started from this process inherit it.
        qputenv("LUMVEK_BUILD", LUMVEK_BUILD_DIR);
        ball_ = makeModel(folder_.path(), "ball", {"-n", "60000", "-c", "--shape", "ball"});
        torus_ = makeModel(folder_.path(), "torus", {"-n", "40000", "--shape", "torus"});
        QVERIFY(!ball_.isEmpty() && !torus_.isEmpty());
    }

    // Each test starts without the settings of the one before.
    void init() { QSettings("lumvek", "LumvekView").clear(); }

    void menuTreeFollowsEveryCommand() {
        // The whole menu tree as text, carried from one command to the next: each step edits the
        // lines its command changes and then compares everything, so a side effect on another line
        // fails too. A step therefore builds on the ones before it, and a command can't be moved
        // or removed without adjusting those that follow.
        QStringList expected = {
            "&File", "  &Open...", "  Open &Recent", "    &1  ball.lv", "  Save &Picture...", "  E&xit",
            "&Options", "  &Shiny [x]", "  &Backface Cull [x]", "  Show &Light [ ]", "  Show &Refinement [x]",
            "  &Auto-spin [x]",
            "&Driver", "  &OpenGL", "    &Points [x]", "    &Round Points [ ]", "    &Quads [ ]",
            "    Poly &Circles [ ]", "    Poly &Ellipses [ ]",
            "  &Software", "    Z-Buffer + GL Blit [ ]", "    &Z-Buffer [ ]", "    Tiles + GL Blit [ ]",
            "    &Tiles [ ]", "    Optimal + GL Blit [ ]", "    &Optimal [ ]",
            "  &Visualizations", "    Small &Ellipses [ ]", "    &Spheres [ ]",
            "&View", "  &Fit", "  &Home View", "  F&ront", "  &Back", "  &Left", "  R&ight", "  &Top", "  B&ottom",
            "  &Up Axis", "    &Automatic [x]", "    &Y [ ]", "    &Z [ ]", "  Re&verse Wheel Zoom [ ]",
            "&Commands", "  Go &Fullscreen", "  &Reset Viewer", "  &Set Framerate",
            "&Help", "  &Keys and Mouse", "  &About Lumvek", "  About this &model",
        };
        // Each command, the lines it changes, and what the core must hold afterwards.
        const struct {
            // Serves both as the path of the action and as the step's name in failure messages.
            const char* path;
            // Whole lines before and after, with indentation and marks, since they are looked up
            // by equality.
            std::vector<std::pair<QString, QString>> changes;
            std::function<bool(QtViewer&)> core;
        } commands[] = {
            {"&Options/Show &Light", {{"  Show &Light [ ]", "  Show &Light [x]"}},
             [](QtViewer& v) { return v.lightIndicator == OverlayState::Shown; }},
            {"&Options/&Backface Cull", {{"  &Backface Cull [x]", "  &Backface Cull [ ]"}},
             [](QtViewer& v) { return !v.backfaceCull; }},
            {"&Options/Show &Refinement", {{"  Show &Refinement [x]", "  Show &Refinement [ ]"}},
             [](QtViewer& v) { return v.refinementBar == OverlayState::Off; }},
            {"&Options/&Auto-spin", {{"  &Auto-spin [x]", "  &Auto-spin [ ]"}}, [](QtViewer& v) { return v.noSpin; }},
            {"&Driver/&Software/Z-Buffer + GL Blit",
             {{"    &Points [x]", "    &Points [ ]"},
              {"    Z-Buffer + GL Blit [ ]", "    Z-Buffer + GL Blit [x]"},
              {"  &Shiny [ ]", "  &Shiny [ ] (gray)"}},
             [](QtViewer& v) { return v.driverId == 7; }},
            {"&Driver/&Software/&Z-Buffer",
             {{"    Z-Buffer + GL Blit [x]", "    Z-Buffer + GL Blit [ ]"},
              {"    &Z-Buffer [ ]", "    &Z-Buffer [x]"},
              {"  Show &Light [x]", "  Show &Light [x] (gray)"},
              {"  Show &Refinement [ ]", "  Show &Refinement [ ] (gray)"}},
             [](QtViewer& v) { return v.driverId == 8; }},
            {"&Driver/&Visualizations/&Spheres",
             {{"    &Z-Buffer [x]", "    &Z-Buffer [ ]"},
              {"    &Spheres [ ]", "    &Spheres [x]"},
              {"  &Shiny [ ] (gray)", "  &Shiny [ ]"},
              {"  Show &Light [x] (gray)", "  Show &Light [x]"},
              {"  Show &Refinement [ ] (gray)", "  Show &Refinement [ ]"}},
             [](QtViewer& v) { return v.driverId == 6; }},
            {"&View/&Up Axis/&Z", {{"    &Automatic [x]", "    &Automatic [ ]"}, {"    &Z [ ]", "    &Z [x]"}},
             [](QtViewer& v) { return v.upAxis() == UpAxis::Z && v.zUp(); }},
            {"&View/&Up Axis/&Y", {{"    &Z [x]", "    &Z [ ]"}, {"    &Y [ ]", "    &Y [x]"}},
             [](QtViewer& v) { return v.upAxis() == UpAxis::Y && !v.zUp(); }},
            {"&View/Re&verse Wheel Zoom", {{"  Re&verse Wheel Zoom [ ]", "  Re&verse Wheel Zoom [x]"}},
             [](QtViewer& v) { return v.reverseWheel(); }},
            {"&Commands/Go &Fullscreen", {{"  Go &Fullscreen", "  &Window Mode"}},
             [](QtViewer& v) { return v.mainWindow()->isFullScreen(); }},
            {"&Commands/&Window Mode", {{"  &Window Mode", "  Go &Fullscreen"}},
             [](QtViewer& v) { return !v.mainWindow()->isFullScreen(); }},
        };

        QtViewer v(optionsFor(ball_));
        QVERIFY(v.ok());
        // Compared before the loop has run. No line is gray, so the model is already open when the
        // constructor returns; startsWithoutModel names entries that are disabled without one.
        QCOMPARE(menuDump(v), expected);
        ViewerScript script(&v);
        // The first command goes through the menus as a user would.
        chooseByMouse(script, v, "&Options", "&Shiny");
        script.then(
            "shiny is off", [&v] { return v.specular == 0.0f; },
            [&] {
                // The brackets are escaped because they would otherwise form a character class,
                // and the anchors keep the replacement to this one line.
                expected.replaceInStrings(QRegularExpression("^  &Shiny \\[x\\]$"), "  &Shiny [ ]");
                QCOMPARE(menuDump(v), expected);
            });
        // The three drawing methods show how graying adds up. Method 7 grays Shiny, method 8 grays
        // Show Light and Show Refinement as well, and method 6 enables all three again. Their
        // check marks stay as they were meanwhile: Show Light is still [x] after being gray.
        for (const auto& c : commands)
            script.then(c.path, [&v, &c, &expected] {
                QAction* a = menuAction(v, c.path);
                QVERIFY2(a, c.path);
                // The command has run when trigger() returns, so the menus and the core can be
                // checked at once.
                a->trigger();
                for (const auto& change : c.changes) {
                    // Finds the line as the earlier commands left it. If one of them changed it
                    // differently, the step fails here with the text it looked for.
                    const int at = expected.indexOf(change.first);
                    QVERIFY2(at >= 0, qPrintable(change.first));
                    expected[at] = change.second;
                }
                QCOMPARE(menuDump(v), expected);
                QVERIFY2(c.core(v), c.path);
            });
        script.run();
    }

    void pointerGestures_data() {
        // Buttons, modifiers and modes are stored as ints, so these columns need no metatype
        // declarations.
        QTest::addColumn<QList<int>>("buttons");  // pressed in this order
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("mode");
        const int none = Qt::NoModifier;
        QTest::newRow("left rotates") << QList<int>{Qt::LeftButton} << none << int(PointerMode::Rotate);
        QTest::newRow("right pans") << QList<int>{Qt::RightButton} << none << int(PointerMode::Pan);
        QTest::newRow("middle zooms") << QList<int>{Qt::MiddleButton} << none << int(PointerMode::Zoom);
        // The mode follows from the set of buttons held and not from the last one pressed: left
        // alone rotates, right alone pans, and both together zoom.
        QTest::newRow("left and right zoom") << QList<int>{Qt::LeftButton, Qt::RightButton} << none
                                             << int(PointerMode::Zoom);
        QTest::newRow("right and middle relight") << QList<int>{Qt::RightButton, Qt::MiddleButton} << none
                                                  << int(PointerMode::Relight);
        QTest::newRow("Ctrl with right relights") << QList<int>{Qt::RightButton} << int(Qt::ControlModifier)
                                                  << int(PointerMode::Relight);
        QTest::newRow("Shift with left relights") << QList<int>{Qt::LeftButton} << int(Qt::ShiftModifier)
                                                  << int(PointerMode::Relight);
    }

    // Buttons and modifiers as Qt reports them, and the pointer at the top
    // edge of the drawing area: normalized y +1, as the core counts y upward.
    void pointerGestures() {
        QFETCH(QList<int>, buttons);
        QFETCH(int, modifiers);
        QFETCH(int, mode);
        RecordingViewer v(optionsFor(ball_));
        QVERIFY(v.ok());
        QWindow* area = v.drawingArea();
        ViewerScript script(&v);
        script.then(
            "press at the top edge", [&v] { return v.resting(); },
            [&] {
                const QPoint top(area->width() / 2, 0);
                // The buttons go down one after another and stay down, so the mode checked below
                // is that of the whole combination.
                for (int b : buttons) QTest::mousePress(area, Qt::MouseButton(b), Qt::KeyboardModifiers(modifiers), top);
                QCOMPARE(int(v.lastPointerMode), mode);
                QCOMPARE(v.lastPointerY, 1.0f);
                // x is counted from the middle column, so half the width gives 0.
                QCOMPARE(v.lastPointerX, 0.0f);
                // Released in the order they were pressed. With two buttons the first release
                // still leaves one down, so None is expected only after the loop.
                for (int b : buttons) QTest::mouseRelease(area, Qt::MouseButton(b), Qt::KeyboardModifiers(modifiers), top);
                QCOMPARE(int(v.lastPointerMode), int(PointerMode::None));
            });
        script.run();
    }

    void wheelStepsZoom() {
        RecordingViewer v(optionsFor(ball_));
        QVERIFY(v.ok());
        QWindow* area = v.drawingArea();
        float distance = 0;
        auto wheel = [area](int delta) {
            const QPointF at(area->width() / 2.0, area->height() / 2.0);
            // The empty QPoint is the pixel delta; the turn is in the angle delta, in eighths of a
            // degree. So 120 is the usual notch of 15 degrees, and -15 is a small part of one, as
            // a finer wheel sends. sendEvent delivers the event within the call, and the camera
            // can be read right after it.
            QWheelEvent e(at, area->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
            QCoreApplication::sendEvent(area, &e);
        };
        // The distance from the camera to the model's centre; measuring this makes the check
        // independent of the direction of view.
        auto eye = [&v] {
            const Vec3f p = v.camera.current.position, c = v.model->center;
            return length3({p.x - c.x, p.y - c.y, p.z - c.z});
        };
        ViewerScript script(&v);
        script.then(
            "turn the wheel", [&v] { return v.resting(); },
            [&] {
                distance = eye();
                wheel(120);  // away from the user: the camera moves closer
                QVERIFY(eye() < distance);
                distance = eye();
                wheel(-15);  // towards the user: back a little
                QVERIFY(eye() > distance);
                distance = eye();
                // The angle delta lies wholly in x, as from a tilted wheel, so the distance must
                // stay the same although the turn is a full notch.
                QWheelEvent sideways(QPointF(10, 10), area->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(120, 0),
                                     Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
                QCoreApplication::sendEvent(area, &sideways);
                QCOMPARE(eye(), distance);
            });
        script.run();
    }

    void statusBarThroughRefinement() {
        RecordingViewer v(optionsFor(ball_));
        QVERIFY(v.ok());
        // No frame has been drawn yet, so these are the texts the window starts with.
        QCOMPARE(statusPart(v, "stats")->text(), QString("Lumvek"));
        QCOMPARE(statusPart(v, "activity")->text(), QString());
        QCOMPARE(v.mainWindow()->windowTitle(), QString("Lumvek - ball.lv"));
        ViewerScript script(&v);
        script.then("refinement is done", [&v] { return v.resting(); },
                    [&v] {
                        QCOMPARE(statusPart(v, "activity")->text(), QString("Done refining"));
                        // Matches, for example, "60000 points, 0.016 sec." with exactly three
                        // decimals. It is applied to the label and also to the texts recorded
                        // since the start, so one malformed text in between fails as well.
                        const QRegularExpression stats("^\\d+ points, \\d+\\.\\d{3} sec\\.$");
                        QVERIFY(stats.match(statusPart(v, "stats")->text()).hasMatch());
                        for (const std::string& s : v.stats) QVERIFY2(stats.match(s.c_str()).hasMatch(), s.c_str());
                        // Guards the index below: size() is unsigned, and size() - 2 would wrap
                        // around for a shorter list. RecordingViewer leaves out a text equal to
                        // the one before it, so the last two entries are two different states.
                        QVERIFY(v.activities.size() >= 2);
                        QCOMPARE(v.activities[v.activities.size() - 2], std::string("Refining"));
                        QCOMPARE(v.activities.back(), std::string("Done refining"));
                        // The part is 400 pixels wide in windows of 640 and 500 pixels, but half
                        // the window at 300, which makes 150. A resize takes effect through later
                        // events, so the following steps wait for the new width and don't check it
                        // here.
                        QCOMPARE(statusPart(v, "stats")->width(), 400);
                        v.mainWindow()->resize(300, v.mainWindow()->height());
                    })
            .then("part 0 takes half of a narrow window", [&v] { return statusPart(v, "stats")->width() == 150; },
                  [&v] { v.mainWindow()->resize(500, v.mainWindow()->height()); })
            .then("and 400 pixels of a wider one", [&v] { return statusPart(v, "stats")->width() == 400; }, [] {});
        script.run();
    }

    void startsWithoutModel() {
        RecordingViewer v(optionsFor(QString()));
        QVERIFY(v.ok());
        QCOMPARE(v.mainWindow()->windowTitle(), QString("Lumvek"));
        // Read before the loop runs, so the entries must be disabled from the start and not by the
        // first frame.
        QVERIFY(!menuAction(v, "&Commands/&Reset Viewer")->isEnabled());
        QVERIFY(!menuAction(v, "&Help/About this &model")->isEnabled());
        QVERIFY(!menuAction(v, "&File/Save &Picture...")->isEnabled());
        ViewerScript script(&v);
        script.then("the viewer says it has no model",
                    [&v] { return statusPart(v, "activity")->text() == "No model"; },
                    [&v] { QCOMPARE(statusPart(v, "stats")->text(), QString()); });
        script.run();
    }

    void frameRateDialog() {
        RecordingViewer v(optionsFor(ball_));
        QVERIFY(v.ok());
        QCOMPARE(v.targetFrameRate, 8.0f);
        float expectedThreshold = 0, threshold = 0;
        ViewerScript script(&v);
        script
            .then("open the dialog",
                  [&v, &threshold] {
                      // The dialog runs a loop of its own inside trigger(), which comes back when
                      // the dialog has been closed. Going through soon() lets this step end at
                      // once, and the next steps run from the dialog's loop. The line after
                      // trigger() thus reads the threshold just after OK.
                      soon([&v, &threshold] {
                          menuAction(v, "&Commands/&Set Framerate")->trigger();
                          threshold = v.model->threshold;  // before the loop draws again
                      });
                  })
            .then(
                "it shows 8.0", [] { return activeModal<QDialog>() != nullptr; },
                [] {
                    QDialog* d = activeModal<QDialog>();
                    QCOMPARE(d->windowTitle(), QString("Set Target Framerate"));
                    QSlider* slider = d->findChild<QSlider*>();
                    QVERIFY(slider);
                    // The slider counts in half frames per second: positions 2 to 40 stand for 1
                    // to 20, and 16 is the current rate of 8.0.
                    QCOMPARE(slider->minimum(), 2);
                    QCOMPARE(slider->maximum(), 40);
                    QCOMPARE(slider->value(), 16);
                    QStringList texts;
                    // The texts of all labels are collected and searched. contains() on the list
                    // wants a whole text, so the range ends "1" and "20" must be labels of their
                    // own.
                    for (QLabel* l : d->findChildren<QLabel*>()) texts << l->text();
                    QVERIFY2(texts.contains("8.0"), qPrintable(texts.join('|')));
                    QVERIFY(texts.contains("Target frame rate:") && texts.contains("1") && texts.contains("20"));
                    slider->setValue(40);
                    QStringList after;
                    for (QLabel* l : d->findChildren<QLabel*>()) after << l->text();
                    QVERIFY2(after.contains("20.0"), qPrintable(after.join('|')));
                    // No cancel: Escape leaves it open.
                    QTest::keyClick(d, Qt::Key_Escape);
                    QVERIFY(d->isVisible());
                })
            .then("confirm it", [&v, &expectedThreshold] {
                QDialog* d = activeModal<QDialog>();
                QVERIFY(d);
                QList<QPushButton*> buttons = d->findChildren<QPushButton*>();
                // A single button means that the dialog offers no way to cancel.
                QCOMPARE(buttons.size(), 1);
                QCOMPARE(buttons[0]->text(), QString("OK"));
                // While the viewer refines, the level that the new rate applies to is the saved
                // one and not the threshold of the moment. It is read before the click, because OK
                // changes it.
                const float level = v.refining ? v.model->savedThreshold : v.model->threshold;
                // The level grows with the square root of the ratio of the rates, 20 / 8 = 2.5. A
                // level of 10 becomes about 15.8; a level of 40 would become 63.2 and is held at
                // 50.
                expectedThreshold = clampThreshold(level * std::sqrt(2.5f));
                QTest::mouseClick(buttons[0], Qt::LeftButton);
            })
            .then(
                "the new rate holds", [] { return activeModal<QDialog>() == nullptr; },
                [&v, &expectedThreshold, &threshold] {
                    QCOMPARE(v.targetFrameRate, 20.0f);
                    // Uses the value taken right after trigger(), because by now the viewer may
                    // have drawn and refined again and changed the model's threshold.
                    QVERIFY(std::fabs(threshold - expectedThreshold) < 1e-4f);
                });
        script.run();
    }

    void frameRateDialogKeepsAnUnmovedRate_data() {
        QTest::addColumn<float>("rate");       // when the dialog opens
        QTest::addColumn<QList<int>>("moves");  // slider positions set in turn, in half frames per second
        QTest::addColumn<QString>("shown");    // the value shown when it opens
        QTest::addColumn<float>("expected");   // the rate OK gives
        QTest::newRow("8, not moved") << 8.0f << QList<int>() << "8.0" << 8.0f;
        // The slider can't stand for 30, 0.3 or 12.25. In this row and the two below, the rate
        // must come through unchanged as long as the slider has not moved.
        QTest::newRow("30, above the slider, not moved") << 30.0f << QList<int>() << "30.0" << 30.0f;
        QTest::newRow("0.3, below the slider, not moved") << 0.3f << QList<int>() << "0.3" << 0.3f;
        QTest::newRow("12.25, between steps, not moved") << 12.25f << QList<int>() << "12.25" << 12.25f;
        // Setting a slider to the value it already has sends no valueChanged. With a rate beyond
        // its range the slider can already be at its end, so this row first moves away to 39 and
        // then to 40, which gives 20.0. The next row does the same at the left end with 3 and 2.
        QTest::newRow("30, moved to the right end") << 30.0f << QList<int>{39, 40} << "30.0" << 20.0f;
        QTest::newRow("0.3, moved to the left end") << 0.3f << QList<int>{3, 2} << "0.3" << 1.0f;
        QTest::newRow("8, moved to 3.5") << 8.0f << QList<int>{7} << "8.0" << 3.5f;
    }

    void frameRateDialogKeepsAnUnmovedRate() {
        QFETCH(float, rate);
        QFETCH(QList<int>, moves);
        QFETCH(QString, shown);
        QFETCH(float, expected);
        // The dialog is never run, so there is no loop to serve: the slider is moved from code and
        // the result read straight from frameRate().
        FrameRateDialog d(nullptr, rate);
        QSlider* slider = d.findChild<QSlider*>();
        QVERIFY(slider);
        auto texts = [&d] {
            QStringList t;
            for (QLabel* l : d.findChildren<QLabel*>()) t << l->text();
            return t;
        };
        QVERIFY2(texts().contains(shown), qPrintable(texts().join('|')));
        for (int position : moves) slider->setValue(position);
        if (!moves.isEmpty()) {
            // After a move the label has one decimal: position 7 is shown as "3.5". An unmoved
            // rate may show more, as "12.25" does.
            const QString value = QString::asprintf("%.1f", expected);
            QVERIFY2(texts().contains(value), qPrintable(texts().join('|')));
            QVERIFY(d.frameRate() >= 0.5f);
        }
        QCOMPARE(d.frameRate(), expected);
    }

    // OK without touching the slider changes nothing: not the rate, not the
    // level of the picture.
    void frameRateDialogOkWithoutMovingKeepsTheCommandLineRate() {
        ViewOptions options = optionsFor(ball_);
        // Beyond the slider's end at 20, so a dialog that took its answer from the slider would
        // lower the rate.
        options.frameRate = 30;
        RecordingViewer v(options);
        QVERIFY(v.ok());
        float threshold = 0;
        ViewerScript script(&v);
        script
            .then(
                "open the dialog", [&v] { return v.resting(); },
                [&v, &threshold] {
                    // Taken while the viewer rests, so that between here and the last step only
                    // the dialog could change it.
                    threshold = v.model->threshold;
                    soon([&v] { menuAction(v, "&Commands/&Set Framerate")->trigger(); });
                })
            .then(
                "press OK", [] { return activeModal<QDialog>() != nullptr; },
                [] {
                    QList<QPushButton*> buttons = activeModal<QDialog>()->findChildren<QPushButton*>();
                    QCOMPARE(buttons.size(), 1);
                    QTest::mouseClick(buttons[0], Qt::LeftButton);
                })
            .then(
                "the rate is still 30", [] { return activeModal<QDialog>() == nullptr; },
                [&v, &threshold] {
                    QCOMPARE(v.targetFrameRate, 30.0f);
                    QCOMPARE(v.model->threshold, threshold);
                    // It was true when the viewer rested, so OK has not taken the viewer out of
                    // refinement.
                    QVERIFY(v.refining);
                });
        script.run();
    }

    void fullScreenAndBackKeepEverything() {
        RecordingViewer v(optionsFor(ball_));
        QVERIFY(v.ok());
        SplatModel* model = nullptr;
        CameraView view = {};
        ViewerScript script(&v);
        QWindow* area = v.drawingArea();
        const QPoint c(area->width() / 2, area->height() / 2);
        // A drag, two switched options and another drawing method make this state differ from the
        // defaults. A viewer that was rebuilt on the way to full screen or back would be noticed
        // by one of them.
        script.then("turn the model and change options", [&] {
                  QTest::mousePress(area, Qt::LeftButton, {}, c);
                  QTest::mouseMove(area, c + QPoint(30, 10));
                  QTest::mouseMove(area, c + QPoint(60, 20));
                  QTest::mouseRelease(area, Qt::LeftButton, {}, c + QPoint(60, 20));
                  menuAction(v, "&Options/&Auto-spin")->trigger();
                  menuAction(v, "&Options/&Shiny")->trigger();
                  menuAction(v, "&Driver/&OpenGL/Poly &Circles")->trigger();
              })
            .then(
                "the view rests", [&v] { return v.resting(); },
                [&] {
                    model = v.model;
                    view = v.camera.current;
                    // Full screen is entered by key and left by the menu, so both routes are
                    // covered.
                    QTest::keyClick(area, Qt::Key_F11);
                    QVERIFY(v.mainWindow()->isFullScreen());
                    QCOMPARE(menuAction(v, "&Commands/&Window Mode")->text(), QString("&Window Mode"));
                })
            .then(
                "full screen rests", [&v] { return v.resting(); },
                [&] {
                    // In full screen this entry stands in the place of "Go &Fullscreen", and
                    // menuAction finds items by their text, so the path must use the name of the
                    // moment.
                    menuAction(v, "&Commands/&Window Mode")->trigger();
                    QVERIFY(!v.mainWindow()->isFullScreen());
                })
            .then(
                "back in the window", [&v] { return v.resting(); },
                [&] {
                    // The pointers are compared, so the model must be the same object and not one
                    // opened again from the same file.
                    QCOMPARE(v.model, model);
                    QCOMPARE(v.camera.current.position.x, view.position.x);
                    QCOMPARE(v.camera.current.position.y, view.position.y);
                    QCOMPARE(v.camera.current.position.z, view.position.z);
                    QCOMPARE(v.camera.current.angle, view.angle);
                    QVERIFY(v.noSpin);
                    QCOMPARE(v.specular, 0.0f);
                    // The number of the method chosen above under Poly &Circles.
                    QCOMPARE(v.driverId, 3);
                    QCOMPARE(v.mainWindow()->windowTitle(), QString("Lumvek - ball.lv"));
                    QVERIFY(menuAction(v, "&Commands/Go &Fullscreen"));
                });
        script.run();
    }

    void openFailuresShowTheirMessages_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("message");  // %1 is the path
        // Qt Test runs initTestCase before it asks for the rows, so the model file exists here.
        QFile f(ball_);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray good = f.readAll();
        QByteArray magic = good, version = good;
        // Each copy differs from the good file in one byte and keeps its full length, so the
        // message can come only from that byte: position 3 is in the magic, position 7 in the
        // version.
        magic[3] = 'X';
        version[7] = '2';
        QTest::newRow("empty") << QByteArray() << "Couldn't open %1";
        // 39 bytes don't hold a whole header. Such a file is reported as foreign and not as
        // truncated; the last row cuts 1000 bytes from the end of a complete model to get that
        // message.
        QTest::newRow("shorter than a header") << good.left(39) << "%1 is not a Lumvek file";
        QTest::newRow("another magic") << magic << "%1 is not a Lumvek file";
        QTest::newRow("another version") << version << "%1 was made for a different version of Lumvek";
        QTest::newRow("truncated") << good.left(good.size() - 1000) << "%1 is truncated";
    }

    void openFailuresShowTheirMessages() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, message);
        QTemporaryDir badFolder;
        const QString bad = badFolder.filePath("bad.lv");
        QFile out(bad);
        QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(bytes);
        out.close();

        RecordingViewer v(optionsFor(ball_));
        QVERIFY(v.ok());
        ViewerScript script(&v);
        std::unique_ptr<BoxCloser> boxes;
        bool openEnded = false;
        script
            .then("choose File/Open",
                  [&v, &openEnded] {
                      soon([&v, &openEnded] {
                          // Comes back after the file dialog and the message boxes have closed, so
                          // openEnded marks the end of the whole command.
                          menuAction(v, "&File/&Open...")->trigger();
                          openEnded = true;
                      });
                  })
            .then(
                "Qt's file dialog opens in the model's folder", [] { return activeModal<QFileDialog>() != nullptr; },
                [&] {
                    QFileDialog* d = activeModal<QFileDialog>();
                    QCOMPARE(d->windowTitle(), QString("Open"));
                    QCOMPARE(d->nameFilters(),
                             (QStringList{"Models and scans (*.lv *.ply *.obj *.stl *.las *.laz *.xyz *.txt *.pts *.csv)",
                                          "Lumvek Files (*.lv)", "All Files (*)"}));
                    // canonicalPath resolves symbolic links, so a temporary folder that is reached
                    // through a link compares equal.
                    QCOMPARE(QDir(d->directory()).canonicalPath(), QDir(folder_.path()).canonicalPath());
                    // Has to exist before the dialog is accepted: the message boxes open inside
                    // the Open command and would hold it until something closes them.
                    boxes = std::make_unique<BoxCloser>();
                    d->selectFile(bad);
                    // QFileDialog makes accept() protected while QDialog has it public. The call
                    // is virtual, so it still runs the file dialog's own version.
                    static_cast<QDialog*>(d)->accept();  // as the dialog's own button does
                })
            .then(
                "the Open command has ended", [&] { return openEnded; },
                [&] {
                    // The boxes come in a fixed order: first the reason the file was refused, then
                    // the general message with its path.
                    QCOMPARE(boxes->boxes.size(), size_t(2));
                    const QString path = bad;
                    QCOMPARE(boxes->boxes[0].text, message.arg(path));
                    QCOMPARE(boxes->boxes[0].title, QString("Lumvek"));
                    QCOMPARE(boxes->boxes[0].icon, QMessageBox::Warning);
                    QCOMPARE(boxes->boxes[1].text, "Can't open " + path + "!.");
                    QCOMPARE(boxes->boxes[1].title, QString("Lumvek"));
                    QCOMPARE(boxes->boxes[1].icon, QMessageBox::Warning);
                    // The model that was open before is released although the new file failed, so
                    // the title and the menus below are those of an empty viewer.
                    QVERIFY(!v.model);
                    QCOMPARE(v.mainWindow()->windowTitle(), QString("Lumvek"));
                    QVERIFY(!menuAction(v, "&Commands/&Reset Viewer")->isEnabled());
                    QVERIFY(!menuAction(v, "&Help/About this &model")->isEnabled());
                    // Called directly, because the menu entry is disabled without a model and a
                    // disabled action does not trigger.
                    soon([&v] { v.showModelInfo(); });
                })
            .then(
                "About this Model says there is none", [&] { return boxes->boxes.size() == 3; },
                [&] {
                    QCOMPARE(boxes->boxes[2].title, QString("About this Model"));
                    QCOMPARE(boxes->boxes[2].text, QString("No model loaded"));
                })
            .then(
                "the released model's picture has gone", [&v] { return showsNoModel(v); },
                [&v] {
                    // litPixels gives 0 for a null image too, so the picture must be shown to
                    // exist before its blackness means anything.
                    QVERIFY(!v.picture().isNull());
                    QCOMPARE(litPixels(v.picture()), 0);
                    QCOMPARE(litPixels(shownInArea(v)), 0);
                });
        script.run();
    }

    void aboutBoxes() {
        RecordingViewer v(optionsFor(ball_));
        QVERIFY(v.ok());
        ViewerScript script(&v);
        std::unique_ptr<BoxCloser> boxes;
        script.then("Help/About Lumvek", [&v] { soon([&v] { menuAction(v, "&Help/&About Lumvek")->trigger(); }); })
            .then(
                "the About box", [] { return activeModal<QDialog>() != nullptr; },
                [&] {
                    QDialog* d = activeModal<QDialog>();
                    QCOMPARE(d->windowTitle(), QString("About Lumvek"));
                    QStringList texts;
                    for (QLabel* l : d->findChildren<QLabel*>()) texts << l->text();
                    // Searches the joined texts, since the version is part of a longer label. The
                    // check below it looks for a whole label, character for character.
                    QVERIFY2(texts.join('|').contains("version 1.0"), qPrintable(texts.join('|')));
                    QVERIFY(texts.contains("Left Button = Rotate.     Right = Pan.\nLeft+Right = Zoom.    Ctrl + Right = "
                                           "Relight.\n\nType \"LumvekView -help\" at the command line\nfor command "
                                           "line options"));
                    QList<QPushButton*> buttons = d->findChildren<QPushButton*>();
                    QCOMPARE(buttons.size(), 1);
                    QCOMPARE(buttons[0]->text(), QString("Close"));
                    QTest::mouseClick(buttons[0], Qt::LeftButton);
                })
            .then(
                "Help/About this model", [] { return activeModal<QDialog>() == nullptr; },
                [&] {
                    // From here on message boxes are recorded and closed without help, so the next
                    // step waits for the count to rise and not for a dialog.
                    boxes = std::make_unique<BoxCloser>();
                    soon([&v] { menuAction(v, "&Help/About this &model")->trigger(); });
                })
            .then(
                "it shows the model's information", [&] { return boxes->boxes.size() == 1; },
                [&] {
                    QCOMPARE(boxes->boxes[0].title, QString("About this Model"));
                    QCOMPARE(boxes->boxes[0].text, QString::fromStdString(v.model->infoText));
                    QVERIFY(boxes->boxes[0].text.startsWith("File " + ball_ + "\n"));
                });
        script.run();
    }

    void dropsOpenModels_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("overDrawingArea");  // else over the status bar
        QTest::addColumn<bool>("accepted");          // the drop is taken
        QTest::addColumn<QString>("model");          // the model shown afterwards, or none
        // PLY text under an .lv name: the name gets the drop accepted, and the content then makes
        // the opening fail. Its row at the end expects no model afterwards.
        QFile ply(folder_.filePath("scan.lv"));
        QVERIFY(ply.open(QIODevice::WriteOnly));
        ply.write("ply\nformat ascii 1.0\nelement vertex 0\nend_header\n");
        ply.close();
        QTest::newRow("a model on the drawing area") << torus_ << true << true << torus_;
        QTest::newRow("a model on the status bar") << torus_ << false << true << torus_;
        // Nothing is written under this name here. The drop is refused, so the model from the
        // command line must still be the one shown.
        QTest::newRow("not a model") << folder_.filePath("notes.doc") << true << false << ball_;
        // Scans are built into models first.
        const QString points = folder_.filePath("dropped.xyz"), mesh = folder_.filePath("dropped.obj");
        QVERIFY(writePointText(points, 30));
        QVERIFY(writeObjGrid(mesh, 30));
        // The expected name is the scan's own and not that of the model built from it, because the
        // test compares it with openedFile().
        QTest::newRow("a point file on the drawing area") << points << true << true << points;
        QTest::newRow("a mesh on the status bar") << mesh << false << true << mesh;
        QTest::newRow("a mesh renamed .lv") << ply.fileName() << true << true << QString();
    }

    // A real drag through the X server: Qt's drag started in the window,
    // moved and dropped with XTest, as a file manager's would be.
    void dropsOpenModels() {
        QFETCH(QString, file);
        QFETCH(bool, overDrawingArea);
        QFETCH(bool, accepted);
        QFETCH(QString, model);
        RecordingViewer v(optionsFor(ball_));
        QVERIFY(v.ok());
        XInput input;
        QVERIFY(input.ok());
        QWindow* area = v.drawingArea();
        BoxCloser boxes;
        QStatusBar* bar = v.mainWindow()->statusBar();
        // The start is 20 pixels from the right end of the status bar and the target on the bar 40
        // from the left, so the pointer travels a good way even when the drop lands on the bar it
        // came from.
        const QPoint start = bar->mapToGlobal(QPoint(bar->width() - 20, bar->height() / 2));
        const QPoint target = overDrawingArea ? area->mapToGlobal(QPoint(area->width() / 2, area->height() / 2))
                                              : bar->mapToGlobal(QPoint(40, bar->height() / 2));
        bool dragEnded = false;
        Qt::DropAction result = Qt::IgnoreAction;
        ViewerScript script(&v);
        script
            .then("start a drag",
                  [&] {
                      input.moveTo(start);
                      input.button(1, true);
                      // exec() runs a loop of its own until the drop, so it is started from soon()
                      // and the script goes on meanwhile. The button is pressed before this,
                      // because the drag lasts as long as it is held.
                      soon([&] {
                          // Neither object is deleted here: the drag takes over the data, and Qt
                          // disposes of the drag itself once it is done.
                          QDrag* drag = new QDrag(bar);
                          QMimeData* data = new QMimeData;
                          data->setUrls({QUrl::fromLocalFile(file)});
                          drag->setMimeData(data);
                          result = drag->exec(Qt::CopyAction);
                          dragEnded = true;
                      });
                  })
            .then("move it over and drop it",
                  [&] {
                      // qWait keeps events running for 100 ms before each move, so the drag takes
                      // in the positions one after another. The last one, three pixels on, gives
                      // the target a further move after the pointer has entered it.
                      for (const QPoint& p : {start + QPoint(-10, -10), target, target + QPoint(3, 3)}) {
                          QTest::qWait(100);
                          input.moveTo(p);
                      }
                      QTest::qWait(100);
                      input.button(1, false);
                  })
            .then(
                "the drag has ended",
                [&] {
                    // The end of the drag is not the end of the work: the file is opened
                    // afterwards, and a scan has to be built into a model first. So the step also
                    // waits for the state its row expects.
                    return dragEnded && (model.isEmpty() ? showsNoModel(v)
                                                         : v.resting() && QFile::decodeName(v.openedFile().c_str()) == model);
                },
                [&] {
                    // A drop that was taken reports a copy even when the file then fails to open,
                    // as in the row of the renamed mesh.
                    QCOMPARE(result, accepted ? Qt::CopyAction : Qt::IgnoreAction);
                    if (model.isEmpty()) {
                        QCOMPARE(boxes.boxes.size(), size_t(2));
                        QCOMPARE(boxes.boxes[1].text, "Can't open " + file + "!.");
                        QCOMPARE(v.mainWindow()->windowTitle(), QString("Lumvek"));
                        // The empty picture, not the last one of the released model.
                        QCOMPARE(litPixels(v.picture()), 0);
                        QCOMPARE(litPixels(shownInArea(v)), 0);
                        return;
                    }
                    QCOMPARE(v.mainWindow()->windowTitle(), "Lumvek - " + QFileInfo(model).fileName());
                    // Left out for scans, whose model is read from another file than the one
                    // dropped.
                    if (model.endsWith(".lv")) QCOMPARE(QString::fromStdString(v.model->fileName), model);
                });
        script.run();
    }

    void savedPicturesAreWhatTheWindowShows() {
        QTemporaryDir pictures;
        // P writes beside the model, so the test uses a copy in a folder of its own. There the
        // numbering starts at 001, and the shared folder stays free of pictures.
        const QString model = pictures.filePath("ball.lv");
        QVERIFY(QFile::copy(ball_, model));
        RecordingViewer v(optionsFor(model));
        QVERIFY(v.ok());
        ViewerScript script(&v);
        QWindow* area = v.drawingArea();
        QImage first;
        script
            .then(
                "refinement is done", [&v] { return v.resting(); },
                [&] {
                    QTest::keyClick(area, Qt::Key_P);
                    const QString path = pictures.filePath("ball-001.png");
                    QVERIFY(first.load(path));
                    QCOMPARE(statusPart(v, "activity")->text(), "Saved " + path);
                    QCOMPARE(first.size(), QSize(v.viewportWidth(), v.viewportHeight()));
                    // Exactly what the X server has in the drawing area's window.
                    QImage shown = area->screen()->grabWindow(area->winId()).toImage();
                    QCOMPARE(shown.convertToFormat(QImage::Format_RGB32), first.convertToFormat(QImage::Format_RGB32));
                    QTest::keyClick(area, Qt::Key_P);
                    QVERIFY(QFileInfo::exists(pictures.filePath("ball-002.png")));
                    QTest::keyClick(area, Qt::Key_S, Qt::ControlModifier);
                })
            .then(
                "Ctrl+S asks where", [] { return activeModal<QFileDialog>() != nullptr; },
                [&] {
                    QFileDialog* d = activeModal<QFileDialog>();
                    QCOMPARE(d->acceptMode(), QFileDialog::AcceptSave);
                    // This is only a suggestion, the next free number after the two pictures saved
                    // with P. Since another name is chosen, no file of this name may appear.
                    QCOMPARE(d->selectedFiles(), QStringList{pictures.filePath("ball-003.png")});
                    // Given without an extension; the viewer must add it and write "chosen.png".
                    d->selectFile(pictures.filePath("chosen"));
                    static_cast<QDialog*>(d)->accept();  // as the dialog's own button does
                })
            .then(
                "the chosen file is written", [] { return activeModal<QFileDialog>() == nullptr; },
                [&] {
                    QImage chosen;
                    QVERIFY(chosen.load(pictures.filePath("chosen.png")));
                    QCOMPARE(chosen.convertToFormat(QImage::Format_RGB32), first.convertToFormat(QImage::Format_RGB32));
                    QVERIFY(!QFileInfo::exists(pictures.filePath("ball-003.png")));
                });
        script.run();
    }

    // A model name that is not UTF-8 opens by its bytes, and P saves the
    // picture beside it under the same bytes.
    void namesThatAreNotUtf8KeepTheirBytes() {
        QTemporaryDir folder;
        // The bytes 0xff and 0xfe occur in no UTF-8 text, so a name that passed through a QString
        // on its way would come out changed. Each hex escape ends where intended because the next
        // character is a backslash, a dot or a dash and not a hex digit.
        const std::string model = QFile::encodeName(folder.path()).toStdString() + "/n\xff\xfe.lv",
                          picture = QFile::encodeName(folder.path()).toStdString() + "/n\xff\xfe-001.png";
        {
            QFile source(ball_);
            QVERIFY(source.open(QIODevice::ReadOnly));
            const QByteArray bytes = source.readAll();
            // QFile takes its name as a QString, which can't carry these bytes, so the copy is
            // written through the C library.
            FILE* f = std::fopen(model.c_str(), "wb");
            QVERIFY(f);
            QCOMPARE(std::fwrite(bytes.constData(), 1, (size_t)bytes.size(), f), (size_t)bytes.size());
            QCOMPARE(std::fclose(f), 0);
        }
        // optionsFor takes a QString as well, so it gets an empty one and the path is set as bytes
        // afterwards.
        ViewOptions options = optionsFor(QString());
        options.modelPath = model;
        RecordingViewer v(options);
        QVERIFY(v.ok());
        QVERIFY2(v.model, "the model did not open");
        QCOMPARE(v.model->fileName, model);
        ViewerScript script(&v);
        script.then(
            "refinement is done", [&v] { return v.resting(); },
            [&] {
                QTest::keyClick(v.drawingArea(), Qt::Key_P);
                struct stat st;
                QVERIFY2(stat(picture.c_str(), &st) == 0, "no picture under the model's bytes");
                QVERIFY(st.st_size > 0);
            });
        script.run();
        // Qt could not remove these names with the folder.
        unlink(picture.c_str());
        unlink(model.c_str());
    }

    void savedPicturesLeaveTheIndicatorsOut_data() {
        QTest::addColumn<int>("driver");
        QTest::addColumn<bool>("light");  // the light indicator is switched on as refinement ends
        QTest::newRow("OpenGL points, the refinement bar") << 0 << false;
        QTest::newRow("software z-buffer and GL blit, the light indicator") << 7 << true;
    }

    // P while an indicator is still on screen after refinement has ended
    // saves the picture as it is once the indicators have gone.
    void savedPicturesLeaveTheIndicatorsOut() {
        QFETCH(int, driver);
        QFETCH(bool, light);
        QTemporaryDir pictures;
        const QString model = pictures.filePath("ball.lv");
        QVERIFY(QFile::copy(ball_, model));
        RecordingViewer v(optionsFor(model, driver));
        QVERIFY(v.ok());
        // The indicators stay until the picture is saved, however slowly
        // this machine steps through the script.
        v.lightIndicatorSeconds = v.refinementBarSeconds = 3600.0f;
        QImage onScreen, saved;
        // Like resting(), but without asking that the indicators have gone, since here they are
        // meant to be visible still.
        auto drawn = [&v] { return !v.redrawPending() && !v.inFrame(); };
        ViewerScript script(&v);
        script
            .then(
                "refinement has ended",
                [&] { return drawn() && v.refining && !v.model->canRefine() && v.activities.back() == "Done refining"; },
                [&] {
                    if (light) menuAction(v, "&Options/Show &Light")->trigger();
                })
            .then(
                "the indicator is on screen",
                [&] { return drawn() && (light ? v.lightIndicator : v.refinementBar) == OverlayState::Shown; },
                [&] {
                    // Taken before P is pressed, so it has the indicator as the user sees it at
                    // that moment.
                    onScreen = shownInArea(v);
                    QTest::keyClick(v.drawingArea(), Qt::Key_P);
                    QVERIFY(saved.load(pictures.filePath("ball-001.png")));
                    saved = saved.convertToFormat(QImage::Format_RGB32);
                    // Were the two equal, the indicator would not have been visible, and the last
                    // step would prove nothing.
                    QVERIFY2(saved != onScreen, "the indicator was not on screen");
                    // Ends both indicators now. Until then resting() can't hold, because it asks
                    // that neither is shown.
                    v.lightIndicatorSeconds = v.refinementBarSeconds = 0.0f;
                })
            .then(
                "the indicators have gone", [&v] { return v.resting(); },
                [&] { QCOMPARE(saved, shownInArea(v)); });
        script.run();
    }

    void pictureNames_data() {
        QTest::addColumn<QString>("model");     // in the model folder
        QTest::addColumn<QStringList>("taken");  // pictures that exist already
        QTest::addColumn<bool>("readOnly");     // the model's folder can't be written to
        QTest::addColumn<QString>("expected");  // "model/" or "current/" and the name
        QTest::newRow("first") << "bunny.lv" << QStringList() << false << "model/bunny-001.png";
        QTest::newRow("the next free number") << "bunny.lv" << QStringList{"bunny-001.png", "bunny-002.png"} << false
                                              << "model/bunny-003.png";
        QTest::newRow("only the last suffix goes") << "scan.v2.lv" << QStringList() << false << "model/scan.v2-001.png";
        QTest::newRow("read-only folder") << "bunny.lv" << QStringList() << true << "current/bunny-001.png";
    }

    void pictureNames() {
        QFETCH(QString, model);
        QFETCH(QStringList, taken);
        QFETCH(bool, readOnly);
        QFETCH(QString, expected);
        if (readOnly && geteuid() == 0) QSKIP("running as root, for whom every folder can be written to");
        QTemporaryDir modelFolder, current;
        // Opening for writing creates an empty file, which is enough to take the name; the
        // temporary QFile closes it at the end of the statement.
        for (const QString& name : taken) QVERIFY(QFile(modelFolder.filePath(name)).open(QIODevice::WriteOnly));
        // Only writing is withdrawn. The execute bit stays, because without it the names inside
        // the folder could not be reached.
        if (readOnly) QVERIFY(QFile::setPermissions(modelFolder.path(), QFile::ReadOwner | QFile::ExeOwner));
        const QString previous = QDir::currentPath();
        // The fallback is the current folder, so an empty one of the test's own stands in for it.
        QVERIFY(QDir::setCurrent(current.path()));
        const QString path =
            QString::fromStdString(nextPicturePath(QFile::encodeName(modelFolder.filePath(model)).toStdString()));
        // The current folder and the permissions are put back before the comparison, because
        // QCOMPARE leaves the function when it fails and later tests would then run in a folder
        // that has been deleted.
        QDir::setCurrent(previous);
        QFile::setPermissions(modelFolder.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QString folder = expected.startsWith("model/") ? modelFolder.path() : current.path();
        // section('/', 1) drops the first part: "model/bunny-001.png" becomes "bunny-001.png".
        QCOMPARE(path, QDir(folder).filePath(expected.section('/', 1)));
    }

    void pictureEqualsLumvekShots_data() {
        QTest::addColumn<QString>("model");  // empty: the generated torus
        QTest::addColumn<int>("driver");
        QTest::addColumn<bool>("exact");
        QTest::newRow("software z-buffer: the same pixels") << "" << 8 << true;
        QTest::newRow("OpenGL points: the same silhouette") << "" << 0 << false;
        QTest::newRow("a real scan, software tiles") << LUMVEK_SHARED_DATA "/bunny_zipper.ply" << 10 << true;
    }

    void pictureEqualsLumvekShots() {
        QFETCH(QString, model);
        QFETCH(int, driver);
        QFETCH(bool, exact);
        QString path = torus_;
        if (!model.isEmpty()) {
            if (!QFileInfo::exists(model)) QSKIP(qPrintable("the shared scan " + model + " is not here"));
            path = folder_.filePath("scan.lv");
            QVERIFY(runProgram(LUMVEK_MAKE, {model, path}));
        }
        if (model.isEmpty()) {
            // A copy under another name, because the view file written beside it would otherwise
            // lie beside torus_ and could change how other tests see that model.
            path = folder_.filePath("shot-torus.lv");
            // QFile::copy does not overwrite, and an earlier row may have left its copy here.
            QFile::remove(path);
            QVERIFY(QFile::copy(torus_, path));
        }
        // Both pictures from the view in the model's view file.
        QVERIFY(writeViewInFront(path));
        RecordingViewer v(optionsFor(path, driver));
        QVERIFY(v.ok());
        // Without the view file the two pictures could show different views, and the pixel count
        // at the end would not tell why.
        QVERIFY(v.homeFromViewFile);
        ViewerScript script(&v);
        QImage shown;
        script.then("the shot has no refinement bar", [&v] { menuAction(v, "&Options/Show &Refinement")->trigger(); })
            .then("refinement is done", [&v] { return v.resting(); }, [&] { shown = v.picture(); });
        script.run();
        QVERIFY(!shown.isNull());
        const QString shot = folder_.filePath("shot.png");
        // The size comes from the viewer's picture and not from the options: the 640 by 480 asked
        // for include the status bar, so the drawing area is lower than that.
        QVERIFY(runProgram(LUMVEK_SHOT, {"-driver", QString::number(driver), "-w", QString::number(shown.width()), "-h",
                                         QString::number(shown.height()), path, shot}));
        QImage expected;
        QVERIFY(expected.load(shot));
        QCOMPARE(shown.size(), expected.size());
        const QImage a = shown.convertToFormat(QImage::Format_RGB32), b = expected.convertToFormat(QImage::Format_RGB32);
        int differ = 0, covered = 0;
        for (int y = 0; y < a.height(); y++)
            for (int x = 0; x < a.width(); x++) {
                const QRgb p = a.pixel(x, y) & 0xffffff, q = b.pixel(x, y) & 0xffffff;
                covered += q != 0;
                // An exact row counts a pixel with the slightest change of colour: 0x102030
                // against 0x112030 differs. In the other rows that pair agrees, because only a
                // pixel lit in one picture and black in the other counts.
                differ += exact ? p != q : (p != 0) != (q != 0);
            }
        // Two black pictures would agree completely, so the model must first cover a fair number
        // of pixels.
        QVERIFY(covered > 1000);
        QCOMPARE(differ, 0);
    }

    void commandLineShapesTheWindow_data() {
        QTest::addColumn<QStringList>("words");
        QTest::addColumn<QSize>("client");  // drawing area plus status bar
        QTest::addColumn<float>("frameRate");
        QTest::addColumn<int>("driver");
        QTest::addColumn<bool>("autoSpin");
        QTest::addColumn<QString>("model");  // the file name that opens, or none
        QTest::addColumn<QStringList>("messages");
        const QString missing = folder_.filePath("missing.lv");
        QTest::newRow("defaults") << QStringList{ball_} << QSize(640, 480) << 8.0f << 0 << true << "ball.lv"
                                  << QStringList();
        QTest::newRow("size and no spin") << QStringList{"-W", "800", "-h", "600", "-nospin", ball_} << QSize(800, 600)
                                          << 8.0f << 0 << false << "ball.lv" << QStringList();
        QTest::newRow("rate and method") << QStringList{"-FrameRate", "12", "-driver", "9", ball_} << QSize(640, 480)
                                         << 12.0f << 9 << true << "ball.lv" << QStringList();
        // No rate is given here, and the target is 4 where the default method has 8. The row above
        // shows that a given rate wins over this.
        QTest::newRow("software methods default to 4") << QStringList{"-driver", "10"} << QSize(640, 480) << 4.0f << 10
                                                       << true << "" << QStringList();
        QTest::newRow("a rate that is no number") << QStringList{"-framerate", "abc", ball_} << QSize(640, 480) << 8.0f
                                                  << 0 << true << "ball.lv" << QStringList();
        // No message is expected although the first file is missing: only the last model word is
        // opened.
        QTest::newRow("the last model word wins") << QStringList{missing, torus_} << QSize(640, 480) << 8.0f << 0
                                                  << true << "torus.lv" << QStringList();
        // No shell expands the pattern, so the program has to do it. Other tests may have put more
        // models in this folder; "ball.lv" comes before them by name.
        QTest::newRow("a pattern opens its first match") << QStringList{folder_.filePath("*.lv")} << QSize(640, 480)
                                                         << 8.0f << 0 << true << "ball.lv" << QStringList();
        QTest::newRow("a model that does not open")
            << QStringList{missing} << QSize(640, 480) << 8.0f << 0 << true << "" << QStringList{"Couldn't open " + missing};
    }

    void commandLineShapesTheWindow() {
        QFETCH(QStringList, words);
        QFETCH(QSize, client);
        QFETCH(float, frameRate);
        QFETCH(int, driver);
        QFETCH(bool, autoSpin);
        QFETCH(QString, model);
        QFETCH(QStringList, messages);
        // The strings are completed before pointers to them are taken, since a growing vector
        // could move them.
        std::vector<std::string> argv = {"LumvekView"};
        for (const QString& w : words) argv.push_back(w.toStdString());
        std::vector<const char*> args;
        for (const std::string& a : argv) args.push_back(a.c_str());
        ViewOptions options;
        std::string error;
        QCOMPARE(parseViewOptions((int)args.size(), args.data(), &options, &error), ViewParse::Run);

        // Made before the viewer, because a model that can't be opened is reported while the
        // viewer is being constructed, and that box waits for an OK.
        BoxCloser boxes;
        RecordingViewer v(options);
        QVERIFY(v.ok());
        QStringList shown;
        for (const ShownBox& b : boxes.boxes) shown << b.text;
        QCOMPARE(shown, messages);
        const int statusHeight = v.mainWindow()->statusBar()->height();
        // The viewport is the drawing area alone, so the status bar's height is added to reach the
        // size asked for.
        QCOMPARE(QSize(v.viewportWidth(), v.viewportHeight() + statusHeight), client);
        QCOMPARE(v.targetFrameRate, frameRate);
        QCOMPARE(v.driverId, driver);
        QCOMPARE(menuAction(v, "&Options/&Auto-spin")->isChecked(), autoSpin);
        QCOMPARE(v.noSpin, !autoSpin);
        QCOMPARE(v.model ? QFileInfo(QString::fromStdString(v.model->fileName)).fileName() : QString(), model);
        QCOMPARE(v.mainWindow()->windowTitle(), model.isEmpty() ? QString("Lumvek") : "Lumvek - " + model);
    }

    void windowGoesWhereTheCommandLineSays() {
        ViewOptions options = optionsFor(ball_);
        // The flags tell a given position from the defaults; the numbers alone could not.
        options.hasX = options.hasY = true;
        options.x = 120;
        options.y = 70;
        RecordingViewer v(options);
        QVERIFY(v.ok());
        QCOMPARE(v.mainWindow()->pos(), QPoint(120, 70));
    }

    void escapeLeavesFullScreenOrQuits_data() {
        QTest::addColumn<bool>("fullScreen");
        QTest::newRow("in a window Escape quits") << false;
        QTest::newRow("in full screen Escape goes back to the window") << true;
    }

    void escapeLeavesFullScreenOrQuits() {
        QFETCH(bool, fullScreen);
        RecordingViewer v(optionsFor(ball_));
        QVERIFY(v.ok());
        ViewerScript script(&v);
        // Only the full screen row gets these two steps; the final Escape below is shared by both
        // rows.
        if (fullScreen)
            script.then("go full screen", [&v] { menuAction(v, "&Commands/Go &Fullscreen")->trigger(); })
                .then("Escape", [&v] {
                    QVERIFY(v.mainWindow()->isFullScreen());
                    QTest::keyClick(v.drawingArea(), Qt::Key_Escape);
                    // The first Escape may only leave full screen: no quit is asked for, and the
                    // model stays open.
                    QVERIFY(!v.quitRequested());
                    QVERIFY(!v.mainWindow()->isFullScreen());
                    QVERIFY(menuAction(v, "&Commands/Go &Fullscreen"));
                    QVERIFY(v.model);
                });
        // Back in the window, the next Escape quits.
        script.then("Escape", [&v] { QTest::keyClick(v.drawingArea(), Qt::Key_Escape); });
        script.run();
        QVERIFY(v.quitRequested());
        // Quitting releases the model, so v.model is null once run() has returned. What a test
        // needs from it has to be taken inside a step.
        QVERIFY(!v.model);
    }
};

// The windows under test live in this process, so it needs a full QApplication.
int main(int argc, char** argv) { return runTestsOnOwnDisplay<WindowTest, QApplication>(argc, argv); }

#include "window_test.moc"
