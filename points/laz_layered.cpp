/*
 * Decodes chunks in which the parts of a point are coded as separate streams, called layers. A
 * setup pass turns the item list into item states and layer slots; decoding then copies the raw
 * first record, reads the count and layer sizes, starts the layers' decoders and rebuilds the
 * other records one by one. The point item comes first in a record because it sets the scanner
 * channel, which selects the models of the items after it. Damage inside a layer is checked after
 * the last record, so a failed call can leave wrong records behind.
 */
#include "points/laz_layered.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "points/laz_coder.h"
#include "points/laz_predict.h"

namespace {

// Item types of the compression VLR that this compressor codes.
const uint16_t kItemByte14 = 14, kItemPoint14 = 10, kItemRgb14 = 11, kItemRgbNir14 = 12, kItemWave14 = 13;
const uint32_t kChannels = 4;  // scanner channels, each with its own context

// The time coder's multipliers of the last difference: 1 to kTimeMulti,
// kTimeMultiMinus to -1, then a full time, then switches of sequence.
const int32_t kTimeMulti = 500, kTimeMultiMinus = -10;
// 500 + 10 + 1 = 511. Symbols 0 to 510 lie below it as multiples, and the three above it, 512 to
// 514, switch to another sequence.
const uint32_t kTimeFull = (uint32_t)(kTimeMulti - kTimeMultiMinus + 1);
const uint32_t kTimeSymbols = kTimeFull + 4;

// The context of x and y from the number of returns n and the return r,
// merged into six classes (row n, column r).
const uint8_t kReturnClass[16][16] = {
    {0, 1, 2, 3, 4, 5, 3, 4, 4, 5, 5, 5, 5, 5, 5, 5}, {1, 0, 1, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3},
    {2, 1, 2, 4, 4, 4, 4, 4, 4, 4, 4, 3, 3, 3, 3, 3}, {3, 3, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4},
    {4, 3, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4}, {5, 3, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4},
    {3, 3, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4, 4}, {4, 3, 4, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4, 4},
    {4, 3, 4, 4, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4, 4}, {5, 3, 4, 4, 4, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4, 4},
    {5, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 4, 4, 4, 4, 4}, {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 4, 4, 4},
    {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 4, 4}, {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 4},
    {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5}, {5, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5},
};

// The context of z: how deep the return lies in its pulse, at most 7.
uint32_t returnDepth(uint32_t n, uint32_t r) {
    const uint32_t d = returnLevel(n, r);
    // The cap keeps the result inside the eight entries of lastZ.
    return d < 7 ? d : 7;
}

uint32_t get32(const uint8_t* p) {
    // Copying allows an unaligned p. The value comes out in the host's byte order, so the host has
    // to be little-endian like the record.
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// The fields of a format 6 record.
struct Point14 {
    int32_t x = 0, y = 0, z = 0;
    uint16_t intensity = 0;
    uint8_t returnNumber = 0, returns = 0;
    uint8_t classFlags = 0, channel = 0, scanDirection = 0, edge = 0;
    uint8_t classification = 0, userData = 0;
    int16_t scanAngle = 0;
    uint16_t pointSource = 0;
    uint64_t time = 0;         // the GPS time's bits
    bool timeChanged = false;  // in the point before, for the next one's context
};

// Unpacks the 30 bytes; writePoint14 is its inverse. Byte 15 holds four class flags, two channel
// bits, scan direction and edge: 0x93 gives flags 3, channel 1, direction 0, edge 1.
Point14 readPoint14(const uint8_t* p) {
    Point14 q;
    std::memcpy(&q.x, p, 4);
    std::memcpy(&q.y, p + 4, 4);
    std::memcpy(&q.z, p + 8, 4);
    std::memcpy(&q.intensity, p + 12, 2);
    q.returnNumber = p[14] & 15;
    q.returns = p[14] >> 4;
    q.classFlags = p[15] & 15;
    q.channel = (p[15] >> 4) & 3;
    q.scanDirection = (p[15] >> 6) & 1;
    q.edge = p[15] >> 7;
    q.classification = p[16];
    q.userData = p[17];
    std::memcpy(&q.scanAngle, p + 18, 2);
    std::memcpy(&q.pointSource, p + 20, 2);
    std::memcpy(&q.time, p + 22, 8);
    return q;
}

void writePoint14(const Point14& q, uint8_t* p) {
    std::memcpy(p, &q.x, 4);
    std::memcpy(p + 4, &q.y, 4);
    std::memcpy(p + 8, &q.z, 4);
    std::memcpy(p + 12, &q.intensity, 2);
    // Nothing is masked here, so every field must already fit its bits: a return number of 16
    // would spill into the number of returns. decodePoint keeps to this with & 15 and models of 16
    // symbols.
    p[14] = (uint8_t)(q.returnNumber | q.returns << 4);
    p[15] = (uint8_t)(q.classFlags | q.channel << 4 | q.scanDirection << 6 | q.edge << 7);
    p[16] = q.classification;
    p[17] = q.userData;
    std::memcpy(p + 18, &q.scanAngle, 2);
    std::memcpy(p + 20, &q.pointSource, 2);
    std::memcpy(p + 22, &q.time, 8);
}

// One layer: its bytes in the chunk and their decoder. A layer with no
// bytes holds a field that keeps its first point's value in the chunk.
struct Layer {
    // Points to a literal or into extraNames and is not owned.
    const char* name = "";
    uint32_t size = 0;
    const uint8_t* begin = nullptr;
    bool active = false;
    LazDecoder decoder;
};

// A symbol model set up at its first use after the context's start; the
// vectors stay allocated for later chunks.
struct LazyModel {
    LazSymbolModel model;
    bool ready = false;

    // The symbol count matters at the first use only, so callers pass the same count for a given
    // model each time.
    LazSymbolModel& get(uint32_t symbols) {
        if (!ready) {
            model.setup(symbols);
            ready = true;
        }
        return model;
    }
};

// The point item's models and last values of one scanner channel.
struct PointContext {
    // unused is set again for every chunk; allocated stays true across chunks and tells that the
    // models were set up and need just a reset.
    bool unused = true, allocated = false;
    Point14 last;
    // Eight entries: the place of the return in its pulse (0 to 3) times two, plus one if the GPS
    // time changed.
    uint16_t lastIntensity[8];
    // Twelve entries: six return classes times two, plus one if the GPS time changed.
    Median5 xDiff[12], yDiff[12];
    int32_t lastZ[8];
    LazSymbolModel changes[8], channel, returnGpsSame;
    LazyModel returns[16], returnNumber[16];
    LazIntegerCoder dx, dy, z, intensity, scanAngle, pointSource, time;
    LazyModel classification[64], flags[64], userData[64];
    // Up to four interleaved time sequences, each with its last time and
    // difference; last is the one in use, next the one a new time replaces.
    uint32_t lastSeq = 0, nextSeq = 0;
    uint64_t times[4];
    int32_t timeDiff[4], extremes[4];
    LazSymbolModel timeMulti, timeZeroDiff;
};

// The order of the layers in the chunk. decodePoint uses these values as indices into the layer
// list, which works because the point item is the first and its layers start at 0.
enum PointLayerIndex { L_XY, L_Z, L_CLASS, L_FLAGS, L_INTENSITY, L_ANGLE, L_USER, L_SOURCE, L_TIME, POINT_LAYERS };
const char* const kPointLayerNames[POINT_LAYERS] = {"returns and x/y", "z",           "classification",
                                                    "flags",           "intensity",   "scan angle",
                                                    "user data",       "point source", "GPS time"};

// The context state of the items after the point: their last values and
// models per channel. Version 3 keeps predicting from the last values of
// the channel it last started until it starts another; version 4 follows
// the channel the point names.
struct ItemContext {
    bool unused = true, allocated = false;
    // Large enough for the fixed-size items, of which the wave packet is the longest with 29
    // bytes; extra bytes of any length go to lastBytes.
    uint8_t last[32];
    std::vector<uint8_t> lastBytes;      // extra bytes: one a byte
    LazSymbolModel used, diff[6];        // RGB
    LazSymbolModel nirUsed, nirDiff[2];  // NIR
    LazSymbolModel packetIndex, offsetDiff[4];
    LazIntegerCoder offset, packetSize, returnPoint, xyz;
    int32_t lastOffsetDiff = 0;
    uint32_t lastOffsetSymbol = 0;
    std::vector<LazSymbolModel> bytes;
};

struct ItemState {
    uint16_t type = 0, size = 0, version = 0;
    uint32_t offset = 0;      // in the record
    uint32_t firstLayer = 0;  // in the decoder's list
    uint32_t current = 0;     // the channel of the models in use
    // Can differ from current in version 3, where a return to a known channel changes the models
    // but not the last values.
    uint32_t lastOwner = 0;   // the channel whose last values predict
    ItemContext contexts[kChannels];

    uint8_t* lastOf() { return type == kItemByte14 ? contexts[lastOwner].lastBytes.data() : contexts[lastOwner].last; }
};

}  // namespace

struct LazLayeredState {
    std::vector<ItemState> items;
    std::vector<Layer> layers;
    uint32_t recordBytes = 0;
    uint32_t current = 0;  // the point's scanner channel
    PointContext points[kChannels];
    bool timeDamaged = false;
    // Layer names point into this array, so it lives in the state for as long as the layers do.
    char extraNames[64][24];

