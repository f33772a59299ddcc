#include "make/mesh_prep.h"

#include "encoding/vec3.h"
#include "make/make_report.h"
#include "make/worker_pool.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

// The one place that makes states other than the two public ones.
struct MeshPrepSteps {
    static void set(MeshPrepState* s, MeshPrepState::Step step, int runs = 0, int triangles = 0) {
        if (s) *s = MeshPrepState(step, runs, triangles);
    }
    static void set(MeshPrepState* s, MeshPrepState::Step step, const MeshPrepState& marks) {
        if (s) *s = MeshPrepState(step, marks.runs(), marks.runTriangles());
    }
};

namespace {

// Below this many triangles a pool costs more than it gains.
const int kParallelTriangles = 1 << 15;
// The threaded normals and sizes do more work in all (marks, compare-and-
// swap); on fewer threads than this they are slower than one.
const int kFewestThreads = 4;

// Every link points to a smaller or equal index, so the root of a set is its
// smallest member; halving the path keeps that and bounds the search cost.
inline uint32_t findRoot(TreeNode* v, uint32_t i) {
    while (v[i].prep.representative != i) {
        uint32_t up = v[i].prep.representative;
        v[i].prep.representative = v[up].prep.representative;
        i = up;
    }
    return i;
}

// a when c, else b, by masks: the compiler would otherwise branch.
inline float select(bool c, float a, float b) {
    uint32_t ua, ub;
    std::memcpy(&ua, &a, 4);
    std::memcpy(&ub, &b, 4);
    uint32_t m = 0u - (uint32_t)c;
    uint32_t r = (ua & m) | (ub & ~m);
    float f;
    std::memcpy(&f, &r, 4);
    return f;
}

inline uint32_t min3(uint32_t a, uint32_t b, uint32_t c) {
    uint32_t m = a < b ? a : b;
    return m < c ? m : c;
}

}  // namespace

