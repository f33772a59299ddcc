#include "render/square_bins.h"

#include "platform/large_memory.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

const size_t SLAB_BYTES = (size_t)SLAB_BLOCKS * BIN_BLOCK_RECORDS * sizeof(SquareRecord);

// Slabs are cut from chunks of address space that all the frames of one
// record memory share, so that a frame asks the system for address space a few times, not for
// every slab, and the walking threads fault in the pages of their own slabs
// side by side. Slabs a frame did not use wait in the arena with their pages
// for whichever bins need them next, up to SPARE_SLABS; beyond that they
// lose their pages and keep their address.
const int CHUNK_SLABS = 32;

// Frames a model's first frames take to refine to full detail, and more.
const int PREPARED_FRAMES = 64;

struct SlabArena {
    std::vector<char*> chunks;  // given back when the memory is released
    std::mutex lock;
    std::vector<SquareRecord*> ready;   // pages mapped
    std::vector<SquareRecord*> unused;  // no pages
    // Slabs readied for frames to come stay ready, beyond SPARE_SLABS,
    // until one frame has used as many, or for PREPARED_FRAMES frames at
    // most (a window made smaller never needs them).
    size_t prepared = 0;
    int preparedFrames = 0;
    size_t readyLimit() const { return prepared > (size_t)SPARE_SLABS ? prepared : (size_t)SPARE_SLABS; }
};

namespace {

// A new chunk's slabs join the unused ones; under the arena's lock.
bool reserveChunk(SlabArena& arena) {
    char* chunk = (char*)reserveLargeBlock(CHUNK_SLABS * SLAB_BYTES);
    if (!chunk) return false;
    arena.chunks.push_back(chunk);
    for (int i = CHUNK_SLABS - 1; i >= 0; i--) arena.unused.push_back((SquareRecord*)(chunk + i * SLAB_BYTES));
    return true;
}

SquareRecord* makeSlab(SlabArena& arena) {
    std::lock_guard<std::mutex> guard(arena.lock);
    if (!arena.ready.empty()) {
        SquareRecord* slab = arena.ready.back();
        arena.ready.pop_back();
        return slab;
    }
    if (arena.unused.empty() && !reserveChunk(arena)) return nullptr;
    SquareRecord* slab = arena.unused.back();
    arena.unused.pop_back();
    return slab;
}

// Gives back the slabs from `first` on, their pages kept up to `readyLimit`
// slabs waiting in the arena (0: the arena's own limit).
void giveBackSlabs(SquareBins* bins, size_t first, size_t readyLimit = 0) {
    if (first >= bins->slabs.size()) return;
    SlabArena& arena = *bins->memory->arena;
    std::vector<SquareRecord*> release;
    {
        std::lock_guard<std::mutex> guard(arena.lock);
        if (readyLimit == 0) readyLimit = arena.readyLimit();
        for (size_t i = first; i < bins->slabs.size(); i++) {
            if (arena.ready.size() < readyLimit)
                arena.ready.push_back(bins->slabs[i]);
            else
                release.push_back(bins->slabs[i]);
        }
    }
    bins->slabs.resize(first);
    for (SquareRecord* slab : release) releaseBlockPages(slab, SLAB_BYTES);
    std::lock_guard<std::mutex> guard(arena.lock);
    arena.unused.insert(arena.unused.end(), release.begin(), release.end());
}

// Takes the pages of the slabs waiting in the arena beyond its limit; a
// frame that used `frameSlabs` slabs ends the hold on readied ones when
// they were no more.
void trimReadySlabs(SlabArena& arena, size_t frameSlabs) {
    std::vector<SquareRecord*> release;
    {
        std::lock_guard<std::mutex> guard(arena.lock);
        if (frameSlabs >= arena.prepared || --arena.preparedFrames <= 0) arena.prepared = 0;
        const size_t limit = arena.readyLimit();
        if (arena.ready.size() <= limit) return;
        release.assign(arena.ready.begin() + (std::ptrdiff_t)limit, arena.ready.end());
        arena.ready.resize(limit);
    }
    for (SquareRecord* slab : release) releaseBlockPages(slab, SLAB_BYTES);
    std::lock_guard<std::mutex> guard(arena.lock);
    arena.unused.insert(arena.unused.end(), release.begin(), release.end());
}

// Threads that map the pages of memory a frame is about to write: the
// drawing method's own blocks first, then record slabs, each of which joins
// the ready ones as soon as its pages are there. A frame that starts
// meanwhile takes what is ready and makes the rest itself while the threads
// go on beside it; it stops them before it paints.
}  // namespace

