// The whole chunked pipeline (split, one chunk job per chunk, join) against
// one LumvekMake of the same mesh: the same points, leaf for leaf within
// quantization, and the same picture region for region.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <tuple>
#include <string>
#include <vector>

#include "encoding/format.h"
#include "encoding/tables.h"
#include "headless/headless_viewer.h"
#include "join/join_files.h"
#include "lv_fixture.h"
#include "make/lumvek_make.h"
#include "make/mesh_prep.h"
#include "make/ply_reader.h"
#include "make/splat_tree.h"
#include "model/splat_model.h"
#include "split/chunk_build.h"
#include "split/mesh_split.h"
#include "tools/genmesh.h"

namespace {

int run(int (*entry)(int, char**), std::vector<std::string> args, std::string* err) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int status = entry((int)args.size(), argv.data());
    std::fflush(stdout);
    std::fflush(stderr);
    testing::internal::GetCapturedStdout();
    *err = testing::internal::GetCapturedStderr();
    return status;
}

int makeEntry(int argc, char** argv) { return lumvekMake(argc, argv); }

struct Leaf {
    Vec3f c;
    float r;
    int normalCode, color;
};

void collectLeaves(const std::vector<StoredNode>& nodes, std::vector<Leaf>* out) {
    for (const StoredNode& n : nodes) {
        if (n.kids.empty())
            out->push_back({n.c, n.r, n.normalCode, n.color});
        else
            collectLeaves(n.kids, out);
    }
}

// Every leaf of every tree fragment of the file.
std::vector<Leaf> leavesOf(const std::string& file) {
    std::vector<Leaf> leaves;
    const uint8_t* p = (const uint8_t*)file.data();
    for (size_t at = 0; at + 40 <= file.size();) {
        const uint32_t len = readU32BE(p + at + 8);
        if (len < 20) break;
        if (!(p[at + 19] & FLAG_COMMENT)) {
            Vec3f c;
            float r;
            collectLeaves(readStoredTree(p + at, &c, &r), &leaves);
        }
        at += len;
    }
    return leaves;
}

// The points a build quantizes: the prepared, kept vertices of the whole
// mesh, as LumvekMake's stages leave them before the tree is built.
std::vector<Leaf> truePoints(const std::string& ply) {
    std::vector<Leaf> points;
    PlyMesh mesh;
    if (!readPly(ply.c_str(), &mesh)) return points;
    computeNormals(mesh.vertexCount, mesh.vertices, mesh.triangleCount, mesh.triangles);
    if (!mergeVertices(mesh.vertexCount, mesh.vertices, mesh.triangleCount, mesh.triangles, mesh.hasColors, 0))
        return points;
    computeSplatSizes(mesh.vertexCount, mesh.vertices, mesh.triangleCount, mesh.triangles);
    const bool colors = mesh.hasColors;
    SplatTree tree(mesh.vertexCount, mesh.takeVertices(), colors);
    if (!tree.init()) return points;
    for (int i = 0; i < tree.pointCount; i++) {
        const LeafRecord& v = tree.leaves[i];
        points.push_back({v.center, v.radius, normalCodeFor(v.normal), colors ? encodeColor(v.r, v.g, v.b) : -1});
    }
    return points;
}

typedef std::tuple<int, int> Codes;

std::vector<Codes> sortedCodes(const std::vector<Leaf>& leaves) {
    std::vector<Codes> codes;
    for (const Leaf& l : leaves) codes.emplace_back(l.normalCode, l.color);
    std::sort(codes.begin(), codes.end());
    return codes;
}