namespace {

inline Vec3f faceNormal(const TreeNode* vertices, const int32_t* v) {
    Vec3f p0 = vertices[v[0]].center;
    Vec3f e1 = sub(vertices[v[1]].center, p0), e2 = sub(vertices[v[2]].center, p0);
    return {e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z, e1.x * e2.y - e1.y * e2.x};
}

inline void addTo(Vec3f* m, Vec3f n) {
    m->x += n.x;
    m->y += n.y;
    m->z += n.z;
}

// Use marks of the normals on the pool: 1 + the run whose triangles alone use
// a vertex, or one of these. Every used vertex's mark is nonzero, as its use
// count would be.
// A vertex as the reader gives it is untouched.
const int32_t kSharedVertex = -1, kUntouched = 0;

#if defined(__GNUC__)

// The normals on the pool, each vertex's sum in triangle order as on one
// thread. The triangles are cut into one run per thread. A vertex that the
// triangles of one run alone use is summed by that run's thread; the others
// (few in a scan, whose triangles come in surface order) are summed after,
// from the triangles each run noted, run after run.
void normalsOnPool(WorkerPool* pool, int vertexCount, TreeNode* vertices, int triangleCount, const Triangle* triangles,
                   bool cleared) {
    const int runs = pool->threads();
    // The reader leaves these so; other callers have them cleared here.
    if (!cleared)
        runTasks(pool, runs, [&](int r) {
            for (size_t i = partBegin(0, (size_t)vertexCount, r, runs), e = partBegin(0, (size_t)vertexCount, r + 1, runs);
                 i < e; i++) {
                vertices[i].normal = {0, 0, 0};
                vertices[i].prep.useCount = kUntouched;
                // Here at no cost: computeSplatSizes then need not visit every vertex.
                vertices[i].radius = 0;
            }
        });
    // Which run uses a vertex, or that several do: the mark only ever goes
    // from untouched to a run to shared, so it ends the same in any order.
    runTasks(pool, runs, [&](int r) {
        for (int t = (int)partBegin(0, (size_t)triangleCount, r, runs), e = (int)partBegin(0, (size_t)triangleCount, r + 1, runs);
             t < e; t++)
            for (int k = 0; k < 3; k++) {
                int32_t* mark = &vertices[triangles[t].v[k]].prep.useCount;
                int32_t seen = __atomic_load_n(mark, __ATOMIC_RELAXED);
                while (seen != r + 1 && seen != kSharedVertex) {
                    const int32_t want = seen == kUntouched ? r + 1 : kSharedVertex;
                    if (__atomic_compare_exchange_n(mark, &seen, want, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) break;
                }
            }
    });
    std::vector<std::vector<int>> sharedTriangles((size_t)runs);
    runTasks(pool, runs, [&](int r) {
        std::vector<int>& noted = sharedTriangles[(size_t)r];
        for (int t = (int)partBegin(0, (size_t)triangleCount, r, runs), e = (int)partBegin(0, (size_t)triangleCount, r + 1, runs);
             t < e; t++) {
            const int32_t* v = triangles[t].v;
            const Vec3f n = faceNormal(vertices, v);
            bool shared = false;
            for (int k = 0; k < 3; k++) {
                TreeNode& c = vertices[v[k]];
                if (c.prep.useCount == r + 1)
                    addTo(&c.normal, n);
                else
                    shared = true;
            }
            if (shared) noted.push_back(t);
        }
    });
    for (const std::vector<int>& noted : sharedTriangles)
        for (int t : noted) {
            const int32_t* v = triangles[t].v;
            const Vec3f n = faceNormal(vertices, v);
            for (int k = 0; k < 3; k++)
                if (vertices[v[k]].prep.useCount == kSharedVertex) addTo(&vertices[v[k]].normal, n);
        }
}
#endif

}  // namespace

void computeNormals(int vertexCount, TreeNode* vertices, int triangleCount, const Triangle* triangles, WorkerPool* pool,
                    MeshPrepState* state, MakeReport* report) {
    reportStep(report, MAKE_NORMALS, MAKE_STARTS);
    const bool cleared = state && state->step() == MeshPrepState::CLEARED;
#if defined(__GNUC__)
    if (pool && pool->threads() >= kFewestThreads && triangleCount >= kParallelTriangles) {
        normalsOnPool(pool, vertexCount, vertices, triangleCount, triangles, cleared);
        MeshPrepSteps::set(state, MeshPrepState::NORMALS_RUN_MARKS, pool->threads(), triangleCount);
        reportStep(report, MAKE_NORMALS, MAKE_ENDS);
        return;
    }
#else
    (void)pool;
#endif
    if (!cleared)
        for (int i = 0; i < vertexCount; i++) vertices[i].normal = {0, 0, 0};
    for (int t = 0; t < triangleCount; t++) {
        const int32_t* v = triangles[t].v;
        const Vec3f n = faceNormal(vertices, v);
        for (int k = 0; k < 3; k++) addTo(&vertices[v[k]].normal, n);
    }
    MeshPrepSteps::set(state, MeshPrepState::NORMALS);
    reportStep(report, MAKE_NORMALS, MAKE_ENDS);
}

bool mergeVertices(int vertexCount, TreeNode* vertices, int triangleCount, Triangle* triangles, bool hasColors,
                   float threshold, WorkerPool* pool, const uint8_t* fixed, MeshPrepState* state) {
    const bool merging = !(threshold <= 0);
    // The normals noted the uses already: a used vertex's mark is nonzero.
    if (!merging && state && state->step() == MeshPrepState::NORMALS_RUN_MARKS) {
        MeshPrepSteps::set(state, MeshPrepState::USED_RUN_MARKS, *state);
        return true;
    }
    MeshPrepSteps::set(state, MeshPrepState::USED);
#if defined(__GNUC__)
    // Without merging only the use marks are set: every thread stores the
    // same 1, so the order does not matter.
    if (!merging && pool && pool->threads() > 1 && triangleCount >= kParallelTriangles) {
        const int parts = pool->threads();
        runTasks(pool, parts, [&](int r) {
            for (size_t i = partBegin(0, (size_t)vertexCount, r, parts), e = partBegin(0, (size_t)vertexCount, r + 1, parts);
                 i < e; i++)
                vertices[i].prep = {0, (uint32_t)i};
        });
        runTasks(pool, parts, [&](int r) {
            for (int t = (int)partBegin(0, (size_t)triangleCount, r, parts), e = (int)partBegin(0, (size_t)triangleCount, r + 1, parts);
                 t < e; t++)
                for (int k = 0; k < 3; k++) __atomic_store_n(&vertices[triangles[t].v[k]].prep.useCount, 1, __ATOMIC_RELAXED);
        });
        return true;
    }
#else
    (void)pool;
#endif
    for (int i = 0; i < vertexCount; i++) {
        vertices[i].prep.useCount = 0;
        vertices[i].prep.representative = (uint32_t)i;
    }
    for (int t = 0; t < triangleCount; t++) {
        const int32_t* v = triangles[t].v;
        vertices[v[0]].prep.useCount = vertices[v[1]].prep.useCount = vertices[v[2]].prep.useCount = 1;
        if (!merging) continue;
        uint32_t r0 = findRoot(vertices, (uint32_t)v[0]), r1 = findRoot(vertices, (uint32_t)v[1]),
                 r2 = findRoot(vertices, (uint32_t)v[2]);
        Vec3f p0 = vertices[r0].center, p1 = vertices[r1].center, p2 = vertices[r2].center;
        bool s01 = length3(sub(p1, p0)) < threshold, s12 = length3(sub(p2, p1)) < threshold,
             s20 = length3(sub(p0, p2)) < threshold;
        // A fixed vertex is its own root: no set ever takes it in.
        if (fixed) {
            const bool f0 = fixed[r0] != 0, f1 = fixed[r1] != 0, f2 = fixed[r2] != 0;
            s01 = s01 && !f0 && !f1;
            s12 = s12 && !f1 && !f2;
            s20 = s20 && !f2 && !f0;
        }
        uint32_t m;
        if (s01 + s12 + s20 >= 2) {
            m = min3(r0, r1, r2);
            vertices[r0].prep.representative = vertices[r1].prep.representative = vertices[r2].prep.representative = m;
        } else if (s01) {
            m = r0 < r1 ? r0 : r1;
            vertices[r0].prep.representative = vertices[r1].prep.representative = m;
        } else if (s12) {
            m = r1 < r2 ? r1 : r2;
            vertices[r1].prep.representative = vertices[r2].prep.representative = m;
        } else if (s20) {
            m = r0 < r2 ? r0 : r2;
            vertices[r0].prep.representative = vertices[r2].prep.representative = m;
        }
    }
    if (!merging) return true;

    // Colour sums of a set, kept beside the records: any number of bytes may
    // add up into one representative.
    uint64_t(*sums)[3] = nullptr;
    if (hasColors) {
        sums = (uint64_t(*)[3])std::malloc(sizeof(uint64_t[3]) * (size_t)(vertexCount > 0 ? vertexCount : 1));
        if (!sums) return false;
    }
    for (int k = 0; k < vertexCount; k++) {
        TreeNode& v = vertices[k];
        if (v.prep.useCount == 0) continue;
        if (v.prep.representative == (uint32_t)k) {
            if (sums) sums[k][0] = v.r, sums[k][1] = v.g, sums[k][2] = v.b;
            continue;
        }
        uint32_t root = findRoot(vertices, (uint32_t)k);
        TreeNode& r = vertices[root];
        r.prep.useCount++;
        r.center.x += v.center.x;
        r.center.y += v.center.y;
        r.center.z += v.center.z;
        r.normal.x += v.normal.x;
        r.normal.y += v.normal.y;
        r.normal.z += v.normal.z;
        if (sums) sums[root][0] += v.r, sums[root][1] += v.g, sums[root][2] += v.b;
        v.prep.useCount = 0;
    }
    for (int k = 0; k < vertexCount; k++) {
        TreeNode& v = vertices[k];
        int c = v.prep.useCount;
        if (c < 2) continue;
        float inv = 1.0f / (float)c;
        v.center.x *= inv;
        v.center.y *= inv;
        v.center.z *= inv;
        if (sums) {
            v.r = (uint8_t)(int)((float)sums[k][0] * inv + 0.5f);
            v.g = (uint8_t)(int)((float)sums[k][1] * inv + 0.5f);
            v.b = (uint8_t)(int)((float)sums[k][2] * inv + 0.5f);
        }
    }
    std::free(sums);
    for (int t = 0; t < triangleCount; t++)
        for (int k = 0; k < 3; k++) triangles[t].v[k] = (int32_t)findRoot(vertices, (uint32_t)triangles[t].v[k]);
    return true;
}

namespace {

// Radius of the smallest circle around a triangle. The squared radius of
// every case is formed and one selected without branches (the case depends
// on the triangle's shape and is unpredictable); one square root follows.
inline float enclosingRadius(Vec3f p0, Vec3f p1, Vec3f p2) {
    float d0 = dot(sub(p1, p0), sub(p2, p0));
    float d1 = dot(sub(p0, p1), sub(p2, p1));
    float d2 = dot(sub(p0, p2), sub(p1, p2));
    Vec3f e12 = sub(p1, p2), e20 = sub(p2, p0), e01 = sub(p0, p1);
    float o = d2 * d1 + d2 * d0 + d1 * d0;
    float circum = (d2 + d1) * (d2 + d0) * (d1 + d0) / o;
    float sq = select(o == 0, 0.0f, circum);
    sq = select(d2 <= 0, dot(e01, e01), sq);
    sq = select(d1 <= 0, dot(e20, e20), sq);
    sq = select(d0 <= 0, dot(e12, e12), sq);
    return std::sqrt(sq) / 2;
}

#if defined(__SSE2__) || defined(_M_X64)
struct Vec4 {
    __m128 x, y, z;
};
inline Vec4 sub4(const Vec4& a, const Vec4& b) { return {_mm_sub_ps(a.x, b.x), _mm_sub_ps(a.y, b.y), _mm_sub_ps(a.z, b.z)}; }
inline __m128 dot4(const Vec4& a, const Vec4& b) {
    return _mm_add_ps(_mm_add_ps(_mm_mul_ps(a.x, b.x), _mm_mul_ps(a.y, b.y)), _mm_mul_ps(a.z, b.z));
}
inline __m128 select4(__m128 mask, __m128 a, __m128 b) { return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b)); }

