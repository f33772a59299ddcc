#include "make/splat_tree.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "encoding/format.h"
#include "encoding/vec3.h"
#include "platform/large_memory.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace {

inline void normalizeOrUp(Vec3f* n) {
    float len = std::sqrt(dot(*n, *n));
    if (len == 0) {
        *n = {0, 0, 1};
        return;
    }
    float inv = 1.0f / len;
    n->x *= inv;
    n->y *= inv;
    n->z *= inv;
}

inline bool finite(Vec3f v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

}  // namespace

SplatTree::~SplatTree() {
    std::free(vertices);
    std::free(scratch);
}

bool SplatTree::init() {
    buildTables();
    std::printf("Initializing tree... ");
    std::fflush(stdout);
    int kept = 0;
    for (int i = 0; i < pointCount; i++) {
        const TreeNode& v = vertices[i];
        // A point off the finite range can be neither split nor drawn.
        bool usable = v.prep.useCount != 0 && v.radius != 0 && std::isfinite(v.radius) && finite(v.center);
        if (!usable) continue;
        // One pass: the kept vertex moves down and becomes a leaf.
        TreeNode& leaf = vertices[kept++];
        if (&leaf != &v) leaf = v;
        leaf.children[0] = leaf.children[1] = leaf.children[2] = leaf.children[3] = NO_NODE;
        leaf.coneAngle = 0;
        leaf.groupInfo = 0;
        normalizeOrUp(&leaf.normal);
    }
    if (kept != pointCount) {
        std::printf("Removed %d vertices... ", pointCount - kept);
        pointCount = kept;
    }
    std::printf("Done.\n");
    std::fflush(stdout);
    nodeCount = (uint32_t)kept;
    if (kept == 0) {
        std::fprintf(stderr, "No usable vertices left; nothing written.\n");
        return false;
    }
    // Inner nodes follow the leaves in the same array: a tree of n leaves
    // has at most n - 1 of them. Untouched pages cost no memory.
    TreeNode* grown = (TreeNode*)std::realloc(vertices, sizeof(TreeNode) * (2 * (size_t)kept));
    if (!grown) {
        std::fprintf(stderr, "Not enough memory for the tree.\n");
        return false;
    }
    vertices = grown;
    // A tree has at least a third as many inner nodes as leaves.
    prefaultArray(vertices + kept, sizeof(TreeNode) * (size_t)(kept / 3));
    return true;
}

bool SplatTree::build(void* spare, size_t spareBytes) {
    std::printf("Building tree... ");
    std::fflush(stdout);
    const size_t scratchBytes = sizeof(ScratchEntry) * (size_t)pointCount;
    if (spare && spareBytes >= scratchBytes) {
        scratch = (ScratchEntry*)spare;
    } else {
        std::free(spare);
        scratch = (ScratchEntry*)std::malloc(scratchBytes);
        prefaultArray(scratch, scratchBytes);
    }
    if (!scratch) {
        std::fprintf(stderr, "Not enough memory for the tree.\n");
        return false;
    }
    for (int i = 0; i < pointCount; i++) {
        const Vec3f& c = vertices[i].center;
        scratch[i] = {{c.x, c.y, c.z}, (NodeLink)i};
    }
    groupBytes = 0;
    root = buildRange(0, pointCount, boxOf(0, pointCount));
    std::free(scratch);
    scratch = nullptr;
    std::printf("Done.\n");
    std::fflush(stdout);
    return true;
}

NodeLink SplatTree::buildRange(int lo, int hi, const Box& box) {
    if (hi - lo <= 4) return makeLeafGroup(lo, hi);
    Box left, right, part[2];
    int b = splitRange(lo, hi, box, &left, &right);
    NodeLink parts[4];
    int k = 0;
    if (b - lo > 4) {
        int p = splitRange(lo, b, left, &part[0], &part[1]);
        parts[k++] = buildRange(lo, p, part[0]);
        parts[k++] = buildRange(p, b, part[1]);
    } else {
        parts[k++] = makeLeafGroup(lo, b);
    }
    if (hi - b > 4) {
        int q = splitRange(b, hi, right, &part[0], &part[1]);
        parts[k++] = buildRange(b, q, part[0]);
        parts[k++] = buildRange(q, hi, part[1]);
    } else {
        parts[k++] = makeLeafGroup(b, hi);
    }
    return combine(parts, k);
}

