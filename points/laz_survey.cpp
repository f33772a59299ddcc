/*
 * Fabricates LAS point records by arithmetic on the record index alone. Two consecutive indices
 * share a pulse; the pulse number is hashed, and slices of that one hash supply the return count
 * and the jitter, while the quotient and remainder by the pulses per line place the pulse on the
 * ground. Nothing is kept between calls, so a caller may ask for blocks of any size in any order
 * and get the same bytes for an index.
 */
#include "points/laz_survey.h"

#include <cmath>
#include <cstring>

#include "points/laz_writer.h"

namespace {

// Each step can be undone, so different pulse numbers give different hashes, and the shifts and
// products spread a small change over many bits.
uint64_t mix(uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdull;
    x ^= x >> 33;
    x *= 0xc4ceb9fe1a85ec53ull;
    return x ^ (x >> 33);
}

void put16(uint8_t* p, uint32_t v) { p[0] = (uint8_t)v, p[1] = (uint8_t)(v >> 8); }
void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> 8 * i);
}

const uint64_t kPulsesPerLine = 4000;
const double kPulseRate = 200000.0;  // pulses a second

}  // namespace

void makeSurveyRecords(int format, int extraBytes, uint64_t first, size_t count, uint8_t* out) {
    const size_t length = (size_t)(lazRecordBytes(format) + extraBytes);
    const bool gps = format == 1 || format == 3, rgb = format == 2 || format == 3;
    const size_t rgbAt = gps ? 28 : 20;
    for (size_t j = 0; j < count; j++) {
        const uint64_t i = first + j;
        uint8_t* r = out + j * length;
        std::memset(r, 0, length);
        // Every third pulse of four has one return; the others two or three,
        // which share the pulse's time and lie below the first.
        const uint64_t pulse = i / 2, h = mix(pulse);
        const uint32_t returns = h % 4 == 0 ? 1 + (uint32_t)(h >> 8) % 3 : 1;
        const uint32_t ret = 1 + (uint32_t)(i % 2) % returns;
        const uint64_t line = pulse / kPulsesPerLine, across = pulse % kPulsesPerLine;
        const bool forward = line % 2 == 0;
        const double s = (double)(forward ? across : kPulsesPerLine - 1 - across) / (double)kPulsesPerLine;
        const double x = 1000.0 * s + 0.01 * (double)(h >> 40 & 0xFF);
        const double y = 0.4 * (double)line + 0.05 * s + 0.001 * (double)(h >> 32 & 0xFF);
        double z = 100.0 + 12.0 * std::sin(x / 150.0) * std::cos(y / 90.0) + 0.02 * (double)(h >> 24 & 0xF);
        const bool building = std::fmod(x, 60.0) < 25.0 && std::fmod(y, 80.0) < 30.0;
        if (building) z += 9.0;
        if (ret > 1) z -= 0.7 * (double)(ret - 1) + 0.01 * (double)(h >> 50 & 0x3F);
        put32(r, (uint32_t)(int32_t)std::lround(x / kSurveyScale));
        put32(r + 4, (uint32_t)(int32_t)std::lround(y / kSurveyScale));
        put32(r + 8, (uint32_t)(int32_t)std::lround(z / kSurveyScale));
        put16(r + 12, (uint32_t)(building ? 900 : 400) + (uint32_t)(h >> 16 & 0x7F) - 100 * (ret - 1));
        const bool edge = across == kPulsesPerLine - 1;
        // Return 1 of 1 on a forward line, away from its edge, packs to 1 | 8 | 64 = 73.
        r[14] = (uint8_t)(ret | returns << 3 | (forward ? 1u : 0u) << 6 | (edge ? 1u : 0u) << 7);
        r[15] = building ? (ret == 1 ? 6 : 2) : (ret == returns ? 2 : 5);
        r[16] = (uint8_t)(int8_t)std::lround((s - 0.5) * 40.0);
        r[17] = (uint8_t)(line % 3);
        put16(r + 18, (uint32_t)(1 + line / 25));
        if (gps) {
            // Pulses are 5 microseconds apart within a line, but each new line adds a jump of 2
            // seconds.
            const double t = 305000.0 + (double)pulse / kPulseRate + 2.0 * (double)line;
            std::memcpy(r + 20, &t, 8);
        }
        if (rgb) {
            // Clamped before the cast, since a z under 85 gives a negative product. A z of 100
            // gives level 120.
            const uint32_t level = (uint32_t)std::fmin(255.0, std::fmax(0.0, (z - 85.0) * 8.0));
            put16(r + rgbAt, (building ? 180u : level) * 256);
            put16(r + rgbAt + 2, (building ? 90u : 255u - level / 2) * 256);
            put16(r + rgbAt + 4, (uint32_t)(h >> 44 & 0x3F) * 256);
        }
        for (int e = 0; e < extraBytes; e++) r[lazRecordBytes(format) + e] = (uint8_t)(e == 0 ? line : h >> (8 * (e % 8)));
    }
}