// enclosingRadius for four triangles at once, lane by lane the same operations.
inline void enclosingRadius4(const TreeNode* v, const Triangle* t, float* out) {
    Vec4 p[3];
    for (int k = 0; k < 3; k++) {
        const Vec3f &a = v[t[0].v[k]].center, &b = v[t[1].v[k]].center, &c = v[t[2].v[k]].center,
                    &d = v[t[3].v[k]].center;
        p[k] = {_mm_setr_ps(a.x, b.x, c.x, d.x), _mm_setr_ps(a.y, b.y, c.y, d.y), _mm_setr_ps(a.z, b.z, c.z, d.z)};
    }
    __m128 d0 = dot4(sub4(p[1], p[0]), sub4(p[2], p[0]));
    __m128 d1 = dot4(sub4(p[0], p[1]), sub4(p[2], p[1]));
    __m128 d2 = dot4(sub4(p[0], p[2]), sub4(p[1], p[2]));
    Vec4 e12 = sub4(p[1], p[2]), e20 = sub4(p[2], p[0]), e01 = sub4(p[0], p[1]);
    __m128 o = _mm_add_ps(_mm_add_ps(_mm_mul_ps(d2, d1), _mm_mul_ps(d2, d0)), _mm_mul_ps(d1, d0));
    __m128 circum = _mm_div_ps(_mm_mul_ps(_mm_mul_ps(_mm_add_ps(d2, d1), _mm_add_ps(d2, d0)), _mm_add_ps(d1, d0)), o);
    const __m128 zero = _mm_setzero_ps();
    __m128 sq = select4(_mm_cmpeq_ps(o, zero), zero, circum);
    sq = select4(_mm_cmple_ps(d2, zero), dot4(e01, e01), sq);
    sq = select4(_mm_cmple_ps(d1, zero), dot4(e20, e20), sq);
    sq = select4(_mm_cmple_ps(d0, zero), dot4(e12, e12), sq);
    _mm_storeu_ps(out, _mm_mul_ps(_mm_sqrt_ps(sq), _mm_set1_ps(0.5f)));
}
#endif

