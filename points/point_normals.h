// Normal of a point from its neighbourhood: the direction of least spread
// (principal component analysis) of the point and its neighbours.
#pragma once
#include <cstdint>

#include "encoding/tables.h"

// Unit normal of p and pos[neighbours[0, m)], with an arbitrary sign; (0, 0, 1)
// when the points span no plane (fewer than 3, or all on one line).
// *alongALine, when given, tells whether the points lie (nearly) on a line,
// where the least spread is not across a surface but around the line: a
// scan line whose neighbours are all on it, which a wider neighbourhood
// mends.
Vec3f pcaNormal(Vec3f p, const Vec3f* pos, const uint32_t* neighbours, int m, bool* alongALine = nullptr);
