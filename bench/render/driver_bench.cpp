// Speed of the drawing methods at 1024 x 768: splats per second of the
// z-buffer, tile, points and quads methods, at thresholds 8 and 1, the
// software ones on the threads LUMVEK_THREADS gives (all by default), with
// the time their end of frame takes. Then the OpenGL splat methods at
// 4096 x 3072 and threshold 1, where point sizes alternate from splat to
// splat, against plain draws of the same splats: one glDrawArrays of all
// points at one size, of the points sorted by size (one glDrawArrays per
// size: the fragments the points method draws), the same smoothed and cut
// round, and of all the quads.
//
//   bench_drivers [model.lv [software|large]]
//
// With "software" only the software methods are measured, with "large"
// only the 4096 x 3072 frames.
// The splats are those a real traversal of a 10-million-point model selects
// from a view that sees the whole model. Each threshold's stream is recorded
// once and replayed into every method, which measures the method alone;
// then whole traversals with the software methods give the frame times.
// Without a path the model is made (once) in the current folder with
// LumvekGenMesh and LumvekMake.
#include "gl_context.h"
#include "gl_view_readback.h"
#include "model/splat_model.h"
#include "platform/platform.h"
#include "render/drawing_context.h"
#include "render/drawing_threads.h"
#include "render/gl_splat_driver.h"
#include "render/gl_view.h"
#include "stub_host.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include <sys/stat.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#include "bench/bench_model.h"

namespace {

const int W = 1024, H = 768;
const int LARGE_W = 4096, LARGE_H = 3072;

struct Splat {
    float x, y, z, radius, size;
    const float* normal;
    const float* color;
};
std::vector<Splat> recorded;
void recordSplat(void*, float x, float y, float z, float radius, float size, const float* normal, const float* color) {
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
    void beginDriverFrame(const View& view, bool hasColor) override {
        hadColor = hasColor;
        if (recording)
            drawSplat = recordSplat;
        else
            beginDrawingMethod(&drawing, driverId, view, model->threshold, hasColor);
    }
    void endDriverFrame(bool aborted) override {
        if (!recording) endDrawingMethod(&drawing, aborted);
    }
    DrawingContext drawing{this, drawingThreadCount()};
    WalkContext walk;
};

double seconds(int64_t a, int64_t b) { return (double)(b - a) / (double)clockFrequency(); }

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The viewer's fixed state for a frame, and a view of the whole model.
void setUpFrame(const SplatModel& model, DriverId id, int width = W, int height = H) {
    glViewport(0, 0, width, height);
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
    gluPerspective(45, (double)width / height, 0.01 * r, 100 * r);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    const float light[4] = {0.3f, 0.4f, 0.866f, 0};
    glLightfv(GL_LIGHT0, GL_POSITION, light);
    glEnable(GL_LIGHTING);
    glEnable(GL_LIGHT0);
    gluLookAt(c.x, c.y - 0.8 * r, c.z + 2.6 * r, c.x, c.y, c.z, 0, 1, 0);
}

// The recorded stream replayed into a method; OpenGL methods are timed
// between glFinish calls.
// One frame of the recorded splats; its time, and in `endSeconds` the part
// its end of frame took.
double replay(BenchViewer& viewer, DriverId id, int width, int height, int* drawn, double* endSeconds = nullptr) {
    const bool openGL = driverInfo(id).output == OUTPUT_OPENGL;
    setUpFrame(*viewer.model, id, width, height);
    if (openGL) glFinish();
    viewer.driverId = id;
    viewer.pointsDrawn = 0;
    const int64_t t0 = clockCount();
    viewer.beginDriverFrame(viewFromGL(), viewer.hadColor);
    const DrawSplatFn draw = viewer.drawSplat;
    void* const context = viewer.drawContext;
    for (const Splat& s : recorded) draw(context, s.x, s.y, s.z, s.radius, s.size, s.normal, s.color);
    const int64_t t1 = clockCount();
    viewer.endDriverFrame(false);
    if (openGL) glFinish();
    *drawn = viewer.pointsDrawn;
    const int64_t t2 = clockCount();
    if (endSeconds) *endSeconds = seconds(t1, t2);
    return seconds(t0, t2);
}

// Vertex arrays of position, normal and colour when the model has colours.
struct PlainArrays {
    int stride = 6;
    std::vector<float> v;
    void put(float x, float y, float z, const Splat& s) {
        v.insert(v.end(), {x, y, z, s.normal[0], s.normal[1], s.normal[2]});
        if (stride == 9) v.insert(v.end(), {s.color[0], s.color[1], s.color[2]});
    }
    GLsizei count() const { return (GLsizei)(v.size() / stride); }
};

// Draws arrays with the methods' material and lighting, timed from the
// first call to glFinish; the arrays are made before the clock starts.
double plainDraw(const SplatModel& model, bool hasColor, int width, int height,
                 const std::vector<std::pair<GLenum, int>>& modeAndPointSize,
                 const std::vector<const PlainArrays*>& arrays, bool round = false) {
    setUpFrame(model, DRIVER_POINTS, width, height);
    applySplatMaterial(hasColor);
    glDisable(GL_TEXTURE_2D);
    // The round points method's smoothed points cut to discs.
    if (round) {
        glEnable(GL_POINT_SMOOTH);
        glAlphaFunc(GL_GREATER, 0.5f);
        glEnable(GL_ALPHA_TEST);
    }
    glFinish();
    const int64_t t0 = clockCount();
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_NORMAL_ARRAY);
    if (hasColor) glEnableClientState(GL_COLOR_ARRAY);
    for (size_t i = 0; i < arrays.size(); i++) {
        const PlainArrays& a = *arrays[i];
        if (a.v.empty()) continue;
        const GLsizei bytes = (GLsizei)(a.stride * sizeof(float));
        glVertexPointer(3, GL_FLOAT, bytes, a.v.data());
        glNormalPointer(GL_FLOAT, bytes, a.v.data() + 3);
        if (hasColor) glColorPointer(3, GL_FLOAT, bytes, a.v.data() + 6);
        if (modeAndPointSize[i].first == GL_POINTS) glPointSize((float)modeAndPointSize[i].second);
        glDrawArrays(modeAndPointSize[i].first, 0, a.count());
    }
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_COLOR_ARRAY);
    glFinish();
    const double t = seconds(t0, clockCount());
    glDisable(GL_POINT_SMOOTH);
    glDisable(GL_ALPHA_TEST);
    return t;
}

