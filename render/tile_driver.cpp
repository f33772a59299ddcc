#include "render/tile_driver.h"

#include "platform/large_memory.h"
#include "platform/run_threads.h"
#include "render/frame_host.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

// Orders one tile's list nearest first. Each key holds the depth's bits above
// the square's place in the list: non-negative floats order as their bits do
// (a depth of -0 is cleared to +0), so the keys sort as integers, by radix
// over the four bytes of the depth, skipping the bytes all squares share (the
// depths of one tile lie close together). Returns the sorted keys, or null
// when there is no memory for them.
const uint64_t* sortByDepth(const SquareRecord* const* list, size_t n, TileScratch* scratch) {
    tileScratchReserveKeys(scratch, n);
    // Without the memory the tile stays black.
    if (scratch->keyRoom < n) return nullptr;
    uint64_t* a = scratch->keys.get();
    for (size_t i = 0; i < n; i++) {
        uint32_t bits;
        std::memcpy(&bits, &list[i]->depth, sizeof bits);
        a[i] = (uint64_t)(bits & 0x7FFFFFFFu) << 32 | i;
    }
    if (n < 64) {
        std::sort(a, a + n);
        return a;
    }
    uint32_t counts[4][256] = {};
    for (size_t i = 0; i < n; i++) {
        const uint32_t k = (uint32_t)(a[i] >> 32);
        counts[0][k & 255]++;
        counts[1][k >> 8 & 255]++;
        counts[2][k >> 16 & 255]++;
        counts[3][k >> 24]++;
    }
    uint64_t* b = scratch->keys.get() + scratch->keyRoom;
    for (int pass = 0; pass < 4; pass++) {
        const int shift = 32 + pass * 8;
        uint32_t* c = counts[pass];
        if (c[a[0] >> shift & 255] == n) continue;
        uint32_t sum = 0;
        for (int d = 0; d < 256; d++) {
            const uint32_t count = c[d];
            c[d] = sum;
            sum += count;
        }
        for (size_t i = 0; i < n; i++) b[c[a[i] >> shift & 255]++] = a[i];
        std::swap(a, b);
    }
    return a;
}

// Writes `pixel` to the columns of x0..x1 whose bit is set in g; entered at
// the widest column and falling through to column x0, without a loop.
inline void paintRow(uint32_t* row, int x0, int x1, uint32_t g, uint32_t pixel) {
    uint32_t* p = row + x0;
    g >>= x0;
#define TSTEP(i) \
    case i:      \
        if (g & (1u << i)) p[i] = pixel;
    switch (x1 - x0) {
        TSTEP(31) [[fallthrough]];
        TSTEP(30) [[fallthrough]];
        TSTEP(29) [[fallthrough]];
        TSTEP(28) [[fallthrough]];
        TSTEP(27) [[fallthrough]];
        TSTEP(26) [[fallthrough]];
        TSTEP(25) [[fallthrough]];
        TSTEP(24) [[fallthrough]];
        TSTEP(23) [[fallthrough]];
        TSTEP(22) [[fallthrough]];
        TSTEP(21) [[fallthrough]];
        TSTEP(20) [[fallthrough]];
        TSTEP(19) [[fallthrough]];
        TSTEP(18) [[fallthrough]];
        TSTEP(17) [[fallthrough]];
        TSTEP(16) [[fallthrough]];
        TSTEP(15) [[fallthrough]];
        TSTEP(14) [[fallthrough]];
        TSTEP(13) [[fallthrough]];
        TSTEP(12) [[fallthrough]];
        TSTEP(11) [[fallthrough]];
        TSTEP(10) [[fallthrough]];
        TSTEP(9) [[fallthrough]];
        TSTEP(8) [[fallthrough]];
        TSTEP(7) [[fallthrough]];
        TSTEP(6) [[fallthrough]];
        TSTEP(5) [[fallthrough]];
        TSTEP(4) [[fallthrough]];
        TSTEP(3) [[fallthrough]];
        TSTEP(2) [[fallthrough]];
        TSTEP(1) [[fallthrough]];
        TSTEP(0) break;
    }
#undef TSTEP
}

}  // namespace

