/*
 * Welds corners through an open-addressing hash table that stores only vertex indices; the
 * coordinates compared are those in the mesh itself. startWeld must come first, then weldCorner
 * for each corner with the same mesh, and endWeld frees the table.
 */
#include "convert/weld.h"

#include <cstdlib>
#include <cstring>

#include "convert/readers.h"

namespace {

// The bits the comparison uses: -0 as +0, everything else as it is.
inline uint32_t keyBits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    // Comparing bits also lets a NaN match an identical NaN, which float equality would not.
    return u == 0x80000000u ? 0 : u;
}

inline size_t slotOf(const float* p, size_t mask) {
    uint64_t h = ((uint64_t)keyBits(p[0]) << 32 | keyBits(p[1])) * 0x9E3779B97F4A7C15ull;
    h ^= (uint64_t)keyBits(p[2]) * 0xC2B2AE3D27D4EB4Full;
    h ^= h >> 31;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 29;
    return (size_t)h & mask;
}

inline bool sameKey(const float* a, const float* b) {
    return keyBits(a[0]) == keyBits(b[0]) && keyBits(a[1]) == keyBits(b[1]) && keyBits(a[2]) == keyBits(b[2]);
}

bool makeTable(Welder* w, size_t slots) {
    uint32_t* t = (uint32_t*)std::calloc(slots, sizeof(uint32_t));
    if (!t) return false;
    // The old table goes only once the new one exists; its entries need no copying because
    // growTable rehashes from the mesh positions.
    std::free(w->slots);
    w->slots = t;
    w->mask = slots - 1;
    return true;
}

// At most half the slots are full, so that probes stay short.
bool growTable(Welder* w, const Mesh& mesh) {
    if (!makeTable(w, 2 * (w->mask + 1))) return false;
    for (size_t i = 0; i < mesh.vertexCount; i++) {
        size_t s = slotOf(mesh.positions + 3 * i, w->mask);
        while (w->slots[s]) s = (s + 1) & w->mask;
        w->slots[s] = (uint32_t)(i + 1);
    }
    return true;
}

}  // namespace

bool startWeld(Welder* welder, size_t expectedVertices) {
    // For example, 3000 expected vertices give 8192 slots, the first doubling not below 6000.
    size_t slots = 1024;
    while (slots < 2 * expectedVertices && slots < ((size_t)1 << 32)) slots *= 2;
    return makeTable(welder, slots);
}

int64_t weldCorner(Welder* w, Mesh* mesh, const float p[3]) {
    size_t s = slotOf(p, w->mask);
    for (; w->slots[s]; s = (s + 1) & w->mask) {
        uint32_t i = w->slots[s] - 1;
        if (sameKey(mesh->positions + 3 * (size_t)i, p)) return i;
    }
    const size_t n = mesh->vertexCount;
    if (n == kMaxMeshCount) return -1;
    if (n == mesh->vertexCapacity && !reserveVertices(mesh, n + 1)) return -1;
    std::memcpy(mesh->positions + 3 * n, p, 3 * sizeof(float));
    mesh->vertexCount = n + 1;
    // With 1024 slots, the 513th vertex triggers growth. The raised vertexCount makes growTable
    // insert it too, and s is stale afterwards.
    if (2 * (n + 1) > w->mask + 1) {
        if (!growTable(w, *mesh)) return -1;
    } else {
        w->slots[s] = (uint32_t)(n + 1);
    }
    return (int64_t)n;
}

void endWeld(Welder* welder) {
    std::free(welder->slots);
    *welder = Welder();
}
