#include "headless/headless_viewer.h"

#include "model/splat_model.h"
#include "platform/platform.h"

#include <GL/gl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstring>

namespace {

// Mesa crashes rather than fails when an allocation of its own fails. Under
// an address-space limit the context is made only when the room it and the
// frames will take (its buffers, the software methods' image and depth, the
// picture's rows) can be reserved now, with room to spare.
bool roomForContext(int width, int height) {
    struct rlimit limit;
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return true;
    // Its rasterizer threads each reserve some 150 MB; on this thread it
    // draws the same pixels.
    setenv("LP_NUM_THREADS", "0", 0);
    const size_t room = (size_t)width * height * 20 + ((size_t)192 << 20);
    void* p = mmap(nullptr, room, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return false;
    munmap(p, room);
    return true;
}

}  // namespace

HeadlessEvent pointerEvent(HeadlessEventKind kind, int x, int y, PointerButtons held) {
    HeadlessEvent e;
    e.kind = kind;
    e.x = x;
    e.y = y;
    e.held = held;
    return e;
}

HeadlessEvent wheelEvent(int x, int y, int delta) {
    HeadlessEvent e;
    e.kind = HeadlessEventKind::Wheel;
    e.x = x;
    e.y = y;
    e.wheelDelta = delta;
    return e;
}

HeadlessEvent keyEvent(int key) {
    HeadlessEvent e;
    e.kind = HeadlessEventKind::Key;
    e.key = key;
    return e;
}

HeadlessEvent repaintEvent() {
    HeadlessEvent e;
    e.kind = HeadlessEventKind::Repaint;
    return e;
}

HeadlessEvent quitEvent() { return HeadlessEvent(); }

HeadlessViewer::HeadlessViewer(int width, int height)
    : width_(std::max(width, 1)), height_(std::max(height, 1)) {
    queue_.shell = this;
    drawBuffer_.assign((size_t)width_ * height_ * 4, 0);
    window_.width = width_;
    window_.height = height_;
    window_.rgba.assign(drawBuffer_.size(), 0);
    if (roomForContext(width_, height_)) context_ = OSMesaCreateContextExt(OSMESA_RGBA, 24, 0, 0, nullptr);
    if (context_ && !OSMesaMakeCurrent(context_, drawBuffer_.data(), GL_UNSIGNED_BYTE, width_, height_)) {
        OSMesaDestroyContext(context_);
        context_ = nullptr;
    }
    previousCopy_ = setImageCopyHandler(copyImage);
}

HeadlessViewer::~HeadlessViewer() {
    setModel(nullptr);
    setImageCopyHandler(previousCopy_);
    // Mesa crashes when a context is destroyed with drawing still queued,
    // as an abandoned frame leaves it.
    if (context_) {
        glFinish();
        OSMesaDestroyContext(context_);
    }
}

void HeadlessViewer::run() { runEventLoop(queue_); }

void HeadlessViewer::swapBuffers() {
    glFinish();
    window_.rgba = drawBuffer_;
    presents++;
}

// The image is bottom-up, bytes blue, green, red, unused, and lands
// unscaled at the top-left of the drawing area.
void HeadlessViewer::copyImage(void* window, const uint8_t* pixels, int width, int height) {
    // The window is the frame's host, which is a HeadlessViewer here.
    HeadlessViewer* v = static_cast<HeadlessViewer*>(static_cast<FrameHost*>(window));
    if (!v || !pixels || width <= 0 || height <= 0) return;
    HeadlessImage& w = v->window_;
    const int columns = std::min(width, w.width);
    for (int row = 0; row < height; row++) {
        const int y = w.height - height + row;
        if (y < 0) continue;
        const uint8_t* src = pixels + (size_t)row * width * 4;
        uint8_t* dst = &w.rgba[(size_t)y * w.width * 4];
        for (int x = 0; x < columns; x++, src += 4, dst += 4) {
            dst[0] = src[2];
            dst[1] = src[1];
            dst[2] = src[0];
            dst[3] = 255;
        }
    }
    v->presents++;
}

void HeadlessViewer::showActivity(const char* text) {
    activityTexts.push_back(text);
    if (statusEcho) std::fprintf(statusEcho, "activity: %s\n", text);
}

void HeadlessViewer::showStats(const char* text) {
    statsTexts.push_back(text);
    if (statusEcho) std::fprintf(statusEcho, "stats: %s\n", text);
}

void HeadlessViewer::showModelInfo() { infoTexts.push_back(model ? model->infoText : "No model loaded"); }

void HeadlessViewer::endDriverFrame(bool aborted) {
    Viewer::endDriverFrame(aborted);
    queue_.returnKeptEvents();
}

bool HeadlessViewer::handle(const HeadlessEvent& e) {
    handled.push_back({e, framesRendered});
    switch (e.kind) {
    case HeadlessEventKind::Press:
    case HeadlessEventKind::Release:
    case HeadlessEventKind::Motion:
        handlePointer(e.x, e.y, pointerModeFor(e.held));
        break;
    case HeadlessEventKind::Wheel:
        handlePointer(e.x, e.y, wheelModeFor(e.wheelDelta));
        break;
    case HeadlessEventKind::Key:
        // The space bar resets the view; other keys do nothing.
        if (e.key == ' ') {
            reset(false);
            requestRedraw();
        }
        break;
    case HeadlessEventKind::Repaint:
        // Every repaint restarts refinement without moving the view.
        reset(true);
        requestRedraw();
        break;
    case HeadlessEventKind::Quit:
        return false;
    }
    return true;
}

bool HeadlessViewer::Queue::arrived(const HeadlessEvent& e) const {
    return shell->framesBegun >= e.arrivesInFrame && (e.at == 0 || clockCount() >= e.at);
}

bool HeadlessViewer::Queue::deliverPending() {
    while (!script.empty() && arrived(script.front())) {
        const HeadlessEvent e = script.front();
        script.pop_front();
        if (!shell->handle(e)) return false;
    }
    return true;
}

// The end of the script is the end of the session: nothing else can come.
bool HeadlessViewer::Queue::waitAndDeliver() {
    if (script.empty()) return false;
    const HeadlessEvent e = script.front();
    script.pop_front();
    while (e.at != 0 && clockCount() < e.at) sleepMilliseconds(1);
    return shell->handle(e);
}

void HeadlessViewer::Queue::clearRedraw() {
    shell->redrawPending_ = false;
    shell->framesRendered++;
}

void HeadlessViewer::makeCurrent() {
    if (context_) OSMesaMakeCurrent(context_, drawBuffer_.data(), GL_UNSIGNED_BYTE, width_, height_);
}

void HeadlessViewer::Queue::makeContextCurrent() {
    shell->makeCurrent();
    shell->framesBegun++;
}

PolledEvent HeadlessViewer::Queue::takeForAbortPoll() {
    for (auto it = script.begin(); it != script.end() && arrived(*it); ++it) {
        if (it->kind == HeadlessEventKind::Quit) continue;  // left for the loop
        const HeadlessEvent e = *it;
        script.erase(it);
        kept.push_back(e);
        switch (e.kind) {
        case HeadlessEventKind::Press:
            return PolledEvent::ButtonPress;
        case HeadlessEventKind::Repaint:
            return PolledEvent::Repaint;
        case HeadlessEventKind::Motion:
            return e.held.left || e.held.middle || e.held.right ? PolledEvent::ButtonDrag : PolledEvent::Other;
        default:
            return PolledEvent::Other;
        }
    }
    return PolledEvent::QueueEmpty;
}

void HeadlessViewer::Queue::returnKeptEvents() {
    script.insert(script.begin(), kept.begin(), kept.end());
    kept.clear();
}
