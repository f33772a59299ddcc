// Pointer gestures: rotate about a point on the surface, pan, zoom, relight,
// wheel steps, and the auto-spin of a rotation released in motion. Speeds
// scale with the distance to the surface under the centre of the view, so
// the same hand motion feels the same at any distance.
#include "model/splat_model.h"
#include "platform/platform.h"
#include "viewer/viewer.h"

#include <cmath>

namespace {

const double kPi = 3.14159265358979323846;
// One wheel step zooms as a drag of 0.1 across the unit disc would.
const double kWheelStep = 2.25 * (double)0.1f;
// Below this speed (radians per second) a released rotation stops.
const float kMinSpinSpeed = 0.03f;

bool isWheel(PointerMode m) { return m == PointerMode::WheelForward || m == PointerMode::WheelBack; }

}  // namespace

PointerMode pointerModeFor(PointerButtons held) {
    const bool any = held.left || held.middle || held.right;
    if (any && held.shiftOrCtrl) return PointerMode::Relight;
    if (held.left && held.right) return PointerMode::Zoom;
    if (held.right && held.middle) return PointerMode::Relight;
    if (held.left) return PointerMode::Rotate;
    if (held.middle) return PointerMode::Zoom;
    if (held.right) return PointerMode::Pan;
    return PointerMode::None;
}

PointerMode wheelModeFor(int delta) { return delta > 0 ? PointerMode::WheelForward : PointerMode::WheelBack; }

void normalizePointer(int x, int y, int width, int height, float* nx, float* ny) {
    const float w = width > 0 ? (float)width : 1.0f;
    const float h = height > 0 ? (float)height : 1.0f;
    const float aspect = w / h;
    *nx = 2 * (float)x / w - 1;
    *ny = 2 * (float)y / h - 1;
    if (aspect > 1)
        *nx *= aspect;
    else
        *ny /= aspect;
}

Vec3f lightDirectionFor(float nx, float ny, bool noSpin) {
    float r = (float)(kPi * std::sqrt(nx * nx + ny * ny));
    if (r > (float)kPi) r = (float)kPi;
    const float phi = std::atan2(ny, nx);
    if (noSpin) r *= 0.4f;
    return {std::cos(phi) * std::sin(r), std::sin(phi) * std::sin(r), std::cos(r)};
}

void Viewer::handlePointer(int32_t x, int32_t y, PointerMode mode) {
    if (!model) return;
    const PointerMode last = lastPointerMode;
    if (mode == PointerMode::None && last == PointerMode::None) return;  // plain motion
    float nx, ny;
    normalizePointer(x, y, viewportWidth(), viewportHeight(), &nx, &ny);
    if (nx == lastPointerX && ny == lastPointerY && mode == last && !isWheel(mode)) return;

    const float d = focusDistance;
    const float fov = camera.current.fieldOfView;
    const float lx = lastPointerX, ly = lastPointerY;
    auto zoomBy = [&](float dz) {
        camera.move(0, 0, dz);
        // Moving by dz coarsens the threshold by e^(|dz| / d).
        model->scaleThreshold((float)std::exp(std::fabs(dz) / (0.5f * d)));
        measureFocus(true, dz);
        requestRedraw();
        showActivity("Zooming");
    };
    switch (mode) {
    case PointerMode::Rotate:
        if (last != PointerMode::Rotate) {
            spinSpeed = 0;
        } else {
            rotateByDrag(lx, ly, nx, ny);
            showActivity("Rotating");
        }
        break;
    case PointerMode::Pan:
        if (last == PointerMode::Pan) {
            // The scene follows the pointer.
            const float k = -0.5f * d;
            camera.move(k * fov * (nx - lx), k * fov * (ny - ly), 0);
            model->scaleThreshold(1.0f);
            measureFocus(true, 0.0f);
            requestRedraw();
            showActivity("Panning");
        }
        break;
    case PointerMode::Zoom:
        if (last == PointerMode::Zoom) {
            // Up or left moves the camera back, down or right forward.
            const float s = 2.25f * ((ny - ly) - (nx - lx));
            zoomBy((float)(d * (std::exp((double)s) - 1.0)));
        }
        break;
    case PointerMode::WheelForward:
        zoomBy((float)(d * (std::exp(kWheelStep) - 1.0)));
        break;
    case PointerMode::WheelBack:
        zoomBy((float)(d * (std::exp(-kWheelStep) - 1.0)));
        break;
    case PointerMode::Relight:
        if (last == PointerMode::Relight) {
            relight(nx, ny);
            showActivity("Relighting");
        }
        break;
    case PointerMode::None:
        // A rotation released while the pointer was still moving keeps spinning.
        if (last == PointerMode::Rotate && !noSpin) {
            const float rest = elapsedSeconds(lastMotionTime, clockCount());
            if (rest < 1 / targetFrameRate + 0.05f && std::fabs(spinSpeed) > kMinSpinSpeed) spinning = true;
        }
        break;
    }

    if (last == PointerMode::None || last == mode) {
        // A gesture starts or continues, or a wheel step repeats.
        lastMotionTime = clockCount();
        spinning = false;
        stopRefinement();
    } else if (mode == PointerMode::None) {
        // A gesture has ended. Refinement starts with the next idle step,
        // except after the wheel, which waits for the view to rest.
        measureFocus(!spinning, 0.0f);
        if (!spinning && !isWheel(last)) {
            model->saveThreshold();
            refining = true;
        }
    }
    lastPointerX = nx;
    lastPointerY = ny;
    lastPointerMode = mode;
}

// The rotation is that of a motion 2.5 times as long as the drag step.
void Viewer::rotateByDrag(float x1, float y1, float x2, float y2) {
    const float sx = x2 + 1.5f * (x2 - x1);
    const float sy = y2 + 1.5f * (y2 - y1);
    Quat q = trackballQuat(x1, y1, sx, sy);
    if (pivotDistance == 0.0f) q.x = -q.x, q.y = -q.y;
    camera.orbit(q, pivotDistance);
    const AxisAngle aa = quatToAxisAngle(q);
    spinAxis = aa.axis;

    // Each drag step is taken to span L seconds; when steps come faster the
    // previous speed is blended in.
    const int64_t now = clockCount();
    const float dt = elapsedSeconds(lastMotionTime, now);
    const float L = 1 / targetFrameRate + 0.05f;
    if (dt > L)
        spinSpeed = aa.angle / L;
    else
        spinSpeed = (1 - dt / L) * spinSpeed + aa.angle / L;
    lastMotionTime = now;
    requestRedraw();
}

// The spin advances by the time actually elapsed, so its speed does not
// depend on the frame rate.
void Viewer::spinStep(float seconds) {
    Quat q = quatFromAxisAngle(seconds * spinSpeed, spinAxis);
    if (pivotDistance == 0.0f) q.x = -q.x, q.y = -q.y;
    camera.orbit(q, pivotDistance);
    requestRedraw();
    lastMotionTime = clockCount();
    showActivity("Spinning");
}

void Viewer::relight(float nx, float ny) {
    lightDir = lightDirectionFor(nx, ny, noSpin);
    lightIndicatorTime = clockCount();
    if (lightIndicator == OverlayState::Hidden) lightIndicator = OverlayState::Shown;
    requestRedraw();
}
