// The generator's closed shapes: watertight, wound outwards, sampled densely
// in one region and sparsely in another, and the same bytes on every run.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "make/ply_reader.h"
#include "tests/make/make_fixtures.h"
#include "encoding/vec3.h"
#include "tools/genmesh.h"

namespace {

struct Mesh {
    std::vector<Vec3f> v;
    std::vector<std::array<int32_t, 3>> t;
    bool colors = false;
};

// Writes the mesh to a temporary file and reads it back, so the tests see what a reader sees. The
// mesh stays empty when either step fails; `written` then still tells what the generator returned.
Mesh generate(const GenMeshOptions& o, int64_t* written = nullptr) {
    TempDir dir;
    const std::string path = dir.file("g.ply");
    const int64_t n = writeGenMesh(path.c_str(), o);
    if (written) *written = n;
    Mesh m;
    PlyMesh ply;
    if (n < 0 || !readPly(path.c_str(), &ply)) return m;
    m.colors = ply.hasColors;
    for (int i = 0; i < ply.vertexCount; i++) m.v.push_back(ply.vertices[i].center);
    for (int i = 0; i < ply.triangleCount; i++)
        m.t.push_back({ply.triangles[i].v[0], ply.triangles[i].v[1], ply.triangles[i].v[2]});
    return m;
}

GenMeshOptions options(GenShape shape, int64_t vertices, bool colors = false, bool strips = false, uint32_t seed = 1) {
    GenMeshOptions o;
    o.shape = shape;
    o.vertices = vertices;
    o.colors = colors;
    o.strips = strips;
    o.seed = seed;
    return o;
}

// Volumes add up many small terms: in double.
double dotInDouble(Vec3f a, Vec3f b) { return (double)a.x * b.x + (double)a.y * b.y + (double)a.z * b.z; }

// A triangle turned to start at its smallest index: the same triangle with
// the same winding compares equal.
std::array<int32_t, 3> canonical(std::array<int32_t, 3> t) {
    while (t[0] > t[1] || t[0] > t[2]) t = {t[1], t[2], t[0]};
    return t;
}

// The byte goes in before the multiplication, which wraps at 64 bits. Reading through unsigned
// char keeps bytes above 127 from being sign-extended into the upper bits of the hash.
uint64_t fnv1a(const std::string& bytes) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : bytes) h = (h ^ c) * 0x100000001b3ull;
    return h;
}

// A request for one vertex covers the smallest mesh of each shape, and the middle size also
// carries colours.
TEST(GenMesh, ClosedShapesAreWatertightAndWoundOutwards) {
    for (GenShape shape : {GenShape::Torus, GenShape::Ball})
        for (int64_t n : {1, 30, 3000})
            for (bool strips : {false, true}) {
                SCOPED_TRACE(std::string(genShapeName(shape)) + " of " + std::to_string(n) + (strips ? ", strips" : ""));
                int64_t written = 0;
                const Mesh m = generate(options(shape, n, n == 30, strips), &written);
                // Also stops here when generate() failed: a negative count can't equal the size of
                // an empty mesh.
                ASSERT_EQ(written, (int64_t)m.v.size());
                // The count asked for is a lower bound, as the shape may need more vertices to
                // close.
                ASSERT_GE(written, n);
                EXPECT_EQ(m.colors, n == 30);
                // Every edge is used once each way.
                std::map<std::pair<int32_t, int32_t>, int> edges;
                std::vector<int> uses(m.v.size(), 0);
                double volume = 0;
                for (const auto& t : m.t) {
                    for (int k = 0; k < 3; k++) {
                        // The key is the directed edge, so two triangles sharing an edge with
                        // matching winding enter it as (a, b) and (b, a).
                        edges[{t[k], t[(k + 1) % 3]}]++;
                        uses[t[k]]++;
                    }
                    // The signed volume of the tetrahedron from the origin to the triangle. Over a
                    // closed mesh these add up to the enclosed volume, positive when the triangles
                    // wind outwards, wherever the origin lies.
                    volume += dotInDouble(m.v[t[0]], cross(m.v[t[1]], m.v[t[2]])) / 6;
                }
                int bad = 0;
                // An edge is bad if it occurs twice in one direction, which means a third triangle
                // or a flipped one, or if its reverse is missing, which means a hole.
                for (const auto& e : edges) bad += e.second != 1 || !edges.count({e.first.second, e.first.first});
                EXPECT_EQ(bad, 0);
                EXPECT_EQ(std::count(uses.begin(), uses.end(), 0), 0) << "unused vertices";
                // Euler characteristic: 0 for the ring, 2 for the ball.
                const int64_t euler = (int64_t)m.v.size() - (int64_t)edges.size() / 2 + (int64_t)m.t.size();
                // The map holds both directions of every edge, hence the half in V - E + F. A
                // tetrahedron would give 4 - 12 / 2 + 4 = 2.
                EXPECT_EQ(euler, shape == GenShape::Torus ? 0 : 2);
                EXPECT_GT(volume, 0) << "wound inwards";
            }
}

