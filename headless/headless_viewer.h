// A viewer without a window system: a fixed drawing area rendered off
// screen by Mesa, the presented picture kept as an image in memory, status
// texts recorded, and a scripted event queue feeding the real event loop and
// abort poll. LumvekShot and the viewer's tests run on it.
#pragma once
#include "platform/platform.h"
#include "viewer/event_queue.h"
#include "viewer/viewer.h"

#include <GL/osmesa.h>

#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

// An RGBA image, first row at the bottom (the OpenGL window convention).
struct HeadlessImage {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
    const uint8_t* pixel(int x, int y) const { return &rgba[((size_t)y * width + x) * 4]; }
};

enum class HeadlessEventKind { Press, Release, Motion, Wheel, Key, Repaint, Quit };

// One scripted input event. Pointer positions are drawing-area pixels, y up;
// `held` is the state of buttons and modifiers with the event applied.
struct HeadlessEvent {
    HeadlessEventKind kind = HeadlessEventKind::Quit;
    int x = 0, y = 0;
    PointerButtons held = {false, false, false, false};
    int wheelDelta = 0;
    int key = 0;
    // The event arrives once this many frames have begun (so 1 lands during
    // the first frame) and the clock has reached `at`. Events arrive in the
    // order they were posted.
    int arrivesInFrame = 0;
    int64_t at = 0;
};

HeadlessEvent pointerEvent(HeadlessEventKind kind, int x, int y, PointerButtons held);
HeadlessEvent wheelEvent(int x, int y, int delta);
HeadlessEvent keyEvent(int key);
HeadlessEvent repaintEvent();
HeadlessEvent quitEvent();

struct HandledEvent {
    HeadlessEvent event;
    int framesRendered;  // frames completed by the loop when it was handled
};

class HeadlessViewer : public Viewer {
public:
    HeadlessViewer(int width = 640, int height = 480);
    ~HeadlessViewer() override;
    // False when no off-screen context could be made; nothing can be drawn then.
    bool ok() const { return context_ != nullptr; }
    // Makes this viewer's context the current one, as its loop does before
    // every frame; a program that renders frames of several viewers itself
    // calls it before each.
    void makeCurrent();

    // Appends to the script that run() and the abort poll read.
    void post(const HeadlessEvent& event) { queue_.script.push_back(event); }
    bool scriptEmpty() const { return queue_.script.empty(); }

    // What the window shows: the last swapped frame or copied image.
    const HeadlessImage& window() const { return window_; }

    int framesBegun = 0, framesRendered = 0;  // by the loop
    int presents = 0;                          // swaps and image copies
    std::vector<std::string> statsTexts, activityTexts, infoTexts;
    std::vector<HandledEvent> handled;
    bool minimizedWindow = false;
    // When set, every status text is also printed there, one a line.
    FILE* statusEcho = nullptr;

    void run() override;
    int32_t viewportWidth() override { return width_; }
    int32_t viewportHeight() override { return height_; }
    int32_t viewportX() override { return 0; }
    int32_t viewportY() override { return 0; }
    void requestRedraw() override { redrawPending_ = true; }
    bool redrawPending() const { return redrawPending_; }
    void swapBuffers() override;
    void showActivity(const char* text) override;
    void showStats(const char* text) override;
    void showModelInfo() override;
    bool pollAbort(float elapsed) override { return pollQueueForAbort(queue_, elapsed); }
    void endDriverFrame(bool aborted) override;

private:
    struct Queue : EventQueue {
        HeadlessViewer* shell = nullptr;
        std::deque<HeadlessEvent> script;
        std::deque<HeadlessEvent> kept;  // taken by the abort poll during a frame
        bool arrived(const HeadlessEvent& e) const;
        bool deliverPending() override;
        bool waitAndDeliver() override;
        bool redrawPending() override { return shell->redrawPending_; }
        void clearRedraw() override;
        bool minimized() override { return shell->minimizedWindow; }
        void makeContextCurrent() override;
        PolledEvent takeForAbortPoll() override;
        void returnKeptEvents() override;
    };

    // The window handler: turns an event into calls of the core. False for
    // a quit request.
    bool handle(const HeadlessEvent& event);
    static void copyImage(void* window, const uint8_t* pixels, int width, int height);

    int width_, height_;
    OSMesaContext context_ = nullptr;
    std::vector<uint8_t> drawBuffer_;  // where Mesa renders
    HeadlessImage window_;
    bool redrawPending_ = true;  // a new window is painted once
    Queue queue_;
    ImageCopyFn previousCopy_ = nullptr;
};
