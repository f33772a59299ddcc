// The chunked point-wise LAZ layout: after the header and VLRs, the
// offset of the chunk table (8 bytes), then the chunks, then the table.
// Each chunk holds its first record raw and the rest range coded, item by
// item (point, GPS time, RGB, extra bytes), every model starting afresh, so
// chunks decode independently. The table holds the chunks' byte counts as
// integer-coded differences.
#include "points/laz_writer.h"

#include <cmath>
#include <cstring>

#include "platform/file_system.h"
#include "points/laz_coder.h"
#include "points/laz_predict.h"

namespace {

const size_t kHeaderBytes = 227;  // LAS 1.2
const size_t kVlrHeaderBytes = 54;
const uint16_t kLaszipRecordId = 22204;
// Checked once at the end of each addLazRecords call, so pending can grow well past this within a
// call.
const size_t kFlushBytes = (size_t)4 << 20;

// Item types and versions of the laszip VLR.
enum { ITEM_BYTE = 0, ITEM_POINT10 = 6, ITEM_GPSTIME11 = 7, ITEM_RGB12 = 8 };

void put16(uint8_t* p, uint32_t v) { p[0] = (uint8_t)v, p[1] = (uint8_t)(v >> 8); }
void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> 8 * i);
}
void put64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; i++) p[i] = (uint8_t)(v >> 8 * i);
}
void putDouble(uint8_t* p, double d) {
    uint64_t v;
    std::memcpy(&v, &d, 8);
    put64(p, v);
}
uint16_t get16(const uint8_t* p) { return (uint16_t)(p[0] | p[1] << 8); }
uint32_t get32(const uint8_t* p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24; }
int32_t getI32(const uint8_t* p) { return (int32_t)get32(p); }
uint64_t get64(const uint8_t* p) { return (uint64_t)get32(p) | (uint64_t)get32(p + 4) << 32; }

bool fail(std::string* error, const std::string& message) {
    if (error) *error = message;
    return false;
}

// The 20 bytes of x, y, z, intensity, the return byte, classification,
// scan angle, user data and point source (item version 2).
struct Point10Encoder {
    // The previous record whole, the reference for the change bits and the x and y differences.
    // encode() replaces it last, after its final use.
    uint8_t last[20];
    // By return context rather than by record: the intensity is compared with that of the last
    // point of the same return kind, so it can count as changed though the previous record has the
    // same one.
    uint16_t lastIntensity[16];
    Median5 xMedian[16], yMedian[16];
    int32_t lastHeight[8];
    LazSymbolModel changed, scanAngle[2];
    // By the previous value of the field; only those used since the chunk
    // started need a reset.
    LazSymbolModel returnByte[256], classification[256], userData[256];
    // By field, then by the previous value that picked the model.
    bool used[3][256];
    LazIntegerCoder intensity, pointSource, dx, dy, z;

    void setup() {
        // One symbol for each combination of the six change bits.
        changed.setup(64);
        for (LazSymbolModel& m : scanAngle) m.setup(256);
        for (int i = 0; i < 256; i++) {
            returnByte[i].setup(256);
            classification[i].setup(256);
            userData[i].setup(256);
        }
        std::memset(used, 0, sizeof used);
        intensity.setup(16, 4);
        pointSource.setup(16);
        // The second argument is the number of contexts, one more than the largest that encode()
        // passes: 1 for dx, 1 + 20 for dy and 1 + 18 for z.
        dx.setup(32, 2);
        dy.setup(32, 22);
        z.setup(32, 20);
    }

    // Called with the raw first record of a chunk. Only last takes values from it; intensities and
    // heights begin at 0 for every context, so the first height coded at a return level is
    // predicted as 0. A decoder has to begin the same way.
    void start(const uint8_t* item) {
        for (int i = 0; i < 16; i++) {
            xMedian[i].reset();
            yMedian[i].reset();
            lastIntensity[i] = 0;
        }
        for (int32_t& h : lastHeight) h = 0;
        changed.reset();
        for (LazSymbolModel& m : scanAngle) m.reset();
        LazSymbolModel* byField[3] = {returnByte, classification, userData};
        for (int f = 0; f < 3; f++)
            for (int i = 0; i < 256; i++)
                if (used[f][i]) byField[f][i].reset(), used[f][i] = false;
        intensity.reset();
        pointSource.reset();
        dx.reset();
        dy.reset();
        z.reset();
        std::memcpy(last, item, 20);
    }