void tileGridSetup(TileGrid* grid, int width, int height) {
    grid->width = width > 0 ? width : 0;
    grid->height = height > 0 ? height : 0;
    grid->tilesX = grid->width ? ((grid->width - 1) >> 5) + 1 : 0;
    grid->tilesY = grid->height ? ((grid->height - 1) >> 5) + 1 : 0;
    grid->remainderX = grid->width & 31;
    grid->remainderY = grid->height & 31;
}

void tileCoverageMask(const TileGrid& grid, int tx, int ty, uint32_t mask[TILE_SIZE]) {
    const uint32_t columns = tx == grid.tilesX - 1 && grid.remainderX ? (1u << grid.remainderX) - 1 : ~0u;
    const int rows = ty == grid.tilesY - 1 && grid.remainderY ? grid.remainderY : TILE_SIZE;
    for (int y = 0; y < TILE_SIZE; y++) mask[y] = y < rows ? columns : 0;
}

int tilePaint(const TileGrid& grid, int tx, int ty, const SquareRecord* const* squares, size_t n,
              TileScratch* scratch, uint32_t* image) {
    if (n == 0) return 0;
    uint32_t mask[TILE_SIZE];
    tileCoverageMask(grid, tx, ty, mask);
    // Bit y set while row y of the tile still has an uncovered pixel, so the
    // test for a full tile is one comparison.
    uint32_t rowsLeft = 0;
    for (int y = 0; y < TILE_SIZE; y++)
        if (mask[y]) rowsLeft |= 1u << y;
    const uint64_t* order = sortByDepth(squares, n, scratch);
    if (!order) return 0;

    const int width = grid.width;
    const int ox = tx * TILE_SIZE, oy = ty * TILE_SIZE;
    uint32_t* tileOrigin = image + (size_t)oy * width + ox;
    int examined = 0;
    for (size_t k = 0; k < n && rowsLeft; k++) {
        const SquareRecord* s = squares[(uint32_t)order[k]];
        examined++;
        // The square's part inside this tile, in tile coordinates.
        const int x0 = std::max(s->x0 - ox, 0), x1 = std::min(s->x1 - ox, TILE_SIZE - 1);
        const int y0 = std::max(s->y0 - oy, 0), y1 = std::min(s->y1 - oy, TILE_SIZE - 1);
        const uint32_t f = (2u << x1) - (1u << x0);
        uint32_t* row = tileOrigin + (size_t)y0 * width;
        for (int y = y0; y <= y1; y++, row += width) {
            const uint32_t g = mask[y];
            if (!(f & g)) continue;
            paintRow(row, x0, x1, g, s->pixel);
            mask[y] = g & ~f;
            if (!mask[y]) rowsLeft &= ~(1u << y);
        }
    }
    return examined;
}

void MappedBlockFree::operator()(void* block) const { freeMappedBlock(block, bytes); }

void tileScratchReserveKeys(TileScratch* scratch, size_t squares) {
    if (scratch->keyRoom >= squares) return;
    // Half as much again, and no tile's list is short of a few thousand.
    scratch->keys.reset();
    const size_t room = std::max(squares + squares / 2, (size_t)4096), bytes = 2 * room * sizeof(uint64_t);
    scratch->keys = {(uint64_t*)reserveLargeBlock(bytes), MappedBlockFree{bytes}};
    scratch->keyRoom = scratch->keys ? room : 0;
}

void tileScratchReserve(TileScratch* scratch, size_t squares) {
    if (scratch->listRoom >= squares) return;
    // A little room beyond, its pages mapped as the thread first writes
    // them, on large pages where the system has them; nothing of the old
    // list is kept. Fresh memory is the first frame's largest cost, so the
    // lists hold pointers, not copies.
    scratch->lists.reset();
    const size_t room = squares + squares / 8, bytes = room * sizeof(const SquareRecord*);
    scratch->lists = {(const SquareRecord**)reserveLargeBlock(bytes), MappedBlockFree{bytes}};
    scratch->listRoom = scratch->lists ? room : 0;
}

