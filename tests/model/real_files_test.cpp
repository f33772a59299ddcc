// The traversal and the depth probe over files the preprocessor made, from
// the shared scans when they are present and from generated meshes.
#include "encoding/format.h"
#include "gl_context.h"
#include "gl_view_readback.h"
#include "lv_fixture.h"
#include "model/splat_model.h"
#include "recording_viewer.h"
#include "reference_walk.h"
#include "view_setup.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

bool exists(const std::string& p) {
    struct stat s;
    return stat(p.c_str(), &s) == 0;
}

bool run(const std::string& command) { return std::system((command + " > /dev/null").c_str()) == 0; }

struct MadeFile {
    std::string ply, lv;
    bool remove;
    ~MadeFile() {
        if (remove) unlink(ply.c_str());
        unlink(lv.c_str());
    }
};

struct RealFiles : ::testing::Test {
    OffscreenGL gl;
    RecordingViewer viewer;
    void SetUp() override { ASSERT_TRUE(gl.ok()) << "no off-screen OpenGL context"; }

    // Runs the preprocessor on a shared scan; empty when the scan is absent.
    std::string fromScan(const char* name, MadeFile* f) {
        f->ply = std::string(LUMVEK_SHARED_DATA) + "/" + name;
        f->remove = false;
        if (!exists(f->ply)) return "";
        f->lv = tempPath(std::string(name) + ".lv");
        return run(std::string(LUMVEK_MAKE) + " " + f->ply + " " + f->lv) ? f->lv : "";
    }
    std::string fromGenerator(const std::string& options, MadeFile* f) {
        f->ply = tempPath("gen.ply");
        f->lv = tempPath("gen.lv");
        f->remove = true;
        if (!run(std::string(LUMVEK_GENMESH) + " " + options + " " + f->ply)) return "";
        return run(std::string(LUMVEK_MAKE) + " " + f->ply + " " + f->lv) ? f->lv : "";
    }

    // What the normal cones did in the walks with back-face culling, and the
    // splats of the whole model at one pixel with and without it.
    struct Culling {
        int64_t conesAway = 0, conesTowards = 0;
        size_t wholeCulled = 0, wholeUnculled = 0;
    };

    // Several views placed around the model's bounding sphere, then the walk
    // against the reference for each at three thresholds.
    void checkWalks(SplatModel* m, Culling* culling = nullptr) {
        const Vec3f c = m->center;
        const double r = m->radius / std::sqrt(3.0);  // the root sphere's radius
        const TestView views[] = {
            {"whole", {c.x + 0.3 * r, c.y + 0.2 * r, c.z + 3 * r}, {c.x, c.y, c.z}, 640, 480, true},
            {"whole-noculling", {c.x + 0.3 * r, c.y + 0.2 * r, c.z + 3 * r}, {c.x, c.y, c.z}, 640, 480, false},
            {"half-outside", {c.x + 0.9 * r, c.y, c.z + 1.5 * r}, {c.x + 0.9 * r, c.y, c.z}, 400, 300, true},
            {"inside", {c.x, c.y, c.z}, {c.x + r, c.y + 0.3 * r, c.z - r}, 300, 300, true},
            {"behind-the-eye", {c.x, c.y, c.z + 3 * r}, {c.x, c.y, c.z + 6 * r}, 300, 300, true},
            {"side", {c.x + 3 * r, c.y + 0.5 * r, c.z}, {c.x, c.y, c.z}, 500, 500, false},
        };
        size_t drawn = 0;
        for (const TestView& v : views)
            for (float threshold : {50.0f, 8.0f, 1.0f}) {
                applyView(v);
                m->threshold = threshold;
                viewer.calls.clear();
                ASSERT_FALSE(m->traverse(viewFromGL(), viewer, viewer.walk));
                ReferenceWalk ref{viewer.walk.state};
                ref.threshold = threshold;
                ref.backfaceOn = v.cull;
                for (const uint8_t* f : m->treeFragments) ref.fragment(f);
                ASSERT_EQ(viewer.calls.size(), ref.calls.size()) << v.name << " at " << threshold;
                for (size_t k = 0; k < ref.calls.size(); k++)
                    ASSERT_TRUE(viewer.calls[k] == ref.calls[k]) << v.name << " at " << threshold << ", call " << k;
                drawn += ref.calls.size();
                if (!culling) continue;
                culling->conesAway += ref.conesAway;
                culling->conesTowards += ref.conesTowards;
                if (threshold == 1.0f && &v == &views[0]) culling->wholeCulled = ref.calls.size();
                if (threshold == 1.0f && &v == &views[1]) culling->wholeUnculled = ref.calls.size();
            }
        EXPECT_GT(drawn, 0u);
    }

