/*
 * Keeps a color and a depth array of the viewport's size and draws splats into them as flat
 * squares, the nearest winning at a pixel. A frame runs zbufferBegin, zbufferDraw per splat, then
 * zbufferEnd, which presents the image. With one thread the arrays are cleared at the start and
 * filled by the draw call itself; with more, the draw call bins the square and the end of the
 * frame clears and fills band by band. A null image pointer marks a frame without buffers. The
 * record memory's readying threads may write these arrays, so they are stopped before a frame
 * touches or frees them.
 */
#include "render/zbuffer_driver.h"

#include "platform/run_threads.h"
#include "render/frame_host.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>

bool zbufferAllocate(ZBuffer* buffer, int width, int height, bool clear) {
    const size_t n = (size_t)(width > 0 ? width : 0) * (size_t)(height > 0 ? height : 0);
    buffer->width = width;
    buffer->height = height;
    // An empty image still asks for one element, because malloc(0) may return null and would then
    // pass for a lack of memory.
    buffer->image = (uint32_t*)std::malloc((n ? n : 1) * sizeof(uint32_t));
    buffer->depth = (float*)std::malloc((n ? n : 1) * sizeof(float));
    // One of the two may have succeeded; zbufferFree releases it and leaves both pointers null.
    if (!buffer->image || !buffer->depth) {
        zbufferFree(buffer);
        return false;
    }
    if (clear) zbufferClearRows(*buffer, 0, height - 1);
    return true;
}

// Nulling the pointers makes a second call harmless and lets sizeBuffers see that it must allocate
// again.
void zbufferFree(ZBuffer* buffer) {
    std::free(buffer->image);
    std::free(buffer->depth);
    buffer->image = nullptr;
    buffer->depth = nullptr;
}

