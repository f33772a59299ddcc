/*
 * Finds the k nearest neighbours of points by way of a grid of occupied cells. buildPointGrid
 * gives each finite point a Morton key, sorts by it, drops exact duplicates and picks a cell size
 * from the density, so that a cell is a run of consecutive points and a hash table leads from key
 * to cell. forEachNeighbourhood needs that finished grid and only reads it. It searches the block
 * of cells around a point, widens the block until the result is proven, and otherwise descends the
 * octree implied by the sorted keys.
 */
#include "points/neighbours.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "make/tree_node.h"
#include "make/worker_pool.h"

namespace {

const int kBits = 21;  // per axis: 63 bits of Morton code
// Marks a free slot in the hash table, which holds cell indices, so no cell may have this index.
const uint32_t kEmpty = 0xFFFFFFFFu;
// Rings of cells searched before a point falls back to the octree of the
// cells (an outlier far from the rest): (2r+1)^3 cells at ring r.
const int kWidestRing = 3;

// Moves bit i of v to bit 3i, leaving two free bits between for the other axes: 3 (binary 11)
// becomes 9 (binary 1001). Bits above the 21st are cut off.
inline uint64_t spread(uint32_t v) {
    uint64_t x = v & 0x1FFFFF;
    x = (x | x << 32) & 0x1F00000000FFFFull;
    x = (x | x << 16) & 0x1F0000FF0000FFull;
    x = (x | x << 8) & 0x100F00F00F00F00Full;
    x = (x | x << 4) & 0x10C30C30C30C30C3ull;
    x = (x | x << 2) & 0x1249249249249249ull;
    return x;
}

// Undoes spread and ignores the other axes' bits, so shifting a key right by 0, 1 or 2 first
// selects x, y or z.
inline uint32_t gather(uint64_t x) {
    x &= 0x1249249249249249ull;
    x = (x ^ (x >> 2)) & 0x10C30C30C30C30C3ull;
    x = (x ^ (x >> 4)) & 0x100F00F00F00F00Full;
    x = (x ^ (x >> 8)) & 0x1F0000FF0000FFull;
    x = (x ^ (x >> 16)) & 0x1F00000000FFFFull;
    x = (x ^ (x >> 32)) & 0x1FFFFF;
    return (uint32_t)x;
}

// Cell (1, 2, 3) gives 1 | 8 << 1 | 9 << 2 = 53. Each group of three bits is one octree level, the
// coarsest on top, so key >> 3 is the key of the parent cell.
inline uint64_t morton(uint32_t x, uint32_t y, uint32_t z) { return spread(x) | spread(y) << 1 | spread(z) << 2; }

// mask must be a power of two less one. The shift brings down higher bits of the product, since
// its lowest bits depend only on the lowest bits of the key.
inline size_t hashOf(uint64_t key, size_t mask) { return (size_t)((key * 0x9E3779B97F4A7C15ull) >> 20) & mask; }

// Probes slot after slot and returns kEmpty for a cell without points. It ends because the table
// has at least twice as many slots as cells, so a free one is always met.
inline uint32_t findCell(const PointGrid& g, uint64_t key) {
    for (size_t h = hashOf(key, g.hashMask);; h = (h + 1) & g.hashMask) {
        const uint32_t c = g.hash[h];
        if (c == kEmpty || g.cellKey[c] == key) return c;
    }
}

struct KeyIndex {
    uint64_t key;
    uint32_t index;
    bool operator<(const KeyIndex& o) const { return key < o.key || (key == o.key && index < o.index); }
};

// Raw memory without constructors, to be released with std::free. A count of 0 still asks for one
// element, so that null means failure and nothing else.
template <typename T>
T* allocate(size_t n) {
    return (T*)std::malloc(sizeof(T) * (n > 0 ? n : 1));
}

// The points of one cell, and where the cell is.
struct CellRange {
    // Indices into the grid's sorted points, end not included.
    uint32_t begin, end;
    int x, y, z;
};

struct Bounds {
    float mn[3], mx[3];
};

// The key of a point off the finite range.
const uint64_t kUnplaced = ~0ull;

inline bool finitePoint(Vec3f p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

// Compares bits, not values: 0.0 and -0.0 are different positions here.
inline bool sameBits(Vec3f a, Vec3f b) { return std::memcmp(&a, &b, sizeof(Vec3f)) == 0; }

// The k best of the candidates offered, nearest first, ties to the smaller index.
struct Nearest {
    int k = 0, m = 0;
    uint32_t* idx;
    float* d2;
    // Keeps the list sorted by insertion, and once it is full the last entry falls out: with k = 3
    // and distances 1, 4, 9, offering 2 leaves 1, 2, 4. k must be at least 1, because a full list
    // is judged by its last entry. The tie rule makes the result independent of the order of the
    // offers.
    void offer(uint32_t j, float d) {
        if (m == k && !(d < d2[m - 1] || (d == d2[m - 1] && j < idx[m - 1]))) return;
        int at = m < k ? m++ : m - 1;
        while (at > 0 && (d < d2[at - 1] || (d == d2[at - 1] && j < idx[at - 1]))) {
            d2[at] = d2[at - 1];
            idx[at] = idx[at - 1];
            at--;
        }
        d2[at] = d;
        idx[at] = j;
    }
};

inline float squaredDistance(Vec3f a, Vec3f b) {
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return dx * dx + dy * dy + dz * dz;
}

// Offers the points of the cells [lo, hi), which share the key prefix of
// the octree node at depth (a cell has depth level), nearest child first,
// passing over a node whose box lies beyond the k-th found.
void descend(const PointGrid& g, int depth, uint64_t prefix, size_t lo, size_t hi, const double at[3], Vec3f p,
             uint32_t self, Nearest& near, double cell) {
    // Everything here is in units of the finest cells: at level 5 a node of depth 3 is 4 cells
    // wide.
    const double width = (double)(1u << (g.level - depth));
    const double corner[3] = {gather(prefix) * width, gather(prefix >> 1) * width, gather(prefix >> 2) * width};
    double gap2 = 0;
    for (int a = 0; a < 3; a++) {
        // The gap from the point to the box on this axis, 0 when inside, turned into world units.
        // It is shrunk slightly so that rounding can't rule out a box holding a nearer point.
        const double d = std::max(0.0, std::max(corner[a] - at[a], at[a] - (corner[a] + width))) * cell * (1 - 1e-6);
        gap2 += d * d;
    }
    // Only a full list can rule a node out. An equal distance still goes on, since a point with a
    // smaller index would win the tie.
    if (near.m == near.k && gap2 > (double)near.d2[near.k - 1]) return;
    // Keys of cells are unique, so at this depth the range is the single cell lo.
    if (depth == g.level) {
        for (uint32_t j = g.cellStart[lo]; j < g.cellStart[lo + 1]; j++)
            if (j != self) near.offer(j, squaredDistance(p, g.pos[j]));
        return;
    }
    // Cuts a cell's key down to the depth of the children: at level 5 and depth 3 the shift is 3,
    // which leaves keys of depth 4.
    const int shift = 3 * (g.level - depth - 1);
    struct Child {
        double gap2;
        int b;
        size_t lo, hi;
    } kids[8];
    int count = 0;
    size_t from = lo;
    for (int b = 0; b < 8 && from < hi; b++) {
        const uint64_t key = prefix * 8 + (uint64_t)b;
        // The keys are sorted, so the cells of each child lie together and in the order of b. The
        // search finds where child b ends, which is where the next one begins.
        const uint64_t* end = std::upper_bound(g.cellKey + from, g.cellKey + hi, key, [&](uint64_t k, uint64_t c) { return k < (c >> shift); });
        const size_t to = (size_t)(end - g.cellKey);
        if (to == from) continue;
        const double w = width / 2;
        const double c0[3] = {gather(key) * w, gather(key >> 1) * w, gather(key >> 2) * w};
        double d2 = 0;
        for (int a = 0; a < 3; a++) {
            // In cell units and not shrunk, as this gap only orders the children. The test that
            // may skip one is made when it is entered.
            const double d = std::max(0.0, std::max(c0[a] - at[a], at[a] - (c0[a] + w)));
            d2 += d * d;
        }
        kids[count++] = {d2, b, from, to};
        from = to;
    }
    // At most 8: an insertion sort (std::sort here trips GCC's array-bounds
    // check in the sanitizer build).
    for (int i = 1; i < count; i++) {
        const Child c = kids[i];
        int j = i;
        for (; j > 0 && (c.gap2 < kids[j - 1].gap2 || (c.gap2 == kids[j - 1].gap2 && c.b < kids[j - 1].b)); j--) kids[j] = kids[j - 1];
        kids[j] = c;
    }
    // Going to the nearest child first fills the list with close points early, so that more of the
    // later children are turned away at once.
    for (int c = 0; c < count; c++) descend(g, depth + 1, prefix * 8 + (uint64_t)kids[c].b, kids[c].lo, kids[c].hi, at, p, self, near, cell);
}

}  // namespace

// The pointers are set to null, so a second call frees nothing twice. level, origin and the cell
// sizes keep their old values.
void PointGrid::release() {
    std::free(pos);
    std::free(original);
    std::free(cellKey);
    std::free(cellStart);
    std::free(hash);
    pos = nullptr;
    original = nullptr;
    cellKey = nullptr;
    cellStart = nullptr;
    hash = nullptr;
    count = cellCount = 0;
}

bool buildPointGrid(size_t count, TreeNode* nodes, int k, WorkerPool* pool, PointGrid* grid, size_t* duplicates,
                    const float* frame) {
    grid->release();
    *duplicates = 0;
    const int parts = pool ? pool->threads() * 4 : 1;

    // The bounding cube. Minima and maxima are exact, so the parts' order does not matter.
    std::vector<Bounds> boxes((size_t)parts);
    runTasks(pool, parts, [&](int t) {
        // An empty box, the neutral start for min and max: a part without finite points changes
        // nothing when the boxes are joined.
        Bounds b = {{INFINITY, INFINITY, INFINITY}, {-INFINITY, -INFINITY, -INFINITY}};
        for (size_t i = partBegin(0, count, t, parts), e = partBegin(0, count, t + 1, parts); i < e; i++) {
            const float c[3] = {nodes[i].center.x, nodes[i].center.y, nodes[i].center.z};
            if (!finitePoint(nodes[i].center)) continue;
            for (int a = 0; a < 3; a++) {
                b.mn[a] = std::min(b.mn[a], c[a]);
                b.mx[a] = std::max(b.mx[a], c[a]);
            }
        }
        boxes[(size_t)t] = b;
    });
    Bounds box = boxes[0];
    for (const Bounds& b : boxes)
        for (int a = 0; a < 3; a++) {
            box.mn[a] = std::min(box.mn[a], b.mn[a]);
            box.mx[a] = std::max(box.mx[a], b.mx[a]);
        }
    // Three minima, then three maxima, used in place of the box found. Coordinates outside it end
    // up in the border cells, because quantize clamps them.
    if (frame)
        for (int a = 0; a < 3; a++) {
            box.mn[a] = frame[a];
            box.mx[a] = frame[3 + a];
        }
    double extent = 0;
    for (int a = 0; a < 3; a++) extent = std::max(extent, (double)box.mx[a] - (double)box.mn[a]);
    // Points that all coincide, or no finite points at all, give an extent of 0, which would make
    // the scale infinite.
    if (!(extent > 0) || !std::isfinite(extent)) extent = 1;
    const double scale = (double)(1u << kBits) / extent;
    const double top = (double)((1u << kBits) - 1);
    auto quantize = [&](float v, int a) {
        // The largest coordinate gives exactly 2^21, one past the last cell, and is clamped to
        // 2097151.
        const double q = std::floor(((double)v - (double)box.mn[a]) * scale);
        return (uint32_t)(q > top ? top : q < 0 ? 0 : q);
    };

    KeyIndex* keys = allocate<KeyIndex>(count);
    if (!keys) return false;
    runTasks(pool, parts, [&](int t) {
        for (size_t i = partBegin(0, count, t, parts), e = partBegin(0, count, t + 1, parts); i < e; i++) {
            const Vec3f c = nodes[i].center;
            if (!finitePoint(c)) {
                // Real keys use 63 bits, so this one is larger than all of them and sorts last.
                // Indices are kept in 32 bits, which count must fit.
                keys[i] = {kUnplaced, (uint32_t)i};
                continue;
            }
            keys[i] = {morton(quantize(c.x, 0), quantize(c.y, 1), quantize(c.z, 2)), (uint32_t)i};
        }
    });
    // (key, index) pairs are all different, so any sort gives the same order:
    // parts sorted on the threads, then merged pairwise.
    runTasks(pool, parts, [&](int t) { std::sort(keys + partBegin(0, count, t, parts), keys + partBegin(0, count, t + 1, parts)); });
    for (int width = 1; width < parts; width *= 2) {
        // width counts parts: runs of width sorted parts are joined into runs of twice that. The
        // merges of one pass touch separate ranges and can run at once.
        const int merges = (parts + 2 * width - 1) / (2 * width);
        runTasks(pool, merges, [&](int m) {
            const int a = m * 2 * width, b = std::min(parts, a + width), c = std::min(parts, a + 2 * width);
            // A run without a partner stays as it is: with 12 parts at width 4 the second merge
            // has a = 8 and b = c = 12.
            if (b >= c) return;
            std::inplace_merge(keys + partBegin(0, count, a, parts), keys + partBegin(0, count, b, parts),
                               keys + partBegin(0, count, c, parts));
        });
    }

    // Points with the same bits have the same key: within a run of one key
    // the first of each position (smallest index) is kept.
    size_t kept = 0;
    for (size_t i = 0; i < count;) {
        // Sorted last, and left out: the tree drops them.
        if (keys[i].key == kUnplaced) {
            nodes[keys[i].index].prep = {0, 0};
            i++;
            continue;
        }
        size_t e = i + 1;
        while (e < count && keys[e].key == keys[i].key) e++;
        const size_t firstKept = kept;
        // Survivors move to the front of keys in place. kept never passes j, so no entry is
        // overwritten before it has been read. A duplicate stays in nodes with useCount 0.
        for (size_t j = i; j < e; j++) {
            TreeNode& n = nodes[keys[j].index];
            bool dup = false;
            for (size_t q = firstKept; q < kept && !dup; q++) dup = sameBits(nodes[keys[q].index].center, n.center);
            n.prep.useCount = dup ? 0 : 1;
            n.prep.representative = 0;
            if (dup)
                (*duplicates)++;
            else
                keys[kept++] = keys[j];
        }
        i = e;
    }

    // The finest level whose occupied cells hold k / 4 points on average:
    // two neighbouring keys first differ at the level their highest
    // differing bit gives.
    size_t newCells[kBits + 1] = {};
    for (size_t i = 1; i < kept; i++) {
        const uint64_t d = keys[i].key ^ keys[i - 1].key;
        if (!d) continue;
        const int high = 63 - __builtin_clzll(d);
        // A highest differing bit of 62 to 60 separates the keys at level 1, and 2 to 0 only at
        // level 21. Bit 5 gives 21 - 5 / 3 = 20.
        newCells[kBits - high / 3]++;
    }
    const double target = std::max(2.0, k / 4.0);
    int level = 0;
    size_t cells = 1;
    for (int l = 1; l <= kBits; l++) {
        // Level l has one cell plus the splits at levels 1 to l. With k = 16 the target is 4, so
        // 1000 points allow at most 250 cells. The number of cells never falls with the level, so
        // the first level that fails ends the search.
        const size_t c = cells + newCells[l];
        if ((double)kept / (double)c < target) break;
        level = l;
        cells = c;
    }
    grid->level = level;
    grid->origin = {box.mn[0], box.mn[1], box.mn[2]};
    grid->cellSize = (float)(extent / (double)(1u << level));
    grid->cellsPerUnit = (double)(1u << level) / extent;
    const int shift = 3 * (kBits - level);

    grid->count = kept;
    grid->pos = allocate<Vec3f>(kept);
    grid->original = allocate<uint32_t>(kept);
    grid->cellKey = allocate<uint64_t>(cells);
    grid->cellStart = allocate<uint32_t>(cells + 1);
    // A power of two at least twice the number of cells, as hashOf and findCell need: 100 cells
    // get 256 slots.
    size_t hashSize = 16;
    while (hashSize < cells * 2) hashSize *= 2;
    grid->hash = allocate<uint32_t>(hashSize);
    grid->hashMask = hashSize - 1;
    if (!grid->pos || !grid->original || !grid->cellKey || !grid->cellStart || !grid->hash) {
        std::free(keys);
        grid->release();
        return false;
    }
    runTasks(pool, parts, [&](int t) {
        for (size_t i = partBegin(0, kept, t, parts), e = partBegin(0, kept, t + 1, parts); i < e; i++) {
            grid->pos[i] = nodes[keys[i].index].center;
            grid->original[i] = keys[i].index;
        }
    });
    size_t c = 0;
    for (size_t i = 0; i < kept; i++) {
        const uint64_t key = keys[i].key >> shift;
        // Shifting keeps the sorted order, so points of one cell are neighbours and a changed key
        // opens the next cell. The test of i comes first because there is no earlier cell to
        // compare with.
        if (i == 0 || key != grid->cellKey[c - 1]) {
            grid->cellKey[c] = key;
            grid->cellStart[c] = (uint32_t)i;
            c++;
        }
    }
    grid->cellCount = c;
    // One entry past the last cell, so that cellStart[c + 1] ends every cell, the last included.
    grid->cellStart[c] = (uint32_t)kept;
    std::free(keys);
    std::fill(grid->hash, grid->hash + hashSize, kEmpty);
    // Inserts with the same probing as findCell, which relies on finding no gap before a stored
    // cell.
    for (size_t i = 0; i < c; i++) {
        size_t h = hashOf(grid->cellKey[i], grid->hashMask);
        while (grid->hash[h] != kEmpty) h = (h + 1) & grid->hashMask;
        grid->hash[h] = (uint32_t)i;
    }
    return true;
}

// visit gets indices into the grid's sorted points, not into nodes; g.original leads back. Tasks
// call it from the pool's threads, so what it writes must not clash between points. The two arrays
// are reused for the next point and must be copied to be kept. Entries of only are grid indices
// too.
bool forEachNeighbourhood(const PointGrid& g, int k, WorkerPool* pool, const NeighbourVisit& visit, const uint32_t* only,
                          size_t onlyCount) {
    if (g.count == 0) return true;
    // A point is not its own neighbour, so 5 points with k = 16 give 4 each.
    const int m = (int)std::min<size_t>((size_t)k, g.count - 1);
    const int side = 1 << g.level;
    const double toCells = g.cellsPerUnit, cell = 1 / g.cellsPerUnit;
    const int parts = pool ? pool->threads() * 16 : 1;
    runTasks(pool, parts, [&](int t) {
        std::vector<uint32_t> idx((size_t)m + 1);
        std::vector<float> d2((size_t)m + 1);
        std::vector<CellRange> first, ranges;
        first.reserve(27);
        ranges.reserve(64);
        // The cell itself first: its points are the likeliest nearest, so
        // that the farther cells are mostly passed over whole.
        auto blockRanges = [&](int cx, int cy, int cz, int r, std::vector<CellRange>& out) {
            out.clear();
            // No test for kEmpty: the block is centred on a cell that holds the point being
            // searched for.
            const uint32_t own = findCell(g, morton((uint32_t)cx, (uint32_t)cy, (uint32_t)cz));
            out.push_back({g.cellStart[own], g.cellStart[own + 1], cx, cy, cz});
            // The block is cut off at the grid's edges. Away from them r = 1 looks at 27 cells, r
            // = 2 at 125 and r = 3 at 343.
            for (int z = std::max(0, cz - r); z <= std::min(side - 1, cz + r); z++)
                for (int y = std::max(0, cy - r); y <= std::min(side - 1, cy + r); y++)
                    for (int x = std::max(0, cx - r); x <= std::min(side - 1, cx + r); x++) {
                        if (x == cx && y == cy && z == cz) continue;
                        const uint32_t c = findCell(g, morton((uint32_t)x, (uint32_t)y, (uint32_t)z));
                        if (c != kEmpty) out.push_back({g.cellStart[c], g.cellStart[c + 1], x, y, z});
                    }
        };
        // Whether the k found are the k nearest: the k-th lies nearer than
        // any point outside the block of cells searched can.
        auto closed = [&](const Nearest& near, Vec3f p, int cx, int cy, int cz, int r) {
            if (near.m < m) return false;
            const int c[3] = {cx, cy, cz};
            const float v[3] = {p.x, p.y, p.z}, o[3] = {g.origin.x, g.origin.y, g.origin.z};
            double margin = INFINITY;
            for (int a = 0; a < 3; a++) {
                const double u = ((double)v[a] - (double)o[a]) * toCells;
                // Only faces with cells beyond them count. For c = 10, r = 1 and u = 10.3 the
                // faces are at 9 and 12, so the margin on this axis is 1.3 cells.
                if (c[a] - r > 0) margin = std::min(margin, u - (c[a] - r));
                if (c[a] + r + 1 < side) margin = std::min(margin, (double)(c[a] + r + 1) - u);
            }
            // No face had cells beyond it, so the block covered the whole grid.
            if (margin == INFINITY) return true;
            margin *= cell * (1 - 1e-6);
            return margin > 0 && (double)near.d2[m - 1] <= margin * margin;
        };
        // Finds and visits the neighbours of point i of the cell at (cx, cy,
        // cz), whose block of cells around is in first.
        auto visitPoint = [&](uint32_t i, int cx, int cy, int cz) {
            const Vec3f p = g.pos[i];
            Nearest near;
            near.k = m;
            near.idx = idx.data();
            near.d2 = d2.data();
            if (m == 0) {
                visit(i, near.idx, near.d2, 0);
                return;
            }
            // The point in cell units, for the distance to a cell's box.
            const float u[3] = {(float)(((double)p.x - g.origin.x) * toCells), (float)(((double)p.y - g.origin.y) * toCells),
                                (float)(((double)p.z - g.origin.z) * toCells)};
            const float cell2 = (float)(cell * cell * (1 - 1e-4));
            auto search = [&](const std::vector<CellRange>& rs) {
                // A wider block contains the earlier cells again, so the list starts empty;
                // otherwise points would be entered twice.
                near.m = 0;
                for (const CellRange& rg : rs) {
                    if (near.m == m) {
                        const float gx = std::max(0.0f, std::max((float)rg.x - u[0], u[0] - (float)(rg.x + 1)));
                        const float gy = std::max(0.0f, std::max((float)rg.y - u[1], u[1] - (float)(rg.y + 1)));
                        const float gz = std::max(0.0f, std::max((float)rg.z - u[2], u[2] - (float)(rg.z + 1)));
                        // Shrunk a little: rounding must never pass over a nearer point.
                        const float gap = (gx * gx + gy * gy + gz * gz) * cell2 * 0.999f;
                        if (gap > near.d2[m - 1]) continue;
                    }
                    for (uint32_t j = rg.begin; j < rg.end; j++)
                        if (j != i) near.offer(j, squaredDistance(p, g.pos[j]));
                }
            };
            // first is the block for r = 1, filled once by the caller and shared by the points of
            // a cell.
            search(first);
            int r = 1;
            while (!closed(near, p, cx, cy, cz, r) && r < kWidestRing) {
                r++;
                blockRanges(cx, cy, cz, r, ranges);
                search(ranges);
            }
            if (!closed(near, p, cx, cy, cz, r)) {
                // Far from the others: down the octree of the cells' keys.
                near.m = 0;
                const double at[3] = {((double)p.x - g.origin.x) * toCells, ((double)p.y - g.origin.y) * toCells,
                                      ((double)p.z - g.origin.z) * toCells};
                // Starts at the root, with prefix 0 and all cells in range.
                descend(g, 0, 0, 0, g.cellCount, at, p, i, near, cell);
            }
            visit(i, near.idx, near.d2, near.m);
        };
        if (only) {
            for (size_t n = partBegin(0, onlyCount, t, parts), e = partBegin(0, onlyCount, t + 1, parts); n < e; n++) {
                const uint32_t i = only[n];
                // The cell holding i: the last that starts at or before it.
                const size_t c = (size_t)(std::upper_bound(g.cellStart, g.cellStart + g.cellCount, i) - g.cellStart) - 1;
                const uint64_t key = g.cellKey[c];
                const int cx = (int)gather(key), cy = (int)gather(key >> 1), cz = (int)gather(key >> 2);
                // Listed points may lie anywhere, so the block is made anew for each of them.
                blockRanges(cx, cy, cz, 1, first);
                visitPoint(i, cx, cy, cz);
            }
            return;
        }
        // Work is divided by cells, not points, so a cell's block is looked up once for all its
        // points.
        const size_t lo = partBegin(0, g.cellCount, t, parts), hi = partBegin(0, g.cellCount, t + 1, parts);
        for (size_t c = lo; c < hi; c++) {
            const uint64_t key = g.cellKey[c];
            const int cx = (int)gather(key), cy = (int)gather(key >> 1), cz = (int)gather(key >> 2);
            blockRanges(cx, cy, cz, 1, first);
            for (uint32_t i = g.cellStart[c]; i < g.cellStart[c + 1]; i++) visitPoint(i, cx, cy, cz);
        }
    });
    return true;
}
