// A frame's splat squares by bands of 32 image rows, each band's in the order
// they were drawn (which is what settles equal depths), so that threads can
// rasterize disjoint bands. A square that crosses bands belongs to each.
#pragma once
#include "render/software_raster.h"

#include "render/splat_driver.h"

#include <cstddef>
#include <cstdint>
#include <memory>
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

const int SLAB_BLOCKS = 32;  // blocks are cut from slabs of 2 MB
// Slabs whose pages are kept for later frames beyond the ones a frame used,
// for the bins of every frame together.
const int SPARE_SLABS = 16;

// One band's records in blocks of BIN_BLOCK_RECORDS, all full but the last.
struct SquareBand {
    std::vector<SquareRecord*> blocks;  // keeps its capacity from frame to frame
    SquareRecord* next = nullptr;       // next free record of the last block
    SquareRecord* limit = nullptr;      // end of the last block
};

class RecordMemory;

struct SquareBins {
    RecordMemory* memory = nullptr;  // where the slabs come from and go back to
    int height = 0;
    std::vector<SquareBand> bands;  // band b holds rows b * BAND_ROWS .. + BAND_ROWS - 1
    // The slabs of the frame, kept for the next so that a frame touches no
    // fresh memory unless it records more than the one before; the first
    // slabsUsed are in use.
    std::vector<SquareRecord*> slabs;
    size_t slabsUsed = 0;
    SquareRecord* carve = nullptr;  // blocks left in the current slab: carve .. carveEnd
    SquareRecord* carveEnd = nullptr;

    SquareBins() = default;
    SquareBins(const SquareBins&) = delete;
    SquareBins& operator=(const SquareBins&) = delete;
    ~SquareBins();
};

// Slabs that RecordMemory::prepare maps at most, 256 MB.
const int PREPARED_SLABS = 128;

struct PreparedBlock {
    void* start;
    size_t bytes;
    bool readOnly;  // a mapped file: its pages are read in, never written
};

struct SlabArena;
struct Readying;
struct SquareRecording;

// One viewer's record memory: the slabs its frames' bins are cut from, the
// threads that ready pages for its frames to come, and its latest software
// frame's recording, whose slabs the next frame of another method takes
// over. Released, it stops its threads and gives all its memory back; the
// bins cut from it must be freed before.
class RecordMemory {
public:
    RecordMemory();
    ~RecordMemory();
    RecordMemory(const RecordMemory&) = delete;
    RecordMemory& operator=(const RecordMemory&) = delete;

    // Starts up to `threads` threads that map the pages of a drawing
    // method's blocks and of enough record slabs for `records` records from
    // `walkers` walking threads (beyond the slabs waiting already), for a
    // frame that is about to come. Called on the frame's thread; the blocks
    // must stay until stopReadying.
    void prepare(size_t records, int walkers, const PreparedBlock* blocks, int blockCount, int threads);
    // Stops and joins those threads; what they mapped stays. A drawing
    // method calls it before it paints, or frees or writes a prepared block,
    // and every frame's end does.
    void stopReadying();
    // Slabs waiting with their pages, for any frame's bins.
    size_t readySlabCount();

    SlabArena* arena;
    Readying* readying;
    // The recording of the latest software frame.
    SquareRecording* latest = nullptr;
};

// Empties every band and sizes the bands for an image of `height` rows,
// their slabs to come from `memory`.
void squareBinsBegin(SquareBins* bins, RecordMemory* memory, int height);
// Gives the slabs the frame did not use back to the record memory, which
// keeps the pages of SPARE_SLABS, so memory follows the last frame.
void squareBinsEnd(SquareBins* bins);
// Gives every slab back.
void squareBinsFree(SquareBins* bins);
// Gives the band its next block; false when the memory is not there.
bool squareBandGrow(SquareBins* bins, SquareBand* band);

// Appends the square to every band it touches. False when no block could be
// had; the square is then missing from the bands not yet reached.
inline bool squareBinsAdd(SquareBins* bins, const SplatSquare& s, uint32_t pixel) {
    const SquareRecord r = squareRecord(s, pixel);
    for (int b = s.y0 / BAND_ROWS; b <= s.y1 / BAND_ROWS; b++) {
        SquareBand& band = bins->bands[b];
        if (band.next == band.limit && !squareBandGrow(bins, &band)) return false;
        *band.next++ = r;
    }
    return true;
}

// Calls f(record) for the band's records in the order they were added.
template <class F>
void forEachSquare(const SquareBand& band, F&& f) {
    const size_t n = band.blocks.size();
    for (size_t i = 0; i < n; i++) {
        const SquareRecord* p = band.blocks[i];
        const SquareRecord* end = i + 1 == n ? band.next : p + BIN_BLOCK_RECORDS;
        for (; p < end; p++) f(*p);
    }
}

// Records a band holds.
inline uint32_t squareBandCount(const SquareBand& band) {
    return (uint32_t)(band.blocks.size() * BIN_BLOCK_RECORDS - (size_t)(band.limit - band.next));
}

// Consecutive records of one band.
struct SquareRun {
    const SquareRecord* begin;
    const SquareRecord* end;
};

// Appends the records start .. end - 1 of the band, as runs within blocks.
void appendBandRuns(const SquareBand& band, uint32_t start, uint32_t end, std::vector<SquareRun>* runs);

// One walking thread's squares: its bins, and for each piece of the frame it
// drew, in the order it drew them, where the piece ends in every band.
struct SquareSink : SplatSink {
    const SoftwareView* view = nullptr;
    SquareBins bins;
    int32_t drawn = 0;
    std::vector<uint32_t> pieces;
    std::vector<uint32_t> ends;  // bins.bands.size() counts per piece
};

// A software frame's squares from one thread or several. Sink 0 takes what
// comes through the method's sequential draw; a frame walked on several
// threads fills the sinks by pieces, and `order` then lists the pieces in
// drawing order (sink << 32 | its index among the sink's pieces).
struct SquareRecording {
    RecordMemory* memory = nullptr;
    std::vector<std::unique_ptr<SquareSink>> sinks;
    size_t sinksUsed = 0;
    int height = 0;
    std::vector<uint64_t> order;
    ParallelDrawing parallel;
    int32_t* pointsDrawn = nullptr;

    SquareRecording() = default;
    SquareRecording(const SquareRecording&) = delete;
    SquareRecording& operator=(const SquareRecording&) = delete;
    ~SquareRecording();
};

// Begins a frame with sink 0 only, its bins sized for `height` rows and cut
// from `memory`. With `threads` above 1 the recording's ParallelDrawing,
// which stands for `sequentialDraw` and counts into `pointsDrawn`, is ready for the traversal. A recording begun after
// another of the same memory takes over the other's slabs.
void recordingBegin(SquareRecording* rec, RecordMemory* memory, const SoftwareView* view, int height, int threads,
                    DrawSplatFn sequentialDraw, int32_t* pointsDrawn);
// Ends every sink's bins for the frame.
void recordingEnd(SquareRecording* rec);
// Appends the runs of band b in drawing order.
void recordingBandRuns(const SquareRecording& rec, int b, std::vector<SquareRun>* runs);

// Calls f(record) for the runs' records in order.
template <class F>
void forEachSquare(const std::vector<SquareRun>& runs, F&& f) {
    for (const SquareRun& r : runs)
        for (const SquareRecord* p = r.begin; p < r.end; p++) f(*p);
}
