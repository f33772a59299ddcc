// A point model split into chunks and each chunk prepared apart, against
// the preparation of the whole model as LumvekPoints does it: with the
// orientation up or towards a sensor the chunks' own points are the single
// build's, bit for bit, at any chunk count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "make/worker_pool.h"
#include "points/point_model.h"
#include "points/point_prep.h"
#include "split/chunk_build.h"
#include "split/point_split.h"
#include "tests/make/make_fixtures.h"
#include "tests/points/point_files.h"
#include "tests/points/point_samples.h"
#include "tests/split/split_fixtures.h"

namespace {

// A prepared point as bits: centre, normal, radius, colour.
typedef std::tuple<uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t> PointBits;

uint32_t bitsOf(float v) {
    uint32_t b;
    std::memcpy(&b, &v, 4);
    return b;
}

PointBits pointBits(const TreeNode& t) {
    return PointBits(bitsOf(t.center.x), bitsOf(t.center.y), bitsOf(t.center.z), bitsOf(t.normal.x), bitsOf(t.normal.y),
                     bitsOf(t.normal.z), bitsOf(t.radius), (uint32_t)t.r << 16 | (uint32_t)t.g << 8 | t.b);
}

// What a single LumvekPoints build prepares: the kept points, sorted.
std::vector<PointBits> singleBuild(const std::vector<std::string>& inputs, const PointOptions& o) {
    std::vector<PointBits> out;
    std::vector<PointCloud> clouds(inputs.size());
    PointModel model;
    size_t total = 0;
    for (size_t n = 0; n < inputs.size(); n++) {
        std::string error;
        EXPECT_TRUE(readPoints(inputs[n].c_str(), o.read, &clouds[n], &error)) << error;
        addToPointModel(&model, clouds[n]);
        total += clouds[n].count;
    }
    double origin[3];
    pointModelOrigin(model, origin);
    const bool kept = model.normals && o.prep.keepNormals;
    std::vector<TreeNode> nodes(total);
    std::memset((void*)nodes.data(), 0, sizeof(TreeNode) * total);
    size_t at = 0;
    for (const PointCloud& c : clouds) {
        placePoints(c, origin, o.preferIntensity, kept, nodes.data() + at, 0, c.count);
        at += c.count;
    }
    PointPrepOptions prep = o.prep;
    prep.sensor = {(float)(o.sensor[0] - origin[0]), (float)(o.sensor[1] - origin[1]), (float)(o.sensor[2] - origin[2])};
    WorkerPool pool(3);
    PointPrepReport report;
    EXPECT_TRUE(preparePoints(total, nodes.data(), kept, prep, &pool, &report)) << report.error;
    for (const TreeNode& t : nodes)
        if (t.prep.useCount) out.push_back(pointBits(t));
    std::sort(out.begin(), out.end());
    return out;
}

// The chunks' own kept points, sorted; empty with a failure when a step fails.
std::vector<PointBits> chunkedBuild(const std::vector<std::string>& inputs, const std::vector<std::string>& options,
                                    int chunks, const TempDir& dir) {
    std::vector<PointBits> out;
    std::vector<std::string> args = {"-k", std::to_string(chunks)};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), inputs.begin(), inputs.end());
    const std::string work = dir.file("chunks" + std::to_string(chunks));
    args.push_back(work);
    const RunResult split = runSplit(args);
    EXPECT_EQ(split.status, 0) << split.err;
    const std::vector<std::string> names = listedChunks(work);
    EXPECT_EQ(names.size(), (size_t)chunks);
    WorkerPool pool(2);
    for (const std::string& name : names) {
        PointChunk chunk;
        std::string error;
        testing::internal::CaptureStdout();
        const bool ok = preparePointChunk((work + "/" + name).c_str(), &pool, &chunk, &error);
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(ok) << error;
        if (!ok) return {};
        for (size_t i = 0; i < chunk.count; i++)
            if (chunk.nodes[i].prep.useCount) out.push_back(pointBits(chunk.nodes[i]));
    }
    std::sort(out.begin(), out.end());
    return out;
}

// A sampled surface as map coordinates (scaled to metres about a UTM-like
// place), with colours; every 40th point again, as a scan's overlap gives.
TestCloud mapCloud(SampleShape shape, int count, double metres) {
    const SampledCloud s = sampleSurface(shape, count, 7);
    TestCloud c;
    for (size_t i = 0; i < s.nodes.size(); i++) {
        const Vec3f p = s.nodes[i].center;
        c.xyz.insert(c.xyz.end(), {512345.25 + metres * p.x, 5401234.5 + metres * p.y, 310 + metres * p.z});
        c.rgb.insert(c.rgb.end(), {(uint8_t)(i * 7), (uint8_t)(i * 13), (uint8_t)(i * 29)});
    }
    for (size_t i = 0; i < s.nodes.size(); i += 40) {
        c.xyz.insert(c.xyz.end(), {c.xyz[3 * i], c.xyz[3 * i + 1], c.xyz[3 * i + 2]});
        c.rgb.insert(c.rgb.end(), {1, 2, 3});
    }
    return c;
}

