/*
 * Checks the quaternion helpers and the camera by comparing their results with hand-worked numbers
 * or with what OpenGL itself produces. The quaternion tests need no drawing context; those that
 * call apply run in a fixture that first demands a working off-screen one. There a test sets the
 * camera's current view, directly or through move and orbit, and apply turns it into matrices,
 * which are compared entry by entry or used to carry a world point into eye coordinates. The last
 * test writes small matrix files and reads them back as home views, which stay apart from the
 * current view until a reset.
 */
#include "gl_context.h"
#include "render/camera.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include <unistd.h>

namespace {

const float kPi = 3.14159265f;

// An eps of 0 demands equal values, though 0 and -0 still count as equal.
void expectVec(Vec3f v, float x, float y, float z, float eps = 1e-6f) {
    EXPECT_NEAR(v.x, x, eps);
    EXPECT_NEAR(v.y, y, eps);
    EXPECT_NEAR(v.z, z, eps);
}

// Eye coordinates of world point p under the modelview of `current`.
Vec3f toEye(const Camera& cam, Vec3f p) {
    // Only the modelview is read below, so the near, far and window arguments merely need to
    // describe a valid view.
    const View v = cam.apply(1, 10, 0, 0, 100, 100);
    // The matrix is stored column by column: M[12] to M[14] hold the translation, and p is taken
    // with w = 1.
    const float* M = v.modelview;
    return {M[0] * p.x + M[4] * p.y + M[8] * p.z + M[12], M[1] * p.x + M[5] * p.y + M[9] * p.z + M[13],
            M[2] * p.x + M[6] * p.y + M[10] * p.z + M[14]};
}

std::string viewFile(const char* text) {
    // The process id keeps parallel runs apart, but every call within one run reuses the same
    // path, so a second call overwrites the first file. The caller deletes it.
    std::string p = "/tmp/lumvek_view_" + std::to_string(getpid()) + ".xf";
    FILE* f = std::fopen(p.c_str(), "w");
    std::fputs(text, f);
    std::fclose(f);
    return p;
}

}  // namespace

TEST(Quaternions, DegenerateInputsFallBack) {
    // A product of length zero cannot be normalised, so the identity is expected in its place.
    Quat q = quatMultiply({0, 0, 0, 0}, {1, 0, 0, 0});
    EXPECT_EQ(q.w, 1.0f);
    AxisAngle a = quatToAxisAngle({1, 0, 0, 0});
    EXPECT_EQ(a.angle, 0.0f);
    expectVec(a.axis, 0, 0, 1, 0);
    // w is the cosine of half the angle, so -1 means a half angle of pi and a full turn of 2 pi.
    // The vector part is zero, which leaves no axis to recover, and z stands in as it does for the
    // identity.
    a = quatToAxisAngle({-1, 0, 0, 0});
    EXPECT_FLOAT_EQ(a.angle, 2 * kPi);
    expectVec(a.axis, 0, 0, 1, 0);
    // Slightly above 1 after rounding still gives a number.
    a = quatToAxisAngle({1.0000001f, 0, 0, 0});
    // An unclamped arc cosine of a value above 1 would be NaN, which fails this comparison.
    EXPECT_EQ(a.angle, 0.0f);
    expectVec(rotateVector({0, 0, 0}, quatFromAxisAngle(1, {0, 1, 0})), 0, 0, 0, 0);
    EXPECT_EQ(trackballQuat(0.2f, 0.1f, 0.2f, 0.1f).w, 1.0f);
}

TEST(Quaternions, RotateAndCompose) {
    const Quat z90 = quatFromAxisAngle(kPi / 2, {0, 0, 5});  // axis need not be unit
    // The length 2 survives the turn, which shows that the axis of length 5 was normalised and did
    // not scale the result.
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
    // A drag of 0.1 turns by 0.1 * 0.85 = 0.085 radians; dragging along x turns about y.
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
    // The comparisons are exact because the two numerators differ only in the last digits, which a
    // tolerance would hide.
    EXPECT_EQ(q.w, 0x1.fab286p-1f);
    EXPECT_EQ(q.x, -0x1.0584b8p-4f);
    EXPECT_EQ(q.y, -0x1.c27f7cp-7f);
    EXPECT_EQ(q.z, -0x1.05cc42p-3f);
}

