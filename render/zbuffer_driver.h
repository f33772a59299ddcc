// Software z-buffer: every splat is a flat square resolved per pixel by a
// depth buffer in main memory, and the image goes to the window at the end
// of the frame. On one thread each square is filled as it is drawn; on more
// the frame records the squares by bands of rows, and at its end threads
// fill disjoint bands, each in drawing order.
#pragma once
#include "render/software_raster.h"
#include "render/square_bins.h"

#include <cstdint>
#include <vector>

class FrameHost;

struct ZBuffer {
    uint32_t* image;  // width x height, row 0 at the bottom, black at the start
    float* depth;     // same indexing, FARTHEST_DEPTH at the start
    int width, height;
};

// Allocates both buffers, cleared unless `clear` is false (a frame clears
// them itself, band by band on its threads, so that each maps its own
// pages); false (and nothing allocated) when the memory is not there.
bool zbufferAllocate(ZBuffer* buffer, int width, int height, bool clear = true);
void zbufferFree(ZBuffer* buffer);
// Stores `pixel` wherever `s.depth` is nearer than what the pixel holds;
// equal depth keeps what came first.
void zbufferFill(const ZBuffer& buffer, const SplatSquare& s, uint32_t pixel);
// Rows row0..row1 of both buffers back to black and farthest.
void zbufferClearRows(const ZBuffer& buffer, int row0, int row1);

// The driver family: one frame at a time, buffers sized to the viewport and
// kept from frame to frame, records cut from the viewer's record memory.
struct ZBufferFrame {
    RecordMemory* memory = nullptr;
    FrameHost* host = nullptr;  // counts the splats drawn
    SoftwareView view;
    ZBuffer buffer = {nullptr, nullptr, 0, 0};
    int threads = 1;
    SquareRecording squares;  // with more than one thread
    std::vector<std::vector<SquareRun>> bandRuns;  // one list per filling thread

    ZBufferFrame() = default;
    ZBufferFrame(const ZBufferFrame&) = delete;
    ZBufferFrame& operator=(const ZBufferFrame&) = delete;
    ~ZBufferFrame();
};

// Prepare readies, on `threads` threads, the front of the model's file, the
// buffers and the records of a frame of about `splats` splats drawn on
// `walkers` threads in a width x height viewport that is about to come.
void zbufferPrepare(ZBufferFrame* f, size_t splats, int walkers, int width, int height, const PreparedBlock& file,
                    int threads);
// Begins a frame drawn on `threads` threads (the frame is zbufferDraw's context).
void zbufferBegin(ZBufferFrame* f, const View& view, bool glBlit, int threads);
void zbufferDraw(void* frame, float x, float y, float z, float radius, float size, const float* normal,
                 const float* color);
void zbufferEnd(ZBufferFrame* f, bool aborted);
// The frame's drawing from several walking threads, or null when it has one
// thread or no buffers.
const ParallelDrawing* zbufferParallelDrawing(ZBufferFrame* f);