// Decoded leaves that are no quantization of any true point: a decoded leaf
// is the sphere inscribed in a cube that holds its point's box, so some
// point with the leaf's normal and colour codes must have its box inside
// that cube.
size_t strayLeaves(const std::vector<Leaf>& leaves, const std::vector<Leaf>& truth) {
    std::vector<float> radii;
    for (const Leaf& t : truth) radii.push_back(t.r);
    std::nth_element(radii.begin(), radii.begin() + radii.size() / 2, radii.end());
    const double cell = std::max(2.0 * radii[radii.size() / 2], 1e-30);
    auto index = [cell](float v) { return (long)std::floor(v / cell); };
    std::map<std::tuple<long, long, long>, std::vector<size_t>> grid;
    for (size_t i = 0; i < truth.size(); i++)
        grid[std::make_tuple(index(truth[i].c.x), index(truth[i].c.y), index(truth[i].c.z))].push_back(i);
    size_t stray = 0;
    for (const Leaf& l : leaves) {
        const double reach = l.r * (1 + 1e-5);
        bool found = false;
        for (long x = index((float)(l.c.x - reach)); !found && x <= index((float)(l.c.x + reach)); x++)
            for (long y = index((float)(l.c.y - reach)); !found && y <= index((float)(l.c.y + reach)); y++)
                for (long z = index((float)(l.c.z - reach)); !found && z <= index((float)(l.c.z + reach)); z++) {
                    auto it = grid.find(std::make_tuple(x, y, z));
                    if (it == grid.end()) continue;
                    for (size_t i : it->second) {
                        const Leaf& t = truth[i];
                        if (t.normalCode == l.normalCode && t.color == l.color &&
                            std::fabs(t.c.x - l.c.x) + t.r <= reach && std::fabs(t.c.y - l.c.y) + t.r <= reach &&
                            std::fabs(t.c.z - l.c.z) + t.r <= reach) {
                            found = true;
                            break;
                        }
                    }
                }
        stray += !found;
    }
    return stray;
}

// The picture at threshold 1 by the software z-buffer, both from the joined
// file's home view: a file's home view depends on its root spheres, and the
// chunks' roots hug the model closer than one root does.
HeadlessImage picture(const std::string& path, CameraView* view, bool useView) {
    HeadlessViewer viewer(640, 480);
    EXPECT_TRUE(viewer.ok());
    viewer.driverId = DRIVER_ZBUFFER;
    viewer.setShowLight(false);
    viewer.setShowRefinement(false);
    viewer.setModel(SplatModel::open(path.c_str()));
    viewer.reset(false);
    viewer.firstFrame = false;
    if (useView)
        viewer.camera.current = *view;
    else
        *view = viewer.camera.current;
    viewer.model->threshold = viewer.model->savedThreshold = 1;
    viewer.renderFrame();
    return viewer.window();
}

// The largest difference between the two pictures' mean brightness over
// blocks of 32 x 32 pixels (bigger than any one splat here, so a splat drawn
// elsewhere moves a block's mean by a few levels, a missing region by a lot), and the share of single pixels that differ by more
// than 32 levels in some channel.
void comparePictures(const HeadlessImage& a, const HeadlessImage& b, double* worstBlock, double* pixelShare) {
    *worstBlock = 0;
    size_t differing = 0;
    for (int by = 0; by + 32 <= a.height; by += 32)
        for (int bx = 0; bx + 32 <= a.width; bx += 32) {
            double sa = 0, sb = 0;
            for (int y = by; y < by + 32; y++)
                for (int x = bx; x < bx + 32; x++) {
                    const uint8_t *pa = a.pixel(x, y), *pb = b.pixel(x, y);
                    bool differs = false;
                    for (int k = 0; k < 3; k++) {
                        sa += pa[k];
                        sb += pb[k];
                        differs |= std::abs(pa[k] - pb[k]) > 32;
                    }
                    differing += differs;
                }
            *worstBlock = std::max(*worstBlock, std::fabs(sa - sb) / (1024 * 3));
        }
    *pixelShare = (double)differing / ((double)a.width * a.height);
}

struct Case {
    const char* name;
    const char* scan;  // a file of the shared data, or null for a generated mesh
    GenMeshOptions mesh;
    int chunks;
};

class ChunkedPipeline : public testing::TestWithParam<Case> {};

