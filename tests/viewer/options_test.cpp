// The viewer object: start values, installing models and view files, the
// option setters, and the two on-screen indicators.
#include "viewer_fixture.h"

#include <cstdio>
#include <functional>

namespace {

// Checks the state the viewer object keeps between frames, mostly by calling setters and reading
// fields, and the two indicators by reading back pixels. The fixture installs no model, so a test
// can look at the bare viewer first; setModel then hands a model to the shell, which releases the
// one before. Refinement links many of the checks: the model's threshold is the current level,
// savedThreshold the interactive one that stopping returns to.
struct Options : ::testing::Test {
    SimTime time;
    SurfaceFile file{500, "options.lv"};
    // Swaps the ending lv for xf, giving options.xf beside the model. It reads file.path, so file
    // must be declared first.
    std::string viewFile = file.path.substr(0, file.path.size() - 2) + "xf";
    TimedShell shell;
    void SetUp() override { ASSERT_TRUE(shell.ok()) << "no off-screen OpenGL context"; }
    // Tests that wrote no view file end here too; unlink then merely returns an error, which is
    // ignored.
    void TearDown() override { unlink(viewFile.c_str()); }
};

TEST_F(Options, StartValues) {
    EXPECT_EQ(shell.model, nullptr);
    EXPECT_EQ(shell.specular, 0.25f);
    EXPECT_TRUE(shell.backfaceCull);
    EXPECT_FALSE(shell.noSpin);
    EXPECT_FALSE(shell.refining);
    EXPECT_EQ(shell.lightIndicator, OverlayState::Off);
    EXPECT_EQ(shell.refinementBar, OverlayState::Shown);
    EXPECT_EQ(shell.lastPointerX, -1.0f);
    EXPECT_EQ(shell.lastPointerMode, PointerMode::None);
    EXPECT_TRUE(shell.firstFrame);
}

TEST_F(Options, AModelStartsFromItsViewFileElseFromThreeRadiiInFront) {
    SplatModel* m = file.open();
    shell.setModel(m);
    // A copy, so installing the second model below does not alter it.
    const CameraView home = shell.camera.home;
    EXPECT_EQ(home.position.x, m->center.x);
    EXPECT_EQ(home.position.z, m->center.z + 3 * m->radius);
    EXPECT_EQ(home.angle, 0.0f);
    EXPECT_EQ(home.fieldOfView, DEFAULT_FIELD_OF_VIEW);
    EXPECT_EQ(m->threshold, 50.0f);

    FILE* f = std::fopen(viewFile.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // The matrix moves the model by (1, 2, 3) without rotation, so the eye sits at the inverse,
    // (-1, -2, -3).
    std::fputs("1 0 0 1\n0 1 0 2\n0 0 1 3\n0 0 0 1\n", f);
    std::fclose(f);
    // A position unlike either home view, which shows that installing a model leaves the current
    // view alone.
    shell.camera.current.position = {7, 8, 9};
    // From here on m points to a released model and must not be used.
    shell.setModel(file.open());  // the first is released
    EXPECT_EQ(shell.camera.home.position.x, -1.0f);
    EXPECT_EQ(shell.camera.home.position.y, -2.0f);
    EXPECT_EQ(shell.camera.home.position.z, -3.0f);
    EXPECT_EQ(shell.camera.current.position.x, 7.0f) << "the current view waits for a reset";
    shell.reset(false);
    EXPECT_EQ(shell.camera.current.position.x, -1.0f);
    shell.setModel(nullptr);
    EXPECT_EQ(shell.model, nullptr);
}

TEST_F(Options, OptionChangesLeaveRefinementAtTheInteractiveLevel) {
    const struct {
        const char* name;
        std::function<void(Viewer&)> change;
        bool stops;
    } cases[] = {
        {"shiny off", [](Viewer& v) { v.setShiny(false); }, true},
        {"culling off", [](Viewer& v) { v.setBackfaceCull(false); }, true},
        {"no spin", [](Viewer& v) { v.setNoSpin(true); }, true},
        {"light indicator", [](Viewer& v) { v.setShowLight(true); }, false},
        {"refinement bar", [](Viewer& v) { v.setShowRefinement(true); }, false},
    };
    SplatModel* m = file.open();
    shell.setModel(m);
    for (const auto& c : cases) {
        // Starts refinement again for each case. The levels, the bar and the spin are set after it
        // so that the reset cannot overwrite them.
        shell.reset(true);
        // 7 stands for a partly refined level and 16 for the interactive one, so the final
        // threshold tells whether the change stopped refinement.
        m->threshold = 7;
        m->savedThreshold = 16;
        shell.refinementBar = OverlayState::Hidden;
        shell.spinning = true;
        c.change(shell);
        EXPECT_EQ(shell.refining, !c.stops) << c.name;
        EXPECT_EQ(m->threshold, c.stops ? 16.0f : 7.0f) << c.name;
        if (c.stops) {
            EXPECT_EQ(shell.refinementBar, OverlayState::Shown) << c.name << ": the bar comes back";
        }
        // The std::string makes this a comparison of text, not of pointers. Just the no-spin case
        // ends a running spin.
        EXPECT_EQ(shell.spinning, std::string(c.name) != "no spin") << c.name;
    }
    // Both options outlast the resets of the later cases.
    EXPECT_EQ(shell.specular, 0.0f);
    EXPECT_FALSE(shell.backfaceCull);
}

TEST_F(Options, DoublingTheFrameRateCoarsensBySquareRootOfTwo) {
    shell.setTargetFrameRate(4);
    EXPECT_EQ(shell.targetFrameRate, 4.0f);  // no model: only stored
    SplatModel* m = file.open();
    shell.setModel(m);
    shell.reset(true);
    // With both levels equal, stopping refinement cannot change the starting value, so the factor
    // sqrt(8 / 4) acts on 10 either way and gives 14.142.
    m->threshold = m->savedThreshold = 10;
    shell.setTargetFrameRate(8);
    EXPECT_NEAR(m->threshold, 10 * std::sqrt(2.0f), 1e-5f);
    EXPECT_FALSE(shell.refining);
}

TEST_F(Options, ASwitchedOffRefinementBarStaysOff) {
    shell.setModel(file.open());
    shell.setShowRefinement(false);
    shell.reset(true);
    while (shell.model->canRefine()) shell.idleStep();
    // Stopping turns a Hidden bar back to Shown; Off has to survive the same call.
    shell.stopRefinement();
    EXPECT_EQ(shell.refinementBar, OverlayState::Off);
}

// Bounding box of the pixels that differ from black.
struct Box {
    // Starts out inverted, so the first lit pixel sets all four sides. Both ends are inclusive.
    int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
};
Box litPixels(const HeadlessImage& image) {
    Box b;
    for (int y = 0; y < image.height; y++)
        for (int x = 0; x < image.width; x++) {
            const uint8_t* p = image.pixel(x, y);
            // Nonzero as soon as one of the three channels is.
            if (p[0] | p[1] | p[2]) {
                b.x0 = std::min(b.x0, x), b.y0 = std::min(b.y0, y);
                b.x1 = std::max(b.x1, x), b.y1 = std::max(b.y1, y);
            }
        }
    return b;
}

TEST(Indicators, TheLightIndicatorFloatsInAQuarterSquareInTheMiddle) {
    SimTime time;
    SurfaceFile file(100);
    // A quarter of the shorter side, 450 / 4 = 112.5, is cut to 112; centring gives (640 - 112) /
    // 2 = 264 and (450 - 112) / 2 = 169.
    HeadlessViewer shell(640, 450);
    ASSERT_TRUE(shell.ok());
    shell.setModel(file.open());
    shell.setShowLight(true);
    for (const Vec3f light : {Vec3f{0, 0, 1}, Vec3f{0.6f, 0, 0.8f}}) {
        shell.lightDir = light;
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        shell.drawLightIndicator();
        shell.swapBuffers();
        const Box b = litPixels(shell.window());
        // Within 112 x 112 pixels at (264, 169), the ball in its middle.
        EXPECT_GE(b.x0, 264);
        EXPECT_GE(b.y0, 169);
        EXPECT_LE(b.x1, 264 + 111);
        EXPECT_LE(b.y1, 169 + 111);
        // Also catches an empty picture: an untouched box passes the four bounds above, but its
        // width is negative.
        EXPECT_GT(b.x1 - b.x0, 20);
        // The centre is checked just for the light pointing straight at the viewer. The mean of
        // columns 264 and 375 is 264 + 55.5 = 319.5.
        if (light.z == 1) {
            EXPECT_NEAR((b.x0 + b.x1) / 2.0, 264 + 55.5, 2);
            EXPECT_NEAR((b.y0 + b.y1) / 2.0, 169 + 55.5, 2);
        }
    }
    // No idle step runs here, so the drawing call itself has to notice that the time is up.
    SimTime::advance(2.6);
    shell.drawLightIndicator();
    EXPECT_EQ(shell.lightIndicator, OverlayState::Hidden);
}

TEST(Indicators, TheRefinementBarFillsAsTheThresholdFalls) {
    SimTime time;
    SurfaceFile file(100);
    HeadlessViewer shell(640, 480);
    ASSERT_TRUE(shell.ok());
    shell.setModel(file.open());
    const struct {
        float threshold;
        int lastWhiteColumn;  // the bar ends at x = 0.295 / threshold - 0.995
    } cases[] = {{1, 96}, {50, 3}};
    // The end is in clip coordinates, from -1 to 1 over 640 pixels. Threshold 1 gives -0.7, and
    // 0.3 * 320 = 96; threshold 50 gives -0.9891, and 0.0109 * 320 is about 3.5, column 3.
    for (const auto& c : cases) {
        shell.model->threshold = c.threshold;
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        shell.drawRefinementBar();
        shell.swapBuffers();
        const HeadlessImage& w = shell.window();
        // Along a row through the middle of the bar, past the frame's left edge.
        int last = 2;
        while (last < 200 && w.pixel(last + 1, 4)[0] == 255) last++;
        // The loop follows the unbroken run of full-value pixels, so last is the final white
        // column; one pixel of slack absorbs rounding at the edge.
        EXPECT_NEAR(last, c.lastWhiteColumn, 1) << c.threshold;
        EXPECT_EQ(w.pixel(320, 240)[0], 0);
    }
}

}  // namespace
