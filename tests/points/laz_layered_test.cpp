/*
 * Tests the layered LAZ decoder on a real COPC file and on a chunk encoded here. For the file,
 * readLaz collects the item list and the chunk table, and the fixture hands these to the decoder,
 * either intact, to compare the points with a LAS twin, or damaged, to check the refusals. The
 * synthetic chunk covers items and scanner channel changes through encodeChunk, which mirrors the
 * decoder's predictions. Tests that need the data files skip when those are absent.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "points/laz_coder.h"
#include "points/laz_layered.h"

namespace {

// A file that can't be opened gives an empty vector, not an error; callers tell by the size.
std::vector<uint8_t> readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Copies instead of casting because header fields can be unaligned, such as the 16-bit one at
// offset 105. It takes the bytes in the host's order and checks no bounds, so the caller must know
// that offset plus size fits.
template <typename T>
T at(const std::vector<uint8_t>& b, size_t offset) {
    T v;
    std::memcpy(&v, b.data() + offset, sizeof v);
    return v;
}

struct LasHeader {
    uint32_t pointOffset = 0, vlrCount = 0;
    uint8_t format = 0;
    uint16_t recordLength = 0;
    uint64_t count = 0;
    double scale[3], offset[3], min[3], max[3];
};

LasHeader readHeader(const std::vector<uint8_t>& b) {
    LasHeader h;
    h.pointOffset = at<uint32_t>(b, 96);
    h.vlrCount = at<uint32_t>(b, 100);
    h.format = b[104];
    h.recordLength = at<uint16_t>(b, 105);
    h.count = at<uint32_t>(b, 107);
    // The 32-bit count is tried first; from minor version 4 on, a zero there means the 64-bit
    // count at offset 247 holds the number.
    if (b[25] >= 4 && h.count == 0) h.count = at<uint64_t>(b, 247);
    for (int k = 0; k < 3; k++) {
        h.scale[k] = at<double>(b, 131 + 8 * k);
        h.offset[k] = at<double>(b, 155 + 8 * k);
        // The header stores the maximum before the minimum for each axis, 16 bytes per pair: x at
        // 179 and 187, y at 195 and 203.
        h.max[k] = at<double>(b, 179 + 16 * k);
        h.min[k] = at<double>(b, 187 + 16 * k);
    }
    return h;
}

// The parts of a LAZ file the chunk reader gives the layered decoder.
struct LazFile {
    std::vector<uint8_t> bytes;
    LasHeader header;
    uint16_t compressor = 0;
    uint32_t chunkSize = 0;
    std::vector<LazItem> items;
    // Parallel lists with one entry per chunk; starts are offsets from the beginning of the file.
    std::vector<uint64_t> chunkStart, chunkBytes, chunkPoints;
};

// Reads the compression VLR and the chunk table (variable-size chunks:
// each entry a point count and a byte count, coded against the entry
// before). Fails the test on anything unexpected.
bool readLaz(const std::string& path, LazFile* f) {
    f->bytes = readAll(path);
    const std::vector<uint8_t>& b = f->bytes;
    // 375 bytes is the LAS 1.4 header. A missing or short file returns here before any expectation
    // runs, which lets the fixture skip rather than fail.
    if (b.size() < 375) return false;
    f->header = readHeader(b);
    // The header's own size, at offset 94, is where the first variable length record begins.
    size_t v = at<uint16_t>(b, 94);
    for (uint32_t i = 0; i < f->header.vlrCount; i++) {
        // A record has a 54-byte head, with its id at 18 and its payload length at 20; the next
        // record follows the payload directly.
        const uint16_t record = at<uint16_t>(b, v + 18), length = at<uint16_t>(b, v + 20);
        const size_t data = v + 54;
        if (std::strncmp((const char*)b.data() + v + 2, "laszip encoded", 16) == 0 && record == 22204) {
            f->compressor = at<uint16_t>(b, data);
            f->chunkSize = at<uint32_t>(b, data + 12);
            const uint16_t n = at<uint16_t>(b, data + 32);
            // Items are 6 bytes each from payload offset 34, as three 16-bit numbers: item 0 at
            // 34, 36 and 38, item 1 at 40, 42 and 44.
            for (uint16_t k = 0; k < n; k++) {
                LazItem item;
                item.type = at<uint16_t>(b, data + 34 + 6 * k);
                item.size = at<uint16_t>(b, data + 36 + 6 * k);
                item.version = at<uint16_t>(b, data + 38 + 6 * k);
                f->items.push_back(item);
            }
        }
        v = data + length;
    }
    EXPECT_EQ(f->compressor, 3);
    EXPECT_EQ(f->chunkSize, 0xFFFFFFFFu);
    // The point data opens with the 64-bit position of the chunk table, so the first chunk starts
    // 8 bytes after pointOffset.
    const int64_t table = at<int64_t>(b, f->header.pointOffset);
    EXPECT_GT(table, (int64_t)f->header.pointOffset);
    EXPECT_LT(table + 8, (int64_t)b.size());
    // The expectations above record a failure but don't stop, so the same limits are tested again
    // before the position is used as an index.
    if (table <= (int64_t)f->header.pointOffset || table + 8 >= (int64_t)b.size()) return false;
    const uint32_t chunks = at<uint32_t>(b, table + 4);
    LazDecoder d;
    d.start(b.data() + table + 8, b.data() + b.size());
    LazIntegerCoder ic;
    // Context 0 serves the point counts and context 1 the byte counts, so the two series adapt
    // separately.
    ic.setup(32, 2);
    uint64_t start = f->header.pointOffset + 8;
    int32_t points = 0, bytes = 0;
    for (uint32_t i = 0; i < chunks; i++) {
        // The value before is the prediction, starting from 0: counts of 100 and 120 are decoded
        // with predictions 0 and 100. Points and bytes alternate in one stream, so the order of
        // these two calls is fixed.
        points = ic.decode(d, points, 0);
        bytes = ic.decode(d, bytes, 1);
        f->chunkStart.push_back(start);
        f->chunkPoints.push_back((uint32_t)points);
        f->chunkBytes.push_back((uint32_t)bytes);
        // The cast keeps a byte count of 2^31 or more, negative as int32_t, from moving the start
        // backwards.
        start += (uint32_t)bytes;
    }
    EXPECT_FALSE(d.damaged);
    EXPECT_LE(start, (uint64_t)table);
    return !d.damaged && start <= (uint64_t)table;
}

// The values both record formats carry, with coordinates in real units so that files of different
// scale and offset can be compared.
struct Sample {
    double xyz[3];
    uint16_t intensity;
    double time;
    uint16_t rgb[3];
};

// Points of records with x, y, z and intensity at their start and the GPS
// time and RGB at the given offsets.
std::vector<Sample> samples(const uint8_t* records, size_t count, size_t length, const LasHeader& h, size_t time,
                            size_t rgb) {
    std::vector<Sample> out(count);
    for (size_t i = 0; i < count; i++) {
        const uint8_t* r = records + i * length;
        for (int k = 0; k < 3; k++) {
            int32_t v;
            std::memcpy(&v, r + 4 * k, 4);
            out[i].xyz[k] = v * h.scale[k] + h.offset[k];
        }
        std::memcpy(&out[i].intensity, r + 12, 2);
        std::memcpy(&out[i].time, r + time, 8);
        std::memcpy(out[i].rgb, r + rgb, 6);
    }
    return out;
}

const std::string kLidar = std::string(LUMVEK_SHARED_DATA) + "/lidar/";

class LayeredChunks : public ::testing::Test {
  protected:
    LazFile copc;
    void SetUp() override {
        // A skip raised in SetUp also keeps the test body from running, so the tests can rely on
        // at least one chunk.
        if (!readLaz(kLidar + "simple.copc.laz", &copc) || copc.chunkStart.empty())
            GTEST_SKIP() << "No " << kLidar << "simple.copc.laz (see its README); skipped.";
    }
    // Decodes chunk i of bytes (a copy of the file's, maybe damaged).
    bool decodeChunk(const std::vector<uint8_t>& bytes, size_t i, size_t size, std::vector<uint8_t>* records,
                     std::string* why) {
        // The output is sized from the chunk table's point count, whatever count the bytes claim.
        // The chunk's size is a parameter of its own so that a test can pass a cut one.
        records->assign(copc.chunkPoints[i] * copc.header.recordLength, 0);
        return decodeLayeredChunk(copc.items.data(), copc.items.size(), bytes.data() + copc.chunkStart[i], size,
                                  copc.chunkPoints[i], records->data(), why);
    }
};

// Every chunk of the COPC file decodes, and together they hold the points
// of its LAS twin (in another order and record format) and agree with the
// header's count and bounds.
TEST_F(LayeredChunks, CopcChunksHoldTheLasFilesPoints) {
    const std::vector<uint8_t> las = readAll(kLidar + "simple.las");
    if (las.size() < 227) GTEST_SKIP() << "No " << kLidar << "simple.las; skipped.";
    const LasHeader lh = readHeader(las);
    ASSERT_EQ(lh.format, 3);
    // Only the low six bits give the format, since LAZ marks compression in the high ones: a
    // stored 135 gives 7.
    ASSERT_EQ(copc.header.format & 63, 7);
    // One decoder takes the chunks in turn, so state carried over from one chunk to the next would
    // show up as wrong points.
    LazLayeredDecoder decoder;
    std::string why;
    ASSERT_TRUE(decoder.setup(copc.items.data(), copc.items.size(), &why)) << why;
    ASSERT_EQ(decoder.recordBytes(), copc.header.recordLength);

    uint64_t total = 0;
    for (uint64_t n : copc.chunkPoints) total += n;
    ASSERT_EQ(total, copc.header.count);
    std::vector<uint8_t> records(total * copc.header.recordLength);
    size_t done = 0;
    for (size_t i = 0; i < copc.chunkStart.size(); i++) {
        SCOPED_TRACE("chunk " + std::to_string(i));
        ASSERT_TRUE(decoder.decode(copc.bytes.data() + copc.chunkStart[i], copc.chunkBytes[i], copc.chunkPoints[i],
                                   records.data() + done * copc.header.recordLength, &why))
            << why;
        done += copc.chunkPoints[i];
    }

    // In format 7 the GPS time is at 22 and the RGB at 30; in the LAS file's format 3 they are at
    // 20 and 28.
    const std::vector<Sample> got = samples(records.data(), total, copc.header.recordLength, copc.header, 22, 30);
    for (int k = 0; k < 3; k++) {
        double mn = INFINITY, mx = -INFINITY;
        for (const Sample& s : got) {
            mn = std::min(mn, s.xyz[k]);
            mx = std::max(mx, s.xyz[k]);
        }
        // One step of the scale is allowed, as the header's bounds may be rounded differently from
        // the stored integers.
        EXPECT_NEAR(mn, copc.header.min[k], copc.header.scale[k]) << "axis " << k;
        EXPECT_NEAR(mx, copc.header.max[k], copc.header.scale[k]) << "axis " << k;
    }
    const std::vector<Sample> want = samples(las.data() + lh.pointOffset, lh.count, lh.recordLength, lh, 20, 28);
    ASSERT_EQ(want.size(), got.size());
    // A decoded point can be matched once, so duplicates in the LAS file need as many duplicates
    // here. With equal sizes and no unmatched point, the two sets pair up completely.
    std::vector<bool> taken(got.size(), false);
    size_t unmatched = 0;
    for (const Sample& w : want) {
        bool found = false;
        for (size_t j = 0; j < got.size() && !found; j++) {
            const Sample& g = got[j];
            // Intensity, time and colour are stored exactly in both files and must be equal; only
            // the coordinates, rescaled from integers, get a tolerance.
            if (taken[j] || g.intensity != w.intensity || g.time != w.time) continue;
            if (std::memcmp(g.rgb, w.rgb, 6) != 0) continue;
            bool near = true;
            for (int k = 0; k < 3; k++) near = near && std::fabs(g.xyz[k] - w.xyz[k]) <= 0.005;
            if (near) found = taken[j] = true;
        }
        unmatched += !found;
    }
    EXPECT_EQ(unmatched, 0u);
}

// A damaged chunk fails with a message naming the layer or what is wrong,
// and never reads outside the chunk (run under the sanitizers).
TEST_F(LayeredChunks, DamagedChunksAreRefused) {
    // The largest chunk, for the most layers with bytes.
    size_t c = 0;
    for (size_t i = 0; i < copc.chunkBytes.size(); i++)
        if (copc.chunkPoints[i] > copc.chunkPoints[c]) c = i;
    const size_t start = copc.chunkStart[c], size = copc.chunkBytes[c];
    const size_t record = copc.header.recordLength;
    const size_t layerCount = 9 + 1;  // the point's and RGB's
    ASSERT_EQ(copc.items.size(), 2u);
    // The chunk's head is the first point raw, a 4-byte point count and one 4-byte size per layer.
    // With a 36-byte record and ten layers that is 36 + 4 + 40 = 80 bytes.
    const size_t head = record + 4 + 4 * layerCount;
    // Running sums of the layer sizes: layer l occupies layerStart[l] up to layerStart[l + 1],
    // relative to the chunk. The last entry has to equal the chunk's size, or the offsets used for
    // the damage below would be wrong.
    std::vector<size_t> layerStart(layerCount + 1, head);
    for (size_t l = 0; l < layerCount; l++)
        layerStart[l + 1] = layerStart[l] + at<uint32_t>(copc.bytes, start + record + 4 + 4 * l);
    ASSERT_EQ(layerStart[layerCount], size);

    // Copies of the file with one change in the chunk.
    auto flipped = [&](size_t offset) {
        std::vector<uint8_t> b = copc.bytes;
        // XOR with a nonzero value changes the byte whatever it held, so a flip is never a no-op.
        b[start + offset] ^= 0x5A;
        return b;
    };
    auto withLayerSize = [&](size_t layer, uint32_t value) {
        std::vector<uint8_t> b = copc.bytes;
        std::memcpy(b.data() + start + record + 4 + 4 * layer, &value, 4);
        return b;
    };
    // Meant for layers that have bytes: for an empty one the result is the first byte of whatever
    // follows.
    auto middle = [&](size_t layer) { return (layerStart[layer] + layerStart[layer + 1]) / 2; };
    std::vector<uint8_t> wrongCount = copc.bytes;
    // Flipping the lowest bit moves the count by one, up or down, while the caller still asks for
    // the table's number.
    wrongCount[start + record] ^= 1;
    // Each case pairs a changed copy with the size to pass and a part of the message expected.
    // Shortening the x/y layer moves every later layer one byte forward, so that case doesn't say
    // which layer complains.
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        size_t size;
        const char* said;
    } cases[] = {
        {"a flipped byte in the x/y layer", flipped(middle(0)), size, "returns and x/y layer is damaged"},
        {"a flipped byte in the z layer", flipped(middle(1)), size, "z layer is damaged"},
        {"a flipped byte in the intensity layer", flipped(middle(4)), size, "intensity layer is damaged"},
        {"a flipped byte in the GPS time layer", flipped(middle(8)), size, "GPS time layer is damaged"},
        {"a flipped byte in the RGB layer", flipped(middle(9)), size, "RGB layer is damaged"},
        {"a layer size past the chunk", withLayerSize(1, 0x7FFFFFFF), size, "z layer of 2147483647 bytes reaches past"},
        {"the last layer one byte longer", withLayerSize(9, layerStart[10] - layerStart[9] + 1), size,
         "RGB layer of"},
        {"the x/y layer one byte shorter", withLayerSize(0, layerStart[1] - layerStart[0] - 1), size,
         "layer is damaged"},
        {"a wrong point count", wrongCount, size, "points, not the"},
        {"cut in the last layer", copc.bytes, size - 3, "reaches past the chunk's end"},
        {"cut in the layer sizes", copc.bytes, head - 2, "too few for its first point"},
        {"cut in the first point", copc.bytes, 10, "too few for its first point"},
    };
    std::vector<uint8_t> records;
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        std::string why;
        EXPECT_FALSE(decodeChunk(k.bytes, c, k.size, &records, &why));
        EXPECT_NE(why.find(k.said), std::string::npos) << why;
    }

    // Every byte of the layers flipped in turn: decoded (a range coder
    // cannot see every change) or refused naming the damaged layer, never
    // a read outside the chunk.
    size_t refused = 0;
    // Starts after the head, because a change in the raw point, the count or the sizes isn't
    // damage to a layer and would give other results.
    for (size_t offset = head; offset < size; offset++) {
        std::string why;
        if (decodeChunk(flipped(offset), c, size, &records, &why)) continue;
        refused++;
        EXPECT_NE(why.find("layer is damaged"), std::string::npos) << "byte " << offset << ": " << why;
    }
    // Guards against a loop that passes because no flip was ever noticed.
    EXPECT_GT(refused, 0u);
}

// Item lists the layered compressor doesn't code are refused at setup.
TEST(LayeredItems, UnknownItemsAreRefused) {
    // Item type, size in bytes and version, as in the file's item list.
    const LazItem point{10, 30, 3}, rgb{11, 6, 3};
    const struct {
        const char* name;
        std::vector<LazItem> items;
        const char* said;
    } cases[] = {
        {"no items", {}, "no items"},
        {"a LAS 1.2 point first", {{6, 20, 2}}, "start with item type 6"},
        {"the point in version 2", {{10, 30, 2}}, "item 1 (type 10, 30 bytes, version 2)"},
        {"RGB of 5 bytes", {point, {11, 5, 3}}, "item 2 (type 11, 5 bytes"},
        {"a GPS time item", {point, {7, 8, 2}}, "item 2 (type 7"},
        {"two points", {point, point}, "item 2 (type 10"},
        {"RGB in version 5", {point, {11, 6, 5}}, "version 5"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        LazLayeredDecoder d;
        std::string why;
        // A new decoder for each list, so a refusal can't depend on what an earlier setup left
        // behind.
        EXPECT_FALSE(d.setup(k.items.data(), k.items.size(), &why));
        EXPECT_NE(why.find(k.said), std::string::npos) << why;
    }
    LazLayeredDecoder d;
    std::string why;
    // Versions 3 and 4 may be mixed in one list, and the record length is the sum of the item
    // sizes, here 76.
    const std::vector<LazItem> all = {point, rgb, {12, 8, 4}, {13, 29, 3}, {14, 3, 3}};
    EXPECT_TRUE(d.setup(all.data(), all.size(), &why)) << why;
    EXPECT_EQ(d.recordBytes(), 30u + 6 + 8 + 29 + 3);
}


// A chunk of our own with every item after the point: RGB and NIR, two
// extra bytes and a wave packet, over points that change scanner channel
// (to a new one, back to one in use, and again). Only x/y, the channel and
// those items change, so the point's other layers are empty. The encoder
// here predicts as the item version says: version 3 keeps the last values
// of the channel it last started, version 4 those of the point's channel.
struct ChannelEncoder {
    // Whether a point of this channel has been seen; the first one sets up the models and copies
    // the values to predict from.
    bool started = false;
    // Three symbols are enough for the channel, since a change can lead only to one of the other
    // three.
    LazSymbolModel changes[8], channel;
    LazIntegerCoder dx, dy;
    LazSymbolModel used, diff[6], nirUsed, nirDiff[2], bytes[2], packetIndex, offsetDiff[4];
    LazIntegerCoder offset, packetSize, returnPoint, xyz;
    // The offset's history stays with the channel whose models are in use, even when the values in
    // last come from another channel.
    int32_t lastOffsetDiff = 0;
    uint32_t lastOffsetSymbol = 0;
    // 8 bytes of RGB and NIR, 2 extra bytes and 29 of wave packet make the 39.
    uint8_t last[39];  // RGB, NIR, extra bytes, wave packet as in the record

    // Symbol counts and context counts have to equal the decoder's, as both sides adapt the same
    // models in step and one difference would garble the rest of the stream.
    void start(const uint8_t* from) {
        for (LazSymbolModel& m : changes) m.setup(128);
        channel.setup(3);
        dx.setup(32, 2);
        dy.setup(32, 22);
        used.setup(128);
        for (LazSymbolModel& m : diff) m.setup(256);
        nirUsed.setup(4);
        for (LazSymbolModel& m : nirDiff) m.setup(256);
        for (LazSymbolModel& m : bytes) m.setup(256);
        packetIndex.setup(256);
        for (LazSymbolModel& m : offsetDiff) m.setup(4);
        offset.setup(32);
        packetSize.setup(32);
        returnPoint.setup(32);
        xyz.setup(32, 3);
        std::memcpy(last, from, sizeof last);
        started = true;
    }
};

// Limits a predicted colour byte to its range: -76 becomes 0 and 300 becomes 255.
uint8_t clamped(int v) { return (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v); }

// Builds a chunk from 69-byte records, of which there must be at least one. The first is stored
// raw and seeds the starting channel; the rest are coded as differences into six encoders, one per
// layer in use. The channel is settled before anything else of a point, because it selects the
// models for the remaining values.
std::vector<uint8_t> encodeChunk(const std::vector<std::vector<uint8_t>>& records, uint16_t version) {
    const size_t items = 30;  // where the other items start in a record
    ChannelEncoder ch[4];
    LazEncoder xy, rgb, nir, byte0, byte1, wave;
    for (LazEncoder* e : {&xy, &rgb, &nir, &byte0, &byte1, &wave}) e->start();
    // current selects the models, owner the last values to predict from. They part in version 3
    // when a point returns to a channel already started.
    uint32_t current = (records[0][15] >> 4) & 3, owner = current;
    ch[current].start(records[0].data() + items);
    for (size_t i = 1; i < records.size(); i++) {
        const uint8_t* r = records[i].data();
        const uint32_t channel = (r[15] >> 4) & 3;
        // single returns, no time change: the context of the changes is 3
        if (channel != current) {
            // Symbol 64 announces a channel change. It and the step below are coded with the old
            // channel's models, since the decoder doesn't know the new channel yet.
            xy.encodeSymbol(ch[current].changes[3], 64);
            // The distance round the four channels, less one: 0 to 1 gives 0, 1 to 3 gives 1 and 1
            // to 0 gives 2. The result 3 would mean no change and can't occur here.
            xy.encodeSymbol(ch[current].channel, (channel + 4 - current - 1) % 4);
            // A new channel inherits the last values in use and becomes the owner in both
            // versions. On a return, version 4 moves to the channel's own values while version 3
            // stays: for channels 0, 1, 0 the third point is predicted from channel 1 in version 3
            // and from channel 0 in version 4.
            if (!ch[channel].started) {
                ch[channel].start(ch[owner].last);
                owner = channel;
            } else if (version >= 4) {
                owner = channel;
            }
            current = channel;
        } else {
            xy.encodeSymbol(ch[current].changes[3], 0);
        }
        ChannelEncoder& c = ch[current];
        // x and y are constant, so the difference coded is 0 against a prediction of 0.
        c.dx.encode(xy, 0, 0, 1);
        c.dy.encode(xy, 0, 0, 1);

        uint8_t* last = ch[owner].last;
        const uint8_t* v = r + items;
        // bits 0 to 5: which bytes of R, G, B change; 6: not grey
        const uint32_t sym = 64u | (v[0] != last[0]) | (v[1] != last[1]) << 1 | (v[2] != last[2]) << 2 | (v[3] != last[3]) << 3 |
              (v[4] != last[4]) << 4 | (v[5] != last[5]) << 5;
        // From 1000, 5000, 65535 to 1300, 4993, 64536, both bytes of red and blue change but only
        // the low one of green, giving 64 + 1 + 2 + 4 + 16 + 32 = 119. Unchanged bytes are left
        // out of the layer.
        rgb.encodeSymbol(c.used, sym);
        if (sym & 1) rgb.encodeSymbol(c.diff[0], (uint8_t)(v[0] - last[0]));
        if (sym & 2) rgb.encodeSymbol(c.diff[1], (uint8_t)(v[1] - last[1]));
        // Red's change predicts green, and the mean of both changes predicts blue. In that step
        // red's low byte falls from 232 to 20, a change of -212, so green's prediction is 136 -
        // 212, clamped to 0, and its 129 is coded as 129. Low bytes go before the high ones of
        // green and blue, and the decoder must read them in this order.
        int change = v[0] - last[0];
        if (sym & 4) rgb.encodeSymbol(c.diff[2], (uint8_t)(v[2] - clamped(change + last[2])));
        if (sym & 16) rgb.encodeSymbol(c.diff[4], (uint8_t)(v[4] - clamped((change + v[2] - last[2]) / 2 + last[4])));
        change = v[1] - last[1];
        if (sym & 8) rgb.encodeSymbol(c.diff[3], (uint8_t)(v[3] - clamped(change + last[3])));
        if (sym & 32) rgb.encodeSymbol(c.diff[5], (uint8_t)(v[5] - clamped((change + v[3] - last[3]) / 2 + last[5])));
        const uint32_t nirSym = (v[6] != last[6]) | (v[7] != last[7]) << 1;
        nir.encodeSymbol(c.nirUsed, nirSym);
        if (nirSym & 1) nir.encodeSymbol(c.nirDiff[0], (uint8_t)(v[6] - last[6]));
        if (nirSym & 2) nir.encodeSymbol(c.nirDiff[1], (uint8_t)(v[7] - last[7]));
        // Differences wrap at 256, so going from 253 to 0 is coded as 3.
        byte0.encodeSymbol(c.bytes[0], (uint8_t)(v[8] - last[8]));
        byte1.encodeSymbol(c.bytes[1], (uint8_t)(v[9] - last[9]));

        // The packet is an index byte, a 64-bit offset, a 32-bit size and four floats; the index
        // is coded as it is, without a difference.
        const uint8_t* w = v + 10;
        uint8_t* lw = last + 10;
        wave.encodeSymbol(c.packetIndex, w[0]);
        uint64_t off, lastOff;
        uint32_t size, lastSize;
        std::memcpy(&off, w + 1, 8);
        std::memcpy(&lastOff, lw + 1, 8);
        std::memcpy(&size, w + 9, 4);
        std::memcpy(&lastSize, lw + 9, 4);
        // Subtracting unsigned and then casting gives the signed distance without overflow.
        const int64_t d = (int64_t)(off - lastOff);
        // 0 is the same offset, 1 the byte right after the last packet, 2 a distance that fits 32
        // bits and 3 anything further, written in full. From 60000 with size 101, 60100 is 100
        // away and gives 2, where 60101 would give 1.
        const uint32_t offSym = off == lastOff ? 0 : off == lastOff + lastSize ? 1 : d == (int32_t)d ? 2 : 3;
        // The channel's preceding symbol picks the model, so it is updated only after this call.
        wave.encodeSymbol(c.offsetDiff[c.lastOffsetSymbol], offSym);
        c.lastOffsetSymbol = offSym;
        if (offSym == 2) {
            c.offset.encode(wave, c.lastOffsetDiff, (int32_t)d);
            c.lastOffsetDiff = (int32_t)d;
        } else if (offSym == 3) {
            wave.writeInt64(off);
        }
        c.packetSize.encode(wave, (int32_t)lastSize, (int32_t)size);
        // Floats are coded by their bit patterns as integers, which brings them back exactly.
        int32_t f, lf;
        std::memcpy(&f, w + 13, 4);
        std::memcpy(&lf, lw + 13, 4);
        c.returnPoint.encode(wave, lf, f);
        for (int axis = 0; axis < 3; axis++) {
            std::memcpy(&f, w + 17 + 4 * axis, 4);
            std::memcpy(&lf, lw + 17 + 4 * axis, 4);
            c.xyz.encode(wave, lf, f, (uint32_t)axis);
        }
        // Comes last because the packet's old values are read through lw, which points into the
        // same array.
        std::memcpy(last, v, 39);
    }
    std::vector<uint8_t> chunk(records[0]);
    const uint32_t count = (uint32_t)records.size();
    chunk.insert(chunk.end(), (const uint8_t*)&count, (const uint8_t*)&count + 4);
    // The point item has nine layers whether they hold bytes or not; a null entry becomes a size
    // of 0.
    std::vector<const std::vector<uint8_t>*> layers(9, nullptr);
    // The layers' sizes aren't final until the encoders are finished, so this has to precede the
    // size table.
    for (LazEncoder* e : {&xy, &rgb, &nir, &byte0, &byte1, &wave}) e->finish();
    layers[0] = &xy.bytes;
    // Layers follow the order of the item list, with one per extra byte: 9 + 5 = 14 sizes, so the
    // coded bytes begin at 69 + 4 + 56 = 129.
    for (LazEncoder* e : {&rgb, &nir, &byte0, &byte1, &wave}) layers.push_back(&e->bytes);
    for (const std::vector<uint8_t>* l : layers) {
        const uint32_t n = l ? (uint32_t)l->size() : 0;
        chunk.insert(chunk.end(), (const uint8_t*)&n, (const uint8_t*)&n + 4);
    }
    for (const std::vector<uint8_t>* l : layers)
        if (l) chunk.insert(chunk.end(), l->begin(), l->end());
    return chunk;
}

TEST(LayeredItems, EveryItemDecodesAcrossScannerChannels) {
    // Channels 1 and 3 are new at points 2 and 6; points 4, 5 and 7 return to a channel in use,
    // where the two versions predict differently.
    const uint32_t channels[] = {0, 0, 1, 1, 0, 1, 3, 0};
    std::vector<std::vector<uint8_t>> records;
    for (size_t i = 0; i < 8; i++) {
        // 30 bytes of point, 8 of RGB and NIR, 2 extra and 29 of wave packet.
        std::vector<uint8_t> r(69, 0);
        const int32_t x = 1000, y = -2000, z = 77;
        std::memcpy(r.data(), &x, 4);
        std::memcpy(r.data() + 4, &y, 4);
        std::memcpy(r.data() + 8, &z, 4);
        r[12] = 40;                                   // intensity
        r[14] = 1 | 1 << 4;                           // return 1 of 1
        r[15] = (uint8_t)(2 | channels[i] << 4 | 64);  // a class flag, the channel, the scan direction
        r[16] = 2;
        const double t = 1234.5;
        std::memcpy(r.data() + 22, &t, 8);
        const uint16_t rgbn[4] = {(uint16_t)(1000 + 300 * i), (uint16_t)(5000 - 7 * i * i), (uint16_t)(65535 - 999 * i),
                                  (uint16_t)(i % 3 == 0 ? 12 : 40000 + i)};
        std::memcpy(r.data() + 30, rgbn, 8);
        r[38] = (uint8_t)(250 + 3 * i);  // wraps
        r[39] = (uint8_t)(i & 1);
        uint8_t* w = r.data() + 40;
        w[0] = (uint8_t)(1 + i % 2);
        // Chosen to repeat an offset, move by a small distance both ways and jump too far for 32
        // bits.
        const uint64_t offsets[] = {60000, 60000, 60100, 1ull << 40, (1ull << 40) + 100, (1ull << 40) - 5000, 7, 7};
        const uint32_t size = 100 + (uint32_t)i;
        std::memcpy(w + 1, &offsets[i], 8);
        std::memcpy(w + 9, &size, 4);
        const float f[4] = {0.5f * i, 1.0f - i, 2.5f, -3.0f * i};
        std::memcpy(w + 13, f, 16);
        records.push_back(r);
    }
    for (uint16_t version : {3, 4}) {
        SCOPED_TRACE("version " + std::to_string(version));
        const std::vector<LazItem> items = {{10, 30, version}, {12, 8, version}, {14, 2, version}, {13, 29, version}};
        const std::vector<uint8_t> chunk = encodeChunk(records, version);
        // Filled with 0xEE so that a byte the decoder leaves unwritten doesn't pass for a correct
        // zero.
        std::vector<uint8_t> got(records.size() * 69, 0xEE);
        std::string why;
        ASSERT_TRUE(decodeLayeredChunk(items.data(), items.size(), chunk.data(), chunk.size(), records.size(), got.data(),
                                       &why))
            << why;
        for (size_t i = 0; i < records.size(); i++)
            EXPECT_EQ(std::vector<uint8_t>(got.begin() + 69 * i, got.begin() + 69 * (i + 1)), records[i]) << "point " << i;
        // The other version's predictions differ once a channel comes back.
        const std::vector<LazItem> other = {{10, 30, version}, {12, 8, (uint16_t)(7 - version)},
                                            {14, 2, (uint16_t)(7 - version)}, {13, 29, (uint16_t)(7 - version)}};
        // 7 - version swaps 3 and 4 for the items after the point. At point 4 version 3 predicts
        // from point 3, version 4 from point 1 of the same channel.
        const bool ok = decodeLayeredChunk(other.data(), other.size(), chunk.data(), chunk.size(), records.size(),
                                           got.data(), &why);
        // Either outcome is accepted, a refusal or different records; what must not happen is the
        // right points under the wrong version.
        bool same = ok;
        for (size_t i = 0; same && i < records.size(); i++)
            same = std::equal(records[i].begin(), records[i].end(), got.begin() + 69 * i);
        EXPECT_FALSE(same);
    }
}

}  // namespace
