#include "render/square_bins.h"

#include "platform/large_memory.h"

#include <cstdlib>
#include <system_error>

namespace {

const size_t SLAB_BYTES = (size_t)SLAB_BLOCKS * BIN_BLOCK_RECORDS * sizeof(SquareRecord);

// A slab with every page mapped.
SquareRecord* makeSlab() {
    char* slab = (char*)std::malloc(SLAB_BYTES);
    if (!slab) return nullptr;
    prefaultArray(slab, SLAB_BYTES);
    // Where the system maps no pages on request, a write per page does.
    for (size_t i = 0; i < SLAB_BYTES; i += 4096) slab[i] = 0;
    return (SquareRecord*)slab;
}

void supplySlabs(SquareBins* bins) {
    SlabSupply& supply = bins->supply;
    std::unique_lock<std::mutex> guard(supply.lock);
    for (;;) {
        supply.wanted.wait(guard, [&] { return supply.stop || bins->slabs.size() - bins->slabsUsed < SPARE_SLABS; });
        if (supply.stop) return;
        guard.unlock();
        SquareRecord* slab = makeSlab();
        guard.lock();
        if (!slab) return;
        bins->slabs.push_back(slab);
    }
}

bool nextSlab(SquareBins* bins) {
    SlabSupply& supply = bins->supply;
    SquareRecord* slab = nullptr;
    {
        std::lock_guard<std::mutex> guard(supply.lock);
        if (bins->slabsUsed < bins->slabs.size()) slab = bins->slabs[bins->slabsUsed++];
    }
    if (!slab) {
        slab = makeSlab();
        if (!slab) return false;
        // The supply may have added one meanwhile: the new slab goes where
        // the used ones end.
        std::lock_guard<std::mutex> guard(supply.lock);
        bins->slabs.push_back(slab);
        std::swap(bins->slabs[bins->slabsUsed], bins->slabs.back());
        bins->slabsUsed++;
    }
    supply.wanted.notify_one();
    bins->carve = slab;
    bins->carveEnd = slab + (size_t)SLAB_BLOCKS * BIN_BLOCK_RECORDS;
    return true;
}

}  // namespace

void squareBinsBegin(SquareBins* bins, int height, bool supplied) {
    bins->height = height > 0 ? height : 0;
    bins->bands.resize(bins->height ? (size_t)(bins->height - 1) / BAND_ROWS + 1 : 0);
    for (SquareBand& band : bins->bands) {
        band.blocks.clear();
        band.next = band.limit = nullptr;
    }
    bins->slabsUsed = 0;
    bins->carve = bins->carveEnd = nullptr;
    SlabSupply& supply = bins->supply;
    if (!supplied || supply.running) return;
    // The standard library reports a thread it cannot start only by
    // throwing; the frame then maps its pages itself.
    try {
        supply.stop = false;
        supply.thread = std::thread(supplySlabs, bins);
        supply.running = true;
    } catch (const std::system_error&) {
    }
}

void squareBinsEnd(SquareBins* bins) {
    SlabSupply& supply = bins->supply;
    if (supply.running) {
        {
            std::lock_guard<std::mutex> guard(supply.lock);
            supply.stop = true;
        }
        supply.wanted.notify_one();
        supply.thread.join();
        supply.running = false;
    }
    const size_t keep = bins->slabsUsed + SPARE_SLABS;
    for (size_t i = keep; i < bins->slabs.size(); i++) std::free(bins->slabs[i]);
    if (bins->slabs.size() > keep) bins->slabs.resize(keep);
}

// The drawing methods keep theirs in statics, which end with the process.
SquareBins::~SquareBins() { squareBinsFree(this); }

void squareBinsFree(SquareBins* bins) {
    squareBinsEnd(bins);
    squareBinsBegin(bins, bins->height);
    for (SquareRecord* slab : bins->slabs) std::free(slab);
    bins->slabs.clear();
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
