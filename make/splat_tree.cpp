#include "make/splat_tree.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "encoding/format.h"
#include "encoding/vec3.h"
#include "make/make_report.h"
#include "make/worker_pool.h"
#include "platform/large_memory.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace {

// Below this many points one thread builds the tree faster than a pool.
const int kParallelPoints = 1 << 14;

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

[[maybe_unused]] const Box kEmptyBox = {{INFINITY, INFINITY, INFINITY}, {-INFINITY, -INFINITY, -INFINITY}};

[[maybe_unused]] inline void grow(Box* b, const float* c) {
    for (int a = 0; a < 3; a++) {
        b->mn[a] = c[a] < b->mn[a] ? c[a] : b->mn[a];
        b->mx[a] = c[a] > b->mx[a] ? c[a] : b->mx[a];
    }
}

[[maybe_unused]] inline void grow(Box* b, Vec3f c) {
    const float a[3] = {c.x, c.y, c.z};
    grow(b, a);
}

void growBox(Box* b, const Box& part);

inline LeafRecord leafOf(const TreeNode& v) {
    LeafRecord l = {v.center, v.radius, v.normal, v.r, v.g, v.b, 0};
    normalizeOrUp(&l.normal);
    return l;
}

// Turns the records [0, n) into the smaller records make(from[i], part) at
// the front of their block. The k-th new record overwrites only records
// before the k-th: in waves whose new records end before their first source,
// the threads copy side by side. part, below the pool's thread count, is the
// same for no two calls at once.
template <class To, class From, class Make>
To* shrinkInPlace(WorkerPool* pool, From* from, size_t n, Make make) {
    static_assert(sizeof(To) < sizeof(From), "records shrink");
    To* to = (To*)(void*)from;
    size_t at = n < 4096 ? n : 4096;
    for (size_t i = 0; i < at; i++) {
        const To r = make(from[i], 0);
        std::memcpy((void*)&to[i], &r, sizeof r);
    }
    while (at < n) {
        size_t end = at * sizeof(From) / sizeof(To);
        if (end > n) end = n;
        const int parts = pool ? pool->threads() : 1;
        runTasks(pool, parts, [&](int q) {
            for (size_t i = partBegin(at, end, q, parts), e = partBegin(at, end, q + 1, parts); i < e; i++) {
                const To r = make(from[i], q);
                std::memcpy((void*)&to[i], &r, sizeof r);
            }
        });
        at = end;
    }
    return to;
}

}  // namespace

TreeNode SplatTree::nodeAt(NodeLink l) const {
    if (!isLeafLink(l)) return innerNode(l);
    TreeNode n = {};
    if (leaves) {
        const LeafRecord& f = leaves[l];
        n.center = f.center;
        n.radius = f.radius;
        n.normal = f.normal;
        n.r = f.r, n.g = f.g, n.b = f.b;
    } else {
        n.center = leafCodes[l].center;
        n.radius = leafCodes[l].radius;
        n.normal = {0, 0, 1};
    }
    n.coneAngle = 0;
    n.children[0] = n.children[1] = n.children[2] = n.children[3] = NO_NODE;
    return n;
}

void SplatTree::packLeaves() {
    if (!leaves) return;
    const bool colors = hasColors;
    const int threads = pool && pointCount >= kParallelPoints ? pool->threads() : 1;
    LeafCodes* packed = shrinkInPlace<LeafCodes>(threads > 1 ? pool : nullptr, leaves, (size_t)pointCount,
                                                 [colors](const LeafRecord& f, int) {
                                                     return LeafCodes{f.center, f.radius, (uint16_t)normalCodeFor(f.normal),
                                                                      colors ? encodeColor(f.r, f.g, f.b) : (uint16_t)0};
                                                 });
    // The pages past the packed leaves go back.
    void* shrunk = std::realloc(packed, sizeof(LeafCodes) * (size_t)(pointCount > 0 ? pointCount : 1));
    leafCodes = (LeafCodes*)(shrunk ? shrunk : (void*)packed);
    leaves = nullptr;
}

