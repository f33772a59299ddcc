// A frame's splat squares by bands of 32 image rows, each band's in the order
// they were drawn (which is what settles equal depths), so that threads can
// rasterize disjoint bands. A square that crosses bands belongs to each.
#pragma once
#include "render/software_raster.h"

#include <cstddef>
#include <cstdint>
#include <vector>

struct SquareRecord {
    uint16_t x0, x1, y0, y1;  // pixels covered, inclusive, in image coordinates
    float depth;
    uint32_t pixel;
};
static_assert(sizeof(SquareRecord) == 16, "four 32-bit words");

const int BAND_ROWS = 32;
const int BIN_BLOCK_RECORDS = 4096;
// Image coordinates must fit the records' 16 bits.
const int SQUARE_COORD_LIMIT = 65536;

inline SquareRecord squareRecord(const SplatSquare& s, uint32_t pixel) {
    return {(uint16_t)s.x0, (uint16_t)s.x1, (uint16_t)s.y0, (uint16_t)s.y1, s.depth, pixel};
}

// One band's records in blocks of BIN_BLOCK_RECORDS, all full but the last
// in use. The band owns its blocks and keeps them from frame to frame, so a
// frame touches no fresh memory unless it records more than the one before,
// and bands can grow on different threads.
struct SquareBand {
    std::vector<SquareRecord*> blocks;  // the first `used` hold records
    size_t used = 0;
    SquareRecord* next = nullptr;   // next free record of the last block in use
    SquareRecord* limit = nullptr;  // end of that block
};

struct SquareBins {
    int height = 0;
    std::vector<SquareBand> bands;  // band b holds rows b * BAND_ROWS .. + BAND_ROWS - 1
};

// Empties every band and sizes the bands for an image of `height` rows.
void squareBinsBegin(SquareBins* bins, int height);
// Frees the blocks the frame did not use, so memory follows the last frame.
void squareBinsTrim(SquareBins* bins);
// Frees every block.
void squareBinsFree(SquareBins* bins);
// Gives the band its next block; false when the memory is not there.
bool squareBandGrow(SquareBand* band);

inline bool squareBandAppend(SquareBand* band, const SquareRecord& r) {
    if (band->next == band->limit && !squareBandGrow(band)) return false;
    *band->next++ = r;
    return true;
}

// Appends the square to every band it touches. False when no block could be
// had; the square is then missing from the bands not yet reached.
inline bool squareBinsAdd(SquareBins* bins, const SplatSquare& s, uint32_t pixel) {
    const SquareRecord r = squareRecord(s, pixel);
    for (int b = s.y0 / BAND_ROWS; b <= s.y1 / BAND_ROWS; b++)
        if (!squareBandAppend(&bins->bands[b], r)) return false;
    return true;
}

// Calls f(record) for the band's records in the order they were added.
template <class F>
void forEachSquare(const SquareBand& band, F&& f) {
    for (size_t i = 0; i < band.used; i++) {
        const SquareRecord* p = band.blocks[i];
        const SquareRecord* end = i + 1 == band.used ? band.next : p + BIN_BLOCK_RECORDS;
        for (; p < end; p++) f(*p);
    }
}
