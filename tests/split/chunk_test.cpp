/*
 * Checks that a mesh split into chunks and built chunk by chunk gives what a build of the whole
 * mesh gives. The comparing tests write a PLY into a temporary directory, run the split, prepare
 * or build each listed chunk, and set the combined result against the whole mesh at three depths:
 * prepared vertices bit for bit, decoded leaves, and file bytes. A chunk holds its own vertices
 * and marked halo vertices that are another chunk's own, so sums over chunks must leave the halo
 * out. Other tests feed small handmade inputs to the merging, the halo reader and the chunk
 * builder's command line.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <tuple>

#include "encoding/format.h"
#include "make/mesh_prep.h"
#include "make/splat_tree.h"
#include "tests/split/split_fixtures.h"
#include "tools/genmesh.h"

namespace {

// What the stages give a vertex, bit for bit: place, normal sum, splat
// radius, colour and whether triangles use it.
typedef std::tuple<uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, int, int, int, bool> Prepared;

// Comparing bit patterns is stricter than comparing floats: 0 and -0 differ, while a NaN equals
// itself when its bits match. It also gives the sort a proper order, which floats with NaNs among
// them would not.
uint32_t bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

// Without colours the reader leaves a vertex's colour unset.
Prepared preparedOf(const TreeNode& v, bool colors) {
    // An unset colour may hold anything, so without colours three zeros stand in and cannot make
    // equal vertices differ.
    return Prepared(bits(v.center.x), bits(v.center.y), bits(v.center.z), bits(v.normal.x), bits(v.normal.y),
                    bits(v.normal.z), bits(v.radius), colors ? v.r : 0, colors ? v.g : 0, colors ? v.b : 0,
                    v.prep.useCount != 0);
}

// The prepared vertices of the whole mesh and the own vertices of every
// chunk of dir are the same multiset.
void expectSamePreparation(const std::string& ply, const std::string& dir) {
    const PreparedMesh whole = prepareMesh(ply, 4);
    ASSERT_TRUE(whole.ok);
    std::vector<Prepared> expected, got;
    for (const TreeNode& v : whole.vertices) expected.push_back(preparedOf(v, whole.colors));
    for (const std::string& name : listedChunks(dir)) {
        const PreparedMesh chunk = prepareMesh(dir + "/" + name, 1);
        ASSERT_TRUE(chunk.ok) << name;
        // The loop below indexes the halo marks by vertex. A chunk without marks would have an
        // empty list, so this has to stop the helper first.
        ASSERT_EQ(chunk.halo.size(), chunk.vertices.size()) << name;
        for (size_t i = 0; i < chunk.vertices.size(); i++)
            if (!chunk.halo[i]) got.push_back(preparedOf(chunk.vertices[i], chunk.colors));
    }
    // The comparison loop reads both lists at the same index, so unequal lengths must end the
    // helper here. ASSERT only returns from this function; the calling test goes on.
    ASSERT_EQ(got.size(), expected.size());
    // Chunks deliver the vertices in an order of their own. Sorting both lists makes equal
    // multisets equal element by element.
    std::sort(expected.begin(), expected.end());
    std::sort(got.begin(), got.end());
    // Differences are counted rather than reported singly, so a broken stage gives one message
    // instead of thousands. One wrong vertex can shift its neighbours in the sorted order, so the
    // count may exceed the number of wrong vertices.
    size_t differ = 0;
    for (size_t i = 0; i < got.size(); i++) differ += got[i] != expected[i];
    EXPECT_EQ(differ, 0u) << "of " << got.size() << " vertices";
}

// A point as an axis-aligned box: its centre and half its side.
struct ExactPoint {
    Vec3f c;
    float r;
};

// Decoded leaves against exact points: a point's box lies in a leaf's cube
// when the leaf stands for it (the code keeps the cube of grid steps around
// the box; the decoded radius is half its side). Counts the leaves without
// a point and the points without a leaf.
struct Coverage {
    size_t emptyLeaves = 0, uncoveredPoints = 0;
};

// Files the exact points in a hash-like grid of cells by their centres, then looks up for each
// leaf only the cells its cube touches. A box inside the cube has its centre there too, so no
// candidate is missed. One leaf may cover several points and one point may lie in several leaves;
// callers compare the numbers separately.
Coverage coverage(const std::vector<ExactPoint>& exact, const std::vector<Vec3f>& centers, const std::vector<float>& radii) {
    Coverage result;
    std::vector<float> sorted = radii;
    std::sort(sorted.begin(), sorted.end());
    // The cell is as wide as the leaf cube of median radius, so a typical leaf searches only a few
    // cells. Radii 0.1, 0.2 and 0.3 give 0.2 * 2 = 0.4. The lower limit prevents a division by
    // zero when the median radius is 0, and no leaves at all give 1.
    const float h = sorted.empty() ? 1.0f : std::max(sorted[sorted.size() / 2] * 2, 1e-6f);
    // Floor keeps all cells the same width across zero: with h = 0.4, -0.3 falls into cell -1,
    // where a plain cast would put it into cell 0 together with 0.3.
    auto cell = [h](float a) { return (long long)std::floor(a / h); };
    std::map<std::tuple<long long, long long, long long>, std::vector<size_t>> grid;
    for (size_t i = 0; i < exact.size(); i++) grid[{cell(exact[i].c.x), cell(exact[i].c.y), cell(exact[i].c.z)}].push_back(i);
    std::vector<bool> covered(exact.size(), false);
    for (size_t k = 0; k < centers.size(); k++) {
        const Vec3f c = centers[k];
        // A little slack, relative and absolute, so that a box touching the cube's face is not
        // lost to float rounding.
        const float r = radii[k] * 1.0001f + 1e-7f;
        bool any = false;
        for (long long x = cell(c.x - r); x <= cell(c.x + r); x++)
            for (long long y = cell(c.y - r); y <= cell(c.y + r); y++)
                for (long long z = cell(c.z - r); z <= cell(c.z + r); z++) {
                    // A lookup with find leaves the map as it is; indexing would add an empty
                    // entry for every vacant cell searched.
                    auto found = grid.find({x, y, z});
                    if (found == grid.end()) continue;
                    for (size_t i : found->second) {
                        const ExactPoint& p = exact[i];
                        // The largest of the three axis distances, because boxes and not balls are
                        // compared. With r = 0.5, a point 0.3 away of radius 0.1 fits (0.4), while
                        // one of radius 0.25 sticks out (0.55).
                        const float d = std::max(std::max(std::fabs(p.c.x - c.x), std::fabs(p.c.y - c.y)), std::fabs(p.c.z - c.z));
                        if (d + p.r > r) continue;
                        any = true;
                        covered[i] = true;
                    }
                }
        result.emptyLeaves += !any;
    }
    for (bool c : covered) result.uncoveredPoints += !c;
    return result;
}

// One generated input and the number of chunks to split it into, which goes to the split as -k.
struct MeshCase {
    const char* name;
    GenShape shape;
    int64_t vertices;
    bool colors, strips;
    int chunks;
};

// The cases vary shape, colours, strips and chunk count. The last asks for 300 chunks of 30000
// vertices, about 100 own vertices each on average, so chunk borders are everywhere.
const MeshCase kMeshes[] = {
    {"grid", GenShape::Grid, 40000, false, false, 4},
    {"grid with colours", GenShape::Grid, 30000, true, false, 7},
    {"torus", GenShape::Torus, 50000, false, false, 5},
    {"ball strips with colours", GenShape::Ball, 40000, true, true, 6},
    {"torus in 300 chunks", GenShape::Torus, 30000, false, false, 300},
};

// Returns the path of the mesh it wrote. A failed write is only an EXPECT, since gtest's ASSERT
// macros need a function returning void.
std::string writeCase(const TempDir& dir, const MeshCase& c) {
    GenMeshOptions o;
    o.vertices = c.vertices;
    o.colors = c.colors;
    o.strips = c.strips;
    o.shape = c.shape;
    EXPECT_GT(writeGenMesh(dir.file("in.ply").c_str(), o), 0);
    return dir.file("in.ply");
}

TEST(Chunk, OwnVerticesArePreparedBitForBitAsInTheWholeMesh) {
    for (const MeshCase& c : kMeshes) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string ply = writeCase(dir, c);
        ASSERT_EQ(runSplit({"-k", std::to_string(c.chunks), ply, dir.file("out")}).status, 0);
        expectSamePreparation(ply, dir.file("out"));
    }
}

// Leaves hold decoded, rounded positions, so they cannot be compared bit for bit. Instead each
// exact point must lie in some leaf's cube, each leaf must hold some point, and the number of
// leaves must agree.
TEST(Chunk, ChunkTreesHoldTheSingleBuildsPoints) {
    for (const MeshCase& c : kMeshes) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string ply = writeCase(dir, c);
        ASSERT_EQ(runMake({ply, dir.file("whole.lv")}).status, 0);
        const WalkResult whole = walkHierarchy(readFile(dir.file("whole.lv")));
        ASSERT_TRUE(whole.ok) << whole.error;
        std::vector<std::string> lv;
        ASSERT_TRUE(splitAndBuild(ply, dir.file("out"), {"-k", std::to_string(c.chunks)}, {}, &lv));

        const PreparedMesh exactMesh = prepareMesh(ply);
        std::vector<ExactPoint> exact;
        for (const TreeNode& v : exactMesh.vertices)
            if (isUsablePoint(v)) exact.push_back({v.center, v.radius});
        // Without merging, each usable point becomes one leaf of the single build. This ties the
        // exact points to that build before they serve as the measure for the chunks.
        ASSERT_EQ(exact.size(), whole.leaves);
        // The single build goes through the same check first. If it failed here, the tolerance or
        // the search would be at fault and the result for the chunks would mean nothing.
        const Coverage single = coverage(exact, whole.leafCenters, whole.leafRadii);
        EXPECT_EQ(single.emptyLeaves, 0u) << "the check itself";
        EXPECT_EQ(single.uncoveredPoints, 0u) << "the check itself";

        std::vector<Vec3f> centers;
        std::vector<float> radii;
        uint64_t points = 0;
        for (const std::string& f : lv) {
            const WalkResult w = walkHierarchy(readFile(f));
            ASSERT_TRUE(w.ok) << f << ": " << w.error;
            EXPECT_EQ(w.comments, whole.comments);
            EXPECT_EQ(w.colors, whole.colors);
            // A chunk without points of its own carries only the comments and has no tree, so
            // there are no leaves to collect.
            if (w.trees == 0) continue;
            EXPECT_EQ(w.trees, 1);
            EXPECT_EQ(w.leaves, w.pointCount);
            points += w.leaves;
            centers.insert(centers.end(), w.leafCenters.begin(), w.leafCenters.end());
            radii.insert(radii.end(), w.leafRadii.begin(), w.leafRadii.end());
        }
        // Coverage alone would accept a point built by two chunks, since both leaves contain it.
        // The total catches such duplicates.
        EXPECT_EQ(points, whole.leaves);
        const Coverage chunks = coverage(exact, centers, radii);
        EXPECT_EQ(chunks.emptyLeaves, 0u);
        EXPECT_EQ(chunks.uncoveredPoints, 0u);
    }
}

// With a single chunk there is no border and nothing may differ, so the files must match byte for
// byte. The merging case hands the same -m to both builds.
TEST(Chunk, OneChunkGivesTheSingleBuildsBytes) {
    struct Case {
        const char* name;
        GenShape shape;
        bool colors, strips;
        std::vector<std::string> args;
    } cases[] = {
        {"grid with colours", GenShape::Grid, true, false, {}},
        {"torus strips", GenShape::Torus, false, true, {}},
        {"ball merged", GenShape::Ball, true, false, {"-m", "0.004"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        GenMeshOptions o;
        o.vertices = 30000;
        o.colors = c.colors;
        o.strips = c.strips;
        o.shape = c.shape;
        ASSERT_GT(writeGenMesh(dir.file("in.ply").c_str(), o), 0);
        std::vector<std::string> args = c.args;
        args.push_back(dir.file("in.ply"));
        args.push_back(dir.file("whole.lv"));
        ASSERT_EQ(runMake(args).status, 0);
        std::vector<std::string> lv;
        ASSERT_TRUE(splitAndBuild(dir.file("in.ply"), dir.file("out"), {"-k", "1"}, c.args, &lv));
        ASSERT_EQ(lv.size(), 1u);
        // A plain comparison inside EXPECT_TRUE, because EXPECT_EQ would print both binary files
        // when they differ.
        EXPECT_TRUE(readFile(lv[0]) == readFile(dir.file("whole.lv")));
    }
}

// The threshold is 0.025, so 0, 1 and 2 are all within reach of each other (0.01 to 0.02 apart)
// and 3 is over 1.4 away. Closeness is not enough: in the first case vertex 2 stays alone because
// no triangle joins it to the others. In the last, 0 and 1 merge, and the edge from 1 to the fixed
// vertex 2 must not extend their set.
TEST(Chunk, FixedVerticesNeverMerge) {
    // 0, 1 and 2 lie in a row closer than the threshold, 3 far.
    const Vec3f at[4] = {{0, 0, 0}, {0.01f, 0, 0}, {0.02f, 0, 0}, {1, 1, 0}};
    struct Case {
        const char* name;
        std::vector<Triangle> triangles;
        std::vector<uint8_t> fixed;
        std::vector<uint32_t> roots;
    } cases[] = {
        {"nothing fixed", {{{0, 1, 3}}}, {}, {0, 0, 2, 3}},
        {"a fixed end", {{{0, 1, 3}}}, {0, 1, 0, 0}, {0, 1, 2, 3}},
        {"three close, one fixed", {{{0, 1, 2}}}, {0, 0, 1, 0}, {0, 0, 2, 3}},
        {"three close, none fixed", {{{0, 1, 2}}}, {0, 0, 0, 0}, {0, 0, 0, 3}},
        {"a set never reaches a fixed vertex", {{{0, 1, 3}}, {{1, 2, 3}}}, {0, 0, 1, 0}, {0, 0, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<TreeNode> v(4);
        for (int i = 0; i < 4; i++) {
            // Zeroed nodes all name vertex 0 as their representative. The expected roots 2 and 3
            // therefore also show that mergeVertices sets the field for vertices it leaves alone.
            std::memset(&v[(size_t)i], 0, sizeof(TreeNode));
            v[(size_t)i].center = at[i];
        }
        std::vector<Triangle> t = c.triangles;
        // An empty list in a case becomes a null pointer, the form for nothing fixed; the last
        // case but one of that group passes four zeros for the same meaning.
        ASSERT_TRUE(mergeVertices(4, v.data(), (int)t.size(), t.data(), false, 0.025f, nullptr,
                                  c.fixed.empty() ? nullptr : c.fixed.data()));
        for (int i = 0; i < 4; i++) {
            // Representatives can form a chain, so it is followed to the vertex that represents
            // itself, the root of the set.
            uint32_t r = (uint32_t)i;
            while (v[r].prep.representative != r) r = v[r].prep.representative;
            EXPECT_EQ(r, c.roots[(size_t)i]) << "vertex " << i;
        }
    }
}

// The built files do not tell which vertices were joined. So each chunk is prepared again here
// with the same threshold, and its representatives are checked against the halo marks.
TEST(Chunk, MergingStaysAmongOwnVertices) {
    TempDir dir;
    GenMeshOptions o;
    o.vertices = 40000;
    o.colors = true;
    ASSERT_GT(writeGenMesh(dir.file("in.ply").c_str(), o), 0);
    std::vector<std::string> lv;
    // Must equal the -m text given to the build below; otherwise the vertices examined are merged
    // differently from those in the files.
    const float threshold = 0.006f;
    ASSERT_TRUE(splitAndBuild(dir.file("in.ply"), dir.file("out"), {"-k", "5"}, {"-m", "0.006"}, &lv));
    uint64_t points = 0;
    for (const std::string& f : lv) {
        const WalkResult w = walkHierarchy(readFile(f));
        ASSERT_TRUE(w.ok) << w.error;
        points += w.leaves;
    }
    // Guards against an empty success: if the threshold merged nothing, the checks below would
    // pass without testing anything.
    EXPECT_LT(points, 40000u) << "some vertices merged";
    for (const std::string& name : listedChunks(dir.file("out"))) {
        const PreparedMesh m = prepareMesh(dir.file("out/" + name), 1, threshold);
        ASSERT_TRUE(m.ok);
        for (size_t i = 0; i < m.vertices.size(); i++) {
            uint32_t r = (uint32_t)i;
            while (m.vertices[r].prep.representative != r) r = m.vertices[r].prep.representative;
            EXPECT_EQ(m.halo[r], m.halo[i]) << name << " vertex " << i << " joined across the halo";
        }
        // The loop above would still accept two halo vertices joined to each other, as their marks
        // agree. Each halo vertex must stand for itself.
        for (size_t i = 0; i < m.vertices.size(); i++)
            EXPECT_TRUE(!m.halo[i] || m.vertices[i].prep.representative == (uint32_t)i) << name << " halo " << i;
    }
}

// Builds a chunk of two triangles over the unit square, with one mark byte after each position.
// Vertex i lies at (i & 1, i >> 1), so 0 to 3 are the corners (0,0), (1,0), (0,1), (1,1), and the
// faces need at least those four. A fifth, at (0,2), is used by no triangle. The comments go into
// the header as given and must end with a newline.
std::string chunkPly(const std::vector<int>& halo, const std::string& comments) {
    std::string h = "ply\nformat binary_big_endian 1.0\n" + comments + "element vertex " + std::to_string(halo.size()) +
                    "\nproperty float x\nproperty float y\nproperty float z\nproperty uchar lumvek_halo\n"
                    "element face 2\nproperty list uchar int vertex_indices\nend_header\n";
    Bytes b;
    for (size_t i = 0; i < halo.size(); i++) b.vertex((float)(i & 1), (float)(i >> 1), 0).u8(halo[i]);
    b.face(0, 1, 2).face(1, 3, 2);
    return h + b.s;
}

TEST(Chunk, WithoutOwnPointsOnlyTheCommentsAreWritten) {
    // Expected points count own vertices that a triangle uses. The last case has exactly one, and
    // shows that a chunk with any such vertex does get a tree.
    struct Case {
        std::vector<int> halo;
        std::string comments, text;
        uint32_t points;
    } cases[] = {
        {{1, 1, 1, 1}, "comment from the scanner\n", "from the scanner\n", 0},
        {{1, 1, 1, 1}, "", "", 0},
        {{1, 1, 1, 1, 0}, "comment x\n", "x\n", 0},  // an own vertex no triangle uses
        {{0, 1, 1, 1}, "comment x\n", "x\n", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.comments);
        TempDir dir;
        writeFile(dir.file("c.ply"), chunkPly(c.halo, c.comments));
        const RunResult r = runChunk({dir.file("c.ply"), dir.file("c.lv")});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string f = readFile(dir.file("c.lv"));
        EXPECT_GE(f.size(), (size_t)LV_TREE_HEADER_SIZE) << "a reader takes no shorter fragment";
        const WalkResult w = walkHierarchy(f);
        ASSERT_TRUE(w.ok) << w.error;
        EXPECT_EQ(w.comments, c.text);
        EXPECT_EQ(w.trees, c.points ? 1 : 0);
        EXPECT_EQ(w.trees ? w.leaves : 0, c.points);
    }
}

TEST(Chunk, FailuresAreNamedAndWriteNothing) {
    TempDir dir;
    const std::string good = chunkPly({0, 0, 1, 1}, "");
    writeFile(dir.file("good.ply"), good);
    // Three bytes less cuts into the last index of the last face, so the header promises more than
    // the file holds.
    writeFile(dir.file("short.ply"), good.substr(0, good.size() - 3));
    // The last four bytes are the final vertex index, big-endian; 9 is out of range among four
    // vertices. The explicit length is needed because the literal starts with zero bytes, where a
    // C string would end.
    writeFile(dir.file("bad-index.ply"), good.substr(0, good.size() - 4) + std::string("\0\0\0\x09", 4));
    // Two more names for the same file, which comparing path texts would not reveal. The input
    // behind these cases is the cut-off one, so getting "is the input file" instead of a read
    // error shows that this check comes before the reading.
    ASSERT_EQ(symlink(dir.file("short.ply").c_str(), dir.file("link.ply").c_str()), 0);
    ASSERT_EQ(link(dir.file("short.ply").c_str(), dir.file("hard.ply").c_str()), 0);
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{dir.file("missing.ply"), dir.file("out.lv")}, "Couldn't read input file " + dir.file("missing.ply")},
        {{dir.file("short.ply"), dir.file("out.lv")}, "Couldn't read input file " + dir.file("short.ply")},
        {{dir.file("bad-index.ply"), dir.file("out.lv")}, "Couldn't read input file " + dir.file("bad-index.ply")},
        {{dir.file("short.ply"), dir.file("short.ply")}, "is the input file"},
        {{dir.file("short.ply"), dir.path + "/./short.ply"}, "is the input file"},
        {{dir.file("short.ply"), dir.file("link.ply")}, "is the input file"},
        {{dir.file("short.ply"), dir.file("hard.ply")}, "is the input file"},
        {{dir.file("good.ply"), dir.file("no/such/out.lv")},
         "Couldn't open " + dir.file("no/such/out.lv") + " for writing. (No such file or directory)\n"},
        {{dir.file("good.ply"), dir.path}, "Couldn't open " + dir.path + " for writing. (Is a directory)\n"},
        {{"-m", dir.file("short.ply"), dir.file("out.lv")}, "Usage: LumvekChunk"},
        {{dir.file("short.ply")}, "Usage: LumvekChunk"},
    };
    // All cases share one directory, so out.lv must be absent after each, including those that
    // name another output. In the -m case the option takes the first path as its value, which
    // leaves one file name and ends in the usage text.
    for (const Case& c : cases) {
        const RunResult r = runChunk(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(fileExists(dir.file("out.lv")));
    }
}

TEST(Chunk, SharedScansSplitIntoTheSinglePreparationAndPointCount) {
    const std::vector<std::string> scans = scanFiles(LUMVEK_SHARED_DATA);
    // The scans are optional data; without them the test is skipped, not failed.
    if (scans.empty()) GTEST_SKIP() << "no scans in " << LUMVEK_SHARED_DATA;
    for (const std::string& scan : scans) {
        SCOPED_TRACE(scan);
        TempDir dir;
        ASSERT_EQ(runSplit({"-k", "4", scan, dir.file("out")}).status, 0);
        expectSamePreparation(scan, dir.file("out"));
        ASSERT_EQ(runMake({scan, dir.file("whole.lv")}).status, 0);
        const WalkResult whole = walkHierarchy(readFile(dir.file("whole.lv")));
        uint64_t points = 0;
        // The list is taken once, before the loop, so the .lv files written next to the chunks
        // cannot become part of it.
        for (const std::string& name : listedChunks(dir.file("out"))) {
            const std::string lv = dir.file("out/" + name + ".lv");
            ASSERT_EQ(runChunk({dir.file("out/" + name), lv}).status, 0) << name;
            const WalkResult w = walkHierarchy(readFile(lv));
            ASSERT_TRUE(w.ok) << w.error;
            EXPECT_EQ(w.comments, whole.comments);
            points += w.trees ? w.leaves : 0;
        }
        EXPECT_EQ(points, whole.leaves);
    }
}

}  // namespace

namespace {

TEST(Chunk, HaloMarksComeFromTheLastUcharPropertyOfThatName) {
    struct Case {
        const char* name;
        std::string properties;  // after x, y, z; every one is a byte wide except "int"
        // Total width in bytes of the properties above. It must match them, or every record after
        // the first would be read out of step.
        int recordExtra;
        int markAt;  // -1: no marks
    } cases[] = {
        {"none", "property uchar diffuse_red\n", 1, -1},
        {"alone", "property uchar lumvek_halo\n", 1, 0},
        {"the last of two", "property uchar lumvek_halo\nproperty uchar lumvek_halo\n", 2, 1},
        {"another name", "property uchar lumvek_halo2\nproperty uchar my_lumvek_halo\n", 2, -1},
        {"not a byte", "property int lumvek_halo\n", 4, -1},
        {"a byte by its sized name", "property uint8 lumvek_halo\n", 1, 0},
        {"not a byte by its sized name", "property int32 lumvek_halo\n", 4, -1},
        {"after others, spaces around", "property float confidence\nproperty uchar   lumvek_halo  \n", 5, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string h = "ply\nformat binary_big_endian 1.0\nelement vertex 4\nproperty float x\nproperty float y\n"
                        "property float z\n" + c.properties + "element face 4\nproperty list uchar int vertex_indices\n"
                        "end_header\n";
        Bytes b;
        for (int i = 0; i < 4; i++) {
            b.vertex((float)(i & 1), (float)(i >> 1), 0);
            // Each extra byte tells its vertex and its offset: byte k of vertex i is 10 * i + k.
            // In the last case the float fills offsets 0 to 3, so the mark of vertex 2 must read
            // 24; any other value shows which byte was taken instead.
            for (int k = 0; k < c.recordExtra; k++) b.u8(10 * i + k);
        }
        b.face(0, 1, 2).face(1, 3, 2).face(0, 1, 3).face(0, 2, 3);
        writeFile(dir.file("in.ply"), h + b.s);
        const PreparedMesh m = prepareMesh(dir.file("in.ply"));
        ASSERT_TRUE(m.ok);
        // No marks means an empty list, not a list of zeros. The loop below then does not run, so
        // the -1 is never used as an offset.
        ASSERT_EQ(m.halo.empty(), c.markAt < 0);
        for (size_t i = 0; i < m.halo.size(); i++) EXPECT_EQ(m.halo[i], 10 * i + (size_t)c.markAt);
    }
}

// No point count is written down here; the single build sets it, and 1, 3 and 9 chunks must agree.
// Nine chunks for ten vertices spread the odd ones over chunks of hardly more than a vertex each.
TEST(Chunk, UnusableAndUnusedVerticesFollowTheSingleBuild) {
    TempDir dir;
    // A fan around vertex 0, a vertex that is not a number, one no face
    // uses, and a triangle with all corners in one place.
    Bytes b;
    // The vertex with this coordinate is comparable at all only because the preparation check
    // looks at bits; as a float it would not equal itself.
    const float nan = std::nanf("");
    const float p[10][3] = {{0, 0, 0},   {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {-1, 1, 0},
                            {-1, 0, 0},  {nan, 0, 0}, {5, 5, 5}, {2, 2, 0}, {2, 2, 0}};
    for (const auto& v : p) b.vertex(v[0], v[1], v[2]);
    const int faces[7][3] = {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}, {0, 4, 5}, {5, 6, 0}, {8, 9, 8}, {2, 8, 9}};
    for (const auto& f : faces) b.face(f[0], f[1], f[2]);
    writeFile(dir.file("in.ply"), plyHeader(10, 7, false, "comment odd vertices\n") + b.s);
    ASSERT_EQ(runMake({dir.file("in.ply"), dir.file("whole.lv")}).status, 0);
    const WalkResult whole = walkHierarchy(readFile(dir.file("whole.lv")));
    ASSERT_TRUE(whole.ok) << whole.error;
    for (const char* k : {"1", "3", "9"}) {
        SCOPED_TRACE(k);
        TempDir out;
        std::vector<std::string> lv;
        ASSERT_TRUE(splitAndBuild(dir.file("in.ply"), out.file("c"), {"-k", k}, {}, &lv));
        expectSamePreparation(dir.file("in.ply"), out.file("c"));
        uint64_t points = 0;
        for (const std::string& f : lv) {
            const WalkResult w = walkHierarchy(readFile(f));
            ASSERT_TRUE(w.ok) << w.error;
            EXPECT_EQ(w.comments, "odd vertices\n");
            points += w.trees ? w.leaves : 0;
        }
        EXPECT_EQ(points, whole.leaves);
    }
}

}  // namespace

namespace {

// LumvekChunk takes a decimal -m only and refuses anything else before any
// work.
TEST(Chunk, AThresholdMustBeADecimalNumber) {
    TempDir dir;
    writeFile(dir.file("in.ply"), chunkPly({0, 0, 1, 1}, ""));
    // The standard strtod takes several of these: the hexadecimal forms, inf, -nan and the leading
    // space. "0.5x" and "1e" would leave a rest behind, and 1e999 overflows. The input file is a
    // good one, so only the threshold can cause the failure.
    for (const char* text : {"abc", "0x10", "0X1p-6", "inf", "-nan", "1e999", "", "0.5x", " 1", "1e", "."}) {
        SCOPED_TRACE(std::string("-m '") + text + "'");
        const RunResult r = runChunk({"-m", text, dir.file("in.ply"), dir.file("out.lv")});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, std::string("The threshold ") + text + " is not a decimal number.\n");
        EXPECT_EQ(r.out.find("Reading"), std::string::npos) << r.out;
        EXPECT_FALSE(fileExists(dir.file("out.lv")));
    }
    // These runs have to follow the refusals, because a successful run writes out.lv, which the
    // loop above expects to be absent. A sign, a bare leading or trailing point and an exponent in
    // either case are all decimal: "+2E+1" is 20.
    for (const char* text : {"0", "0.5", "-1", "1e-3", ".5", "5.", "+2E+1"}) {
        SCOPED_TRACE(std::string("-m ") + text);
        const RunResult r = runChunk({"-m", text, dir.file("in.ply"), dir.file("out.lv")});
        EXPECT_EQ(r.status, 0) << r.err;
    }
}

}  // namespace
