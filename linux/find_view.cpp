#include "linux/find_view.h"

#include "model/splat_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// One notch moves a fifth of the way: 1 - e^-0.225.
const double kNotchStep = 0.225;
const float kFitMargin = 0.95f;

struct Frame {
    Vec3f right, up, back;  // the camera's axes in world coordinates
};

Frame standardFrame(StandardView v, bool zUp) {
    const Vec3f X = {1, 0, 0}, Y = {0, 1, 0}, Z = {0, 0, 1};
    const Vec3f nX = {-1, 0, 0}, nY = {0, -1, 0}, nZ = {0, 0, -1};
    const Vec3f up = zUp ? Z : Y;
    Vec3f back = zUp ? nY : Z, frontUp = up;
    switch (v) {
    case StandardView::Front: back = zUp ? nY : Z; break;
    case StandardView::Back: back = zUp ? Y : nZ; break;
    case StandardView::Left: back = nX; break;
    case StandardView::Right: back = X; break;
    case StandardView::Top:
        back = up;
        frontUp = zUp ? Y : nZ;
        break;
    case StandardView::Bottom:
        back = zUp ? nZ : nY;
        frontUp = zUp ? nY : Z;
        break;
    }
    return {cross(frontUp, back), frontUp, back};
}

// The rotation whose matrix has the rows right, up and back.
Quat quatOfFrame(const Frame& f) {
    const float a[3][3] = {{f.right.x, f.right.y, f.right.z}, {f.up.x, f.up.y, f.up.z}, {f.back.x, f.back.y, f.back.z}};
    return quatFromRotation(a, 1);
}

}  // namespace

bool zUpFor(UpAxis chosen, const ModelBox& box, const std::string& infoText) {
    if (chosen != UpAxis::Automatic) return chosen == UpAxis::Z;
    if (infoText.find("lumvek_origin") != std::string::npos) return true;
    const float dx = box.hi.x - box.lo.x, dy = box.hi.y - box.lo.y, dz = box.hi.z - box.lo.z;
    return dz < 0.25f * dx && dz < 0.25f * dy;
}

Quat standardViewQuat(StandardView view, bool zUp) { return quatOfFrame(standardFrame(view, zUp)); }

CameraView fittedView(const ModelBox& box, const std::vector<Sphere>& spheres, float angle, Vec3f axis,
                      float fieldOfView, int width, int height) {
    const Quat q = quatFromAxisAngle(angle, axis);
    const Quat toWorld = {-q.w, q.x, q.y, q.z};
    const Vec3f c = scaled(add(box.lo, box.hi), 0.5f);
    const float w = (float)std::max(1, width), h = (float)std::max(1, height);
    const float diagonal = std::sqrt(w * w + h * h);
    const float tx = w / diagonal * fieldOfView * 0.5f * kFitMargin;
    const float ty = h / diagonal * fieldOfView * 0.5f * kFitMargin;
    // A sphere (x, y, z, r) in the frame of the camera's axes at the box's
    // centre lies inside the right side plane of a camera at (px, py, D)
    // when x - px + r sqrt(1 + t^2) <= t (D - z), and likewise for the
    // others; the camera that sits furthest forward has the extremes of
    // both sides touch their planes.
    const float rx = std::sqrt(1 + tx * tx), ry = std::sqrt(1 + ty * ty);
    float right = -BEYOND_ANY_MODEL, left = -BEYOND_ANY_MODEL, top = -BEYOND_ANY_MODEL, bottom = -BEYOND_ANY_MODEL;
    auto take = [&](Vec3f p, float r) {
        const Vec3f e = rotateVector(sub(p, c), q);
        right = std::max(right, tx * e.z + e.x + r * rx);
        left = std::max(left, tx * e.z - e.x + r * rx);
        top = std::max(top, ty * e.z + e.y + r * ry);
        bottom = std::max(bottom, ty * e.z - e.y + r * ry);
    };
    for (const Sphere& s : spheres) take(s.center, s.radius);
    if (spheres.empty())
        for (int k = 0; k < 8; k++)
            take({(k & 1) ? box.hi.x : box.lo.x, (k & 2) ? box.hi.y : box.lo.y, (k & 4) ? box.hi.z : box.lo.z}, 0);
    float distance = std::max((right + left) / (2 * tx), (top + bottom) / (2 * ty));
    // A box without extent is seen from a little way off.
    if (!(distance > 0)) distance = 1;
    const Vec3f eye = {(right - left) / 2, (top - bottom) / 2, distance};
    CameraView v;
    v.position = add(c, rotateVector(eye, toWorld));
    v.angle = angle;
    v.axis = axis;
    v.fieldOfView = fieldOfView;
    return v;
}

float wheelZoomMove(float distance, float notches, float minDistance) {
    if (!(distance > 0)) return 0;
    float move = (float)(distance * (1 - std::exp(-kNotchStep * notches)));
    if (move > 0 && distance - move < minDistance) move = std::max(0.0f, distance - minDistance);
    return move;
}

std::string pointCountText(int64_t n) {
    char text[32];
    if (n < 10000)
        std::snprintf(text, sizeof text, "%lld", (long long)n);
    else if (n < 1000000)
        std::snprintf(text, sizeof text, "%.1f k", n / 1e3);
    else if (n < 1000000000)
        std::snprintf(text, sizeof text, "%.1f M", n / 1e6);
    else
        std::snprintf(text, sizeof text, "%.1f G", n / 1e9);
    return text;
}

std::string frameCostText(float fps, int64_t drawn, int64_t total, int64_t bytes) {
    char rate[24], memory[24];
    std::snprintf(rate, sizeof rate, fps >= 10 ? "%.0f fps" : "%.1f fps", (double)fps);
    if (bytes < 10000000)
        std::snprintf(memory, sizeof memory, "%.1f MB", bytes / 1e6);
    else
        std::snprintf(memory, sizeof memory, "%.0f MB", bytes / 1e6);
    return std::string(rate) + ", " + pointCountText(drawn) + " of " + pointCountText(total) + " points, " + memory;
}
