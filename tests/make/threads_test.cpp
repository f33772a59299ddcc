#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/make/make_fixtures.h"
#include "tools/genmesh.h"

namespace {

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
        {"small-ball", 3000, true, false, GenShape::Ball},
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

}  // namespace
