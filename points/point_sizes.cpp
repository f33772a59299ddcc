#include "points/point_sizes.h"

#include <cmath>

#include "encoding/vec3.h"

namespace {

// A cell has at most 4 + one side per neighbour corners.
const int kMostCorners = 4 + 64;
// Of the largest enclosing circle. Every disk reaches its cell's farthest
// corner, where two more disks meet it: 0.8 of that still closes a randomly
// sampled surface (below 0.2 % of its pixels show through at full detail)
// and overhangs an outline by less.
const float kShare = 0.8f;

// A corner of the cell, and the two neighbours whose bisectors meet there
// (-1: a side of the starting square).
struct Corner {
    float x, y;
    int a, b;
};

inline int sharedLine(const Corner& s, const Corner& e) { return s.a == e.a || s.a == e.b ? s.a : s.b; }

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
    a[0] = {-reach, -reach, -1, -1}, a[1] = {reach, -reach, -1, -1}, a[2] = {reach, reach, -1, -1},
    a[3] = {-reach, reach, -1, -1};
    float qx[kMostCorners], qy[kMostCorners];
    const int used = m < kMostCorners - 4 ? m : kMostCorners - 4;
    for (int j = 0; j < used; j++) {
        const Vec3f d = sub(pos[neighbours[j]], p);
        qx[j] = dot(d, u), qy[j] = dot(d, v);
        const float h = (qx[j] * qx[j] + qy[j] * qy[j]) * 0.5f;
        if (!(h > 0)) continue;
        // Keeps the side of the bisector of p and q where p is: x . q <= |q|^2 / 2.
        int out = 0;
        for (int i = 0; i < count; i++) {
            const Corner s = a[i], e = a[(i + 1) % count];
            const float fs = s.x * qx[j] + s.y * qy[j] - h, fe = e.x * qx[j] + e.y * qy[j] - h;
            if (fs <= 0) b[out++] = s;
            if ((fs < 0 && fe > 0) || (fs > 0 && fe < 0)) {
                const float t = fs / (fs - fe);
                b[out++] = {s.x + (e.x - s.x) * t, s.y + (e.y - s.y) * t, sharedLine(s, e), j};
            }
        }
        if (out < 3) break;  // rounding left no cell: keep the last
        count = out;
        for (int i = 0; i < count; i++) a[i] = b[i];
    }
    // A corner where the bisectors of neighbours qa and qb meet is the centre
    // of the circle through p, qa and qb: the triangle's enclosing circle,
    // unless the triangle is obtuse, when half its longest side encloses it
    // (as a mesh vertex's radius takes it).
    float far2 = 0;
    for (int i = 0; i < count; i++) {
        const Corner& c = a[i];
        float d2 = c.x * c.x + c.y * c.y;
        if (c.a >= 0 && c.b >= 0) {
            const float ax = qx[c.a], ay = qy[c.a], bx = qx[c.b], by = qy[c.b];
            const float pa = ax * ax + ay * ay, pb = bx * bx + by * by;
            const float ab = (ax - bx) * (ax - bx) + (ay - by) * (ay - by);
            // The square of the longest side exceeds the sum of the others' squares.
            const float longest = pa > pb ? (pa > ab ? pa : ab) : (pb > ab ? pb : ab);
            if (longest + longest >= pa + pb + ab) d2 = longest * 0.25f;
        }
        far2 = d2 > far2 ? d2 : far2;
    }
    const float cap = 0.75f * reach;
    const float r = kShare * std::sqrt(far2);
    return r < cap ? (r > 0 ? r : 1e-30f) : cap;
}
