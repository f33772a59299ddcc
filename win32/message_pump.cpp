// The viewer core's event loop and abort poll over the thread's message
// queue. During a long frame the poll takes the main window's messages out
// of the queue to look at them; after the frame they are posted again in
// the order they came, so the window handler sees each exactly once.
#include "win32/win32_viewer.h"

namespace {

bool isPress(UINT message) {
    switch (message) {
    case WM_NCLBUTTONDOWN:
    case WM_NCRBUTTONDOWN:
    case WM_NCMBUTTONDOWN:
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
        return true;
    default:
        return false;
    }
}

}  // namespace

bool Win32Queue::deliverPending() {
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
        if (m.message == WM_QUIT) return false;
        TranslateMessage(&m);
        DispatchMessageA(&m);
    }
    return true;
}

bool Win32Queue::waitAndDeliver() {
    MSG m;
    // 0 is the quit message; -1 a broken queue, which must not spin the loop.
    if (GetMessageA(&m, nullptr, 0, 0) <= 0) return false;
    TranslateMessage(&m);
    DispatchMessageA(&m);
    return true;
}

// Without a rendering context there is nothing to draw into.
bool Win32Queue::redrawPending() { return viewer_->redrawPending && viewer_->glContext; }

void Win32Queue::clearRedraw() { viewer_->redrawPending = false; }

bool Win32Queue::minimized() { return viewer_->minimized; }

// After a full-screen switch the device and rendering contexts are new.
void Win32Queue::makeContextCurrent() { wglMakeCurrent(viewer_->deviceContext, viewer_->glContext); }

PolledEvent Win32Queue::takeForAbortPoll() {
    MSG m;
    for (;;) {
        // Messages for no window, the quit request among them, stay for the loop.
        if (!PeekMessageA(&m, viewer_->mainWindow, 0, 0, PM_REMOVE)) return PolledEvent::QueueEmpty;
        if (m.message == WM_PAINT && m.hwnd != viewer_->mainWindow && m.hwnd != viewer_->drawWindow) {
            // The status bar repaints at once.
            TranslateMessage(&m);
            DispatchMessageA(&m);
            continue;
        }
        deferredMessages_.push_back(m);
        if (m.message == WM_PAINT || m.message == WM_ERASEBKGND) return PolledEvent::Repaint;
        if (isPress(m.message)) return PolledEvent::ButtonPress;
        if (m.message == WM_MOUSEMOVE && (m.wParam & (MK_LBUTTON | MK_RBUTTON | MK_MBUTTON)))
            return PolledEvent::ButtonDrag;
        return PolledEvent::Other;
    }
}

void Win32Queue::returnKeptEvents() {
    // Posting appends, so messages that came after the poll last looked would
    // overtake the kept ones: they join the kept ones first. A repaint of the
    // picture comes only when nothing else waits, and stays queued.
    MSG m;
    while (!deferredMessages_.empty() && PeekMessageA(&m, viewer_->mainWindow, 0, 0, PM_REMOVE)) {
        if (m.message == WM_PAINT) {
            if (m.hwnd == viewer_->mainWindow || m.hwnd == viewer_->drawWindow) break;
            TranslateMessage(&m);
            DispatchMessageA(&m);
            continue;
        }
        deferredMessages_.push_back(m);
    }
    for (const MSG& kept : deferredMessages_) PostMessageA(kept.hwnd, kept.message, kept.wParam, kept.lParam);
    deferredMessages_.clear();
}

void Win32Viewer::run() { runEventLoop(queue_); }

bool Win32Viewer::pollAbort(float elapsed) { return pollQueueForAbort(queue_, elapsed); }

void Win32Viewer::endDriverFrame(bool aborted) {
    Viewer::endDriverFrame(aborted);
    queue_.returnKeptEvents();
}
