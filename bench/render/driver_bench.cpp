// Speed of the drawing methods at 1024 x 768: splats per second of the
// z-buffer, tile, points and quads methods, at thresholds 8 and 1, the
// software ones on the threads LUMVEK_THREADS gives (all by default), with
// the time their end of frame takes.
//
//   bench_drivers [model.lv [software]]
//
// With "software" only the software methods are measured.
// The splats are those a real traversal of a 10-million-point model selects
// from a view that sees the whole model. Each threshold's stream is recorded
// once and replayed into every method, which measures the method alone;
// then whole traversals with the software methods give the frame times.
// Without a path the model is made (once) in the current folder with
// LumvekGenMesh and LumvekMake.
#include "gl_context.h"
#include "model/splat_model.h"
#include "platform/platform.h"
#include "render/driver_table.h"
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

namespace {

const int W = 1024, H = 768;

struct Splat {
    float x, y, z, radius, size;
    const float* normal;
    const float* color;
};
std::vector<Splat> recorded;
void recordSplat(float x, float y, float z, float radius, float size, const float* normal, const float* color) {
    recorded.push_back({x, y, z, radius, size, normal, color});
}

// The viewer's part in a frame: the traversal's host, which records the
// splats or begins and ends the dispatch for its method at the model's
// threshold.
class BenchViewer final : public StubHost {
public:
    const SplatModel* model = nullptr;
    DriverId driverId = DRIVER_POINTS;
    bool recording = false;
    bool hadColor = false;
    void beginDriverFrame(bool hasColor) override {
        hadColor = hasColor;
        if (recording)
            drawSplat = recordSplat;
        else
            drawSplat = beginDrawingMethod(driverId, model->threshold, hasColor);
    }
    void endDriverFrame(bool aborted) override {
        if (!recording) endDrawingMethod(aborted);
    }
};

double seconds(int64_t a, int64_t b) { return (double)(b - a) / (double)clockFrequency(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The viewer's fixed state for a frame, and a view of the whole model.
void setUpFrame(const SplatModel& model, DriverId id) {
    glViewport(0, 0, W, H);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glDisable(GL_BLEND);
    glShadeModel(GL_FLAT);
    glEnable(GL_CULL_FACE);
    glClearColor(0, 0, 0, 1);
    if (driverClearsGLBuffers(id)) glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    const Vec3f c = model.center;
    const double r = model.radius / std::sqrt(3.0);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(45, (double)W / H, 0.01 * r, 100 * r);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    const float light[4] = {0.3f, 0.4f, 0.866f, 0};
    glLightfv(GL_LIGHT0, GL_POSITION, light);
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    gluLookAt(c.x, c.y - 0.8 * r, c.z + 2.6 * r, c.x, c.y, c.z, 0, 1, 0);
}

}  // namespace

int main(int argc, char** argv) {
    std::string path = argc > 1 ? argv[1] : "bench_10m.lv";
    if (argc <= 1 && !ensureBenchModel(path)) return 1;
    SplatModel* model = SplatModel::open(path.c_str());
    if (!model) return 1;
    OffscreenGL gl(W, H);
    if (!gl.ok()) {
        std::fprintf(stderr, "No off-screen OpenGL context\n");
        return 1;
    }
    BenchViewer viewer;
    viewer.model = model;
    std::printf("%s: %lld leaf points, %d x %d\n", path.c_str(), (long long)model->leafPointCount, W, H);

    const DriverId software[] = {DRIVER_ZBUFFER, DRIVER_TILES};
    const DriverId methods[] = {DRIVER_ZBUFFER, DRIVER_TILES, DRIVER_POINTS, DRIVER_QUADS};
    const bool softwareOnly = argc > 2 && std::string(argv[2]) == "software";
    for (float threshold : {8.0f, 1.0f}) {
        model->threshold = threshold;
        recorded.clear();
        viewer.recording = true;
        setUpFrame(*model, DRIVER_ZBUFFER);
        model->traverse();
        viewer.recording = false;
        double meanSize = 0;
        for (const Splat& s : recorded) meanSize += s.size;
        meanSize /= recorded.empty() ? 1 : (double)recorded.size();
        std::printf("\nthreshold %.0f: %zu splats, mean size %.2f pixels%s\n", threshold, recorded.size(), meanSize,
                    viewer.hadColor ? ", coloured" : "");

        for (DriverId id : methods) {
            const bool openGL = driverInfo(id).output == OUTPUT_OPENGL;
            if (openGL && softwareOnly) continue;
            std::vector<double> times, ends;
            int drawn = 0;
            for (int rep = 0; rep < (openGL ? 3 : 9); rep++) {
                setUpFrame(*model, id);
                if (openGL) glFinish();
                viewer.driverId = id;
                viewer.pointsDrawn = 0;
                const int64_t t0 = clockCount();
                viewer.beginDriverFrame(viewer.hadColor);
                const DrawSplatFn draw = viewer.drawSplat;
                for (const Splat& s : recorded) draw(s.x, s.y, s.z, s.radius, s.size, s.normal, s.color);
                const int64_t t1 = clockCount();
                viewer.endDriverFrame(false);
                if (openGL) glFinish();
                const int64_t t2 = clockCount();
                times.push_back(seconds(t0, t2));
                ends.push_back(seconds(t1, t2));
                drawn = viewer.pointsDrawn;
            }
            const double t = median(times);
            std::printf("  replay %-16s %9d drawn, %8.2f ms (%.2f ms at the end), %7.2f M splats/s\n",
                        driverTable[id].text, drawn, t * 1e3, median(ends) * 1e3, recorded.size() / t / 1e6);
        }
        for (DriverId id : software) {
            std::vector<double> times;
            for (int rep = 0; rep < 7; rep++) {
                setUpFrame(*model, id);
                viewer.driverId = id;
                viewer.pointsDrawn = 0;
                const int64_t t0 = clockCount();
                model->traverse();
                times.push_back(seconds(t0, clockCount()));
            }
            const double t = median(times);
            std::printf("  frame  %-16s %9d drawn, %8.2f ms, %7.2f M splats/s with the traversal\n",
                        driverTable[id].text, viewer.pointsDrawn, t * 1e3, viewer.pointsDrawn / t / 1e6);
        }
    }
    model->release();
    delete model;
    return 0;
}
