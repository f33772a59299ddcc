#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "make/mesh_prep.h"
#include "make/worker_pool.h"

namespace {

struct Fixture {
    std::vector<TreeNode> v;
    std::vector<Triangle> t;
    Fixture(std::vector<Vec3f> points, std::vector<Triangle> tris) : t(std::move(tris)) {
        for (const Vec3f& p : points) {
            TreeNode n = {};
            n.center = p;
            v.push_back(n);
        }
    }
    void prepare(float threshold, bool colors = false) {
        testing::internal::CaptureStdout();
        computeNormals((int)v.size(), v.data(), (int)t.size(), t.data());
        ASSERT_TRUE(mergeVertices((int)v.size(), v.data(), (int)t.size(), t.data(), colors, threshold));
        computeSplatSizes((int)v.size(), v.data(), (int)t.size(), t.data());
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // the stages print nothing
    }
};

// The cross product of two edges is twice as long as the triangle's area, so areas 0.5 and 2 add 1
// and 4 to their corners, and the shared vertex gets 5.
TEST(MeshPrep, NormalsAreAreaWeightedSums) {
    // Two triangles in the z = 0 plane, areas 0.5 and 2, both facing +z;
    // vertex 0 is shared.
    Fixture f({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {-2, 0, 0}, {0, -2, 0}}, {{{0, 1, 2}}, {{0, 3, 4}}});
    f.prepare(0);
    EXPECT_EQ(f.v[0].normal.z, 1.0f + 4.0f);
    EXPECT_EQ(f.v[1].normal.z, 1.0f);
    EXPECT_EQ(f.v[3].normal.z, 4.0f);
    EXPECT_EQ(f.v[0].normal.x, 0.0f);
}

TEST(MeshPrep, WithoutThresholdOnlyUseIsMarked) {
    Fixture f({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {5, 5, 5}}, {{{0, 1, 2}}});
    f.prepare(0);
    EXPECT_EQ(f.v[0].prep.useCount, 1);
    EXPECT_EQ(f.v[3].prep.useCount, 0);
    EXPECT_EQ(f.v[3].radius, 0.0f);  // used by no triangle
    EXPECT_EQ(f.v[1].center.x, 1.0f);
    EXPECT_EQ(f.t[0].v[1], 1);
}

TEST(MeshPrep, ShortEdgeCollapsesIntoTheSmallerIndex) {
    // Edge (1, 2) of length 0.5, the other edges about 2; colours average
    // with rounding.
    Fixture f({{0, 0, 0}, {2, -0.25f, 0}, {2, 0.25f, 0}, {4, 0, 0}}, {{{0, 1, 2}}, {{2, 1, 3}}});
    f.v[1].r = 10, f.v[1].g = 20, f.v[1].b = 31;
    f.v[2].r = 11, f.v[2].g = 20, f.v[2].b = 30;
    testing::internal::CaptureStdout();
    // The steps are called one by one because the normals from before the merge are needed. Both
    // triangles give z = 1 and both touch vertices 1 and 2, so each holds 2 and the merged vertex
    // 4.
    computeNormals(4, f.v.data(), 2, f.t.data());
    Vec3f n1 = f.v[1].normal, n2 = f.v[2].normal;
    ASSERT_TRUE(mergeVertices(4, f.v.data(), 2, f.t.data(), true, 1.0f));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(f.v[1].prep.useCount, 2);
    EXPECT_EQ(f.v[2].prep.useCount, 0);
    EXPECT_FLOAT_EQ(f.v[1].center.x, 2);
    EXPECT_FLOAT_EQ(f.v[1].center.y, 0);
    EXPECT_EQ(f.v[1].normal.z, n1.z + n2.z);
    EXPECT_EQ(f.v[1].r, 11);  // 10.5 rounds up
    EXPECT_EQ(f.v[1].g, 20);
    EXPECT_EQ(f.v[1].b, 31);  // 30.5 rounds up
    EXPECT_EQ(f.t[0].v[2], 1);
    EXPECT_EQ(f.t[1].v[0], 1);
}

TEST(MeshPrep, ChainsOfShortEdgesMergeTransitively) {
    // A strip of tiny triangles: everything collapses to vertex 0, at the
    // centroid of the inputs; the triangles degenerate and give radius 0.
    std::vector<Vec3f> p;
    std::vector<Triangle> t;
    for (int i = 0; i < 10; i++) p.push_back({i * 0.01f, (i & 1) * 0.01f, 0});
    for (int i = 0; i + 2 < 10; i++) t.push_back({{i, i + 1, i + 2}});
    Fixture f(p, t);
    // No edge joins vertices more than two apart in the strip, so vertex 9 reaches vertex 0 only
    // through others.
    f.prepare(0.1f);
    EXPECT_EQ(f.v[0].prep.useCount, 10);
    for (int i = 1; i < 10; i++) EXPECT_EQ(f.v[i].prep.useCount, 0);
    EXPECT_NEAR(f.v[0].center.x, 0.045f, 1e-6);
    EXPECT_EQ(f.v[0].radius, 0.0f);
}

TEST(MeshPrep, SplatSizesAreSmallestEnclosingCircles) {
    const float s3 = std::sqrt(3.0f);
    // In an obtuse triangle the longest side is the diameter: 4 / 2 = 2 for the third case, where
    // the circle through all three corners would have a radius of about 20.
    struct Case {
        const char* name;
        Vec3f a, b, c;
        float radius;
    } cases[] = {
        {"equilateral side 1", {0, 0, 0}, {1, 0, 0}, {0.5f, s3 / 2, 0}, 1 / s3},
        {"right angle at the first corner", {0, 0, 0}, {3, 0, 0}, {0, 4, 0}, 2.5f},
        {"obtuse at the second corner", {-2, 0, 0}, {0, 0.1f, 0}, {2, 0, 0}, 2.0f},
        {"all one point", {1, 1, 1}, {1, 1, 1}, {1, 1, 1}, 0.0f},
    };
    for (const Case& k : cases) {
        Fixture f({k.a, k.b, k.c}, {{{0, 1, 2}}});
        f.prepare(0);
        for (int i = 0; i < 3; i++) EXPECT_NEAR(f.v[i].radius, k.radius, 1e-5) << k.name;
    }
    // A vertex keeps the largest of its triangles' circles.
    Fixture g({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -10, 0}}, {{{0, 1, 2}}, {{0, 3, 1}}});
    g.prepare(0);
    // The second triangle has its right angle at vertex 0 and a hypotenuse of sqrt(101), so about
    // 5.02 wins over 0.71. Vertex 2 lies only in the first triangle.
    EXPECT_GT(g.v[0].radius, 4.9f);
    EXPECT_NEAR(g.v[2].radius, std::sqrt(2.0f) / 2, 1e-6);
}

