// One model as many tree fragments against the same points as one fragment:
// open time and whole-frame time through the headless shell. The fragments
// are tiles of a generated grid, each built as its own tree from the prepared
// points (normals and splat sizes of the whole mesh, so the two files hold
// the same points), then joined back to back.
//
//   bench_join_fragments [vertices [fragments]]   (default 2000000 1000)
//   bench_join_fragments model.lv                 (open and frames of that file alone)
//
// Files are made in the current folder (fragments-*.lv) and kept.
#include "headless/headless_viewer.h"
#include "make/mesh_prep.h"
#include "make/ply_reader.h"
#include "make/splat_tree.h"
#include "make/worker_pool.h"
#include "model/splat_model.h"
#include "platform/platform.h"
#include "platform/thread_count.h"
#include "tools/genmesh.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

const int kWidth = 1024, kHeight = 768;

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double seconds(int64_t a, int64_t b) { return (double)(b - a) / systemClockFrequency(); }

// The tree writer reports on standard output; the benchmark's table should not drown.
struct QuietStdout {
    int saved;
    QuietStdout() {
        std::fflush(stdout);
        saved = dup(1);
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        close(null);
    }
    ~QuietStdout() {
        std::fflush(stdout);
        dup2(saved, 1);
        close(saved);
    }
};

bool appendFile(const std::string& from, std::FILE* to) {
    std::FILE* f = std::fopen(from.c_str(), "rb");
    if (!f) return false;
    std::vector<char> buffer(1 << 20);
    size_t n;
    bool ok = true;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), f)) > 0) ok = std::fwrite(buffer.data(), 1, n, to) == n && ok;
    std::fclose(f);
    return ok;
}

// Writes single.lv (one tree) and many.lv (one tree per tile, back to back).
bool makeFiles(int64_t vertices, int fragments, const std::string& single, const std::string& many) {
    const std::string ply = "fragments-mesh.ply";
    GenMeshOptions o;
    o.vertices = vertices;
    o.colors = true;
    if (writeGridMesh(ply.c_str(), o) < 0) return false;
    WorkerPool pool(threadCountFromEnvironment());
    PlyMesh mesh;
    if (!readPly(ply.c_str(), &mesh, &pool)) return false;
    std::remove(ply.c_str());
    computeNormals(mesh.vertexCount, mesh.vertices, mesh.triangleCount, mesh.triangles, &pool);
    if (!mergeVertices(mesh.vertexCount, mesh.vertices, mesh.triangleCount, mesh.triangles, mesh.hasColors, 0, &pool))
        return false;
    computeSplatSizes(mesh.vertexCount, mesh.vertices, mesh.triangleCount, mesh.triangles, &pool);

    // Tiles of a gx x gy grid over the x-y extent, gx * gy = fragments.
    int gx = (int)std::sqrt((double)fragments);
    while (fragments % gx) gx--;
    const int gy = fragments / gx;
    float lo[2] = {1e30f, 1e30f}, hi[2] = {-1e30f, -1e30f};
    for (int i = 0; i < mesh.vertexCount; i++)
        for (int k = 0; k < 2; k++) {
            const float c = (&mesh.vertices[i].center.x)[k];
            lo[k] = std::min(lo[k], c);
            hi[k] = std::max(hi[k], c);
        }
    std::vector<int> tileOf((size_t)mesh.vertexCount), counts((size_t)fragments, 0);
    for (int i = 0; i < mesh.vertexCount; i++) {
        const TreeNode& v = mesh.vertices[i];
        const int tx = std::min(gx - 1, (int)((v.center.x - lo[0]) / (hi[0] - lo[0]) * gx));
        const int ty = std::min(gy - 1, (int)((v.center.y - lo[1]) / (hi[1] - lo[1]) * gy));
        tileOf[(size_t)i] = ty * gx + tx;
        counts[(size_t)(ty * gx + tx)]++;
    }
    std::vector<TreeNode*> tiles((size_t)fragments);
    std::vector<int> filled((size_t)fragments, 0);
    for (int t = 0; t < fragments; t++) tiles[(size_t)t] = (TreeNode*)std::malloc(sizeof(TreeNode) * (size_t)std::max(1, counts[(size_t)t]));
    for (int i = 0; i < mesh.vertexCount; i++) {
        const int t = tileOf[(size_t)i];
        tiles[(size_t)t][filled[(size_t)t]++] = mesh.vertices[i];
    }

    QuietStdout quiet;
    const std::string part = "fragments-part.lv";
    std::FILE* out = std::fopen(many.c_str(), "wb");
    if (!out) return false;
    bool ok = true;
    for (int t = 0; t < fragments; t++) {
        SplatTree tree(counts[(size_t)t], tiles[(size_t)t], mesh.hasColors);
        if (counts[(size_t)t] == 0 || !tree.init()) continue;
        ok = tree.build() && tree.write(part.c_str(), "") && appendFile(part, out) && ok;
    }
    ok = std::fclose(out) == 0 && ok;
    std::remove(part.c_str());
    SplatTree whole(mesh.vertexCount, mesh.takeVertices(), mesh.hasColors);
    whole.pool = &pool;
    ok = ok && whole.init() && whole.build() && whole.write(single.c_str(), "");
    return ok;
}

double openMilliseconds(const std::string& path, size_t* fragments, int64_t* points) {
    std::vector<double> t;
    for (int i = 0; i < 21; i++) {
        const int64_t t0 = systemClockCount();
        SplatModel* m = SplatModel::open(path.c_str());
        const int64_t t1 = systemClockCount();
        if (!m) return -1;
        *fragments = m->treeFragments.size();
        *points = m->leafPointCount;
        m->release();
        delete m;
        t.push_back(seconds(t0, t1) * 1e3);
    }
    return median(t);
}

