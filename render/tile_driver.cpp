#include "render/tile_driver.h"

#include "render/frame_host.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

struct TileFrame {
    SoftwareView view;
    uint32_t* image = nullptr;
    TileGrid grid;
    TilePool pool;
};
TileFrame frame;

// Scratch of the tile sort, kept from tile to tile and frame to frame.
std::vector<uint64_t> sortKeys, sortSwap;

// Orders one tile's list nearest first. Each key holds the depth's bits above
// the span's place in the list: non-negative floats order as their bits do
// (a depth of -0 is cleared to +0), so the keys sort as integers, by radix
// over the four bytes of the depth, skipping the bytes all spans share (the
// depths of one tile lie close together). Returns the sorted keys.
const uint64_t* sortByDepth(const std::vector<const TileSpan*>& list) {
    const size_t n = list.size();
    if (sortKeys.size() < n) {
        sortKeys.resize(n);
        sortSwap.resize(n);
    }
    uint64_t* a = sortKeys.data();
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
    uint64_t* b = sortSwap.data();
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

bool growPool(TilePool* pool) {
    TileSpan* block = (TileSpan*)std::malloc(TILE_BLOCK_SPANS * sizeof(TileSpan));
    if (!block) return false;
    pool->blocks.push_back(block);
    pool->next = block;
    pool->limit = block + TILE_BLOCK_SPANS;
    return true;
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

int tilePoolUsedInLast(const TilePool& pool) {
    return pool.blocks.empty() ? 0 : (int)(pool.next - pool.blocks.back());
}

void tilePoolClear(TilePool* pool) {
    for (TileSpan* block : pool->blocks) std::free(block);
    pool->blocks.clear();
    pool->next = pool->limit = nullptr;
}

void tileGridSetup(TileGrid* grid, int width, int height) {
    grid->width = width > 0 ? width : 0;
    grid->height = height > 0 ? height : 0;
    grid->tilesX = grid->width ? ((grid->width - 1) >> 5) + 1 : 0;
    grid->tilesY = grid->height ? ((grid->height - 1) >> 5) + 1 : 0;
    grid->remainderX = grid->width & 31;
    grid->remainderY = grid->height & 31;
    grid->tiles.resize((size_t)grid->tilesX * grid->tilesY);
    for (auto& list : grid->tiles) list.clear();
}

bool tileRecord(TileGrid* grid, TilePool* pool, const SplatSquare& s, uint32_t pixel) {
    const int tx0 = s.x0 >> 5, tx1 = s.x1 >> 5, ty0 = s.y0 >> 5, ty1 = s.y1 >> 5;
    for (int ty = ty0; ty <= ty1; ty++) {
        const int y0 = ty == ty0 ? s.y0 & 31 : 0;
        const int y1 = ty == ty1 ? s.y1 & 31 : 31;
        std::vector<const TileSpan*>* list = &grid->tiles[(size_t)ty * grid->tilesX + tx0];
        for (int tx = tx0; tx <= tx1; tx++, list++) {
            if (pool->next == pool->limit && !growPool(pool)) return false;
            TileSpan* span = pool->next++;
            span->x0 = tx == tx0 ? s.x0 & 31 : 0;
            span->x1 = tx == tx1 ? s.x1 & 31 : 31;
            span->y0 = y0;
            span->y1 = y1;
            span->pixel = pixel;
            span->depth = s.depth;
            list->push_back(span);
        }
    }
    return true;
}

void tileCoverageMask(const TileGrid& grid, int tx, int ty, uint32_t mask[TILE_SIZE]) {
    const uint32_t columns = tx == grid.tilesX - 1 && grid.remainderX ? (1u << grid.remainderX) - 1 : ~0u;
    const int rows = ty == grid.tilesY - 1 && grid.remainderY ? grid.remainderY : TILE_SIZE;
    for (int y = 0; y < TILE_SIZE; y++) mask[y] = y < rows ? columns : 0;
}

int tilePaint(TileGrid* grid, int tx, int ty, uint32_t* image) {
    std::vector<const TileSpan*>& list = grid->tiles[(size_t)ty * grid->tilesX + tx];
    if (list.empty()) return 0;
    uint32_t mask[TILE_SIZE];
    tileCoverageMask(*grid, tx, ty, mask);
    // Bit y set while row y of the tile still has an uncovered pixel, so the
    // test for a full tile is one comparison.
    uint32_t rowsLeft = 0;
    for (int y = 0; y < TILE_SIZE; y++)
        if (mask[y]) rowsLeft |= 1u << y;
    const uint64_t* order = sortByDepth(list);

    const int width = grid->width;
    uint32_t* tileOrigin = image + (size_t)ty * TILE_SIZE * width + (size_t)tx * TILE_SIZE;
    int examined = 0;
    for (size_t k = 0; k < list.size() && rowsLeft; k++) {
        const TileSpan* span = list[(uint32_t)order[k]];
        examined++;
        const uint32_t f = (2u << span->x1) - (1u << span->x0);
        uint32_t* row = tileOrigin + (size_t)span->y0 * width;
        for (int y = span->y0; y <= span->y1; y++, row += width) {
            const uint32_t g = mask[y];
            if (!(f & g)) continue;
            paintRow(row, span->x0, span->x1, g, span->pixel);
            mask[y] = g & ~f;
            if (!mask[y]) rowsLeft &= ~(1u << y);
        }
    }
    return examined;
}

void tileBegin(bool glBlit) {
    softwareViewFromGL(&frame.view, glBlit);
    const size_t n = (size_t)frame.view.width * frame.view.height;
    frame.image = (uint32_t*)std::calloc(n ? n : 1, sizeof(uint32_t));
    tileGridSetup(&frame.grid, frame.image ? frame.view.width : 0, frame.image ? frame.view.height : 0);
    if (!frame.image) softwareViewRejectAll(&frame.view);
}

void tileDraw(float x, float y, float z, float, float size, const float* normal, const float* color) {
    SplatSquare s;
    if (!splatSquare(frame.view, x, y, z, size, &s)) return;
    if (!tileRecord(&frame.grid, &frame.pool, s, shadeSplat(frame.view, normal, color))) return;
    theViewer->pointsDrawn++;
}

void tileEnd(bool aborted) {
    if (!aborted && frame.image) {
        for (int ty = 0; ty < frame.grid.tilesY; ty++)
            for (int tx = 0; tx < frame.grid.tilesX; tx++) tilePaint(&frame.grid, tx, ty, frame.image);
        presentImage(frame.view, frame.image);
    }
    std::free(frame.image);
    frame.image = nullptr;
    tilePoolClear(&frame.pool);
    for (auto& list : frame.grid.tiles) list.clear();
}
