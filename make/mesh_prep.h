// Turns the triangle mesh into oriented, sized points: area-weighted normals,
// optional collapse of short edges, and a splat radius per vertex.
#pragma once
#include <cstdint>

#include "make/tree_node.h"

struct WorkerPool;

// pool: threads to share the work, or none. Leaves the vertices' working
// fields (prep) for mergeVertices to set. True when it noted in them which
// vertices the triangles use, which mergeVertices can take (useNoted)
// instead of walking the triangles once more. cleared: the vertices come
// with radius, normal and prep zero, as readPly gives them.
bool computeNormals(int vertexCount, TreeNode* vertices, int triangleCount, const Triangle* triangles,
                    WorkerPool* pool = nullptr, bool cleared = false);

// Marks the vertices that triangles use; with a positive threshold also
// collapses edges shorter than it and re-points the triangles. False only
// when the colour sums of a merge cannot be allocated.
// With useNoted and no merge it leaves the marks as computeNormals set them:
// nonzero on a used vertex, as the use count set otherwise, and read by
// computeSplatSizes (useNoted there too); the representatives stay unset.
// Only the marking runs on the pool; merging stays on this thread, its
// sets depend on the triangles' order. fixed: when given, the vertices with
// a nonzero byte never merge (a chunk's halo, which another chunk owns).
bool mergeVertices(int vertexCount, TreeNode* vertices, int triangleCount, Triangle* triangles, bool hasColors,
                   float threshold, WorkerPool* pool = nullptr, const uint8_t* fixed = nullptr,
                   bool useNoted = false);

// pool: threads to share the work, or none. useNoted: the prep fields still
// hold the marks of computeNormals on this pool (it returned true and
// mergeVertices did not merge), which say which vertices one thread alone
// raises; computeNormals set the radii to 0 then.
void computeSplatSizes(int vertexCount, TreeNode* vertices, int triangleCount, const Triangle* triangles,
                       WorkerPool* pool = nullptr, bool useNoted = false);

// Whether mergeVertices leaves computeNormals' marks for computeSplatSizes.
inline bool marksLeftForSizes(bool useNoted, float threshold) { return useNoted && threshold <= 0; }

// The work of computeNormals, mergeVertices without a threshold and
// computeSplatSizes for one block of a mesh's triangles, which then need not
// all be held at once: called on every block in the mesh's order, it leaves
// the same normals, radii and used vertices (nonzero use counts). The
// vertices come cleared, as readPly gives them.
void addTriangleBlock(int vertexCount, TreeNode* vertices, int count, const Triangle* triangles, WorkerPool* pool = nullptr);
