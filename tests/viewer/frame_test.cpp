// Frames, the control law and progressive refinement, on simulated time.
#include "render/tile_driver.h"
#include "render/zbuffer_driver.h"
#include "viewer_fixture.h"

#include <cstdio>

#include <unistd.h>

namespace {

// Drives a headless viewer through single frames and through its whole loop, and checks the level
// of detail each leaves behind, the texts shown and the pictures presented. Time is simulated:
// secondsPerSwap fixes what a frame costs, so exact timings and thresholds can be expected. The
// fixture gives each of its tests a new model file and shell; many begin with install(), then set
// thresholds by hand before a frame. The tests of plain functions and of the choice of drawing
// method do without the fixture.
struct Frames : ::testing::Test {
    SimTime time;
    SurfaceFile file{2000};
    TimedShell shell;
    void SetUp() override { ASSERT_TRUE(shell.ok()) << "no off-screen OpenGL context"; }
    // Installs the model and renders the first frame, which resets the view.
    SplatModel* install() {
        SplatModel* m = file.open();
        EXPECT_NE(m, nullptr);
        shell.setModel(m);
        // 8 frames a second makes 0.125 s the target that the timed cases are built around.
        shell.setTargetFrameRate(8);
        shell.renderFrame();
        return m;
    }
    // Reads pointsDrawn at the call, so call it after the frame it describes.
    std::string statsFor(double seconds) {
        char text[64];
        std::snprintf(text, sizeof text, "%d points, %.3f sec.", (int)shell.pointsDrawn, seconds);
        return text;
    }
};

TEST(ControlLaw, SlowFramesCoarsenQuicklyFastOnesRefineCautiously) {
    // The cases turn on x = seconds * fps, the frame's time over its target: 0.25 s at 8 is 2, and
    // so is 1 s at 2. A factor above 1 coarsens, one below 1 refines.
    const struct {
        float seconds, fps, factor;
    } cases[] = {
        {0.25f, 8, 2.3784142f},    // x = 2: 2^1.25
        {0.0625f, 8, 0.5946036f},  // x = 0.5: 0.5^0.75
        {0.125f, 8, 1.0f},         // on target
        {0.5f, 2, 1.0f},
        {1.0f, 2, 2.3784142f},
        {0.0f, 8, 0.0f},  // an instant frame
    };
    for (const auto& c : cases)
        EXPECT_NEAR(frameRateFactor(c.seconds, c.fps), c.factor, 1e-6f) << c.seconds << " s at " << c.fps;
}

// What a frame-rate dialog confirms: the current rate when the slider did not
// move, whatever it is; the slider's rate, never below 0.5, when it did.
TEST(FrameRateDialogRule, KeepsTheRateUnlessTheSliderMovedAndNeverSetsLessThanAHalf) {
    // The unmoved rows give the slider a position other than the current rate, 20 against 30 for
    // one, so a rule that read the slider would fail there. The rows with 0.25 and 0 are those the
    // floor of 0.5 changes.
    const struct {
        float current;
        bool moved;
        float slider, expected;
    } cases[] = {
        {0.3f, false, 1.0f, 0.3f}, {30.0f, false, 20.0f, 30.0f}, {7.3f, false, 7.0f, 7.3f},
        {8.0f, true, 20.0f, 20.0f}, {8.0f, true, 1.0f, 1.0f},    {8.0f, true, 0.5f, 0.5f},
        {8.0f, true, 0.25f, 0.5f},  {0.3f, true, 0.0f, 0.5f},
    };
    for (const auto& c : cases)
        EXPECT_EQ(confirmedFrameRate(c.current, c.moved, c.slider), c.expected)
            << c.current << (c.moved ? " moved to " : " not moved, slider at ") << c.slider;
}

TEST_F(Frames, InteractiveFramesFollowTheControlLawWithinTheClamp) {
    SplatModel* m = install();
    // The threshold moves by the square root of frameRateFactor: at x = 2, 2^1.25 becomes 2^0.625,
    // or 1.5422. In the fourth row x is 80, which would take 40 past 600, and in the fifth it is
    // 0.0008, which would end near 0.1, so the clamp decides both.
    const struct {
        float start;
        double seconds;
        float expected;
    } cases[] = {
        {10, 0.25, 10 * 1.5422108f},   // x^0.625 after a slow frame
        {10, 0.0625, 10 * 0.7711054f},  // x^0.375 after a fast one
        {10, 0.125, 10},
        {40, 10.0, 50},  // never coarser than 50
        {1.5f, 1e-4, 1},  // never finer than 1
    };
    for (const auto& c : cases) {
        // The first frame left refinement on, and a refinement frame would not change the
        // threshold.
        shell.stopRefinement();
        m->threshold = c.start;
        shell.secondsPerSwap = c.seconds;
        shell.renderFrame();
        EXPECT_NEAR(m->threshold, c.expected, 1e-4f * c.expected) << c.start << " after " << c.seconds << " s";
        EXPECT_EQ(shell.statsTexts.back(), statsFor(c.seconds));
    }
}

TEST_F(Frames, ARefinementFrameOnTargetBecomesTheInteractiveLevel) {
    SplatModel* m = install();
    ASSERT_TRUE(shell.refining);
    // 0.125 s meets the target exactly and counts; 0.126 s just misses it, so the saved level
    // stays 34.
    for (double seconds : {0.125, 0.126}) {
        m->threshold = 16;
        m->savedThreshold = 34;
        shell.secondsPerSwap = seconds;
        shell.renderFrame();
        EXPECT_EQ(m->savedThreshold, seconds <= 0.125 ? 16.0f : 34.0f) << seconds;
        EXPECT_EQ(m->threshold, 16.0f) << "refinement frames leave the threshold alone";
    }
}

TEST_F(Frames, RefinementStepsDownToOnePixelThenTheLoopWaits) {
    shell.setModel(file.open());
    // A shown bar would cost a tenth frame, as the next test expects.
    shell.setShowRefinement(false);
    shell.secondsPerSwap = 0.01;
    shell.run();
    std::vector<float> drawnAt;
    for (const FrameRecord& f : shell.frames) {
        EXPECT_FALSE(f.aborted);
        drawnAt.push_back(f.threshold);
    }
    EXPECT_EQ(drawnAt, (std::vector<float>{50, 34, 23, 16, 11, 7, 4, 2, 1}));
    // Nine levels make nine frames: eight announce that finer ones follow, the last that none
    // does.
    std::vector<std::string> expected(8, "Refining");
    expected.push_back("Done refining");
    EXPECT_EQ(shell.activityTexts, expected);
    ASSERT_EQ(shell.statsTexts.size(), 9u);
    for (const std::string& s : shell.statsTexts) EXPECT_EQ(s.substr(s.size() - 11), " 0.010 sec.") << s;
    EXPECT_EQ(shell.model, nullptr) << "the loop installs no model when it ends";
}

TEST_F(Frames, AShownRefinementBarIsWaitedForThenRemovedByOneMoreFrame) {
    shell.setModel(file.open());
    shell.secondsPerSwap = 0.01;
    const int64_t start = SimTime::now;
    shell.run();
    ASSERT_EQ(shell.frames.size(), 10u);
    EXPECT_EQ(shell.frames[9].threshold, 1.0f);
    EXPECT_EQ(shell.refinementBar, OverlayState::Hidden);
    // Ten swaps of 0.01 s account for 0.1 s, so the rest of the simulated time passed in idle
    // steps.
    EXPECT_GT((SimTime::now - start) / 1e9, 1.5) << "idle steps slept until the bar expired";
}

TEST_F(Frames, WithoutAModelFramesAreClearedAndTheLoopWaits) {
    shell.renderFrame();
    EXPECT_EQ(shell.presents, 1);
    EXPECT_EQ(shell.activityTexts.back(), "No model");
    EXPECT_EQ(shell.statsTexts.back(), "");
    EXPECT_TRUE(shell.idleStep());
    shell.reset(false);  // does nothing without a model
    EXPECT_FALSE(shell.refining);
}

TEST_F(Frames, TheFirstFrameResetsToTheHomeView) {
    SplatModel* m = file.open();
    shell.setModel(m);
    // Away from home on purpose, so that the values expected below can't be left over from before
    // the frame.
    shell.camera.current.position = {5, 5, 5};
    shell.camera.current.angle = 1;
    shell.renderFrame();
    const Vec3f p = shell.camera.current.position;
    EXPECT_EQ(p.x, m->center.x);
    EXPECT_EQ(p.z, m->center.z + 3 * m->radius);
    EXPECT_EQ(shell.camera.current.angle, 0.0f);
    EXPECT_TRUE(shell.refining);
    EXPECT_FALSE(shell.firstFrame);
    // The surface lies under the centre of the view, a little nearer than its centre.
    EXPECT_GT(shell.focusDistance, 2.0f * m->radius);
    EXPECT_LT(shell.focusDistance, 3.0f * m->radius);
}

TEST_F(Frames, AnAbortedFramePresentsNothing) {
    SplatModel* m = install();
    // Coarse frames visit few groups: line the poll up with the frame's
    // second group visit, and let every clock reading take 0.3 s so that
    // the poll looks at input.
    SimTime::tick = 300000000;
    const struct {
        bool refining;
        float threshold, saved, after;
    } cases[] = {
        {false, 30, 30, 50},  // doubled, at most 50
        {false, 4, 4, 8},
        {true, 1, 7, 7},  // the interactive level comes back
    };
    for (const auto& c : cases) {
        m->threshold = c.threshold;
        m->savedThreshold = c.saved;
        shell.refining = c.refining;
        // The input that the poll must find for the frame to be given up.
        shell.post(pointerEvent(HeadlessEventKind::Press, 10, 10, leftButton()));
        const int presents = shell.presents;
        const size_t stats = shell.statsTexts.size();
        // Set anew on each pass, since the frames rendered in between move the count on.
        shell.context->walk.state.groupVisitCount = 255;
        shell.renderFrame();
        ASSERT_TRUE(shell.frames.back().aborted) << c.threshold;
        EXPECT_EQ(m->threshold, c.after);
        EXPECT_FALSE(shell.refining);
        EXPECT_EQ(shell.presents, presents);
        EXPECT_EQ(shell.statsTexts.size(), stats);
        // The click is back in the queue for the loop.
        EXPECT_FALSE(shell.scriptEmpty());
        shell.run();
        ASSERT_EQ(shell.handled.size(), 1u);
        shell.handled.clear();
        // run() ends with no model installed, so the next case needs a new one, and a first frame
        // to get the reset of the view out of the way.
        shell.setModel(m = file.open());
        shell.renderFrame();
    }
}

}  // namespace

