// Prepared point clouds drawn at full detail against a fine mesh of the same
// surface: no holes inside the mesh's picture, little beyond its silhouette.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "headless/headless_viewer.h"
#include "headless/png_file.h"
#include "make/mesh_prep.h"
#include "make/splat_tree.h"
#include "make/worker_pool.h"
#include "model/splat_model.h"
#include "platform/output_file.h"
#include "points/point_prep.h"
#include "render/camera.h"
#include "viewer/frame_context.h"
#include "tests/points/point_samples.h"

namespace {

// The float casts come last, so each grid angle is worked out in double from this constant before
// it is narrowed.
const double kPi = 3.14159265358979323846;
const int kSide = 600;

// The process id in the name keeps runs at the same time from overwriting each other's files. An
// unset or empty TMPDIR falls back to /tmp.
std::string tempFile(const std::string& name) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/lumvek_points_" + std::to_string(getpid()) + "_" + name;
}

// The tree over the prepared records, written where path says.
bool writeTree(std::vector<TreeNode>& prepared, const std::string& path) {
    // The tree works on a malloc copy, so the caller's vector keeps its records and its storage.
    TreeNode* nodes = (TreeNode*)std::malloc(sizeof(TreeNode) * prepared.size());
    if (!nodes) return false;
    std::memcpy(nodes, prepared.data(), sizeof(TreeNode) * prepared.size());
    SplatTree tree((int)prepared.size(), nodes, false);
    // The steps depend on each other in this order. The first one that fails stops the chain, so
    // nothing is written from a tree that was not built.
    return tree.init() && tree.build() && tree.write(path.c_str(), "");
}

// A fine mesh of the shape from its parameter grid, prepared as LumvekMake does.
bool writeMesh(SampleShape shape, int along, int around, const std::string& path) {
    std::vector<TreeNode> v;
    std::vector<Triangle> t;
    // Rows run from 0 to around inclusive, so there are around + 1 of them: 1600 by 800 gives
    // 1,281,600 vertices. The torus's last row lies on its first, and each pole row of the sphere
    // holds along vertices at one place.
    for (int j = 0; j <= around; j++)
        for (int i = 0; i < along; i++) {
            const double u = 2 * kPi * i / along;
            TreeNode n = TreeNode();
            if (shape == SampleShape::Sphere) {
                // Latitude climbs from -pi/2 at row 0 to pi/2 at the last row, so z goes from -1
                // to 1.
                const double lat = kPi * j / around - kPi / 2;
                n.center = {(float)(std::cos(lat) * std::cos(u)), (float)(std::cos(lat) * std::sin(u)), (float)std::sin(lat)};
            } else {
                // The ring has radius 1 and the tube 0.4, so the outer rim lies 1.4 from the axis.
                const double w = 2 * kPi * j / around;
                n.center = {(float)((1 + 0.4 * std::cos(w)) * std::cos(u)), (float)((1 + 0.4 * std::cos(w)) * std::sin(u)),
                            (float)(0.4 * std::sin(w))};
            }
            v.push_back(n);
        }
    for (int j = 0; j < around; j++)
        for (int i = 0; i < along; i++) {
            // Only the column wraps; the extra row closes the other direction. With along = 1600,
            // j = 0 and i = 1599 the corners are a = 1599, b = 0, c = 3199 and d = 1600. Both
            // triangles share the diagonal a to d and wind counterclockwise seen from outside, so
            // their normals agree.
            const int a = j * along + i, b = j * along + (i + 1) % along, c = a + along, d = b + along;
            t.push_back({{a, b, d}});
            t.push_back({{a, d, c}});
        }
    computeNormals((int)v.size(), v.data(), (int)t.size(), t.data());
    mergeVertices((int)v.size(), v.data(), (int)t.size(), t.data(), false, 0);
    computeSplatSizes((int)v.size(), v.data(), (int)t.size(), t.data());
    return writeTree(v, path);
}

// One frame at full detail (a threshold of one pixel) from the given view.
bool render(const std::string& path, const CameraView& view, HeadlessImage* image) {
    // If the viewer cannot start, the model has not been handed to it yet, so it must be released
    // and deleted right here.
    SplatModel* model = SplatModel::open(path.c_str());
    if (!model) return false;
    HeadlessViewer viewer(kSide, kSide);
    if (!viewer.ok()) {
        model->release();
        delete model;
        return false;
    }
    prepareDrawingMethod(&viewer.context->drawing,
                         {0, 1.0f, model->leafPointCount, model->mappedData, model->fileSize, kSide, kSide}, 1);
    // Every pixel that is not black counts as surface in the comparison, so nothing else may be
    // drawn into the picture.
    viewer.setShowLight(false);
    viewer.setShowRefinement(false);
    viewer.setModel(model);
    viewer.camera.setHome(view.position, view.angle, view.axis, view.fieldOfView);
    viewer.reset(false);
    viewer.firstFrame = false;
    // Set after setModel and reset, so whatever those calls leave in the thresholds is replaced.
    // The saved value must match the current one, or restoring it would change the detail.
    model->threshold = model->savedThreshold = 1;
    viewer.stopRefinement();
    // The quit event is posted before run starts, since nothing could post it from here once the
    // loop is running.
    HeadlessEvent quit = quitEvent();
    quit.arrivesInFrame = 1;
    viewer.post(quit);
    viewer.run();
    *image = viewer.window();
    return true;
}