    void byteByLast(LazEncoder& e, int field, LazSymbolModel* models, uint32_t before, uint32_t now) {
        // Without the mark, start() would leave this model adapted to the old chunk, and the next
        // chunk could no longer be decoded alone.
        used[field][before] = true;
        e.encodeSymbol(models[before], now);
    }

    void encode(LazEncoder& e, const uint8_t* item) {
        // Taken from the new record, not the last. That works because the return byte is coded
        // ahead of whatever depends on it, so a decoder knows n and r by the time it needs m and
        // l.
        const uint32_t r = item[14] & 7, n = item[14] >> 3 & 7;
        const uint32_t m = kReturnContext[n][r], l = returnLevel(n, r);
        const uint16_t itemIntensity = get16(item + 12);
        // A new intensity and a new scan angle alone give 16 | 4 = 20. Fields whose bit is clear
        // put nothing more into the stream.
        const uint32_t changes = (uint32_t)(last[14] != item[14]) << 5 | (uint32_t)(lastIntensity[m] != itemIntensity) << 4 |
                                 (uint32_t)(last[15] != item[15]) << 3 | (uint32_t)(last[16] != item[16]) << 2 |
                                 (uint32_t)(last[17] != item[17]) << 1 | (uint32_t)(get16(last + 18) != get16(item + 18));
        e.encodeSymbol(changed, changes);
        if (changes & 32) byteByLast(e, 0, returnByte, last[14], item[14]);
        if (changes & 16) {
            // The 16 return contexts share four intensity contexts: 0, 1 and 2 have their own, and
            // the rest use 3.
            intensity.encode(e, lastIntensity[m], itemIntensity, m < 3 ? m : 3);
            lastIntensity[m] = itemIntensity;
        }
        if (changes & 8) byteByLast(e, 1, classification, last[15], item[15]);
        // The scan angle by the scan direction flag.
        if (changes & 4) e.encodeSymbol(scanAngle[item[14] >> 6 & 1], foldByte(item[16] - last[16]));
        if (changes & 2) byteByLast(e, 2, userData, last[17], item[17]);
        if (changes & 1) pointSource.encode(e, get16(last + 18), get16(item + 18));

        // x and y as differences from the median of the last ones of this
        // return kind; the bit lengths coded so far pick the next contexts.
        const int32_t xDiff = (int32_t)((uint32_t)getI32(item) - (uint32_t)getI32(last));
        // The median is read before this difference is added to it, as a decoder knows only the
        // earlier ones at this point. Single returns have a context of their own.
        dx.encode(e, xMedian[m].get(), xDiff, n == 1);
        xMedian[m].add(xDiff);
        uint32_t k = dx.k;
        // Subtracted unsigned so that extreme coordinates wrap instead of overflowing: from
        // 2147483647 to -2147483648 is a difference of 1, and adding it back wraps the same way.
        const int32_t yDiff = (int32_t)((uint32_t)getI32(item + 4) - (uint32_t)getI32(last + 4));
        // Clearing the lowest bit of k leaves room for the single-return flag. With k = 7 and n =
        // 1 the context is 6 + 1 = 7; from k = 20 on it is 20 or 21.
        dy.encode(e, yMedian[m].get(), yDiff, (n == 1) + (k < 20 ? k & ~1u : 20));
        yMedian[m].add(yDiff);
        // z's context follows the mean length of the x and y corrections: 9 and 6 give 7, rounded
        // down to 6, plus 1 for a single return.
        k = (dx.k + dy.k) / 2;
        const int32_t height = getI32(item + 8);
        // Predicted from the last height at the same return level, not from the previous record,
        // which may be another return of the pulse at a quite different height.
        z.encode(e, lastHeight[l], height, (n == 1) + (k < 18 ? k & ~1u : 18));
        lastHeight[l] = height;
        std::memcpy(last, item, 20);
    }
};

// GPS time (item version 2): up to four interleaved sequences of times,
// each coded as a multiple of its last difference plus a correction.
struct GpsTimeEncoder {
    // The symbols of multi: 0 to 500 are the multiples themselves, 501 to 510 the multiples -1 to
    // -10, 511 an unchanged time, 512 a new sequence, and 513 to 515 a switch to the sequence 1 to
    // 3 places on.
    static const int kMulti = 500, kMultiMinus = -10;
    static const uint32_t kUnchanged = kMulti - kMultiMinus + 1, kCodeFull = kMulti - kMultiMinus + 2;
    static const uint32_t kSymbols = kMulti - kMultiMinus + 6;

