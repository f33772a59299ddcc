// Consistent orientation of estimated normals over the neighbour graph.
#pragma once
#include <cstddef>
#include <cstdint>

#include "make/tree_node.h"

const uint32_t NO_NEIGHBOUR = 0xFFFFFFFFu;

// Turns the normals of nodes[order[i]], i in [0, count), so that neighbours
// agree: a spanning tree of the graph (each point's `degree` nearest in
// graph[i * degree + j], or NO_NEIGHBOUR; taken as undirected), grown from
// the first point of each connected part along the smoothest edges first
// (weights 1 - |n_i . n_j|, in 1024 steps of the angle), carries the sign
// from point to point. Each part is then turned as a whole: a part whose
// normals sum to a clear direction with an upward or downward share (an
// open surface, a terrain) so that it faces up, a part whose normals cancel
// out (a closed surface) so that most face away from its centroid.
// Points with fixed[i] set (fixed null: none) keep their normals as they
// are: they are the seeds, all walked from at once, of the parts that hold
// them, which are not turned as a whole.
// With reference (indexed as nodes), a part whose normals' dot products
// with their references sum clearly away from zero (by at least half their
// absolute values' sum) turns to make the sum positive instead.
// Sequential, so the same on every run. *flipped: normals turned in all.
// False when memory runs out.
bool orientOverGraph(size_t count, TreeNode* nodes, const uint32_t* order, const uint32_t* graph, int degree,
                     const uint8_t* fixed, size_t* flipped, const Vec3f* reference = nullptr);