TEST(GenMesh, FacesAndStripsGiveTheSameTriangles) {
    for (GenShape shape : {GenShape::Torus, GenShape::Ball}) {
        Mesh a = generate(options(shape, 2000, false, false)), b = generate(options(shape, 2000, false, true));
        // Two failed generations would compare equal, so an empty mesh has to fail first.
        ASSERT_FALSE(a.t.empty());
        for (auto* m : {&a, &b}) {
            // Faces and strips may list triangles in another order and from another corner.
            // Turning each to its smallest index and sorting removes both differences, while a
            // flipped winding still shows.
            for (auto& t : m->t) t = canonical(t);
            std::sort(m->t.begin(), m->t.end());
        }
        EXPECT_EQ(a.v.size(), b.v.size()) << genShapeName(shape);
        EXPECT_TRUE(a.t == b.t) << genShapeName(shape);
    }
}

// The area a vertex stands for, a third of its triangles', varies smoothly by
// a factor of 5 to 10 between the densest and the sparsest few per cent,
// whatever the number of vertices.
TEST(GenMesh, ClosedShapesHaveDenseAndSparseRegions) {
    for (GenShape shape : {GenShape::Torus, GenShape::Ball})
        for (int64_t n : {4000, 40000}) {
            const Mesh m = generate(options(shape, n));
            std::vector<double> area(m.v.size(), 0);
            for (const auto& t : m.t) {
                const Vec3f c = cross(sub(m.v[t[1]], m.v[t[0]]), sub(m.v[t[2]], m.v[t[0]]));
                // The cross product is twice the triangle's area, and each corner gets a third of
                // that area: 1/2 * 1/3 = 1/6.
                for (int k = 0; k < 3; k++) area[t[k]] += std::sqrt(dotInDouble(c, c)) / 6;
            }
            std::sort(area.begin(), area.end());
            // The value a fraction f of the way through the sorted areas: 0 is the smallest and 1
            // the largest. The ratios below mostly use inner percentiles, so a few odd corners
            // don't decide them.
            auto at = [&](double f) { return area[(size_t)(f * (double)(area.size() - 1))]; };
            SCOPED_TRACE(std::string(genShapeName(shape)) + " of " + std::to_string(n));
            EXPECT_GT(at(0.98) / at(0.02), 5);
            EXPECT_LT(at(0.98) / at(0.02), 10);
            EXPECT_GT(at(0.95) / at(0.05), 4);
            // A corner of zero area would make this ratio infinite and fail the test.
            EXPECT_LT(at(1) / at(0), 20) << "no degenerate corners";
        }
}

