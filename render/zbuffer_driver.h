// Software z-buffer: every splat is a flat square resolved per pixel by a
// depth buffer in main memory; the image goes to the window at the end.
#pragma once
#include "render/software_raster.h"

#include <cstdint>

struct ZBuffer {
    uint32_t* image;  // width x height, row 0 at the bottom, black at the start
    float* depth;     // same indexing, FARTHEST_DEPTH at the start
    int width, height;
};

// Allocates and clears both buffers; false (and nothing allocated) when the
// memory is not there.
bool zbufferAllocate(ZBuffer* buffer, int width, int height);
void zbufferFree(ZBuffer* buffer);
// Stores `pixel` wherever `s.depth` is nearer than what the pixel holds;
// equal depth keeps what came first.
void zbufferFill(const ZBuffer& buffer, const SplatSquare& s, uint32_t pixel);

// The driver family: one frame at a time, buffers sized to the viewport.
void zbufferBegin(bool glBlit);
void zbufferDraw(float x, float y, float z, float radius, float size, const float* normal, const float* color);
void zbufferEnd(bool aborted);