// Raises *r to s when s is larger: on one thread a plain maximum, on several
// a compare-and-swap. The largest radius wins in any order, so the result is
// the same.
template <bool shared>
inline void raise(float* r, float s) {
#if defined(__GNUC__)
    if (shared) {
        float cur;
        __atomic_load(r, &cur, __ATOMIC_RELAXED);
        while (s > cur && !__atomic_compare_exchange(r, &cur, &s, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED)) {
        }
        return;
    }
#endif
    *r = s > *r ? s : *r;
}

// The sizes of one of the normals' runs of triangles: a vertex that only
// this run's triangles use (its use mark is 1 + the run) takes a plain maximum.
void splatSizesOfRun(TreeNode* vertices, const Triangle* triangles, int lo, int hi, int32_t run) {
    int t = lo;
    auto raiseCorner = [&](int32_t i, float s) {
        TreeNode& v = vertices[i];
        if (v.prep.useCount == run)
            raise<false>(&v.radius, s);
        else
            raise<true>(&v.radius, s);
    };
#if defined(__SSE2__) || defined(_M_X64)
    for (; t + 4 <= hi; t += 4) {
        float s[4];
        enclosingRadius4(vertices, triangles + t, s);
        for (int j = 0; j < 4; j++)
            for (int k = 0; k < 3; k++) raiseCorner(triangles[t + j].v[k], s[j]);
    }
#endif
    for (; t < hi; t++) {
        const int32_t* v = triangles[t].v;
        float s = enclosingRadius(vertices[v[0]].center, vertices[v[1]].center, vertices[v[2]].center);
        for (int k = 0; k < 3; k++) raiseCorner(v[k], s);
    }
}

