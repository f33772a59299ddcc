// A point model split into chunks and each chunk prepared apart, against
// the preparation of the whole model as LumvekPoints does it: with the
// orientation up or towards a sensor the chunks' own points are the single
// build's, bit for bit, at any chunk count; with the automatic one their
// normals' signs agree with it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "make/worker_pool.h"
#include "platform/file_system.h"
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

// LumvekPoints' options as parsed from the words given.
PointOptions parsedOptions(std::vector<std::string> words) {
    PointOptions o;
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(&w[0]);
    for (int i = 0; i < (int)argv.size();) {
        const int took = parsePointOption((int)argv.size(), argv.data(), i, "--neighbours", &o);
        EXPECT_GT(took, 0) << argv[(size_t)i];
        if (took <= 0) break;
        i += took;
    }
    return o;
}

struct ChunkedRun {
    int threads = 2;           // of the chunks' preparation
    size_t mostReference = 0;  // the split's reference points at most; 0: its default
};

// The chunks' own kept points, sorted; empty with a failure when a step fails.
std::vector<PointBits> chunkedBuild(const std::vector<std::string>& inputs, const std::vector<std::string>& options,
                                    int chunks, const TempDir& dir, const ChunkedRun& run = ChunkedRun()) {
    std::vector<PointBits> out;
    const std::string work = dir.file("chunks" + std::to_string(chunks));
    if (run.mostReference == 0) {
        std::vector<std::string> args = {"-k", std::to_string(chunks)};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), inputs.begin(), inputs.end());
        args.push_back(work);
        const RunResult split = runSplit(args);
        EXPECT_EQ(split.status, 0) << split.err;
    } else {
        PointSplitJob job;
        for (const std::string& in : inputs) job.inputs.push_back(in.c_str());
        job.outDir = work;
        job.chunks = chunks;
        job.points = parsedOptions(options);
        job.mostReference = run.mostReference;
        makeFolder(work.c_str());
        testing::internal::CaptureStdout();
        const bool split = splitPoints(job);
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(split);
    }
    const std::vector<std::string> names = listedChunks(work);
    EXPECT_EQ(names.size(), (size_t)chunks);
    WorkerPool pool(run.threads);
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
// copies > 1: that many of the surface, each of count / copies points, 3
// units apart along x.
TestCloud mapCloud(SampleShape shape, int count, double metres, int copies = 1) {
    TestCloud c;
    for (int copy = 0; copy < copies; copy++) {
        const SampledCloud s = sampleSurface(shape, count / copies, 7 + (uint32_t)copy);
        for (size_t i = 0; i < s.nodes.size(); i++) {
            const Vec3f p = s.nodes[i].center;
            c.xyz.insert(c.xyz.end(), {512345.25 + metres * (p.x + 3 * copy), 5401234.5 + metres * p.y, 310 + metres * p.z});
            c.rgb.insert(c.rgb.end(), {(uint8_t)(i * 7), (uint8_t)(i * 13), (uint8_t)(i * 29)});
        }
    }
    const size_t sampled = c.size();
    for (size_t i = 0; i < sampled; i += 40) {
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
        const std::vector<PointBits> single = singleBuild(inputs, parsedOptions(c.options));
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

// The normals of chunked whose sign differs from single's; a failure where
// anything else differs.
size_t signsDiffering(std::vector<PointBits> single, std::vector<PointBits> chunked) {
    EXPECT_EQ(chunked.size(), single.size());
    if (chunked.size() != single.size()) return single.size();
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
        EXPECT_TRUE(unsign(single[i]) == unsign(chunked[i])) << "point " << i;
        if (unsign(single[i]) != unsign(chunked[i])) return single.size();
        differ += single[i] != chunked[i];
    }
    return differ;
}

// With the automatic orientation each chunk propagates the sign over its
// own graph (halo included) and turns each part of it to agree with the
// reference points the split oriented over the whole model: closed
// surfaces cut into open pieces face out as in the single build, a
// terrain up. With a sparse reference (a tenth of the points, as a model
// far above a million points has) too, and where it is too sparse for a
// thin part, no worse than each chunk alone.
TEST(PointSplit, AutomaticOrientationAgreesWithTheSingleBuild) {
    struct Case {
        const char* name;
        SampleShape shape;
        int copies;
        double metres;
        size_t mostReference;  // 0: the split's default (here every point)
        double mostDiffering;  // share of the points
    };
    const Case cases[] = {
        {"terrain", SampleShape::Terrain, 1, 200, 0, 0},
        {"sphere", SampleShape::Sphere, 1, 50, 0, 0.005},
        {"torus", SampleShape::Torus, 1, 50, 0, 0.005},
        {"two spheres", SampleShape::Sphere, 2, 50, 0, 0.005},
        {"terrain, sparse reference", SampleShape::Terrain, 1, 200, 4000, 0},
        {"sphere, sparse reference", SampleShape::Sphere, 1, 50, 4000, 0.005},
        {"torus, sparse reference", SampleShape::Torus, 1, 50, 4000, 0.005},
        {"two spheres, sparse reference", SampleShape::Sphere, 2, 50, 4000, 0.005},
        {"lens", SampleShape::Lens, 1, 50, 0, 0.005},
        // The reference's neighbourhoods reach across the lens: its votes
        // cancel out, and each piece (both sides) turns by its own shape.
        {"lens, sparse reference", SampleShape::Lens, 1, 50, 4000, 0.005},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::vector<std::string> inputs = writeTiles(mapCloud(c.shape, 40000, c.metres, c.copies), dir);
        const std::vector<PointBits> single = singleBuild(inputs, PointOptions());
        for (int chunks : {2, 8, 16}) {
            SCOPED_TRACE(std::to_string(chunks) + " chunks");
            ChunkedRun run;
            run.mostReference = c.mostReference;
            const size_t differ = signsDiffering(single, chunkedBuild(inputs, {}, chunks, dir, run));
            std::printf("[ --orient auto, %s in %d chunks: %zu of %zu normals differ in sign from the single build ]\n",
                        c.name, chunks, differ, single.size());
            EXPECT_LE((double)differ, c.mostDiffering * (double)single.size());
        }
    }
}

// The split's reference and the chunks' votes give the same bits on one
// thread as on several.
TEST(PointSplit, AutomaticOrientationIsTheSameOnAnyThreadCount) {
    TempDir dir;
    const std::vector<std::string> inputs = writeTiles(mapCloud(SampleShape::Torus, 30000, 50), dir);
    ChunkedRun one, four;
    one.threads = 1, four.threads = 4;
    one.mostReference = four.mostReference = 5000;
    setenv("LUMVEK_THREADS", "1", 1);
    const std::vector<PointBits> a = chunkedBuild(inputs, {}, 8, dir, one);
    setenv("LUMVEK_THREADS", "4", 1);
    const std::vector<PointBits> b = chunkedBuild(inputs, {}, 8, dir, four);
    unsetenv("LUMVEK_THREADS");
    ASSERT_FALSE(a.empty());
    EXPECT_TRUE(a == b);
}

// Refusals: a bad input names its file and line, and leaves nothing; a halo
// too narrow for the neighbourhoods fails the chunk with the width to use;
// a chunk file cut short fails with what it lacks.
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

    // A chunk of an automatic orientation cut short inside its reference points.
    const RunResult whole = runSplit({"-k", "2", inputs[0], inputs[1], dir.file("auto")});
    ASSERT_EQ(whole.status, 0) << whole.err;
    const std::string bytes = readFile(dir.file("auto/chunk-0001.ply"));
    ASSERT_NE(bytes.find("element lumvek_reference "), std::string::npos);
    writeFile(dir.file("auto/chunk-0001.ply"), bytes.substr(0, bytes.size() - 10));
    const RunResult cut = runChunk({dir.file("auto/chunk-0001.ply"), dir.file("auto/chunk-0001.lv")});
    EXPECT_EQ(cut.status, 1);
    EXPECT_NE(cut.err.find(dir.file("auto/chunk-0001.ply") + ": the file ends inside its reference points"), std::string::npos)
        << cut.err;
    EXPECT_FALSE(fileExists(dir.file("auto/chunk-0001.lv")));
}

}  // namespace
