/*
 * Codes symbols, bits and integers by narrowing a 32-bit range in proportion to each choice's
 * modelled probability. The encoder keeps the range as base and length; the decoder keeps length
 * and, in value, how far the coded number lies above the base. After each step both renormalize by
 * the same number of bytes, and a model is re-estimated when its untilUpdate runs out. The two
 * sides therefore stay in step only if they make matching calls in the same order on models set up
 * alike. A stream opens with start(), and the encoder's must close with finish() before its bytes
 * are used.
 */
#include "points/laz_coder.h"

#include <cassert>

namespace {

// A range of at least 2^24 leaves a unit of 512 or more after a shift by kSymbolShift, so a
// non-zero share of a model still has some length.
const uint32_t kMinLength = 1u << 24;  // below it the range shifts out a byte
const uint32_t kMaxLength = 0xFFFFFFFFu;
const uint32_t kBitShift = 13;         // bit models' probability precision
const uint32_t kBitMaxCount = 1u << kBitShift;
const uint32_t kSymbolShift = 15;      // symbol models' precision
const uint32_t kSymbolMaxCount = 1u << kSymbolShift;
const uint32_t kMaxSymbols = 2048;

}  // namespace

void LazBitModel::reset() {
    zeroCount = 1;
    total = 2;
    zeroProb = 1u << (kBitShift - 1);
    cycle = untilUpdate = 4;
}

// Runs after cycle bits, whose zeros are already in zeroCount. If a fresh model sees four zeros,
// total is 6 and zeroCount 5, so zeroProb becomes 6826 of 8192 and the next update comes after 5
// bits.
void LazBitModel::update() {
    total += cycle;
    if (total > kBitMaxCount) {
        total = (total + 1) >> 1;
        zeroCount = (zeroCount + 1) >> 1;
        // Rounding up can make the two equal: 8193 zeros of 8194 halve to 4097 of 4097. Without
        // the extra one, a 1 bit would have no share of the range left.
        if (zeroCount == total) total++;
    }
    const uint32_t scale = 0x80000000u / total;
    zeroProb = (zeroCount * scale) >> (31 - kBitShift);
    cycle = (5 * cycle) >> 2;
    if (cycle > 64) cycle = 64;
    untilUpdate = cycle;
}

bool LazSymbolModel::setup(uint32_t n, const uint32_t* startCounts) {
    if (n < 2 || n > kMaxSymbols) return false;
    if (n != symbols) {
        symbols = n;
        distribution.assign(n, 0);
        counts.assign(n, 0);
        if (n > 16) {
            // Doubles the table until it has at least a slot for every four symbols: 256 symbols
            // get 64 slots and a shift of 9.
            uint32_t tableBits = 3;
            while (n > (1u << (tableBits + 2))) tableBits++;
            tableSize = 1u << tableBits;
            tableShift = kSymbolShift - tableBits;
            table.assign(tableSize + 2, 0);
        } else {
            tableSize = tableShift = 0;
            table.clear();
        }
    }
    reset(startCounts);
    return true;
}

void LazSymbolModel::reset(const uint32_t* startCounts) {
    for (uint32_t s = 0; s < symbols; s++) counts[s] = startCounts ? startCounts[s] : 1;
    total = 0;
    // update() adds cycle to total, so with counts of one the total becomes their sum. The cycle
    // it leaves is then replaced by a shorter first one, 131 for 256 symbols.
    cycle = symbols;
    update();
    cycle = untilUpdate = (symbols + 6) >> 1;
}

void LazSymbolModel::update() {
    total += cycle;
    if (total > kSymbolMaxCount) {
        total = 0;
        // Rounding up keeps a count of 1 at 1, so a rare symbol never loses its share and can
        // still be coded.
        for (uint32_t s = 0; s < symbols; s++) total += (counts[s] = (counts[s] + 1) >> 1);
    }
    const uint32_t scale = 0x80000000u / total;
    uint32_t sum = 0;
    if (tableSize == 0) {
        for (uint32_t s = 0; s < symbols; s++) {
            distribution[s] = (scale * sum) >> (31 - kSymbolShift);
            sum += counts[s];
        }
    } else {
        uint32_t t = 0;
        for (uint32_t s = 0; s < symbols; s++) {
            distribution[s] = (scale * sum) >> (31 - kSymbolShift);
            sum += counts[s];
            // Slot t gets the last symbol that starts in an earlier slot, the lowest one a value
            // in slot t can belong to. Symbol 0 starts at 0 and fills no slot here, so s - 1
            // doesn't wrap.
            const uint32_t w = distribution[s] >> tableShift;
            while (t < w) table[++t] = s - 1;
        }
        table[0] = 0;
        while (t <= tableSize) table[++t] = symbols - 1;
    }
    cycle = (5 * cycle) >> 2;
    const uint32_t maxCycle = (symbols + 6) << 3;
    if (cycle > maxCycle) cycle = maxCycle;
    untilUpdate = cycle;
}

