// The abort contract through the real queue: input is put into the X server
// with XTest while a long frame of a multi-million-point model is drawn,
// reaches the viewer through Qt, and must abort the frame or not, and be
// handled exactly once, after the frame.
#include "linux/qt_viewer.h"
#include "model/splat_model.h"
#include "render/splat_driver.h"
#include "test_models.h"
#include "viewer_script.h"
#include "x_input.h"
#include "xvfb_session.h"

#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QTest>


#include <chrono>
#include <thread>

namespace {

// A viewer whose abort polls can be made slow, so that even a frame at
// the coarsest level lasts long enough to take input.
class PollingViewer : public RecordingViewer {
public:
    using RecordingViewer::RecordingViewer;
    int pollMilliseconds = 0;
    // Slow after the answer, so that the next poll finds the frame old.
    bool pollAbort(float elapsed) override {
        const bool abort = RecordingViewer::pollAbort(elapsed);
        if (pollMilliseconds) std::this_thread::sleep_for(std::chrono::milliseconds(pollMilliseconds));
        return abort;
    }

};

// From inside the abort poll: lets Qt dispatch until the poll has taken
// `more` further events, as when they arrive while the frame is drawn.
void awaitKept(const QtViewer& v, int more) {
    const int target = v.keptEvents() + more;
    QElapsedTimer waited;
    waited.start();
    while (v.keptEvents() < target && waited.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

QPoint centreOf(QWindow* w) { return w->mapToGlobal(QPoint(w->width() / 2, w->height() / 2)); }

}  // namespace

class AbortTest : public QObject {
    Q_OBJECT

    QTemporaryDir folder_;
    QString big_;
    XInput input_;

    // A large window and round points (the slowest of the quick methods), so
    // that the fine frames of the big model last well past the time the poll
    // starts looking at input.
    ViewOptions bigOptions() const { return optionsFor(big_, DRIVER_ROUND_POINTS, 1280, 1000); }
    bool longFrame(RecordingViewer& v) const { return v.refining && v.model->threshold <= 2; }

private slots:
    // A failed step must not leave the X server's button held for the next test.
    void cleanup() { input_.button(1, false); }

    // Each test starts without the settings of the one before.
    void init() { QSettings("lumvek", "LumvekView").clear(); }

    void initTestCase() {
        QVERIFY(input_.ok());
        QVERIFY(folder_.isValid());
        big_ = makeModel(folder_.path(), "big", {"-n", "3000000", "--shape", "ball"});
        QVERIFY(!big_.isEmpty());
    }

    void clickDuringALongFrameAbortsItAndIsHandledOnceAfter() {
        PollingViewer v(bigOptions());
        QVERIFY(v.ok());
        InputLog log(&v);
        log.watch(v.drawingArea());
        input_.moveTo(centreOf(v.drawingArea()));
        size_t frame = 0;
        ViewerScript script(&v);
        script
            .during("a long refinement frame", [&] { return longFrame(v); },
                    [&] {
                        frame = v.frameEnds.size();
                        input_.button(1, true);
                        awaitKept(v, 1);
                        input_.button(1, false);
                        awaitKept(v, 1);
                    })
            .then(
                "the click has been handled", [&] { return log.count(QEvent::MouseButtonRelease) > 0; },
                [&] {
                    QVERIFY(v.frameEnds.size() > frame);
                    QVERIFY(v.frameEnds[frame].aborted);
                    QVERIFY(v.frameEnds[frame].keptEvents >= 1);
                    QCOMPARE(log.count(QEvent::MouseButtonPress), 1);
                    QCOMPARE(log.count(QEvent::MouseButtonRelease), 1);
                    for (const InputLog::Entry& e : log.entries) {
                        QVERIFY(!e.inFrame);
                        if (e.type == QEvent::MouseButtonPress) QCOMPARE(e.framesEnded, frame + 1);  // right after it
                        if (e.type == QEvent::MouseButtonRelease) QVERIFY(e.framesEnded > frame);
                    }
                });
        script.run();
    }

    void keyDuringAFrameDoesNotAbortAndIsHandledOnce_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("shortcut");  // taken by a menu item's shortcut, not as a key press
        QTest::newRow("a plain key") << "a" << false;
        QTest::newRow("F11, full screen") << "F11" << true;
    }

    void keyDuringAFrameDoesNotAbortAndIsHandledOnce() {
        QFETCH(QString, key);
        QFETCH(bool, shortcut);
        PollingViewer v(bigOptions());
        QVERIFY(v.ok());
        InputLog log(&v);
        log.watch(v.drawingArea());
        log.watch(v.mainWindow()->windowHandle());
        input_.moveTo(centreOf(v.drawingArea()));
        size_t frame = 0;
        ViewerScript script(&v);
        script
            .during("a long refinement frame", [&] { return longFrame(v); },
                    [&] {
                        frame = v.frameEnds.size();
                        input_.key(key.toLatin1().constData());
                        awaitKept(v, shortcut ? 1 : 2);
                        QVERIFY(!v.mainWindow()->isFullScreen());  // not while the frame is drawn
                    })
            .then(
                "the key has been handled",
                [&] {
                    const bool handled = shortcut ? v.mainWindow()->isFullScreen() : log.count(QEvent::KeyRelease) > 0;
                    return v.frameEnds.size() > frame && handled;
                },
                [&] {
                    QVERIFY(!v.frameEnds[frame].aborted);
                    QVERIFY2(v.frameEnds[frame].keptEvents >= 1, "the key arrived during the frame");
                    QCOMPARE(log.count(QEvent::KeyPress), shortcut ? 0 : 1);
                    for (const InputLog::Entry& e : log.entries) {
                        QVERIFY(!e.inFrame);
                        if (e.type == QEvent::KeyPress || e.type == QEvent::KeyRelease) QVERIFY(e.framesEnded > frame);
                    }
                    QTest::qWait(100);
                    QVERIFY2(v.mainWindow()->isFullScreen() == shortcut, "toggled once");
                });
        script.run();
    }

    void dragAbortsOnlyBelowTheCoarsestLevel_data() {
        QTest::addColumn<float>("threshold");
        QTest::addColumn<bool>("aborts");
        QTest::newRow("coarsest, 50") << 50.0f << false;
        QTest::newRow("finer, 20") << 20.0f << true;
    }

    void dragAbortsOnlyBelowTheCoarsestLevel() {
        QFETCH(float, threshold);
        QFETCH(bool, aborts);
        PollingViewer v(bigOptions());
        QVERIFY(v.ok());
        InputLog log(&v);
        log.watch(v.drawingArea());
        const QPoint centre = centreOf(v.drawingArea());
        input_.moveTo(centre);
        size_t frame = 0, moves = 0;
        ViewerScript script(&v);
        script
            .then(
                "press the button over the resting view", [&] { return v.resting(); },
                [&] { input_.button(1, true); })
            .then(
                "the press has been handled", [&] { return log.count(QEvent::MouseButtonPress) == 1; },
                [&] {
                    // One frame at the level under test, slow enough to take the drag. Close
                    // to the surface even the coarsest level has enough nodes to be polled.
                    const SplatModel& m = *v.model;
                    v.camera.current.position = {m.center.x, m.center.y, m.center.z + 1.1f * m.radius};
                    v.model->threshold = v.model->savedThreshold = threshold;
                    v.pollMilliseconds = 300;  // longer than the 0.25 s the poll waits at 8 frames a second
                    v.requestRedraw();
                })
            .during("the frame", [] { return true; },
                    [&] {
                        frame = v.frameEnds.size();
                        moves = log.count(QEvent::MouseMove);
                        input_.moveTo(centre + QPoint(20, 5));
                        awaitKept(v, 1);
                        input_.moveTo(centre + QPoint(40, 10));
                        awaitKept(v, 1);
                    })
            .then(
                "the frame has ended", [&] { return v.frameEnds.size() > frame; },
                [&] {
                    v.pollMilliseconds = 0;
                    QCOMPARE(v.frameEnds[frame].threshold, threshold);
                    QVERIFY2(v.frameEnds[frame].keptEvents >= 1, "the drag arrived during the frame");
                    QCOMPARE(v.frameEnds[frame].aborted, aborts);
                    input_.button(1, false);
                })
            .then(
                "the release has been handled", [&] { return log.count(QEvent::MouseButtonRelease) == 1; },
                [&] {
                    QCOMPARE(log.count(QEvent::MouseMove) - moves, 2);
                    QCOMPARE(log.count(QEvent::MouseButtonPress), 1);
                    for (const InputLog::Entry& e : log.entries) QVERIFY(!e.inFrame);
                });
        script.run();
    }

    // The window manager's close request, as when the user closes the
    // window, ends a slow frame through the abort poll and then the viewer,
    // without another frame.
    void closingTheWindowDuringASlowFrameEndsIt() {
        PollingViewer v(bigOptions());
        QVERIFY(v.ok());
        InputLog log(&v);
        log.watch(v.mainWindow());
        size_t frame = 0;
        ViewerScript script(&v);
        script
            .then(
                "slow the next frame", [&] { return v.resting(); },
                [&] {
                    const SplatModel& m = *v.model;
                    v.camera.current.position = {m.center.x, m.center.y, m.center.z + 1.1f * m.radius};
                    v.model->threshold = v.model->savedThreshold = 50.0f;  // any level gives way
                    v.pollMilliseconds = 300;  // longer than the 0.25 s the poll waits at 8 frames a second
                    v.requestRedraw();
                })
            .during("the frame", [] { return true; },
                    [&] {
                        frame = v.frameEnds.size();
                        input_.requestClose(v.mainWindow()->winId());
                        awaitKept(v, 1);
                        QVERIFY(v.mainWindow()->isVisible());  // it goes with the viewer
                    });
        script.run();
        QVERIFY(v.frameEnds.size() > frame);
        QVERIFY(v.frameEnds[frame].aborted);
        QVERIFY(v.frameEnds[frame].keptEvents >= 1);
        QCOMPARE(v.frameEnds.size(), frame + 1);
        // The close reached the window once, right after the frame.
        QCOMPARE(log.count(QEvent::Close), 1);
        QCOMPARE(log.entries.back().framesEnded, frame + 1);
        QVERIFY(!log.entries.back().inFrame);
    }

    void clickOnTheMenuBarDuringALongFrameOpensTheMenu() {
        PollingViewer v(bigOptions());
        QVERIFY(v.ok());
        QMenuBar* bar = v.mainWindow()->menuBar();
        QMenu* file = bar->actions().front()->menu();
        const QPoint title = bar->mapToGlobal(bar->actionGeometry(bar->actions().front()).center());
        size_t frame = 0, framesWhileOpen = 0;
        ViewerScript script(&v);
        script
            .during("a long refinement frame", [&] { return longFrame(v); },
                    [&] {
                        frame = v.frameEnds.size();
                        input_.moveTo(title);
                        input_.button(1, true);
                        awaitKept(v, 1);
                        input_.button(1, false);
                        awaitKept(v, 1);
                    })
            .then(
                "the menu is open", [&] { return file->isVisible(); },
                [&] {
                    QVERIFY(v.frameEnds[frame].aborted);
                    framesWhileOpen = v.frameEnds.size();
                    QTest::qWait(500);
                    QCOMPARE(v.frameEnds.size(), framesWhileOpen);  // no frame is drawn under an open menu
                    input_.key("Escape");
                })
            .then(
                "the menu has closed and refinement goes on",
                [&] { return !file->isVisible() && v.frameEnds.size() > framesWhileOpen; }, [] {});
        script.run();
    }
};

int main(int argc, char** argv) { return runTestsOnOwnDisplay<AbortTest, QApplication>(argc, argv); }

#include "abort_test.moc"
