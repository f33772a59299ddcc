// Turns the triangle mesh into oriented, sized points: area-weighted normals,
// optional collapse of short edges, and a splat radius per vertex.
#pragma once
#include <cstdint>

#include "make/tree_node.h"

struct MakeReport;
struct WorkerPool;

// What the vertices' radius, normal and working fields (prep) hold, as the
// stages below leave them. Each stage reads it to take the shortcuts that
// what an earlier stage left allows, and moves it on. Only the stages make
// the later steps, so a state never claims marks or sums the fields do not
// hold; cleared() is for vertices made zero (readPly's, in PlyMesh::prep).
class MeshPrepState {
public:
    enum Step {
        UNKNOWN,          // anything: only positions and colours count
        CLEARED,          // radius, normal and prep zero, as readPly gives them
        NORMALS,          // normals summed; prep and radii as they were
        // Normals summed on a pool of runs() threads: prep.useCount holds
        // each vertex's run mark (the run whose triangles alone use it, or
        // shared; nonzero on a used vertex), and the radii are 0.
        NORMALS_RUN_MARKS,
        USED,             // use marks (nonzero on a used vertex) and representatives set
        USED_RUN_MARKS,   // no merge: the run marks of NORMALS_RUN_MARKS stand as the use marks
        SIZED,            // radii set, the use marks as the step before left them
    };

    MeshPrepState() = default;
    static MeshPrepState cleared() { return MeshPrepState(CLEARED, 0, 0); }
    Step step() const { return step_; }
    // The run marks name the runs of this many threads over this many
    // triangles.
    int runs() const { return runs_; }
    int runTriangles() const { return runTriangles_; }

private:
    friend struct MeshPrepSteps;
    MeshPrepState(Step s, int r, int t) : step_(s), runs_(r), runTriangles_(t) {}
    Step step_ = UNKNOWN;
    int runs_ = 0, runTriangles_ = 0;
};

// pool: threads to share the work, or none. state: what the vertices hold
// (none: UNKNOWN), moved on to NORMALS or NORMALS_RUN_MARKS. report: told
// the stage's start and end.
void computeNormals(int vertexCount, TreeNode* vertices, int triangleCount, const Triangle* triangles,
                    WorkerPool* pool = nullptr, MeshPrepState* state = nullptr, MakeReport* report = nullptr);

// Marks the vertices that triangles use; with a positive threshold also
// collapses edges shorter than it and re-points the triangles. False only
// when the colour sums of a merge cannot be allocated.
// Without a merge and with the run marks of computeNormals it leaves them
// (USED_RUN_MARKS), the representatives unset; otherwise the state becomes
// USED. Only the marking runs on the pool; merging stays on this thread, its
// sets depend on the triangles' order. fixed: when given, the vertices with
// a nonzero byte never merge (a chunk's halo, which another chunk owns).
bool mergeVertices(int vertexCount, TreeNode* vertices, int triangleCount, Triangle* triangles, bool hasColors,
                   float threshold, WorkerPool* pool = nullptr, const uint8_t* fixed = nullptr,
                   MeshPrepState* state = nullptr);

// pool: threads to share the work, or none. With run marks of this pool's
// thread count in state, which say which vertices one thread alone raises,
// most vertices need no compare-and-swap. The state becomes SIZED. report:
// told the stage's start and end.
void computeSplatSizes(int vertexCount, TreeNode* vertices, int triangleCount, const Triangle* triangles,
                       WorkerPool* pool = nullptr, MeshPrepState* state = nullptr, MakeReport* report = nullptr);

// The work of computeNormals, mergeVertices without a threshold and
// computeSplatSizes for one block of a mesh's triangles, which then need not
// all be held at once: called on every block in the mesh's order, it leaves
// the same normals, radii and used vertices (nonzero use counts). The
// vertices come cleared, as readPly gives them.
void addTriangleBlock(int vertexCount, TreeNode* vertices, int count, const Triangle* triangles, WorkerPool* pool = nullptr);