    // The depth probe at the view centre from three sides: exactly the nearest
    // leaf, and with a tolerance a node near it. On a surface closed round the
    // model's centre that is on the near side of the centre.
    void checkProbe(SplatModel* m, bool closed) {
        const Vec3f c = m->center;
        const double r = m->radius / std::sqrt(3.0);
        for (const TestView& v : {TestView{"front", {c.x, c.y, c.z + 3 * r}, {c.x, c.y, c.z}, 640, 480, true},
                                  TestView{"side", {c.x + 2 * r, c.y, c.z}, {c.x, c.y, c.z}, 640, 480, true},
                                  TestView{"above", {c.x, c.y + 2.5 * r, c.z + 0.1 * r}, {c.x, c.y, c.z}, 300, 200, true}}) {
            applyView(v);
            const float exact = m->probeDepth(viewFromGL(), v.width / 2, v.height / 2, 0, viewer.walk);
            const float coarse = m->probeDepth(viewFromGL(), v.width / 2, v.height / 2, 10, viewer.walk);
            const uint8_t* frag = m->treeFragments[0];
            const std::vector<uint8_t> bytes(frag, frag + readU32BE(frag + 8));
            const float nearest = nearestLeafOnAxis({bytes}, viewer.walk.state);
            ASSERT_GT(nearest, 0) << v.name;
            EXPECT_NEAR(exact, nearest, 1e-5 * nearest) << v.name;
            // With a tolerance the probe stops at a node less than 10 pixels
            // across that the ray passes through: some leaf lies within its
            // diameter of the point found, though that leaf's own splat may
            // miss the ray.
            float M[16];
            glGetFloatv(GL_MODELVIEW_MATRIX, M);
            const Vec3f e = viewer.walk.state.eyePoint;
            const Vec3f p = {e.x - coarse * M[2], e.y - coarse * M[6], e.z - coarse * M[10]};
            Vec3f rc;
            float rr;
            std::vector<const StoredNode*> leaves;
            const std::vector<StoredNode> tree = readStoredTree(bytes.data(), &rc, &rr);
            collectLeaves(tree, &leaves);
            float closest = 1e30f;
            for (const StoredNode* n : leaves)
                closest = std::min(closest, std::sqrt((n->c.x - p.x) * (n->c.x - p.x) + (n->c.y - p.y) * (n->c.y - p.y) +
                                                      (n->c.z - p.z) * (n->c.z - p.z)));
            EXPECT_LE(closest, 2 * 10 / viewer.walk.state.focalPixels * coarse * 1.01f) << v.name;
            // In front of the model's far side and behind its near side.
            const double eyeToCentre = std::sqrt((v.eye[0] - c.x) * (v.eye[0] - c.x) + (v.eye[1] - c.y) * (v.eye[1] - c.y) +
                                                 (v.eye[2] - c.z) * (v.eye[2] - c.z));
            EXPECT_GT(coarse, eyeToCentre - r) << v.name;
            EXPECT_LT(coarse, eyeToCentre + r) << v.name;
            if (closed) {
                EXPECT_LT(exact, eyeToCentre) << v.name << ": the far side";
            }
        }
    }
};

SplatModel* openQuietly(const std::string& path) { return path.empty() ? nullptr : SplatModel::open(path.c_str()); }

void release(SplatModel* m) {
    m->release();
    delete m;
}

}  // namespace

TEST_F(RealFiles, TraversalMatchesTheReferenceOnScans) {
    const char* scans[] = {"bunny_zipper.ply", "laurana50k_color.ply", "igea_strips.ply", "dragon_vrip_res3.ply"};
    int walked = 0;
    for (const char* name : scans) {
        MadeFile f;
        SplatModel* m = openQuietly(fromScan(name, &f));
        if (!m) continue;
        SCOPED_TRACE(name);
        checkWalks(m);
        release(m);
        walked++;
    }
    if (!walked) GTEST_SKIP() << "no shared scans in " << LUMVEK_SHARED_DATA;
}

// Height fields, and closed shapes that turn half their surface away from
// any eye outside: their back halves must go in whole subtrees, and culling
// must then draw about half the splats of the whole model.
TEST_F(RealFiles, TraversalMatchesTheReferenceOnGeneratedMeshes) {
    const struct {
        const char* options;
        bool closed;
    } meshes[] = {
        {"-n 9", false},
        {"-n 16 -c", false},
        {"-n 2500 --seed 3", false},
        {"-n 40000 -c --seed 4", false},
        {"--shape torus -n 9", false},
        {"--shape ball -n 8 -c", false},
        {"--shape torus -n 3000 --strips", true},
        {"--shape ball -n 5000 -c", true},
        {"--shape torus -n 20000 -c --seed 2", true},
        {"--shape ball -n 30000 --strips --seed 6", true},
    };
    for (const auto& mesh : meshes) {
        MadeFile f;
        SplatModel* m = openQuietly(fromGenerator(mesh.options, &f));
        ASSERT_NE(m, nullptr) << mesh.options;
        SCOPED_TRACE(mesh.options);
        Culling culling;
        checkWalks(m, &culling);
        release(m);
        if (!mesh.closed) continue;
        EXPECT_GT(culling.conesAway, 0) << "no subtree culled by its normal cone";
        EXPECT_GT(culling.conesTowards, 0) << "no subtree facing the eye wholly";
        EXPECT_GT(culling.wholeCulled, 0.3 * culling.wholeUnculled);
        EXPECT_LT(culling.wholeCulled, 0.7 * culling.wholeUnculled);
        std::printf("%s: %lld subtrees culled, %lld facing, %zu of %zu splats at one pixel\n", mesh.options,
                    (long long)culling.conesAway, (long long)culling.conesTowards, culling.wholeCulled,
                    culling.wholeUnculled);
    }
}

// A scan when it is present, and a closed generated ball, whose far side
// lies on every ray its near side does.
TEST_F(RealFiles, ProbeFindsTheNearSurface) {
    for (const char* source : {"bunny_zipper.ply", "--shape ball -n 20000 --seed 3"}) {
        const bool generated = source[0] == '-';
        MadeFile f;
        SplatModel* m = openQuietly(generated ? fromGenerator(source, &f) : fromScan(source, &f));
        if (!m && !generated) {
            std::printf("%s is not in %s\n", source, LUMVEK_SHARED_DATA);
            continue;
        }
        ASSERT_NE(m, nullptr) << source;
        SCOPED_TRACE(source);
        checkProbe(m, generated);
        release(m);
    }
}
