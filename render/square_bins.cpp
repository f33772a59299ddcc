#include "render/square_bins.h"

#include <cstdlib>

void squareBinsBegin(SquareBins* bins, int height) {
    bins->height = height > 0 ? height : 0;
    const size_t bands = bins->height ? (size_t)(bins->height - 1) / BAND_ROWS + 1 : 0;
    for (size_t b = bands; b < bins->bands.size(); b++)
        for (SquareRecord* block : bins->bands[b].blocks) std::free(block);
    bins->bands.resize(bands);
    for (SquareBand& band : bins->bands) {
        band.used = 0;
        band.next = band.limit = nullptr;
    }
}

void squareBinsTrim(SquareBins* bins) {
    for (SquareBand& band : bins->bands) {
        for (size_t i = band.used; i < band.blocks.size(); i++) std::free(band.blocks[i]);
        band.blocks.resize(band.used);
    }
}

void squareBinsFree(SquareBins* bins) {
    squareBinsBegin(bins, bins->height);
    squareBinsTrim(bins);
}

bool squareBandGrow(SquareBand* band) {
    if (band->used == band->blocks.size()) {
        SquareRecord* block = (SquareRecord*)std::malloc(BIN_BLOCK_RECORDS * sizeof(SquareRecord));
        if (!block) return false;
        band->blocks.push_back(block);
    }
    SquareRecord* block = band->blocks[band->used++];
    band->next = block;
    band->limit = block + BIN_BLOCK_RECORDS;
    return true;
}
