// Single-precision vector arithmetic on Vec3f for the preprocessor, the
// model, the drawing methods and the camera. Each helper fixes the order of
// its operations, so every caller rounds the same way (hierarchy files and
// software pictures depend on the exact bits).
#pragma once
#include "encoding/tables.h"

#include <cmath>

inline Vec3f add(Vec3f a, Vec3f b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3f sub(Vec3f a, Vec3f b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3f scaled(Vec3f v, float s) { return {v.x * s, v.y * s, v.z * s}; }
inline float dot(Vec3f a, Vec3f b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3f cross(Vec3f a, Vec3f b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline float length3(Vec3f v) { return std::sqrt(dot(v, v)); }

// v divided by its length, or (0, 0, 1) when it has none.
inline Vec3f unitOr001(Vec3f v) {
    const float l = length3(v);
    if (l == 0) return {0, 0, 1};
    return {v.x / l, v.y / l, v.z / l};
}

// The plane (a, b, c, d) at point p: a p.x + b p.y + c p.z + d, a signed
// distance when (a, b, c) is a unit normal.
inline float planeValue(const float plane[4], Vec3f p) {
    return plane[0] * p.x + plane[1] * p.y + plane[2] * p.z + plane[3];
}
