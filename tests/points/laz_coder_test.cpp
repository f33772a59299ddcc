#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "points/laz_coder.h"

namespace {

// What one step of a test stream codes.
enum OpKind { OP_SYMBOL, OP_BIT, OP_RAW, OP_RAW_BIT, OP_BYTE, OP_SHORT, OP_INT, OP_INT64, OP_INTEGER };

struct Op {
    OpKind kind;
    int model;       // which symbol, bit or integer model
    uint32_t bits;   // raw bit width
    uint64_t value;
    int32_t prediction;
    uint32_t context;
};

// A stream of steps over sets of models, coded by one encoder, then decoded
// by one decoder that must give back every value.
struct Stream {
    std::vector<uint32_t> symbolSizes;
    std::vector<LazIntegerCoder> integers;
    std::vector<Op> ops;
};

std::vector<uint8_t> encodeStream(Stream& s, std::vector<uint32_t>* ks) {
    std::vector<LazSymbolModel> symbols(s.symbolSizes.size());
    for (size_t i = 0; i < symbols.size(); i++) EXPECT_TRUE(symbols[i].setup(s.symbolSizes[i]));
    std::vector<LazBitModel> bits(4);
    for (LazIntegerCoder& c : s.integers) c.reset();
    LazEncoder e;
    e.start();
    for (const Op& op : s.ops) {
        switch (op.kind) {
            case OP_SYMBOL: e.encodeSymbol(symbols[op.model], (uint32_t)op.value); break;
            case OP_BIT: e.encodeBit(bits[op.model], (uint32_t)op.value); break;
            case OP_RAW: e.writeBits(op.bits, (uint32_t)op.value); break;
            case OP_RAW_BIT: e.writeBit((uint32_t)op.value); break;
            case OP_BYTE: e.writeByte((uint32_t)op.value); break;
            case OP_SHORT: e.writeShort((uint32_t)op.value); break;
            case OP_INT: e.writeInt((uint32_t)op.value); break;
            case OP_INT64: e.writeInt64(op.value); break;
            case OP_INTEGER:
                s.integers[op.model].encode(e, op.prediction, (int32_t)(uint32_t)op.value, op.context);
                ks->push_back(s.integers[op.model].k);
                break;
        }
    }
    e.finish();
    return e.bytes;
}

// Decodes the stream's steps from bytes; the index of the first step that
// differs, or ops.size() when all match (it decodes them all regardless). *damaged: the decoder's flag.
size_t decodeStream(Stream& s, const std::vector<uint8_t>& bytes, const std::vector<uint32_t>& ks, bool* damaged) {
    std::vector<LazSymbolModel> symbols(s.symbolSizes.size());
    for (size_t i = 0; i < symbols.size(); i++) symbols[i].setup(s.symbolSizes[i]);
    std::vector<LazBitModel> bits(4);
    for (LazIntegerCoder& c : s.integers) c.reset();
    LazDecoder d;
    d.start(bytes.data(), bytes.data() + bytes.size());
    size_t integer = 0, first = s.ops.size();
    for (size_t i = 0; i < s.ops.size(); i++) {
        const Op& op = s.ops[i];
        uint64_t got = 0;
        switch (op.kind) {
            case OP_SYMBOL: got = d.decodeSymbol(symbols[op.model]); break;
            case OP_BIT: got = d.decodeBit(bits[op.model]); break;
            case OP_RAW: got = d.readBits(op.bits); break;
            case OP_RAW_BIT: got = d.readBit(); break;
            case OP_BYTE: got = d.readByte(); break;
            case OP_SHORT: got = d.readShort(); break;
            case OP_INT: got = d.readInt(); break;
            case OP_INT64: got = d.readInt64(); break;
            case OP_INTEGER:
                got = (uint32_t)s.integers[op.model].decode(d, op.prediction, op.context);
                if (s.integers[op.model].k != ks[integer++] && first == s.ops.size()) first = i;
                break;
        }
        if (got != op.value && first == s.ops.size()) first = i;
    }
    *damaged = d.damaged;
    EXPECT_LE(d.position(), bytes.data() + bytes.size());
    return first;
}

// Integer coders of the widths and ranges the point items use, and the edges.
struct IntegerCase {
    uint32_t bits, contexts, highBits, range;
};
const IntegerCase kIntegerCases[] = {
    {16, 1, 8, 0}, {32, 2, 8, 0}, {32, 1, 11, 0}, {8, 1, 8, 0}, {8, 2, 8, 0}, {0, 1, 8, 0},
    {1, 1, 8, 0},  {20, 3, 4, 0}, {31, 1, 8, 0},  {0, 1, 8, 5}, {0, 4, 8, 256}, {0, 1, 8, 1000},
};

// Values of an integer case's domain, skewed towards its prediction as real
// data is, with the domain's edges now and then.
int32_t integerValue(std::mt19937& rng, const LazIntegerCoder& c, int32_t prediction) {
    const uint32_t domain = c.correctorRange;  // 0: all 32-bit values
    const int pick = (int)(rng() % 8);
    uint32_t v;
    if (pick == 0) v = rng();
    else if (pick == 1) v = 0;
    else if (pick == 2) v = domain ? domain - 1 : 0x7FFFFFFFu;
    else if (pick == 3) v = domain ? 0 : 0x80000000u;
    else v = (uint32_t)prediction + (uint32_t)((int32_t)(rng() % 64) - 32) * (pick == 4 ? 1000u : 1u);
    if (domain) v %= domain;
    return (int32_t)v;
}

Stream makeStream(uint32_t seed, size_t count) {
    std::mt19937 rng(seed);
    Stream s;
    s.symbolSizes = {2, 3, 16, 17, 64, 256, 2048};
    for (const IntegerCase& c : kIntegerCases) {
        s.integers.emplace_back();
        s.integers.back().setup(c.bits, c.contexts, c.highBits, c.range);
    }
    for (size_t i = 0; i < count; i++) {
        Op op{};
        op.kind = (OpKind)(rng() % 9);
        switch (op.kind) {
            case OP_SYMBOL: {
                op.model = (int)(rng() % s.symbolSizes.size());
                const uint32_t n = s.symbolSizes[op.model];
                // Mostly small symbols, so the models adapt away from uniform.
                op.value = rng() % 4 ? rng() % (n < 4 ? n : n / 4) : rng() % n;
                break;
            }
            case OP_BIT:
                op.model = (int)(rng() % 4);
                op.value = (rng() % 10) < (uint32_t)(2 * op.model + 1);
                break;
            case OP_RAW:
                op.bits = 1 + rng() % 32;
                op.value = op.bits == 32 ? rng() : rng() & ((1u << op.bits) - 1);
                break;
            case OP_RAW_BIT: op.value = rng() & 1; break;
            case OP_BYTE: op.value = rng() & 0xFF; break;
            case OP_SHORT: op.value = rng() & 0xFFFF; break;
            case OP_INT: op.value = rng(); break;
            case OP_INT64: op.value = (uint64_t)rng() << 32 | rng(); break;
            case OP_INTEGER: {
                op.model = (int)(rng() % s.integers.size());
                const LazIntegerCoder& c = s.integers[op.model];
                op.context = rng() % c.contexts;
                op.prediction = integerValue(rng, c, (int32_t)rng());
                op.value = (uint32_t)integerValue(rng, c, op.prediction);
                break;
            }
        }
        s.ops.push_back(op);
    }
    return s;
}

TEST(LazCoder, EveryKindOfValueComesBack) {
    for (uint32_t seed : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(seed);
        Stream s = makeStream(seed, 40000);
        std::vector<uint32_t> ks;
        const std::vector<uint8_t> bytes = encodeStream(s, &ks);
        bool damaged = true;
        EXPECT_EQ(decodeStream(s, bytes, ks, &damaged), s.ops.size());
        EXPECT_FALSE(damaged);
    }
}

// Each model alone, so a fault in one size or width is not hidden by others.
TEST(LazCoder, EachModelSizeAndWidthAlone) {
    std::mt19937 rng(7);
    for (uint32_t n : {2u, 3u, 5u, 16u, 17u, 20u, 33u, 64u, 255u, 256u, 1000u, 2048u}) {
        SCOPED_TRACE(n);
        Stream s;
        s.symbolSizes = {n};
        for (int i = 0; i < 30000; i++) {
            // Long runs of one symbol, then spread: counts halve and tables rebuild.
            const uint32_t v = i < 10000 ? n - 1 : i < 20000 ? rng() % n : rng() % 2;
            s.ops.push_back(Op{OP_SYMBOL, 0, 0, v, 0, 0});
        }
        std::vector<uint32_t> ks;
        const std::vector<uint8_t> bytes = encodeStream(s, &ks);
        bool damaged = true;
        EXPECT_EQ(decodeStream(s, bytes, ks, &damaged), s.ops.size());
        EXPECT_FALSE(damaged);
    }
    for (uint32_t width = 1; width <= 32; width++) {
        SCOPED_TRACE(width);
        Stream s;
        for (int i = 0; i < 2000; i++) {
            const uint32_t v = i % 3 == 0 ? (uint32_t)(0xFFFFFFFFull >> (32 - width)) : rng() >> (32 - width);
            s.ops.push_back(Op{OP_RAW, 0, width, v, 0, 0});
        }
        std::vector<uint32_t> ks;
        const std::vector<uint8_t> bytes = encodeStream(s, &ks);
        bool damaged = true;
        EXPECT_EQ(decodeStream(s, bytes, ks, &damaged), s.ops.size());
        EXPECT_FALSE(damaged);
    }
    for (const IntegerCase& c : kIntegerCases) {
        SCOPED_TRACE(testing::Message() << "bits " << c.bits << " range " << c.range << " high " << c.highBits);
        Stream s;
        s.integers.emplace_back();
        s.integers[0].setup(c.bits, c.contexts, c.highBits, c.range);
        int32_t last = 0;
        for (int i = 0; i < 20000; i++) {
            Op op{OP_INTEGER, 0, 0, 0, last, (uint32_t)(rng() % c.contexts)};
            last = integerValue(rng, s.integers[0], last);
            op.value = (uint32_t)last;
            s.ops.push_back(op);
        }
        std::vector<uint32_t> ks;
        const std::vector<uint8_t> bytes = encodeStream(s, &ks);
        bool damaged = true;
        EXPECT_EQ(decodeStream(s, bytes, ks, &damaged), s.ops.size());
        EXPECT_FALSE(damaged);
    }
}

// The bit length k the point items read back for their contexts: the
// length of the difference, 0 for 0 and 1.
TEST(LazCoder, IntegerCoderReportsTheDifferencesLength) {
    const struct {
        int32_t prediction, real;
        uint32_t k;
    } cases[] = {{10, 10, 0}, {10, 11, 0}, {10, 9, 1}, {10, 12, 1}, {10, 13, 2}, {0, 1000, 10}, {0, -1000, 10},
                 {INT32_MIN, INT32_MAX, 1}, {INT32_MAX, INT32_MIN, 0}, {0, INT32_MIN, 32}};
    LazIntegerCoder c;
    c.setup(32);
    for (const auto& t : cases) {
        SCOPED_TRACE(testing::Message() << t.prediction << " -> " << t.real);
        LazEncoder e;
        e.start();
        c.reset();
        c.encode(e, t.prediction, t.real, 0);
        EXPECT_EQ(c.k, t.k);
        e.finish();
        LazDecoder d;
        d.start(e.bytes.data(), e.bytes.data() + e.bytes.size());
        c.reset();
        EXPECT_EQ(c.decode(d, t.prediction, 0), t.real);
        EXPECT_EQ(c.k, t.k);
        EXPECT_FALSE(d.damaged);
    }
}

// A cut stream reads zeros past its end and says so; the decoder reads
// only inside its range (a copy of exactly the cut bytes lets the memory
// checker see any read beyond).
TEST(LazCoder, CutStreamIsDamagedAndReadsNoFurther) {
    Stream s = makeStream(11, 5000);
    std::vector<uint32_t> ks;
    const std::vector<uint8_t> bytes = encodeStream(s, &ks);
    for (size_t keep : {(size_t)0, (size_t)1, (size_t)3, bytes.size() / 2, bytes.size() - 5}) {
        SCOPED_TRACE(keep);
        std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + keep);
        cut.shrink_to_fit();
        bool damaged = false;
        decodeStream(s, cut, ks, &damaged);
        EXPECT_TRUE(damaged);
    }
    // A start no encoder writes.
    const uint8_t ones[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    LazDecoder d;
    d.start(ones, ones + 8);
    EXPECT_TRUE(d.damaged);
    EXPECT_LT(d.readBits(12), 1u << 12);
}

}  // namespace