const char* methodName(int id) {
    switch (id) {
    case DRIVER_POINTS: return "points";
    case DRIVER_ZBUFFER: return "z-buffer";
    case DRIVER_TILES: return "tiles";
    default: return "?";
    }
}

// Median frame time (ms) of 11 frames after one warm-up; *drawn the splats.
// The camera is *view when given, else the model's home view, put in *view:
// the home view depends on the box around the root spheres, which tiles
// make tighter than one root, and both files must be seen alike.
double frameMilliseconds(int driverId, const std::string& path, float threshold, int* drawn, CameraView* view,
                         bool useView) {
    HeadlessViewer viewer(kWidth, kHeight);
    if (!viewer.ok()) return -1;
    viewer.driverId = driverId;
    viewer.setShowLight(false);
    viewer.setShowRefinement(false);
    viewer.setTargetFrameRate(8);
    viewer.setModel(SplatModel::open(path.c_str()));
    viewer.reset(false);
    viewer.firstFrame = false;
    if (useView)
        viewer.camera.current = *view;
    else
        *view = viewer.camera.current;
    viewer.model->threshold = viewer.model->savedThreshold = threshold;
    std::vector<double> t;
    for (int i = 0; i < 12; i++) {
        const int64_t t0 = systemClockCount();
        viewer.renderFrame();
        if (i) t.push_back(seconds(t0, systemClockCount()) * 1e3);
        *drawn = viewer.pointsDrawn;
    }
    return median(t);
}

}  // namespace

// The first open (its pages maybe not yet read), the median of 21 more, and
// frames from the file's home view.
int oneFile(const std::string& path) {
    int64_t t0 = systemClockCount();
    SplatModel* m = SplatModel::open(path.c_str());
    const double first = seconds(t0, systemClockCount()) * 1e3;
    if (!m) return 1;
    std::printf("%s: %zu tree fragments, %lld points, %.1f MB\n", path.c_str(), m->treeFragments.size(),
                (long long)m->leafPointCount, m->fileSize / 1e6);
    m->release();
    delete m;
    size_t fragments = 0;
    int64_t points = 0;
    std::printf("  open: first %.3f ms, then median %.3f ms\n", first, openMilliseconds(path, &fragments, &points));
    std::printf("  frames at %d x %d, home view (median of 11 after one warm-up):\n", kWidth, kHeight);
    for (int id : {DRIVER_ZBUFFER, DRIVER_TILES, DRIVER_POINTS})
        for (float threshold : {8.0f, 1.0f}) {
            int drawn = 0;
            CameraView view;
            const double t = frameMilliseconds(id, path, threshold, &drawn, &view, false);
            std::printf("  %-9s threshold %2.0f: %9d splats %9.1f ms\n", methodName(id), threshold, drawn, t);
            std::fflush(stdout);
        }
    return 0;
}

int main(int argc, char** argv) {
    setenv("LP_NUM_THREADS", "1", 0);
    if (argc == 2 && std::strstr(argv[1], ".lv")) return oneFile(argv[1]);
    const int64_t vertices = argc > 1 ? std::atoll(argv[1]) : 2000000;
    const int fragments = argc > 2 ? std::atoi(argv[2]) : 1000;
    const std::string tag = "fragments-" + std::to_string(vertices) + "-";
    const std::string single = tag + "1.lv", many = tag + std::to_string(fragments) + ".lv";
    if (access(single.c_str(), F_OK) != 0 || access(many.c_str(), F_OK) != 0) {
        std::printf("Making %s and %s...\n", single.c_str(), many.c_str());
        std::fflush(stdout);
        if (!makeFiles(vertices, fragments, single, many)) {
            std::fprintf(stderr, "Couldn't make the files\n");
            return 1;
        }
    }
    std::printf("\nOpen (median of 21, warm page cache)\n");
    size_t f1 = 0, fn = 0;
    int64_t p1 = 0, pn = 0;
    const double o1 = openMilliseconds(single, &f1, &p1), on = openMilliseconds(many, &fn, &pn);
    std::printf("  %-34s %5zu fragments %9lld points %8.3f ms\n", single.c_str(), f1, (long long)p1, o1);
    std::printf("  %-34s %5zu fragments %9lld points %8.3f ms\n", many.c_str(), fn, (long long)pn, on);

    std::printf("\nWhole frames, the single file's home view, %d x %d (median of 11 after one warm-up)\n", kWidth,
                kHeight);
    std::printf("  %-9s %9s %10s %10s %10s %10s %8s\n", "method", "threshold", "splats 1", "ms 1", "splats N", "ms N",
                "N / 1");
    for (int id : {DRIVER_ZBUFFER, DRIVER_TILES, DRIVER_POINTS}) {
        for (float threshold : {8.0f, 1.0f}) {
            int d1 = 0, dn = 0;
            CameraView view;
            const double t1 = frameMilliseconds(id, single, threshold, &d1, &view, false);
            const double tn = frameMilliseconds(id, many, threshold, &dn, &view, true);
            std::printf("  %-9s %9.0f %10d %10.2f %10d %10.2f %7.1f%%\n", methodName(id), threshold, d1, t1, dn, tn,
                        100.0 * tn / t1);
            std::fflush(stdout);
        }
    }
    return 0;
}
