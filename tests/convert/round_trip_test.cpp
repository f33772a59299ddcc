// Round trips: a mesh written in every variant of every input format comes
// back through LumvekConvert as a file from which LumvekMake makes the same
// hierarchy bytes as from the original; STL, which has no shared vertices,
// comes back as the exact weld of the original's triangles.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tests/convert/convert_fixtures.h"
#include "tools/genmesh.h"
#include "tools/mesh_variants.h"

namespace {

struct Source {
    std::string name;  // of the test
    std::string path;  // a shared scan, or empty for a generated mesh
    GenMeshOptions generated;
};

std::vector<Source> sources() {
    std::vector<Source> list;
    GenMeshOptions torus;
    torus.vertices = 3000;
    torus.colors = true;
    torus.shape = GenShape::Torus;
    GenMeshOptions grid;
    grid.vertices = 3000;
    grid.strips = true;
    list.push_back({"generated_torus_colors", "", torus});
    list.push_back({"generated_grid_strips", "", grid});
    std::vector<std::string> scans;
    if (DIR* d = opendir(LUMVEK_SHARED_DATA)) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n.size() > 4 && n.substr(n.size() - 4) == ".ply") scans.push_back(n);
        }
        closedir(d);
    }
    std::sort(scans.begin(), scans.end());
    for (const std::string& n : scans) {
        std::string name = n.substr(0, n.size() - 4);
        for (char& c : name)
            if (!isalnum((unsigned char)c)) c = '_';
        list.push_back({name, std::string(LUMVEK_SHARED_DATA) + "/" + n, {}});
    }
    return list;
}

// STL's corners welded as the converter must weld them, by an independent
// route: equal coordinates (+0 and -0 alike) are one vertex, numbered in
// the order the triangles first use them.
PlainMesh expectedWeld(const PlainMesh& m) {
    PlainMesh w;
    std::map<std::array<uint32_t, 3>, int32_t> index;
    for (int32_t v : m.triangles) {
        std::array<uint32_t, 3> key;
        for (int k = 0; k < 3; k++) {
            float f = m.positions[3 * (size_t)v + k];
            std::memcpy(&key[k], &f, 4);
            if (key[k] == 0x80000000u) key[k] = 0;
        }
        auto found = index.emplace(key, (int32_t)(w.positions.size() / 3));
        if (found.second)
            w.positions.insert(w.positions.end(), &m.positions[3 * (size_t)v], &m.positions[3 * (size_t)v + 3]);
        w.triangles.push_back(found.first->second);
    }
    return w;
}

void PrintTo(const Source& source, std::ostream* out) { *out << source.name; }

class RoundTrip : public testing::TestWithParam<Source> {};

TEST_P(RoundTrip, EveryVariantComesBackToTheSameHierarchy) {
    const Source& source = GetParam();
    TempDir dir;
    std::string original = source.path;
    if (original.empty()) {
        original = dir.file("generated.ply");
        ASSERT_GT(writeGenMesh(original.c_str(), source.generated), 0);
    }
    RunResult made = runMake({original, dir.file("original.lv")});
    ASSERT_EQ(made.status, 0) << made.err;
    const std::string expectedLv = readFile(dir.file("original.lv"));
    const PlainMesh mesh = readWithLumvekMake(original);
    ASSERT_TRUE(mesh.ok) << mesh.error;
    const PlainMesh welded = expectedWeld(mesh);
    Mesh writable = toMesh(mesh);
    for (MeshVariant variant : kMeshVariants) {
        const std::string in = dir.file(std::string("variant.") + meshVariantSuffix(variant));
        const std::string out = dir.file("converted.ply"), lv = dir.file("converted.lv");
        ASSERT_TRUE(writeMeshVariant(in.c_str(), writable, variant)) << in;
        RunResult converted = runConvert({in, out});
        ASSERT_EQ(converted.status, 0) << in << ": " << converted.err;
        RunResult remade = runMake({out, lv});
        ASSERT_EQ(remade.status, 0) << in << ": " << remade.err;
        if (!meshVariantIsStl(variant)) {
            EXPECT_TRUE(readFile(lv) == expectedLv) << in << ": the hierarchy differs from the original's";
            continue;
        }
        PlainMesh back = readWithLumvekMake(out);
        EXPECT_TRUE(bitsOf(back.positions) == bitsOf(welded.positions)) << in << ": welded positions differ";
        EXPECT_TRUE(back.triangles == welded.triangles) << in << ": welded triangles differ";
        EXPECT_TRUE(back.colors.empty()) << in;
        WalkResult walk = walkHierarchy(readFile(lv));
        ASSERT_TRUE(walk.ok) << in << ": " << walk.error;
        EXPECT_EQ(walk.pointCount, welded.positions.size() / 3) << in;
    }
    freeMesh(&writable);
}

INSTANTIATE_TEST_SUITE_P(Meshes, RoundTrip, testing::ValuesIn(sources()),
                         [](const testing::TestParamInfo<Source>& param) { return param.param.name; });

TEST(RoundTripScans, SharedScansArePresent) {
    if (sources().size() <= 2)
        GTEST_SKIP() << "no shared scans in " << LUMVEK_SHARED_DATA << ": only generated meshes make round trips";
}

}  // namespace
