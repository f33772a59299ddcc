// The platform-independent viewer. Everything it needs of a window system
// goes through its thirteen virtual operations; a shell derives from it and
// implements them. The traversal and the drawing methods reach it only as
// their FrameHost (render/frame_host.h), handed to them with the viewer's
// FrameContext; several viewers can live in one process.
#pragma once
#include "encoding/tables.h"
#include "render/camera.h"
#include "render/frame_host.h"
#include "render/splat_driver.h"

#include <cstdint>
#include <memory>

class EventQueue;
struct FrameContext;
struct SplatModel;

// State of an on-screen indicator.
enum class OverlayState : int32_t {
    Hidden,  // enabled, but its display time ran out
    Shown,   // drawn with every frame until its display time runs out
    Off,     // switched off by the user
};

// How long the light indicator stays on screen after it was switched on or
// the light last moved, and the refinement indicator after refinement ended.
const float LIGHT_INDICATOR_SECONDS = 2.5f;
const float REFINEMENT_BAR_SECONDS = 1.5f;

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

// Buttons and modifiers held at a pointer event, as a shell reports them.
struct PointerButtons {
    bool left, middle, right;
    bool shiftOrCtrl;
};

// The mapping every shell applies to a pointer event (first matching row):
// Shift or Ctrl with any button relights, left and right zoom, right and
// middle relight, left rotates, middle zooms, right pans.
PointerMode pointerModeFor(PointerButtons held);
// Each wheel message is one step, whatever the size of its delta.
PointerMode wheelModeFor(int delta);

// Control law: the factor handed to scaleThreshold after an interactive
// frame of `seconds` at a target of `targetFrameRate`; x^1.25 for a slow
// frame, x^0.75 for a fast one, x the frame's time in target frame times.
float frameRateFactor(float seconds, float targetFrameRate);

// The lowest rate a frame-rate slider sets: a rate of 0 would pin the
// threshold and leave no frame that could be abandoned.
const float MIN_SLIDER_FRAME_RATE = 0.5f;
// The rate a frame-rate dialog confirms. With the slider where it started the
// current rate stays exactly as it is (one from the command line may lie
// between or beyond the slider's steps); a rate the slider set is at least
// MIN_SLIDER_FRAME_RATE.
float confirmedFrameRate(float currentRate, bool sliderMoved, float sliderRate);

// Pointer position in drawing-area pixels (y up) to normalized coordinates:
// the unit disc fits the shorter side, centred.
void normalizePointer(int x, int y, int width, int height, float* nx, float* ny);

// Light direction for a normalized pointer position: the centre lights from
// the viewer, the rim of the unit disc from behind (within 72 degrees of the
// view direction when auto-spin is disabled).
Vec3f lightDirectionFor(float nx, float ny, bool noSpin);

class Viewer : public FrameHost {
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
    // The indicators' display times; a test holds them on screen by
    // lengthening these rather than racing the real clock.
    float lightIndicatorSeconds = LIGHT_INDICATOR_SECONDS;
    float refinementBarSeconds = REFINEMENT_BAR_SECONDS;
    float pivotDistance = 1.0f;
    float focusDistance = 1.0f;
    bool spinning = false;
    float spinSpeed = 0.0f;  // radians per second
    Vec3f spinAxis = {0, 0, 1};
    DriverId driverId = DRIVER_POINTS;
    // True until the first frame with a model has been rendered; that frame
    // resets the view as the Reset command does.
    bool firstFrame = true;
    // Set once a model was released because its file changed while shown.
    bool droppedChangedModel = false;
    // The model's home view came from its view file.
    bool homeFromViewFile = false;
    // What this viewer's frames change in the traversal and the drawing
    // methods; never null.
    std::unique_ptr<FrameContext> context;

    Viewer();
    virtual ~Viewer();

    // Model and options (viewer/viewer.cpp).
    // Takes ownership of m (or none), releasing the previous model.
    void setModel(SplatModel* m);
    // Redraws from the coarsest level and refines; unless keepView, also back
    // to the home view with the light from the viewer.
    void reset(bool keepView);
    void setShiny(bool on);
    void setBackfaceCull(bool on);
    void setTargetFrameRate(float fps);
    void setNoSpin(bool on);
    void setShowLight(bool on);
    void setShowRefinement(bool on);
    // Leaves progressive refinement, back at the interactive threshold.
    void stopRefinement();

    // Frames and the event loop (viewer/frame_loop.cpp).
    // One whole frame: beginFrame, continueFrame until done, endFrame.
    void renderFrame();
    // The same frame in slices of time, for a shell that must give control
    // back while it draws. beginFrame starts the first slice (without a model
    // it does the whole frame); continueFrame walks on for at most about
    // sliceSeconds and returns true once the walk is done, false when it
    // paused; endFrame presents the picture, shows the statistics and applies
    // the control law, or gives the frame up when its walk is not done. The
    // frame's time is the sum of its slices. Between slices the shell neither
    // delivers input nor draws: input that comes then is left for the abort
    // poll of the next slice.
    void beginFrame();
    bool continueFrame(float sliceSeconds);
    void endFrame();
    // One step between frames: auto-spin, indicator expiry, refinement.
    // True when nothing is left to do until the next event.
    bool idleStep();
    // Distance to the surface under the centre of the view; with
    // updatePivot also the point rotation turns about. hint: the camera's
    // last zoom step, followed when nothing lies under the centre.
    void measureFocus(bool updatePivot, float hint);
    // A model whose file changed under its mapping can't be walked again:
    // renderFrame releases it with a message naming the file, and the viewer
    // runs on without one. True when that happened.
    bool dropChangedModel();

    // Pointer interaction and auto-spin (viewer/interaction.cpp).
    void handlePointer(int32_t x, int32_t y, PointerMode mode);
    void rotateByDrag(float x1, float y1, float x2, float y2);
    void relight(float nx, float ny);
    void spinStep(float seconds);

    // The view of the camera's current view in the drawing area, lit from
    // lightDir, with the back-face option; near and far follow
    // focusDistance. Lighting and indicators (viewer/lighting.cpp).
    View frameView();
    // Hands the frame's view and the lighting to OpenGL.
    void applyViewAndLighting(const View& view);
    void drawLightIndicator();
    void drawRefinementBar();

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
    // The frame's drawing method is `driverId` at the model's threshold
    // (render/driver_table.h); viewer/frame_loop.cpp. A shell implements
    // pollAbort, the traversal's time check, with pollQueueForAbort.
    void beginDriverFrame(const View& view, bool hasColor) override;
    void endDriverFrame(bool aborted) override;

    Viewer(const Viewer&) = delete;
    Viewer& operator=(const Viewer&) = delete;

private:
    // A frame between beginFrame and endFrame: its walk is under way, and
    // its time before the current slice and where that slice began.
    bool frameWalking = false;
    bool framePaused = false;
    float frameSecondsBefore = 0;
    int64_t frameSliceStart = 0;

protected:
    // The event loop every shell runs over its own queue: deliver input,
    // render when a redraw is pending, otherwise take an idle step and wait
    // when there is nothing to do. Installs no model when it ends.
    void runEventLoop(EventQueue& queue);
    // The abort contract: frames shorter than 1.2 target frame times plus
    // 0.1 s never look at input; after that a click, a repaint request or
    // (below the coarsest level) a drag abandons the frame. Every event
    // taken is kept for after the frame.
    bool pollQueueForAbort(EventQueue& queue, float elapsed);
};