void LazDecoder::start(const uint8_t* begin, const uint8_t* stop) {
    at = begin;
    end = stop;
    damaged = false;
    length = kMaxLength;
    value = 0;
    for (int i = 0; i < 4; i++) value = value << 8 | nextByte();
    // Every later step keeps value below length; this one value would not.
    if (value == kMaxLength) {
        damaged = true;
        value--;
    }
}

uint32_t LazDecoder::decodeBit(LazBitModel& m) {
    // Zeros own the lower x of the range, ones the rest. At the start of a stream a fresh model
    // gives 4096 * 524287, just under half.
    const uint32_t x = m.zeroProb * (length >> kBitShift);
    const uint32_t bit = value >= x;
    if (bit == 0) {
        length = x;
        m.zeroCount++;
    } else {
        value -= x;
        length -= x;
    }
    if (length < kMinLength) renormalize();
    if (--m.untilUpdate == 0) m.update();
    return bit;
}

uint32_t LazDecoder::decodeSymbol(LazSymbolModel& m) {
    // y keeps the undivided length because the last symbol also owns what the shift below rounds
    // away; encodeSymbol() gives it the same.
    uint32_t symbol, x, y = length;
    length >>= kSymbolShift;
    if (m.tableSize) {
        // The table narrows the search to the symbols whose start shares
        // the value's top bits.
        const uint32_t dv = value / length;
        // A value in the last symbol's rounding remainder lies past the table.
        uint32_t t = dv >> m.tableShift;
        if (t > m.tableSize) t = m.tableSize;
        symbol = m.table[t];
        // One past the last candidate. The bisection keeps the start of symbol at or below dv and
        // the start of n above it, until one symbol is left.
        uint32_t n = m.table[t + 1] + 1;
        while (n > symbol + 1) {
            const uint32_t mid = (symbol + n) >> 1;
            if (m.distribution[mid] > dv) n = mid;
            else symbol = mid;
        }
        x = m.distribution[symbol] * length;
        if (symbol != m.symbols - 1) y = m.distribution[symbol + 1] * length;
    } else {
        // Without a table the bisection compares scaled boundaries with value directly, so x and y
        // already hold the symbol's bounds when it ends.
        x = symbol = 0;
        uint32_t n = m.symbols, mid = n >> 1;
        do {
            const uint32_t z = length * m.distribution[mid];
            if (z > value) {
                n = mid;
                y = z;
            } else {
                symbol = mid;
                x = z;
            }
        } while ((mid = (symbol + n) >> 1) != symbol);
    }
    value -= x;
    length = y - x;
    if (length < kMinLength) renormalize();
    m.counts[symbol]++;
    if (--m.untilUpdate == 0) m.update();
    return symbol;
}

uint32_t LazDecoder::readBit() { return readShift(1); }

uint32_t LazDecoder::readShift(uint32_t bits) {
    length >>= bits;
    uint32_t v = value / length;
    // Only a damaged stream gets a value out of range; keeping value below
    // length keeps every later step inside its tables.
    if (v >> bits) {
        damaged = true;
        v = (1u << bits) - 1;
        // After the subtraction below this leaves value at length - 1, the highest it may be.
        value = length * v + length - 1;
    }
    value -= length * v;
    if (length < kMinLength) renormalize();
    return v;
}

uint32_t LazDecoder::readBits(uint32_t bits) {
    assert(bits >= 1 && bits <= 32);
    // The range holds at most 19 bits at a time: wider values come as a
    // low 16 bits and the rest.
    if (bits > 19) {
        const uint32_t low = readShift(16);
        return readBits(bits - 16) << 16 | low;
    }
    return readShift(bits);
}

uint32_t LazDecoder::readInt() {
    // The low half needs its own statement: C++ does not fix which operand of | is evaluated
    // first, and writeInt() writes the low half first.
    const uint32_t low = readShift(16);
    return readShift(16) << 16 | low;
}

uint64_t LazDecoder::readInt64() {
    const uint64_t low = readInt();
    return (uint64_t)readInt() << 32 | low;
}