    void startPointContext(uint32_t c, const Point14& from);
    void decodePoint(uint8_t* out);
    void decodeTime(LazDecoder& d, PointContext& c);
    void startItemContext(ItemState& it, uint32_t c, const uint8_t* from);
    void switchItem(ItemState& it);
    void decodeRgb(ItemState& it, uint8_t* out);
    void decodeWave(ItemState& it, uint8_t* out);
    void decodeBytes(ItemState& it, uint8_t* out);
};

// Prepares a channel's models and predicts its first point from the given one: the chunk's first
// point, or the last one of the channel just left.
void LazLayeredState::startPointContext(uint32_t index, const Point14& from) {
    PointContext& c = points[index];
    if (!c.allocated) {
        for (LazSymbolModel& m : c.changes) m.setup(128);
        c.channel.setup(3);
        c.returnGpsSame.setup(13);
        c.dx.setup(32, 2);
        c.dy.setup(32, 22);
        c.z.setup(32, 20);
        c.intensity.setup(16, 4);
        c.scanAngle.setup(16, 2);
        c.pointSource.setup(16);
        c.time.setup(32, 9);
        c.timeMulti.setup(kTimeSymbols);
        c.timeZeroDiff.setup(5);
        c.allocated = true;
    } else {
        for (LazSymbolModel& m : c.changes) m.reset();
        c.channel.reset();
        c.returnGpsSame.reset();
        c.dx.reset();
        c.dy.reset();
        c.z.reset();
        c.intensity.reset();
        c.scanAngle.reset();
        c.pointSource.reset();
        c.time.reset();
        c.timeMulti.reset();
        c.timeZeroDiff.reset();
    }
    // The lazy models are only marked, and set up again when a point needs them; few of these many
    // contexts may occur in a chunk.
    for (LazyModel& m : c.returns) m.ready = false;
    for (LazyModel& m : c.returnNumber) m.ready = false;
    for (int i = 0; i < 64; i++) c.classification[i].ready = c.flags[i].ready = c.userData[i].ready = false;
    for (int i = 0; i < 12; i++) {
        c.xDiff[i].reset();
        c.yDiff[i].reset();
    }
    for (int i = 0; i < 8; i++) {
        // All z and intensity histories start from the given point, so the first value at a new
        // depth is a correction to a nearby point and not to 0.
        c.lastZ[i] = from.z;
        c.lastIntensity[i] = from.intensity;
    }
    c.lastSeq = c.nextSeq = 0;
    // Sequence 0 gets the known time. The others stay at 0 until a full time starts them.
    c.times[0] = from.time;
    c.times[1] = c.times[2] = c.times[3] = 0;
    for (int i = 0; i < 4; i++) c.timeDiff[i] = c.extremes[i] = 0;
    c.last = from;
    c.last.timeChanged = false;
    c.unused = false;
}

void LazLayeredState::decodeTime(LazDecoder& d, PointContext& c) {
    // A sequence switch is followed by a time in the new sequence; a
    // damaged stream could chain switches without end.
    for (int switches = 0; switches < 8; switches++) {
        // A reference to the context's own field, so assigning to s switches the sequence for the
        // points that follow as well.
        uint32_t& s = c.lastSeq;
        bool full = false;
        if (c.timeDiff[s] == 0) {
            // Used while the sequence has no difference: 0 codes a new difference, 1 a full time,
            // 2 to 4 move on by 1 to 3 sequences. No symbol means unchanged, since the point's
            // flags say that already.
            const uint32_t multi = d.decodeSymbol(c.timeZeroDiff);
            if (multi == 0) {
                c.timeDiff[s] = c.time.decode(d, 0, 0);
                c.times[s] += (uint64_t)(int64_t)c.timeDiff[s];
                c.extremes[s] = 0;
                return;
            }
            if (multi >= 2) {
                s = (s + multi - 1) & 3;
                continue;
            }
            full = true;
        } else {
            const uint32_t multi = d.decodeSymbol(c.timeMulti);
            if (multi == 1) {
                // The time advances, but timeDiff keeps its value; small drifts do not change the
                // base of the multiples.
                c.times[s] += (uint64_t)(int64_t)c.time.decode(d, c.timeDiff[s], 1);
                c.extremes[s] = 0;
                return;
            }
            if (multi < kTimeFull) {
                // The prediction wraps in 32 bits, as the encoder's does.
                auto times = [&](int32_t m) { return (int32_t)(uint32_t)((int64_t)m * c.timeDiff[s]); };
                int32_t diff;
                bool extreme = false;
                if (multi == 0) {
                    diff = c.time.decode(d, 0, 7);
                    extreme = true;
                } else if (multi < (uint32_t)kTimeMulti) {
                    diff = c.time.decode(d, times((int32_t)multi), multi < 10 ? 2 : 3);
                } else if (multi == (uint32_t)kTimeMulti) {
                    diff = c.time.decode(d, times(kTimeMulti), 4);
                    extreme = true;
                } else {
                    // Symbols 501 to 510 mean -1 to -10: for 503, m = -3, and a difference of 100
                    // predicts -300.
                    const int32_t m = kTimeMulti - (int32_t)multi;
                    if (m > kTimeMultiMinus) {
                        diff = c.time.decode(d, times(m), 5);
                    } else {
                        diff = c.time.decode(d, times(kTimeMultiMinus), 6);
                        extreme = true;
                    }
                }
                // A multiplier at an end of its range, seen often, becomes
                // the new difference.
                if (extreme && ++c.extremes[s] > 3) {
                    c.timeDiff[s] = diff;
                    c.extremes[s] = 0;
                }
                c.times[s] += (uint64_t)(int64_t)diff;
                return;
            }
            if (multi > kTimeFull) {
                // Around the ring of four: from sequence 3, symbol 512 gives (3 + 512 - 511) & 3 =
                // 0.
                s = (s + multi - kTimeFull) & 3;
                continue;
            }
            full = true;
        }
        if (full) {
            // A time far from every sequence: its top 32 bits predicted
            // from the last time's, the rest raw, in a new sequence.
            c.nextSeq = (c.nextSeq + 1) & 3;
            // s still names the old sequence here, as its top half is the prediction. It moves to
            // the new slot only after both halves are read.
            const uint32_t high = (uint32_t)c.time.decode(d, (int32_t)(uint32_t)(c.times[s] >> 32), 8);
            c.times[c.nextSeq] = (uint64_t)high << 32 | d.readInt();
            s = c.nextSeq;
            c.timeDiff[s] = 0;
            c.extremes[s] = 0;
            return;
        }
    }
    // Reached after eight switches in a row without a time. The flag makes decode() report the
    // time layer as damaged after the last record.
    timeDamaged = true;
}

// Decodes one point, first the flags, channel and returns, since these choose the contexts of all
// the fields after them. Each field then comes from its own layer, or keeps the channel's last
// value if that layer is inactive.
void LazLayeredState::decodePoint(uint8_t* out) {
    LazDecoder& xy = layers[L_XY].decoder;
    PointContext* c = &points[current];
    const Point14& before = c->last;
    // The context is 0 to 7: 1 for a first return, 2 for a last one, 4 if the time changed. A
    // single return after a changed time gives 1 + 2 + 4 = 7.
    uint32_t lastReturn = (before.returnNumber == 1 ? 1 : 0) + (before.returnNumber >= before.returns ? 2 : 0);
    lastReturn += before.timeChanged ? 4 : 0;
    const uint32_t changes = xy.decodeSymbol(c->changes[lastReturn]);
    if (changes & 64) {
        // The symbol is 0 to 2 and 1 is added, so the result always differs from the current
        // channel: from channel 3, symbol 0 gives 4 % 4 = 0.
        const uint32_t channel = (current + xy.decodeSymbol(c->channel) + 1) % kChannels;
        // A channel first seen in the chunk starts from the point before.
        if (points[channel].unused) startPointContext(channel, c->last);
        current = channel;
        c = &points[channel];
        // A context just started was copied from another channel's point and still carries that
        // channel's number.
        c->last.channel = (uint8_t)channel;
    }
    // Holds this channel's last point and is changed in place, so a field not decoded below keeps
    // its old value.
    Point14& p = c->last;
    const bool sourceChanged = changes & 32, timeChanged = changes & 16, angleChanged = changes & 8;

    uint32_t n = p.returns, r = p.returnNumber;
    // The model is chosen by the old number of returns; n and p.returns take the new one
    // afterwards.
    if (changes & 4) n = p.returns = (uint8_t)xy.decodeSymbol(c->returns[n].get(16));
    switch (changes & 3) {
        case 0: break;
        // The return number steps on by one, modulo 16; adding 15 in the next case steps back by
        // one, so 0 becomes 15.
        case 1: r = (r + 1) & 15; break;
        case 2: r = (r + 15) & 15; break;
        default:
            // With a new time the return number is coded outright. With the same time it is a step
            // of 2 to 14, which is why 13 symbols suffice: steps of 0, 1 and 15 (one back) have
            // cases of their own.
            if (timeChanged) r = xy.decodeSymbol(c->returnNumber[r].get(16));
            else r = (r + xy.decodeSymbol(c->returnGpsSame) + 2) & 15;
    }
    p.returnNumber = (uint8_t)r;

    // The class is at most 5, so this is at most 11 and fits the twelve medians.
    const uint32_t xyContext = (uint32_t)kReturnClass[n][r] << 1 | (timeChanged ? 1 : 0);
    const uint32_t single = n == 1 ? 1 : 0;
    int32_t diff = c->dx.decode(xy, c->xDiff[xyContext].get(), single);
    p.x = (int32_t)((uint32_t)p.x + (uint32_t)diff);
    c->xDiff[xyContext].add(diff);
    uint32_t k = c->dx.k;
    // The low bit of k makes way for single: k = 9 gives context 9 for a single return and 8
    // otherwise. The highest is 21, within the 22 contexts of dy.
    diff = c->dy.decode(xy, c->yDiff[xyContext].get(), single + (k < 20 ? k & ~1u : 20));
    p.y = (int32_t)((uint32_t)p.y + (uint32_t)diff);
    c->yDiff[xyContext].add(diff);

    if (layers[L_Z].active) {
        // Both k values are those of this point's x and y, so z has to follow them although it has
        // its own layer.
        k = (c->dx.k + c->dy.k) / 2;
        const uint32_t depth = returnDepth(n, r);
        p.z = c->z.decode(layers[L_Z].decoder, c->lastZ[depth], single + (k < 18 ? k & ~1u : 18));
        c->lastZ[depth] = p.z;
    }
    // single (3), first (1), last (2) or intermediate (0) return
    const uint32_t place = (r == 1 ? 1 : 0) + (r >= n ? 2 : 0);
    if (layers[L_CLASS].active) {
        // The low five bits of the old class and the single-return bit make 64 contexts; class 2
        // on a single return gives 5. Classes that differ by 32 share a context.
        const uint32_t m = (uint32_t)(p.classification & 31) << 1 | (place == 3 ? 1 : 0);
        p.classification = (uint8_t)layers[L_CLASS].decoder.decodeSymbol(c->classification[m].get(256));
    }
    if (layers[L_FLAGS].active) {
        // The old flags packed into six bits pick the model, and the new symbol has the same
        // layout.
        const uint32_t m = (uint32_t)p.edge << 5 | (uint32_t)p.scanDirection << 4 | p.classFlags;
        const uint32_t f = layers[L_FLAGS].decoder.decodeSymbol(c->flags[m].get(64));
        p.edge = (f >> 5) & 1;
        p.scanDirection = (f >> 4) & 1;
        p.classFlags = f & 15;
    }
    if (layers[L_INTENSITY].active) {
        const uint32_t m = place << 1 | (timeChanged ? 1 : 0);
        // The prediction is the last intensity in the same situation, not that of the point
        // before; for this reason each of the eight entries is updated on its own.
        p.intensity = (uint16_t)c->intensity.decode(layers[L_INTENSITY].decoder, c->lastIntensity[m], place);
        c->lastIntensity[m] = p.intensity;
    }
    if (layers[L_ANGLE].active && angleChanged)
        p.scanAngle = (int16_t)c->scanAngle.decode(layers[L_ANGLE].decoder, p.scanAngle, timeChanged ? 1 : 0);
    // Four neighbouring values share a model, which makes 64 of them for a byte.
    if (layers[L_USER].active)
        p.userData = (uint8_t)layers[L_USER].decoder.decodeSymbol(c->userData[p.userData / 4].get(256));
    if (layers[L_SOURCE].active && sourceChanged)
        p.pointSource = (uint16_t)c->pointSource.decode(layers[L_SOURCE].decoder, p.pointSource);
    // If the time did not change, the layer is not touched and p.time stays as it was in this
    // channel.
    if (layers[L_TIME].active && timeChanged) {
        decodeTime(layers[L_TIME].decoder, *c);
        p.time = c->times[c->lastSeq];
    }
    writePoint14(p, out);
    // Set after all contexts have been used, for the next point that starts from this channel.
    p.timeChanged = timeChanged;
}

// Sets up or resets one channel's models for an item and copies the last values from another
// place: the raw record, or the last values of the channel in use before.
void LazLayeredState::startItemContext(ItemState& it, uint32_t index, const uint8_t* from) {
    ItemContext& c = it.contexts[index];
    // Taken before allocated is set below, because the two helpers choose between setup and reset
    // by it.
    const bool fresh = !c.allocated;
    auto model = [fresh](LazSymbolModel& m, uint32_t symbols) {
        if (fresh) m.setup(symbols);
        else m.reset();
    };
    auto coder = [fresh](LazIntegerCoder& ic, uint32_t contexts) {
        if (fresh) ic.setup(32, contexts);
        else ic.reset();
    };
    switch (it.type) {
        case kItemRgbNir14:
            model(c.nirUsed, 4);
            model(c.nirDiff[0], 256);
            model(c.nirDiff[1], 256);
            // the RGB part is RGB14's
            [[fallthrough]];
        case kItemRgb14:
            model(c.used, 128);
            for (LazSymbolModel& m : c.diff) model(m, 256);
            break;
        case kItemWave14:
            model(c.packetIndex, 256);
            for (LazSymbolModel& m : c.offsetDiff) model(m, 4);
            coder(c.offset, 1);
            coder(c.packetSize, 1);
            coder(c.returnPoint, 1);
            coder(c.xyz, 3);
            c.lastOffsetDiff = 0;
            c.lastOffsetSymbol = 0;
            break;
        default:  // extra bytes
            if (fresh) {
                // Sized once; setup() rebuilds the item states, so the size cannot change under an
                // allocated context.
                c.bytes.resize(it.size);
                c.lastBytes.resize(it.size);
            }
            for (LazSymbolModel& m : c.bytes) model(m, 256);
    }
    c.allocated = true;
    std::memcpy(it.type == kItemByte14 ? c.lastBytes.data() : c.last, from, it.size);
    c.unused = false;
}

// Called before an item is decoded, to follow the channel that decodePoint chose for this record.
void LazLayeredState::switchItem(ItemState& it) {
    if (it.current == current) return;
    it.current = current;
    if (it.contexts[current].unused) {
        // lastOf() has to be read before lastOwner moves, so that the new channel starts from the
        // values of the old one. With version 3, going from channel 0 to 1 and back uses the
        // models of 0 but the last values left by 1.
        startItemContext(it, current, it.lastOf());
        it.lastOwner = current;
    } else if (it.version >= 4) {
        it.lastOwner = current;
    }
}

void LazLayeredState::decodeRgb(ItemState& it, uint8_t* out) {
    switchItem(it);
    ItemContext& c = it.contexts[it.current];
    uint8_t* last = it.lastOf();  // R, G, B (and NIR): low byte, high byte each
    Layer& rgb = layers[it.firstLayer];
    if (rgb.active) {
        LazDecoder& d = rgb.decoder;
        uint8_t v[6];
        const uint32_t used = d.decodeSymbol(c.used);
        // The new colour is built in v, because green and blue need the old red and green in last
        // to find their changes. last is overwritten once all six bytes are known.
        v[0] = used & 1 ? (uint8_t)(d.decodeSymbol(c.diff[0]) + last[0]) : last[0];
        v[1] = used & 2 ? (uint8_t)(d.decodeSymbol(c.diff[1]) + last[1]) : last[1];
        if (used & 64) {
            // Green and blue predicted from red's change, byte by byte.
            int32_t change = v[0] - last[0];
            v[2] = used & 4 ? (uint8_t)(d.decodeSymbol(c.diff[2]) + clampByte(change + last[2])) : last[2];
            if (used & 16) {
                // Blue follows the mean of the changes in red and green. If green's byte is
                // unchanged, its share is 0 and half of red's change is left.
                change = (change + (v[2] - last[2])) / 2;
                v[4] = (uint8_t)(d.decodeSymbol(c.diff[4]) + clampByte(change + last[4]));
            } else {
                v[4] = last[4];
            }
            change = v[1] - last[1];
            v[3] = used & 8 ? (uint8_t)(d.decodeSymbol(c.diff[3]) + clampByte(change + last[3])) : last[3];
            if (used & 32) {
                change = (change + (v[3] - last[3])) / 2;
                v[5] = (uint8_t)(d.decodeSymbol(c.diff[5]) + clampByte(change + last[5]));
            } else {
                v[5] = last[5];
            }
        } else {
            // Grey: the low bytes of green and blue copy red's low byte, the high bytes its high
            // byte.
            v[2] = v[4] = v[0];
            v[3] = v[5] = v[1];
        }
        std::memcpy(last, v, 6);
    }
    // Runs for an inactive layer too and then repeats the last colour.
    std::memcpy(out, last, 6);
    if (it.type != kItemRgbNir14) return;
    // Near infrared has a layer of its own after the colour's, so either can be inactive without
    // the other.
    Layer& nir = layers[it.firstLayer + 1];
    if (nir.active) {
        LazDecoder& d = nir.decoder;
        const uint32_t used = d.decodeSymbol(c.nirUsed);
        if (used & 1) last[6] = (uint8_t)(d.decodeSymbol(c.nirDiff[0]) + last[6]);
        if (used & 2) last[7] = (uint8_t)(d.decodeSymbol(c.nirDiff[1]) + last[7]);
    }
    out[6] = last[6];
    out[7] = last[7];
}

void LazLayeredState::decodeWave(ItemState& it, uint8_t* out) {
    switchItem(it);
    ItemContext& c = it.contexts[it.current];
    uint8_t* last = it.lastOf();  // index, offset (8), size (4), return point, x, y, z (4 each)
    Layer& layer = layers[it.firstLayer];
    if (layer.active) {
        LazDecoder& d = layer.decoder;
        uint8_t v[29];
        v[0] = (uint8_t)d.decodeSymbol(c.packetIndex);
        uint64_t offset;
        uint32_t size;
        std::memcpy(&offset, last + 1, 8);
        // The old size, needed both for an offset that continues after the last packet and as the
        // prediction of the new size.
        std::memcpy(&size, last + 9, 4);
        // The symbol before selects the model, so runs of the same kind of step are learned
        // together. It is 0 to 3, within the four models.
        c.lastOffsetSymbol = d.decodeSymbol(c.offsetDiff[c.lastOffsetSymbol]);
        switch (c.lastOffsetSymbol) {
            case 0: break;
            case 1: offset += size; break;  // right after the last packet
            case 2:
                c.lastOffsetDiff = c.offset.decode(d, c.lastOffsetDiff);
                offset += (uint64_t)(int64_t)c.lastOffsetDiff;
                break;
            // Symbol 3: the offset is stored raw, with no prediction.
            default: offset = d.readInt64();
        }
        std::memcpy(v + 1, &offset, 8);
        const uint32_t newSize = (uint32_t)c.packetSize.decode(d, (int32_t)size);
        std::memcpy(v + 9, &newSize, 4);
        int32_t f;
        std::memcpy(&f, last + 13, 4);
        f = c.returnPoint.decode(d, f);
        std::memcpy(v + 13, &f, 4);
        for (uint32_t axis = 0; axis < 3; axis++) {
            std::memcpy(&f, last + 17 + 4 * axis, 4);
            f = c.xyz.decode(d, f, axis);
            std::memcpy(v + 17 + 4 * axis, &f, 4);
        }
        std::memcpy(last, v, 29);
    }
    std::memcpy(out, last, 29);
}

void LazLayeredState::decodeBytes(ItemState& it, uint8_t* out) {
    switchItem(it);
    ItemContext& c = it.contexts[it.current];
    uint8_t* last = it.lastOf();
    for (uint32_t i = 0; i < it.size; i++) {
        // Every extra byte has its own layer, in the order of the bytes. One that is inactive
        // keeps its value while its neighbours change.
        Layer& layer = layers[it.firstLayer + i];
        if (layer.active) last[i] = (uint8_t)(last[i] + layer.decoder.decodeSymbol(c.bytes[i]));
        out[i] = last[i];
    }
}

LazLayeredDecoder::LazLayeredDecoder() : state(new LazLayeredState) {}

LazLayeredDecoder::~LazLayeredDecoder() { delete state; }

uint32_t LazLayeredDecoder::recordBytes() const { return state->recordBytes; }

bool LazLayeredDecoder::setup(const LazItem* items, size_t count, std::string* why) {
    LazLayeredState& s = *state;
    s.items.clear();
    s.layers.clear();
    s.recordBytes = 0;
    // Drops the models as well as the flags, so the next chunk sets them up from the beginning.
    for (PointContext& c : s.points) c = PointContext();
    char text[160];
    uint32_t extras = 0;
    for (size_t i = 0; i < count; i++) {
        const LazItem& item = items[i];
        const bool first = i == 0;
        bool known = item.version == 3 || item.version == 4;
        uint32_t layerCount = 0;
        switch (item.type) {
            // The point item has to be the first and the others must follow it, because they use
            // the channel it decodes. The exact sizes matter, as the decoders copy fixed numbers
            // of bytes.
            case kItemPoint14: known = known && first && item.size == 30; layerCount = POINT_LAYERS; break;
            case kItemRgb14: known = known && !first && item.size == 6; layerCount = 1; break;
            case kItemRgbNir14: known = known && !first && item.size == 8; layerCount = 2; break;
            case kItemWave14: known = known && !first && item.size == 29; layerCount = 1; break;
            case kItemByte14: known = known && !first && item.size >= 1; layerCount = item.size; break;
            default: known = false;
        }
        if (!known) {
            if (first && item.type != kItemPoint14)
                std::snprintf(text, sizeof text, "its records start with item type %u, not the LAS 1.4 point the layered compressor needs", item.type);
            else
                std::snprintf(text, sizeof text, "item %zu (type %u, %u bytes, version %u) is not one the layered compressor codes", i + 1,
                              item.type, item.size, item.version);
            if (why) *why = text;
            return false;
        }
        ItemState it;
        it.type = item.type;
        it.size = item.size;
        it.version = item.version;
        // Items lie one behind the other, so the sum so far is this item's place; firstLayer
        // counts the layers in the same way.
        it.offset = s.recordBytes;
        it.firstLayer = (uint32_t)s.layers.size();
        s.items.push_back(std::move(it));
        for (uint32_t l = 0; l < layerCount; l++) {
            Layer layer;
            switch (item.type) {
                case kItemPoint14: layer.name = kPointLayerNames[l]; break;
                case kItemRgb14: layer.name = "RGB"; break;
                case kItemRgbNir14: layer.name = l == 0 ? "RGB" : "NIR"; break;
                case kItemWave14: layer.name = "wave packet"; break;
                default:
                    // The first 64 extra bytes get numbered names for messages. Later ones share a
                    // plain name, as extraNames has no more room.
                    if (extras < 64) {
                        std::snprintf(s.extraNames[extras], sizeof s.extraNames[extras], "extra byte %u", extras + 1);
                        layer.name = s.extraNames[extras];
                    } else {
                        layer.name = "extra byte";
                    }
                    extras++;
            }
            s.layers.push_back(layer);
        }
        s.recordBytes += item.size;
    }
    if (count == 0) {
        if (why) *why = "its records have no items";
        return false;
    }
    return true;
}

// Decodes one chunk into records, which needs room for points times recordBytes. It can be called
// for chunk after chunk following one setup(), since all prediction starts again each time.
bool LazLayeredDecoder::decode(const uint8_t* chunk, size_t size, uint64_t points, uint8_t* records, std::string* why) {
    LazLayeredState& s = *state;
    char text[200];
    auto fail = [&](const char* message) {
        if (why) *why = message;
        return false;
    };
    if (s.items.empty()) return fail("the layered decoder has no items");
    if (points == 0) return true;
    // The raw first record, the point count and one 32-bit size a layer. A bare 30-byte point with
    // its nine layers needs 30 + 4 + 36 = 70 bytes.
    const size_t head = s.recordBytes + 4 + 4 * s.layers.size();
    if (size < head) {
        std::snprintf(text, sizeof text, "its %zu bytes are too few for its first point and its layer sizes (%zu bytes)", size, head);
        return fail(text);
    }
    std::memcpy(records, chunk, s.recordBytes);
    const uint32_t count = get32(chunk + s.recordBytes);
    if (count != points) {
        std::snprintf(text, sizeof text, "it says it holds %u points, not the %llu its table gives", count,
                      (unsigned long long)points);
        return fail(text);
    }
    uint64_t at = head;
    for (size_t l = 0; l < s.layers.size(); l++) {
        Layer& layer = s.layers[l];
        layer.size = get32(chunk + s.recordBytes + 4 + 4 * l);
        // Compared with what is left instead of adding to at: at never exceeds size, so the
        // subtraction cannot go below zero.
        if (layer.size > size - at) {
            std::snprintf(text, sizeof text, "its %s layer of %u bytes reaches past the chunk's end (%zu bytes)", layer.name,
                          layer.size, size);
            return fail(text);
        }
        layer.begin = chunk + at;
        at += layer.size;
        // The first layer is always coded: it says what the others hold.
        layer.active = l == L_XY ? points > 1 : layer.size > 0;
        // A layer that is not active keeps a decoder that was not started for this chunk, so it
        // must not be read; the decoding methods test active first.
        if (layer.active) layer.decoder.start(layer.begin, layer.begin + layer.size);
    }

    const Point14 first = readPoint14(records);
    // Only the mark is set; the models stay allocated and are reset when their channel appears.
    for (PointContext& c : s.points) c.unused = true;
    s.current = first.channel;
    s.timeDamaged = false;
    s.startPointContext(s.current, first);
    for (ItemState& it : s.items) {
        if (it.type == kItemPoint14) continue;
        for (ItemContext& c : it.contexts) c.unused = true;
        // The other items start in the first point's channel, the same one the point item uses.
        it.current = it.lastOwner = s.current;
        s.startItemContext(it, s.current, records + it.offset);
    }

    for (uint64_t i = 1; i < points; i++) {
        uint8_t* record = records + i * s.recordBytes;
        // The point item comes first in this list, so the current channel is already this record's
        // when the other items are decoded.
        for (ItemState& it : s.items) {
            uint8_t* out = record + it.offset;
            switch (it.type) {
                case kItemPoint14: s.decodePoint(out); break;
                case kItemWave14: s.decodeWave(it, out); break;
                case kItemByte14: s.decodeBytes(it, out); break;
                default: s.decodeRgb(it, out);
            }
        }
    }

    // A damaged layer shows as a decoder that read past its bytes or left
    // some unread: the encoder ends each stream where its decoder stops.
    for (const Layer& layer : s.layers) {
        // An inactive layer's decoder was not started, so its position says nothing about this
        // chunk.
        if (!layer.active) continue;
        if (layer.decoder.damaged || layer.decoder.position() != layer.begin + layer.size ||
            (s.timeDamaged && &layer == &s.layers[L_TIME])) {
            std::snprintf(text, sizeof text, "its %s layer is damaged", layer.name);
            return fail(text);
        }
    }
    return true;
}

// Sets up a decoder for a single chunk. For many chunks with the same items, a LazLayeredDecoder
// that is kept avoids allocating its models each time. If setup fails, nothing is decoded and its
// reason stays in why.
bool decodeLayeredChunk(const LazItem* items, size_t itemCount, const uint8_t* chunk, size_t size, uint64_t points,
                        uint8_t* records, std::string* why) {
    LazLayeredDecoder decoder;
    return decoder.setup(items, itemCount, why) && decoder.decode(chunk, size, points, records, why);
}
