#include "render/camera.h"

#include "platform/platform.h"

#include <cmath>
#include <cstdio>

namespace {

const double kRadiansToDegrees = 57.29577951308232;

// Rounding can leave |w| a little above 1 after normalization; acos would
// then give a non-number that spreads into every later view.
float halfAngleAcos(float w) {
    if (w > 1) w = 1;
    if (w < -1) w = -1;
    return std::acos(w);
}

// The view's rotation as a quaternion; a negative scalar part gives the
// inverse rotation, camera directions into world directions.
Quat viewQuat(const CameraView& v, float sign) {
    Quat q = quatFromAxisAngle(v.angle, v.axis);
    // Negating w has the same effect as negating x, y and z, because q and -q describe the same
    // rotation.
    q.w *= sign;
    return q;
}

// q scaled to unit length; the identity when it has length 0.
Quat unitOrIdentity(Quat q) {
    float l = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
    if (l == 0) return {1, 0, 0, 0};
    return {q.w / l, q.x / l, q.y / l, q.z / l};
}

// Trackball point lifted onto the sphere of radius 0.85, or the hyperbolic
// sheet away from the centre, as a unit vector.
Vec3f liftToTrackball(float x, float y) {
    float l = x * x + y * y;
    float z;
    // Both surfaces meet at l = 0.36125 with z near 0.601, so the lifted point does not jump as a
    // drag crosses the edge.
    if (l < 0.36125f)
        z = std::sqrt(0.7225f - l);
    else
        z = (float)(0.3612500202655795 / std::sqrt((double)l));
    return unitOr001({x, y, z});
}

// The matrices are built as OpenGL builds them from glFrustum, glRotatef and
// glTranslatef on identity matrices: the same single-precision operations in
// the same order, so the view agrees bit for bit with one OpenGL would hold.

const float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// a = a b for a perspective b: all four rows.
void multiplyFull(float a[16], const float b[16]) {
    for (int i = 0; i < 4; i++) {
        const float a0 = a[i], a1 = a[4 + i], a2 = a[8 + i], a3 = a[12 + i];
        for (int j = 0; j < 4; j++)
            a[4 * j + i] = a0 * b[4 * j] + a1 * b[4 * j + 1] + a2 * b[4 * j + 2] + a3 * b[4 * j + 3];
    }
}

// a = a b when both keep (0, 0, 0, 1) as their last row: three rows, the
// last one set.
void multiplyAffine(float a[16], const float b[16]) {
    for (int i = 0; i < 3; i++) {
        const float a0 = a[i], a1 = a[4 + i], a2 = a[8 + i], a3 = a[12 + i];
        for (int j = 0; j < 3; j++) a[4 * j + i] = a0 * b[4 * j] + a1 * b[4 * j + 1] + a2 * b[4 * j + 2];
        a[12 + i] = a0 * b[12] + a1 * b[13] + a2 * b[14] + a3;
    }
    a[3] = a[7] = a[11] = 0;
    a[15] = 1;
}

// m = m times the perspective frustum; an invalid frustum leaves m as it was.
void frustum(float m[16], float left, float right, float bottom, float top, float nearVal, float farVal) {
    if (nearVal <= 0 || farVal <= 0 || nearVal == farVal || left == right || top == bottom) return;
    const float x = (2.0f * nearVal) / (right - left);
    const float y = (2.0f * nearVal) / (top - bottom);
    const float a = (right + left) / (right - left);
    const float b = (top + bottom) / (top - bottom);
    const float c = -(farVal + nearVal) / (farVal - nearVal);
    const float d = -(2.0f * farVal * nearVal) / (farVal - nearVal);
    const float f[16] = {x, 0, 0, 0, 0, y, 0, 0, a, b, c, -1, 0, 0, d, 0};
    multiplyFull(m, f);
}

// m = m times the rotation by `degrees` about (x, y, z); the coordinate axes
// get exact zeros and ones, any other axis shorter than 1e-4 no rotation.
void rotate(float m[16], float degrees, float x, float y, float z) {
    if (degrees == 0.0f) return;
    const float radians = (float)(degrees * 3.14159265358979323846 / 180.0);
    const float s = std::sin(radians), c = std::cos(radians);
    float r[16];
    for (int k = 0; k < 16; k++) r[k] = kIdentity[k];
    // r[4 * col + row]
    if (x == 0.0f && y == 0.0f && z != 0.0f) {
        r[0] = c;
        r[5] = c;
        r[4] = z < 0.0f ? s : -s;
        r[1] = z < 0.0f ? -s : s;
    } else if (x == 0.0f && y != 0.0f && z == 0.0f) {
        r[0] = c;
        r[10] = c;
        r[8] = y < 0.0f ? -s : s;
        r[2] = y < 0.0f ? s : -s;
    } else if (x != 0.0f && y == 0.0f && z == 0.0f) {
        r[5] = c;
        r[10] = c;
        r[9] = x < 0.0f ? s : -s;
        r[6] = x < 0.0f ? -s : s;
    } else {
        const float mag = std::sqrt(x * x + y * y + z * z);
        if (mag <= 1.0e-4f) return;
        x /= mag;
        y /= mag;
        z /= mag;
        const float xx = x * x, yy = y * y, zz = z * z, xy = x * y, yz = y * z, zx = z * x;
        const float xs = x * s, ys = y * s, zs = z * s;
        const float oneC = 1.0f - c;
        r[0] = (oneC * xx) + c;
        r[4] = (oneC * xy) - zs;
        r[8] = (oneC * zx) + ys;
        r[1] = (oneC * xy) + zs;
        r[5] = (oneC * yy) + c;
        r[9] = (oneC * yz) - xs;
        r[2] = (oneC * zx) - ys;
        r[6] = (oneC * yz) + xs;
        r[10] = (oneC * zz) + c;
    }
    multiplyAffine(m, r);
}

// m = m times the translation by (x, y, z).
void translate(float m[16], float x, float y, float z) {
    m[12] = m[0] * x + m[4] * y + m[8] * z + m[12];
    m[13] = m[1] * x + m[5] * y + m[9] * z + m[13];
    m[14] = m[2] * x + m[6] * y + m[10] * z + m[14];
    m[15] = m[3] * x + m[7] * y + m[11] * z + m[15];
}

}  // namespace