struct CameraGL : ::testing::Test {
    OffscreenGL gl;
    // A fatal failure in SetUp keeps the test body from running, so no OpenGL call is made without
    // a context.
    void SetUp() override { ASSERT_TRUE(gl.ok()); }
};

TEST_F(CameraGL, ApplyMeasuresTheFieldOfViewAlongTheDiagonal) {
    Camera cam;
    cam.current.position = {1, 2, 3};
    const View v = cam.apply(0.5f, 20, 0, 0, 640, 480);
    float want[16];
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // The diagonal of 640 x 480 is 800, so the width takes 640 / 800 = 0.8 of the field of view
    // and the height 0.6. The remaining factors are the near distance 0.5 and one half for each
    // side of the axis, giving x of about 0.1657 and y of about 0.1243.
    const double x = 0.8 * 0.8284271 * 0.5 * 0.5, y = 0.6 * 0.8284271 * 0.5 * 0.5;
    glFrustum(-x, x, -y, y, 0.5, 20);
    glGetFloatv(GL_PROJECTION_MATRIX, want);
    // The tolerance grows with the entry; the small constant covers entries that are zero.
    for (int k = 0; k < 16; k++) EXPECT_NEAR(v.projection[k], want[k], 1e-5 * std::fabs(want[k]) + 1e-7) << k;
    const float translate[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -1, -2, -3, 1};
    for (int k = 0; k < 16; k++) EXPECT_EQ(v.modelview[k], translate[k]) << k;
}

