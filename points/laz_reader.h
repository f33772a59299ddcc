// LAZ: LAS whose point records are compressed. The header and VLRs stay
// as in LAS; a VLR says how the records were compressed (which items in
// which version, in chunks of how many points). Each chunk starts with
// its first record raw and continues as one range-coded stream, so chunks
// decode independently; the chunk table after them says how long each is.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "points/laz_coder.h"
#include "points/laz_layered.h"

// The parts of a point record the compressor codes, in record order.
enum LazItemType {
    LAZ_ITEM_BYTE = 0,  // extra bytes
    LAZ_ITEM_POINT10 = 6,
    LAZ_ITEM_GPSTIME11 = 7,
    LAZ_ITEM_RGB12 = 8,
    LAZ_ITEM_WAVEPACKET13 = 9,
    LAZ_ITEM_POINT14 = 10,
    LAZ_ITEM_RGB14 = 11,
    LAZ_ITEM_RGBNIR14 = 12,
    LAZ_ITEM_WAVEPACKET14 = 13,
    LAZ_ITEM_BYTE14 = 14,
};

enum LazCompressor {
    LAZ_POINTWISE = 1,          // one stream for all points
    LAZ_POINTWISE_CHUNKED = 2,  // streams of chunkSize points and a chunk table
    LAZ_LAYERED_CHUNKED = 3,    // LAS 1.4's formats 6 to 10: each chunk in layers
};

// The chunk size of files whose chunks each hold their own count.
const uint32_t kLazVariableChunks = 0xFFFFFFFFu;
// The VLR that describes the compression.
const char* const kLazVlrUser = "laszip encoded";
const uint16_t kLazVlrRecord = 22204;


struct LazInfo {
    uint16_t compressor = 0, coder = 0;
    uint8_t versionMajor = 0, versionMinor = 0;
    uint16_t revision = 0;
    uint32_t options = 0, chunkSize = 0;
    int64_t specialEvlrCount = 0, specialEvlrOffset = 0;
    std::vector<LazItem> items;

    uint32_t recordBytes() const;
};

// Reads the VLR's payload. False with *why (a sentence without the file's
// name) when it is cut short or names a compressor or coder we don't know.
bool parseLazInfo(const uint8_t* data, size_t size, LazInfo* info, std::string* why);
// A name for an item type, for messages.
const char* lazItemName(uint16_t type);

struct LazChunk {
    uint64_t offset = 0, bytes = 0;  // in the file
    uint64_t points = 0;
};

// Decodes a chunk table's entries (after its version and count) from
// [data, data + size): byte counts, and point counts when chunkSize is
// kLazVariableChunks (else every chunk holds chunkSize points but the last,
// which holds what remains of total). Chunks start at firstOffset and
// follow each other. False with *why when the table is damaged, counts
// points that aren't there, or reaches past fileSize.
bool decodeLazChunkTable(const uint8_t* data, size_t size, uint32_t count, uint32_t chunkSize, uint64_t firstOffset,
                         uint64_t total, uint64_t fileSize, std::vector<LazChunk>* chunks, std::string* why);

// The decoders of the point-wise compressors (point formats 0 to 5),
// reused from chunk to chunk; one for each thread. setup() allocates the
// models, decode() only a context's model at its first use.
struct LazItemState;  // every item's decoder
struct LazChunkDecoder {
    LazChunkDecoder();
    ~LazChunkDecoder();
    LazChunkDecoder(const LazChunkDecoder&) = delete;
    LazChunkDecoder& operator=(const LazChunkDecoder&) = delete;

    // False with *why when an item or its version is not one we decode.
    bool setup(const LazInfo& info, std::string* why);
    // Decodes points records of info.recordBytes() each into records from
    // the chunk's bytes. False with *why when the chunk is cut short or
    // damaged (its stream reads past its end, or with exactEnd stops short
    // of it: a chunk's stream ends where the table says).
    bool decode(const uint8_t* chunk, size_t size, uint64_t points, uint8_t* records, std::string* why,
                bool exactEnd = true);
    // The same in steps, for a stream too long to hold its records at
    // once: start() takes the raw first record into first, more() the next
    // n records, end() checks how the stream ended.
    bool start(const uint8_t* chunk, size_t size, uint8_t* first, std::string* why);
    void more(uint8_t* records, uint64_t n);
    bool end(bool exactEnd, std::string* why);
    bool damaged() const { return decoder.damaged; }

  private:
    struct Step {
        int kind;  // which of the state's decoders
        uint32_t offset, size;
    };
    LazItemState* state = nullptr;
    std::vector<Step> steps;
    uint32_t recordBytes = 0;
    LazDecoder decoder;
    const uint8_t* chunkEnd = nullptr;
    bool streaming = false;  // the stream after the first record has started
};

// Where a LAZ file's records lie and how they are compressed.
struct LazLayout {
    LazInfo info;
    std::vector<LazChunk> chunks;
};
struct LasHeader;
// Reads the compression VLR and the chunk table of the LAZ file whose
// header is read, checking both against the header and the file's size.
bool readLazLayout(std::FILE* file, const char* path, const LasHeader& header, LazLayout* layout, std::string* error);
typedef std::function<void(const uint8_t* records, uint64_t count)> LazRecordsTake;
// Decodes the records on threads threads (0: LUMVEK_THREADS or every
// processor), handing them to take in file order, recordLength bytes
// apart. False with *error naming the file and the chunk to blame.
bool decodeLazChunks(std::FILE* file, const char* path, const LazLayout& layout, int threads, const LazRecordsTake& take,
                     std::string* error);

// Both: decodes the point records of the LAZ file whose header is read, on
// threads threads (0: LUMVEK_THREADS or every processor), and hands them
// to take chunk by chunk in file order, each chunk's records recordLength
// bytes apart. False with *error naming the file and, where one is to
// blame, the chunk.
bool readLazRecords(std::FILE* file, const char* path, const LasHeader& header, int threads, const LazRecordsTake& take,
                    std::string* error);