struct Readying {
    SlabArena* arena;
    std::vector<std::thread> threads;
    std::vector<PreparedBlock> pieces;  // the blocks in parts of about a slab
    std::atomic<size_t> nextPiece{0};
    std::atomic<int> slabsLeft{0};
    std::atomic<bool> stop{false};

    ~Readying() { finish(); }
    void finish() {
        stop.store(true, std::memory_order_relaxed);
        for (std::thread& t : threads) t.join();
        threads.clear();
        pieces.clear();
        nextPiece.store(0, std::memory_order_relaxed);
        slabsLeft.store(0, std::memory_order_relaxed);
        stop.store(false, std::memory_order_relaxed);
    }
};

namespace {

// Where the system maps no pages on request, a write per page does.
void mapPages(void* start, size_t bytes) {
    prefaultArray(start, bytes);
    for (size_t a = 0; a < bytes; a += 4096) ((volatile char*)start)[a] = 0;
}

void prepareMemory(Readying* p) {
    for (size_t i; !p->stop.load(std::memory_order_relaxed) &&
                   (i = p->nextPiece.fetch_add(1, std::memory_order_relaxed)) < p->pieces.size();)
        if (p->pieces[i].readOnly)
            prefaultMappedRead(p->pieces[i].start, p->pieces[i].bytes);
        else
            mapPages(p->pieces[i].start, p->pieces[i].bytes);
    SlabArena& arena = *p->arena;
    while (!p->stop.load(std::memory_order_relaxed) && p->slabsLeft.fetch_sub(1, std::memory_order_relaxed) > 0) {
        SquareRecord* slab = nullptr;
        {
            std::lock_guard<std::mutex> guard(arena.lock);
            // A frame may have taken them meanwhile; it makes its own.
            if (arena.unused.empty()) return;
            slab = arena.unused.back();
            arena.unused.pop_back();
        }
        mapPages(slab, SLAB_BYTES);
        std::lock_guard<std::mutex> guard(arena.lock);
        arena.ready.push_back(slab);
    }
}

bool nextSlab(SquareBins* bins) {
    SquareRecord* slab = nullptr;
    if (bins->slabsUsed < bins->slabs.size()) {
        slab = bins->slabs[bins->slabsUsed];
    } else {
        slab = makeSlab(*bins->memory->arena);
        if (!slab) return false;
        bins->slabs.push_back(slab);
    }
    bins->slabsUsed++;
    bins->carve = slab;
    bins->carveEnd = slab + (size_t)SLAB_BLOCKS * BIN_BLOCK_RECORDS;
    return true;
}

}  // namespace

void squareBinsBegin(SquareBins* bins, RecordMemory* memory, int height) {
    bins->memory = memory;
    bins->height = height > 0 ? height : 0;
    bins->bands.resize(bins->height ? (size_t)(bins->height - 1) / BAND_ROWS + 1 : 0);
    for (SquareBand& band : bins->bands) {
        band.blocks.clear();
        band.next = band.limit = nullptr;
    }
    bins->slabsUsed = 0;
    bins->carve = bins->carveEnd = nullptr;
}

void squareBinsEnd(SquareBins* bins) { giveBackSlabs(bins, bins->slabsUsed); }

SquareBins::~SquareBins() { squareBinsFree(this); }

void squareBinsFree(SquareBins* bins) {
    if (!bins->memory) return;
    squareBinsBegin(bins, bins->memory, bins->height);
    giveBackSlabs(bins, 0);
}

bool squareBandGrow(SquareBins* bins, SquareBand* band) {
    if (bins->carve == bins->carveEnd && !nextSlab(bins)) return false;
    SquareRecord* block = bins->carve;
    bins->carve += BIN_BLOCK_RECORDS;
    band->blocks.push_back(block);
    band->next = block;
    band->limit = block + BIN_BLOCK_RECORDS;
    return true;
}

