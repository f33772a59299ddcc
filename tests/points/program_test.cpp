#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "encoding/format.h"
#include "encoding/tables.h"
#include "lv_fixture.h"
#include "points/lumvek_points.h"
#include "tests/points/point_files.h"

namespace {

int runPoints(std::vector<std::string> args) {
    args.insert(args.begin(), "LumvekPoints");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    return lumvekPoints((int)argv.size(), argv.data());
}

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

uint32_t be32(const std::string& s, size_t at) {
    const uint8_t* p = (const uint8_t*)s.data() + at;
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

// What a written model holds: its comment text and its tree.
struct Model {
    std::string comments;
    uint32_t points = 0;
    bool colors = false;
    std::vector<StoredNode> rootKids;
    Vec3f rootCenter;
    float rootRadius = 0;
};

Model readModel(const std::string& path) {
    Model m;
    const std::string f = readFile(path);
    for (size_t at = 0; at + 20 <= f.size();) {
        const uint32_t length = be32(f, at + 8), flags = be32(f, at + 16);
        if (length < 20 || at + length > f.size()) break;
        if (flags & 2) {
            m.comments = f.substr(at + 20, length - 20);
            m.comments.erase(m.comments.find_last_not_of('\0') + 1);
        } else {
            m.points = be32(f, at + 12);
            m.colors = (flags & 1) != 0;
            m.rootKids = readStoredTree((const uint8_t*)f.data() + at, &m.rootCenter, &m.rootRadius);
        }
        at += length;
    }
    return m;
}

void leafColors(const std::vector<StoredNode>& nodes, std::map<int, int>* counts) {
    for (const StoredNode& n : nodes) {
        if (n.kids.empty()) (*counts)[n.color]++;
        leafColors(n.kids, counts);
    }
}

int colorCode(int r, int g, int b) { return encodeColor((uint8_t)r, (uint8_t)g, (uint8_t)b); }

TestCloud single(int n, double base, uint8_t r, uint8_t g, uint8_t b, int intensity) {
    TestCloud c = gridCloud(n, base, r || g || b, false, intensity > 0 ? 1 : 0);
    for (size_t i = 0; i < c.rgb.size(); i += 3) c.rgb[i] = r, c.rgb[i + 1] = g, c.rgb[i + 2] = b;
    for (uint16_t& v : c.intensity) v = (uint16_t)intensity;
    return c;
}

// Inputs with and without colour make one coloured model: a point without
// RGB takes its intensity as grey, else mid grey; --intensity prefers the
// intensity everywhere. The origin is the centre of all inputs' box,
// rounded to a metre, and the points are stored relative to it.
TEST(LumvekPoints, MixedInputsMakeOneColouredModelAroundOneOrigin) {
    const std::string las = tempPath("mixed_red.las"), xyzi = tempPath("mixed_grey.xyz"), bare = tempPath("mixed_bare.ply"),
                      out = tempPath("mixed.lv");
    // Red points with intensity 255 (of 8 bits), white-by-intensity, and bare.
    TestCloud red = single(70, 500000, 255, 0, 0, 255);
    red.intensity.assign(red.size(), 0);
    red.intensity.back() = 255;
    writeFile(las, lasFile(red, [] {
                  LasVariant v;
                  v.offset[0] = 500000, v.offset[1] = 1000000, v.offset[2] = -250000;
                  return v;
              }()));
    TextVariant withIntensity;
    withIntensity.intensity = true;
    writeFile(xyzi, textFile(single(50, 500010.3, 0, 0, 0, 255), withIntensity));
    PlyVariant doubles;
    doubles.doubles = true;
    doubles.color = PLY_NO_COLOR;
    writeFile(bare, plyFile(single(40, 499990.6, 0, 0, 0, 0), doubles));

    ASSERT_EQ(runPoints({las, xyzi, bare, out}), 0);
    Model m = readModel(out);
    EXPECT_EQ(m.points, 160u);
    EXPECT_TRUE(m.colors);
    // x spans 499987.6 .. 500010.3 + 0.75, y 2 * base .., z -0.5 * base ...
    double mn[3] = {INFINITY, INFINITY, INFINITY}, mx[3] = {-INFINITY, -INFINITY, -INFINITY};
    for (const TestCloud& c : {red, single(50, 500010.3, 0, 0, 0, 255), single(40, 499990.6, 0, 0, 0, 0)})
        for (size_t i = 0; i < c.size(); i++)
            for (int k = 0; k < 3; k++) mn[k] = std::fmin(mn[k], c.xyz[3 * i + k]), mx[k] = std::fmax(mx[k], c.xyz[3 * i + k]);
    char origin[128];
    std::snprintf(origin, sizeof origin, "lumvek_origin %.17g %.17g %.17g\n", std::round((mn[0] + mx[0]) / 2),
                  std::round((mn[1] + mx[1]) / 2), std::round((mn[2] + mx[2]) / 2));
    EXPECT_EQ(m.comments, std::string(origin) + "made by a test\n");
    // Relative to the origin the model lies within a few tens of metres.
    EXPECT_LT(std::fabs(m.rootCenter.x), 30.0f);
    EXPECT_LT(std::fabs(m.rootCenter.y), 30.0f);
    EXPECT_LT(m.rootRadius, 100.0f);

    std::map<int, int> colors;
    leafColors(m.rootKids, &colors);
    EXPECT_EQ(colors[colorCode(255, 0, 0)], 70);
    EXPECT_EQ(colors[colorCode(255, 255, 255)], 50);
    EXPECT_EQ(colors[colorCode(128, 128, 128)], 40);

    // The LAS file's intensity wins with --intensity: 0 but for its last point.
    ASSERT_EQ(runPoints({"--intensity", las, xyzi, bare, out}), 0);
    colors.clear();
    leafColors(readModel(out).rootKids, &colors);
    EXPECT_EQ(colors[colorCode(0, 0, 0)], 69);
    EXPECT_EQ(colors[colorCode(255, 255, 255)], 51);
    EXPECT_EQ(colors[colorCode(255, 0, 0)], 0);
    for (const std::string& p : {las, xyzi, bare, out}) std::remove(p.c_str());
}

// An input's own origin comment does not come through: the model's is the
// one that counts.
TEST(LumvekPoints, AnInputsOriginCommentIsReplaced) {
    const std::string in = tempPath("origin_in.ply"), out = tempPath("origin_out.lv");
    std::string ply = plyFile(gridCloud(30, 100, false, false, 0), PlyVariant());
    ply.insert(ply.find("comment"), "comment lumvek_origin 1 2 3\n");
    writeFile(in, ply);
    ASSERT_EQ(runPoints({in, out}), 0);
    const Model m = readModel(out);
    EXPECT_EQ(m.comments.find("lumvek_origin 1 2 3"), std::string::npos) << m.comments;
    EXPECT_EQ(m.comments.find("lumvek_origin "), 0u) << m.comments;
    EXPECT_FALSE(m.colors);
    std::remove(in.c_str());
    std::remove(out.c_str());
}

// Bad input of any of several inputs, a bad command line, or an output
// that would replace an input: status 1 and no file written.
TEST(LumvekPoints, RefusesWithoutWritingAnything) {
    const std::string good = tempPath("refuse_good.xyz"), bad = tempPath("refuse_bad.xyz"), out = tempPath("refuse.lv");
    const std::string dat = tempPath("refuse_in.dat");
    const std::string datAgain = dat.substr(0, dat.rfind('/')) + "/./" + dat.substr(dat.rfind('/') + 1);
    writeFile(good, textFile(gridCloud(30, 10, false, false, 0), TextVariant()));
    writeFile(dat, readFile(good));
    writeFile(bad, std::string("1 2 3\n4 5 six\n"));
    const std::string goodText = readFile(good);
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::string checked;  // a file that must be left as it was
    } cases[] = {
        {"bad second input", {good, bad, out}, ""},
        {"missing input", {good, tempPath("refuse_none.xyz"), out}, ""},
        {"output is an input", {"--from", "xyz", good, dat, datAgain}, dat},
        {"output named like a point file", {good, bad}, bad},
        {"unknown option", {"--frobnicate", good, out}, ""},
        {"bad --from", {"--from", "obj", good, out}, ""},
        {"bad -k", {"-k", "two", good, out}, ""},
        {"bad sensor", {"--orient", "sensor", "1,2", good, out}, ""},
        {"bad --columns", {"--columns", "x,y,q", good, out}, ""},
        {"no output", {good}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(out.c_str());
        const std::string before = c.checked.empty() ? "" : readFile(c.checked);
        EXPECT_EQ(runPoints(c.args), 1);
        EXPECT_FALSE(exists(out));
        if (!c.checked.empty()) {
            EXPECT_EQ(readFile(c.checked), before);
        }
    }
    EXPECT_EQ(readFile(good), goodText);
    for (const std::string& p : {good, bad, out, dat}) std::remove(p.c_str());
}

void leaves(const std::vector<StoredNode>& nodes, std::vector<const StoredNode*>* out) {
    for (const StoredNode& n : nodes) {
        if (n.kids.empty()) out->push_back(&n);
        leaves(n.kids, out);
    }
}

// Inputs with and without normals: the given normals stay as they are,
// even facing down against --orient up; only the other input's points get
// theirs estimated (and turned up).
TEST(LumvekPoints, GivenNormalsKeptBesideInputsWithout) {
    const std::string withNormals = tempPath("given_down.ply"), bare = tempPath("given_bare.xyz"), out = tempPath("given.lv");
    // Two tiles of one plane, side by side: x 0 .. 0.89 and 1 .. 1.89.
    TestCloud down, none;
    for (int i = 0; i < 20; i++)
        for (int j = 0; j < 20; j++) {
            for (TestCloud* c : {&down, &none}) {
                c->xyz.push_back((c == &none ? 1 : 0) + i * 0.046875);
                c->xyz.push_back(j * 0.046875);
                c->xyz.push_back(0);
            }
            down.normals.insert(down.normals.end(), {0, 0, -1});
        }
    PlyVariant v;
    v.color = PLY_NO_COLOR;
    writeFile(withNormals, plyFile(down, v));
    writeFile(bare, textFile(none, TextVariant()));
    ASSERT_EQ(runPoints({"--orient", "up", withNormals, bare, out}), 0);
    const Model m = readModel(out);
    ASSERT_EQ(m.points, 800u);
    std::vector<const StoredNode*> all;
    leaves(m.rootKids, &all);
    ASSERT_EQ(all.size(), 800u);
    // The origin is at x = 1: the first tile lies at negative x.
    int given = 0, estimated = 0;
    for (const StoredNode* n : all) {
        const float z = NormalTable[n->normalCode].z;
        if (n->c.x < -0.05f) {
            EXPECT_LT(z, -0.99f) << "a given normal at x " << n->c.x;
            given++;
        } else {
            EXPECT_GT(z, 0.99f) << "an estimated normal at x " << n->c.x;
            estimated++;
        }
    }
    EXPECT_EQ(given, 400);
    EXPECT_EQ(estimated, 400);
    for (const std::string& p : {withNormals, bare, out}) std::remove(p.c_str());
}

// The options that pass through to the preparation and the readers are
// taken: a run with each builds a model of all points.
TEST(LumvekPoints, OptionsAreAccepted) {
    const std::string in = tempPath("options.txt"), out = tempPath("options.lv");
    std::string text = "z;x;y;w\n";
    for (int i = 0; i < 40; i++) text += std::to_string(i % 5) + ";" + std::to_string(i / 5) + ";" + std::to_string(i * 0.5) + ";q\n";
    writeFile(in, text);
    const std::vector<std::vector<std::string>> runs = {
        {"--columns", "z,x,y,skip", in, out},
        {"--from", "csv", "--columns", "x,y,z,-", "--normals", "estimate", "--orient", "up", "-k", "12", in, out},
        {"--columns", "x,y,z,skip", "--orient", "sensor", "1,2.5,-3e2", "--normals", "keep", in, out},
    };
    for (const auto& args : runs) {
        std::remove(out.c_str());
        EXPECT_EQ(runPoints(args), 0);
        EXPECT_EQ(readModel(out).points, 40u);
    }
    std::remove(in.c_str());
    std::remove(out.c_str());
}

// The preparation prints its stages as the other stages are printed, in
// order; the duplicates dropped get a line of their own.
TEST(LumvekPoints, PrintsEachStage) {
    const std::string bare = tempPath("stages_bare.xyz"), withNormals = tempPath("stages_normals.ply"),
                      out = tempPath("stages.lv");
    // 30 points and 3 of them again.
    std::string text = textFile(gridCloud(30, 10, false, false, 0), TextVariant());
    text += text.substr(0, text.find('\n', text.find('\n', text.find('\n') + 1) + 1) + 1);
    writeFile(bare, text);
    writeFile(withNormals, plyFile(gridCloud(30, 10, false, true, 0), PlyVariant()));
    const char* estimated[] = {"Finding neighbours... Done.\n",
                               "Removed 3 duplicate points.\n",
                               "Computing normals and splat sizes... Done.\n",
                               "Orienting normals... Done.\n",
                               "Initializing tree... Removed 3 vertices... Done.\n",
                               "Building tree... ",
                               "Writing... Done.\n"};
    const char* kept[] = {"Finding neighbours... Done.\n", "Keeping the input's normals... Done.\n",
                          "Computing splat sizes... Done.\n", "Initializing tree... Done.\n", "Writing... Done.\n"};
    const struct {
        const char* name;
        std::vector<std::string> args;
        std::vector<const char*> lines;  // in this order
        std::vector<const char*> absent;
    } cases[] = {
        {"estimated, auto", {bare, out}, {std::begin(estimated), std::end(estimated)}, {"Keeping"}},
        {"estimated, up", {"--orient", "up", bare, out}, {std::begin(estimated), std::end(estimated)}, {"Keeping"}},
        {"kept", {withNormals, out}, {std::begin(kept), std::end(kept)}, {"Orienting", "Removed", "Computing normals"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStdout();
        const int status = runPoints(c.args);
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(status, 0);
        size_t at = 0;
        for (const char* line : c.lines) {
            const size_t found = printed.find(line, at);
            EXPECT_NE(found, std::string::npos) << "\"" << line << "\" after " << at << " in\n" << printed;
            if (found != std::string::npos) at = found + std::strlen(line);
        }
        for (const char* word : c.absent) EXPECT_EQ(printed.find(word), std::string::npos) << printed;
    }
    for (const std::string& p : {bare, withNormals, out}) std::remove(p.c_str());
}

// The file is the same bytes at any thread count.
TEST(LumvekPoints, SameBytesAtAnyThreadCount) {
    const std::string in = tempPath("threads.ply"), out = tempPath("threads.lv");
    PlyVariant v;
    v.encoding = PLY_LE;
    writeFile(in, plyFile(gridCloud(40000, 1000, true, true, 4095), v));
    const char* saved = std::getenv("LUMVEK_THREADS");
    const std::string restore = saved ? saved : "";
    std::string first;
    for (const char* threads : {"1", "2", "3", "8"}) {
        SCOPED_TRACE(threads);
        setenv("LUMVEK_THREADS", threads, 1);
        ASSERT_EQ(runPoints({in, out}), 0);
        const std::string bytes = readFile(out);
        if (first.empty()) first = bytes;
        EXPECT_TRUE(bytes == first);
    }
    if (saved) setenv("LUMVEK_THREADS", restore.c_str(), 1);
    else unsetenv("LUMVEK_THREADS");
    std::remove(in.c_str());
    std::remove(out.c_str());
}

}  // namespace
