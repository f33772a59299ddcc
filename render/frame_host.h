// What the traversal and the drawing methods need of the viewer that runs a
// frame, declared below both so that neither reaches up into viewer/: the
// abort poll, the begin (for the frame's view) and end of the frame's
// drawing method, the draw callback with its context and the splat count.
// Viewer implements it; the traversal and the drawing methods are handed
// the host of their frame, so several viewers can live in one process.
//
// Header only: the model library includes it without linking the render
// library (CMake target lumvek_draw_interface).
#pragma once
#include "render/splat_driver.h"
#include "render/view.h"

#include <cstdint>

class FrameHost {
public:
    // Set by beginDriverFrame, called by the traversal for every selected
    // node with drawContext.
    DrawSplatFn drawSplat = nullptr;
    void* drawContext = nullptr;
    // Set by beginDriverFrame when the frame's method can take splats from
    // several threads; the traversal then walks on them while drawSplat is
    // still that method's own.
    const ParallelDrawing* parallelDrawing = nullptr;
    // Splats drawn in the current frame: each drawing method adds 1 for every
    // splat it accepts.
    int32_t pointsDrawn = 0;

    // Selects the frame's drawing method, sets drawSplat and begins it for
    // the frame's view, the one the traversal walks.
    virtual void beginDriverFrame(const View& view, bool hasColor) = 0;
    // Asked by the traversal every 256 group visits; true abandons the frame.
    virtual bool pollAbort(float elapsed) = 0;
    // Ends the drawing method chosen by beginDriverFrame.
    virtual void endDriverFrame(bool aborted) = 0;

protected:
    FrameHost() = default;
    ~FrameHost() = default;
    FrameHost(const FrameHost&) = delete;
    FrameHost& operator=(const FrameHost&) = delete;
};

