#include "render/zbuffer_driver.h"

#include "render/frame_host.h"

#include <cstdlib>

namespace {
struct ZBufferFrame {
    SoftwareView view;
    ZBuffer buffer;
};
ZBufferFrame frame;
}  // namespace

bool zbufferAllocate(ZBuffer* buffer, int width, int height) {
    const size_t n = (size_t)(width > 0 ? width : 0) * (size_t)(height > 0 ? height : 0);
    buffer->width = width;
    buffer->height = height;
    buffer->image = (uint32_t*)std::calloc(n ? n : 1, sizeof(uint32_t));
    buffer->depth = (float*)std::malloc((n ? n : 1) * sizeof(float));
    if (!buffer->image || !buffer->depth) {
        zbufferFree(buffer);
        return false;
    }
    for (size_t i = 0; i < n; i++) buffer->depth[i] = FARTHEST_DEPTH;
    return true;
}

void zbufferFree(ZBuffer* buffer) {
    std::free(buffer->image);
    std::free(buffer->depth);
    buffer->image = nullptr;
    buffer->depth = nullptr;
}

void zbufferFill(const ZBuffer& buffer, const SplatSquare& s, uint32_t pixel) {
    const float z = s.depth;
    const int n = s.x1 - s.x0 + 1;
    const size_t start = (size_t)s.y0 * buffer.width + s.x0;
    uint32_t* p = buffer.image + start;
    float* d = buffer.depth + start;
    for (int y = s.y0; y <= s.y1; y++, p += buffer.width, d += buffer.width) {
        // Rows of up to 20 pixels, the common case, run without a loop.
#define ZSTEP(i)                 \
    case i + 1:                  \
        if (z < d[i]) {          \
            d[i] = z;            \
            p[i] = pixel;        \
        }
        switch (n) {
            ZSTEP(19) [[fallthrough]];
            ZSTEP(18) [[fallthrough]];
            ZSTEP(17) [[fallthrough]];
            ZSTEP(16) [[fallthrough]];
            ZSTEP(15) [[fallthrough]];
            ZSTEP(14) [[fallthrough]];
            ZSTEP(13) [[fallthrough]];
            ZSTEP(12) [[fallthrough]];
            ZSTEP(11) [[fallthrough]];
            ZSTEP(10) [[fallthrough]];
            ZSTEP(9) [[fallthrough]];
            ZSTEP(8) [[fallthrough]];
            ZSTEP(7) [[fallthrough]];
            ZSTEP(6) [[fallthrough]];
            ZSTEP(5) [[fallthrough]];
            ZSTEP(4) [[fallthrough]];
            ZSTEP(3) [[fallthrough]];
            ZSTEP(2) [[fallthrough]];
            ZSTEP(1) [[fallthrough]];
            ZSTEP(0) break;
        default:
            for (int i = 0; i < n; i++)
                if (z < d[i]) {
                    d[i] = z;
                    p[i] = pixel;
                }
        }
#undef ZSTEP
    }
}

void zbufferBegin(bool glBlit) {
    softwareViewFromGL(&frame.view, glBlit);
    // Without buffers the frame draws nothing and presents nothing.
    if (!zbufferAllocate(&frame.buffer, frame.view.width, frame.view.height)) softwareViewRejectAll(&frame.view);
}

void zbufferDraw(float x, float y, float z, float, float size, const float* normal, const float* color) {
    SplatSquare s;
    if (!splatSquare(frame.view, x, y, z, size, &s)) return;
    zbufferFill(frame.buffer, s, shadeSplat(frame.view, normal, color));
    theViewer->pointsDrawn++;
}

void zbufferEnd(bool aborted) {
    if (!aborted && frame.buffer.image) presentImage(frame.view, frame.buffer.image);
    zbufferFree(&frame.buffer);
}