namespace {

// The fill, inlined where the frame draws: a call per splat costs as much
// as the fill itself.
inline void fillSquare(const ZBuffer& buffer, const SplatSquare& s, uint32_t pixel) {
    const float z = s.depth;
    const int n = s.x1 - s.x0 + 1;
    // The square must already lie inside the buffer, since nothing here checks bounds. With width
    // 100, y0 = 2 and x0 = 5 start at index 205.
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
        // Jumps to the case of the row's width and falls through to column 0: a width of 3 tests
        // columns 2, 1 and 0. The strict comparison keeps the earlier pixel at equal depth, so
        // ties depend on the drawing order.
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

}  // namespace

void zbufferFill(const ZBuffer& buffer, const SplatSquare& s, uint32_t pixel) { fillSquare(buffer, s, pixel); }

void zbufferClearRows(const ZBuffer& buffer, int row0, int row1) {
    // Both rows are included, hence row1 + 1; a row1 of -1 with row0 = 0 clears nothing.
    const size_t first = (size_t)row0 * buffer.width, end = (size_t)(row1 + 1) * buffer.width;
    std::fill(buffer.image + first, buffer.image + end, 0u);
    std::fill(buffer.depth + first, buffer.depth + end, FARTHEST_DEPTH);
}

namespace {

// Shared by the filling threads. The frame and the band count are set before they start; after
// that nextBand is the one member that changes.
struct BandWork {
    ZBufferFrame* frame;
    std::atomic<int> nextBand{0};
    int bands = 0;
};

void fillBands(void* context, int worker) {
    BandWork& w = *(BandWork*)context;
    ZBufferFrame& frame = *w.frame;
    const ZBuffer& buffer = frame.buffer;
    std::vector<SquareRun>& runs = frame.bandRuns[worker];
    // fetch_add hands out a band number once, so no two threads fill the same rows. Relaxed order
    // is enough because the counter carries no other data between them.
    for (int b; (b = w.nextBand.fetch_add(1, std::memory_order_relaxed)) < w.bands;) {
        // The last band may be short: with 32 rows to a band and a height of 100, band 3 covers
        // rows 96 to 99.
        const int row0 = b * BAND_ROWS, row1 = std::min(row0 + BAND_ROWS, buffer.height) - 1;
        zbufferClearRows(buffer, row0, row1);
        runs.clear();
        recordingBandRuns(frame.squares, b, &runs);
        forEachSquare(runs, [&](const SquareRecord& r) {
            // A square can reach over a band's edge, so it is cut to this band's rows. Rows 30 to
            // 40 become 30 to 31 in band 0 and 32 to 40 in band 1; without the cut two threads
            // would write the same pixels.
            const SplatSquare s = {r.x0, r.x1, r.y0 > row0 ? r.y0 : row0, r.y1 < row1 ? r.y1 : row1, r.depth};
            fillSquare(buffer, s, r.pixel);
        });
    }
}

}  // namespace

namespace {

// The buffers stay from frame to frame while the viewport keeps its size.
// False when there are none: too large for the records, or no memory.
bool sizeBuffers(ZBufferFrame& frame, int width, int height) {
    // The old buffers go even if the new size turns out not to fit, so a false result leaves the
    // image pointer null, which zbufferEnd and zbufferParallelDrawing test.
    if (frame.buffer.image && (frame.buffer.width != width || frame.buffer.height != height)) {
        frame.memory->stopReadying();
        zbufferFree(&frame.buffer);
    }
    const bool fits = width < SQUARE_COORD_LIMIT && height < SQUARE_COORD_LIMIT;
    return fits && (frame.buffer.image || zbufferAllocate(&frame.buffer, width, height, false));
}

}  // namespace

ZBufferFrame::~ZBufferFrame() {
    // The readying threads may be writing the buffers.
    if (memory) memory->stopReadying();
    zbufferFree(&buffer);
}

void zbufferPrepare(ZBufferFrame* f, size_t splats, int walkers, int width, int height, const PreparedBlock& file,
                    int threads) {
    ZBufferFrame& frame = *f;
    frame.memory->stopReadying();
    if (width <= 0 || height <= 0 || !sizeBuffers(frame, width, height)) return;
    const size_t bytes = (size_t)width * (size_t)height * sizeof(uint32_t);
    const PreparedBlock blocks[3] = {file, {frame.buffer.image, bytes, false}, {frame.buffer.depth, bytes, false}};
    // One thread fills the buffers as it goes and records nothing.
    frame.memory->prepare(walkers > 1 ? splats : 0, walkers, blocks, 3, threads);
}

void zbufferBegin(ZBufferFrame* f, const View& view, bool glBlit, int threads) {
    ZBufferFrame& frame = *f;
    softwareViewFromView(&frame.view, view, glBlit);
    const int width = frame.view.width, height = frame.view.height;
    frame.threads = threads;
    // Without buffers the frame draws nothing and presents nothing.
    if (!sizeBuffers(frame, width, height)) {
        softwareViewRejectAll(&frame.view);
        return;
    }
    // One thread fills as it goes, into buffers cleared now; more record the
    // squares by bands and clear each band as they fill it.
    if (frame.threads == 1) {
        frame.memory->stopReadying();
        zbufferClearRows(frame.buffer, 0, height - 1);
    }
    recordingBegin(&frame.squares, frame.memory, &frame.view, frame.threads == 1 ? 0 : height, frame.threads,
                   zbufferDraw, &frame.host->pointsDrawn);
}

const ParallelDrawing* zbufferParallelDrawing(ZBufferFrame* f) {
    return f->threads > 1 && f->buffer.image ? &f->squares.parallel : nullptr;
}

void zbufferDraw(void* context, float x, float y, float z, float, float size, const float* normal,
                 const float* color) {
    // Draws on the calling thread and therefore bins into the first sink. A splat that splatSquare
    // rejects or the bins do not take is left out of the count.
    ZBufferFrame& frame = *(ZBufferFrame*)context;
    SplatSquare s;
    if (!splatSquare(frame.view, x, y, z, size, &s)) return;
    const uint32_t pixel = shadeSplat(frame.view, normal, color);
    if (frame.threads == 1)
        fillSquare(frame.buffer, s, pixel);
    else if (!squareBinsAdd(&frame.squares.sinks[0]->bins, s, pixel))
        return;
    frame.host->pointsDrawn++;
}

void zbufferEnd(ZBufferFrame* f, bool aborted) {
    ZBufferFrame& frame = *f;
    frame.memory->stopReadying();
    if (!aborted && frame.buffer.image) {
        if (frame.threads > 1) {
            BandWork work;
            work.frame = &frame;
            work.bands = (int)frame.squares.sinks[0]->bins.bands.size();
            // More threads than bands would find no work: 100 rows make 4 bands, so 8 threads are
            // cut to 4. The run lists must be resized before the threads start, as they index them
            // by worker number.
            const int threads = std::min(frame.threads, work.bands);
            if (frame.bandRuns.size() < (size_t)threads) frame.bandRuns.resize(threads);
            runOnThreads(threads, fillBands, &work);
        }
        presentImage(frame.view, frame.buffer.image, frame.host);
    }
    // Runs for aborted frames too, and after the fill, which still reads the recorded squares.
    recordingEnd(&frame.squares);
}