void tilePaintBand(const TileGrid& grid, int ty, const SquareBand& band, TileScratch* scratch, uint32_t* image) {
    scratch->runs.clear();
    appendBandRuns(band, 0, squareBandCount(band), &scratch->runs);
    tilePaintRuns(grid, ty, scratch, image);
}

void tilePaintRuns(const TileGrid& grid, int ty, TileScratch* scratch, uint32_t* image) {
    const std::vector<SquareRun>& band = scratch->runs;
    const int row0 = ty * TILE_SIZE, rows = std::min(TILE_SIZE, grid.height - row0);
    std::fill(image + (size_t)row0 * grid.width, image + (size_t)(row0 + rows) * grid.width, 0u);
    // Count the squares of each tile, then place them: ends[tx] runs from
    // the start of tile tx's part to its end.
    std::vector<uint32_t>& ends = scratch->ends;
    ends.assign((size_t)grid.tilesX + 1, 0);
    forEachSquare(band, [&](const SquareRecord& s) {
        for (int tx = s.x0 >> 5; tx <= s.x1 >> 5; tx++) ends[tx + 1]++;
    });
    for (int tx = 0; tx < grid.tilesX; tx++) ends[tx + 1] += ends[tx];
    const size_t total = ends[grid.tilesX];
    tileScratchReserve(scratch, total);
    // Without the memory for the lists the band stays black.
    if (scratch->listRoom < total) return;
    const SquareRecord** lists = scratch->lists.get();
    forEachSquare(band, [&](const SquareRecord& s) {
        for (int tx = s.x0 >> 5; tx <= s.x1 >> 5; tx++) lists[ends[tx]++] = &s;
    });
    for (int tx = 0; tx < grid.tilesX; tx++) {
        const uint32_t start = tx ? ends[tx - 1] : 0;
        tilePaint(grid, tx, ty, lists + start, ends[tx] - start, scratch, image);
    }
}

namespace {

struct BandWork {
    TileFrame* frame;
    std::atomic<int> nextBand{0};
    size_t largestBand = 0;  // squares, counting each once
};

void paintBands(void* context, int worker) {
    BandWork& w = *(BandWork*)context;
    TileFrame& frame = *w.frame;
    TileScratch* scratch = &frame.scratch[worker];
    // A square mostly lies in one tile of a band: room for the largest band
    // at once, mapped on this thread, so that no band grows the list again.
    tileScratchReserve(scratch, w.largestBand);
    for (int b; (b = w.nextBand.fetch_add(1, std::memory_order_relaxed)) < frame.grid.tilesY;) {
        scratch->runs.clear();
        recordingBandRuns(frame.squares, b, &scratch->runs);
        tilePaintRuns(frame.grid, b, scratch, frame.image);
    }
}

size_t imageBytes(int width, int height) { return (size_t)width * (size_t)height * sizeof(uint32_t); }

// The image stays from frame to frame while the viewport keeps its size;
// the bands clear it at the end of the frame. Its pages are mapped as they
// are first written, by the readying threads or the painting ones. False
// when there is none: too large for the records, or no memory.
bool sizeImage(TileFrame& frame, int width, int height) {
    if (frame.image && (frame.imageWidth != width || frame.imageHeight != height)) {
        frame.memory->stopReadying();
        freeMappedBlock(frame.image, imageBytes(frame.imageWidth, frame.imageHeight));
        frame.image = nullptr;
    }
    const bool fits = width < SQUARE_COORD_LIMIT && height < SQUARE_COORD_LIMIT;
    if (fits && !frame.image) {
        frame.image = (uint32_t*)reserveLargeBlock(imageBytes(width, height));
        frame.imageWidth = width;
        frame.imageHeight = height;
    }
    return frame.image != nullptr;
}

}  // namespace