bool isUsablePoint(const TreeNode& v) {
    // A point off the finite range can be neither split nor drawn.
    return v.prep.useCount != 0 && v.radius != 0 && std::isfinite(v.radius) && finite(v.center);
}

SplatTree::~SplatTree() {
    std::free(vertices);
    std::free(leaves);
    std::free(leafCodes);
    std::free(inner);
}

bool SplatTree::init(void* spareBlock, size_t) {
    // The tree is built on the leaves themselves and needs no scratch.
    std::free(spareBlock);
    buildTables();
    reportStep(report, MAKE_INIT, MAKE_STARTS);
    auto usable = [](const TreeNode& v) { return isUsablePoint(v); };
    int kept = 0;
    const int parts = pool && pool->threads() > 1 && pointCount >= kParallelPoints ? pool->threads() : 0;
    if (parts > 0) {
        // On the pool, in one pass: every vertex becomes a leaf in its place,
        // an unusable one with radius 0, while the threads count the usable
        // ones and take their box; those left out are squeezed out after.
        struct alignas(64) Part {
            int kept;
            Box box;
        };
        std::vector<Part> part((size_t)parts, Part{0, kEmptyBox});
        shrinkInPlace<LeafRecord>(pool, vertices, (size_t)pointCount, [&](const TreeNode& v, int q) {
            LeafRecord l = leafOf(v);
            if (usable(v)) {
                part[(size_t)q].kept++;
                grow(&part[(size_t)q].box, l.center);
            } else {
                l.radius = 0;
            }
            return l;
        });
        leafBox = kEmptyBox;
        for (const Part& p : part) kept += p.kept, growBox(&leafBox, p.box);
        leafBoxKnown = true;
        if (kept != pointCount) {
            LeafRecord* l = (LeafRecord*)(void*)vertices;
            int k = 0;
            for (int i = 0; i < pointCount; i++)
                if (l[i].radius != 0) l[k++] = l[i];
        }
    } else {
        // One pass: each kept vertex moves down and becomes a leaf; the leaf
        // never reaches past the vertex it is made of.
        LeafRecord* out = (LeafRecord*)(void*)vertices;
        for (int i = 0; i < pointCount; i++) {
            if (!usable(vertices[i])) continue;
            const LeafRecord l = leafOf(vertices[i]);
            std::memcpy((void*)&out[kept++], &l, sizeof l);
        }
    }
    if (report) report->removed = pointCount - kept;
    pointCount = kept;
    reportStep(report, MAKE_INIT, MAKE_ENDS);
    nodeCount = (uint32_t)kept;
    // The block shrinks to the leaves; the pages past them go back.
    void* shrunk = std::realloc(vertices, sizeof(LeafRecord) * (size_t)(kept > 0 ? kept : 1));
    leaves = (LeafRecord*)(shrunk ? shrunk : (void*)vertices);
    vertices = nullptr;
    if (kept == 0) return reportFailure(report, MAKE_INIT, "No usable vertices left; nothing written.");
    // A tree of n leaves has at most n - 1 inner nodes. Untouched pages cost
    // no memory.
    inner = (TreeNode*)std::malloc(sizeof(TreeNode) * (size_t)kept);
    if (!inner) return reportFailure(report, MAKE_INIT, "Not enough memory for the tree.");
    // The subtrees' inner nodes fill the front of ranges sized for the worst
    // case: on large pages each range's partly used last page would count.
    adviseLargePages(inner, sizeof(TreeNode) * (size_t)kept, false);
    // A tree has at least a third as many inner nodes as leaves. A build on
    // the pool spreads them, and each subtree asks for its own pages.
    if (!(pool && pool->threads() > 1 && kept >= kParallelPoints))
        prefaultArray(inner, sizeof(TreeNode) * (size_t)(kept / 3));
    return true;
}

