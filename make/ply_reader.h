// Reader of the accepted subset of binary big-endian PLY: float x, y, z,
// optional extra vertex properties (one of them may be the colour), and
// either triangle faces or one list of triangle strips. A sized type name
// (uint8, float32, ...) reads as its classic twin (uchar, float, ...);
// header lines may be of any length.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "make/mesh_prep.h"
#include "make/tree_node.h"

// A mesh as read, and the owner of its two arrays: whatever it still holds
// is freed when it goes. take*() hands an array on to a new owner, who
// releases it with free(); the counts stay.
struct PlyMesh {
    int vertexCount = 0;
    // Each with its position and colour, and with its radius, normal and
    // working fields (prep) zero.
    TreeNode* vertices = nullptr;
    int triangleCount = 0;
    Triangle* triangles = nullptr;
    bool hasColors = false;
    std::string comments;  // the header's comment texts, each with its newline
    // What the vertices' working fields hold: cleared once read, then as
    // the stages that are given it leave them.
    MeshPrepState prep;

    PlyMesh() = default;
    PlyMesh(const PlyMesh&) = delete;
    PlyMesh& operator=(const PlyMesh&) = delete;
    ~PlyMesh() { clear(); }

    // Frees both arrays and empties the mesh.
    void clear();
    TreeNode* takeVertices();
    Triangle* takeTriangles();
};

struct MakeReport;
struct WorkerPool;

// A uchar vertex property read beside the mesh, byte by byte: the halo mark
// of a chunk cut out of a larger mesh. When several properties have the
// name, the last one counts.
struct PlyVertexMarks {
    const char* name = nullptr;
    uint8_t* values = nullptr;  // one per vertex (malloc'd); null when the file has no such property

    PlyVertexMarks() = default;
    PlyVertexMarks(const PlyVertexMarks&) = delete;
    PlyVertexMarks& operator=(const PlyVertexMarks&) = delete;
    ~PlyVertexMarks() { std::free(values); }
};

// Takes the triangles of a mesh block by block, in file order, once all its
// vertices are read; false stops the reading.
typedef std::function<bool(TreeNode* vertices, int vertexCount, const Triangle* triangles, int count)> TriangleBlocks;

// Reads path into *mesh, which is emptied first. On failure the mesh is
// empty and report->error says why. pool: threads to decode with. marks: a
// property to read as well, or none. blocks: when given, the triangles go to
// it in blocks instead of into the mesh, which then holds only their count.
// report: told the stages (MAKE_READ and those within it), warnings and the
// failure; none when null.
bool readPly(const char* path, PlyMesh* mesh, WorkerPool* pool = nullptr, PlyVertexMarks* marks = nullptr,
             const TriangleBlocks* blocks = nullptr, MakeReport* report = nullptr);

enum PlyConnectivity { PLY_NO_FACES, PLY_FACES, PLY_STRIPS };

// What the header declares about the body.
struct PlyLayout {
    int vertexCount = 0;
    size_t extraBytes = 0;   // of the properties after z
    bool colors = false;
    size_t colorOffset = 0;  // of diffuse_red among the extra bytes
    PlyConnectivity mode = PLY_NO_FACES;
    int faceCount = 0;
    // The header lines a copy of the mesh repeats, as they stand in the file.
    std::string commentLines, extraProperties;
    long long markOffset = -1;  // of the marks' property among the extra bytes; -1: none

    size_t vertexSize() const { return 12 + extraBytes; }
};

// For readers that stream the body themselves: opens path and reads its
// header with readPly's checks and messages. Returns the file positioned at
// the body's first byte (the caller closes it), or null with report->error.
// *comments: the comment texts, as PlyMesh holds them.
std::FILE* openPlyHeader(const char* path, PlyLayout* layout, std::string* comments, MakeReport* report = nullptr);
