// Splat radius of a point from its neighbours, made as a mesh vertex's is.
#pragma once
#include <cstdint>

#include "encoding/tables.h"

// The triangles a Delaunay triangulation of the neighbourhood (projected on
// the tangent plane, normal n) gives p, found as the corners of p's Voronoi
// cell, and the largest of their enclosing circles: what a mesh vertex takes
// from its triangles, so that a cloud looks like a mesh of its points; 0.8
// of it, as the disks overlap by much. They still close the surface however
// unevenly it is sampled. A point at
// the rim of an open surface has an unbounded cell: its radius is capped at
// 3/4 of the distance to the farthest neighbour. squaredDistances: of the
// neighbours, nearest first.
float splatRadius(Vec3f p, Vec3f n, const Vec3f* pos, const uint32_t* neighbours, const float* squaredDistances, int m);
