// The layered compressor of LAS 1.4's point formats 6 to 10. A chunk holds
// its first record raw, then its point count and the byte count of every
// layer, then the layers: each field group of each item (returns and x/y,
// z, classification, ... of the point; RGB; NIR; the wave packet; each
// extra byte) is a range-coded stream of its own, so a layer that never
// changes in the chunk is empty. Every item keeps its models and last
// values per scanner channel; the point's layer says when the channel
// changes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// One item of a record as the compression VLR lists it, in record order.
struct LazItem {
    uint16_t type = 0, size = 0, version = 0;
};

// The decoder of layered chunks, reused from chunk to chunk: one a thread.
// Models are allocated at their first use and kept for later chunks, so
// decoding allocates nothing per point.
struct LazLayeredState;
struct LazLayeredDecoder {
    LazLayeredDecoder();
    ~LazLayeredDecoder();
    LazLayeredDecoder(const LazLayeredDecoder&) = delete;
    LazLayeredDecoder& operator=(const LazLayeredDecoder&) = delete;

    // Takes the item list: POINT14 first, then any of RGB14, RGBNIR14,
    // WAVEPACKET14 and BYTE14, in version 3 or 4. False with *why (a
    // sentence without the file's name) for any other.
    bool setup(const LazItem* items, size_t count, std::string* why);
    // The bytes of a record: the sum of the items' sizes.
    uint32_t recordBytes() const;
    // Decodes the chunk [chunk, chunk + size) into points records of
    // recordBytes() each. False with *why when the chunk is cut short, its
    // count is not points, its layers reach past its end, or a layer is
    // damaged (its decoder reads past the layer or stops short of its end).
    // It never reads outside the chunk.
    bool decode(const uint8_t* chunk, size_t size, uint64_t points, uint8_t* records, std::string* why);

  private:
    LazLayeredState* state = nullptr;
};

// One chunk with a decoder of its own (allocated for the chunk): safe to
// call on several threads at once.
bool decodeLayeredChunk(const LazItem* items, size_t itemCount, const uint8_t* chunk, size_t size, uint64_t points,
                        uint8_t* records, std::string* why);