    // zeroDiff serves while a sequence has no difference to multiply. Its symbols: 0 for the same
    // time, 1 for a 32-bit difference, 2 for a new sequence, 3 to 5 for a switch.
    LazSymbolModel multi, zeroDiff;
    LazIntegerCoder coder;
    // last is the current sequence, next the slot opened most recently. They part when encode()
    // switches back to an older sequence.
    uint32_t last = 0, next = 0;
    // Times are handled as the bit patterns of their doubles, so differences are exact integers.
    int64_t lastTime[4];
    int32_t lastDiff[4];
    int32_t extremes[4];

    void setup() {
        multi.setup(kSymbols);
        zeroDiff.setup(6);
        coder.setup(32, 9);
    }

    void start(const uint8_t* item) {
        multi.reset();
        zeroDiff.reset();
        coder.reset();
        last = next = 0;
        for (int i = 0; i < 4; i++) lastTime[i] = 0, lastDiff[i] = 0, extremes[i] = 0;
        // Only sequence 0 starts from the raw record's time; the others start from 0.
        lastTime[0] = (int64_t)get64(item);
    }

    // Multiplied unsigned, as a large multiple of a large difference may pass 32 bits and must
    // then wrap.
    static int32_t times(int32_t a, int32_t b) { return (int32_t)((uint32_t)a * (uint32_t)b); }

    // A new sequence: the high 32 bits against the last time's, the low raw.
    void startSequence(LazEncoder& e, int64_t time) {
        coder.encode(e, (int32_t)((uint64_t)lastTime[last] >> 32), (int32_t)((uint64_t)time >> 32), 8);
        e.writeInt((uint32_t)(uint64_t)time);
        // Slots are taken in turn, so a fifth sequence overwrites the one opened longest ago.
        // encode() stores the time into the new slot after the call.
        next = (next + 1) & 3;
        last = next;
        lastDiff[last] = 0;
        extremes[last] = 0;
    }

    // The sequence (1 to 3 after the current) whose last time is within
    // 32 bits of time, or 0.
    uint32_t otherSequence(int64_t time) const {
        for (uint32_t i = 1; i < 4; i++) {
            // The cast back and forth leaves d unchanged only when it fits 32 signed bits. The
            // nearest slot that passes wins.
            const int64_t d = (int64_t)((uint64_t)time - (uint64_t)lastTime[(last + i) & 3]);
            if (d == (int64_t)(int32_t)d) return i;
        }
        return 0;
    }

    // Counts the differences that the multiples served badly. The fourth since the last reset
    // becomes the new lastDiff, so a single gap doesn't disturb the rhythm but a lasting change of
    // pace is picked up.
    void countExtreme(int32_t diff) {
        if (++extremes[last] > 3) {
            lastDiff[last] = diff;
            extremes[last] = 0;
        }
    }

