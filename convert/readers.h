// Readers of the mesh formats users have. Each streams its input into the
// mesh's arrays and reports progress, warnings and failures in the report;
// on failure the mesh may hold part of the input and is still the caller's
// to free.
#pragma once
#include "convert/input.h"
#include "convert/mesh.h"

// ASCII, binary little-endian and binary big-endian PLY.
bool readPlyMesh(Input* in, ReadReport* report, Mesh* mesh);
// Wavefront OBJ: positions with optional colours, and faces.
bool readObjMesh(Input* in, ReadReport* report, Mesh* mesh);
// ASCII and binary STL, corners welded into shared vertices.
bool readStlMesh(Input* in, ReadReport* report, Mesh* mesh);

// The largest count LumvekMake takes of vertices and of triangles.
const size_t kMaxMeshCount = 2147483647;

// The most elements a reader makes room for at first when the input's size
// cannot bound a count its header declares (a pipe): the arrays grow with
// the data, not with the claim.
const size_t kUnboundedReserve = (size_t)1 << 16;
// A count a reader makes room for before reading: the declared one, at
// most what the bytes left can hold at minimumSize bytes each, or
// kUnboundedReserve when the size is unknown.
inline size_t reserveCount(uint64_t declared, int64_t bytesLeft, uint64_t minimumSize) {
    uint64_t bound = bytesLeft < 0 ? kUnboundedReserve : (uint64_t)bytesLeft / (minimumSize ? minimumSize : 1);
    uint64_t n = declared < bound ? declared : bound;
    return (size_t)(n < kMaxMeshCount ? n : kMaxMeshCount);
}

// A colour channel of 0 to 1 as a byte, to the nearest step.
inline uint8_t colorByte(double v) {
    if (!(v > 0)) return 0;
    if (v >= 1) return 255;
    return (uint8_t)(v * 255.0 + 0.5);
}