namespace {

// The coordinate a split on axis compares.
template <int axis>
inline float key(const LeafRecord& l) {
    return axis == 0 ? l.center.x : axis == 1 ? l.center.y : l.center.z;
}

#if defined(__SSE2__) || defined(_M_X64)
// The centre in the first three lanes; the fourth holds the radius and is
// never read back.
inline __m128 loadCenter(const LeafRecord& l) { return _mm_loadu_ps((const float*)(const void*)&l); }
#endif

// Bounding box of the leaves [lo, hi).
#if defined(__SSE2__) || defined(_M_X64)
Box boxOfEntries(const LeafRecord* s, int lo, int hi) {
    // Two pairs of accumulators halve the chain of dependent minima.
    __m128 mn = _mm_set1_ps(INFINITY), mx = _mm_set1_ps(-INFINITY), mn2 = mn, mx2 = mx;
    int i = lo;
    for (; i + 2 <= hi; i += 2) {
        __m128 c = loadCenter(s[i]), d = loadCenter(s[i + 1]);
        mn = _mm_min_ps(c, mn);
        mx = _mm_max_ps(c, mx);
        mn2 = _mm_min_ps(d, mn2);
        mx2 = _mm_max_ps(d, mx2);
    }
    if (i < hi) {
        __m128 c = loadCenter(s[i]);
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
Box boxOfEntries(const LeafRecord* s, int lo, int hi) {
    Box b = kEmptyBox;
    for (int i = lo; i < hi; i++) grow(&b, s[i].center);
    return b;
}
#endif

// Partitions the leaves [lo, hi) at fmid on one axis (a template parameter, so
// the coordinate offset is constant), with the exchanges of a Hoare
// partition: the k-th entry at or above fmid from the left trades places
// with the k-th entry below it from the right. Counting first tells where
// the parts meet, so the misplaced entries of both sides are gathered in
// blocks without a data-dependent branch; the parts' boxes follow in one
// more pass.
template <int axis>
int partition(LeafRecord* s, int lo, int hi, float fmid, Box* left, Box* right) {
    int below = 0;
    for (int p = lo; p < hi; p++) below += key<axis>(s[p]) < fmid;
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
                countL += key<axis>(s[l]) >= fmid;
            }
        }
        if (countR == 0 && r >= split) {
            headR = 0;
            const int end = r - split + 1 > BLOCK ? r - BLOCK : split - 1;
            for (; r > end; r--) {
                offR[countR] = r;
                countR += key<axis>(s[r]) < fmid;
            }
        }
        const int k = countL < countR ? countL : countR;
        for (int i = 0; i < k; i++) {
            LeafRecord t = s[offL[headL + i]];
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


// Count and boxes of the entries of s[lo, hi) below fmid on axis, and the
// box of the others: which part an entry goes to depends only on its value.
struct SideCount {
    int below;
    Box lower, upper;
};

template <int axis>
SideCount countSides(const LeafRecord* s, int lo, int hi, float fmid) {
    SideCount r = {0, kEmptyBox, kEmptyBox};
#if defined(__SSE2__) || defined(_M_X64)
    const __m128 inf = _mm_set1_ps(INFINITY), ninf = _mm_set1_ps(-INFINITY), f = _mm_set1_ps(fmid);
    __m128 lmn = inf, lmx = ninf, umn = inf, umx = ninf;
    int n = 0;
    for (int p = lo; p < hi; p++) {
        const __m128 c = loadCenter(s[p]);
        const __m128 m = _mm_cmplt_ps(_mm_set1_ps(key<axis>(s[p])), f);
        n += key<axis>(s[p]) < fmid;
        lmn = _mm_min_ps(_mm_or_ps(_mm_and_ps(m, c), _mm_andnot_ps(m, inf)), lmn);
        lmx = _mm_max_ps(_mm_or_ps(_mm_and_ps(m, c), _mm_andnot_ps(m, ninf)), lmx);
        umn = _mm_min_ps(_mm_or_ps(_mm_andnot_ps(m, c), _mm_and_ps(m, inf)), umn);
        umx = _mm_max_ps(_mm_or_ps(_mm_andnot_ps(m, c), _mm_and_ps(m, ninf)), umx);
    }
    float v[4];
    _mm_storeu_ps(v, lmn), std::memcpy(r.lower.mn, v, 12);
    _mm_storeu_ps(v, lmx), std::memcpy(r.lower.mx, v, 12);
    _mm_storeu_ps(v, umn), std::memcpy(r.upper.mn, v, 12);
    _mm_storeu_ps(v, umx), std::memcpy(r.upper.mx, v, 12);
    r.below = n;
#else
    for (int p = lo; p < hi; p++) {
        const bool b = key<axis>(s[p]) < fmid;
        r.below += b;
        grow(b ? &r.lower : &r.upper, s[p].center);
    }
#endif
    return r;
}

void growBox(Box* b, const Box& part) {
    if (part.mn[0] > part.mx[0]) return;  // no entry
    grow(b, part.mn);
    grow(b, part.mx);
}

// The same exchanges as partition<axis>, on the pool: the k-th misplaced
// entry from the left still trades places with the k-th misplaced one from
// the right, so the entries end in the one-thread order. One pass counts
// and boxes the parts of the range; a part wholly on one side of the split
// then knows its misplaced entries. Each task exchanges those of one left
// part, starting on the right where their ranks begin, which is found before
// any entry moves.
template <int axis>
int partitionParallel(WorkerPool* pool, LeafRecord* s, int lo, int hi, float fmid, Box* left, Box* right) {
    const int parts = pool->threads() * 4;
    auto begin = [&](int i) { return (int)partBegin(lo, hi, i, parts); };
    std::vector<SideCount> counts((size_t)parts);
    runTasks(pool, parts, [&](int i) { counts[(size_t)i] = countSides<axis>(s, begin(i), begin(i + 1), fmid); });
    int split = lo;
    *left = *right = kEmptyBox;
    for (const SideCount& c : counts) {
        split += c.below;
        growBox(left, c.lower);
        growBox(right, c.upper);
    }
    // Misplaced entries per part: left of the split those at or above fmid,
    // right of it those below. Only the part holding the split is recounted.
    std::vector<int> misL((size_t)parts), misR((size_t)parts), firstRank((size_t)parts);
    std::vector<int> rightStart((size_t)parts);
    for (int i = 0; i < parts; i++) {
        const int b = begin(i), e = begin(i + 1);
        if (e <= split) {
            misL[(size_t)i] = (e - b) - counts[(size_t)i].below;
        } else if (b >= split) {
            misR[(size_t)i] = counts[(size_t)i].below;
        } else {
            int l = 0, r = 0;
            for (int p = b; p < split; p++) l += key<axis>(s[p]) >= fmid;
            for (int p = split; p < e; p++) r += key<axis>(s[p]) < fmid;
            misL[(size_t)i] = l, misR[(size_t)i] = r;
        }
    }
    for (int i = 0, rank = 0; i < parts; i++) firstRank[(size_t)i] = rank, rank += misL[(size_t)i];
    runTasks(pool, parts, [&](int i) {
        if (misL[(size_t)i] == 0) return;
        // The right part, counted from the top, holding rank firstRank[i].
        int k = firstRank[(size_t)i], part = parts - 1;
        while (k >= misR[(size_t)part]) k -= misR[(size_t)part--];
        int p = begin(part + 1) - 1;
        for (;; p--)
            if (key<axis>(s[p]) < fmid && k-- == 0) break;
        rightStart[(size_t)i] = p;
    });
    runTasks(pool, parts, [&](int i) {
        int l = begin(i), r = rightStart[(size_t)i];
        for (int k = 0; k < misL[(size_t)i]; k++, l++, r--) {
            while (!(key<axis>(s[l]) >= fmid)) l++;
            while (!(key<axis>(s[r]) < fmid)) r--;
            LeafRecord t = s[l];
            s[l] = s[r];
            s[r] = t;
        }
    });
    return split;
}

// The leaves are partitioned in place: once built, leaf link l is the l-th
// leaf in tree order.
struct TreeBuilder {
    LeafRecord* leaves;
    TreeNode* inner;  // of link pointCount
    int pointCount;
    bool hasColors;
    NodeLink next;        // the record the next inner node takes
    uint64_t groupBytes;  // of the groups made so far
};

int splitRange(TreeBuilder* t, int lo, int hi, const Box& box, Box* left, Box* right, WorkerPool* pool = nullptr);
NodeLink combine(TreeBuilder* t, NodeLink self, const NodeLink* kids, int k);

NodeLink makeLeafGroup(TreeBuilder* t, int lo, int hi) {
    if (hi - lo == 1) return (NodeLink)lo;
    NodeLink parts[4];
    for (int i = lo; i < hi; i++) parts[i - lo] = (NodeLink)i;
    return combine(t, t->next++, parts, hi - lo);
}

NodeLink buildRange(TreeBuilder* t, int lo, int hi, const Box& box) {
    if (hi - lo <= 4) return makeLeafGroup(t, lo, hi);
    Box left, right, part[2];
    int b = splitRange(t, lo, hi, box, &left, &right);
    NodeLink parts[4];
    int k = 0;
    if (b - lo > 4) {
        int p = splitRange(t, lo, b, left, &part[0], &part[1]);
        parts[k++] = buildRange(t, lo, p, part[0]);
        parts[k++] = buildRange(t, p, b, part[1]);
    } else {
        parts[k++] = makeLeafGroup(t, lo, b);
    }
    if (hi - b > 4) {
        int q = splitRange(t, b, hi, right, &part[0], &part[1]);
        parts[k++] = buildRange(t, b, q, part[0]);
        parts[k++] = buildRange(t, q, hi, part[1]);
    } else {
        parts[k++] = makeLeafGroup(t, b, hi);
    }
    return combine(t, t->next++, parts, k);
}

int splitRange(TreeBuilder* t, int lo, int hi, const Box& box, Box* left, Box* right, WorkerPool* pool) {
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
    if (pool) {
        if (axis == 0) return partitionParallel<0>(pool, t->leaves, lo, hi, fmid, left, right);
        if (axis == 1) return partitionParallel<1>(pool, t->leaves, lo, hi, fmid, left, right);
        return partitionParallel<2>(pool, t->leaves, lo, hi, fmid, left, right);
    }
    if (axis == 0) return partition<0>(t->leaves, lo, hi, fmid, left, right);
    if (axis == 1) return partition<1>(t->leaves, lo, hi, fmid, left, right);
    return partition<2>(t->leaves, lo, hi, fmid, left, right);
}

NodeLink combine(TreeBuilder* t, NodeLink self, const NodeLink* kids, int k) {
    TreeNode& n = t->inner[self - (NodeLink)t->pointCount];
    // What the node reads of each child, leaf or inner node.
    struct Child {
        Vec3f center, normal;
        float radius, cone;
        int r, g, b;
        bool leaf;
    } c[4] = {};
    for (int i = 0; i < k; i++) {
        if (kids[i] < (NodeLink)t->pointCount) {
            const LeafRecord& l = t->leaves[kids[i]];
            c[i] = {l.center, l.normal, l.radius, 0, l.r, l.g, l.b, true};
        } else {
            const TreeNode& m = t->inner[kids[i] - (NodeLink)t->pointCount];
            c[i] = {m.center, m.normal, m.radius, m.coneAngle, m.r, m.g, m.b, false};
        }
    }

    Vec3f sum = c[0].center;
    for (int i = 1; i < k; i++) sum.x += c[i].center.x, sum.y += c[i].center.y, sum.z += c[i].center.z;
    const float scale = k == 2 ? 0.5f : k == 3 ? 0.33333334f : 0.25f;
    n.center = {sum.x * scale, sum.y * scale, sum.z * scale};

    float radius = 0;
    for (int i = 0; i < k; i++) {
        Vec3f d = sub(c[i].center, n.center);
        float r = std::sqrt(dot(d, d)) + c[i].radius;
        if (i == 0 || r > radius) radius = r;
    }
    n.radius = radius;

    Vec3f nsum = c[0].normal;
    for (int i = 1; i < k; i++) nsum.x += c[i].normal.x, nsum.y += c[i].normal.y, nsum.z += c[i].normal.z;
    normalizeOrUp(&nsum);
    n.normal = nsum;

    // acos falls as the dot product grows, so among leaf children (cone 0)
    // only the smallest dot product can give the largest angle.
    float cone = 0, leafDot = 2;
    bool anyLeaf = false;
    for (int i = 0; i < k; i++) {
        float d = dot(n.normal, c[i].normal);
        d = d < 0 ? 0 : d > 1 ? 1 : d;
        if (c[i].leaf) {
            leafDot = d < leafDot ? d : leafDot;
            anyLeaf = true;
            continue;
        }
        float a = (float)std::acos((double)d) + c[i].cone;
        cone = a > cone ? a : cone;
    }
    if (anyLeaf) {
        float a = (float)std::acos((double)leafDot);
        cone = a > cone ? a : cone;
    }
    n.coneAngle = cone;

    if (t->hasColors) {
        int r = 0, g = 0, b = 0;
        for (int i = 0; i < k; i++) r += c[i].r, g += c[i].g, b += c[i].b;
        n.r = (uint8_t)(r / k), n.g = (uint8_t)(g / k), n.b = (uint8_t)(b / k);
    }

    bool grandchildren = false;
    for (int i = 0; i < 4; i++) {
        n.children[i] = i < k ? kids[i] : NO_NODE;
        if (i < k && !c[i].leaf) grandchildren = true;
    }
    n.groupInfo = (uint8_t)(k | (grandchildren ? GROUP_GRANDCHILDREN : 0));
    const int w = t->hasColors ? LV_COLOR_RECORD_SIZE : LV_RECORD_SIZE;
    t->groupBytes += (uint64_t)(w * k + (grandchildren ? 4 : 0));
    return self;
}


// The tree on the pool. The top levels are split as buildRange would split
// them (each partition on all threads) down to ranges of at most cutoff
// points; each of those becomes a task that builds its subtree alone, and
// the top nodes are combined last, in the one-thread order. The subtree of
// leaf range [lo, hi) has fewer than hi - lo inner nodes and keeps them in
// records pointCount + [lo, hi); the top nodes take records left free there.
// Only the records' places differ from a one-thread build, and no file byte
// depends on them. Once a level has about a range per thread, a partition on
// the whole pool costs more in waking and waiting than it gains: each such
// range is split down to the cutoff by one thread, the ranges side by side.
struct TopRef {
    enum Kind { LINK, TASK, TOP, SERIAL } kind;
    uint32_t index;
};

struct TopNode {
    TopRef kids[4];
    int k;
};

struct SubtreeTask {
    int lo, hi;
    Box box;
    NodeLink root;
    uint32_t used;
    uint64_t groupBytes;
};

struct SerialRange {
    int lo, hi;
    Box box;
};

struct TopBuild {
    WorkerPool* pool;  // none for the ranges split by one thread
    TreeBuilder* t;
    int cutoff;
    int serialBelow;  // ranges of at most this many points are split by one thread
    std::vector<SerialRange> serial;
    std::vector<SubtreeTask> tasks;
    std::vector<TopNode> nodes;
    std::vector<std::pair<NodeLink, NodeLink>> freeRecords;  // ranges [first, second)

    TopRef leafGroup(int lo, int hi) {
        freeRecords.push_back({(NodeLink)(t->pointCount + lo), (NodeLink)(t->pointCount + hi)});
        if (hi - lo == 1) return {TopRef::LINK, (uint32_t)lo};
        TopNode n = {};
        for (int i = lo; i < hi; i++) n.kids[n.k++] = {TopRef::LINK, (uint32_t)i};
        nodes.push_back(n);
        return {TopRef::TOP, (uint32_t)nodes.size() - 1};
    }

    TopRef range(int lo, int hi, const Box& box) {
        if (hi - lo <= cutoff) {
            tasks.push_back({lo, hi, box, NO_NODE, 0, 0});
            return {TopRef::TASK, (uint32_t)tasks.size() - 1};
        }
        if (pool && hi - lo <= serialBelow) {
            serial.push_back({lo, hi, box});
            return {TopRef::SERIAL, (uint32_t)serial.size() - 1};
        }
        Box left, right, part[2];
        int b = splitRange(t, lo, hi, box, &left, &right, pool);
        TopNode n = {};
        if (b - lo > 4) {
            int p = splitRange(t, lo, b, left, &part[0], &part[1], pool);
            n.kids[n.k++] = range(lo, p, part[0]);
            n.kids[n.k++] = range(p, b, part[1]);
        } else {
            n.kids[n.k++] = leafGroup(lo, b);
        }
        if (hi - b > 4) {
            int q = splitRange(t, b, hi, right, &part[0], &part[1], pool);
            n.kids[n.k++] = range(b, q, part[0]);
            n.kids[n.k++] = range(q, hi, part[1]);
        } else {
            n.kids[n.k++] = leafGroup(b, hi);
        }
        nodes.push_back(n);
        return {TopRef::TOP, (uint32_t)nodes.size() - 1};
    }
};

// Splits the ranges left for one thread each, then merges their nodes,
// subtree tasks and free records into top: their nodes come first, as the
// parents left on top combine after them.
void mergeSerialRanges(TopBuild* top, TopRef* rootRef) {
    const size_t n = top->serial.size();
    if (n == 0) return;
    std::vector<TopBuild> subs(n, TopBuild{nullptr, top->t, top->cutoff, 0, {}, {}, {}, {}});
    std::vector<TopRef> subRoots(n);
    std::vector<int> order(n);
    for (size_t i = 0; i < n; i++) order[i] = (int)i;
    std::sort(order.begin(), order.end(), [&](int a, int b) {
        int na = top->serial[(size_t)a].hi - top->serial[(size_t)a].lo;
        int nb = top->serial[(size_t)b].hi - top->serial[(size_t)b].lo;
        return na != nb ? na > nb : a < b;
    });
    runTasks(top->pool, (int)n, [&](int i) {
        const size_t j = (size_t)order[(size_t)i];
        const SerialRange& r = top->serial[j];
        subRoots[j] = subs[j].range(r.lo, r.hi, r.box);
    });
    std::vector<TopNode> nodes;
    auto shift = [](TopRef r, uint32_t nodeBase, uint32_t taskBase) {
        if (r.kind == TopRef::TOP) r.index += nodeBase;
        if (r.kind == TopRef::TASK) r.index += taskBase;
        return r;
    };
    for (size_t j = 0; j < n; j++) {
        const uint32_t nodeBase = (uint32_t)nodes.size(), taskBase = (uint32_t)top->tasks.size();
        for (TopNode node : subs[j].nodes) {
            for (int k = 0; k < node.k; k++) node.kids[k] = shift(node.kids[k], nodeBase, taskBase);
            nodes.push_back(node);
        }
        subRoots[j] = shift(subRoots[j], nodeBase, taskBase);
        top->tasks.insert(top->tasks.end(), subs[j].tasks.begin(), subs[j].tasks.end());
        top->freeRecords.insert(top->freeRecords.end(), subs[j].freeRecords.begin(), subs[j].freeRecords.end());
    }
    const uint32_t base = (uint32_t)nodes.size();
    auto place = [&](TopRef r) { return r.kind == TopRef::SERIAL ? subRoots[r.index] : shift(r, base, 0); };
    for (TopNode node : top->nodes) {
        for (int k = 0; k < node.k; k++) node.kids[k] = place(node.kids[k]);
        nodes.push_back(node);
    }
    *rootRef = place(*rootRef);
    top->nodes.swap(nodes);
    top->serial.clear();
}

NodeLink buildOnPool(WorkerPool* pool, TreeBuilder* t, const Box& box) {
    TopBuild top = {pool, t, 0, 0, {}, {}, {}, {}};
    // About three subtrees a thread: fewer top partitions, and the largest
    // subtrees start first, so the threads still finish together (measured
    // against 8 and 16 a thread).
    top.cutoff = t->pointCount / (pool->threads() * 3);
    if (top.cutoff < 4096) top.cutoff = 4096;
    top.serialBelow = t->pointCount / pool->threads();
    TopRef rootRef = top.range(0, t->pointCount, box);
    mergeSerialRanges(&top, &rootRef);
    // Large subtrees first, so the last to finish are small.
    std::vector<int> order(top.tasks.size());
    for (size_t i = 0; i < order.size(); i++) order[i] = (int)i;
    std::sort(order.begin(), order.end(), [&](int a, int b) {
        int na = top.tasks[(size_t)a].hi - top.tasks[(size_t)a].lo, nb = top.tasks[(size_t)b].hi - top.tasks[(size_t)b].lo;
        return na != nb ? na > nb : a < b;
    });
    runTasks(pool, (int)order.size(), [&](int i) {
        SubtreeTask& task = top.tasks[(size_t)order[(size_t)i]];
        TreeBuilder b = *t;
        b.next = (NodeLink)(t->pointCount + task.lo);
        prefaultArray(t->inner + task.lo, sizeof(TreeNode) * (size_t)((task.hi - task.lo) / 3));
        b.groupBytes = 0;
        task.root = buildRange(&b, task.lo, task.hi, task.box);
        task.used = b.next - (NodeLink)(t->pointCount + task.lo);
        task.groupBytes = b.groupBytes;
    });
    uint32_t used = 0;
    for (const SubtreeTask& task : top.tasks) {
        top.freeRecords.push_back({(NodeLink)(t->pointCount + task.lo) + task.used, (NodeLink)(t->pointCount + task.hi)});
        used += task.used;
        t->groupBytes += task.groupBytes;
    }
    std::vector<NodeLink> links(top.nodes.size());
    auto resolve = [&](const TopRef& r) {
        return r.kind == TopRef::LINK ? r.index : r.kind == TopRef::TASK ? top.tasks[r.index].root : links[r.index];
    };
    size_t range = 0;
    for (size_t i = 0; i < top.nodes.size(); i++) {
        while (top.freeRecords[range].first == top.freeRecords[range].second) range++;
        const NodeLink self = top.freeRecords[range].first++;
        NodeLink kids[4];
        for (int k = 0; k < top.nodes[i].k; k++) kids[k] = resolve(top.nodes[i].kids[k]);
        links[i] = combine(t, self, kids, top.nodes[i].k);
    }
    t->next = (NodeLink)t->pointCount + used + (uint32_t)top.nodes.size();
    return resolve(rootRef);
}

}  // namespace

bool SplatTree::build() {
    reportStep(report, MAKE_BUILD, MAKE_STARTS);
    // Minimum and maximum are exact, so any grouping of the leaves gives the
    // same box.
    Box box = leafBox;
    if (!leafBoxKnown) {
        const int parts = pool && pointCount >= kParallelPoints ? pool->threads() : 1;
        std::vector<Box> boxes((size_t)parts);
        runTasks(pool, parts, [&](int p) {
            boxes[(size_t)p] = boxOfEntries(leaves, (int)partBegin(0, (size_t)pointCount, p, parts),
                                            (int)partBegin(0, (size_t)pointCount, p + 1, parts));
        });
        box = kEmptyBox;
        for (const Box& part : boxes) growBox(&box, part);
    }
    groupBytes = 0;
    TreeBuilder b = {leaves, inner, pointCount, hasColors, nodeCount, 0};
    if (pool && pool->threads() > 1 && pointCount >= kParallelPoints)
        root = buildOnPool(pool, &b, box);
    else
        root = buildRange(&b, 0, pointCount, box);
    nodeCount = b.next;
    groupBytes = b.groupBytes;
    reportStep(report, MAKE_BUILD, MAKE_ENDS);
    return true;
}
