#include "viewer/viewer.h"

#include "platform/platform.h"

Viewer* theViewer = nullptr;

namespace {
void discardSplat(float, float, float, float, float, const float*, const float*) {}
}  // namespace

Viewer::Viewer() {
    const int64_t now = clockCount();
    lightIndicatorTime = now;
    refinementBarTime = now;
    // Far enough back that refinement may start at once.
    lastMotionTime = now - 3600 * clockFrequency();
}

Viewer::~Viewer() {}

// No drawing method is built yet: frames walk the model and drop the splats.
void Viewer::beginDriverFrame(bool) { drawSplat = discardSplat; }

void Viewer::endDriverFrame(bool) {}
