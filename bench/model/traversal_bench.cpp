// Traversal speed on one core: nodes decoded and splats handed out per
// second at thresholds 50, 8 and 1, from a view that sees the whole model,
// and the cost of opening the file beyond mapping it.
//
//   bench_traversal_checked [model.lv]
//
// Without a path it makes (once) a 10-million-point model in the current
// folder with LumvekGenMesh and LumvekMake.
#include "gl_context.h"
#include "gl_view_readback.h"
#include "model/splat_model.h"
#include "platform/platform.h"
#include "stub_host.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#include "bench/bench_model.h"

// Times a SplatModel in two parts: repeated opens against bare file mappings, then repeated
// traversals of one open model from a fixed camera. The camera is set through OpenGL's matrices
// and reaches the traversal through viewFromGL(), so the off-screen context must exist first. No
// splat is drawn: the host's callback only counts it, while nodesVisited, defined elsewhere,
// supplies the node count. Both counters are globals that main clears before each timed run.
extern uint64_t nodesVisited;

namespace {

uint64_t splats = 0;
void countSplat(void*, float, float, float, float, float, const float*, const float*) { splats++; }

// Installs countSplat when a frame begins, so the handing out of a splat costs one call and one
// increment. The walk context is kept here and reused by all the traversals.
class CountingHost final : public StubHost {
public:
    WalkContext walk;
    void beginDriverFrame(const View&, bool) override { drawSplat = countSplat; }
    void endDriverFrame(bool) override {}
};

double seconds(int64_t a, int64_t b) { return (double)(b - a) / (double)clockFrequency(); }

// Takes its own copy to sort, so the caller's order stays. The list must not be empty. An even
// count gives the upper middle value: for 50 times, index 25, the 26th smallest.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    std::string path = argc > 1 ? argv[1] : "bench_10m.lv";
    if (argc <= 1 && !ensureBenchModel(path)) return 1;

    // Opening: the whole open, and the mapping alone, each the median of 50.
    std::vector<double> opens, maps;
    for (int i = 0; i < 50; i++) {
        int64_t t0 = clockCount();
        SplatModel* m = SplatModel::open(path.c_str());
        int64_t t1 = clockCount();
        if (!m) return 1;
        opens.push_back(seconds(t0, t1));
        m->release();
        delete m;

        // Opening the file and asking its size stay outside the timer, so only mapWholeFile is
        // measured.
        FileHandle f = openFileRead(path.c_str(), FILE_RANDOM_ACCESS);
        int64_t size = 0;
        fileSize(f, &size);
        t0 = clockCount();
        MappedView v = mapWholeFile(f, size);
        t1 = clockCount();
        maps.push_back(seconds(t0, t1));
        unmapView(v.data, size);
        closeFile(f);
    }

    SplatModel* model = SplatModel::open(path.c_str());
    if (!model) return 1;
    std::printf("%s: %lld leaf points, %.1f MB, bounds check %s\n", path.c_str(), (long long)model->leafPointCount,
                model->fileSize / 1e6, std::string(BENCH_VARIANT) == "checked" ? "on" : "off (trusted offsets)");
    std::printf("open: %.3f ms in all, of which mapping %.3f ms, the rest %.3f ms\n", median(opens) * 1e3,
                median(maps) * 1e3, (median(opens) - median(maps)) * 1e3);

    OffscreenGL gl(1024, 768);
    if (!gl.ok()) {
        std::fprintf(stderr, "No off-screen OpenGL context\n");
        return 1;
    }
    CountingHost host;
    const Vec3f c = model->center;
    // A cube with half-edge r has a bounding sphere of radius r times the square root of 3. The
    // eye ends up about 2.72 r from the centre, so that sphere spans depths of roughly 0.99 r to
    // 4.45 r, well inside the clip planes.
    const double r = model->radius / std::sqrt(3.0);
    glViewport(0, 0, 1024, 768);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(45, 1024.0 / 768, 0.01 * r, 100 * r);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    gluLookAt(c.x, c.y - 0.8 * r, c.z + 2.6 * r, c.x, c.y, c.z, 0, 1, 0);
    glEnable(GL_CULL_FACE);

    for (float threshold : {50.0f, 8.0f, 1.0f}) {
        model->threshold = threshold;
        model->traverse(viewFromGL(), host, host.walk);  // warm the pages and caches
        std::vector<double> times;
        uint64_t nodes = 0, drawn = 0;
        for (int i = 0; i < 7; i++) {
            // Cleared for each run, so the printed counts are those of the last traversal, not the
            // sum of seven.
            nodesVisited = 0;
            splats = 0;
            int64_t t0 = clockCount();
            // viewFromGL() runs inside the timed span, so its cost counts too.
            model->traverse(viewFromGL(), host, host.walk);
            int64_t t1 = clockCount();
            times.push_back(seconds(t0, t1));
            nodes = nodesVisited;
            drawn = splats;
        }
        const double t = median(times);
        std::printf("threshold %4.1f: %9llu nodes, %9llu splats, %8.3f ms, %6.1f M nodes/s, %6.1f M splats/s\n",
                    threshold, (unsigned long long)nodes, (unsigned long long)drawn, t * 1e3, nodes / t / 1e6,
                    drawn / t / 1e6);
    }
    model->release();
    delete model;
    return 0;
}
