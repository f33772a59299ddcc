// Normal of a point from its neighbourhood: the direction of least spread
// (principal component analysis) of the point and its neighbours.
#pragma once
#include <cstdint>

#include "encoding/tables.h"

// Unit normal of p and pos[neighbours[0, m)], with an arbitrary sign; (0, 0, 1)
// when the points span no plane (fewer than 3, or all on one line).
Vec3f pcaNormal(Vec3f p, const Vec3f* pos, const uint32_t* neighbours, int m);
