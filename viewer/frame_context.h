// Everything a viewer's frames change below the viewer: the walk state and
// scratch of the traversal and the depth probe, and the drawing methods'
// frames, record memory and dispatch. The viewer owns one and hands its parts
// to the traversal and the dispatch, so viewers in one process share nothing.
#pragma once
#include "model/splat_model.h"
#include "render/drawing_context.h"

struct FrameContext {
    // `threads`: what the software methods walk and paint on.
    FrameContext(FrameHost* host, int threads) : drawing(host, threads) {}

    WalkContext walk;
    DrawingContext drawing;
};