// A bumpy grid with enough triangles for the pooled paths, and one vertex
// that no triangle uses.
void bumpyGrid(std::vector<Vec3f>* points, std::vector<Triangle>* tris) {
    const int side = 300;
    for (int y = 0; y < side; y++)
        for (int x = 0; x < side; x++)
            points->push_back({(float)x + 0.01f * (float)(y % 7), (float)y, std::sin(0.1f * (float)(x * y))});
    for (int y = 0; y + 1 < side; y++)
        for (int x = 0; x + 1 < side; x++) {
            const int a = y * side + x;
            tris->push_back({{a, a + 1, a + side}});
            tris->push_back({{a + 1, a + side + 1, a + side}});
        }
    points->push_back({5, 5, 5});
}

// Triangles taken in blocks give the whole mesh's normals, radii and used
// vertices, bit for bit, whatever the blocks and threads: blocks of one
// triangle, blocks that cut the pooled runs, and one block.
TEST(MeshPrep, TriangleBlocksGiveTheWholeMeshsResult) {
    std::vector<Vec3f> points;
    std::vector<Triangle> tris;
    bumpyGrid(&points, &tris);
    Fixture whole(points, tris);
    whole.prepare(0);
    for (int threads : {1, 4}) {
        WorkerPool pool(threads);
        for (size_t block : {(size_t)1, (size_t)40001, tris.size()}) {
            if (block == 1 && threads == 4) continue;  // one-triangle blocks never reach the pool
            Fixture f(points, tris);
            for (size_t at = 0; at < tris.size(); at += block) {
                const size_t n = at + block < tris.size() ? block : tris.size() - at;
                addTriangleBlock((int)f.v.size(), f.v.data(), (int)n, f.t.data() + at, &pool);
            }
            for (size_t i = 0; i < points.size(); i++) {
                const TreeNode &a = whole.v[i], &b = f.v[i];
                ASSERT_EQ(a.normal.x, b.normal.x) << threads << " threads, blocks of " << block << ", vertex " << i;
                ASSERT_EQ(a.normal.y, b.normal.y) << i;
                ASSERT_EQ(a.normal.z, b.normal.z) << i;
                ASSERT_EQ(a.radius, b.radius) << i;
                ASSERT_EQ(a.prep.useCount != 0, b.prep.useCount != 0) << i;
            }
        }
    }
}

