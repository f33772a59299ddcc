#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "encoding/vec3.h"
#include "make/worker_pool.h"
#include "platform/thread_count.h"
#include "points/neighbours.h"
#include "points/point_prep.h"
#include "tests/points/point_samples.h"

namespace {

double angleDegrees(Vec3f a, Vec3f b, bool signedAngle) {
    double d = (double)a.x * b.x + (double)a.y * b.y + (double)a.z * b.z;
    if (!signedAngle) d = std::fabs(d);
    d = std::min(1.0, std::max(-1.0, d));
    return std::acos(d) * 180 / 3.14159265358979323846;
}

bool prepare(std::vector<TreeNode>& nodes, const PointPrepOptions& o, int threads, PointPrepReport* report,
             bool hasNormals = false) {
    WorkerPool pool(threads);
    return preparePoints(nodes.size(), nodes.data(), hasNormals, o, &pool, report);
}

struct NormalCase {
    SampleShape shape;
    int count;
    double meanLimit, p95Limit;  // degrees
};

// Estimated normals against the surface's, sign ignored.
TEST(PointNormals, CloseToTheSurfaces) {
    const NormalCase cases[] = {
        {SampleShape::Sphere, 200000, 3, 8},
        {SampleShape::Torus, 200000, 3, 8},
        {SampleShape::Terrain, 100000, 3, 8},
        // Range noise of a tenth of the spacing.
        {SampleShape::NoisyPlane, 100000, 4, 9},
        // A point's 16 nearest lie on its own scan line, which spans no plane.
        {SampleShape::ScanLines, 150000, 3, 8},
    };
    for (const NormalCase& c : cases) {
        SampledCloud cloud = sampleSurface(c.shape, c.count, 7);
        PointPrepReport report;
        ASSERT_TRUE(prepare(cloud.nodes, PointPrepOptions(), availableProcessorCount(), &report));
        EXPECT_EQ(report.estimated, (size_t)c.count);
        std::vector<double> err;
        for (size_t i = 0; i < cloud.nodes.size(); i++) err.push_back(angleDegrees(cloud.nodes[i].normal, cloud.truth[i], false));
        double mean = 0;
        for (double e : err) mean += e;
        mean /= (double)err.size();
        std::sort(err.begin(), err.end());
        const double p95 = err[err.size() * 95 / 100];
        std::printf("%s: mean error %.3f degrees, 95 %% within %.3f\n", sampleShapeName(c.shape), mean, p95);
        EXPECT_LE(mean, c.meanLimit) << sampleShapeName(c.shape);
        EXPECT_LE(p95, c.p95Limit) << sampleShapeName(c.shape);
        for (const TreeNode& n : cloud.nodes) {
            ASSERT_NEAR(std::sqrt(n.normal.x * n.normal.x + n.normal.y * n.normal.y + n.normal.z * n.normal.z), 1, 1e-5);
            ASSERT_GT(n.radius, 0);
            ASSERT_EQ(n.prep.useCount, 1);
        }
    }
}

struct OrientCase {
    const char* name;
    SampleShape shape;
    PointOrient orient;
    Vec3f sensor;
    bool towardsSensor;  // else the truth's side
    double share;         // of the points at least
};

// Share of normals on the right side: outward for the closed shapes, up
// for the open ones, towards the sensor where one is given.
TEST(PointOrientation, RightSideForNearlyAllPoints) {
    const OrientCase cases[] = {
        {"sphere auto", SampleShape::Sphere, ORIENT_AUTO, {0, 0, 0}, false, 0.995},
        {"torus auto", SampleShape::Torus, ORIENT_AUTO, {0, 0, 0}, false, 0.995},
        {"terrain auto", SampleShape::Terrain, ORIENT_AUTO, {0, 0, 0}, false, 0.995},
        {"lens auto", SampleShape::Lens, ORIENT_AUTO, {0, 0, 0}, false, 0.995},
        {"noisy plane auto", SampleShape::NoisyPlane, ORIENT_AUTO, {0, 0, 0}, false, 0.995},
        {"terrain up", SampleShape::Terrain, ORIENT_UP, {0, 0, 0}, false, 1},
        {"noisy plane up", SampleShape::NoisyPlane, ORIENT_UP, {0, 0, 0}, false, 1},
        // From inside the sphere every normal faces in.
        {"sphere from its centre", SampleShape::Sphere, ORIENT_SENSOR, {0, 0, 0}, true, 1},
        {"terrain from above", SampleShape::Terrain, ORIENT_SENSOR, {0.3f, -0.2f, 5}, true, 1},
    };
    for (const OrientCase& c : cases) {
        SampledCloud cloud = sampleSurface(c.shape, 60000, 11);
        PointPrepOptions o;
        o.orient = c.orient;
        o.sensor = c.sensor;
        PointPrepReport report;
        ASSERT_TRUE(prepare(cloud.nodes, o, availableProcessorCount(), &report)) << c.name;
        size_t right = 0;
        for (size_t i = 0; i < cloud.nodes.size(); i++) {
            const TreeNode& n = cloud.nodes[i];
            const Vec3f to = c.towardsSensor ? Vec3f{c.sensor.x - n.center.x, c.sensor.y - n.center.y, c.sensor.z - n.center.z}
                                             : cloud.truth[i];
            if (n.normal.x * to.x + n.normal.y * to.y + n.normal.z * to.z > 0) right++;
        }
        std::printf("%s: %.3f %% right\n", c.name, 100.0 * (double)right / (double)cloud.nodes.size());
        EXPECT_GE((double)right, c.share * (double)cloud.nodes.size()) << c.name << ": " << right << " right";
    }
}

// The graph carries one sign across the whole part: a sphere whose raw
// normals alternate in sign comes out all outward too.
TEST(PointOrientation, AutoIgnoresTheGivenSigns) {
    SampledCloud cloud = sampleSurface(SampleShape::Sphere, 20000, 3);
    // Two separate spheres: each part is turned on its own.
    SampledCloud other = sampleSurface(SampleShape::Sphere, 20000, 4);
    for (size_t i = 0; i < other.nodes.size(); i++) {
        other.nodes[i].center.x += 5;
        cloud.nodes.push_back(other.nodes[i]);
        cloud.truth.push_back(other.truth[i]);
    }
    PointPrepReport report;
    ASSERT_TRUE(prepare(cloud.nodes, PointPrepOptions(), 3, &report));
    size_t right = 0;
    for (size_t i = 0; i < cloud.nodes.size(); i++) {
        const Vec3f n = cloud.nodes[i].normal, t = cloud.truth[i];
        if (n.x * t.x + n.y * t.y + n.z * t.z > 0) right++;
    }
    EXPECT_GE((double)right, 0.995 * (double)cloud.nodes.size());
}

// The input's normals stay (made unit length) unless estimation is asked for.
TEST(PointNormals, InputNormalsKeptUnlessEstimated) {
    for (bool keep : {true, false}) {
        SampledCloud cloud = sampleSurface(SampleShape::Terrain, 5000, 5);
        for (TreeNode& n : cloud.nodes) n.normal = {0, 3, 4};
        PointPrepOptions o;
        o.keepNormals = keep;
        o.orient = ORIENT_UP;
        PointPrepReport report;
        ASSERT_TRUE(prepare(cloud.nodes, o, 2, &report, true));
        EXPECT_EQ(report.estimated, keep ? 0u : cloud.nodes.size());
        size_t given = 0;
        for (const TreeNode& n : cloud.nodes)
            if (n.normal.x == 0 && n.normal.y == 0.6f && n.normal.z == 0.8f) given++;
        EXPECT_EQ(given, keep ? cloud.nodes.size() : 0u) << "keep " << keep;
        for (const TreeNode& n : cloud.nodes) ASSERT_GT(n.radius, 0);
    }
}

// Inputs with and without normals in one model: a point with a normal
// keeps it (made unit length, never turned), a point whose normal is zero
// gets one estimated and oriented; auto carries the given normals' side
// on to their part (here the given ones face in), and a part without
// given normals is turned on its own as ever.
TEST(PointNormals, GivenNormalsKeptWhereTheInputHasThem) {
    const struct {
        const char* name;
        PointOrient orient;
        int side;  // of the estimated ones of the sphere: +1 outward, -1 inward, 0 up
    } cases[] = {
        {"auto", ORIENT_AUTO, -1},
        {"up", ORIENT_UP, 0},
        {"sensor at the centre", ORIENT_SENSOR, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SampledCloud cloud = sampleSurface(SampleShape::Sphere, 40000, 9);
        // One input, the half at x < 0, with normals facing in (and not of
        // unit length); the other half and a second sphere without.
        std::vector<Vec3f> given(cloud.nodes.size(), Vec3f{0, 0, 0});
        for (size_t i = 0; i < cloud.nodes.size(); i++)
            if (cloud.nodes[i].center.x < 0) {
                const Vec3f t = cloud.truth[i];
                given[i] = {-2.5f * t.x, -2.5f * t.y, -2.5f * t.z};
                cloud.nodes[i].normal = given[i];
            }
        const size_t sphere = cloud.nodes.size();
        if (c.orient == ORIENT_AUTO) {
            SampledCloud other = sampleSurface(SampleShape::Sphere, 20000, 10);
            for (size_t i = 0; i < other.nodes.size(); i++) {
                other.nodes[i].center.x += 5;
                cloud.nodes.push_back(other.nodes[i]);
                cloud.truth.push_back(other.truth[i]);
                given.push_back({0, 0, 0});
            }
        }
        PointPrepOptions o;
        o.orient = c.orient;
        PointPrepReport report;
        ASSERT_TRUE(prepare(cloud.nodes, o, 3, &report, true));
        size_t estimated = 0, wrongSide = 0, otherOutward = 0;
        std::vector<double> err;
        for (size_t i = 0; i < cloud.nodes.size(); i++) {
            const TreeNode& node = cloud.nodes[i];
            const Vec3f n = node.normal, t = cloud.truth[i];
            if (given[i].x != 0 || given[i].y != 0 || given[i].z != 0) {
                const Vec3f want = unitOr001(given[i]);
                ASSERT_EQ(std::memcmp(&n, &want, sizeof n), 0) << "point " << i;
                continue;
            }
            estimated++;
            err.push_back(angleDegrees(n, t, false));
            const float out = n.x * t.x + n.y * t.y + n.z * t.z;
            if (i >= sphere) {
                if (out > 0) otherOutward++;
            } else if (c.side == 0 ? n.z < 0 : c.side * out <= 0) {
                wrongSide++;
            }
        }
        EXPECT_EQ(report.estimated, estimated);
        double mean = 0;
        for (double e : err) mean += e;
        mean /= (double)err.size();
        std::sort(err.begin(), err.end());
        EXPECT_LE(mean, 3);
        EXPECT_LE(err[err.size() * 95 / 100], 8);
        EXPECT_LE((double)wrongSide, (c.orient == ORIENT_AUTO ? 0.005 : 0) * (double)estimated) << wrongSide << " on the wrong side";
        if (c.orient == ORIENT_AUTO) {
            EXPECT_GE((double)otherOutward, 0.995 * (double)(cloud.nodes.size() - sphere));
        }
    }
}

// Points with the same position bits: the first in input order is kept,
// whatever its neighbours in the grid; -0 and +0 are different bits.
TEST(PointPrep, DuplicatesBecomeOnePoint) {
    SampledCloud cloud = sampleSurface(SampleShape::Sphere, 3000, 9);
    std::vector<TreeNode> nodes = cloud.nodes;
    std::vector<int> expectUse(nodes.size(), 1);
    // Copies of every 10th point, one of them three times, spread through the array.
    const size_t original = nodes.size();
    for (size_t i = 0; i < original; i += 10) {
        nodes.push_back(nodes[i]);
        expectUse.push_back(0);
    }
    // Two copies of point 5 in front of everything: the first of them is kept.
    const TreeNode copy = nodes[5];
    nodes.insert(nodes.begin(), 2, copy);
    expectUse.insert(expectUse.begin(), {1, 0});
    expectUse[7] = 0;
    TreeNode zero = TreeNode(), negativeZero = TreeNode();
    negativeZero.center = {-0.0f, 0, 0};
    nodes.push_back(zero);
    expectUse.push_back(1);
    nodes.push_back(negativeZero);
    expectUse.push_back(1);
    nodes.push_back(zero);
    expectUse.push_back(0);
    for (int threads : {1, 4}) {
        std::vector<TreeNode> run = nodes;
        PointPrepReport report;
        ASSERT_TRUE(prepare(run, PointPrepOptions(), threads, &report));
        size_t dropped = 0;
        for (size_t i = 0; i < run.size(); i++) {
            EXPECT_EQ(run[i].prep.useCount, expectUse[i]) << "point " << i << ", " << threads << " threads";
            if (!expectUse[i]) dropped++;
        }
        EXPECT_EQ(report.duplicates, dropped);
        EXPECT_EQ(report.estimated, run.size() - dropped);
    }
}

// The neighbours are the exact k nearest, ties to the smaller index, also
// where clusters are far apart, points lie on a lattice (many equal
// distances) and outliers sit far from every cell; the same when asked for
// some points only.
TEST(PointNeighbours, SameAsBruteForce) {
    std::vector<TreeNode> nodes;
    auto add = [&](float x, float y, float z) {
        TreeNode n = TreeNode();
        n.center = {x, y, z};
        nodes.push_back(n);
    };
    SampledCloud sphere = sampleSurface(SampleShape::Sphere, 3000, 2);
    for (const TreeNode& n : sphere.nodes) add(n.center.x * 0.01f, n.center.y * 0.01f, n.center.z * 0.01f);
    for (int x = 0; x < 12; x++)
        for (int y = 0; y < 12; y++) add(10 + x * 0.125f, y * 0.125f, 0);
    add(1000, 0, 0);
    add(-300, 40, 700);
    add(10.0625f, 0.0625f, 0.001f);
    for (int k : {1, 8, 16, 40}) {
        WorkerPool pool(3);
        PointGrid grid;
        size_t duplicates = 0;
        ASSERT_TRUE(buildPointGrid(nodes.size(), nodes.data(), k, &pool, &grid, &duplicates));
        ASSERT_EQ(grid.count, nodes.size());
        std::vector<std::vector<uint32_t>> found(grid.count);
        std::mutex lock;
        ASSERT_TRUE(forEachNeighbourhood(grid, k, &pool, [&](uint32_t i, const uint32_t* nb, const float*, int m) {
            std::lock_guard<std::mutex> hold(lock);
            found[i].assign(nb, nb + m);
        }));
        // Asked for some points only (every 7th, the last ones far out), in no particular order.
        std::vector<uint32_t> some;
        for (uint32_t i = (uint32_t)grid.count; i-- > 0;)
            if (i % 7 == 3 || i + 3 >= grid.count) some.push_back(i);
        std::vector<std::vector<uint32_t>> foundSome(grid.count);
        std::vector<int> visits(grid.count, 0);
        ASSERT_TRUE(forEachNeighbourhood(
            grid, k, &pool,
            [&](uint32_t i, const uint32_t* nb, const float*, int m) {
                std::lock_guard<std::mutex> hold(lock);
                foundSome[i].assign(nb, nb + m);
                visits[i]++;
            },
            some.data(), some.size()));
        for (uint32_t i = 0; i < grid.count; i++) {
            const bool listed = i % 7 == 3 || i + 3 >= grid.count;
            ASSERT_EQ(visits[i], listed ? 1 : 0) << "point " << i << ", k " << k;
            if (listed) {
                ASSERT_EQ(foundSome[i], found[i]) << "point " << i << ", k " << k;
            }
        }
        for (uint32_t i = 0; i < grid.count; i++) {
            std::vector<std::pair<float, uint32_t>> all;
            for (uint32_t j = 0; j < grid.count; j++) {
                if (j == i) continue;
                const Vec3f a = grid.pos[i], b = grid.pos[j];
                const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
                all.push_back({dx * dx + dy * dy + dz * dz, j});
            }
            std::sort(all.begin(), all.end());
            std::vector<uint32_t> want;
            for (int j = 0; j < k; j++) want.push_back(all[(size_t)j].second);
            ASSERT_EQ(found[i], want) << "point " << i << " at " << grid.pos[i].x << " " << grid.pos[i].y << ", k " << k;
        }
    }
}

// The same bits at any thread count: normals, radii and marks.
TEST(PointPrep, SameBitsOnEveryThreadCount) {
    SampledCloud torus = sampleSurface(SampleShape::Torus, 150000, 21);
    // A duplicate in the mix.
    torus.nodes.push_back(torus.nodes[100]);
    for (PointOrient orient : {ORIENT_AUTO, ORIENT_UP}) {
        PointPrepOptions o;
        o.orient = orient;
        std::vector<TreeNode> first;
        for (int threads : {1, 2, 3, 8, availableProcessorCount()}) {
            std::vector<TreeNode> run = torus.nodes;
            PointPrepReport report;
            ASSERT_TRUE(prepare(run, o, threads, &report));
            if (first.empty()) {
                first = run;
                continue;
            }
            EXPECT_EQ(std::memcmp(first.data(), run.data(), sizeof(TreeNode) * run.size()), 0)
                << threads << " threads, orient " << orient;
        }
    }
}

// Tiny clouds: a lone point, two, three on a line; all come out usable.
TEST(PointPrep, TinyClouds) {
    for (int count : {0, 1, 2, 3}) {
        std::vector<TreeNode> nodes((size_t)count, TreeNode());
        for (int i = 0; i < count; i++) nodes[(size_t)i].center = {(float)i, 0, 0};
        PointPrepReport report;
        ASSERT_TRUE(prepare(nodes, PointPrepOptions(), 2, &report)) << count;
        for (const TreeNode& n : nodes) {
            EXPECT_GT(n.radius, 0) << count;
            EXPECT_TRUE(std::isfinite(n.radius)) << count;
            EXPECT_FLOAT_EQ(n.normal.x * n.normal.x + n.normal.y * n.normal.y + n.normal.z * n.normal.z, 1) << count;
        }
    }
}

// A point off the finite range stays out of every neighbourhood and is
// marked for the tree to drop; the others come out as without it.
TEST(PointPrep, NonFinitePointsLeftOut) {
    SampledCloud cloud = sampleSurface(SampleShape::Sphere, 4000, 8);
    std::vector<TreeNode> clean = cloud.nodes;
    PointPrepReport report;
    ASSERT_TRUE(prepare(clean, PointPrepOptions(), 2, &report));
    std::vector<TreeNode> dirty = cloud.nodes;
    TreeNode bad = TreeNode();
    bad.center = {NAN, 0, 0};
    dirty.insert(dirty.begin() + 10, bad);
    bad.center = {0, INFINITY, 0};
    dirty.push_back(bad);
    ASSERT_TRUE(prepare(dirty, PointPrepOptions(), 2, &report));
    EXPECT_EQ(dirty[10].prep.useCount, 0);
    EXPECT_EQ(dirty.back().prep.useCount, 0);
    EXPECT_EQ(report.duplicates, 0u);
    dirty.erase(dirty.begin() + 10);
    dirty.pop_back();
    EXPECT_EQ(std::memcmp(clean.data(), dirty.data(), sizeof(TreeNode) * clean.size()), 0);
}

}  // namespace