template <bool shared>
void splatSizesOf(TreeNode* vertices, const Triangle* triangles, int lo, int hi) {
    int t = lo;
#if defined(__SSE2__) || defined(_M_X64)
    for (; t + 4 <= hi; t += 4) {
        float s[4];
        enclosingRadius4(vertices, triangles + t, s);
        for (int j = 0; j < 4; j++)
            for (int k = 0; k < 3; k++) raise<shared>(&vertices[triangles[t + j].v[k]].radius, s[j]);
    }
#endif
    for (; t < hi; t++) {
        const int32_t* v = triangles[t].v;
        float s = enclosingRadius(vertices[v[0]].center, vertices[v[1]].center, vertices[v[2]].center);
        for (int k = 0; k < 3; k++) raise<shared>(&vertices[v[k]].radius, s);
    }
}

}  // namespace

void computeSplatSizes(int vertexCount, TreeNode* vertices, int triangleCount, const Triangle* triangles,
                       WorkerPool* pool, MeshPrepState* state, MakeReport* report) {
    reportStep(report, MAKE_SIZES, MAKE_STARTS);
    // Run marks of these triangles on a pool of this size: the radii are 0.
    const bool useNoted = state &&
                          (state->step() == MeshPrepState::NORMALS_RUN_MARKS ||
                           state->step() == MeshPrepState::USED_RUN_MARKS) &&
                          pool && pool->threads() == state->runs() && triangleCount == state->runTriangles();
    const int parts = pool ? pool->threads() * 4 : 1;
#if defined(__GNUC__)
    const bool threaded = pool && pool->threads() >= kFewestThreads && triangleCount >= kParallelTriangles;
#else
    const bool threaded = false;
#endif
    if (useNoted) {
        // The marks come from normalsOnPool on this pool, so its runs of
        // triangles are these, and it set the radii to 0. Most vertices
        // belong to one run and need no compare-and-swap.
        const int runs = pool->threads();
        runTasks(pool, runs, [&](int r) {
            splatSizesOfRun(vertices, triangles, (int)partBegin(0, (size_t)triangleCount, r, runs),
                            (int)partBegin(0, (size_t)triangleCount, r + 1, runs), r + 1);
        });
    } else if (!threaded) {
        for (int i = 0; i < vertexCount; i++) vertices[i].radius = 0;
        splatSizesOf<false>(vertices, triangles, 0, triangleCount);
    } else {
        runTasks(pool, parts, [&](int i) {
            for (size_t k = partBegin(0, (size_t)vertexCount, i, parts), e = partBegin(0, (size_t)vertexCount, i + 1, parts);
                 k < e; k++)
                vertices[k].radius = 0;
        });
        runTasks(pool, parts, [&](int i) {
            splatSizesOf<true>(vertices, triangles, (int)partBegin(0, (size_t)triangleCount, i, parts),
                               (int)partBegin(0, (size_t)triangleCount, i + 1, parts));
        });
    }
    if (state) MeshPrepSteps::set(state, MeshPrepState::SIZED, *state);
    reportStep(report, MAKE_SIZES, MAKE_ENDS);
}

void addTriangleBlock(int vertexCount, TreeNode* vertices, int count, const Triangle* triangles, WorkerPool* pool) {
#if defined(__GNUC__)
    // The marks of earlier blocks may stand: a vertex that this block's runs
    // share still ends shared, and one run's own vertex is only that run's
    // here, so each vertex's sums keep the triangles' order.
    if (pool && pool->threads() >= kFewestThreads && count >= kParallelTriangles) {
        normalsOnPool(pool, vertexCount, vertices, count, triangles, true);
        const int runs = pool->threads();
        runTasks(pool, runs, [&](int r) {
            splatSizesOfRun(vertices, triangles, (int)partBegin(0, (size_t)count, r, runs),
                            (int)partBegin(0, (size_t)count, r + 1, runs), r + 1);
        });
        return;
    }
#endif
    for (int t = 0; t < count; t++) {
        const int32_t* v = triangles[t].v;
        const Vec3f n = faceNormal(vertices, v);
        for (int k = 0; k < 3; k++) {
            addTo(&vertices[v[k]].normal, n);
            // Nonzero marks a used vertex; a mark a pooled block left is kept.
            if (vertices[v[k]].prep.useCount == kUntouched) vertices[v[k]].prep.useCount = 1;
        }
    }
    splatSizesOf<false>(vertices, triangles, 0, count);
}
