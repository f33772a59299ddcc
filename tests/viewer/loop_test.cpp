// The event loop and the abort contract through the headless shell's
// scripted queue, on simulated time.
#include "viewer_fixture.h"

#include <cstdio>

namespace {

// The traversal polls only where it still tests against the frustum, so the
// view looks at part of the surface from close by (the model's view file).
// A frame at threshold 1 then takes seconds at a millisecond a splat, far
// past the abort limit of 0.25 s at 8 frames per second.
struct Loop : ::testing::Test {
    SimTime time{1000};  // each clock reading takes a microsecond
    SurfaceFile file{20000, "loop.lv"};
    std::string viewFile = file.path.substr(0, file.path.size() - 2) + "xf";
    TimedShell shell;
    void SetUp() override {
        ASSERT_TRUE(shell.ok()) << "no off-screen OpenGL context";
        // The frames poll every 256 group visits of a counter that runs on
        // across tests; the click must meet a poll wherever earlier tests
        // in this process left it.
        shell.context->walk.state.groupVisitCount = 0;
        FILE* f = std::fopen(viewFile.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("1 0 0 -0.3\n0 1 0 -0.2\n0 0 1 -0.7\n0 0 0 1\n", f);
        std::fclose(f);
        shell.setModel(file.open());
        shell.setTargetFrameRate(8);
        shell.setShowRefinement(false);
        shell.secondsPerSplat = 1e-3;
    }
    void TearDown() override { unlink(viewFile.c_str()); }
    // The ninth frame is the first at threshold 1.
    static constexpr int kFinestFrame = 9;
    HeadlessEvent inFinestFrame(HeadlessEvent e) {
        e.arrivesInFrame = kFinestFrame;
        return e;
    }
};

TEST_F(Loop, AClickDuringALongRefinementFrameAbortsItAndIsHandledAfterOnce) {
    shell.post(inFinestFrame(pointerEvent(HeadlessEventKind::Press, 300, 200, leftButton())));
    shell.post(inFinestFrame(pointerEvent(HeadlessEventKind::Release, 300, 200, noButton())));
    shell.run();

    ASSERT_GT(shell.frames.size(), (size_t)kFinestFrame);
    const FrameRecord& aborted = shell.frames[kFinestFrame - 1];
    EXPECT_EQ(aborted.threshold, 1.0f);
    EXPECT_TRUE(aborted.aborted);
    // The interactive level was back before the next frame: the last
    // refinement level that met the target time.
    const FrameRecord& next = shell.frames[kFinestFrame];
    EXPECT_GT(next.threshold, 1.0f);
    EXPECT_FALSE(next.aborted);

    ASSERT_EQ(shell.handled.size(), 2u);
    EXPECT_EQ(shell.handled[0].event.kind, HeadlessEventKind::Press);
    EXPECT_EQ(shell.handled[0].framesRendered, kFinestFrame) << "handled right after the aborted frame";
    EXPECT_EQ(shell.handled[1].event.kind, HeadlessEventKind::Release);
    // The release restarted refinement at once; it ran to the end.
    EXPECT_EQ(shell.frames.back().threshold, 1.0f);
    EXPECT_FALSE(shell.frames.back().aborted);
    EXPECT_EQ(shell.activityTexts.back(), "Done refining");
    for (size_t i = 0; i < shell.frames.size(); i++)
        if (i != kFinestFrame - 1) {
            EXPECT_FALSE(shell.frames[i].aborted) << i;
        }
}

TEST_F(Loop, AKeyDuringALongFrameDoesNotAbortAndIsHandledAfterOnce) {
    shell.post(inFinestFrame(keyEvent('k')));
    shell.run();
    ASSERT_EQ(shell.frames.size(), (size_t)kFinestFrame);
    EXPECT_FALSE(shell.frames.back().aborted);
    ASSERT_EQ(shell.handled.size(), 1u);
    EXPECT_EQ(shell.handled[0].event.key, 'k');
    EXPECT_EQ(shell.handled[0].framesRendered, kFinestFrame);
}

TEST_F(Loop, AQuitDuringAFrameEndsTheLoopAfterIt) {
    shell.post(inFinestFrame(quitEvent()));
    shell.run();
    EXPECT_EQ(shell.frames.size(), (size_t)kFinestFrame);
    EXPECT_FALSE(shell.frames.back().aborted);
    EXPECT_EQ(shell.model, nullptr);
}

TEST_F(Loop, WhileMinimizedEveryIdleStepWaitsForAnEvent) {
    shell.minimizedWindow = true;
    for (int i = 1; i <= 3; i++) {
        HeadlessEvent key = keyEvent('k');
        key.at = SimTime::now + (int64_t)i * 100 * 1000000000;
        shell.post(key);
    }
    shell.run();
    // The first frame, then each key lets one refinement step through.
    EXPECT_EQ(shell.frames.size(), 4u);
}

// One poll at a time, past the abort limit unless stated.
TEST(AbortPoll, ClicksRepaintsAndDragsBelowTheCoarsestLevelAbort) {
    SimTime time;
    SurfaceFile file(200);
    const PointerButtons left = leftButton(), none = noButton();
    const struct {
        const char* name;
        HeadlessEvent event;
        float elapsed, fps, threshold;
        bool aborts, taken;
    } cases[] = {
        {"click before the limit", pointerEvent(HeadlessEventKind::Press, 1, 1, left), 0.24f, 8, 20, false, false},
        {"click", pointerEvent(HeadlessEventKind::Press, 1, 1, left), 0.26f, 8, 20, true, true},
        {"click, slow target", pointerEvent(HeadlessEventKind::Press, 1, 1, left), 0.65f, 2, 20, false, false},
        {"repaint", repaintEvent(), 0.26f, 8, 20, true, true},
        {"drag", pointerEvent(HeadlessEventKind::Motion, 1, 1, left), 0.26f, 8, 20, true, true},
        {"drag at the coarsest level", pointerEvent(HeadlessEventKind::Motion, 1, 1, left), 0.26f, 8, 50, false, true},
        {"plain motion", pointerEvent(HeadlessEventKind::Motion, 1, 1, none), 0.26f, 8, 20, false, true},
        {"release", pointerEvent(HeadlessEventKind::Release, 1, 1, none), 0.26f, 8, 20, false, true},
        {"wheel", wheelEvent(1, 1, 120), 0.26f, 8, 20, false, true},
        {"key", keyEvent('a'), 0.26f, 8, 20, false, true},
        {"quit", quitEvent(), 0.26f, 8, 20, false, false},
    };
    for (const auto& c : cases) {
        HeadlessViewer shell;
        ASSERT_TRUE(shell.ok());
        shell.setModel(file.open());
        shell.setTargetFrameRate(c.fps);
        shell.model->threshold = c.threshold;
        shell.post(c.event);
        EXPECT_EQ(shell.pollAbort(c.elapsed), c.aborts) << c.name;
        EXPECT_EQ(shell.scriptEmpty(), c.taken) << c.name;
    }
}

TEST(AbortPoll, LooksPastHarmlessEventsAndLeavesAQuitInPlace) {
    SimTime time;
    SurfaceFile file(200);
    HeadlessViewer shell;
    ASSERT_TRUE(shell.ok());
    shell.setModel(file.open());
    shell.setTargetFrameRate(8);
    shell.post(keyEvent('a'));
    shell.post(quitEvent());
    shell.post(pointerEvent(HeadlessEventKind::Press, 1, 1, leftButton()));
    shell.post(keyEvent('b'));
    EXPECT_TRUE(shell.pollAbort(1.0f));
    // Once handed back, the loop sees a, the click, then the quit, which
    // ends it before b.
    shell.endDriverFrame(false);
    shell.run();
    ASSERT_EQ(shell.handled.size(), 3u);
    EXPECT_EQ(shell.handled[0].event.key, 'a');
    EXPECT_EQ(shell.handled[1].event.kind, HeadlessEventKind::Press);
    EXPECT_EQ(shell.handled[2].event.kind, HeadlessEventKind::Quit);
}

}  // namespace
