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

// The colours of a text file, r g b of 0..255 or, as many photogrammetry
// tools write them, fractions of 0..1: a file whose every value lies in
// [0, 1] with at least one not whole is read as fractions (one of only 0
// and 1 stays 0..255). Decided in the one pass over the file: while every
// value so far is in [0, 1] the fraction is kept (times 255, rounded); at
// the first value above 1 the earlier ones, all then in [0, 1], become the
// rounded values they are on 0..255 (0 or 1), and so do they at the end
// when none was a fraction.
struct TextColours {
    bool unitRange = true;  // every value so far in [0, 1]
    bool fraction = false;  // one of them not whole

    // v (checked to lie in 0..255) as point i's colour channel k in rgb.
    void put(double v, uint8_t* rgb, size_t i, int k) {
        if (unitRange && v > 1) {
            unitRange = false;
            wholeValues(rgb, 3 * i + (size_t)k);
        }
        if (v != (double)(int)v) fraction = true;
        rgb[3 * i + (size_t)k] = (uint8_t)((unitRange ? v * 255 : v) + 0.5);
    }
    // After the last of n points.
    void finish(uint8_t* rgb, size_t n) {
        if (unitRange && !fraction) wholeValues(rgb, 3 * n);
    }
    // rgb[0, n) as fractions times 255, rounded, turned into their values
    // on 0..255: 0.5 and up (128 and up) is 1.
    static void wholeValues(uint8_t* rgb, size_t n) {
        for (size_t j = 0; j < n; j++) rgb[j] = rgb[j] >= 128 ? 1 : 0;
    }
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