void LazEncoder::start() {
    bytes.clear();
    base = 0;
    length = kMaxLength;
}

// 12 FF FF becomes 13 00 00. Callers detect the overflow by base having become smaller, and must
// call this before renormalize(), which would append a byte and so shift the place the one belongs
// to.
void LazEncoder::carry() {
    // A carry out of base adds one to the bytes already written.
    size_t i = bytes.size();
    while (i > 0 && bytes[i - 1] == 0xFF) bytes[--i] = 0;
    if (i > 0) bytes[i - 1]++;
}

// Puts out at least one byte, so the coding steps test length first; finish() relies on this to
// push out its last bytes.
void LazEncoder::renormalize() {
    do {
        bytes.push_back((uint8_t)(base >> 24));
        base <<= 8;
        length <<= 8;
    } while (length < kMinLength);
}

void LazEncoder::encodeBit(LazBitModel& m, uint32_t bit) {
    const uint32_t x = m.zeroProb * (length >> kBitShift);
    if (bit == 0) {
        length = x;
        m.zeroCount++;
    } else {
        const uint32_t before = base;
        base += x;
        length -= x;
        if (before > base) carry();
    }
    if (length < kMinLength) renormalize();
    if (--m.untilUpdate == 0) m.update();
}

void LazEncoder::encodeSymbol(LazSymbolModel& m, uint32_t symbol) {
    assert(symbol < m.symbols);
    const uint32_t before = base;
    // The last symbol has no following entry to bound it, so it takes all that remains of the
    // range.
    if (symbol == m.symbols - 1) {
        const uint32_t x = m.distribution[symbol] * (length >> kSymbolShift);
        base += x;
        length -= x;
    } else {
        length >>= kSymbolShift;
        const uint32_t x = m.distribution[symbol] * length;
        base += x;
        length = m.distribution[symbol + 1] * length - x;
    }
    if (before > base) carry();
    if (length < kMinLength) renormalize();
    m.counts[symbol]++;
    if (--m.untilUpdate == 0) m.update();
}

void LazEncoder::writeShift(uint32_t bits, uint32_t v) {
    // The test for 32 comes first because shifting a 32-bit value by its full width is undefined.
    assert(bits == 32 || v >> bits == 0);
    const uint32_t before = base;
    base += v * (length >>= bits);
    if (before > base) carry();
    if (length < kMinLength) renormalize();
}

void LazEncoder::writeBit(uint32_t bit) { writeShift(1, bit); }

void LazEncoder::writeBits(uint32_t bits, uint32_t v) {
    assert(bits >= 1 && bits <= 32);
    // Must split as readBits() does: 27 bits go out as the low 16, then the upper 11.
    if (bits > 19) {
        writeShift(16, v & 0xFFFF);
        v >>= 16;
        bits -= 16;
    }
    writeShift(bits, v);
}

void LazEncoder::writeInt(uint32_t v) {
    writeShift(16, v & 0xFFFF);
    writeShift(16, v >> 16);
}

void LazEncoder::writeInt64(uint64_t v) {
    writeInt((uint32_t)v);
    writeInt((uint32_t)(v >> 32));
}

void LazEncoder::finish() {
    // Settle on a value inside the range with as few bytes as it takes,
    // then pad so the decoder's four bytes of lookahead stay in the stream.
    const uint32_t before = base;
    bool anotherByte = true;
    // A long range is settled by one byte, a shorter one by two; with the zeros below, four bytes
    // are added either way.
    if (length > 2 * kMinLength) {
        base += kMinLength;
        length = kMinLength >> 1;
    } else {
        base += kMinLength >> 1;
        length = kMinLength >> 9;
        anotherByte = false;
    }
    if (before > base) carry();
    renormalize();
    bytes.push_back(0);
    bytes.push_back(0);
    if (anotherByte) bytes.push_back(0);
}

