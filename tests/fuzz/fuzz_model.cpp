// A hierarchy file on hostile input: SplatModel::open, then traversals at
// the coarsest and the finest threshold and depth probes from views around
// the sphere the file claims and one fixed view, over an off-screen OpenGL
// context. Every node handed to the drawing method must point into the
// tables, no walk may hand over more nodes than its fragments hold, and the
// walk on several threads must hand over as many as the one on one.
#include "fuzz_target.h"

#include "encoding/format.h"
#include "gl_context.h"
#include "gl_view_readback.h"
#include "model/splat_model.h"
#include "platform/platform.h"
#include "stub_host.h"

#include <GL/glu.h>

#include <cmath>
#include <cstdlib>

namespace {

uint64_t drawCount = 0;

void checkPointers(const float* normal, const float* color) {
    const float* normals = &NormalTable[0].x;
    const float* colors = &ColorTable[0].r;
    const bool normalOk = normal >= normals && normal < normals + 3 * NORMAL_TABLE_SIZE && (normal - normals) % 3 == 0;
    const bool colorOk = !color || (color >= colors && color < colors + 3 * COLOR_TABLE_SIZE && (color - colors) % 3 == 0);
    if (!normalOk || !colorOk) std::abort();
}

void checkSplat(void*, float, float, float, float, float, const float* normal, const float* color) {
    checkPointers(normal, color);
    drawCount++;
}

// The same checks for the walk on threads, each counting into its sink.
struct CountingSink : SplatSink {
    uint64_t count = 0;
};
const int kWalkThreads = 4;
CountingSink sinks[kWalkThreads];

void sinkCheck(SplatSink* sink, float, float, float, float, float, const float* normal, const float* color) {
    checkPointers(normal, color);
    static_cast<CountingSink*>(sink)->count++;
}
SplatSink* sinkFor(void*, int worker) { return &sinks[worker]; }
void endPiece(SplatSink*, uint32_t) {}
void finish(void*, uint32_t) {
    for (CountingSink& s : sinks) drawCount += s.count;
}
void discard(void*) {
    for (CountingSink& s : sinks) s.count = 0;
}
const ParallelDrawing kCountOnThreads = {checkSplat, kWalkThreads, nullptr, sinkFor, sinkCheck,
                                         endPiece,   finish,        discard};

class CheckingViewer : public StubHost {
public:
    WalkContext walk;
    bool onThreads = false;
    void beginDriverFrame(const View&, bool) override {
        drawSplat = checkSplat;
        for (CountingSink& s : sinks) s.count = 0;
        if (onThreads) parallelDrawing = &kCountOnThreads;
    }
    void endDriverFrame(bool) override {}
};
CheckingViewer* checking = nullptr;

void quiet(const char*, const char*, MessageStyle) {}

struct Look {
    float eye[3], at[3];  // in units of the model's radius, from its centre
    int width, height;
    bool cull;
};

const Look kViews[] = {
    {{0.2f, -0.3f, 3.5f}, {0, 0, 0}, 640, 480, true},
    {{0.1f, 0.05f, 0.12f}, {0.6f, 0.3f, -0.4f}, 400, 400, false},
    {{0.3f, 0.1f, -2.5f}, {0, 0, 0}, 500, 300, true},
};

void look(const float eye[3], const float at[3], int width, int height, bool cull, double nearDistance) {
    glViewport(0, 0, width, height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    gluPerspective(40, (double)width / height, nearDistance, nearDistance * 1e4);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    gluLookAt(eye[0], eye[1], eye[2], at[0], at[1], at[2], 0, 1, 0);
    if (cull)
        glEnable(GL_CULL_FACE);
    else
        glDisable(GL_CULL_FACE);
}

// Walks and probes the model from the current view.
void walkAndProbe(SplatModel* model, int width, int height, uint64_t records) {
    for (float threshold : {50.0f, 1.0f}) {
        model->threshold = threshold;
        uint64_t counts[2];
        for (int threads = 0; threads < 2; threads++) {
            checking->onThreads = threads;
            drawCount = 0;
            model->traverse(viewFromGL(), *checking, checking->walk);
            if (drawCount > records) std::abort();
            counts[threads] = drawCount;
        }
        if (counts[0] != counts[1]) std::abort();
    }
    model->probeDepth(viewFromGL(), width / 2, height / 2, 0, checking->walk);
    model->probeDepth(viewFromGL(), width / 2, height / 2, 10, checking->walk);
    model->probeDepth(viewFromGL(), 0, height - 1, 1, checking->walk);
}

}  // namespace

// Mesa keeps a few blocks of its context where the leak checker cannot see
// them; they are not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libOSMesa.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static OffscreenGL gl;
    static CheckingViewer viewer;
    checking = &viewer;
    if (!gl.ok()) std::abort();
    setMessageHandler(quiet);
    const std::string& path = scratchFile("model.lv");
    if (!writeScratch(path, data, size)) std::abort();
    SplatModel* model = SplatModel::open(path.c_str());
    if (!model) return 0;

    uint64_t records = 0;
    for (const uint8_t* f : model->treeFragments) {
        const bool colors = (f[LV_FLAGS_OFFSET + 3] & FLAG_COLORS) != 0;
        records += readU32BE(f + LV_LENGTH_OFFSET) / (colors ? LV_COLOR_RECORD_SIZE : LV_RECORD_SIZE);
    }
    const Vec3f c = model->center;
    const float r = std::isfinite(model->radius) && model->radius > 0 ? model->radius : 1.0f;
    for (const Look& v : kViews) {
        const float eye[3] = {c.x + r * v.eye[0], c.y + r * v.eye[1], c.z + r * v.eye[2]};
        const float at[3] = {c.x + r * v.at[0], c.y + r * v.at[1], c.z + r * v.at[2]};
        look(eye, at, v.width, v.height, v.cull, 0.01 * r);
        walkAndProbe(model, v.width, v.height, records);
    }
    // A view that ignores the claimed sphere, which a damaged file may place
    // anywhere.
    const float eye[3] = {0.1f, 0.2f, 2}, at[3] = {0, 0, 0};
    look(eye, at, 320, 240, true, 0.01);
    walkAndProbe(model, 320, 240, records);

    model->release();
    delete model;
    return 0;
}
