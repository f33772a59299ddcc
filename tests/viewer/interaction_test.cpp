// Pointer gestures, auto-spin and relighting, on simulated time.
#include "viewer_fixture.h"

namespace {

// Plays pointer input into a 640 x 480 shell as direct handlePointer calls, moving simulated time
// on by hand so that speeds and pauses come out exact. A gesture begins with a call in some mode,
// goes on with calls in that mode and ends with a call in mode None; idleStep then carries
// spinning, refinement and indicator timeouts forward. The shell takes over the model, so m is a
// borrowed pointer, good while that model stays installed.
struct Interaction : ::testing::Test {
    SimTime time;
    SurfaceFile file{2000};
    TimedShell shell;  // 640 x 480: the unit disc spans 240 pixels each way from (320, 240)
    SplatModel* m = nullptr;
    // A fatal failure here keeps the test body from running, so the bodies can use m without a
    // null check.
    void SetUp() override {
        ASSERT_TRUE(shell.ok()) << "no off-screen OpenGL context";
        shell.setModel(m = file.open());
        shell.setTargetFrameRate(8);
        shell.renderFrame();
    }
    // Sends no release: the gesture stays open until the caller passes PointerMode::None. The 0.02
    // s between the two calls gives the movement a finite speed.
    void drag(PointerMode mode, int x0, int y0, int x1, int y1) {
        shell.handlePointer(x0, y0, mode);
        SimTime::advance(0.02);
        shell.handlePointer(x1, y1, mode);
    }
};

TEST(PointerMapping, RowsAreTriedInOrder) {
    const struct {
        PointerButtons held;
        PointerMode mode;
    } cases[] = {
        {{true, false, false, true}, PointerMode::Relight},  // Shift or Ctrl with any button
        {{false, false, true, true}, PointerMode::Relight},
        {{false, false, false, true}, PointerMode::None},  // a modifier alone
        {{true, false, true, false}, PointerMode::Zoom},
        {{true, true, true, false}, PointerMode::Zoom},
        {{false, true, true, false}, PointerMode::Relight},
        {{true, false, false, false}, PointerMode::Rotate},
        {{true, true, false, false}, PointerMode::Rotate},
        {{false, true, false, false}, PointerMode::Zoom},
        {{false, false, true, false}, PointerMode::Pan},
        {{false, false, false, false}, PointerMode::None},
    };
    // Several rows pin the precedence. Left with right zooms even when the middle button is down
    // too, so that pair is matched before middle with right; left with middle rotates, so left is
    // matched before middle alone.
    for (const auto& c : cases)
        EXPECT_EQ(pointerModeFor(c.held), c.mode)
            << c.held.left << c.held.middle << c.held.right << c.held.shiftOrCtrl;
    EXPECT_EQ(wheelModeFor(120), PointerMode::WheelForward);
    EXPECT_EQ(wheelModeFor(1), PointerMode::WheelForward);
    // Zero falls on the back side, as the forward test is strictly greater than zero.
    EXPECT_EQ(wheelModeFor(0), PointerMode::WheelBack);
    EXPECT_EQ(wheelModeFor(-120), PointerMode::WheelBack);
}

TEST(PointerMapping, TheUnitDiscFitsTheShorterSide) {
    float nx, ny;
    // Half the shorter side is the unit: (560 - 320) / 240 = 1. The longer side runs past it, so
    // the corner below gives -320 / 240 = -4/3, and y grows downwards.
    normalizePointer(560, 240, 640, 480, &nx, &ny);
    EXPECT_FLOAT_EQ(nx, 1.0f);
    EXPECT_FLOAT_EQ(ny, 0.0f);
    normalizePointer(0, 0, 640, 480, &nx, &ny);
    EXPECT_FLOAT_EQ(nx, -4.0f / 3);
    EXPECT_FLOAT_EQ(ny, -1.0f);
    // In a tall window the width sets the unit: half of 200 is 100, so y is (300 - 200) / 100 = 1.
    normalizePointer(100, 300, 200, 400, &nx, &ny);
    EXPECT_FLOAT_EQ(nx, 0.0f);
    EXPECT_FLOAT_EQ(ny, 1.0f);
}

TEST_F(Interaction, ARotationReleasedInMotionSpinsWhateverTheFrameRate) {
    const struct {
        float fps, pause;
        bool noSpin, spins;
    } cases[] = {
        {8, 0.02f, false, true},
        {8, 0.3f, false, false},  // the pointer had stopped: 0.3 s > 1/8 + 0.05
        {2, 0.3f, false, true},   // within 1/2 + 0.05
        {8, 0.02f, true, false},
    };
    // The pause is measured from the last movement to the release. At 8 fps the limit is 0.125 +
    // 0.05 = 0.175 s, at 2 fps 0.55 s, so the same 0.3 s ends the motion in one case and not in
    // the other.
    for (const auto& c : cases) {
        shell.setTargetFrameRate(c.fps);
        shell.setNoSpin(c.noSpin);
        drag(PointerMode::Rotate, 320, 240, 330, 240);
        SimTime::advance(0.02);
        shell.handlePointer(340, 240, PointerMode::Rotate);
        SimTime::advance(c.pause);
        // The release repeats the last position, so speed and axis have to come from the earlier
        // steps of the drag.
        shell.handlePointer(340, 240, PointerMode::None);
        EXPECT_EQ(shell.spinning, c.spins) << c.fps << " fps, " << c.pause << " s";
        EXPECT_EQ(shell.refining, !c.spins) << "refinement starts at a release that does not spin";
        if (c.spins) {
            EXPECT_GT(shell.spinSpeed, 0.03f);
            EXPECT_NEAR(std::fabs(shell.spinAxis.y), 1.0f, 1e-4f) << "a sideways drag turns about y";
            // The first step makes up for the time since the last drag step.
            SimTime::advance(0.1);
            EXPECT_FALSE(shell.idleStep());
            EXPECT_EQ(shell.activityTexts.back(), "Spinning");
            EXPECT_TRUE(shell.redrawPending());
            // Spinning about the axis the camera already turned about adds angles.
            const float before = shell.camera.current.angle;
            // Measured from the second step on, because the first covers a longer span than the
            // 0.1 s just before it. The absolute values accept either sense of turning.
            SimTime::advance(0.1);
            shell.idleStep();
            EXPECT_NEAR(std::fabs(shell.camera.current.angle - before), 0.1f * shell.spinSpeed, 1e-4f);
        }
        shell.handlePointer(340, 240, PointerMode::Rotate);  // a new gesture stops the spin
        EXPECT_FALSE(shell.spinning);
        shell.handlePointer(340, 240, PointerMode::None);
        // Brings the camera back to the home view, so that no case starts from the rotation the
        // previous one left.
        shell.reset(false);
    }
}

TEST_F(Interaction, APressAndReleaseWithoutMotionOnlyStartsRefinement) {
    const CameraView before = shell.camera.current;
    // Without this, refinement already running would satisfy the check after the release.
    shell.stopRefinement();
    shell.handlePointer(320, 240, PointerMode::Rotate);
    // Far inside the 0.175 s limit at 8 fps, so it is the lack of movement, not a long pause, that
    // prevents the spin.
    SimTime::advance(0.01);
    shell.handlePointer(320, 240, PointerMode::None);
    EXPECT_FALSE(shell.spinning);
    EXPECT_TRUE(shell.refining);
    // Compared exactly: a gesture of zero length must not even add rounding error to the view.
    EXPECT_EQ(shell.camera.current.angle, before.angle);
    EXPECT_EQ(shell.camera.current.position.z, before.position.z);
}

TEST_F(Interaction, WheelStepsMoveByFixedFactorsAndRefineOnlyAfterRest) {
    const struct {
        PointerMode mode;
        float move, coarsen;
    } cases[] = {
        {PointerMode::WheelForward, 0.25232f, 1.28702f},  // back by e^0.225 - 1
        {PointerMode::WheelBack, -0.20148f, 1.22317f},     // forward by 1 - e^-0.225
    };
    for (const auto& c : cases) {
        // The previous case ends with refinement running. Stopping it can put the saved threshold
        // back, so the threshold of 10 has to be set afterwards.
        shell.stopRefinement();
        m->threshold = 10;
        // Read before the step, since the move is a fraction of the distance at that moment.
        const float d = shell.focusDistance;
        const float z0 = shell.camera.current.position.z;
        shell.handlePointer(300, 200, c.mode);
        EXPECT_NEAR(shell.camera.current.position.z - z0, c.move * d, 1e-4f * d);
        // The threshold grows in both directions, by about e to the size of the relative move:
        // e^0.25232 is 1.287 and e^0.20148 is 1.223.
        EXPECT_NEAR(m->threshold, 10 * c.coarsen, 1e-3f);
        EXPECT_EQ(shell.activityTexts.back(), "Zooming");
        EXPECT_FALSE(shell.refining);
        // The two checks bracket the rest period: 0.4 s after the wheel step is too early, 0.5 s
        // is enough.
        SimTime::advance(0.4);
        EXPECT_FALSE(shell.idleStep());
        EXPECT_FALSE(shell.refining) << "the view may still be moving";
        SimTime::advance(0.1);
        EXPECT_FALSE(shell.idleStep());
        EXPECT_TRUE(shell.refining);
        EXPECT_EQ(shell.activityTexts.back(), "Refining");
        // Wheel steps in one direction form one gesture; it ends here.
        shell.handlePointer(300, 200, PointerMode::None);
    }
}

TEST_F(Interaction, ZoomDragsAreExponentialAndPanningKeepsTheThreshold) {
    shell.stopRefinement();
    m->threshold = 10;
    float d = shell.focusDistance;
    float z0 = shell.camera.current.position.z;
    // Straight right by the disc's full width: s = -2.25.
    drag(PointerMode::Zoom, 320, 240, 560, 240);
    // The move is 1 - e^-2.25 = 0.894601 of the focus distance, towards the surface. One wheel
    // step uses a tenth of that exponent, 0.225.
    EXPECT_NEAR(shell.camera.current.position.z - z0, -0.894601f * d, 1e-4f * d);
    // The square root of e^(2 * 0.894601) is e^0.894601, about 2.446, so the threshold goes from
    // 10 to about 24.46.
    EXPECT_NEAR(m->threshold, 10 * std::sqrt(std::exp(2 * 0.894601f)), 1e-3f);
    shell.handlePointer(560, 240, PointerMode::None);
    EXPECT_TRUE(shell.refining) << "the end of a drag starts refinement";

    shell.stopRefinement();
    m->threshold = 10;
    // Read again because the zoom has just changed the distance, and the pan is scaled by it.
    d = shell.focusDistance;
    const Vec3f p0 = shell.camera.current.position;
    drag(PointerMode::Pan, 320, 240, 440, 240);  // half the disc to the right
    EXPECT_EQ(m->threshold, 10.0f);
    const float fov = shell.camera.current.fieldOfView;
    // The drag covers 120 / 240 = 0.5 of the unit, and one unit is worth d * fov / 2 at the focus
    // distance. The camera goes left, so the surface follows the pointer to the right.
    EXPECT_NEAR(shell.camera.current.position.x - p0.x, -0.5f * d * fov * 0.5f, 1e-4f * d);
    EXPECT_EQ(shell.activityTexts.back(), "Panning");
}

TEST(Relight, ThePointerMapsToTheLightDirection) {
    const float pi = 3.14159265f;
    const struct {
        float nx, ny;
        bool noSpin;
        float polar;
    } cases[] = {
        {0, 0, false, 0},  {1, 0, false, pi}, {0, -0.5f, false, pi / 2},
        {3, 4, false, pi},  // outside the disc the light stays behind
        {1, 0, true, 0.4f * pi},
    };
    // The polar angle is the pointer's distance from the centre times pi, held at pi from the rim
    // outwards: 0.5 gives pi / 2, and (3, 4), at distance 5, gives pi. With noSpin the rim gives
    // 0.4 pi, where z is still about 0.31, so the light stays in front.
    for (const auto& c : cases) {
        const Vec3f l = lightDirectionFor(c.nx, c.ny, c.noSpin);
        EXPECT_NEAR(l.z, std::cos(c.polar), 1e-5f) << c.nx << "," << c.ny;
        EXPECT_NEAR(l.x * l.x + l.y * l.y + l.z * l.z, 1.0f, 1e-5f);
        // At 0 and pi the light lies along the z axis; x and y are then just rounding residue of
        // either sign and have no direction to compare.
        if (c.polar > 0 && c.polar < pi) {
            // The light leans towards the pointer.
            EXPECT_GE(l.x * c.nx + l.y * c.ny, 0.0f);
        }
    }
}

TEST_F(Interaction, ShiftDragRelightsAndReshowsAHiddenIndicatorButNotAnOffOne) {
    const PointerButtons shiftLeft = {true, false, false, true};
    shell.handlePointer(320, 240, pointerModeFor(shiftLeft));
    shell.handlePointer(560, 240, pointerModeFor(shiftLeft));  // the rim of the disc
    EXPECT_NEAR(shell.lightDir.z, -1.0f, 1e-5f);
    EXPECT_EQ(shell.activityTexts.back(), "Relighting");
    // Relighting brings back an indicator that timed out, not one that was never switched on.
    EXPECT_EQ(shell.lightIndicator, OverlayState::Off);

    shell.setShowLight(true);
    EXPECT_EQ(shell.lightIndicator, OverlayState::Shown);
    // The timeout lies between 2.4 and 2.6 s after the indicator was shown, and takes effect in an
    // idle step.
    SimTime::advance(2.4);
    shell.idleStep();
    EXPECT_EQ(shell.lightIndicator, OverlayState::Shown);
    SimTime::advance(0.2);
    shell.idleStep();
    EXPECT_EQ(shell.lightIndicator, OverlayState::Hidden);
    // The Relight gesture was never released, so one more movement within it is enough to show the
    // indicator again.
    shell.handlePointer(380, 240, pointerModeFor(shiftLeft));
    EXPECT_EQ(shell.lightIndicator, OverlayState::Shown);
}

}  // namespace
