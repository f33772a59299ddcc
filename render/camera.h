// The viewer's camera: a current and a home view, loading the home view from a
// view file, setting up the OpenGL matrices, and the two motions interaction
// produces (translation in the camera frame, orbit about a point ahead).
// Quaternions are (w, x, y, z); all arithmetic is single precision.
#pragma once
#include "encoding/vec3.h"
#include "render/view.h"

struct Quat {
    float w, x, y, z;
};

// 2 tan(22.5 deg): a diagonal view angle of 45 degrees.
const float DEFAULT_FIELD_OF_VIEW = 0.8284271f;

// World point p goes to camera coordinates by subtracting `position`, then
// rotating by `angle` (radians) about the unit `axis`. The camera looks down
// -z with +y up. `fieldOfView` is twice the tangent of half the diagonal
// view angle.
struct CameraView {
    Vec3f position;
    float angle;
    Vec3f axis;
    float fieldOfView;
};

struct AxisAngle {
    float angle;
    Vec3f axis;
};

// a*b scaled to unit length; the identity when the product has length 0.
Quat quatMultiply(Quat a, Quat b);
// The axis need not be unit length but must not be zero.
Quat quatFromAxisAngle(float angle, Vec3f axis);
AxisAngle quatToAxisAngle(Quat q);
// The rotation whose matrix has the given rows (Shoemake's conversion, with
// `w` in place of 1: a view file's A33), not normalised.
Quat quatFromRotation(const float rows[3][3], float w);
// v rotated by q, keeping the length of v; q need not be exactly unit.
Vec3f rotateVector(Vec3f v, Quat q);
// Rotation for a drag from (x1, y1) to (x2, y2) in normalized window
// coordinates: a sphere of radius 0.85 that turns into a hyperbolic sheet.
Quat trackballQuat(float x1, float y1, float x2, float y2);

// Reads up to sixteen numbers of a view file into `matrix`, leaving the
// entries it does not supply as they were. The count read, or -1 when the
// path is not a regular file that opens.
int readViewFile(const char* path, float matrix[16]);

struct Camera {
    CameraView current;
    CameraView home;

    Camera();
    void setHome(Vec3f position, float angle, Vec3f axis, float fieldOfView);
    // Sets `home` from the 4x4 matrix in a view file (sixteen numbers, row by
    // row). False only when the file cannot be opened; `home` is then
    // untouched. Entries the file does not supply are those of the identity.
    bool loadHome(const char* path);
    void resetToHome();
    // The frame's view of `current` in the drawing area at (x, y), width by
    // height pixels: its projection and modelview, bit for bit those OpenGL
    // makes of glFrustum, glRotatef and glTranslatef on identity matrices.
    // The light is (0, 0, 1) and back faces are kept; the caller sets both.
    View apply(float nearDistance, float farDistance, int x, int y, int width, int height) const;
    // Translates `current` by (dx, dy, dz) given in the camera frame.
    void move(float dx, float dy, float dz);
    // Rotates `current` by q (camera coordinates) about the point `distance`
    // in front of the eye.
    void orbit(Quat q, float distance);
};
