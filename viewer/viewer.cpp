#include "viewer/viewer.h"

#include "model/splat_model.h"
#include "platform/platform.h"
#include "viewer/frame_context.h"
#include "render/drawing_threads.h"

#include <cmath>
#include <string>

Viewer::Viewer() : context(new FrameContext(this, drawingThreadCount())) {
    const int64_t now = clockCount();
    lightIndicatorTime = now;
    refinementBarTime = now;
    // Far enough back that refinement may start at once.
    lastMotionTime = now - 3600 * clockFrequency();
    setShiny(true);
    setBackfaceCull(true);
    setNoSpin(false);
    setShowLight(false);
    setShowRefinement(true);
}

Viewer::~Viewer() { setModel(nullptr); }

void Viewer::stopRefinement() {
    if (model && refining) model->restoreThreshold();
    refining = false;
    if (refinementBar == OverlayState::Hidden) refinementBar = OverlayState::Shown;
}

void Viewer::setModel(SplatModel* m) {
    if (model) {
        // Memory may be readied from the file that goes.
        finishDrawingPreparation(&context->drawing);
        model->release();
        delete model;
    }
    model = m;
    homeFromViewFile = false;
    if (!m) return;
    m->resetThreshold();
    // The first frames follow at once; a software method's memory is
    // readied beside them on the threads they leave idle.
    prepareDrawingMethod(&context->drawing,
                         {driverId, 1.0f, m->leafPointCount, m->mappedData, m->fileSize, viewportWidth(), viewportHeight()},
                         spareThreadCount(context->drawing.threads));
    // bunny.lv keeps its view in bunny.xf; a name too short for that has none.
    const std::string& name = m->fileName;
    homeFromViewFile = name.size() >= 2 && camera.loadHome((name.substr(0, name.size() - 2) + "xf").c_str());
    if (homeFromViewFile) return;
    camera.setHome({m->center.x, m->center.y, m->center.z + 3 * m->radius}, 0, {0, 0, 1}, DEFAULT_FIELD_OF_VIEW);
}

void Viewer::reset(bool keepView) {
    if (!model) return;
    model->resetThreshold();
    model->saveThreshold();
    refining = true;
    spinning = false;
    if (keepView) return;
    camera.resetToHome();
    lightDir = {0, 0, 1};
    focusDistance = pivotDistance = length3(sub(camera.current.position, model->center));
    measureFocus(true, 0.0f);
}

void Viewer::setShiny(bool on) {
    specular = on ? 0.25f : 0.0f;
    stopRefinement();
}

void Viewer::setBackfaceCull(bool on) {
    backfaceCull = on;
    stopRefinement();
}

void Viewer::setNoSpin(bool on) {
    noSpin = on;
    if (on) spinning = false;
    stopRefinement();
}

void Viewer::setShowLight(bool on) {
    lightIndicator = on ? OverlayState::Shown : OverlayState::Off;
    lightIndicatorTime = clockCount();
}

void Viewer::setShowRefinement(bool on) {
    refinementBar = on ? OverlayState::Shown : OverlayState::Off;
    refinementBarTime = clockCount();
}

float confirmedFrameRate(float currentRate, bool sliderMoved, float sliderRate) {
    if (!sliderMoved) return currentRate;
    return sliderRate >= MIN_SLIDER_FRAME_RATE ? sliderRate : MIN_SLIDER_FRAME_RATE;
}

// Doubling the frame rate makes splats about 1.41 times coarser at once,
// before the control law takes over.
void Viewer::setTargetFrameRate(float fps) {
    const float ratio = fps / targetFrameRate;
    targetFrameRate = fps;
    if (!model) return;
    stopRefinement();
    model->scaleThreshold(ratio);
}