void appendBandRuns(const SquareBand& band, uint32_t start, uint32_t end, std::vector<SquareRun>* runs) {
    while (start < end) {
        const size_t block = start / BIN_BLOCK_RECORDS;
        const uint32_t blockEnd = (uint32_t)(block + 1) * BIN_BLOCK_RECORDS;
        const uint32_t stop = end < blockEnd ? end : blockEnd;
        const SquareRecord* first = band.blocks[block] + (start - block * BIN_BLOCK_RECORDS);
        runs->push_back({first, first + (stop - start)});
        start = stop;
    }
}

namespace {

void beginSink(SquareRecording* rec, SquareSink* sink) {
    squareBinsBegin(&sink->bins, rec->memory, rec->height);
    sink->drawn = 0;
    sink->pieces.clear();
    sink->ends.clear();
}

SplatSink* sinkFor(void* context, int worker) {
    SquareRecording* rec = (SquareRecording*)context;
    while (rec->sinks.size() <= (size_t)worker) rec->sinks.push_back(std::make_unique<SquareSink>());
    SquareSink* sink = rec->sinks[worker].get();
    if ((size_t)worker >= rec->sinksUsed) {
        sink->view = rec->sinks[0]->view;
        beginSink(rec, sink);
        rec->sinksUsed = (size_t)worker + 1;
    }
    return sink;
}

void sinkDraw(SplatSink* to, float x, float y, float z, float, float size, const float* normal,
              const float* color) {
    SquareSink* sink = static_cast<SquareSink*>(to);
    SplatSquare s;
    if (!splatSquare(*sink->view, x, y, z, size, &s)) return;
    if (!squareBinsAdd(&sink->bins, s, shadeSplat(*sink->view, normal, color))) return;
    sink->drawn++;
}

void endPiece(SplatSink* to, uint32_t piece) {
    SquareSink* sink = static_cast<SquareSink*>(to);
    sink->pieces.push_back(piece);
    for (const SquareBand& band : sink->bins.bands) sink->ends.push_back(squareBandCount(band));
}

const uint64_t NO_PIECE = ~(uint64_t)0;

void finishPieces(void* context, uint32_t pieces) {
    SquareRecording* rec = (SquareRecording*)context;
    rec->order.assign(pieces, NO_PIECE);
    for (size_t k = 0; k < rec->sinksUsed; k++) {
        const SquareSink& sink = *rec->sinks[k];
        for (size_t i = 0; i < sink.pieces.size(); i++)
            if (sink.pieces[i] < pieces) rec->order[sink.pieces[i]] = (uint64_t)k << 32 | i;
        *rec->pointsDrawn += sink.drawn;
    }
}

void discardPieces(void* context) {
    SquareRecording* rec = (SquareRecording*)context;
    for (size_t k = 0; k < rec->sinksUsed; k++) {
        squareBinsEnd(&rec->sinks[k]->bins);
        beginSink(rec, rec->sinks[k].get());
    }
    rec->sinksUsed = 1;
    rec->order.clear();
}

}  // namespace

void recordingBegin(SquareRecording* rec, RecordMemory* memory, const SoftwareView* view, int height, int threads,
                    DrawSplatFn sequentialDraw, int32_t* pointsDrawn) {
    // A frame of another drawing method takes over the latest recording's
    // slabs, pages and all, so that switching methods touches no fresh
    // memory for records; what the new frame leaves unused goes at its end.
    SquareRecording* latest = memory->latest;
    if (latest && latest != rec)
        for (std::unique_ptr<SquareSink>& sink : latest->sinks) {
            squareBinsBegin(&sink->bins, memory, sink->bins.height);
            giveBackSlabs(&sink->bins, 0, SIZE_MAX);
        }
    memory->latest = rec;
    rec->memory = memory;
    rec->pointsDrawn = pointsDrawn;
    if (rec->sinks.empty()) rec->sinks.push_back(std::make_unique<SquareSink>());
    rec->height = height;
    rec->sinks[0]->view = view;
    beginSink(rec, rec->sinks[0].get());
    rec->sinksUsed = 1;
    rec->order.clear();
    rec->parallel = {sequentialDraw, threads, rec, sinkFor, sinkDraw, endPiece, finishPieces, discardPieces};
}