NodeLink SplatTree::makeLeafGroup(int lo, int hi) {
    // Leaf groups come in scratch order; fetch the records of the next ones.
    for (int i = hi + 4; i < hi + 8 && i < pointCount; i++) prefetchNode(&vertices[scratch[i].node]);
    if (hi - lo == 1) return scratch[lo].node;
    NodeLink parts[4];
    for (int i = lo; i < hi; i++) parts[i - lo] = scratch[i].node;
    return combine(parts, hi - lo);
}

namespace {

[[maybe_unused]] const Box kEmptyBox = {{INFINITY, INFINITY, INFINITY}, {-INFINITY, -INFINITY, -INFINITY}};

[[maybe_unused]] inline void grow(Box* b, const float* c) {
    for (int a = 0; a < 3; a++) {
        b->mn[a] = c[a] < b->mn[a] ? c[a] : b->mn[a];
        b->mx[a] = c[a] > b->mx[a] ? c[a] : b->mx[a];
    }
}

}  // namespace


namespace {

// Bounding box of scratch[lo, hi).
#if defined(__SSE2__) || defined(_M_X64)
Box boxOfEntries(const ScratchEntry* s, int lo, int hi) {
    // The fourth lane holds the node link and is never read back. Two pairs
    // of accumulators halve the chain of dependent minima.
    __m128 mn = _mm_set1_ps(INFINITY), mx = _mm_set1_ps(-INFINITY), mn2 = mn, mx2 = mx;
    int i = lo;
    for (; i + 2 <= hi; i += 2) {
        __m128 c = _mm_loadu_ps(s[i].c), d = _mm_loadu_ps(s[i + 1].c);
        mn = _mm_min_ps(c, mn);
        mx = _mm_max_ps(c, mx);
        mn2 = _mm_min_ps(d, mn2);
        mx2 = _mm_max_ps(d, mx2);
    }
    if (i < hi) {
        __m128 c = _mm_loadu_ps(s[i].c);
        mn = _mm_min_ps(c, mn);
        mx = _mm_max_ps(c, mx);
    }
    mn = _mm_min_ps(mn2, mn);
    mx = _mm_max_ps(mx2, mx);
    Box b;
    float v[4];
    _mm_storeu_ps(v, mn), std::memcpy(b.mn, v, 12);
    _mm_storeu_ps(v, mx), std::memcpy(b.mx, v, 12);
    return b;
}
#else
Box boxOfEntries(const ScratchEntry* s, int lo, int hi) {
    Box b = kEmptyBox;
    for (int i = lo; i < hi; i++) grow(&b, s[i].c);
    return b;
}
#endif

// Partitions scratch[lo, hi) at fmid on one axis (a template parameter, so
// the coordinate offset is constant), with the exchanges of a Hoare
// partition: the k-th entry at or above fmid from the left trades places
// with the k-th entry below it from the right. Counting first tells where
// the parts meet, so the misplaced entries of both sides are gathered in
// blocks without a data-dependent branch; the parts' boxes follow in one
// more pass.
template <int axis>
int partition(ScratchEntry* s, int lo, int hi, float fmid, Box* left, Box* right) {
    int below = 0;
    for (int p = lo; p < hi; p++) below += s[p].c[axis] < fmid;
    const int split = lo + below;
    enum { BLOCK = 64 };
    int offL[BLOCK], offR[BLOCK];
    int headL = 0, countL = 0, headR = 0, countR = 0;
    int l = lo, r = hi - 1;
    for (;;) {
        if (countL == 0 && l < split) {
            headL = 0;
            const int end = split - l > BLOCK ? l + BLOCK : split;
            for (; l < end; l++) {
                offL[countL] = l;
                countL += s[l].c[axis] >= fmid;
            }
        }
        if (countR == 0 && r >= split) {
            headR = 0;
            const int end = r - split + 1 > BLOCK ? r - BLOCK : split - 1;
            for (; r > end; r--) {
                offR[countR] = r;
                countR += s[r].c[axis] < fmid;
            }
        }
        const int k = countL < countR ? countL : countR;
        for (int i = 0; i < k; i++) {
            ScratchEntry t = s[offL[headL + i]];
            s[offL[headL + i]] = s[offR[headR + i]];
            s[offR[headR + i]] = t;
        }
        headL += k, countL -= k, headR += k, countR -= k;
        // Both sides hold the same number of misplaced entries; the loop
        // ends when every entry has been looked at.
        if (l >= split && r < split) break;
    }
    *left = boxOfEntries(s, lo, split);
    *right = boxOfEntries(s, split, hi);
    return split;
}

}  // namespace