// The closed shapes use + - * / and square roots only, so these bytes must
// come out of every build (a MinGW build run under Wine gave them too); a
// meant change of them pins new values. FNV-1a digests of the whole files.
TEST(GenMesh, ClosedShapesArePinnedBytes) {
    struct Case {
        GenShape shape;
        int64_t vertices;
        bool colors, strips;
        uint32_t seed;
        uint64_t digest;
    } cases[] = {
        {GenShape::Torus, 3000, false, false, 1, 0x07648a055504bd3cull},
        {GenShape::Torus, 2500, true, true, 7, 0x8ed814954420be3cull},
        {GenShape::Ball, 3000, false, false, 1, 0xb21922e1ca995aecull},
        {GenShape::Ball, 2500, true, true, 7, 0xa7b6da49e1430343ull},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string ply = dir.file("g.ply");
        ASSERT_GT(writeGenMesh(ply.c_str(), options(c.shape, c.vertices, c.colors, c.strips, c.seed)), 0);
        const std::string bytes = readFile(ply);
        // The message prints the digest just found in hexadecimal, ready to be pinned after a
        // meant change.
        EXPECT_EQ(fnv1a(bytes), c.digest) << genShapeName(c.shape) << " " << c.vertices << ": 0x" << std::hex
                                          << fnv1a(bytes);
        // This overwrites the same file, so the first run's bytes had to be read before it.
        ASSERT_GT(writeGenMesh(ply.c_str(), options(c.shape, c.vertices, c.colors, c.strips, c.seed + 1)), 0);
        EXPECT_NE(readFile(ply), bytes) << "the seed changes nothing";
    }
}

TEST(GenMesh, ShapeNames) {
    for (GenShape s : {GenShape::Grid, GenShape::Torus, GenShape::Ball}) {
        // For the torus and the ball this start value is wrong, so a lookup that succeeds without
        // storing its result is noticed.
        GenShape back = GenShape::Grid;
        EXPECT_TRUE(genShapeFromName(genShapeName(s), &back));
        EXPECT_EQ(back, s);
    }
    GenShape none = GenShape::Ball;
    EXPECT_FALSE(genShapeFromName("cube", &none));
    EXPECT_FALSE(genShapeFromName("", &none));
    // A failed lookup must leave the caller's value alone, the empty name included.
    EXPECT_EQ(none, GenShape::Ball);
}

// Runs the built generator as a separate process and holds its files against those of the library
// calls.
TEST(GenMesh, CommandLineShapes) {
    TempDir dir;
    const std::string gen = LUMVEK_GENMESH, out = dir.file("out.txt"), err = dir.file("err.txt");
    auto run = [&](const std::string& args) {
        // Both output streams go to files that the checks below read; each run overwrites them.
        return std::system((gen + " " + args + " > " + out + " 2> " + err).c_str());
    };
    ASSERT_EQ(run("--shape ball -n 100 -c --seed 5 " + dir.file("a.ply")), 0);
    // The message gives the count actually written, 152 for the 100 asked for.
    EXPECT_EQ(readFile(out), "Wrote 152 vertices to " + dir.file("a.ply") + "\n");
    ASSERT_GT(writeGenMesh(dir.file("b.ply").c_str(), options(GenShape::Ball, 100, true, false, 5)), 0);
    EXPECT_EQ(readFile(dir.file("a.ply")), readFile(dir.file("b.ply")));
    // The default is the grid.
    ASSERT_EQ(run("-n 100 " + dir.file("c.ply")), 0);
    ASSERT_EQ(run("--shape grid -n 100 " + dir.file("d.ply")), 0);
    // The torus in these options must have no effect: writeGridMesh() gives the same grid as the
    // command line.
    ASSERT_GT(writeGridMesh(dir.file("e.ply").c_str(), options(GenShape::Torus, 100)), 0);
    EXPECT_EQ(readFile(dir.file("c.ply")), readFile(dir.file("d.ply")));
    EXPECT_EQ(readFile(dir.file("c.ply")), readFile(dir.file("e.ply")));
    // An unknown shape and a bare option, which leaves the output path standing where the shape's
    // name belongs, must both fail, list the shapes on the error stream and write no mesh.
    for (const char* bad : {"--shape cube", "--shape"}) {
        EXPECT_NE(run(std::string(bad) + " " + dir.file("f.ply")), 0) << bad;
        EXPECT_NE(readFile(err).find("--shape grid|torus|ball"), std::string::npos) << bad;
        EXPECT_FALSE(fileExists(dir.file("f.ply"))) << bad;
    }
}

}  // namespace
