// Reader of the accepted subset of binary big-endian PLY: float x, y, z,
// optional extra vertex properties (one of them may be the colour), and
// either triangle faces or one list of triangle strips.
#pragma once
#include <string>

#include "make/tree_node.h"

// A mesh as read, and the owner of its two arrays: whatever it still holds
// is freed when it goes. take*() hands an array on to a new owner, who
// releases it with free(); the counts stay.
struct PlyMesh {
    int vertexCount = 0;
    TreeNode* vertices = nullptr;
    int triangleCount = 0;
    Triangle* triangles = nullptr;
    bool hasColors = false;
    std::string comments;  // the header's comment texts, each with its newline

    PlyMesh() = default;
    PlyMesh(const PlyMesh&) = delete;
    PlyMesh& operator=(const PlyMesh&) = delete;
    ~PlyMesh() { clear(); }

    // Frees both arrays and empties the mesh.
    void clear();
    TreeNode* takeVertices();
    Triangle* takeTriangles();
};

struct WorkerPool;

// Reads path into *mesh, which is emptied first. On failure the mesh is
// empty and a message is on standard error. pool: threads to decode with.
bool readPly(const char* path, PlyMesh* mesh, WorkerPool* pool = nullptr);