TileFrame::~TileFrame() {
    // The readying threads may be writing the image and the lists.
    if (memory) memory->stopReadying();
    if (image) freeMappedBlock(image, imageBytes(imageWidth, imageHeight));
}

void tilePrepare(TileFrame* f, size_t splats, int walkers, int width, int height, const PreparedBlock& file,
                 int threads) {
    TileFrame& frame = *f;
    frame.memory->stopReadying();
    if (width <= 0 || height <= 0 || !sizeImage(frame, width, height)) return;
    std::vector<PreparedBlock> blocks = {file, {frame.image, imageBytes(width, height), false}};
    // Lists for each painting thread, for a band of twice the average share,
    // and sort keys for a tile of eight times the average share.
    const int bands = (height - 1) / TILE_SIZE + 1;
    const size_t tiles = (size_t)bands * (size_t)((width - 1) / TILE_SIZE + 1);
    const int painters = std::min(walkers, bands);
    if (frame.scratch.size() < (size_t)painters) frame.scratch.resize(painters);
    for (int i = 0; i < painters; i++) {
        TileScratch* scratch = &frame.scratch[(size_t)i];
        tileScratchReserve(scratch, 2 * splats / (size_t)bands + 1024);
        if (scratch->lists) blocks.push_back({scratch->lists.get(), scratch->listRoom * sizeof(const SquareRecord*), false});
        tileScratchReserveKeys(scratch, 8 * splats / tiles + 1024);
        if (scratch->keys) blocks.push_back({scratch->keys.get(), 2 * scratch->keyRoom * sizeof(uint64_t), false});
    }
    frame.memory->prepare(splats, walkers, blocks.data(), (int)blocks.size(), threads);
}

void tileBegin(TileFrame* f, const View& view, bool glBlit, int threads) {
    TileFrame& frame = *f;
    softwareViewFromView(&frame.view, view, glBlit);
    const int width = frame.view.width, height = frame.view.height;
    sizeImage(frame, width, height);
    tileGridSetup(&frame.grid, frame.image ? width : 0, frame.image ? height : 0);
    frame.threads = threads;
    recordingBegin(&frame.squares, frame.memory, &frame.view, frame.grid.height, frame.threads, tileDraw,
                   &frame.host->pointsDrawn);
    if (!frame.image) softwareViewRejectAll(&frame.view);
}

const ParallelDrawing* tileParallelDrawing(TileFrame* f) {
    return f->threads > 1 && f->image ? &f->squares.parallel : nullptr;
}

void tileDraw(void* context, float x, float y, float z, float, float size, const float* normal,
              const float* color) {
    TileFrame& frame = *(TileFrame*)context;
    SplatSquare s;
    if (!splatSquare(frame.view, x, y, z, size, &s)) return;
    if (!squareBinsAdd(&frame.squares.sinks[0]->bins, s, shadeSplat(frame.view, normal, color))) return;
    frame.host->pointsDrawn++;
}

void tileEnd(TileFrame* f, bool aborted) {
    TileFrame& frame = *f;
    frame.memory->stopReadying();
    if (!aborted && frame.image) {
        const int threads = std::min(frame.threads, frame.grid.tilesY);
        if (frame.scratch.size() < (size_t)threads) frame.scratch.resize(threads);
        BandWork work;
        work.frame = &frame;
        for (int b = 0; b < frame.grid.tilesY; b++) {
            size_t squares = 0;
            for (size_t k = 0; k < frame.squares.sinksUsed; k++)
                squares += squareBandCount(frame.squares.sinks[k]->bins.bands[b]);
            work.largestBand = std::max(work.largestBand, squares);
        }
        runOnThreads(threads, paintBands, &work);
        presentImage(frame.view, frame.image, frame.host);
    }
    recordingEnd(&frame.squares);
}
