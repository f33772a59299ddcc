// What the viewer's event loop and its abort poll need of a window system's
// event queue. Each shell implements this over its own queue; the order of
// the loop's steps and the abort rules live once, in the viewer core
// (Viewer::runEventLoop and Viewer::pollQueueForAbort).
#pragma once

// What the abort poll found when it took one event out of the queue.
enum class PolledEvent {
    QueueEmpty,   // nothing (more) is waiting for the main window
    Other,        // kept for after the frame; does not abort (keys, releases, plain motion, wheel)
    Repaint,      // the main window must be repainted or erased
    ButtonPress,  // a pointer button went down, in the drawing area or on the window frame
    ButtonDrag,   // the pointer moved with a button held
};

class EventQueue {
public:
    virtual ~EventQueue() = default;

    // Delivers every event waiting now to its handler. False when a quit
    // request was among them: the loop ends.
    virtual bool deliverPending() = 0;
    // Waits for the next event and delivers it. False on a quit request.
    virtual bool waitAndDeliver() = 0;

    virtual bool redrawPending() = 0;
    virtual void clearRedraw() = 0;
    virtual bool minimized() = 0;
    virtual void makeContextCurrent() = 0;

    // During a frame: takes the next waiting event addressed to the main
    // window (or its children) out of the queue and keeps it, unchanged, to
    // hand back after the frame. Requests that must be served at once (a
    // child window's repaint) are served here and not reported. Quit
    // requests are never taken.
    virtual PolledEvent takeForAbortPoll() = 0;
    // Puts every kept event back, in the order taken, so the loop sees all
    // input exactly once. Called at the end of every traversal.
    virtual void returnKeptEvents() = 0;
};
