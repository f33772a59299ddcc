/*
 * Tests the quaternion helpers by their numbers and the camera by the matrices it leaves in
 * OpenGL. Tests built on CameraGL get an off-screen context, which must be working before apply is
 * called or a matrix is read back. There toEye turns a world point into eye coordinates, so move
 * and orbit are judged by where a fixed point ends up. Loading a home view is tested without a
 * context, on scratch files written by viewFile.
 */
#include "gl_context.h"
#include "render/camera.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include <unistd.h>

namespace {

const float kPi = 3.14159265f;

// An eps of 0 asks for exact equality, which the fallback cases use.
void expectVec(Vec3f v, float x, float y, float z, float eps = 1e-6f) {
    EXPECT_NEAR(v.x, x, eps);
    EXPECT_NEAR(v.y, y, eps);
    EXPECT_NEAR(v.z, z, eps);
}

// Eye coordinates of world point p under the modelview matrix `current` sets.
Vec3f toEye(const Camera& cam, Vec3f p) {
    // Both matrices are reset so that nothing left by an earlier call can end up in the result.
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    cam.apply(1, 10, 100, 100);
    float M[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, M);
    // OpenGL stores matrices by columns, so M[12] to M[14] hold the translation and a row is read
    // in steps of four.
    return {M[0] * p.x + M[4] * p.y + M[8] * p.z + M[12], M[1] * p.x + M[5] * p.y + M[9] * p.z + M[13],
            M[2] * p.x + M[6] * p.y + M[10] * p.z + M[14]};
}

// The name depends only on the process id, so each call overwrites the file of the one before. The
// caller unlinks it.
std::string viewFile(const char* text) {
    std::string p = "/tmp/lumvek_view_" + std::to_string(getpid()) + ".xf";
    FILE* f = std::fopen(p.c_str(), "w");
    std::fputs(text, f);
    std::fclose(f);
    return p;
}

}  // namespace

TEST(Quaternions, DegenerateInputsFallBack) {
    // A zero quaternion makes the product zero as well, which has no direction to normalise; the
    // identity comes back instead.
    Quat q = quatMultiply({0, 0, 0, 0}, {1, 0, 0, 0});
    EXPECT_EQ(q.w, 1.0f);
    AxisAngle a = quatToAxisAngle({1, 0, 0, 0});
    EXPECT_EQ(a.angle, 0.0f);
    expectVec(a.axis, 0, 0, 1, 0);
    // The half angle has cosine -1, so the angle is a full turn of 2 pi. The vector part is zero,
    // and the axis falls back to z.
    a = quatToAxisAngle({-1, 0, 0, 0});
    EXPECT_FLOAT_EQ(a.angle, 2 * kPi);
    expectVec(a.axis, 0, 0, 1, 0);
    // Slightly above 1 after rounding still gives a number.
    a = quatToAxisAngle({1.0000001f, 0, 0, 0});
    EXPECT_EQ(a.angle, 0.0f);
    expectVec(rotateVector({0, 0, 0}, quatFromAxisAngle(1, {0, 1, 0})), 0, 0, 0, 0);
    // A drag that ends where it began gives the identity.
    EXPECT_EQ(trackballQuat(0.2f, 0.1f, 0.2f, 0.1f).w, 1.0f);
}

TEST(Quaternions, RotateAndCompose) {
    const Quat z90 = quatFromAxisAngle(kPi / 2, {0, 0, 5});  // axis need not be unit
    expectVec(rotateVector({2, 0, 0}, z90), 0, 2, 0);
    const Quat z180 = quatMultiply(z90, z90);
    expectVec(rotateVector({1, 0, 0}, z180), -1, 0, 0);
    AxisAngle a = quatToAxisAngle(z180);
    EXPECT_NEAR(a.angle, kPi, 1e-6);
    expectVec(a.axis, 0, 0, 1);
}