TEST_P(ChunkedPipeline, SamePointsAndPictureAsOneBuild) {
    const Case& c = GetParam();
    buildTables();
    const std::string dir = tempPath(std::string("pipeline_") + c.name);
    mkdir(dir.c_str(), 0755);
    std::string ply = dir + "/in.ply";
    if (c.scan) {
        ply = std::string(LUMVEK_SHARED_DATA) + "/" + c.scan;
        struct stat s;
        if (stat(ply.c_str(), &s) != 0) GTEST_SKIP() << ply << " is absent: no real scan to test with";
    } else {
        ASSERT_GT(writeGenMesh(ply.c_str(), c.mesh), 0);
    }
    std::string err;
    ASSERT_EQ(run(makeEntry, {"LumvekMake", ply, dir + "/single.lv"}, &err), 0) << err;
    ASSERT_EQ(run(lumvekSplit, {"LumvekSplit", "-k", std::to_string(c.chunks), ply, dir + "/w"}, &err), 0) << err;
    std::vector<std::string> joinArgs = {"LumvekJoin", dir + "/joined.lv"};
    std::ifstream list(dir + "/w/chunks.txt");
    std::vector<std::string> made;
    for (std::string name; std::getline(list, name);) {
        const std::string in = dir + "/w/" + name, out = in.substr(0, in.size() - 4) + ".lv";
        ASSERT_EQ(run(lumvekChunk, {"LumvekChunk", in, out}, &err), 0) << err;
        joinArgs.push_back(out);
        made.push_back(in);
        made.push_back(out);
    }
    EXPECT_EQ(made.size(), 2u * c.chunks);
    ASSERT_EQ(run(lumvekJoin, joinArgs, &err), 0) << err;

    SplatModel* single = SplatModel::open((dir + "/single.lv").c_str());
    SplatModel* joined = SplatModel::open((dir + "/joined.lv").c_str());
    ASSERT_TRUE(single && joined);
    EXPECT_EQ(joined->leafPointCount, single->leafPointCount);
    EXPECT_EQ(joined->treeFragments.size(), (size_t)c.chunks);
    for (SplatModel* m : {single, joined}) {
        m->release();
        delete m;
    }

    // Normals and colours are quantized on their own, so the same points give
    // the same codes; positions and radii are quantized against parents,
    // which differ: each decoded leaf must hold a true point's box.
    const std::vector<Leaf> truth = truePoints(ply);
    const std::vector<Leaf> a = leavesOf(readFile(dir + "/single.lv")), b = leavesOf(readFile(dir + "/joined.lv"));
    ASSERT_EQ(a.size(), truth.size());
    ASSERT_EQ(b.size(), truth.size());
    EXPECT_TRUE(sortedCodes(b) == sortedCodes(truth)) << "normal or colour codes differ";
    EXPECT_TRUE(sortedCodes(a) == sortedCodes(truth));
    EXPECT_EQ(strayLeaves(a, truth), 0u);
    EXPECT_EQ(strayLeaves(b, truth), 0u);

    CameraView view;
    const HeadlessImage pb = picture(dir + "/joined.lv", &view, false);
    const HeadlessImage pa = picture(dir + "/single.lv", &view, true);
    ASSERT_EQ(pa.rgba.size(), pb.rgba.size());
    double worstBlock = 0, pixelShare = 0;
    comparePictures(pa, pb, &worstBlock, &pixelShare);
    EXPECT_LT(worstBlock, 12.0) << "a region of the picture changed";
    EXPECT_LT(pixelShare, 0.01) << "too many single pixels changed";
    std::printf("  %s: %zu leaves; worst block %.2f levels, %.3f%% pixels differ\n", c.name, a.size(), worstBlock,
                100 * pixelShare);

    for (const std::string& f : made) unlink(f.c_str());
    for (const char* f : {"/w/chunks.txt", "/single.lv", "/joined.lv", "/in.ply"}) unlink((dir + f).c_str());
    rmdir((dir + "/w").c_str());
    rmdir(dir.c_str());
}

GenMeshOptions mesh(int64_t vertices, bool colors, bool strips, GenShape shape) {
    GenMeshOptions o;
    o.vertices = vertices;
    o.colors = colors;
    o.strips = strips;
    o.shape = shape;
    return o;
}

const Case kCases[] = {
    {"grid_colours", nullptr, mesh(60000, true, false, GenShape::Grid), 5},
    {"torus_strips", nullptr, mesh(40000, false, true, GenShape::Torus), 8},
    {"ball", nullptr, mesh(30000, false, false, GenShape::Ball), 3},
    {"bunny", "bunny_zipper.ply", {}, 4},
    {"horse_extra_bytes_and_colours", "horse_conf_color.ply", {}, 6},
    {"igea_strips", "igea_strips.ply", {}, 7},
    {"laurana_colours", "laurana50k_color.ply", {}, 5},
};

INSTANTIATE_TEST_SUITE_P(Meshes, ChunkedPipeline, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