// The state each stage leaves, and that the shortcuts it allows give the
// one-thread result bit for bit; a state that does not allow one (another
// pool's run marks, fields not cleared) must not be taken as if it did.
TEST(MeshPrep, StateSaysWhatTheFieldsHold) {
    typedef MeshPrepState S;
    struct Case {
        const char* name;
        int normalThreads, sizeThreads;
        float threshold;
        bool cleared;  // false: the fields hold leftovers
        S::Step afterNormals, afterMerge;
    } cases[] = {
        {"one thread", 1, 1, 0, true, S::NORMALS, S::USED},
        {"pool, no merge", 4, 4, 0, true, S::NORMALS_RUN_MARKS, S::USED_RUN_MARKS},
        {"pool, merge", 4, 4, 1.05f, true, S::NORMALS_RUN_MARKS, S::USED},
        {"sizes on another pool", 4, 2, 0, true, S::NORMALS_RUN_MARKS, S::USED_RUN_MARKS},
        {"sizes on a larger pool", 4, 8, 0, true, S::NORMALS_RUN_MARKS, S::USED_RUN_MARKS},
        {"leftovers, pool", 4, 4, 0, false, S::NORMALS_RUN_MARKS, S::USED_RUN_MARKS},
        {"leftovers, one thread", 1, 1, 0, false, S::NORMALS, S::USED},
    };
    std::vector<Vec3f> points;
    std::vector<Triangle> tris;
    bumpyGrid(&points, &tris);
    for (const Case& c : cases) {
        Fixture expected(points, tris);
        expected.prepare(c.threshold);
        Fixture f(points, tris);
        S state;
        if (c.cleared)
            state = S::cleared();
        else
            for (TreeNode& v : f.v) v.radius = 7, v.normal = {1, 2, 3}, v.prep = {5, 9};
        WorkerPool normalPool(c.normalThreads), sizePool(c.sizeThreads);
        const int nv = (int)f.v.size(), nt = (int)f.t.size();
        computeNormals(nv, f.v.data(), nt, f.t.data(), &normalPool, &state);
        EXPECT_EQ(state.step(), c.afterNormals) << c.name;
        ASSERT_TRUE(mergeVertices(nv, f.v.data(), nt, f.t.data(), false, c.threshold, &normalPool, nullptr, &state));
        EXPECT_EQ(state.step(), c.afterMerge) << c.name;
        size_t repointed = 0;
        for (size_t t = 0; t < tris.size(); t++)
            for (int k = 0; k < 3; k++) repointed += f.t[t].v[k] != tris[t].v[k];
        EXPECT_EQ(repointed > 0, c.threshold > 0) << c.name;  // the merge case merges
        computeSplatSizes(nv, f.v.data(), nt, f.t.data(), &sizePool, &state);
        EXPECT_EQ(state.step(), S::SIZED) << c.name;
        for (size_t i = 0; i < f.v.size(); i++) {
            const TreeNode &a = expected.v[i], &b = f.v[i];
            ASSERT_EQ(a.normal.x, b.normal.x) << c.name << ", vertex " << i;
            ASSERT_EQ(a.normal.y, b.normal.y) << c.name << ", vertex " << i;
            ASSERT_EQ(a.normal.z, b.normal.z) << c.name << ", vertex " << i;
            ASSERT_EQ(a.radius, b.radius) << c.name << ", vertex " << i;
            ASSERT_EQ(a.prep.useCount != 0, b.prep.useCount != 0) << c.name << ", vertex " << i;
        }
    }
}

}  // namespace