// The OpenGL splat methods at 4096 x 3072 and threshold 1 against plain
// draws of the splats they draw.
bool benchLargeFrames(SplatModel* model, BenchViewer& viewer) {
    OffscreenGL gl(LARGE_W, LARGE_H);
    if (!gl.ok()) {
        std::fprintf(stderr, "No %d x %d off-screen OpenGL context\n", LARGE_W, LARGE_H);
        return false;
    }
    model->threshold = 1;
    recorded.clear();
    viewer.recording = true;
    setUpFrame(*model, DRIVER_POINTS, LARGE_W, LARGE_H);
    model->traverse(viewFromGL(), viewer, viewer.walk);
    viewer.recording = false;
    float range[2] = {0, 0};
    glGetFloatv(GL_POINT_SIZE_RANGE, range);
    const int largestPoint = (int)range[1];
    std::vector<size_t> sizeCounts(largestPoint + 1);
    size_t quadsOnly = 0;
    for (const Splat& s : recorded) {
        if (!(s.size > 0 && s.size <= largestPoint))
            quadsOnly += s.size > largestPoint;
        else
            sizeCounts[s.size > 1 ? (int)(s.size + 0.99f) : 1]++;
    }
    const int commonSize = (int)(std::max_element(sizeCounts.begin(), sizeCounts.end()) - sizeCounts.begin());
    std::printf("\n%d x %d, threshold 1: %zu splats%s; as points:", LARGE_W, LARGE_H, recorded.size(),
                viewer.hadColor ? ", coloured" : "");
    for (int size = 1; size <= largestPoint; size++)
        if (sizeCounts[size]) std::printf(" %zu of size %d", sizeCounts[size], size);
    std::printf(", %zu beyond the largest point\n", quadsOnly);
    // Every splat drawn as a point of its rounded size and as a quad.
    const bool hasColor = viewer.hadColor;
    std::vector<PlainArrays> bySize(largestPoint + 1);
    PlainArrays oneSize;
    oneSize.stride = hasColor ? 9 : 6;
    for (PlainArrays& a : bySize) a.stride = oneSize.stride;
    for (const Splat& s : recorded)
        if (s.size > 0 && s.size <= largestPoint) {
            bySize[s.size > 1 ? (int)(s.size + 0.99f) : 1].put(s.x, s.y, s.z, s);
            oneSize.put(s.x, s.y, s.z, s);
        }

    const DriverId methods[] = {DRIVER_POINTS, DRIVER_ROUND_POINTS, DRIVER_QUADS, DRIVER_POLY_CIRCLES};
    for (DriverId id : methods) {
        std::vector<double> times;
        int drawn = 0;
        for (int rep = 0; rep < 3; rep++) times.push_back(replay(viewer, id, LARGE_W, LARGE_H, &drawn));
        const double t = median(times);
        std::printf("  replay %-16s %9d drawn, %9.2f ms, %7.2f M splats/s\n", driverTable[id].text, drawn, t * 1e3,
                    recorded.size() / t / 1e6);
    }
    std::vector<std::pair<GLenum, int>> sorted;
    std::vector<const PlainArrays*> sortedArrays;
    for (int size = 1; size <= largestPoint; size++) {
        sorted.push_back({GL_POINTS, size});
        sortedArrays.push_back(&bySize[size]);
    }
    std::vector<double> one, bySizes, round;
    for (int rep = 0; rep < 3; rep++) {
        one.push_back(plainDraw(*model, hasColor, LARGE_W, LARGE_H, {{GL_POINTS, commonSize}}, {&oneSize}));
        bySizes.push_back(plainDraw(*model, hasColor, LARGE_W, LARGE_H, sorted, sortedArrays));
        round.push_back(plainDraw(*model, hasColor, LARGE_W, LARGE_H, sorted, sortedArrays, true));
    }
    std::printf("  plain  points of size %d        %9zu drawn, %9.2f ms\n", commonSize,
                (size_t)oneSize.count(), median(one) * 1e3);
    std::printf("  plain  points sorted by size    %9zu drawn, %9.2f ms\n", (size_t)oneSize.count(),
                median(bySizes) * 1e3);
    std::printf("  plain  round points by size     %9zu drawn, %9.2f ms\n", (size_t)oneSize.count(),
                median(round) * 1e3);
    oneSize.v = std::vector<float>();
    bySize.clear();

    float m[16];
    setUpFrame(*model, DRIVER_QUADS, LARGE_W, LARGE_H);
    glGetFloatv(GL_MODELVIEW_MATRIX, m);
    const Vec3f p = add(cameraRight(m), cameraUp(m)), q = sub(cameraRight(m), cameraUp(m));
    PlainArrays quads;
    quads.stride = hasColor ? 9 : 6;
    quads.v.reserve(recorded.size() * 4 * quads.stride);
    for (const Splat& s : recorded)
        if (s.size > 0 && s.size <= FLT_MAX) {
            const float r = s.radius;
            quads.put(s.x + r * p.x, s.y + r * p.y, s.z + r * p.z, s);
            quads.put(s.x - r * q.x, s.y - r * q.y, s.z - r * q.z, s);
            quads.put(s.x - r * p.x, s.y - r * p.y, s.z - r * p.z, s);
            quads.put(s.x + r * q.x, s.y + r * q.y, s.z + r * q.z, s);
        }
    std::vector<double> quadTimes;
    for (int rep = 0; rep < 3; rep++)
        quadTimes.push_back(plainDraw(*model, hasColor, LARGE_W, LARGE_H, {{GL_QUADS, 0}}, {&quads}));
    std::printf("  plain  quads                    %9zu drawn, %9.2f ms\n", (size_t)quads.count() / 4,
                median(quadTimes) * 1e3);
    return true;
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
    const bool largeOnly = argc > 2 && std::string(argv[2]) == "large";
    if (largeOnly) {
        std::printf("%s: %lld leaf points\n", path.c_str(), (long long)model->leafPointCount);
        const bool ok = benchLargeFrames(model, viewer);
        model->release();
        delete model;
        return ok ? 0 : 1;
    }
    std::printf("%s: %lld leaf points, %d x %d\n", path.c_str(), (long long)model->leafPointCount, W, H);

    const DriverId software[] = {DRIVER_ZBUFFER, DRIVER_TILES};
    const DriverId methods[] = {DRIVER_ZBUFFER, DRIVER_TILES, DRIVER_POINTS, DRIVER_QUADS};
    const bool softwareOnly = argc > 2 && std::string(argv[2]) == "software";
    for (float threshold : {8.0f, 1.0f}) {
        model->threshold = threshold;
        recorded.clear();
        viewer.recording = true;
        setUpFrame(*model, DRIVER_ZBUFFER);
        model->traverse(viewFromGL(), viewer, viewer.walk);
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
                double end = 0;
                times.push_back(replay(viewer, id, W, H, &drawn, &end));
                ends.push_back(end);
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
                model->traverse(viewFromGL(), viewer, viewer.walk);
                times.push_back(seconds(t0, clockCount()));
            }
            const double t = median(times);
            std::printf("  frame  %-16s %9d drawn, %8.2f ms, %7.2f M splats/s with the traversal\n",
                        driverTable[id].text, viewer.pointsDrawn, t * 1e3, viewer.pointsDrawn / t / 1e6);
        }
    }
    const bool largeOk = softwareOnly || benchLargeFrames(model, viewer);
    model->release();
    delete model;
    return largeOk ? 0 : 1;
}