// The cloud as two tiles split at x's median: a text file and a PLY of
// doubles.
std::vector<std::string> writeTiles(const TestCloud& c, const TempDir& dir) {
    std::vector<double> xs;
    for (size_t i = 0; i < c.size(); i++) xs.push_back(c.xyz[3 * i]);
    std::nth_element(xs.begin(), xs.begin() + (std::ptrdiff_t)(xs.size() / 2), xs.end());
    const double mid = xs[xs.size() / 2];
    TestCloud tiles[2];
    for (size_t i = 0; i < c.size(); i++) {
        TestCloud& t = tiles[c.xyz[3 * i] < mid ? 0 : 1];
        t.xyz.insert(t.xyz.end(), c.xyz.begin() + (std::ptrdiff_t)(3 * i), c.xyz.begin() + (std::ptrdiff_t)(3 * i + 3));
        t.rgb.insert(t.rgb.end(), c.rgb.begin() + (std::ptrdiff_t)(3 * i), c.rgb.begin() + (std::ptrdiff_t)(3 * i + 3));
    }
    PlyVariant ply;
    ply.encoding = PLY_LE;
    ply.doubles = true;
    writeFile(dir.file("west.xyz"), textFile(tiles[0], TextVariant()));
    writeFile(dir.file("east.ply"), plyFile(tiles[1], ply));
    return {dir.file("west.xyz"), dir.file("east.ply")};
}

struct ChunkedCase {
    const char* name;
    SampleShape shape;
    int count;
    double metres;
    std::vector<std::string> options;  // LumvekSplit's point options
    std::vector<int> chunks;
};

TEST(PointSplit, ChunksGiveTheSingleBuildsPointsExactly) {
    const ChunkedCase cases[] = {
        {"terrain, up", SampleShape::Terrain, 30000, 200, {"--orient", "up"}, {2, 5, 16}},
        {"sphere, sensor inside", SampleShape::Sphere, 20000, 50, {"--orient", "sensor", "512345.25,5401234.5,310"}, {3, 8}},
        // Neighbourhoods widened along the scan lines, far beyond k.
        {"scan lines, sensor", SampleShape::ScanLines, 20000, 30, {"--orient", "sensor", "512345.25,5401234.5,310"}, {4}},
        {"terrain, up, k 8", SampleShape::Terrain, 20000, 200, {"--orient", "up", "--neighbours", "8"}, {6}},
    };
    for (const ChunkedCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::vector<std::string> inputs = writeTiles(mapCloud(c.shape, c.count, c.metres), dir);
        PointOptions o;
        std::vector<char*> argv;
        std::vector<std::string> words = c.options;
        for (std::string& w : words) argv.push_back(&w[0]);
        for (int i = 0; i < (int)argv.size();) {
            const int took = parsePointOption((int)argv.size(), argv.data(), i, "--neighbours", &o);
            ASSERT_GT(took, 0);
            i += took;
        }
        const std::vector<PointBits> single = singleBuild(inputs, o);
        ASSERT_GT(single.size(), (size_t)c.count * 9 / 10);
        for (int chunks : c.chunks) {
            SCOPED_TRACE(chunks);
            const std::vector<PointBits> chunked = chunkedBuild(inputs, c.options, chunks, dir);
            EXPECT_EQ(chunked.size(), single.size());
            EXPECT_TRUE(chunked == single);
        }
    }
}

// Points on a lattice: many neighbours at the very same distance, where
// only the model's order of ties gives the single build's choice.
TEST(PointSplit, TiesBetweenNeighboursFallAsInTheSingleBuild) {
    TempDir dir;
    TestCloud c;
    for (int i = 0; i < 60; i++)
        for (int j = 0; j < 60; j++) c.xyz.insert(c.xyz.end(), {1000.0 + i * 0.25, 2000.0 + j * 0.25, 5.0 + ((i * 7 + j * 3) % 5) * 0.125});
    writeFile(dir.file("lattice.xyz"), textFile(c, TextVariant()));
    PointOptions o;
    o.prep.orient = ORIENT_UP;
    const std::vector<PointBits> single = singleBuild({dir.file("lattice.xyz")}, o);
    for (int chunks : {3, 7}) {
        SCOPED_TRACE(chunks);
        EXPECT_TRUE(chunkedBuild({dir.file("lattice.xyz")}, {"--orient", "up"}, chunks, dir) == single);
    }
}

