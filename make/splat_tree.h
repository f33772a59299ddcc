// Bounding-sphere tree over the prepared points: midpoint splits along the
// longest axis, two levels per node, so every inner node has 2 to 4 children.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "make/tree_node.h"

struct MakeReport;
struct WorkerPool;

struct Box {
    float mn[3], mx[3];
};

struct SplatTree {
    NodeLink root = NO_NODE;
    // The prepared vertices as given; init turns the kept ones into leaves
    // in the same block.
    TreeNode* vertices = nullptr;
    // Link l < pointCount is leaves[l]; any other is inner[l - pointCount].
    LeafRecord* leaves = nullptr;
    TreeNode* inner = nullptr;
    // The leaves once write has packed them (then leaves is none).
    LeafCodes* leafCodes = nullptr;
    int pointCount = 0;
    bool hasColors = false;

    // Links in use. The inner nodes of a one-thread build are the links
    // [pointCount, nodeCount); on a pool they are spread over
    // [pointCount, 2 * pointCount).
    uint32_t nodeCount = 0;
    WorkerPool* pool = nullptr;  // the threads of build and write; none: this one
    MakeReport* report = nullptr;  // told the stages of init, build and write and their failures; none: silent
    uint64_t groupBytes = 0;      // bytes of all child groups the nodes have
    double codeSeconds = 0;       // of write: encoding the records below the top levels
    // The leaves' box, when init found it.
    Box leafBox = {};
    bool leafBoxKnown = false;

    // Takes over the vertex array (malloc'd): init turns it into the leaves,
    // freed with the tree.
    SplatTree(int count, TreeNode* verts, bool colors) : vertices(verts), pointCount(count), hasColors(colors) {}
    SplatTree(const SplatTree&) = delete;
    SplatTree& operator=(const SplatTree&) = delete;
    ~SplatTree();

    // Removes unusable vertices and normalises normals; false when no point
    // is left or memory runs out (with report's error). spare: a block of
    // spareBytes the caller no longer needs (the triangles, malloc'd), freed
    // at once.
    bool init(void* spare = nullptr, size_t spareBytes = 0);
    // Builds the tree on the leaves, which it reorders: afterwards leaf link
    // l is leaves[l], in the order of the tree.
    bool build();
    // Writes the hierarchy file; false (with report's error) when nothing
    // valid could be written.
    bool write(const char* path, const std::string& comments);

    bool isLeafLink(NodeLink l) const { return l < (NodeLink)pointCount; }
    TreeNode& innerNode(NodeLink l) const { return inner[l - (NodeLink)pointCount]; }
    // Packs the leaves for the writer, on the pool (once; write does it).
    void packLeaves();
    // The node of a link as one record; a leaf's has no children and cone 0
    // (and, once packed, the normal (0, 0, 1) and no colour: nothing reads them).
    TreeNode nodeAt(NodeLink l) const;
};

// Whether a prepared vertex becomes a point: triangles use it, and its
// place and splat radius are finite with a radius above 0.
bool isUsablePoint(const TreeNode& v);

inline int childCount(const TreeNode& n) { return n.groupInfo & 7; }
inline bool hasGrandchildren(const TreeNode& n) { return (n.groupInfo & GROUP_GRANDCHILDREN) != 0; }

// Lengths of the two fragments; false when the tree fragment would not fit
// the format's 32-bit lengths and offsets (limit is that maximum).
bool treeFragmentLength(uint64_t groupBytes, uint64_t limit, uint32_t* length);
