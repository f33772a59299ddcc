// Frames within a time budget: rendering with the frame-rate control law,
// the begin and end of each frame's drawing method, progressive refinement
// between frames, the focus measurement, and the event loop and abort poll
// that every shell runs over its own queue.
#include "model/splat_model.h"
#include "platform/platform.h"
#include "render/driver_table.h"
#include "render/gl_headers.h"
#include "viewer/event_queue.h"
#include "viewer/frame_context.h"
#include "viewer/viewer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace {

// The view counts as resting this long after its last motion.
const float kRestSeconds = 0.5f;
const int kIndicatorWaitMilliseconds = 10;

}  // namespace

// The threshold changes by x^0.625 after a slow frame and by x^0.375 after
// a fast one: it coarsens quickly and refines cautiously.
float frameRateFactor(float seconds, float targetFrameRate) {
    const float x = seconds * targetFrameRate;
    if (!(x > 0)) return 0.0f;  // an instant frame: refine as far as the clamp allows
    const float root4 = std::sqrt(std::sqrt(x));
    return x > 1 ? x * root4 : x / root4;
}

void Viewer::measureFocus(bool updatePivot, float hint) {
    if (!model) return;
    float z = model->probeDepth(frameView(), viewportWidth() / 2, viewportHeight() / 2, 10.0f, context->walk);
    // After a zoom step the focus moves with the camera when nothing lies
    // under the centre.
    if (z == 0.0f && hint != 0.0f && hint + focusDistance > model->radius * 0.00001f) z = hint + focusDistance;
    if (z == 0.0f) return;
    focusDistance = z;
    if (!updatePivot) return;
    // Rotation turns about a point a little behind the visible surface, but
    // never behind the model's centre.
    const float e = length3(sub(camera.current.position, model->center));
    pivotDistance = std::min((1 + 0.2f * camera.current.fieldOfView) * z, e);
}

bool Viewer::dropChangedModel() {
    if (!model || !model->fileChanged) return false;
    const std::string text = model->fileName + " changed while it was shown";
    setModel(nullptr);
    droppedChangedModel = true;
    showMessage(text.c_str(), "Lumvek", MESSAGE_ERROR);
    requestRedraw();
    return true;
}

void Viewer::renderFrame() {
    beginFrame();
    while (!continueFrame(UNLIMITED_SLICE)) {
    }
    endFrame();
}

void Viewer::beginFrame() {
    frameWalking = false;
    // A probe between frames may have found the file changed.
    dropChangedModel();
    if (!model) {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        swapBuffers();
        showActivity("No model");
        showStats("");
        return;
    }
    if (firstFrame) {
        reset(false);
        firstFrame = false;
    }
    frameSliceStart = clockCount();
    frameSecondsBefore = 0;
    framePaused = false;
    measureFocus(false, 0.0f);
    if (dropChangedModel()) return;
    glViewport(viewportX(), viewportY(), viewportWidth(), viewportHeight());

    glColorMask(1, 1, 1, 1);
    glDepthMask(1);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    glDisable(GL_DITHER);
    glDisable(GL_BLEND);
    glDisable(GL_LIGHTING);
    glShadeModel(GL_FLAT);
    glClearColor(0, 0, 0, 1);
    glClearDepth(1.0);
    // The software methods clear their own buffers.
    if (driverClearsGLBuffers(driverId)) glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // After the focus measurement, which moves the depth range.
    const View view = frameView();
    applyViewAndLighting(view);

    pointsDrawn = 0;
    model->beginTraverse(view, *this, context->walk);
    frameWalking = true;
}

bool Viewer::continueFrame(float sliceSeconds) {
    if (!frameWalking) return true;
    if (framePaused) frameSliceStart = clockCount();
    framePaused = !model->continueTraverse(context->walk, sliceSeconds);
    if (framePaused) frameSecondsBefore += elapsedSeconds(frameSliceStart, clockCount());
    return !framePaused;
}