TEST(Quaternions, TrackballTurnsWithTheDragDistance) {
    Quat q = trackballQuat(0, 0, 0.1f, 0);
    AxisAngle a = quatToAxisAngle(q);
    // A drag of 0.1 turns by 0.1 * 0.85 = 0.085 radians, and a horizontal drag turns about the y
    // axis.
    EXPECT_NEAR(a.angle, 0.085f, 1e-6);
    expectVec(a.axis, 0, 1, 0);
    // Far from the centre the drag still turns by 0.85 per unit dragged.
    a = quatToAxisAngle(trackballQuat(0.9f, 0.0f, 0.9f, 0.5f));
    EXPECT_NEAR(a.angle, 0.425f, 1e-5);
    EXPECT_LT(a.axis.x, 0.0f);
}

TEST(Quaternions, TrackballSheetUsesItsExactNumerator) {
    // Both ends lie on the hyperbolic sheet, where the numerator 0.36125 of
    // the double division decides the last bit of the result; the float
    // 0.36125 widened to double gives x ...bap-4 and y ...f64p-7 instead.
    const Quat q = trackballQuat(-0x1.69b8d4p-1f, -0x1.0e3ebp-1f, -0x1.a171fep-1f, -0x1.a79af8p-3f);
    // Compared exactly, since a tolerance would hide the last-bit difference that this test is
    // about.
    EXPECT_EQ(q.w, 0x1.fab286p-1f);
    EXPECT_EQ(q.x, -0x1.0584b8p-4f);
    EXPECT_EQ(q.y, -0x1.c27f7cp-7f);
    EXPECT_EQ(q.z, -0x1.05cc42p-3f);
}

// A failed assertion in SetUp keeps the test body from running, so the tests can use OpenGL
// without checking again.
struct CameraGL : ::testing::Test {
    OffscreenGL gl;
    void SetUp() override { ASSERT_TRUE(gl.ok()); }
};

TEST_F(CameraGL, ApplyMeasuresTheFieldOfViewAlongTheDiagonal) {
    Camera cam;
    cam.current.position = {1, 2, 3};
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    cam.apply(0.5f, 20, 640, 480);
    float P[16], M[16], want[16];
    glGetFloatv(GL_PROJECTION_MATRIX, P);
    glGetFloatv(GL_MODELVIEW_MATRIX, M);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // The window's diagonal is 800 pixels, so its sides take shares of 640 / 800 = 0.8 and 480 /
    // 800 = 0.6. At the near distance of 0.5 the half extents come to about 0.166 and 0.124.
    const double x = 0.8 * 0.8284271 * 0.5 * 0.5, y = 0.6 * 0.8284271 * 0.5 * 0.5;
    glFrustum(-x, x, -y, y, 0.5, 20);
    glGetFloatv(GL_PROJECTION_MATRIX, want);
    // The absolute part of the tolerance serves the entries that are zero, where the relative part
    // vanishes.
    for (int k = 0; k < 16; k++) EXPECT_NEAR(P[k], want[k], 1e-5 * std::fabs(want[k]) + 1e-7) << k;
    // Written by columns, so the translation comes last. It is the negated position, because the
    // world shifts opposite to the camera.
    const float translate[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -1, -2, -3, 1};
    for (int k = 0; k < 16; k++) EXPECT_EQ(M[k], translate[k]) << k;
}

TEST_F(CameraGL, MoveTranslatesInTheCameraFrame) {
    Camera cam;
    cam.current.angle = kPi / 2;
    cam.current.axis = {0, 1, 0};
    const Vec3f p = {0.3f, -0.2f, 1.5f};
    const Vec3f before = toEye(cam, p);
    cam.move(1, 2, 3);
    const Vec3f after = toEye(cam, p);
    // When the camera moves by (1, 2, 3) along its own axes, a fixed point shifts by the opposite
    // amount in eye coordinates. The quarter turn about y would expose a move made along the world
    // axes.
    expectVec({after.x - before.x, after.y - before.y, after.z - before.z}, -1, -2, -3, 1e-5f);
}

