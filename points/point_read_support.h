// What the point readers share: a sequential block reader, the growing
// arrays of a cloud, decimal numbers, and error texts.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "points/point_readers.h"

// Formats an error (printf-style) into *error; returns false for the caller
// to pass on.
// (MinGW's C++ library prints through its own ANSI functions, %zu included.)
#if defined(__MINGW32__)
#define LUMVEK_PRINTF_LIKE __attribute__((format(__MINGW_PRINTF_FORMAT, 2, 3)))
#elif defined(__GNUC__)
#define LUMVEK_PRINTF_LIKE __attribute__((format(printf, 2, 3)))
#else
#define LUMVEK_PRINTF_LIKE
#endif
bool failRead(std::string* error, const char* format, ...) LUMVEK_PRINTF_LIKE;

// Reads a file front to back in large blocks; need(n) makes n bytes
// available at data() without a copy of each record.
struct BlockReader {
    std::FILE* file = nullptr;
    uint8_t* buffer = nullptr;
    size_t capacity = 0, begin = 0, end = 0;
    bool atEnd = false, failed = false;
    uint64_t consumed = 0;  // bytes passed with skip() and take()

    explicit BlockReader(std::FILE* f, size_t bytes = (size_t)1 << 20);
    ~BlockReader();
    BlockReader(const BlockReader&) = delete;
    BlockReader& operator=(const BlockReader&) = delete;

    // False when fewer than n bytes remain in the file (or n exceeds the
    // capacity, or memory ran out).
    bool need(size_t n);
    size_t available() const { return end - begin; }
    const uint8_t* data() const { return buffer + begin; }
    void take(size_t n) { begin += n, consumed += n; }
    // Passes over n bytes, reading through them; false when the file ends first.
    bool skip(uint64_t n);
};

// A cloud's arrays while they fill: reserve() for a known count, push()
// growing by doubling for text. The readers write xyz[3i..] and the other
// arrays at the index they got.
struct CloudBuilder {
    PointCloud* cloud;
    bool withRgb = false, withNormals = false, withIntensity = false;
    size_t capacity = 0;
    float* intensity = nullptr;  // raw values; finish() turns them into grey

    explicit CloudBuilder(PointCloud* c) : cloud(c) {}
    ~CloudBuilder();
    CloudBuilder(const CloudBuilder&) = delete;
    CloudBuilder& operator=(const CloudBuilder&) = delete;

    bool reserve(size_t n, std::string* error, const char* path);
    // Room for one more point; its index, or SIZE_MAX when memory ran out.
    size_t push(std::string* error, const char* path);
    // Checks the positions are finite, sets the bounds, scales the
    // intensity to grey. False (naming the point) at a position that is not
    // a finite number.
    bool finish(std::string* error, const char* path, const char* recordWord);
};

// A decimal number between b and e (sign, digits, point, exponent; nothing
// else: no hexadecimal, infinity or NaN); false for anything else or a
// value beyond double's range.
bool parseDecimal(const char* b, const char* e, double* value);

inline uint16_t loadLe16(const uint8_t* p) { return (uint16_t)(p[0] | p[1] << 8); }
inline uint32_t loadLe32(const uint8_t* p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24; }
inline uint64_t loadLe64(const uint8_t* p) { return (uint64_t)loadLe32(p) | (uint64_t)loadLe32(p + 4) << 32; }
double loadLeDouble(const uint8_t* p);

// Lines of a text file, each without its end ("\n" or "\r\n"), read in
// large blocks; number counts from 1.
struct LineReader {
    BlockReader in;
    size_t number = 0;
    bool tooLong = false;  // a line longer than the block ended the reading

    explicit LineReader(std::FILE* f) : in(f) {}
    // The next line in [*b, *e); false at the end of the file (or tooLong).
    bool next(const char** b, const char** e);
};

// The fields of a line separated by spaces, tabs, commas or semicolons (a
// run of them counts as one); at most max are kept, the count is of all.
struct Fields {
    static const int kMax = 64;
    const char* b[kMax];
    const char* e[kMax];
    int count = 0;
};
void splitFields(const char* b, const char* e, Fields* fields);