void Viewer::endFrame() {
    if (!frameWalking) return;
    frameWalking = false;
    if (model->endTraverse(context->walk)) {
        if (dropChangedModel()) return;
        // Nothing is presented and the statistics keep their previous text.
        if (refining)
            stopRefinement();
        else
            model->scaleThreshold(4.0f);
        return;
    }
    // Some methods put their picture on the window themselves.
    if (!driverPresentsItself(driverId)) {
        drawLightIndicator();
        drawRefinementBar();
        swapBuffers();
    }
    const float t = frameSecondsBefore + elapsedSeconds(frameSliceStart, clockCount());
    char text[64];
    std::snprintf(text, sizeof text, "%d points, %.3f sec.", (int)pointsDrawn, t);
    showStats(text);

    if (refining) {
        // This refinement level is fast enough for interactive frames.
        if (t <= 1 / targetFrameRate) model->saveThreshold();
        return;
    }
    model->scaleThreshold(frameRateFactor(t, targetFrameRate));
}

void Viewer::beginDriverFrame(const View& view, bool hasColor) {
    // Without a model nothing is traversed; the coarsest level stands in.
    beginDrawingMethod(&context->drawing, driverId, view, model ? model->threshold : 50.0f, hasColor);
}

void Viewer::endDriverFrame(bool aborted) { endDrawingMethod(&context->drawing, aborted); }

bool Viewer::idleStep() {
    if (!model) {
        showActivity("No model");
        showStats("");
        return true;
    }
    const int64_t now = clockCount();
    const float rest = elapsedSeconds(lastMotionTime, now);

    // Without a high-resolution counter the indicators stay on screen.
    if (clockFrequency() > 0) {
        if (lightIndicator == OverlayState::Shown &&
            elapsedSeconds(lightIndicatorTime, now) > lightIndicatorSeconds) {
            lightIndicator = OverlayState::Hidden;
            requestRedraw();
        }
        if (refinementBar == OverlayState::Shown && elapsedSeconds(refinementBarTime, now) > refinementBarSeconds) {
            refinementBar = OverlayState::Hidden;
            requestRedraw();
        }
    }

    if (spinning) {
        spinStep(rest);
        return false;
    }
    if (refining && !model->canRefine()) {
        showActivity("Done refining");
        // Keep stepping until the indicators have left the screen.
        if (lightIndicator == OverlayState::Shown || refinementBar == OverlayState::Shown) {
            sleepMilliseconds(kIndicatorWaitMilliseconds);
            return false;
        }
        return true;
    }
    if (!refining) {
        if (rest < kRestSeconds) return false;  // the view may still be moving
        model->saveThreshold();
        refining = true;
    }
    model->refineThreshold();
    if (refinementBar == OverlayState::Hidden) refinementBar = OverlayState::Shown;
    requestRedraw();
    showActivity("Refining");
    return false;
}

void Viewer::runEventLoop(EventQueue& queue) {
    for (;;) {
        if (!queue.deliverPending()) break;
        if (!queue.redrawPending()) {
            const bool mayWait = idleStep();
            if (queue.minimized() || (!queue.redrawPending() && mayWait)) {
                if (!queue.waitAndDeliver()) break;
            }
            if (!queue.redrawPending()) continue;
        }
        queue.makeContextCurrent();
        renderFrame();
        queue.clearRedraw();
    }
    setModel(nullptr);
}

bool Viewer::pollQueueForAbort(EventQueue& queue, float elapsed) {
    // Ordinary frames pay nothing for input.
    if (elapsed < 1.2f / targetFrameRate + 0.1f) return false;
    for (;;) {
        switch (queue.takeForAbortPoll()) {
        case PolledEvent::QueueEmpty:
            return false;
        case PolledEvent::Other:
            break;
        case PolledEvent::Repaint:
        case PolledEvent::ButtonPress:
            return true;
        case PolledEvent::ButtonDrag:
            // At the coarsest level a drag would only redraw the same frame.
            if (!model || !model->isCoarsest()) return true;
            break;
        }
    }
}
