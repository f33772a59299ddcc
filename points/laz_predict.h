// What the item coders predict with, the same in both directions: byte
// arithmetic, the return tables of the point items and the running median
// of five differences.
#pragma once
#include <cstdint>

// Sums and differences of bytes wrap around 256; predictions clamp.
inline uint8_t foldByte(int v) { return (uint8_t)(v & 0xFF); }
inline int clampByte(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// How far return r lies from the last of a pulse of n returns.
inline uint32_t returnLevel(uint32_t n, uint32_t r) { return n > r ? n - r : r - n; }

// Which of 16 histories a return of version 2 uses ([n][r]). Combinations
// no file should have get their own contexts too.
inline const uint8_t kReturnContext[8][8] = {
    {15, 14, 13, 12, 11, 10, 9, 8}, {14, 0, 1, 3, 6, 10, 10, 9},     {13, 1, 2, 4, 7, 11, 11, 10},
    {12, 3, 4, 5, 8, 12, 12, 11},   {11, 6, 7, 8, 9, 13, 13, 12},    {10, 10, 11, 12, 13, 14, 14, 13},
    {9, 10, 11, 12, 13, 14, 15, 14}, {8, 9, 10, 11, 12, 13, 14, 15},
};

// The median of the last five values, kept sorted with one insertion a
// value: the new value replaces the oldest end alternately high and low.
struct Median5 {
    int32_t v[5];
    bool high;
    void reset() {
        for (int32_t& x : v) x = 0;
        high = true;
    }
    int32_t get() const { return v[2]; }
    void add(int32_t x) {
        if (high) {
            if (x < v[2]) {
                v[4] = v[3], v[3] = v[2];
                if (x < v[0]) v[2] = v[1], v[1] = v[0], v[0] = x;
                else if (x < v[1]) v[2] = v[1], v[1] = x;
                else v[2] = x;
            } else {
                if (x < v[3]) v[4] = v[3], v[3] = x;
                else v[4] = x;
                high = false;
            }
        } else {
            if (v[2] < x) {
                v[0] = v[1], v[1] = v[2];
                if (v[4] < x) v[2] = v[3], v[3] = v[4], v[4] = x;
                else if (v[3] < x) v[2] = v[3], v[3] = x;
                else v[2] = x;
            } else {
                if (v[1] < x) v[0] = v[1], v[1] = x;
                else v[0] = x;
                high = true;
            }
        }
    }
};