    void encode(LazEncoder& e, const uint8_t* item) {
        const int64_t time = (int64_t)get64(item);
        // Goes round again only after a switch of sequence. otherSequence() has made sure that the
        // time is within 32 bits of the new sequence's last, so the second pass ends in one of the
        // branches that return.
        for (;;) {
            // Near 305000 seconds a double's steps are 2^-34 s. Pulses 5 microseconds apart thus
            // differ by about 85899, while a gap of 2 seconds is about 3.4e10, too wide for 32
            // bits, and needs another sequence.
            const int64_t wide = (int64_t)((uint64_t)time - (uint64_t)lastTime[last]);
            const int32_t diff = (int32_t)wide;
            const bool fits = wide == (int64_t)diff;
            if (lastDiff[last] == 0) {
                if (time == lastTime[last]) {
                    e.encodeSymbol(zeroDiff, 0);
                    return;
                }
                if (fits) {
                    e.encodeSymbol(zeroDiff, 1);
                    coder.encode(e, 0, diff, 0);
                    // Never zero here, since an equal time has returned above; later times of this
                    // sequence therefore go through the multiples.
                    lastDiff[last] = diff;
                    extremes[last] = 0;
                } else if (const uint32_t i = otherSequence(time)) {
                    e.encodeSymbol(zeroDiff, i + 2);
                    last = (last + i) & 3;
                    continue;
                } else {
                    e.encodeSymbol(zeroDiff, 2);
                    startSequence(e, time);
                }
                lastTime[last] = time;
                return;
            }
            // A repeated time, as the returns of one pulse have, leaves lastDiff and the count of
            // extremes alone.
            if (time == lastTime[last]) {
                e.encodeSymbol(multi, kUnchanged);
            } else if (fits) {
                // Every ratio past the coded multiples codes alike; the clamp
                // keeps the rounding inside int32.
                float ratio = (float)diff / (float)lastDiff[last];
                ratio = ratio > 1e9f ? 1e9f : ratio < -1e9f ? -1e9f : ratio;
                // Rounds halves away from zero: 2.5 gives 3 and -2.5 gives -3. Ratios strictly
                // between -0.5 and 0.5 give 0.
                const int32_t k = ratio >= 0 ? (int32_t)(ratio + 0.5f) : (int32_t)(ratio - 0.5f);
                if (k == 1) {
                    e.encodeSymbol(multi, 1);
                    coder.encode(e, lastDiff[last], diff, 1);
                    extremes[last] = 0;
                } else if (k > 0) {
                    if (k < kMulti) {
                        e.encodeSymbol(multi, (uint32_t)k);
                        // With lastDiff 85899 and diff 171799 the ratio rounds to 2, the
                        // prediction is 171798, and a correction of 1 is left to code. lastDiff
                        // itself stays as it is.
                        coder.encode(e, times(k, lastDiff[last]), diff, k < 10 ? 2 : 3);
                    } else {
                        e.encodeSymbol(multi, kMulti);
                        // Ratios of 500 and more share this symbol, so the correction carries the
                        // rest of the difference.
                        coder.encode(e, times(kMulti, lastDiff[last]), diff, 4);
                        countExtreme(diff);
                    }
                } else if (k < 0) {
                    if (k > kMultiMinus) {
                        e.encodeSymbol(multi, (uint32_t)(kMulti - k));
                        coder.encode(e, times(k, lastDiff[last]), diff, 5);
                    } else {
                        e.encodeSymbol(multi, (uint32_t)(kMulti - kMultiMinus));
                        coder.encode(e, times(kMultiMinus, lastDiff[last]), diff, 6);
                        countExtreme(diff);
                    }
                } else {
                    // The difference is tiny beside lastDiff, so it is coded against 0. It counts
                    // as an extreme, since a lastDiff that has become too large should give way.
                    e.encodeSymbol(multi, 0);
                    coder.encode(e, 0, diff, 7);
                    countExtreme(diff);
                }
            } else if (const uint32_t i = otherSequence(time)) {
                e.encodeSymbol(multi, kCodeFull + i);
                last = (last + i) & 3;
                continue;
            } else {
                e.encodeSymbol(multi, kCodeFull);
                startSequence(e, time);
            }
            // After startSequence() last names the new slot, so the time goes there and the old
            // sequence keeps its own.
            lastTime[last] = time;
            return;
        }
    }
};

// RGB (item version 2): which bytes changed, then each changed byte of red
// against the last, and of green and blue against the last plus red's change.
struct RgbEncoder {
    // used codes seven flag bits. The models of diff go by channel, low byte before high: 0 and 1
    // for red, 2 and 3 for green, 4 and 5 for blue.
    LazSymbolModel used, diff[6];
    uint16_t last[3];

