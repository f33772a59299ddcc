// Shared vertices from free corners: corners with the same coordinates become
// one vertex, numbered in the order of first appearance. The weld is exact:
// no tolerance, only +0 and -0 count as the same coordinate.
#pragma once
#include <cstdint>

#include "convert/mesh.h"

struct Welder {
    uint32_t* slots = nullptr;  // vertex index + 1, 0 for an empty slot
    size_t mask = 0;            // slot count - 1, a power of two minus one
};

// expectedVertices sizes the first table; it grows as vertices come.
bool startWeld(Welder* welder, size_t expectedVertices);
// The vertex at p, added to the mesh if it is new; -1 when out of memory
// or when the mesh already has as many vertices as LumvekMake takes.
int64_t weldCorner(Welder* welder, Mesh* mesh, const float p[3]);
void endWeld(Welder* welder);