RecordMemory::RecordMemory() : arena(new SlabArena), readying(new Readying) { readying->arena = arena; }

RecordMemory::~RecordMemory() {
    delete readying;
    for (char* chunk : arena->chunks) freeMappedBlock(chunk, CHUNK_SLABS * SLAB_BYTES);
    delete arena;
}

void RecordMemory::prepare(size_t records, int walkers, const PreparedBlock* blocks, int blockCount, int threads) {
    Readying& p = *readying;
    p.finish();
    const size_t perSlab = (size_t)SLAB_BLOCKS * BIN_BLOCK_RECORDS;
    // A square across a band's edge is recorded twice, and each walking
    // thread keeps a partly filled slab and a partly filled block per band;
    // how the work falls to the threads changes from frame to frame.
    size_t slabs = records ? (records + records / 8 + perSlab - 1) / perSlab + 2 * (size_t)(walkers > 1 ? walkers : 1) : 0;
    if (slabs > (size_t)PREPARED_SLABS) slabs = PREPARED_SLABS;
    {
        SlabArena& a = *arena;
        std::lock_guard<std::mutex> guard(a.lock);
        a.prepared = slabs;
        a.preparedFrames = PREPARED_FRAMES;
        slabs = slabs > a.ready.size() ? slabs - a.ready.size() : 0;
        // The address space is taken here, at once: the threads' page
        // requests share the lock that taking it holds alone.
        while (a.unused.size() < slabs && reserveChunk(a)) {
        }
    }
    for (int b = 0; b < blockCount; b++)
        for (size_t at = 0; at < blocks[b].bytes; at += SLAB_BYTES) {
            const size_t n = blocks[b].bytes - at < SLAB_BYTES ? blocks[b].bytes - at : SLAB_BYTES;
            p.pieces.push_back({(char*)blocks[b].start + at, n, blocks[b].readOnly});
        }
    const size_t work = slabs + p.pieces.size();
    if (work == 0) return;
    p.slabsLeft.store((int)slabs, std::memory_order_relaxed);
    const size_t count = (size_t)(threads > 1 ? threads : 1) < work ? (size_t)(threads > 1 ? threads : 1) : work;
    for (size_t i = 0; i < count; i++) {
        // A thread that cannot be started leaves its share to the others, or
        // to the frame.
        try {
            p.threads.emplace_back(prepareMemory, &p);
        } catch (const std::system_error&) {
            break;
        }
    }
}

void RecordMemory::stopReadying() { readying->finish(); }

size_t RecordMemory::readySlabCount() {
    std::lock_guard<std::mutex> guard(arena->lock);
    return arena->ready.size();
}

void recordingEnd(SquareRecording* rec) {
    rec->memory->stopReadying();
    size_t used = 0;
    for (size_t k = 0; k < rec->sinksUsed; k++) {
        used += rec->sinks[k]->bins.slabsUsed;
        squareBinsEnd(&rec->sinks[k]->bins);
    }
    trimReadySlabs(*rec->memory->arena, used);
}

SquareRecording::~SquareRecording() {
    if (memory && memory->latest == this) memory->latest = nullptr;
}

void recordingBandRuns(const SquareRecording& rec, int b, std::vector<SquareRun>* runs) {
    if (rec.order.empty()) {
        const SquareBand& band = rec.sinks[0]->bins.bands[b];
        appendBandRuns(band, 0, squareBandCount(band), runs);
        return;
    }
    for (uint64_t o : rec.order) {
        if (o == NO_PIECE) continue;
        const SquareSink& sink = *rec.sinks[o >> 32];
        const size_t i = (uint32_t)o, bands = sink.bins.bands.size();
        const uint32_t start = i ? sink.ends[(i - 1) * bands + b] : 0;
        appendBandRuns(sink.bins.bands[b], start, sink.ends[i * bands + b], runs);
    }
}
