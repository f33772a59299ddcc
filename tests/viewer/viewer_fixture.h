// Shared pieces of the viewer tests: simulated time, a headless shell whose
// frames cost scripted amounts of that time, and small model files.
#pragma once
#include "headless/headless_viewer.h"
#include "lv_fixture.h"
#include "model/splat_model.h"
#include "viewer/frame_context.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

// Simulated time in nanoseconds. Every reading may cost a tick, so loops
// that wait for time to pass end; sleeping advances the clock.
struct SimTime {
    static inline int64_t now = 0;
    static inline int64_t tick = 0;
    static int64_t count() {
        now += tick;
        return now;
    }
    static void sleep(int milliseconds) { now += (int64_t)milliseconds * 1000000; }
    static void advance(double seconds) { now += (int64_t)std::llround(seconds * 1e9); }
    explicit SimTime(int64_t tickNanoseconds = 0) {
        now = (int64_t)1000 * 1000000000;
        tick = tickNanoseconds;
        const TimeSource source = {count, 1000000000, sleep};
        setTimeSource(&source);
    }
    ~SimTime() { setTimeSource(nullptr); }
};

struct FrameRecord {
    float threshold;
    bool aborted;
};

// The real headless shell and core; only the cost of drawing is simulated:
// each splat and each presented frame advance the simulated clock.
class TimedShell : public HeadlessViewer {
public:
    double secondsPerSplat = 0, secondsPerSwap = 0;
    int64_t splatsSeen = 0;
    std::vector<FrameRecord> frames;

    explicit TimedShell(int width = 640, int height = 480) : HeadlessViewer(width, height) { current = this; }
    ~TimedShell() override { current = nullptr; }

    void beginDriverFrame(const View& view, bool hasColor) override {
        HeadlessViewer::beginDriverFrame(view, hasColor);
        realDraw = drawSplat;
        realContext = drawContext;
        drawSplat = timedDraw;
        drawContext = this;
    }
    void endDriverFrame(bool aborted) override {
        frames.push_back({model ? model->threshold : 0, aborted});
        HeadlessViewer::endDriverFrame(aborted);
    }
    void swapBuffers() override {
        HeadlessViewer::swapBuffers();
        SimTime::advance(secondsPerSwap);
    }

private:
    static inline TimedShell* current = nullptr;
    DrawSplatFn realDraw = nullptr;
    void* realContext = nullptr;
    static void timedDraw(void* context, float x, float y, float z, float r, float size, const float* n,
                          const float* c) {
        TimedShell* self = (TimedShell*)context;
        self->splatsSeen++;
        SimTime::advance(self->secondsPerSplat);
        self->realDraw(self->realContext, x, y, z, r, size, n, c);
    }
};

// A wavy surface over [-1, 1]^2 facing +z, written as a hierarchy file.
struct SurfaceFile {
    std::string path;
    explicit SurfaceFile(int points, const std::string& name = "surface.lv", bool colors = false) {
        path = tempPath(name);
        writeFile(path, treeFragment(surfaceTree(points, colors, 7)));
    }
    ~SurfaceFile() { unlink(path.c_str()); }
    SplatModel* open() const { return SplatModel::open(path.c_str()); }
};

inline PointerButtons leftButton() { return {true, false, false, false}; }
inline PointerButtons noButton() { return {false, false, false, false}; }
