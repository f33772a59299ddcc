#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/make/make_fixtures.h"
#include "tools/genmesh.h"

namespace {

// A grid of side x side vertices as a PLY: two triangles a cell, except
// that every quadEvery-th cell is one quad; badFace >= 0 points the first
// triangle from that face on past the last vertex. unused more vertices
// follow that no face names.
std::string gridPly(int side, int quadEvery, int badFace = -1, int unused = 0) {
    Bytes body;
    for (int y = 0; y < side; y++)
        for (int x = 0; x < side; x++)
            body.vertex((float)x, (float)y, (float)((x * 7 + y * 3) % 5) * 0.1f);
    for (int i = 0; i < unused; i++) body.vertex((float)(i % side), (float)(i / side), 2);
    int faces = 0;
    for (int y = 0; y + 1 < side; y++)
        for (int x = 0; x + 1 < side; x++) {
            const int a = y * side + x, b = a + 1, c = a + side, d = c + 1;
            const int cell = y * (side - 1) + x;
            if (quadEvery > 0 && cell % quadEvery == quadEvery - 1) {
                body.u8(4).i32(a).i32(b).i32(d).i32(c);
                faces++;
                continue;
            }
            const bool bad = badFace >= 0 && faces >= badFace;
            if (bad) badFace = -1;
            body.face(bad ? side * side : a, b, d);
            body.face(a, d, c);
            faces += 2;
        }
    return plyHeader(side * side + unused, faces) + body.s;
}

struct ThreadInput {
    std::string name, ply;
};

// Runs LumvekMake with LUMVEK_THREADS set; the file's bytes, or "" on failure.
std::string makeWith(int threads, const std::vector<std::string>& args, const std::string& out) {
    setenv("LUMVEK_THREADS", std::to_string(threads).c_str(), 1);
    RunResult r = runMake(args);
    unsetenv("LUMVEK_THREADS");
    EXPECT_EQ(r.status, 0) << threads << " threads: " << r.err;
    return r.status == 0 ? readFile(out) : std::string();
}

// Every input, with and without merging, gives the same bytes on any number
// of threads as on one. The generated meshes are large enough for the
// threaded tree build and writer; the torus and ball sample unevenly, so
// their splits are lopsided.
TEST(Threads, SameBytesOnEveryThreadCount) {
    TempDir dir;
    std::vector<ThreadInput> inputs;
    struct Gen {
        const char* name;
        int64_t vertices;
        bool colors, strips;
        GenShape shape;
    };
    const Gen gens[] = {
        {"grid", 70000, false, false, GenShape::Grid},   {"grid-colours", 70000, true, false, GenShape::Grid},
        {"torus-strips", 50000, false, true, GenShape::Torus}, {"ball-colours-strips", 90000, true, true, GenShape::Ball},
        {"small-ball", 3000, true, false, GenShape::Ball}, {"large-ball", 300000, false, false, GenShape::Ball},
    };
    for (const Gen& g : gens) {
        GenMeshOptions o;
        o.vertices = g.vertices;
        o.colors = g.colors;
        o.strips = g.strips;
        o.shape = g.shape;
        const std::string ply = dir.file(std::string(g.name) + ".ply");
        ASSERT_GT(writeGenMesh(ply.c_str(), o), 0) << g.name;
        inputs.push_back({g.name, ply});
    }
    // Large enough for the reader to decode in pieces; its polygons stop the
    // pieces' triangle runs.
    writeFile(dir.file("polygons.ply"), gridPly(420, 40000));
    inputs.push_back({"polygons", dir.file("polygons.ply")});
    // Vertices that no triangle uses are dropped alike however their uses
    // were found.
    writeFile(dir.file("unused.ply"), gridPly(300, 0, -1, 5000));
    inputs.push_back({"unused-vertices", dir.file("unused.ply")});
    const std::vector<std::string> scans = scanFiles(LUMVEK_SHARED_DATA);
    if (scans.empty()) std::printf("no scans in %s: generated meshes only\n", LUMVEK_SHARED_DATA);
    for (const std::string& s : scans) inputs.push_back({s.substr(s.rfind('/') + 1), s});

    const std::string out = dir.file("out.lv");
    for (const ThreadInput& in : inputs) {
        std::string comments;
        const float threshold = mergeThreshold(in.ply, &comments);
        for (bool merge : {false, true}) {
            std::vector<std::string> args = {in.ply, out};
            if (merge) args.insert(args.begin(), {"-m", std::to_string(threshold)});
            const std::string one = makeWith(1, args, out);
            ASSERT_FALSE(one.empty()) << in.name;
            for (int threads : {2, 3, 8, 15})
                EXPECT_TRUE(makeWith(threads, args, out) == one)
                    << in.name << (merge ? " merged" : "") << " differs on " << threads << " threads";
        }
    }
}

// A bad index late in a long face list fails the same way on any number of
// threads, also when a polygon comes before it in the same block.
TEST(Threads, SameFailureOnEveryThreadCount) {
    TempDir dir;
    for (int quadEvery : {0, 30000}) {
        writeFile(dir.file("bad.ply"), gridPly(420, quadEvery, 300000));
        for (int threads : {1, 2, 8, 15}) {
            setenv("LUMVEK_THREADS", std::to_string(threads).c_str(), 1);
            RunResult r = runMake({dir.file("bad.ply"), dir.file("out.lv")});
            unsetenv("LUMVEK_THREADS");
            EXPECT_EQ(r.status, 1) << threads << " threads";
            EXPECT_NE(r.err.find("Error reading plyfile."), std::string::npos) << threads << " threads: " << r.err;
            EXPECT_EQ(r.err.find("Non-triangle") != std::string::npos, quadEvery > 0) << threads << " threads";
            EXPECT_FALSE(fileExists(dir.file("out.lv")));
        }
    }
}

}  // namespace
