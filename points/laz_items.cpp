// The item decoders of the point-wise compressors, versions 1 and 2: each
// predicts a record's part from the one before (and, in version 2, from the
// last of the same return) and decodes the correction. All state lives in
// LazItemState, set up once a thread and reset at every chunk.
#include <cstring>

#include "points/laz_predict.h"
#include "points/laz_reader.h"

namespace {

// The get and put helpers work byte by byte, low byte first, so they take unaligned offsets in a
// record and give the same value whatever the host's byte order. Bytes 0x34, 0x12 read as 0x1234.
inline uint16_t get16(const uint8_t* p) { return (uint16_t)(p[0] | p[1] << 8); }
inline uint32_t get32(const uint8_t* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
inline uint64_t get64(const uint8_t* p) { return (uint64_t)get32(p) | (uint64_t)get32(p + 4) << 32; }
// Takes 32 bits but stores the low 16, so a caller can pass a decoder's signed result cast to
// uint32_t without masking it: 0xFFFF8001 is stored as 0x8001.
inline void put16(uint8_t* p, uint32_t v) { p[0] = (uint8_t)v, p[1] = (uint8_t)(v >> 8); }
inline void put32(uint8_t* p, uint32_t v) {
    p[0] = (uint8_t)v, p[1] = (uint8_t)(v >> 8), p[2] = (uint8_t)(v >> 16), p[3] = (uint8_t)(v >> 24);
}
inline void put64(uint8_t* p, uint64_t v) { put32(p, (uint32_t)v), put32(p + 4, (uint32_t)(v >> 32)); }

// Products of 32-bit differences wrap as the writer's did.
inline int32_t times(int32_t a, int32_t b) { return (int32_t)((uint32_t)a * (uint32_t)b); }

// The models of one byte-valued field, one a previous value, each set up at
// its first use in a chunk.
struct ByteContexts {
    LazSymbolModel models[256];
    // Marks the models that are valid in this chunk. A model whose flag is clear can still hold
    // what an earlier chunk taught it, so reach the models through at().
    bool used[256];
    void reset() { std::memset(used, 0, sizeof used); }
    // reset() clears just the flags, so the setup here is what brings a model from an earlier
    // chunk back to its starting state.
    LazSymbolModel& at(uint8_t previous) {
        if (!used[previous]) {
            models[previous].setup(256);
            used[previous] = true;
        }
        return models[previous];
    }
};

// The 20 bytes of x, y, z, intensity, return bits, classification, scan
// angle, user data and point source.
struct Point10V1 {
    // The second argument of each coder's setup is its number of contexts; read() must stay below
    // it when it picks one.
    LazIntegerCoder dx, dy, z, intensity, scanAngle, source;
    LazSymbolModel changed;
    ByteContexts bits, classification, user;
    // The record decoded so far, in the file's own byte layout. A field whose change bit is clear
    // simply keeps its bytes here.
    uint8_t last[20];
    // Rings of the last three differences in x and y. Their median predicts the next one, so a
    // single jump does not spoil the prediction.
    int32_t lastDx[3], lastDy[3];
    int lastIndex;

    void setup() {
        dx.setup(32);
        dy.setup(32, 20);
        z.setup(32, 20);
        intensity.setup(16);
        scanAngle.setup(8, 2);
        source.setup(16);
        // One symbol carries six change flags, hence 64 values.
        changed.setup(64);
    }
    // Must run before the first read() of a chunk. With the differences at 0, the second record is
    // predicted to lie at the first one's x and y.
    void start(const uint8_t* first) {
        dx.reset(), dy.reset(), z.reset(), intensity.reset(), scanAngle.reset(), source.reset();
        changed.reset();
        bits.reset(), classification.reset(), user.reset();
        std::memcpy(last, first, 20);
        for (int i = 0; i < 3; i++) lastDx[i] = lastDy[i] = 0;
        lastIndex = 0;
    }
    // The middle of three values without sorting. For {5, 100, 7}: 5 < 100 holds, 100 < 7 does
    // not, 5 < 7 holds, so the result is d[2] = 7.
    static int32_t median3(const int32_t* d) {
        if (d[0] < d[1]) return d[1] < d[2] ? d[1] : d[0] < d[2] ? d[2] : d[0];
        return d[0] < d[2] ? d[0] : d[1] < d[2] ? d[2] : d[1];
    }
    // All fields come from one shared stream, so the order of the decode calls is part of the
    // format: x, y, z, the change flags, then the flagged fields.
    void read(LazDecoder& d, uint8_t* item) {
        const int32_t ddx = dx.decode(d, median3(lastDx));
        // The addition is done unsigned, so a coordinate that passes the 32-bit limit wraps
        // instead of overflowing a signed integer.
        put32(last, get32(last) + (uint32_t)ddx);
        // dx.k belongs to the decode just done, so it is read before dx is used again. It picks
        // the context for y, capped at 19 because dy has 20 contexts.
        uint32_t k = dx.k;
        const int32_t ddy = dy.decode(d, median3(lastDy), k < 19 ? k : 19);
        put32(last + 4, get32(last + 4) + (uint32_t)ddy);
        // z uses the mean of both k values: 7 from x and 4 from y give context 5. The scan angle
        // below reuses this mean, not the k of x alone.
        k = (k + dy.k) / 2;
        // Unlike x and y, z is predicted by the last z itself, not by a median of differences.
        put32(last + 8, (uint32_t)z.decode(d, (int32_t)get32(last + 8), k < 19 ? k : 19));
        const uint32_t c = d.decodeSymbol(changed);
        if (c & 32) put16(last + 12, (uint32_t)intensity.decode(d, get16(last + 12)));
        if (c & 16) last[14] = (uint8_t)d.decodeSymbol(bits.at(last[14]));
        if (c & 8) last[15] = (uint8_t)d.decodeSymbol(classification.at(last[15]));
        if (c & 4) last[16] = (uint8_t)scanAngle.decode(d, last[16], k < 3);
        if (c & 2) last[17] = (uint8_t)d.decodeSymbol(user.at(last[17]));
        if (c & 1) put16(last + 18, (uint32_t)source.decode(d, get16(last + 18)));
        // Stored only now, after both medians were taken, in the slot of the oldest difference;
        // lastIndex then runs 0, 1, 2, 0.
        lastDx[lastIndex] = ddx;
        lastDy[lastIndex] = ddy;
        lastIndex = lastIndex == 2 ? 0 : lastIndex + 1;
        std::memcpy(item, last, 20);
    }
};

// The same 20 bytes in version 2. The change flags and return bits are decoded before the
// coordinates, because the return number and count choose which history predicts x, y, z and
// intensity.
struct Point10V2 {
    LazIntegerCoder dx, dy, z, intensity, source;
    LazSymbolModel changed, scanAngle[2];
    ByteContexts bits, classification, user;
    uint8_t last[20];
    // Histories by return: the medians and intensities are indexed by the value from
    // kReturnContext, lastZ by the one from returnLevel.
    Median5 medianX[16], medianY[16];
    uint16_t lastIntensity[16];
    int32_t lastZ[8];

    void setup() {
        changed.setup(64);
        intensity.setup(16, 4);
        scanAngle[0].setup(256);
        scanAngle[1].setup(256);
        source.setup(16);
        dx.setup(32, 2);
        // Contexts are an even number up to 20 plus the single-return bit, so the highest is 21
        // and 22 are needed; z stops at 18 + 1 and needs 20.
        dy.setup(32, 22);
        z.setup(32, 20);
    }
    void start(const uint8_t* first) {
        changed.reset(), scanAngle[0].reset(), scanAngle[1].reset();
        dx.reset(), dy.reset(), z.reset(), intensity.reset(), source.reset();
        bits.reset(), classification.reset(), user.reset();
        // These histories start at 0, not at the first record's values, so the first z decoded at
        // a given level is a correction to 0.
        for (int i = 0; i < 16; i++) {
            medianX[i].reset();
            medianY[i].reset();
            lastIntensity[i] = 0;
        }
        for (int32_t& h : lastZ) h = 0;
        std::memcpy(last, first, 20);
        // The intensity is predicted by return, from 0 at the start.
        last[12] = last[13] = 0;
    }
    void read(LazDecoder& d, uint8_t* item) {
        const uint32_t c = d.decodeSymbol(changed);
        // Comes before the other fields, since everything below depends on the new return bits.
        // The model is chosen by the old byte.
        if (c & 32) last[14] = (uint8_t)d.decodeSymbol(bits.at(last[14]));
        // The low three bits are the return number, the next three the number of returns: a byte
        // of 0x11 gives r = 1, n = 2.
        const uint32_t r = last[14] & 7, n = (last[14] >> 3) & 7;
        const uint32_t m = kReturnContext[n][r], l = returnLevel(n, r);
        // With no flag set, the return bits and so m are those of the record before, and bytes 12
        // and 13 already equal lastIntensity[m]. At the chunk's start this holds because both are
        // 0.
        if (c) {
            if (c & 16) lastIntensity[m] = (uint16_t)intensity.decode(d, lastIntensity[m], m < 3 ? m : 3);
            // Written even when the intensity flag is clear: the return may have changed, and then
            // bytes 12 and 13 still hold the intensity of another return.
            put16(last + 12, lastIntensity[m]);
            if (c & 8) last[15] = (uint8_t)d.decodeSymbol(classification.at(last[15]));
            if (c & 4) {
                // Bit 6 of the return byte picks one of two models, so the angle's changes are
                // learned apart for its two values.
                const uint32_t v = d.decodeSymbol(scanAngle[(last[14] >> 6) & 1]);
                last[16] = foldByte((int)(v + last[16]));
            }
            if (c & 2) last[17] = (uint8_t)d.decodeSymbol(user.at(last[17]));
            if (c & 1) put16(last + 18, (uint32_t)source.decode(d, get16(last + 18)));
        }
        // Serves as the low bit of the contexts for x, y and z, which keeps pulses with one return
        // apart from the others.
        const uint32_t single = n == 1;
        int32_t diff = dx.decode(d, medianX[m].get(), single);
        put32(last, get32(last) + (uint32_t)diff);
        medianX[m].add(diff);
        uint32_t k = dx.k;
        // Clearing the low bit of k makes room for single: k = 7 gives context 7 for a single
        // return and 6 otherwise, and k of 20 or more gives 21 or 20.
        diff = dy.decode(d, medianY[m].get(), single + (k < 20 ? k & ~1u : 20));
        put32(last + 4, get32(last + 4) + (uint32_t)diff);
        medianY[m].add(diff);
        k = (dx.k + dy.k) / 2;
        // The result becomes the prediction for the next record at the same level, so lastZ holds
        // absolute heights, not differences.
        lastZ[l] = z.decode(d, lastZ[l], single + (k < 18 ? k & ~1u : 18));
        put32(last + 8, (uint32_t)lastZ[l]);
        std::memcpy(item, last, 20);
    }
};

// The GPS time: a double whose bits are coded as a 64-bit integer, by
// multiples of the last difference.
struct GpsTimeV1 {
    // Symbols 0 to 509 are multiples of the last difference, 510 announces a raw time and 511 an
    // unchanged one.
    static const uint32_t kMultiMax = 512;
    LazSymbolModel multi, zeroDiff;
    LazIntegerCoder coder;
    uint64_t last;
    int32_t lastDiff;
    // Counts symbols at the ends of the multiplier range since the last symbol 1 or the last
    // change of lastDiff made for that reason.
    int extremes;

    void setup() {
        multi.setup(kMultiMax);
        zeroDiff.setup(3);
        coder.setup(32, 6);
    }
    void start(const uint8_t* first) {
        multi.reset(), zeroDiff.reset(), coder.reset();
        last = get64(first);
        lastDiff = 0;
        extremes = 0;
    }
    void read(LazDecoder& d, uint8_t* item) {
        // A difference of 0 has no useful multiples, so a separate three-symbol model is used: 0
        // keeps the time, 1 codes a new difference, 2 a raw time.
        if (lastDiff == 0) {
            const uint32_t s = d.decodeSymbol(zeroDiff);
            if (s == 1) {
                lastDiff = coder.decode(d, 0, 0);
                // Widened with its sign before the unsigned addition, so that a negative
                // difference moves the time back.
                last += (uint64_t)(int64_t)lastDiff;
            } else if (s == 2) {
                // lastDiff stays 0 here, so the next record uses the zeroDiff model again.
                last = d.readInt64();
            }
        } else {
            const uint32_t s = d.decodeSymbol(multi);
            if (s < kMultiMax - 2) {
                int32_t diff;
                if (s == 1) {
                    diff = coder.decode(d, lastDiff, 1);
                    lastDiff = diff;
                    extremes = 0;
                } else if (s == 0) {
                    diff = coder.decode(d, lastDiff / 4, 2);
                    // The fourth extreme shows that lastDiff no longer fits, and diff replaces it.
                    // Ordinary multiples in between do not clear the count.
                    if (++extremes > 3) lastDiff = diff, extremes = 0;
                } else if (s < 10) {
                    diff = coder.decode(d, times((int32_t)s, lastDiff), 3);
                } else if (s < 50) {
                    diff = coder.decode(d, times((int32_t)s, lastDiff), 4);
                } else {
                    diff = coder.decode(d, times((int32_t)s, lastDiff), 5);
                    // Symbol 509 is the largest multiple and counts as an extreme just as symbol 0
                    // does.
                    if (s == kMultiMax - 3 && ++extremes > 3) lastDiff = diff, extremes = 0;
                }
                last += (uint64_t)(int64_t)diff;
            } else if (s < kMultiMax - 1) {
                // Reached by symbol 510 alone; 511 falls through and leaves the time as it was. A
                // raw time here keeps the old lastDiff.
                last = d.readInt64();
            }
        }
        put64(item, last);
    }
};

// Version 2 follows up to four interleaved sequences of times.
struct GpsTimeV2 {
    static const int32_t kMulti = 500, kMultiMinus = -10;
    // With these limits, 0 to 500 are multiples, 501 to 510 stand for -1 to -10, 511 is unchanged,
    // 512 a full time and 513 to 515 a switch of sequence.
    static const uint32_t kUnchanged = kMulti - kMultiMinus + 1, kCodeFull = kMulti - kMultiMinus + 2;
    static const uint32_t kTotal = kMulti - kMultiMinus + 6;
    LazSymbolModel multi, zeroDiff;
    LazIntegerCoder coder;
    uint64_t last[4];
    int32_t lastDiff[4];
    int extremes[4];
    // current is the sequence in use; next is the slot last given to a new sequence, advanced
    // before it is used.
    uint32_t current, next;

    void setup() {
        multi.setup(kTotal);
        zeroDiff.setup(6);
        coder.setup(32, 9);
    }
    void start(const uint8_t* first) {
        multi.reset(), zeroDiff.reset(), coder.reset();
        // Only sequence 0 knows a time at the start; the other three hold 0 until readFull fills
        // them.
        for (int i = 0; i < 4; i++) last[i] = 0, lastDiff[i] = 0, extremes[i] = 0;
        last[0] = get64(first);
        current = next = 0;
    }
    // A full time: its high half predicted by the current sequence's,
    // then the low half raw; it starts a new sequence.
    void readFull(LazDecoder& d) {
        // Slots are taken in turn, so after the fourth sequence the one started longest ago is
        // overwritten.
        next = (next + 1) & 3;
        // A statement of its own, because the high half must leave the stream before readInt() and
        // C++ does not fix the order of the operands of |. It also needs current to be still the
        // old sequence.
        const uint32_t high = (uint32_t)coder.decode(d, (int32_t)(uint32_t)(last[current] >> 32), 8);
        last[next] = (uint64_t)high << 32 | d.readInt();
        current = next;
        lastDiff[current] = 0;
        extremes[current] = 0;
    }
    void noteExtreme(int32_t diff) {
        if (++extremes[current] > 3) lastDiff[current] = diff, extremes[current] = 0;
    }
    void read(LazDecoder& d, uint8_t* item) {
        // A switch to another sequence is followed by that sequence's code;
        // a loop rather than a recursion keeps a damaged stream off the stack.
        for (;;) {
            if (lastDiff[current] == 0) {
                const uint32_t s = d.decodeSymbol(zeroDiff);
                if (s == 1) {
                    lastDiff[current] = coder.decode(d, 0, 0);
                    last[current] += (uint64_t)(int64_t)lastDiff[current];
                    extremes[current] = 0;
                } else if (s == 2) {
                    readFull(d);
                } else if (s > 2) {
                    // Symbols 3 to 5 move on by 1 to 3 sequences, around the ring: from sequence
                    // 2, symbol 5 gives (2 + 5 - 2) & 3 = 1.
                    current = (current + s - 2) & 3;
                    if (!d.damaged) continue;
                }
            } else {
                const uint32_t s = d.decodeSymbol(multi);
                const int32_t ld = lastDiff[current];
                if (s == 1) {
                    // Unlike version 1, the difference decoded here does not replace lastDiff;
                    // that waits for the fourth extreme.
                    last[current] += (uint64_t)(int64_t)coder.decode(d, ld, 1);
                    extremes[current] = 0;
                } else if (s < kUnchanged) {
                    int32_t diff;
                    if (s == 0) {
                        diff = coder.decode(d, 0, 7);
                        noteExtreme(diff);
                    } else if (s < (uint32_t)kMulti) {
                        // The multiple is just the prediction and the coder supplies the
                        // correction. With ld = 100 and s = 3, a correction of 2 gives 302.
                        diff = coder.decode(d, times((int32_t)s, ld), s < 10 ? 2 : 3);
                    } else if (s == (uint32_t)kMulti) {
                        diff = coder.decode(d, times(kMulti, ld), 4);
                        noteExtreme(diff);
                    } else {
                        // Symbols above 500 are negative multiples: 503 gives f = -3. The lowest,
                        // -10, has its own context and counts as an extreme.
                        const int32_t f = kMulti - (int32_t)s;
                        if (f > kMultiMinus) {
                            diff = coder.decode(d, times(f, ld), 5);
                        } else {
                            diff = coder.decode(d, times(kMultiMinus, ld), 6);
                            noteExtreme(diff);
                        }
                    }
                    last[current] += (uint64_t)(int64_t)diff;
                } else if (s == kCodeFull) {
                    readFull(d);
                } else if (s > kCodeFull) {
                    current = (current + s - kCodeFull) & 3;
                    if (!d.damaged) continue;
                }
            }
            break;
        }
        // Once the stream is damaged, a switch also ends up here, and the time of the sequence it
        // named is written.
        put64(item, last[current]);
    }
};

// Red, green, blue of 16 bits each, coded by bytes; bit k of a symbol says
// byte k changed.
struct RgbV1 {
    LazSymbolModel used;
    LazIntegerCoder coder;
    uint16_t last[3];

    void setup() {
        used.setup(64);
        coder.setup(8, 6);
    }
    void start(const uint8_t* first) {
        used.reset(), coder.reset();
        for (int i = 0; i < 3; i++) last[i] = get16(first + 2 * i);
    }
    void read(LazDecoder& d, uint8_t* item) {
        const uint32_t s = d.decodeSymbol(used);
        // Colour c owns bits and contexts 2c (low byte) and 2c + 1 (high byte). For s = 6 the high
        // byte of red and the low byte of green are decoded, and the rest is kept.
        for (uint32_t c = 0; c < 3; c++) {
            uint32_t lo = last[c] & 0xFF, hi = last[c] >> 8;
            if (s & (1u << (2 * c))) lo = (uint32_t)coder.decode(d, (int32_t)lo, 2 * c) & 0xFF;
            if (s & (1u << (2 * c + 1))) hi = (uint32_t)coder.decode(d, (int32_t)hi, 2 * c + 1) & 0xFF;
            last[c] = (uint16_t)(hi << 8 | lo);
            put16(item + 2 * c, last[c]);
        }
    }
};

// Version 2 predicts green and blue from red's change; bit 6 of the symbol
// says the colour is not grey.
struct RgbV2 {
    LazSymbolModel used, diff[6];
    uint16_t last[3];

    void setup() {
        // Seven flag bits make 128 symbols. Model diff[i] belongs to flag bit i: even for low
        // bytes, odd for high bytes.
        used.setup(128);
        for (LazSymbolModel& m : diff) m.setup(256);
    }
    void start(const uint8_t* first) {
        used.reset();
        for (LazSymbolModel& m : diff) m.reset();
        for (int i = 0; i < 3; i++) last[i] = get16(first + 2 * i);
    }
    void read(LazDecoder& d, uint8_t* item) {
        const uint32_t s = d.decodeSymbol(used);
        uint32_t out[3];
        const int lastLo[3] = {last[0] & 0xFF, last[1] & 0xFF, last[2] & 0xFF};
        const int lastHi[3] = {last[0] >> 8, last[1] >> 8, last[2] >> 8};
        int lo0 = lastLo[0], hi0 = lastHi[0];
        if (s & 1) lo0 = foldByte((int)d.decodeSymbol(diff[0]) + lastLo[0]);
        if (s & 2) hi0 = foldByte((int)d.decodeSymbol(diff[1]) + lastHi[0]);
        out[0] = (uint32_t)(hi0 << 8 | lo0);
        if (s & 64) {
            int change = lo0 - lastLo[0];
            int lo1 = lastLo[1], lo2 = lastLo[2];
            // If red's low byte went from 100 to 110 and green's was 50, green is predicted as 60.
            // A correction of 2 makes it 62.
            if (s & 4) lo1 = foldByte((int)d.decodeSymbol(diff[2]) + clampByte(change + lastLo[1]));
            if (s & 16) {
                // Blue follows the mean of the red and green changes: with +10 and +12 it is
                // predicted at its last value plus 11. This uses green's decoded byte, so green
                // has to come first.
                change = (change + (lo1 - lastLo[1])) / 2;
                lo2 = foldByte((int)d.decodeSymbol(diff[4]) + clampByte(change + lastLo[2]));
            }
            change = hi0 - lastHi[0];
            int hi1 = lastHi[1], hi2 = lastHi[2];
            if (s & 8) hi1 = foldByte((int)d.decodeSymbol(diff[3]) + clampByte(change + lastHi[1]));
            if (s & 32) {
                change = (change + (hi1 - lastHi[1])) / 2;
                hi2 = foldByte((int)d.decodeSymbol(diff[5]) + clampByte(change + lastHi[2]));
            }
            out[1] = (uint32_t)(hi1 << 8 | lo1);
            out[2] = (uint32_t)(hi2 << 8 | lo2);
        } else {
            // For grey, green and blue copy red, and bits 2 to 5 of the symbol are not looked at.
            out[1] = out[2] = out[0];
        }
        for (int c = 0; c < 3; c++) {
            last[c] = (uint16_t)out[c];
            put16(item + 2 * c, out[c]);
        }
    }
};

// Extra bytes, each predicted by its value in the record before.
struct BytesV1 {
    LazIntegerCoder coder;
    std::vector<uint8_t> last;
    uint32_t count = 0;

    void setup(uint32_t n) {
        count = n;
        // One context a byte position, so each extra byte has statistics of its own.
        coder.setup(8, n);
        last.assign(n, 0);
    }
    void start(const uint8_t* first) {
        coder.reset();
        std::memcpy(last.data(), first, count);
    }
    void read(LazDecoder& d, uint8_t* item) {
        for (uint32_t i = 0; i < count; i++) last[i] = (uint8_t)coder.decode(d, last[i], i);
        std::memcpy(item, last.data(), count);
    }
};

struct BytesV2 {
    std::vector<LazSymbolModel> models;
    std::vector<uint8_t> last;
    uint32_t count = 0;

    void setup(uint32_t n) {
        count = n;
        models.resize(n);
        for (LazSymbolModel& m : models) m.setup(256);
        last.assign(n, 0);
    }
    void start(const uint8_t* first) {
        for (LazSymbolModel& m : models) m.reset();
        std::memcpy(last.data(), first, count);
    }
    void read(LazDecoder& d, uint8_t* item) {
        // One model a byte position; the symbol is the difference from the last value, folded back
        // into a byte.
        for (uint32_t i = 0; i < count; i++) last[i] = foldByte((int)(last[i] + d.decodeSymbol(models[i])));
        std::memcpy(item, last.data(), count);
    }
};

// The wave packet of formats 4 and 5: descriptor index, then offset, size,
// return point and x, y, z of the waveform (28 bytes).
struct WavePacket13 {
    LazSymbolModel index, offsetKind[4];
    LazIntegerCoder offsetDiff, packetSize, returnPoint, xyz;
    uint8_t last[28];
    int32_t lastOffsetDiff;
    uint32_t lastKind;

    void setup() {
        index.setup(256);
        for (LazSymbolModel& m : offsetKind) m.setup(4);
        offsetDiff.setup(32);
        packetSize.setup(32);
        returnPoint.setup(32);
        xyz.setup(32, 3);
    }
    void start(const uint8_t* first) {
        index.reset();
        for (LazSymbolModel& m : offsetKind) m.reset();
        offsetDiff.reset(), packetSize.reset(), returnPoint.reset(), xyz.reset();
        // Skips the descriptor index, which is decoded afresh for each record and not predicted.
        // From here on the offsets in last are one less than in the item.
        std::memcpy(last, first + 1, 28);
        lastOffsetDiff = 0;
        lastKind = 0;
    }
    void read(LazDecoder& d, uint8_t* item) {
        item[0] = (uint8_t)d.decodeSymbol(index);
        // The kind is 0 to 3 and chooses the model for the next record's kind, so lastKind must
        // stay below 4.
        lastKind = d.decodeSymbol(offsetKind[lastKind]);
        uint64_t offset = get64(last);
        if (lastKind == 1) {
            // The packet follows directly on the last one: offset 1000 and size 200 give 1200. It
            // needs the old size, so the size is decoded after this.
            offset += get32(last + 8);
        } else if (lastKind == 2) {
            lastOffsetDiff = offsetDiff.decode(d, lastOffsetDiff);
            offset += (uint64_t)(int64_t)lastOffsetDiff;
        } else if (lastKind == 3) {
            offset = d.readInt64();
        }
        put64(last, offset);
        put32(last + 8, (uint32_t)packetSize.decode(d, (int32_t)get32(last + 8)));
        put32(last + 12, (uint32_t)returnPoint.decode(d, (int32_t)get32(last + 12)));
        for (uint32_t k = 0; k < 3; k++) put32(last + 16 + 4 * k, (uint32_t)xyz.decode(d, (int32_t)get32(last + 16 + 4 * k), k));
        std::memcpy(item + 1, last, 28);
    }
};

// setup() turns type and version into one of these, so the loop over the records has a single
// switch per item.
enum ItemKind {
    KIND_POINT10_V1, KIND_POINT10_V2, KIND_GPS_V1, KIND_GPS_V2, KIND_RGB_V1, KIND_RGB_V2,
    KIND_BYTES_V1, KIND_BYTES_V2, KIND_WAVE13,
};

}  // namespace

// One decoder of each kind, which is enough because setup() lets an item type appear once in a
// record.
struct LazItemState {
    Point10V1 point1;
    Point10V2 point2;
    GpsTimeV1 gps1;
    GpsTimeV2 gps2;
    RgbV1 rgb1;
    RgbV2 rgb2;
    BytesV1 bytes1;
    BytesV2 bytes2;
    WavePacket13 wave;
};

LazChunkDecoder::LazChunkDecoder() = default;
// Stands here, where LazItemState is complete, because delete needs its full type. Before the
// first setup() there may be no state, and deleting null does nothing.
LazChunkDecoder::~LazChunkDecoder() { delete state; }

// Has to succeed before start() or decode(). It may be called again with another item list: the
// state is kept and the steps are rebuilt.
bool LazChunkDecoder::setup(const LazInfo& info, std::string* why) {
    if (!state) state = new LazItemState;
    steps.clear();
    recordBytes = 0;
    // Each item once at most, in the order of the record's fields.
    bool seen[16] = {};
    for (const LazItem& item : info.items) {
        int kind = -1;
        uint16_t size = 0;  // 0: any
        const bool v1 = item.version == 1, v2 = item.version == 2;
        switch (item.type) {
            case LAZ_ITEM_POINT10:
                kind = v1 ? KIND_POINT10_V1 : v2 ? KIND_POINT10_V2 : -1;
                size = 20;
                break;
            case LAZ_ITEM_GPSTIME11:
                kind = v1 ? KIND_GPS_V1 : v2 ? KIND_GPS_V2 : -1;
                size = 8;
                break;
            case LAZ_ITEM_RGB12:
                kind = v1 ? KIND_RGB_V1 : v2 ? KIND_RGB_V2 : -1;
                size = 6;
                break;
            case LAZ_ITEM_BYTE: kind = v1 ? KIND_BYTES_V1 : v2 ? KIND_BYTES_V2 : -1; break;
            case LAZ_ITEM_WAVEPACKET13:
                kind = v1 ? KIND_WAVE13 : -1;
                size = 29;
                break;
            default: break;
        }
        if (kind < 0) {
            *why = std::string("its ") + lazItemName(item.type) + " item in version " + std::to_string(item.version) +
                   " is not read";
            return false;
        }
        if ((size && item.size != size) || item.size == 0) {
            *why = std::string("its ") + lazItemName(item.type) + " item has " + std::to_string(item.size) + " bytes";
            return false;
        }
        // Versions 1 and 2 of one type count as the same item, since the check goes by type.
        if (item.type < 16 && seen[item.type]) {
            *why = std::string("it lists the ") + lazItemName(item.type) + " item twice";
            return false;
        }
        seen[item.type] = true;
        switch (kind) {
            case KIND_POINT10_V1: state->point1.setup(); break;
            case KIND_POINT10_V2: state->point2.setup(); break;
            case KIND_GPS_V1: state->gps1.setup(); break;
            case KIND_GPS_V2: state->gps2.setup(); break;
            case KIND_RGB_V1: state->rgb1.setup(); break;
            case KIND_RGB_V2: state->rgb2.setup(); break;
            case KIND_BYTES_V1: state->bytes1.setup(item.size); break;
            case KIND_BYTES_V2: state->bytes2.setup(item.size); break;
            case KIND_WAVE13: state->wave.setup(); break;
        }
        // The offset is the sum of the sizes before it: a 20-byte point followed by a time puts
        // the time at 20 and makes the record 28 bytes.
        steps.push_back(Step{kind, recordBytes, item.size});
        recordBytes += item.size;
    }
    if (steps.empty()) {
        *why = "it lists no items";
        return false;
    }
    return true;
}

// Decodes a whole chunk through start(), more() and end(). records needs room for points times
// recordBytes. For a single point the raw record is enough and the stream is not checked.
bool LazChunkDecoder::decode(const uint8_t* chunk, size_t size, uint64_t points, uint8_t* records, std::string* why,
                             bool exactEnd) {
    if (points == 0) return true;
    if (!start(chunk, size, records, why)) return false;
    if (points == 1) return true;
    more(records + recordBytes, points - 1);
    return end(exactEnd, why);
}

bool LazChunkDecoder::start(const uint8_t* chunk, size_t size, uint8_t* records, std::string* why) {
    // The first record is raw and starts every item's prediction.
    streaming = false;
    chunkEnd = chunk + size;
    if (size < recordBytes) {
        *why = "it is cut short";
        return false;
    }
    std::memcpy(records, chunk, recordBytes);
    for (const Step& s : steps) {
        const uint8_t* first = records + s.offset;
        switch (s.kind) {
            case KIND_POINT10_V1: state->point1.start(first); break;
            case KIND_POINT10_V2: state->point2.start(first); break;
            case KIND_GPS_V1: state->gps1.start(first); break;
            case KIND_GPS_V2: state->gps2.start(first); break;
            case KIND_RGB_V1: state->rgb1.start(first); break;
            case KIND_RGB_V2: state->rgb2.start(first); break;
            case KIND_BYTES_V1: state->bytes1.start(first); break;
            case KIND_BYTES_V2: state->bytes2.start(first); break;
            case KIND_WAVE13: state->wave.start(first); break;
        }
    }
    // The coded stream begins right after the raw record.
    decoder.start(chunk + recordBytes, chunkEnd);
    return true;
}

// Can be called repeatedly for consecutive runs of records, as the models and the stream position
// live on between calls. Needs a start() that returned true.
void LazChunkDecoder::more(uint8_t* records, uint64_t n) {
    LazDecoder& d = decoder;
    LazItemState& st = *state;
    streaming = true;
    for (uint64_t i = 0; i < n; i++) {
        uint8_t* record = records + i * recordBytes;
        for (const Step& s : steps) {
            uint8_t* item = record + s.offset;
            switch (s.kind) {
                case KIND_POINT10_V1: st.point1.read(d, item); break;
                case KIND_POINT10_V2: st.point2.read(d, item); break;
                case KIND_GPS_V1: st.gps1.read(d, item); break;
                case KIND_GPS_V2: st.gps2.read(d, item); break;
                case KIND_RGB_V1: st.rgb1.read(d, item); break;
                case KIND_RGB_V2: st.rgb2.read(d, item); break;
                case KIND_BYTES_V1: st.bytes1.read(d, item); break;
                case KIND_BYTES_V2: st.bytes2.read(d, item); break;
                case KIND_WAVE13: st.wave.read(d, item); break;
            }
        }
        // A damaged stream stops here rather than decoding zeros to the end.
        if (d.damaged) break;
    }
}

bool LazChunkDecoder::end(bool exactEnd, std::string* why) {
    // A stream the first record alone needs is not read.
    if (!streaming) return true;
    const LazDecoder& d = decoder;
    // The writer's stream ends exactly where the decoder's reads do.
    if (d.damaged || (exactEnd && d.position() != chunkEnd)) {
        *why = d.damaged ? "it is cut short or damaged" : "it is damaged (its stream ends before the chunk does)";
        return false;
    }
    return true;
}
