#include "viewer/viewer.h"

#include "platform/platform.h"

Viewer* theViewer = nullptr;

Viewer::Viewer() {
    const int64_t now = clockCount();
    lightIndicatorTime = now;
    refinementBarTime = now;
    // Far enough back that refinement may start at once.
    lastMotionTime = now - 3600 * clockFrequency();
}

Viewer::~Viewer() {}