// The view the camera computes against the one OpenGL builds from the same
// calls, bit for bit: every path of the rotation (the three coordinate axes
// either way, a general axis, one too short to turn about), the invalid
// frustums OpenGL refuses, and drawing areas down to a single pixel.
TEST_F(CameraGL, ViewIsBitForBitTheOneOpenGLBuilds) {
    struct Case {
        const char* name;
        CameraView view;
        float nearDistance, farDistance;
        int x, y, width, height;
        Vec3f light;
    };
    const float fov = DEFAULT_FIELD_OF_VIEW;
    // Each view lists position, angle, axis and field of view; after it come near, far, the window
    // rectangle and the light. The -0.0f light components matter because the comparison below is
    // by bits.
    const Case cases[] = {
        {"home", {{0.1f, -0.2f, 3}, 0, {0, 0, 1}, fov}, 0.1f, 90, 0, 0, 640, 480, {0, 0, 1}},
        {"about-x", {{1, 2, 3}, 0.7f, {1, 0, 0}, fov}, 0.05f, 45, 0, 0, 640, 480, {0.6f, 0.8f, 0}},
        {"about-minus-x", {{1, 2, 3}, 0.7f, {-2, 0, 0}, fov}, 0.05f, 45, 0, 0, 300, 300, {-0.0f, 0, 1}},
        {"about-y", {{-4, 0.5f, 1}, 2.5f, {0, 3, 0}, fov}, 1, 30, 0, 0, 640, 480, {0, -0.0f, -1}},
        {"about-minus-y", {{-4, 0.5f, 1}, 1.2f, {0, -1, 0}, fov}, 1, 30, 0, 0, 480, 640, {0, 0, 1}},
        {"about-z", {{0, 0, 5}, 3.1415927f, {0, 0, 1}, fov}, 0.2f, 150, 0, 0, 640, 480, {0, 0, 1}},
        {"about-minus-z", {{0, 0, 5}, 0.3f, {0, 0, -0.5f}, fov}, 0.2f, 150, 0, 0, 640, 480, {0, 0, 1}},
        {"general", {{0.3f, -7.5f, 2.25f}, 2.1f, {0.3f, -0.5f, 0.81f}, fov}, 0.033333335f, 30, 0, 0, 640, 480,
         {-0.48f, 0.6f, 0.64f}},
        {"unnormalized", {{12, 3, -40}, 5.9f, {3, 4, 0}, fov}, 0.5f, 450, 0, 0, 1024, 768, {0, 0, 1}},
        {"short-axis", {{1, 1, 1}, 1.0f, {1e-5f, 0, 1e-5f}, fov}, 0.5f, 450, 0, 0, 640, 480, {0, 0, 1}},
        {"zero-axis", {{1, 1, 1}, 1.0f, {0, 0, 0}, fov}, 0.5f, 450, 0, 0, 640, 480, {0, 0, 1}},
        {"tiny-angle", {{1, 1, 1}, 1e-30f, {0.5f, 0.5f, 0.7f}, fov}, 0.5f, 450, 0, 0, 640, 480, {0, 0, 1}},
        {"negative-angle", {{1, 1, 1}, -2.0f, {0.2f, 0.9f, -0.1f}, fov}, 0.5f, 450, 0, 0, 640, 480, {0, 0, 1}},
        {"full-turn", {{1, 1, 1}, 6.2831850f, {0.2f, 0.9f, -0.1f}, fov}, 0.5f, 450, 0, 0, 640, 480, {0, 0, 1}},
        {"far-away", {{1e6f, -2e5f, 3e4f}, 0.4f, {0, 0.6f, 0.8f}, fov}, 3000, 90000, 0, 0, 640, 480, {0, 0, 1}},
        {"wide", {{0, 0, 2}, 0.2f, {1, 1, 0}, 3.0f}, 0.01f, 9, 0, 0, 640, 480, {0, 0, 1}},
        {"narrow", {{0, 0, 2}, 0.2f, {1, 1, 0}, 0.01f}, 0.01f, 9, 0, 0, 640, 480, {0, 0, 1}},
        {"shallow", {{0, 0, 2}, 0.2f, {1, 1, 0}, fov}, 5, 5.0001f, 0, 0, 640, 480, {0, 0, 1}},
        {"one-pixel", {{0, 0, 2}, 0.9f, {0.1f, 1, 0.3f}, fov}, 0.1f, 90, 0, 0, 1, 1, {0, 0, 1}},
        {"one-column", {{0, 0, 2}, 0.9f, {0.1f, 1, 0.3f}, fov}, 0.1f, 90, 0, 0, 1, 480, {0, 0, 1}},
        {"band", {{0, 0, 2}, 0.9f, {0.1f, 1, 0.3f}, fov}, 0.1f, 90, 0, 0, 1920, 200, {0, 0, 1}},
        {"offset", {{0, 0, 2}, 0.9f, {0.1f, 1, 0.3f}, fov}, 0.1f, 90, 10, 20, 333, 217, {0, 0, 1}},
        {"no-width", {{0, 0, 2}, 0.9f, {0.1f, 1, 0.3f}, fov}, 0.1f, 90, 0, 0, 0, 480, {0, 0, 1}},
        {"no-near", {{0, 0, 2}, 0.9f, {0.1f, 1, 0.3f}, fov}, 0, 90, 0, 0, 640, 480, {0, 0, 1}},
    };
    for (const Case& c : cases) {
        Camera cam;
        cam.current = c.view;
        View v = cam.apply(c.nearDistance, c.farDistance, c.x, c.y, c.width, c.height);
        setViewLight(&v, c.light);

        // What the camera did before it computed the view itself.
        glViewport(c.x, c.y, c.width, c.height);
        glMatrixMode(GL_MODELVIEW);
        // OpenGL transforms a light position by the modelview in force at the call, so the
        // identity must be loaded first for the light to stay fixed to the eye. The final 0 makes
        // it a direction.
        glLoadIdentity();
        const GLfloat light[4] = {c.light.x, c.light.y, c.light.z, 0};
        glLightfv(GL_LIGHT0, GL_POSITION, light);
        // The extents are worked out in float and in this order, since double precision or another
        // grouping could change the last bit.
        const float w = (float)c.width, h = (float)c.height;
        const float d = std::sqrt(w * w + h * h);
        const float xExtent = w / d * c.view.fieldOfView * c.nearDistance * 0.5f;
        const float yExtent = h / d * c.view.fieldOfView * c.nearDistance * 0.5f;
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        // For "no-width" left equals right and for "no-near" the near distance is 0. OpenGL
        // rejects both and leaves the identity loaded above, so that is the projection expected of
        // the camera.
        glFrustum(-xExtent, xExtent, -yExtent, yExtent, c.nearDistance, c.farDistance);
        glMatrixMode(GL_MODELVIEW);
        // The conversion to degrees is done in double and rounded to float once. Rotation is
        // issued before translation, so a point is first moved relative to the eye and then
        // turned.
        glRotatef((float)(c.view.angle * 57.29577951308232), c.view.axis.x, c.view.axis.y, c.view.axis.z);
        glTranslatef(-c.view.position.x, -c.view.position.y, -c.view.position.z);
        // Clears the errors raised by the refused frustums, so they do not linger into later
        // cases.
        while (glGetError() != GL_NO_ERROR) {
        }

        float P[16], M[16], vp[4], lightEye[4];
        glGetFloatv(GL_PROJECTION_MATRIX, P);
        glGetFloatv(GL_MODELVIEW_MATRIX, M);
        glGetFloatv(GL_VIEWPORT, vp);
        glGetLightfv(GL_LIGHT0, GL_POSITION, lightEye);
        for (int k = 0; k < 16; k++) {
            // Comparing bytes tells -0 from 0, which EXPECT_EQ on floats would not.
            EXPECT_EQ(std::memcmp(&v.projection[k], &P[k], 4), 0)
                << c.name << ": projection " << k << " " << v.projection[k] << " != " << P[k];
            EXPECT_EQ(std::memcmp(&v.modelview[k], &M[k], 4), 0)
                << c.name << ": modelview " << k << " " << v.modelview[k] << " != " << M[k];
        }
        EXPECT_EQ(std::memcmp(v.viewport, vp, sizeof vp), 0) << c.name;
        EXPECT_EQ(std::memcmp(v.light, lightEye, sizeof lightEye), 0) << c.name;
    }
}

