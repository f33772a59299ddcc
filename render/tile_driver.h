// Software tiles: the frame records its splat squares by bands of 32 rows;
// at its end threads take disjoint bands, bin each band's squares into its
// 32 x 32 pixel tiles (a flat count-then-fill array) and paint every tile
// nearest first under a coverage mask, so each pixel is written once and a
// tile stops as soon as it is full.
#pragma once
#include "render/software_raster.h"
#include "render/square_bins.h"

#include <cstdint>
#include <memory>
#include <vector>

class FrameHost;

const int TILE_SIZE = BAND_ROWS;

struct TileGrid {
    int width = 0, height = 0;
    int tilesX = 0, tilesY = 0;
    int remainderX = 0, remainderY = 0;  // pixels in the last tile column / row, 0 when full
};

// One thread's working memory, kept from band to band and frame to frame.
// Frees a block of reserveLargeBlock.
struct MappedBlockFree {
    size_t bytes = 0;
    void operator()(void* block) const;
};

struct TileScratch {
    std::vector<uint32_t> ends;  // per tile of the band, end of its part of `lists`
    // The band's squares by tile, each in drawing order.
    std::unique_ptr<const SquareRecord*[], MappedBlockFree> lists;
    size_t listRoom = 0;
    // The depth sort's keys, keyRoom of them, then as many to sort into.
    std::unique_ptr<uint64_t[], MappedBlockFree> keys;
    size_t keyRoom = 0;
    std::vector<SquareRun> runs;  // the band's squares in drawing order
};

// Sizes the grid for an image.
void tileGridSetup(TileGrid* grid, int width, int height);
// mask[y] bit x set: column x of row y of the tile is inside the image.
void tileCoverageMask(const TileGrid& grid, int tx, int ty, uint32_t mask[TILE_SIZE]);
// Paints tile (tx, ty) from the n squares that touch it, given in drawing
// order, nearest first (equal depths in that order); returns how many it
// examined before the tile was full or the list ended.
int tilePaint(const TileGrid& grid, int tx, int ty, const SquareRecord* const* squares, size_t n,
              TileScratch* scratch, uint32_t* image);
// Room in the scratch's lists for a band of `squares` tile parts.
void tileScratchReserve(TileScratch* scratch, size_t squares);
// Room in the scratch's sort for a tile of `squares` squares.
void tileScratchReserveKeys(TileScratch* scratch, size_t squares);
// Clears the image rows of tile row ty and paints its tiles from the band.
void tilePaintBand(const TileGrid& grid, int ty, const SquareBand& band, TileScratch* scratch, uint32_t* image);
// The same from the squares of scratch->runs.
void tilePaintRuns(const TileGrid& grid, int ty, TileScratch* scratch, uint32_t* image);

// The driver family: one frame at a time, image sized to the viewport and
// kept from frame to frame, records cut from the viewer's record memory.
struct TileFrame {
    RecordMemory* memory = nullptr;
    FrameHost* host = nullptr;  // counts the splats drawn
    SoftwareView view;
    uint32_t* image = nullptr;
    int imageWidth = 0, imageHeight = 0;
    TileGrid grid;
    int threads = 1;
    SquareRecording squares;
    std::vector<TileScratch> scratch;  // one per thread

    TileFrame() = default;
    TileFrame(const TileFrame&) = delete;
    TileFrame& operator=(const TileFrame&) = delete;
    ~TileFrame();
};

// Prepare readies, on `threads` threads, the front of the model's file, the
// image, the lists of the `walkers` painting threads and the records of a
// frame of about `splats` splats in a width x height viewport that is about
// to come.
void tilePrepare(TileFrame* f, size_t splats, int walkers, int width, int height, const PreparedBlock& file,
                 int threads);
// Begins a frame drawn on `threads` threads (the frame is tileDraw's context).
void tileBegin(TileFrame* f, const View& view, bool glBlit, int threads);
void tileDraw(void* frame, float x, float y, float z, float radius, float size, const float* normal,
              const float* color);
void tileEnd(TileFrame* f, bool aborted);
// The frame's drawing from several walking threads, or null when it has one
// thread or no image.
const ParallelDrawing* tileParallelDrawing(TileFrame* f);