// Centres are finite (init drops the others), so plain minimum and maximum
// are the box.
Box SplatTree::boxOf(int lo, int hi) const { return boxOfEntries(scratch, lo, hi); }

int SplatTree::splitRange(int lo, int hi, const Box& box, Box* left, Box* right) {
    float dx = box.mx[0] - box.mn[0], dy = box.mx[1] - box.mn[1], dz = box.mx[2] - box.mn[2];
    if (dx == 0 && dy == 0 && dz == 0) {
        *left = *right = box;
        return (lo + hi) / 2;
    }
    int axis = dx > dy ? (dx > dz ? 0 : 2) : (dy > dz ? 1 : 2);
    const double mid = ((double)box.mn[axis] + (double)box.mx[axis]) / 2;
    // The smallest float not below mid: comparing floats against it is the
    // same as comparing them against mid.
    float fmid = (float)mid;
    if ((double)fmid < mid) fmid = std::nextafter(fmid, INFINITY);
    if (axis == 0) return partition<0>(scratch, lo, hi, fmid, left, right);
    if (axis == 1) return partition<1>(scratch, lo, hi, fmid, left, right);
    return partition<2>(scratch, lo, hi, fmid, left, right);
}

NodeLink SplatTree::combine(const NodeLink* kids, int k) {
    const NodeLink self = nodeCount++;
    TreeNode& n = vertices[self];
    const TreeNode* c[4] = {};
    for (int i = 0; i < k; i++) c[i] = &vertices[kids[i]];

    Vec3f sum = c[0]->center;
    for (int i = 1; i < k; i++) sum.x += c[i]->center.x, sum.y += c[i]->center.y, sum.z += c[i]->center.z;
    const float scale = k == 2 ? 0.5f : k == 3 ? 0.33333334f : 0.25f;
    n.center = {sum.x * scale, sum.y * scale, sum.z * scale};

    float radius = 0;
    for (int i = 0; i < k; i++) {
        Vec3f d = sub(c[i]->center, n.center);
        float r = std::sqrt(dot(d, d)) + c[i]->radius;
        if (i == 0 || r > radius) radius = r;
    }
    n.radius = radius;

    Vec3f nsum = c[0]->normal;
    for (int i = 1; i < k; i++) nsum.x += c[i]->normal.x, nsum.y += c[i]->normal.y, nsum.z += c[i]->normal.z;
    normalizeOrUp(&nsum);
    n.normal = nsum;

    // acos falls as the dot product grows, so among leaf children (cone 0)
    // only the smallest dot product can give the largest angle.
    float cone = 0, leafDot = 2;
    bool anyLeaf = false;
    for (int i = 0; i < k; i++) {
        float d = dot(n.normal, c[i]->normal);
        d = d < 0 ? 0 : d > 1 ? 1 : d;
        if (c[i]->children[0] == NO_NODE) {
            leafDot = d < leafDot ? d : leafDot;
            anyLeaf = true;
            continue;
        }
        float a = (float)std::acos((double)d) + c[i]->coneAngle;
        cone = a > cone ? a : cone;
    }
    if (anyLeaf) {
        float a = (float)std::acos((double)leafDot);
        cone = a > cone ? a : cone;
    }
    n.coneAngle = cone;

    if (hasColors) {
        int r = 0, g = 0, b = 0;
        for (int i = 0; i < k; i++) r += c[i]->r, g += c[i]->g, b += c[i]->b;
        n.r = (uint8_t)(r / k), n.g = (uint8_t)(g / k), n.b = (uint8_t)(b / k);
    }

    bool grandchildren = false;
    for (int i = 0; i < 4; i++) {
        n.children[i] = i < k ? kids[i] : NO_NODE;
        if (i < k && c[i]->children[0] != NO_NODE) grandchildren = true;
    }
    n.groupInfo = (uint8_t)(k | (grandchildren ? GROUP_GRANDCHILDREN : 0));
    const int w = hasColors ? LV_COLOR_RECORD_SIZE : LV_RECORD_SIZE;
    groupBytes += (uint64_t)(w * k + (grandchildren ? 4 : 0));
    return self;
}