TEST_F(CameraGL, OrbitKeepsThePivotAhead) {
    Camera cam;
    cam.current.position = {1, 0, 4};
    cam.current.angle = 0.3f;
    cam.current.axis = {0, 1, 0};
    const float distance = 2.5f;
    Vec3f pivot;
    {
        // The point `distance` ahead of the eye before the turn.
        Quat qi = quatFromAxisAngle(-cam.current.angle, cam.current.axis);
        // The eye looks down -z; the rotation by the negated angle carries that direction from eye
        // to world space.
        Vec3f f = rotateVector({0, 0, -1}, qi);
        pivot = {1 + f.x * distance, f.y * distance, 4 + f.z * distance};
    }
    for (int i = 0; i < 5; i++) {
        cam.orbit(trackballQuat(0, 0, 0.2f, 0.1f), distance);
        // The pivot must stay straight ahead after each of the five turns, so drift that builds up
        // from turn to turn would show.
        expectVec(toEye(cam, pivot), 0, 0, -distance, 1e-5f);
    }
    const CameraView before = cam.current;
    cam.orbit({1, 0, 0, 0}, distance);
    EXPECT_NEAR(cam.current.angle, before.angle, 1e-5);
    expectVec(cam.current.position, before.position.x, before.position.y, before.position.z, 1e-5f);
    // At distance 0 the pivot is the eye itself, so the camera turns on the spot and keeps its
    // position.
    cam.orbit(quatFromAxisAngle(0.4f, {1, 0, 0}), 0);
    expectVec(cam.current.position, before.position.x, before.position.y, before.position.z, 1e-5f);
}

TEST(Camera, LoadHomeFromViewFiles) {
    struct Case {
        const char* text;
        float angle;
        Vec3f axis, position;
    } cases[] = {
        {"1 0 0 1\n0 1 0 2\n0 0 1 3\n0 0 0 1\n", 0, {0, 0, 1}, {-1, -2, -3}},
        {"0 -1 0 1  1 0 0 0  0 0 1 0  0 0 0 1", kPi / 2, {0, 0, 1}, {0, -1, 0}},
        {"1 0 0 0 0 -1 0 0 0 0 -1 0 0 0 0 1", kPi, {1, 0, 0}, {0, 0, 0}},  // negative trace
        {"1 0 0 5", 0, {0, 0, 1}, {-5, 0, 0}},                              // the rest stays identity
        {"", 0, {0, 0, 1}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        Camera cam;
        const std::string p = viewFile(c.text);
        // Even the empty text loads successfully and gives the identity view; the path that cannot
        // be opened, further down, is what gets refused.
        ASSERT_TRUE(cam.loadHome(p.c_str())) << c.text;
        unlink(p.c_str());
        EXPECT_NEAR(cam.home.angle, c.angle, 1e-6) << c.text;
        expectVec(cam.home.axis, c.axis.x, c.axis.y, c.axis.z);
        expectVec(cam.home.position, c.position.x, c.position.y, c.position.z);
        EXPECT_EQ(cam.home.fieldOfView, DEFAULT_FIELD_OF_VIEW);
        expectVec(cam.current.position, 0, 0, 0, 0);  // current untouched
    }
    Camera cam;
    cam.setHome({1, 2, 3}, 0.5f, {0, 1, 0}, 1.0f);
    // A failed load must leave the home view set just before as it was.
    EXPECT_FALSE(cam.loadHome("/nonexistent/model.xf"));
    expectVec(cam.home.position, 1, 2, 3, 0);
    EXPECT_EQ(cam.home.angle, 0.5f);
    cam.resetToHome();
    EXPECT_EQ(cam.current.fieldOfView, 1.0f);
    expectVec(cam.current.axis, 0, 1, 0, 0);
}
