// Software tiles: each splat's square is cut along a grid of 32 x 32 pixel
// tiles and recorded in the tiles it touches; at the end every tile paints
// its records nearest first under a coverage mask, so each pixel is written
// once and a tile stops as soon as it is full.
#pragma once
#include "render/software_raster.h"

#include <cstdint>
#include <vector>

// The part of one splat's square inside one tile, in tile coordinates 0..31
// (row 0 at the bottom of the tile).
struct TileSpan {
    int32_t x0, x1, y0, y1;
    uint32_t pixel;
    float depth;
};
static_assert(sizeof(TileSpan) == 24, "six 32-bit words");

const int TILE_SIZE = 32;
const int TILE_BLOCK_SPANS = 10000;

// The frame's spans, in blocks of TILE_BLOCK_SPANS so that recording never
// allocates per splat and a span never moves.
struct TilePool {
    std::vector<TileSpan*> blocks;  // keeps its capacity from frame to frame
    TileSpan* next = nullptr;       // next free record of the last block
    TileSpan* limit = nullptr;      // end of the last block
};

struct TileGrid {
    int width = 0, height = 0;
    int tilesX = 0, tilesY = 0;
    int remainderX = 0, remainderY = 0;  // pixels in the last tile column / row, 0 when full
    // Tile (tx, ty) at ty * tilesX + tx, tile (0, 0) at the bottom left.
    // The lists keep their capacity from frame to frame.
    std::vector<std::vector<const TileSpan*>> tiles;
};

// Records handed out of the last block.
int tilePoolUsedInLast(const TilePool& pool);
// Frees every block; the array of block pointers keeps its capacity.
void tilePoolClear(TilePool* pool);

// Sizes the grid for an image and empties every tile list.
void tileGridSetup(TileGrid* grid, int width, int height);
// Cuts the square along the tiles and appends one span to each tile it
// touches. False when no record could be had; the splat is then missing from
// the tiles not yet reached.
bool tileRecord(TileGrid* grid, TilePool* pool, const SplatSquare& s, uint32_t pixel);
// mask[y] bit x set: column x of row y of the tile is inside the image.
void tileCoverageMask(const TileGrid& grid, int tx, int ty, uint32_t mask[TILE_SIZE]);
// Paints one tile's spans into the image nearest first; returns how many
// spans it examined before the tile was full or the list ended.
int tilePaint(TileGrid* grid, int tx, int ty, uint32_t* image);

// The driver family: one frame at a time, image sized to the viewport.
void tileBegin(bool glBlit);
void tileDraw(float x, float y, float z, float radius, float size, const float* normal, const float* color);
void tileEnd(bool aborted);