Quat quatMultiply(Quat a, Quat b) {
    Quat p;
    p.w = a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z;
    p.x = a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y;
    p.y = a.w * b.y + a.y * b.w + a.z * b.x - a.x * b.z;
    p.z = a.w * b.z + a.z * b.w + a.x * b.y - a.y * b.x;
    // The product applies b first, then a. Rescaling stops rounding errors from building up over
    // repeated turns.
    return unitOrIdentity(p);
}

Quat quatFromAxisAngle(float angle, Vec3f axis) {
    // Dividing by the length lets the axis have any length except 0.
    float s = std::sin(angle / 2) / length3(axis);
    return {std::cos(angle / 2), axis.x * s, axis.y * s, axis.z * s};
}

AxisAngle quatToAxisAngle(Quat q) {
    AxisAngle r;
    r.angle = 2 * halfAngleAcos(q.w);
    // A zero turn has no axis of its own; z is used so that the stored axis keeps a length
    // quatFromAxisAngle can divide by.
    r.axis = r.angle == 0 ? Vec3f{0, 0, 1} : unitOr001({q.x, q.y, q.z});
    return r;
}

Vec3f rotateVector(Vec3f v, Quat q) {
    float l = length3(v);
    if (l == 0) return v;
    // This is q * v * inverse(q). quatMultiply scales its result to unit length, which loses the
    // length of v, so it is saved in l and put back at the end.
    Quat t = quatMultiply(q, {0, v.x, v.y, v.z});
    Quat u = quatMultiply(t, {q.w, -q.x, -q.y, -q.z});
    Vec3f d = unitOr001({u.x, u.y, u.z});
    return scaled(d, l);
}

Quat trackballQuat(float x1, float y1, float x2, float y2) {
    // Equal points have a zero cross product and so give no axis.
    if (x1 == x2 && y1 == y2) return {1, 0, 0, 0};
    Vec3f p1 = liftToTrackball(x1, y1);
    Vec3f p2 = liftToTrackball(x2, y2);
    Vec3f axis = unitOr001(cross(p1, p2));
    float dx = x2 - x1, dy = y2 - y1;
    // The angle grows with the drag's length, not with the arc on the sphere: from (0, 0) to (1,
    // 0) it is 0.85 radians, about 49 degrees.
    float theta = 0.85f * std::sqrt(dx * dx + dy * dy);
    return quatFromAxisAngle(theta, axis);
}

Camera::Camera() {
    current.position = {0, 0, 0};
    current.angle = 0;
    current.axis = {0, 0, 1};
    current.fieldOfView = DEFAULT_FIELD_OF_VIEW;
    home = current;
}

void Camera::setHome(Vec3f position, float angle, Vec3f axis, float fieldOfView) {
    home.position = position;
    home.angle = angle;
    home.axis = axis;
    home.fieldOfView = fieldOfView;
}

// Returns how many numbers were read, or -1 if the file cannot be opened. Entries past that count
// keep the caller's values.
int readViewFile(const char* path, float matrix[16]) {
    std::FILE* f = openRegularFileRead(path);
    if (!f) return -1;
    int count = 0;
    while (count < 16 && std::fscanf(f, "%f", &matrix[count]) == 1) count++;
    std::fclose(f);
    return count;
}

