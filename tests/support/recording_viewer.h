// A stand-in for the viewer that draws nothing and records what the
// traversal hands it; the model's tests need no viewer.
#pragma once
#include "model/splat_model.h"
#include "stub_host.h"

#include <functional>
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

class RecordingViewer final : public StubHost {
public:
    WalkContext walk;
    std::vector<SplatCall> calls;
    int begins = 0, ends = 0, polls = 0;
    bool beganWithColor = false, endedAborted = false;
    int abortAtPoll = -1;  // answer true at this poll (0 = the first)
    std::function<void(int poll)> onPoll;  // runs at every poll, inside the frame

    RecordingViewer() { current = this; }
    ~RecordingViewer() override { current = nullptr; }

    void beginDriverFrame(const View&, bool hasColor) override {
        begins++;
        beganWithColor = hasColor;
        drawSplat = record;
    }
    bool pollAbort(float) override {
        if (onPoll) onPoll(polls);
        return polls++ == abortAtPoll;
    }
    void endDriverFrame(bool aborted) override {
        ends++;
        endedAborted = aborted;
    }

private:
    static inline RecordingViewer* current = nullptr;
    static void record(void*, float x, float y, float z, float radius, float size, const float* normal, const float* color) {
        current->calls.push_back({x, y, z, radius, size, normal, color});
    }
};