void LazIntegerCoder::setup(uint32_t valueBits, uint32_t contextCount, uint32_t high, uint32_t valueRange) {
    bits = valueBits;
    contexts = contextCount ? contextCount : 1;
    highBits = high;
    range = valueRange;
    if (range) {
        correctorBits = 0;
        // Counts the bits of range, less one for an exact power of two: 1000 gives 10 bits and
        // differences -500 to 499, 2048 gives 11 bits.
        for (uint32_t r = range; r; r >>= 1) correctorBits++;
        if (range == 1u << (correctorBits - 1)) correctorBits--;
        correctorRange = range;
        correctorMin = -(int32_t)(range / 2);
        correctorMax = (int32_t)((uint32_t)correctorMin + range - 1);
    } else if (bits && bits < 32) {
        correctorBits = bits;
        correctorRange = 1u << bits;
        correctorMin = -(int32_t)(correctorRange / 2);
        correctorMax = (int32_t)((uint32_t)correctorMin + correctorRange - 1);
    } else {
        correctorBits = 32;
        // A range of 0 makes the wrapping in decode() and encode() add nothing, as 32-bit
        // arithmetic already wraps by itself.
        correctorRange = 0;
        correctorMin = INT32_MIN;
        correctorMax = INT32_MAX;
    }
    lengthModels.resize(contexts);
    for (LazSymbolModel& m : lengthModels) m.setup(correctorBits + 1);
    lowModels.resize(correctorBits + 1);
    // More than 11 bits would ask for more symbols than LazSymbolModel::setup() accepts.
    assert(highBits >= 1 && highBits <= 11);
    for (uint32_t i = 1; i <= correctorBits; i++) lowModels[i].setup(i <= highBits ? 1u << i : 1u << highBits);
    zeroModel.reset();
    k = 0;
}

void LazIntegerCoder::reset() {
    for (LazSymbolModel& m : lengthModels) m.reset();
    // Entry 0 is never set up, since zeroModel serves k = 0; resetting it would divide by a total
    // of 0.
    for (uint32_t i = 1; i <= correctorBits; i++) lowModels[i].reset();
    zeroModel.reset();
    k = 0;
}

int32_t LazIntegerCoder::decode(LazDecoder& d, int32_t prediction, uint32_t context) {
    k = d.decodeSymbol(lengthModels[context]);
    uint32_t c;  // the difference, as two's complement
    if (k == 0) {
        c = d.decodeBit(zeroModel);
    } else if (k < 32) {
        c = d.decodeSymbol(lowModels[k]);
        if (k > highBits) {
            const uint32_t rest = k - highBits;
            c = c << rest | d.readBits(rest);
        }
        // Lengths k code the differences 2^(k-1) .. 2^k - 1 and their
        // negatives -(2^k - 1) .. -2^(k-1).
        if (c >= 1u << (k - 1)) c += 1;
        else c -= (uint32_t)((1ull << k) - 1);
    } else {
        // Length 32 stands for the single difference INT32_MIN, so no further bits follow it in
        // the stream.
        c = (uint32_t)correctorMin;
    }
    uint32_t real = (uint32_t)prediction + c;
    // Brings the sum back into range: with 8-bit values, a prediction of 250 and a difference of
    // 10 give 260, which becomes 4.
    if ((int32_t)real < 0) real += correctorRange;
    else if (real >= correctorRange) real -= correctorRange;
    return (int32_t)real;
}

void LazIntegerCoder::encode(LazEncoder& e, int32_t prediction, int32_t real, uint32_t context) {
    // The shorter way round is coded: for 8 bits, 4 predicted as 250 differs by -246, which wraps
    // to 10.
    int32_t c = (int32_t)((uint32_t)real - (uint32_t)prediction);
    if (c < correctorMin) c = (int32_t)((uint32_t)c + correctorRange);
    else if (c > correctorMax) c = (int32_t)((uint32_t)c - correctorRange);
    // Taking one off the positives lets 0 and 1 share k = 0. For k = 4 the differences are 9 to 16
    // and -15 to -8; the 10 above has magnitude 9 and so k = 4.
    uint32_t magnitude = c <= 0 ? 0u - (uint32_t)c : (uint32_t)c - 1;
    k = 0;
    while (magnitude) {
        magnitude >>= 1;
        k++;
    }
    e.encodeSymbol(lengthModels[context], k);
    if (k == 0) {
        e.encodeBit(zeroModel, (uint32_t)c);
    } else if (k < 32) {
        // Negatives map to the lower half of the k-bit values and positives to the upper: for k =
        // 4, -15 becomes 0, -8 becomes 7 and 10 becomes 9. decode() tells the sign by the half.
        uint32_t v = (uint32_t)c;
        if (c < 0) v += (uint32_t)((1ull << k) - 1);
        else v -= 1;
        if (k <= highBits) {
            e.encodeSymbol(lowModels[k], v);
        } else {
            // With k = 10 and highBits = 8, the top 8 bits are a modelled symbol and the low 2 go
            // out raw.
            const uint32_t rest = k - highBits;
            e.encodeSymbol(lowModels[k], v >> rest);
            e.writeBits(rest, v & ((1u << rest) - 1));
        }
    }
}
