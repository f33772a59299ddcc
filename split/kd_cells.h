// A k-d cut of space into cells that hold about equally many vertices,
// made from a sample of their positions: each node cuts its samples at the
// median along the longest side of their box, its cells shared out half and
// half (so any cell count works, not only powers of two).
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "encoding/tables.h"

struct KdNode {
    int axis;
    float cut;             // a position below the cut goes below
    int32_t below, above;  // a node's index, or -1 - cell for a cell
};

struct KdCells {
    std::vector<KdNode> nodes;  // the root first; none for one cell
    int cellCount = 1;
};

// The most positions a split samples for a cut into chunks: 256 a chunk,
// between 1 M and 16 M, so the cut depends on the input and the chunk
// count only.
inline size_t kdSampleBound(int chunks) {
    const size_t fewest = (size_t)1 << 20, most = (size_t)16 << 20, wanted = (size_t)256 * (size_t)chunks;
    return wanted < fewest ? fewest : wanted > most ? most : wanted;
}

// Scrambles an index (a 32-bit hash finalizer): which points a sample takes
// must not follow the order a file lists them in.
inline uint32_t scramble(uint32_t i) {
    i ^= i >> 16;
    i *= 0x85ebca6bu;
    i ^= i >> 13;
    i *= 0xc2b2ae35u;
    i ^= i >> 16;
    return i;
}

// Cuts space into cellCount cells (at least 1) after the sample, which it
// reorders. The cells depend on the sample's values only, not on its order.
void buildKdCells(std::vector<Vec3f>* sample, int cellCount, KdCells* cells);

// The cell of a position. A coordinate that is not a number goes above
// every cut.
inline int cellOf(const KdCells& cells, const float* p) {
    if (cells.nodes.empty()) return 0;
    int32_t i = 0;
    for (;;) {
        const KdNode& n = cells.nodes[(size_t)i];
        const int32_t next = p[n.axis] < n.cut ? n.below : n.above;
        if (next < 0) return -1 - next;
        i = next;
    }
}
