// Consistent orientation of estimated normals over the neighbour graph.
#pragma once
#include <cstddef>
#include <cstdint>

#include "encoding/tables.h"

const uint32_t NO_NEIGHBOUR = 0xFFFFFFFFu;

// Turns normals[0, count) so that neighbours agree: a minimum spanning tree
// of the graph (each point's `degree` nearest in graph[i * degree + j], or
// NO_NEIGHBOUR; taken as undirected) over the weights 1 - |n_i . n_j|,
// grown from the smallest index of each connected part, carries the sign
// from point to point along the smoothest edges. Each part is then turned
// as a whole: a part whose normals sum to a clear direction with an upward
// or downward share (an open surface, a terrain) so that it faces up, a
// part whose normals cancel out (a closed surface) so that most face away
// from its centroid. Sequential, so the same on every run. False when
// memory runs out.
bool orientOverGraph(size_t count, const Vec3f* pos, Vec3f* normals, const uint32_t* graph, int degree);