    void setup() {
        used.setup(128);
        for (LazSymbolModel& m : diff) m.setup(256);
    }
    void start(const uint8_t* item) {
        used.reset();
        for (LazSymbolModel& m : diff) m.reset();
        for (int c = 0; c < 3; c++) last[c] = get16(item + 2 * c);
    }
    void encode(LazEncoder& e, const uint8_t* item) {
        uint16_t now[3];
        for (int c = 0; c < 3; c++) now[c] = get16(item + 2 * c);
        // Bits 0 to 5 flag the changed bytes in the order of diff, and bit 6 a colour that isn't
        // grey. If just the three high bytes change, that is 2 + 8 + 32 = 42, plus 64 unless the
        // new colour is grey.
        uint32_t sym = 0;
        for (int c = 0; c < 3; c++) {
            sym |= (uint32_t)((last[c] & 0xFF) != (now[c] & 0xFF)) << 2 * c;
            sym |= (uint32_t)((last[c] & 0xFF00) != (now[c] & 0xFF00)) << (2 * c + 1);
        }
        // For grey, green and blue equal red, so a decoder copies red and nothing is coded for
        // them, even where their change bits are set.
        const bool grey = now[0] == now[1] && now[0] == now[2];
        sym |= (uint32_t)!grey << 6;
        e.encodeSymbol(used, sym);
        // These stay 0 when the red byte is unchanged, and green is then predicted as its own last
        // value.
        int lowDiff = 0, highDiff = 0;
        if (sym & 1) {
            lowDiff = (now[0] & 0xFF) - (last[0] & 0xFF);
            e.encodeSymbol(diff[0], foldByte(lowDiff));
        }
        if (sym & 2) {
            highDiff = (now[0] >> 8) - (last[0] >> 8);
            e.encodeSymbol(diff[1], foldByte(highDiff));
        }
        if (sym & 64) {
            // Clamping keeps the prediction a byte: a last green of 200 with red up by 70 predicts
            // 255.
            if (sym & 4) e.encodeSymbol(diff[2], foldByte((now[1] & 0xFF) - clampByte(lowDiff + (last[1] & 0xFF))));
            if (sym & 16) {
                // Blue follows the mean of red's and green's changes, truncated towards zero: +10
                // and +5 predict +7. The low bytes of both channels' models thus depend on values
                // coded earlier, so this order is part of the format.
                lowDiff = (lowDiff + (now[1] & 0xFF) - (last[1] & 0xFF)) / 2;
                e.encodeSymbol(diff[4], foldByte((now[2] & 0xFF) - clampByte(lowDiff + (last[2] & 0xFF))));
            }
            if (sym & 8) e.encodeSymbol(diff[3], foldByte((now[1] >> 8) - clampByte(highDiff + (last[1] >> 8))));
            if (sym & 32) {
                highDiff = (highDiff + (now[1] >> 8) - (last[1] >> 8)) / 2;
                e.encodeSymbol(diff[5], foldByte((now[2] >> 8) - clampByte(highDiff + (last[2] >> 8))));
            }
        }
        for (int c = 0; c < 3; c++) last[c] = now[c];
    }
};

// Extra bytes (item version 2): each byte against the last record's.
struct ByteEncoder {
    // One model for each byte position, as neighbouring extra bytes may hold unrelated values.
    std::vector<LazSymbolModel> models;
    std::vector<uint8_t> last;

    void setup(size_t n) {
        models.resize(n);
        for (LazSymbolModel& m : models) m.setup(256);
        last.assign(n, 0);
    }
    void start(const uint8_t* item) {
        for (LazSymbolModel& m : models) m.reset();
        std::memcpy(last.data(), item, last.size());
    }
    void encode(LazEncoder& e, const uint8_t* item) {
        for (size_t i = 0; i < last.size(); i++) {
            e.encodeSymbol(models[i], foldByte(item[i] - last[i]));
            last[i] = item[i];
        }
    }
};

const int kRecordBytes[4] = {20, 28, 26, 34};

}  // namespace

struct LazItemEncoders {
    // Shared by the item encoders, so a record's items follow one another within a single stream.
    LazEncoder encoder;
    Point10Encoder point;
    GpsTimeEncoder gps;
    RgbEncoder rgb;
    ByteEncoder extra;
    bool hasGps = false, hasRgb = false;
    size_t rgbAt = 0, extraAt = 0;

    void setup(int format, size_t extraBytes) {
        hasGps = format == 1 || format == 3;
        hasRgb = format == 2 || format == 3;
        rgbAt = hasGps ? 28 : 20;
        extraAt = (size_t)kRecordBytes[format];
        point.setup();
        if (hasGps) gps.setup();
        if (hasRgb) rgb.setup();
        extra.setup(extraBytes);
    }
    void start(const uint8_t* record) {
        point.start(record);
        if (hasGps) gps.start(record + 20);
        if (hasRgb) rgb.start(record + rgbAt);
        if (!extra.last.empty()) extra.start(record + extraAt);
        // The raw first record never enters this stream; addLazRecords() appends it to the output
        // itself.
        encoder.start();
    }
    void encode(const uint8_t* record) {
        // The order must match the items laszipVlr() lists, because a decoder works through that
        // list for each record.
        point.encode(encoder, record);
        if (hasGps) gps.encode(encoder, record + 20);
        if (hasRgb) rgb.encode(encoder, record + rgbAt);
        if (!extra.last.empty()) extra.encode(encoder, record + extraAt);
    }
};

