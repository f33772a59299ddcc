// The converter's result: a triangle mesh as LumvekMake reads it, held in
// plain arrays that grow as an input streams in, and the readers' common
// report of progress, warnings and the reason of a failure.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// What a reader found of the surface's colouring for the bake after the
// read (texture_bake.h): texture coordinates of the triangles' corners and
// their materials. Empty for a mesh without.
struct MeshSurface {
    std::vector<float> uvs;          // the coordinates corners refer to, u and v each
    std::vector<int32_t> cornerUvs;  // per triangle corner, an index of uvs' pairs or -1; empty: none
    std::vector<int32_t> materials;  // per triangle, an index of materialNames or -1; empty: all -1 (OBJ), 0 (PLY)
    // OBJ: the usemtl names in order of first use; PLY: the TextureFile names.
    std::vector<std::string> materialNames;
    std::vector<std::string> libraries;  // OBJ: each mtllib statement's text
    bool plyTextures = false;            // the materials are PLY's TextureFile images
};

struct Mesh {
    size_t vertexCount = 0, vertexCapacity = 0;
    float* positions = nullptr;  // x, y, z of each vertex
    uint8_t* colors = nullptr;   // red, green, blue of each vertex; null without colours
    size_t triangleCount = 0, triangleCapacity = 0;
    int32_t* triangles = nullptr;  // three vertex indices each
    std::vector<std::string> comments;
    float* texcoords = nullptr;  // u, v of each vertex; null without
    MeshSurface surface;
};

void freeMesh(Mesh* mesh);
// Room for at least n vertices (and their colours when the mesh has them) or
// triangles; false when out of memory.
bool reserveVertices(Mesh* mesh, size_t n);
bool reserveTriangles(Mesh* mesh, size_t n);
// Gives every vertex so far the colour r, g, b; later ones are set by the reader.
bool addColors(Mesh* mesh, uint8_t r, uint8_t g, uint8_t b);
// Gives every vertex texture coordinates, (0, 0) for those so far.
bool addTexcoords(Mesh* mesh);

// Inline so that the readers' inner loops store a triangle without a call.
inline bool addTriangle(Mesh* mesh, int32_t a, int32_t b, int32_t c) {
    if (mesh->triangleCount == mesh->triangleCapacity && !reserveTriangles(mesh, mesh->triangleCount + 1)) return false;
    int32_t* t = mesh->triangles + 3 * mesh->triangleCount++;
    t[0] = a;
    t[1] = b;
    t[2] = c;
    return true;
}

#if defined(__MINGW32__)
#define LUMVEK_PRINTF(f, a) __attribute__((format(__MINGW_PRINTF_FORMAT, f, a)))
#elif defined(__GNUC__)
#define LUMVEK_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define LUMVEK_PRINTF(f, a)
#endif

struct ReadReport {
    const char* name = "";          // the input as messages name it
    std::FILE* progress = nullptr;  // stage lines go here; null: none
    std::string error;              // why the read failed
    std::string warnings;           // lines worth telling after a successful read
    bool lineOpen = false;          // the last progress text did not end its line
};

// Sets the error (once: the first reason stands) and returns false.
bool failRead(ReadReport* report, const char* format, ...) LUMVEK_PRINTF(2, 3);
void warnRead(ReadReport* report, const char* format, ...) LUMVEK_PRINTF(2, 3);
void progressLine(ReadReport* report, const char* format, ...) LUMVEK_PRINTF(2, 3);
// Ends a progress line left open, so that a message after it starts a line.
void endProgressLine(ReadReport* report);
