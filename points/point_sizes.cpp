#include "points/point_sizes.h"

#include <cmath>

#include "encoding/vec3.h"

namespace {

// A cell has at most 4 + one side per neighbour corners.
const int kMostCorners = 4 + 64;

struct Corner {
    float x, y;
};

}  // namespace

float splatRadius(Vec3f p, Vec3f n, const Vec3f* pos, const uint32_t* neighbours, const float* squaredDistances, int m) {
    // A lone point: any radius draws it.
    if (m == 0) return 1;
    const float reach = std::sqrt(squaredDistances[m - 1]);
    if (!(reach > 0)) return 1e-30f;
    // Tangent axes: u orthogonal to n, from the axis n is least along.
    const Vec3f axis = std::fabs(n.x) < 0.6f ? Vec3f{1, 0, 0} : std::fabs(n.y) < 0.6f ? Vec3f{0, 1, 0} : Vec3f{0, 0, 1};
    const Vec3f u = unitOr001(cross(n, axis));
    const Vec3f v = cross(n, u);

    Corner a[kMostCorners], b[kMostCorners];
    int count = 4;
    a[0] = {-reach, -reach}, a[1] = {reach, -reach}, a[2] = {reach, reach}, a[3] = {-reach, reach};
    const int used = m < kMostCorners - 4 ? m : kMostCorners - 4;
    for (int j = 0; j < used; j++) {
        const Vec3f d = sub(pos[neighbours[j]], p);
        const float qx = dot(d, u), qy = dot(d, v);
        const float h = (qx * qx + qy * qy) * 0.5f;
        if (!(h > 0)) continue;
        // Keeps the side of the bisector of p and q where p is: x . q <= |q|^2 / 2.
        int out = 0;
        for (int i = 0; i < count; i++) {
            const Corner s = a[i], e = a[(i + 1) % count];
            const float fs = s.x * qx + s.y * qy - h, fe = e.x * qx + e.y * qy - h;
            if (fs <= 0) b[out++] = s;
            if ((fs < 0 && fe > 0) || (fs > 0 && fe < 0)) {
                const float t = fs / (fs - fe);
                b[out++] = {s.x + (e.x - s.x) * t, s.y + (e.y - s.y) * t};
            }
        }
        if (out < 3) break;  // rounding left no cell: keep the last
        count = out;
        for (int i = 0; i < count; i++) a[i] = b[i];
    }
    float far2 = 0;
    for (int i = 0; i < count; i++) {
        const float d2 = a[i].x * a[i].x + a[i].y * a[i].y;
        far2 = d2 > far2 ? d2 : far2;
    }
    const float cap = 0.75f * reach;
    const float r = std::sqrt(far2);
    return r < cap ? (r > 0 ? r : 1e-30f) : cap;
}
