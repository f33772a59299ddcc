// A viewer that draws nothing and records what the traversal hands it.
#pragma once
#include "viewer/viewer.h"

#include <vector>

struct SplatCall {
    float x, y, z, radius, size;
    const float* normal;
    const float* color;
    bool operator==(const SplatCall& o) const {
        // Bitwise for the floats: sizes may be infinite or not a number.
        auto same = [](float a, float b) { return a == b || (a != a && b != b); };
        return same(x, o.x) && same(y, o.y) && same(z, o.z) && same(radius, o.radius) && same(size, o.size) &&
               normal == o.normal && color == o.color;
    }
};

class RecordingViewer : public Viewer {
public:
    std::vector<SplatCall> calls;
    int begins = 0, ends = 0, polls = 0;
    bool beganWithColor = false, endedAborted = false;
    int abortAtPoll = -1;  // answer true at this poll (0 = the first)

    RecordingViewer() {
        theViewer = this;
        current = this;
    }
    ~RecordingViewer() override {
        if (theViewer == this) theViewer = nullptr;
        current = nullptr;
    }

    void run() override {}
    int32_t viewportWidth() override { return 64; }
    int32_t viewportHeight() override { return 64; }
    int32_t viewportX() override { return 0; }
    int32_t viewportY() override { return 0; }
    void requestRedraw() override {}
    void swapBuffers() override {}
    void showActivity(const char*) override {}
    void showStats(const char*) override {}
    void showModelInfo() override {}
    void beginDriverFrame(bool hasColor) override {
        begins++;
        beganWithColor = hasColor;
        drawSplat = record;
    }
    bool pollAbort(float) override { return polls++ == abortAtPoll; }
    void endDriverFrame(bool aborted) override {
        ends++;
        endedAborted = aborted;
    }

private:
    static inline RecordingViewer* current = nullptr;
    static void record(float x, float y, float z, float radius, float size, const float* normal, const float* color) {
        current->calls.push_back({x, y, z, radius, size, normal, color});
    }
};