TEST_F(CameraGL, MoveTranslatesInTheCameraFrame) {
    Camera cam;
    // With a quarter turn about y the camera's x and z axes differ from the world's, so a move
    // along world axes would fail here.
    cam.current.angle = kPi / 2;
    cam.current.axis = {0, 1, 0};
    const Vec3f p = {0.3f, -0.2f, 1.5f};
    const Vec3f before = toEye(cam, p);
    cam.move(1, 2, 3);
    const Vec3f after = toEye(cam, p);
    // When the eye moves by (1, 2, 3) in its own frame, a fixed point shifts by the opposite
    // amount in eye coordinates.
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
        Vec3f f = rotateVector({0, 0, -1}, qi);
        pivot = {1 + f.x * distance, f.y * distance, 4 + f.z * distance};
    }
    // Each turn starts from the view the previous one left, so drift away from the pivot would add
    // up and show.
    for (int i = 0; i < 5; i++) {
        cam.orbit(trackballQuat(0, 0, 0.2f, 0.1f), distance);
        expectVec(toEye(cam, pivot), 0, 0, -distance, 1e-5f);
    }
    const CameraView before = cam.current;
    // An identity turn must leave the view as it was, apart from rounding.
    cam.orbit({1, 0, 0, 0}, distance);
    EXPECT_NEAR(cam.current.angle, before.angle, 1e-5);
    expectVec(cam.current.position, before.position.x, before.position.y, before.position.z, 1e-5f);
    // At distance 0 the pivot is the eye itself, so the view turns but the position stays.
    cam.orbit(quatFromAxisAngle(0.4f, {1, 0, 0}), 0);
    expectVec(cam.current.position, before.position.x, before.position.y, before.position.z, 1e-5f);
}

TEST(Camera, LoadHomeFromViewFiles) {
    // The texts hold a matrix row by row, with any white space between numbers, and the fourth
    // number of a row is its translation. In the second case the translation (1, 0, 0), turned a
    // quarter about z, becomes (0, 1, 0) and is negated to the position (0, -1, 0). In the third
    // the rotation's trace is 1 - 1 - 1 = -1, a half turn whose quaternion has w = 0, so the axis
    // cannot be found by dividing by w.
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
    // A file that cannot be opened must report failure and leave the home view set above intact.
    EXPECT_FALSE(cam.loadHome("/nonexistent/model.xf"));
    expectVec(cam.home.position, 1, 2, 3, 0);
    EXPECT_EQ(cam.home.angle, 0.5f);
    // The reset copies the whole home view, including the field of view, which is 1 here rather
    // than the default.
    cam.resetToHome();
    EXPECT_EQ(cam.current.fieldOfView, 1.0f);
    expectVec(cam.current.axis, 0, 1, 0, 0);
}