LazWriter::LazWriter() = default;
LazWriter::~LazWriter() = default;

int lazRecordBytes(int format) { return format >= 0 && format <= 3 ? kRecordBytes[format] : 0; }

namespace {

bool flush(LazWriter* w, std::string* error) {
    if (w->file) {
        if (!w->pending.empty() && std::fwrite(w->pending.data(), 1, w->pending.size(), w->file) != w->pending.size()) {
            // From now on addLazRecords() and closeLazWriter() refuse to go on, as the file may
            // hold part of the pending bytes.
            w->failed = true;
            return fail(error, "couldn't write the LAZ file (is the disk full?).");
        }
    } else {
        w->memory->insert(w->memory->end(), w->pending.begin(), w->pending.end());
    }
    w->pending.clear();
    return true;
}

void append(LazWriter* w, const uint8_t* bytes, size_t n) {
    w->pending.insert(w->pending.end(), bytes, bytes + n);
    // Counts bytes still pending as well, so it is the file offset of the next byte whether or not
    // flush() has run.
    w->position += n;
}

std::vector<uint8_t> laszipVlr(const LazWriteOptions& o) {
    struct Item {
        uint16_t type, size;
    };
    Item items[4];
    int n = 0;
    items[n++] = {ITEM_POINT10, 20};
    if (o.format == 1 || o.format == 3) items[n++] = {ITEM_GPSTIME11, 8};
    if (o.format == 2 || o.format == 3) items[n++] = {ITEM_RGB12, 6};
    if (o.extraBytes > 0) items[n++] = {ITEM_BYTE, (uint16_t)o.extraBytes};
    // 34 fixed bytes and 6 for each item: format 3 with extra bytes has four items, so 34 + 24 =
    // 58.
    const size_t payload = 34 + 6 * (size_t)n;
    std::vector<uint8_t> v(kVlrHeaderBytes + payload, 0);
    std::memcpy(v.data() + 2, "laszip encoded", 14);
    put16(v.data() + 18, kLaszipRecordId);
    put16(v.data() + 20, (uint32_t)payload);
    std::memcpy(v.data() + 22, "compression of the points", 25);
    uint8_t* p = v.data() + kVlrHeaderBytes;
    put16(p, 2);   // compressor: point-wise, chunked
    put16(p + 2, 0);  // coder: arithmetic
    p[4] = 2, p[5] = 2;  // version 2.2, revision 0
    put16(p + 6, 0);
    put32(p + 8, 0);  // options
    put32(p + 12, o.chunkSize);
    put64(p + 16, ~0ull);  // no special EVLRs: -1 and -1
    put64(p + 24, ~0ull);
    put16(p + 32, (uint32_t)n);
    for (int i = 0; i < n; i++) {
        put16(p + 34 + 6 * i, items[i].type);
        put16(p + 36 + 6 * i, items[i].size);
        put16(p + 38 + 6 * i, 2);
    }
    return v;
}

// Called twice: by open() with zero counts to hold the place, and by closeLazWriter() with the
// final ones. The length is the same both times, so the second overwrites the first exactly.
void makeHeader(const LazWriter* w, uint8_t* h) {
    const LazWriteOptions& o = w->options;
    std::memset(h, 0, kHeaderBytes);
    std::memcpy(h, "LASF", 4);
    put16(h + 4, o.fileSourceId);
    put16(h + 6, o.globalEncoding);
    h[24] = 1, h[25] = 2;
    std::memcpy(h + 26, o.systemId.data(), o.systemId.size() < 32 ? o.systemId.size() : 32);
    std::memcpy(h + 58, o.software.data(), o.software.size() < 32 ? o.software.size() : 32);
    put16(h + 90, o.creationDay);
    put16(h + 92, o.creationYear);
    put16(h + 94, kHeaderBytes);
    put32(h + 96, (uint32_t)w->pointStart);
    // One more than the caller's VLRs, for the laszip VLR that open() appends after them.
    put32(h + 100, o.vlrCount + 1);
    // The top bit marks the points as compressed: format 3 becomes 0x83.
    h[104] = (uint8_t)(o.format | 0x80);
    put16(h + 105, (uint32_t)w->recordLength);
    put32(h + 107, (uint32_t)w->count);
    for (int r = 0; r < 5; r++) put32(h + 111 + 4 * r, (uint32_t)w->pointsByReturn[r]);
    for (int k = 0; k < 3; k++) {
        putDouble(h + 131 + 8 * k, o.scale[k]);
        putDouble(h + 155 + 8 * k, o.offset[k]);
        // The header wants the maximum before the minimum for each axis. With no points neither
        // has been set, so zeros are written.
        putDouble(h + 179 + 16 * k, w->count ? w->max[k] * o.scale[k] + o.offset[k] : 0);
        putDouble(h + 187 + 16 * k, w->count ? w->min[k] * o.scale[k] + o.offset[k] : 0);
    }
}

bool open(LazWriter* w, const LazWriteOptions& o, std::string* error) {
    if (o.format < 0 || o.format > 3) return fail(error, "point format " + std::to_string(o.format) + " is not written as LAZ (0 to 3 are).");
    // The header and the VLR hold these lengths in 16 bits.
    if (o.extraBytes < 0 || o.extraBytes + kRecordBytes[o.format] > 65535)
        return fail(error, "a record can't hold " + std::to_string(o.extraBytes) + " extra bytes.");
    if (o.chunkSize == 0) return fail(error, "a chunk needs at least one point.");
    for (int k = 0; k < 3; k++)
        if (!std::isfinite(o.scale[k]) || o.scale[k] == 0 || !std::isfinite(o.offset[k]))
            return fail(error, "the scale or offset is not a usable number.");
    w->options = o;
    w->recordLength = (size_t)(kRecordBytes[o.format] + o.extraBytes);
    w->count = 0;
    w->inChunk = 0;
    w->chunkBytes.clear();
    for (uint64_t& n : w->pointsByReturn) n = 0;
    w->position = 0;
    w->pending.clear();
    w->failed = false;
    w->items.reset(new LazItemEncoders);
    w->items->setup(o.format, (size_t)o.extraBytes);
    // The encoder's bytes of a chunk, most of them at once.
    const uint64_t chunkGuess = (uint64_t)o.chunkSize * w->recordLength;
    // Reserves the chunk's uncompressed size, but at most 64 MiB, so that a huge chunk size
    // doesn't claim its memory up front.
    w->items->encoder.bytes.reserve((size_t)(chunkGuess < (64u << 20) ? chunkGuess : 64u << 20));

    uint8_t header[kHeaderBytes];
    const std::vector<uint8_t> vlr = laszipVlr(o);
    // Has to be known before makeHeader(), which writes it as the offset of the point data. The
    // 8-byte table offset lies there, ahead of the first chunk.
    w->pointStart = kHeaderBytes + o.vlrs.size() + vlr.size();
    makeHeader(w, header);
    append(w, header, kHeaderBytes);
    append(w, o.vlrs.data(), o.vlrs.size());
    append(w, vlr.data(), vlr.size());
    const uint8_t tableOffset[8] = {0, 0, 0, 0, 0, 0, 0, 0};  // known at the end
    append(w, tableOffset, 8);
    return true;
}

bool endChunk(LazWriter* w, std::string* error) {
    LazEncoder& e = w->items->encoder;
    e.finish();
    // The raw first record was appended when the chunk began, so its length is added to that of
    // the stream.
    const uint64_t bytes = w->recordLength + e.bytes.size();
    if (bytes > 0xFFFFFFFFu) return fail(error, "a chunk holds more than 4 GiB; make the chunks smaller.");
    w->chunkBytes.push_back((uint32_t)bytes);
    append(w, e.bytes.data(), e.bytes.size());
    w->inChunk = 0;
    return true;
}

}  // namespace