TEST(DrawingMethod, TheViewerChoosesItAtTheModelsThreshold) {
    // The optimal method switches families at 7 pixels; without a model the
    // coarsest level stands in.
    SurfaceFile file(200);
    // The last row's 1.0 goes unused: were it read, the z-buffer method would be chosen, so
    // tileDraw shows the coarsest level standing in.
    const struct {
        bool withModel;
        float threshold;
        DrawSplatFn draw;
    } cases[] = {
        {true, 6.99f, zbufferDraw},
        {true, 7.0f, tileDraw},
        {false, 1.0f, tileDraw},
    };
    for (const auto& c : cases) {
        HeadlessViewer viewer(64, 48);
        ASSERT_TRUE(viewer.ok());
        if (c.withModel) {
            viewer.setModel(file.open());
            ASSERT_NE(viewer.model, nullptr);
            viewer.model->threshold = c.threshold;
        }
        viewer.driverId = DRIVER_OPTIMAL;
        viewer.beginDriverFrame(viewer.frameView(), false);
        EXPECT_EQ(viewer.drawSplat, c.draw) << c.withModel << " " << c.threshold;
        viewer.endDriverFrame(false);
    }
}

namespace {

std::string shownMessage;
void keepMessage(const char* text, const char*, MessageStyle) { shownMessage = text; }

}  // namespace

TEST_F(Frames, AModelWhoseFileShrankIsReleasedWithAMessage) {
    install();
    // The file is emptied behind a model already installed and drawn once, so the next frame is
    // the one to notice.
    ASSERT_EQ(truncate(file.path.c_str(), 0), 0);
    shownMessage.clear();
    MessageFn previous = setMessageHandler(keepMessage);
    shell.renderFrame();
    // Restored before the checks, so that later messages reach the earlier handler again.
    setMessageHandler(previous);
    EXPECT_EQ(shell.model, nullptr);
    EXPECT_TRUE(shell.droppedChangedModel);
    EXPECT_EQ(shownMessage, file.path + " changed while it was shown");
    shell.renderFrame();
    EXPECT_EQ(shell.activityTexts.back(), "No model");
}