// With the automatic orientation each chunk turns its own points over its
// own graph (halo included), each part of it as a whole: up where it is open
// and faces one way. A terrain's chunks so agree with the single build; a
// closed surface cut into open pieces does not (each piece faces up), which
// the counts printed show.
TEST(PointSplit, AutomaticOrientationPerChunk) {
    struct Case {
        SampleShape shape;
        double metres;
        int chunks;
        double mostDiffering;  // share of the points; negative: counted only
    };
    const Case cases[] = {
        {SampleShape::Terrain, 200, 2, 0.001}, {SampleShape::Terrain, 200, 8, 0.001},
        {SampleShape::Sphere, 50, 2, -1},      {SampleShape::Sphere, 50, 8, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(sampleShapeName(c.shape)) + ", " + std::to_string(c.chunks) + " chunks");
        TempDir dir;
        const std::vector<std::string> inputs = writeTiles(mapCloud(c.shape, 40000, c.metres), dir);
        std::vector<PointBits> single = singleBuild(inputs, PointOptions());
        std::vector<PointBits> chunked = chunkedBuild(inputs, {}, c.chunks, dir);
        ASSERT_EQ(chunked.size(), single.size());
        // The same points once the normals' signs are set aside.
        auto unsign = [](PointBits p) {
            std::get<3>(p) &= 0x7FFFFFFFu, std::get<4>(p) &= 0x7FFFFFFFu, std::get<5>(p) &= 0x7FFFFFFFu;
            return p;
        };
        auto byPlace = [](const PointBits& a, const PointBits& b) {
            return std::make_tuple(std::get<0>(a), std::get<1>(a), std::get<2>(a)) <
                   std::make_tuple(std::get<0>(b), std::get<1>(b), std::get<2>(b));
        };
        std::sort(single.begin(), single.end(), byPlace);
        std::sort(chunked.begin(), chunked.end(), byPlace);
        size_t differ = 0;
        for (size_t i = 0; i < single.size(); i++) {
            ASSERT_TRUE(unsign(single[i]) == unsign(chunked[i]));
            differ += single[i] != chunked[i];
        }
        std::printf("[ --orient auto, %s in %d chunks: %zu of %zu normals differ in sign from the single build ]\n",
                    sampleShapeName(c.shape), c.chunks, differ, single.size());
        if (c.mostDiffering >= 0) {
            EXPECT_LE((double)differ, c.mostDiffering * (double)single.size());
        }
    }
}

// Refusals: a bad input names its file and line, and leaves nothing; a halo
// too narrow for the neighbourhoods fails the chunk with the width to use.
TEST(PointSplit, RefusesBadInputsAndHalosTooNarrow) {
    TempDir dir;
    writeFile(dir.file("good.xyz"), "1 2 3\n4 5 6\n7 8 9\n1 5 9\n");
    writeFile(dir.file("bad.xyz"), "1 2 3\n4 five 6\n");
    const RunResult bad = runSplit({dir.file("good.xyz"), dir.file("bad.xyz"), dir.file("out")});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find(dir.file("bad.xyz")), std::string::npos) << bad.err;
    EXPECT_NE(bad.err.find("line 2"), std::string::npos) << bad.err;
    EXPECT_TRUE(listedChunks(dir.file("out")).empty());
    EXPECT_FALSE(fileExists(dir.file("out/chunk-0000.ply")));

    const std::vector<std::string> inputs = writeTiles(mapCloud(SampleShape::Terrain, 20000, 200), dir);
    const RunResult narrow = runSplit({"-k", "4", "--orient", "up", "--halo", "0.5", inputs[0], inputs[1], dir.file("narrow")});
    ASSERT_EQ(narrow.status, 0) << narrow.err;
    const RunResult chunk = runChunk({dir.file("narrow/chunk-0000.ply"), dir.file("narrow/chunk-0000.lv")});
    EXPECT_EQ(chunk.status, 1);
    EXPECT_NE(chunk.err.find(dir.file("narrow/chunk-0000.ply") + ": the neighbours of"), std::string::npos) << chunk.err;
    EXPECT_NE(chunk.err.find("split again with --halo"), std::string::npos) << chunk.err;
    EXPECT_FALSE(fileExists(dir.file("narrow/chunk-0000.lv")));
}

}  // namespace
