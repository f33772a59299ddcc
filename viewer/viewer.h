// The platform-independent viewer. Everything it needs of a window system
// goes through its thirteen virtual operations; a shell derives from it and
// implements them. Exactly one viewer exists in a process, reached through
// theViewer, which the shell sets before it creates any window.
#pragma once
#include "encoding/tables.h"
#include "render/camera.h"
#include "render/splat_driver.h"

#include <cstdint>

struct SplatModel;

// State of an on-screen indicator.
enum class OverlayState : int32_t {
    Hidden,  // enabled, but its display time ran out
    Shown,   // drawn with every frame until its display time runs out
    Off,     // switched off by the user
};

// What a pointer event means.
enum class PointerMode : int32_t {
    None = 0,
    Rotate = 1,
    Pan = 2,
    Zoom = 3,
    Relight = 4,
    WheelForward = 5,
    WheelBack = 6,
};

class Viewer {
public:
    // Time stamps are raw clock counts (platform/platform.h).
    SplatModel* model = nullptr;  // owned; released and deleted when replaced
    Camera camera;
    Vec3f lightDir = {0, 0, 1};  // towards the light, eye coordinates
    float specular = 0.25f;
    bool backfaceCull = true;
    bool refining = false;  // the model's saved threshold holds the interactive level
    float targetFrameRate = 10.0f;
    bool noSpin = false;
    OverlayState lightIndicator = OverlayState::Off;
    OverlayState refinementBar = OverlayState::Shown;
    float lastPointerX = -1.0f, lastPointerY = -1.0f;
    PointerMode lastPointerMode = PointerMode::None;
    int64_t lastMotionTime;
    int64_t lightIndicatorTime;
    int64_t refinementBarTime;
    float pivotDistance = 1.0f;
    float focusDistance = 1.0f;
    bool spinning = false;
    float spinSpeed = 0.0f;  // radians per second
    Vec3f spinAxis = {0, 0, 1};
    int32_t pointsDrawn = 0;  // splats drawn in the current frame
    DriverId driverId = DRIVER_POINTS;
    DrawSplatFn drawSplat = nullptr;  // set by beginDriverFrame, called by the traversal

    Viewer();
    virtual ~Viewer();

    // Runs the event loop until the user quits, then installs no model.
    virtual void run() = 0;
    // The drawing area in window pixels, y counted upward from the bottom.
    virtual int32_t viewportWidth() = 0;
    virtual int32_t viewportHeight() = 0;
    virtual int32_t viewportX() = 0;
    virtual int32_t viewportY() = 0;
    // Arranges one renderFrame soon, from the loop; never renders itself.
    virtual void requestRedraw() = 0;
    virtual void swapBuffers() = 0;
    virtual void showActivity(const char* text) = 0;
    virtual void showStats(const char* text) = 0;
    virtual void showModelInfo() = 0;
    // Selects the drawing method `driverId`, sets drawSplat and begins it.
    virtual void beginDriverFrame(bool hasColor);
    // Asked by the traversal every 256 group visits; true abandons the frame.
    virtual bool pollAbort(float elapsed) = 0;
    // Ends the drawing method chosen by beginDriverFrame.
    virtual void endDriverFrame(bool aborted);

    Viewer(const Viewer&) = delete;
    Viewer& operator=(const Viewer&) = delete;
};

extern Viewer* theViewer;
