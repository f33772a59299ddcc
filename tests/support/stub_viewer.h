// A viewer without a window, for tests and benchmarks: a fixed drawing area,
// and every other platform operation does nothing. It installs itself as
// theViewer. Derived viewers record or count what the core hands them.
#pragma once
#include "viewer/viewer.h"

class StubViewer : public Viewer {
public:
    explicit StubViewer(int width = 64, int height = 64) : width_(width), height_(height) { theViewer = this; }
    ~StubViewer() override {
        if (theViewer == this) theViewer = nullptr;
    }

    void run() override {}
    int32_t viewportWidth() override { return width_; }
    int32_t viewportHeight() override { return height_; }
    int32_t viewportX() override { return 0; }
    int32_t viewportY() override { return 0; }
    void requestRedraw() override {}
    void swapBuffers() override {}
    void showActivity(const char*) override {}
    void showStats(const char*) override {}
    void showModelInfo() override {}
    bool pollAbort(float) override { return false; }

private:
    int width_, height_;
};
