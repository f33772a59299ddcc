// What the LAS and LAZ readers share: the header, and the step from point
// records to a cloud (positions, intensity, colour).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "points/point_read_support.h"

struct LasHeader {
    int versionMajor = 0, versionMinor = 0;
    uint16_t headerSize = 0;
    uint32_t pointOffset = 0;  // where the point records (or the first chunk) start
    uint32_t vlrCount = 0;
    int format = 0;            // 0 to 10
    bool compressed = false;   // LAZ
    uint16_t recordLength = 0;
    uint64_t count = 0;
    uint64_t evlrOffset = 0;   // LAS 1.4: the first extended VLR, 0 when none
    double scale[3] = {1, 1, 1}, offset[3] = {0, 0, 0};
};

// Bytes of each format's own fields.
extern const int kLasRecordBytes[11];

// Reads and checks the header at the start of in (taking nothing). False
// with *error naming the file.
bool readLasHeader(BlockReader& in, const char* path, LasHeader* header, std::string* error);

// Turns records into the cloud's points, batch by batch in file order.
struct LasRecordSink {
    LasRecordSink(const LasHeader& h, PointCloud* c) : header(h), cloud(c), out(c) {}

    // Room for the header's count of points.
    bool begin(std::string* error, const char* path);
    // The next n records, recordLength bytes apart.
    void add(const uint8_t* records, size_t n);
    bool finish(std::string* error, const char* path);

    const LasHeader& header;
    PointCloud* cloud;
    CloudBuilder out;
    int colorAt = 0;
    size_t next = 0;
    // Many writers store 8-bit colours in the 16-bit fields. Until a value
    // above 255 shows up the low bytes are kept; at the first one the file
    // is 16-bit after all, and the earlier points' high bytes were all 0.
    bool eightBit = true;
};