Quat quatFromRotation(const float a[3][3], float w) {
    float q[4];  // x, y, z, w
    const float trace = a[0][0] + a[1][1] + a[2][2];
    if (trace >= 0) {
        const float s = std::sqrt(trace + w);
        q[3] = s / 2;
        const float f2 = 0.5f / s;
        q[0] = (a[2][1] - a[1][2]) * f2;
        q[1] = (a[0][2] - a[2][0]) * f2;
        q[2] = (a[1][0] - a[0][1]) * f2;
    } else {
        int i = 0;
        if (a[1][1] > a[0][0]) i = 1;
        if (a[2][2] > a[i][i]) i = 2;
        const int j = (i + 1) % 3, k = (j + 1) % 3;
        const float s = std::sqrt(w + a[i][i] - a[j][j] - a[k][k]);
        q[i] = s / 2;
        const float f2 = 0.5f / s;
        q[3] = (a[k][j] - a[j][k]) * f2;
        q[j] = (a[i][j] + a[j][i]) * f2;
        q[k] = (a[i][k] + a[k][i]) * f2;
    }
    return {q[3], q[0], q[1], q[2]};
}

bool Camera::loadHome(const char* path) {
    float a[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    if (readViewFile(path, &a[0][0]) < 0) return false;

    const float rows[3][3] = {{a[0][0], a[0][1], a[0][2]}, {a[1][0], a[1][1], a[1][2]}, {a[2][0], a[2][1], a[2][2]}};
    AxisAngle aa = quatToAxisAngle(unitOrIdentity(quatFromRotation(rows, a[3][3])));
    home.angle = aa.angle;
    home.axis = aa.axis;
    home.fieldOfView = DEFAULT_FIELD_OF_VIEW;
    Vec3f t = {a[0][3], a[1][3], a[2][3]};
    home.position.x = -(a[0][0] * t.x + a[0][1] * t.y + a[0][2] * t.z);
    home.position.y = -(a[1][0] * t.x + a[1][1] * t.y + a[1][2] * t.z);
    home.position.z = -(a[2][0] * t.x + a[2][1] * t.y + a[2][2] * t.z);
    return true;
}

void Camera::resetToHome() { current = home; }

View Camera::apply(float nearDistance, float farDistance, int x, int y, int width, int height) const {
    View view;
    for (int k = 0; k < 16; k++) view.projection[k] = view.modelview[k] = kIdentity[k];
    const float w = (float)width, h = (float)height;
    float d = std::sqrt(w * w + h * h);
    float xExtent = w / d * current.fieldOfView * nearDistance * 0.5f;
    float yExtent = h / d * current.fieldOfView * nearDistance * 0.5f;
    frustum(view.projection, -xExtent, xExtent, -yExtent, yExtent, nearDistance, farDistance);
    rotate(view.modelview, (float)(current.angle * kRadiansToDegrees), current.axis.x, current.axis.y, current.axis.z);
    translate(view.modelview, -current.position.x, -current.position.y, -current.position.z);
    view.viewport[0] = (float)x;
    view.viewport[1] = (float)y;
    view.viewport[2] = w;
    view.viewport[3] = h;
    setViewLight(&view, {0, 0, 1});
    view.backfaceCull = false;
    return view;
}

void Camera::move(float dx, float dy, float dz) {
    // The inverse view rotation gives the camera's axes in world space, so dx moves along the
    // screen's right and a negative dz moves forward.
    Quat qi = viewQuat(current, -1);
    Vec3f ex = rotateVector({1, 0, 0}, qi);
    Vec3f ey = rotateVector({0, 1, 0}, qi);
    Vec3f ez = rotateVector({0, 0, 1}, qi);
    current.position.x += dx * ex.x + dy * ey.x + dz * ez.x;
    current.position.y += dx * ex.y + dy * ey.y + dz * ez.y;
    current.position.z += dx * ex.z + dy * ey.z + dz * ez.z;
}

void Camera::orbit(Quat q, float distance) {
    // The pivot has to be found with the old rotation, before current is changed.
    Vec3f forward = rotateVector({0, 0, -1}, viewQuat(current, -1));
    Vec3f pivot = add(current.position, scaled(forward, distance));

    // With q on the left, the turn is about the camera's present axes, not the world's.
    const AxisAngle turned = quatToAxisAngle(quatMultiply(q, viewQuat(current, 1)));
    current.angle = turned.angle;
    current.axis = turned.axis;

    // Backing off along the new direction keeps the pivot in place. From the origin with distance
    // 5 the pivot is (0, 0, -5); a quarter turn about y makes forward (1, 0, 0) and the position
    // (-5, 0, -5).
    Vec3f f2 = rotateVector({0, 0, -1}, viewQuat(current, -1));
    current.position = sub(pivot, scaled(f2, distance));
}