// The file should be empty and at its start, as offsets are counted from 0. It stays the caller's
// to close.
bool openLazWriter(LazWriter* w, std::FILE* file, const LazWriteOptions& options, std::string* error) {
    w->file = file;
    w->memory = nullptr;
    return open(w, options, error);
}

bool openLazWriter(LazWriter* w, std::vector<uint8_t>* memory, const LazWriteOptions& options, std::string* error) {
    w->file = nullptr;
    w->memory = memory;
    // The vector is only pointed to, so it must outlive the writer and be left alone until
    // closeLazWriter().
    memory->clear();
    return open(w, options, error);
}

bool addLazRecords(LazWriter* w, const uint8_t* records, size_t count, std::string* error) {
    if (w->failed || !w->items) return fail(error, "the LAZ writer is not open.");
    LazItemEncoders& items = *w->items;
    for (size_t i = 0; i < count; i++) {
        const uint8_t* record = records + i * w->recordLength;
        for (int k = 0; k < 3; k++) {
            const int32_t v = getI32(record + 4 * k);
            // The first record sets both bounds, which is why open() needn't reset them.
            if (w->count == 0 || v < w->min[k]) w->min[k] = v;
            if (w->count == 0 || v > w->max[k]) w->max[k] = v;
        }
        const int r = record[14] & 7;
        // LAS 1.2 has counters for returns 1 to 5; other return numbers count only towards the
        // total.
        if (r >= 1 && r <= 5) w->pointsByReturn[r - 1]++;
        w->count++;
        // A full chunk is ended when the next record arrives, so no empty chunk is ever written.
        // Five records in chunks of 2 end chunks at the third and fifth record, and
        // closeLazWriter() ends the last.
        if (w->inChunk == w->options.chunkSize && !endChunk(w, error)) return false;
        if (w->inChunk == 0) {
            append(w, record, w->recordLength);
            items.start(record);
        } else {
            items.encode(record);
        }
        w->inChunk++;
    }
    if (w->count > 0xFFFFFFFFu) return fail(error, "LAS 1.2 counts at most 4294967295 points.");
    if (w->pending.size() >= kFlushBytes) return flush(w, error);
    return true;
}

