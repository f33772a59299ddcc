// Splat radius of a point from its neighbours, made as a mesh vertex's is.
#pragma once
#include <cstdint>

#include "encoding/tables.h"

// The point's cell of the Voronoi diagram of its neighbours projected on the
// tangent plane (normal n), and the distance from p to that cell's farthest
// corner: the circumradius of the largest triangle a Delaunay triangulation
// of the neighbourhood would give p, which is what a mesh vertex takes from
// its triangles. Disks of these radii cover every cell, so the surface shows
// no holes however unevenly it is sampled. A point at the rim of an open
// surface has an unbounded cell: it is capped at 3/4 of the distance to the
// farthest neighbour. squaredDistances: of the neighbours, nearest first.
float splatRadius(Vec3f p, Vec3f n, const Vec3f* pos, const uint32_t* neighbours, const float* squaredDistances, int m);
