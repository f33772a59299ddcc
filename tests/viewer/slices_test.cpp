// Frames walked in slices of time (beginFrame, continueFrame, endFrame), as
// a shell without a blocking loop draws them, on simulated time: the
// picture and splat count of the whole frame whatever the slices, the
// frame's time the sum of its slices, and input that came between slices
// judged by the abort rule at that time.
#include "viewer_fixture.h"

#include <string>
#include <vector>

namespace {

// Simulated time between two slices, where the shell has given control back.
const double kGapSeconds = 1.0;

struct Sliced {
    HeadlessImage picture;
    std::string points;  // "N points" of the status text
    double seconds;      // the frame's time in the status text
    int slices;
};

void showClose(Viewer& v, DriverId method, int threads) {
    v.context->drawing.setThreads(threads);
    v.driverId = method;
    v.setShowLight(false);
    v.setShowRefinement(false);
    v.reset(false);
    v.firstFrame = false;
    v.stopRefinement();
    v.camera.current.position = {0.2f, -0.1f, 1.6f};
}

// One frame at threshold 1 in slices of at most `budget` seconds.
Sliced slicedFrame(HeadlessViewer& v, float budget) {
    v.makeCurrent();
    v.model->threshold = v.model->savedThreshold = 1;
    v.beginFrame();
    int slices = 1;
    while (!v.continueFrame(budget)) {
        SimTime::advance(kGapSeconds);
        slices++;
    }
    v.endFrame();
    const std::string stats = v.statsTexts.empty() ? "" : v.statsTexts.back();
    double seconds = -1;
    std::sscanf(stats.c_str(), "%*d points, %lf sec.", &seconds);
    return {v.window(), stats.substr(0, stats.find(',')), seconds, slices};
}

bool samePicture(const HeadlessImage& a, const HeadlessImage& b) {
    return a.width == b.width && a.height == b.height && a.rgba == b.rgba;
}

}  // namespace

TEST(SlicedFrames, EveryMethodGivesTheWholeFramesPictureAndCountInAnySlices) {
    SimTime time{1000};  // each clock reading takes a microsecond
    SurfaceFile file(20000, "sliced.lv");
    // Budgets in simulated seconds: a slice pauses at the first time check
    // past its budget, every 256 group visits.
    const float budgets[] = {0, 2e-6f, 2e-5f};
    struct Case {
        DriverId method;
        int threads;
    } cases[DRIVER_COUNT + 2];
    for (int id = 0; id < DRIVER_COUNT; id++) cases[id] = {(DriverId)id, 1};
    // On several threads the walk of a software method runs to its end in
    // its first slice.
    cases[DRIVER_COUNT] = {DRIVER_ZBUFFER, 4};
    cases[DRIVER_COUNT + 1] = {DRIVER_OPTIMAL, 4};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "method " << c.method << " on " << c.threads << " threads");
        HeadlessViewer v(200, 150);
        ASSERT_TRUE(v.ok()) << "no off-screen OpenGL context";
        v.setModel(file.open());
        ASSERT_NE(v.model, nullptr);
        showClose(v, c.method, c.threads);
        const Sliced whole = slicedFrame(v, UNLIMITED_SLICE);
        ASSERT_EQ(whole.slices, 1);
        EXPECT_NE(whole.points, "0 points");
        for (float budget : budgets) {
            SCOPED_TRACE(testing::Message() << "slices of " << budget << " s");
            const Sliced s = slicedFrame(v, budget);
            EXPECT_TRUE(samePicture(s.picture, whole.picture));
            EXPECT_EQ(s.points, whole.points);
            if (c.threads > 1) {
                EXPECT_EQ(s.slices, 1);
            } else if (budget == 0) {
                EXPECT_GT(s.slices, 3);
            }
            // The gaps between slices are not the frame's time.
            EXPECT_GE(s.seconds, 0);
            EXPECT_LT(s.seconds, kGapSeconds);
        }
    }
}

// At 8 frames per second the abort rule looks at input once a frame has
// taken 0.25 s: here after the first slice, whose splats cost simulated time,
// or never, while the time passes between the slices.
TEST(SlicedFrames, InputBetweenSlicesIsJudgedAtTheTimeOfTheSlicesSoFar) {
    SurfaceFile file(20000, "sliced-abort.lv");
    const struct {
        const char* name;
        double secondsPerSplat;
        float budget;  // of the first slice
        double gap;    // between the first slice and the next
        HeadlessEvent input;
        bool aborts;
    } cases[] = {
        {"a click past the limit", 1e-3, 0.3f, 0, pointerEvent(HeadlessEventKind::Press, 50, 50, leftButton()),
         true},
        {"a repaint past the limit", 1e-3, 0.3f, 0, repaintEvent(), true},
        {"a key past the limit", 1e-3, 0.3f, 0, keyEvent('a'), false},
        {"a click before the limit, after a long gap", 1e-6, 0, 10,
         pointerEvent(HeadlessEventKind::Press, 50, 50, leftButton()), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimTime time{1000};
        TimedShell shell(200, 150);
        ASSERT_TRUE(shell.ok()) << "no off-screen OpenGL context";
        shell.setModel(file.open());
        ASSERT_NE(shell.model, nullptr);
        shell.setTargetFrameRate(8);
        showClose(shell, DRIVER_ZBUFFER, 1);
        shell.model->threshold = shell.model->savedThreshold = 1;
        shell.renderFrame();
        const std::string wholePoints = shell.statsTexts.back().substr(0, shell.statsTexts.back().find(','));
        const size_t statsBefore = shell.statsTexts.size();

        shell.secondsPerSplat = c.secondsPerSplat;
        shell.model->threshold = shell.model->savedThreshold = 1;
        shell.beginFrame();
        ASSERT_FALSE(shell.continueFrame(c.budget)) << "the first slice pauses";
        SimTime::advance(c.gap);
        shell.post(c.input);
        while (!shell.continueFrame(0)) {
        }
        shell.endFrame();
        ASSERT_FALSE(shell.frames.empty());
        EXPECT_EQ(shell.frames.back().aborted, c.aborts);
        if (c.aborts) {
            EXPECT_EQ(shell.statsTexts.size(), statsBefore) << "a frame given up shows no statistics";
        } else {
            ASSERT_EQ(shell.statsTexts.size(), statsBefore + 1);
            EXPECT_EQ(shell.statsTexts.back().substr(0, shell.statsTexts.back().find(',')), wholePoints);
        }
        // The input is left for the loop, taken by the poll or not.
        EXPECT_FALSE(shell.scriptEmpty());
    }
}

TEST(SlicedFrames, AFrameEndedBeforeItsWalkIsDoneIsGivenUp) {
    SimTime time{1000};
    SurfaceFile file(20000, "sliced-ended.lv");
    TimedShell shell(200, 150);
    ASSERT_TRUE(shell.ok()) << "no off-screen OpenGL context";
    shell.setModel(file.open());
    ASSERT_NE(shell.model, nullptr);
    showClose(shell, DRIVER_TILES, 1);
    shell.model->threshold = shell.model->savedThreshold = 1;
    const int presents = shell.presents;
    shell.beginFrame();
    ASSERT_FALSE(shell.continueFrame(0));
    shell.endFrame();
    ASSERT_FALSE(shell.frames.empty());
    EXPECT_TRUE(shell.frames.back().aborted);
    EXPECT_EQ(shell.presents, presents);
    // The next frame starts afresh.
    shell.renderFrame();
    EXPECT_FALSE(shell.frames.back().aborted);
}