// One nonzero colour channel is enough. This relies on a pure black background, and a surface
// pixel shaded fully black would count as uncovered.
bool lit(const HeadlessImage& w, int x, int y) {
    const uint8_t* p = w.pixel(x, y);
    return (p[0] | p[1] | p[2]) != 0;
}

// The name labels failures and also becomes part of the picture's file name.
struct PictureCase {
    const char* name;
    SampleShape shape;
    CameraView view;
};

TEST(PointPictures, ClosedWithoutHolesAndWithinTheSilhouette) {
    const float fov = DEFAULT_FIELD_OF_VIEW;
    // The near views stand 0.5 from the surface: 1.5 against the sphere's radius 1, and 1.9
    // against the torus's rim at 1.4. For the tilted torus, position and angle use the same 0.6,
    // so the camera keeps facing the centre from a distance of 6; change them together.
    const PictureCase cases[] = {
        {"sphere whole", SampleShape::Sphere, {{0, 0, 4.4f}, 0, {0, 0, 1}, fov}},
        {"sphere near", SampleShape::Sphere, {{0, 0, 1.5f}, 0, {0, 0, 1}, fov}},
        {"torus whole", SampleShape::Torus, {{0, -6 * std::sin(0.6f), 6 * std::cos(0.6f)}, -0.6f, {1, 0, 0}, fov}},
        {"torus near", SampleShape::Torus, {{1.9f, 0, 0}, -1.5707964f, {0, 1, 0}, fov}},
    };
    // Index 0 is the sphere and 1 the torus, here and wherever s is used below.
    const std::string meshes[2] = {tempFile("sphere_mesh.lv"), tempFile("torus_mesh.lv")};
    const std::string clouds[2] = {tempFile("sphere_points.lv"), tempFile("torus_points.lv")};
    for (int s = 0; s < 2; s++) {
        const SampleShape shape = s == 0 ? SampleShape::Sphere : SampleShape::Torus;
        ASSERT_TRUE(writeMesh(shape, 1600, s == 0 ? 800 : 640, meshes[s]));
        SampledCloud cloud = sampleSurface(shape, 200000, 5);
        WorkerPool pool(4);
        PointPrepReport report;
        ASSERT_TRUE(preparePoints(cloud.nodes.size(), cloud.nodes.data(), false, PointPrepOptions(), &pool, &report));
        ASSERT_TRUE(writeTree(cloud.nodes, clouds[s]));
    }
    const char* keep = std::getenv("LUMVEK_KEEP_PICTURES");
    for (const PictureCase& c : cases) {
        const int s = c.shape == SampleShape::Sphere ? 0 : 1;
        HeadlessImage mesh, points;
        ASSERT_TRUE(render(meshes[s], c.view, &mesh)) << c.name;
        ASSERT_TRUE(render(clouds[s], c.view, &points)) << c.name;
        // The mesh picture is the reference: a hole is lit there but not in the points, and beyond
        // is the reverse.
        size_t covered = 0, holes = 0, beyond = 0;
        for (int y = 0; y < kSide; y++)
            for (int x = 0; x < kSide; x++) {
                const bool m = lit(mesh, x, y), p = lit(points, x, y);
                covered += m;
                holes += m && !p;
                beyond += p && !m;
            }
        // At least 36,000 of the 360,000 pixels must be covered. Without this floor a blank mesh
        // picture would satisfy the hole limit and make the percentages divide by zero.
        ASSERT_GT(covered, (size_t)kSide * kSide / 10) << c.name;
        // The limits scale with the mesh's area: for 100,000 covered pixels, 1,000 holes and 3,000
        // pixels beyond still pass. A miss does not end the loop, so the remaining views are still
        // measured.
        EXPECT_LE((double)holes, 0.01 * (double)covered) << c.name << ": " << holes << " of " << covered;
        EXPECT_LE((double)beyond, 0.03 * (double)covered) << c.name << ": " << beyond << " beyond " << covered;
        std::printf("%s: %zu pixels covered, %.3f %% holes, %.3f %% beyond\n", c.name, covered, 100.0 * holes / covered,
                    100.0 * beyond / covered);
        if (keep) {
            std::string error;
            for (int k = 0; k < 2; k++) {
                const std::string png = std::string(keep) + "/" + c.name + (k ? " points.png" : " mesh.png");
                OutputFile* out = openOutputFile(png.c_str());
                // Keeping pictures is only an aid, so a file that cannot be opened is passed over
                // without failing the test.
                if (out) writePng(out, k ? points : mesh, &error);
            }
        }
    }
    for (int s = 0; s < 2; s++) {
        unlink(meshes[s].c_str());
        unlink(clouds[s].c_str());
    }
}

}  // namespace
