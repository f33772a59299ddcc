// A writer of LAZ files (LAS 1.2, point formats 0 to 3 and their extra
// bytes), chunked with a fixed number of points a chunk. It makes the
// multi-chunk files the tests and benchmarks decode; records go in as the
// LAS file would hold them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

struct LazWriteOptions {
    int format = 3;              // point data record format, 0 to 3
    int extraBytes = 0;          // after the format's own fields in each record
    uint32_t chunkSize = 50000;  // points a chunk, at least 1
    double scale[3] = {0.01, 0.01, 0.01}, offset[3] = {0, 0, 0};
    uint16_t fileSourceId = 0, globalEncoding = 0;
    uint16_t creationDay = 0, creationYear = 0;
    std::string systemId = "", software = "LumvekLazWrite";
    // Whole variable length records (their 54-byte headers and payloads)
    // to keep before the compression's own, and how many they are.
    std::vector<uint8_t> vlrs;
    uint32_t vlrCount = 0;
};

// The bytes of a record of a format (0 to 3) without its extra bytes; 0 for
// a format the writer doesn't write.
int lazRecordBytes(int format);

struct LazItemEncoders;

// A file being written: open, add records in order, close. Either into a
// seekable file or into memory.
struct LazWriter {
    LazWriteOptions options;
    std::FILE* file = nullptr;
    std::vector<uint8_t>* memory = nullptr;
    size_t recordLength = 0;
    uint64_t count = 0;
    uint32_t inChunk = 0;            // records in the open chunk
    std::vector<uint32_t> chunkBytes;
    uint64_t pointsByReturn[5] = {0, 0, 0, 0, 0};
    int32_t min[3] = {0, 0, 0}, max[3] = {0, 0, 0};  // of the raw coordinates
    uint64_t pointStart = 0;         // where the chunk table's offset sits
    uint64_t position = 0;           // bytes of the file so far
    std::vector<uint8_t> pending;    // bytes not yet in the file
    std::unique_ptr<LazItemEncoders> items;
    bool failed = false;

    LazWriter();
    ~LazWriter();
    LazWriter(const LazWriter&) = delete;
    LazWriter& operator=(const LazWriter&) = delete;
};

// Starts the file; file must be seekable (the header is written again at the
// end). False with *error when the options can't be written.
bool openLazWriter(LazWriter* w, std::FILE* file, const LazWriteOptions& options, std::string* error);
bool openLazWriter(LazWriter* w, std::vector<uint8_t>* memory, const LazWriteOptions& options, std::string* error);
// Adds count records of recordLength bytes each.
bool addLazRecords(LazWriter* w, const uint8_t* records, size_t count, std::string* error);
// Ends the last chunk, writes the chunk table and the final header.
bool closeLazWriter(LazWriter* w, std::string* error);

// The whole file in memory, for tests.
bool writeLaz(const LazWriteOptions& options, const uint8_t* records, size_t count, std::vector<uint8_t>* out,
              std::string* error);
