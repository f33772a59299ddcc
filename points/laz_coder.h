// The entropy coder of LAZ: a 32-bit range coder with adaptive bit and
// symbol models, raw bits written into the range, and the integer coder
// that codes the difference of a value from its prediction by its bit
// length k (a symbol) and then the k bits (a symbol of the top bits, raw
// bits below). Encoder and decoder share the models, so both sides adapt
// by the same rules. Models allocate when set up, never per symbol.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// A two-symbol model: the probability of 0 in 13 bits, re-estimated after
// a growing number of bits (4, then 5/4 as many each time, at most 64).
struct LazBitModel {
    uint32_t zeroProb = 0, zeroCount = 0, total = 0, cycle = 0, untilUpdate = 0;

    LazBitModel() { reset(); }
    void reset();
    void update();
};

// A model of symbols 0..symbols-1: cumulative counts in 15 bits, re-estimated
// like the bit model; models of more than 16 symbols keep a table from the
// top bits of a value to the first candidate symbol for the decoder's search.
struct LazSymbolModel {
    uint32_t symbols = 0;
    std::vector<uint32_t> distribution;  // cumulative, symbols entries
    std::vector<uint32_t> counts;
    std::vector<uint32_t> table;         // tableSize + 2 entries, or empty
    uint32_t total = 0, cycle = 0, untilUpdate = 0, tableSize = 0, tableShift = 0;

    // Sets the model up for n symbols (2 to 2048), all equally likely, or
    // with the given starting counts. Allocates only when n changes.
    bool setup(uint32_t n, const uint32_t* startCounts = nullptr);
    // Back to the state setup() left, for the next chunk.
    void reset(const uint32_t* startCounts = nullptr);
    void update();
};

// Decodes from the bytes [at, end). It never reads past end: beyond it, it
// reads zeros and sets damaged, which also marks a start no encoder writes,
// so a cut or corrupted stream shows instead of overrunning.
struct LazDecoder {
    const uint8_t* at = nullptr;
    const uint8_t* end = nullptr;
    uint32_t value = 0, length = 0;
    bool damaged = false;

    // Reads the first four bytes of a stream.
    void start(const uint8_t* begin, const uint8_t* stop);
    uint32_t decodeBit(LazBitModel& m);
    uint32_t decodeSymbol(LazSymbolModel& m);
    // Raw values, each bit equally likely: 1 to 32 bits.
    uint32_t readBit();
    uint32_t readBits(uint32_t bits);
    uint32_t readByte() { return readShift(8); }
    uint32_t readShort() { return readShift(16); }
    uint32_t readInt();
    uint64_t readInt64();
    // The first byte not yet read.
    const uint8_t* position() const { return at; }

  private:
    uint32_t readShift(uint32_t bits);
    uint8_t nextByte() {
        if (at < end) return *at++;
        damaged = true;
        return 0;
    }
    void renormalize() {
        do {
            value = value << 8 | nextByte();
            length <<= 8;
        } while (length < (1u << 24));
    }
};

// Encodes into bytes; finish() writes the tail the decoder's reads need.
struct LazEncoder {
    std::vector<uint8_t> bytes;
    uint32_t base = 0, length = 0;

    // Empties bytes and starts a stream.
    void start();
    void encodeBit(LazBitModel& m, uint32_t bit);
    void encodeSymbol(LazSymbolModel& m, uint32_t symbol);
    void writeBit(uint32_t bit);
    void writeBits(uint32_t bits, uint32_t value);
    void writeByte(uint32_t value) { writeShift(8, value); }
    void writeShort(uint32_t value) { writeShift(16, value); }
    void writeInt(uint32_t value);
    void writeInt64(uint64_t value);
    void finish();

  private:
    void writeShift(uint32_t bits, uint32_t value);
    void carry();
    void renormalize();
};

// Codes a value of `bits` bits (or, when range is non-zero, in [0, range))
// as its difference from a prediction, wrapped into the same range. The
// bit length k of the difference is a symbol of a model chosen by context;
// below k, the difference is a symbol of a model for that k, of at most
// highBits bits, followed by the rest as raw bits.
struct LazIntegerCoder {
    uint32_t bits = 16, contexts = 1, highBits = 8, range = 0;
    uint32_t correctorBits = 0, correctorRange = 0;
    int32_t correctorMin = 0, correctorMax = 0;
    uint32_t k = 0;  // the bit length of the last difference coded
    std::vector<LazSymbolModel> lengthModels;  // one a context
    LazBitModel zeroModel;                     // the difference 0 or 1 when k is 0
    std::vector<LazSymbolModel> lowModels;     // for k = 1..correctorBits (index k)

    // Sets the coder up; allocates the models. bits 0 or 32 mean full
    // 32-bit values.
    void setup(uint32_t valueBits = 16, uint32_t contextCount = 1, uint32_t high = 8, uint32_t valueRange = 0);
    // Every model back to its start, for the next chunk.
    void reset();
    int32_t decode(LazDecoder& d, int32_t prediction, uint32_t context = 0);
    void encode(LazEncoder& e, int32_t prediction, int32_t real, uint32_t context = 0);
};