bool closeLazWriter(LazWriter* w, std::string* error) {
    if (w->failed || !w->items) return fail(error, "the LAZ writer is not open.");
    if (w->inChunk > 0 && !endChunk(w, error)) return false;
    // Taken after the last chunk and before the table's first byte, for the offset that is filled
    // in below.
    const uint64_t tableStart = w->position;
    uint8_t tableHead[8];
    put32(tableHead, 0);  // version
    put32(tableHead + 4, (uint32_t)w->chunkBytes.size());
    append(w, tableHead, 8);
    if (!w->chunkBytes.empty()) {
        LazEncoder e;
        e.start();
        LazIntegerCoder sizes;
        sizes.setup(32, 2);
        // Each size is predicted by the one before it, and the first by 0: sizes of 1000, 1010 and
        // 990 leave corrections of 1000, 10 and -20.
        for (size_t i = 0; i < w->chunkBytes.size(); i++)
            sizes.encode(e, i ? (int32_t)w->chunkBytes[i - 1] : 0, (int32_t)w->chunkBytes[i], 1);
        e.finish();
        append(w, e.bytes.data(), e.bytes.size());
    }
    // The pending bytes have to be out before the header is overwritten; a small output is still
    // wholly pending here.
    if (!flush(w, error)) return false;

    uint8_t header[kHeaderBytes], offset[8];
    makeHeader(w, header);
    put64(offset, tableStart);
    // Marks the writer as closed: further calls find no items and fail until it is opened again.
    w->items.reset();
    if (w->memory) {
        std::memcpy(w->memory->data(), header, kHeaderBytes);
        std::memcpy(w->memory->data() + w->pointStart, offset, 8);
        return true;
    }
    // Goes back to fill in the header and the table offset, and flushes so that a write error
    // shows up here. The file is left positioned after the offset, not at its end.
    if (!seekFile(w->file, 0) || std::fwrite(header, 1, kHeaderBytes, w->file) != kHeaderBytes ||
        !seekFile(w->file, (int64_t)w->pointStart) || std::fwrite(offset, 1, 8, w->file) != 8 ||
        std::fflush(w->file) != 0)
        return fail(error, "couldn't write the LAZ file's header (is it a seekable file?).");
    return true;
}

bool writeLaz(const LazWriteOptions& options, const uint8_t* records, size_t count, std::vector<uint8_t>* out,
              std::string* error) {
    LazWriter w;
    // Stops at the first step that fails; out may then hold an incomplete file.
    return openLazWriter(&w, out, options, error) && addLazRecords(&w, records, count, error) &&
           closeLazWriter(&w, error);
}
