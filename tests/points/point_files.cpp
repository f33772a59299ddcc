/*
 * Builds small point clouds by formula and serialises them in memory as PLY, LAS, LAZ, delimited
 * text or PTS, so a reader's result can be compared with known values. A cloud holds flat arrays,
 * three entries per point for positions, colours and normals, and an empty array means that the
 * attribute is absent. The variant structures choose the encoding and the optional parts of a
 * file. The LAZ writer does not take a cloud: it repacks the bytes of a finished LAS file. Binary
 * values are copied in the host's byte order, which must be little endian for the files to be
 * right.
 */
#include "tests/points/point_files.h"

#include "points/laz_coder.h"

#include <cmath>
#include <cstdio>
#include <cstring>

// Values depend on the index alone, so every run yields the same cloud. The steps are multiples of
// 1/8, exact in binary, so with a modest base of that kind they survive narrowing to float. With
// base 0, point 8 is x = 0.125 - 3 = -2.875, y = 0.375 and z = 7 * 0.125 - 20 = -19.125.
TestCloud gridCloud(int n, double base, bool colors, bool normals, int maxIntensity) {
    TestCloud c;
    for (int i = 0; i < n; i++) {
        c.xyz.push_back(base + (i % 7) * 0.125 - 3);
        c.xyz.push_back(base * 2 + (i / 7) * 0.375);
        c.xyz.push_back(-0.5 * base + ((i * 5) % 11) * 0.125 - (i % 3) * 10);
        if (colors) {
            c.rgb.push_back((uint8_t)(i * 37 % 256));
            // The remainder is taken before the subtraction, so the value stays within 0 to 255: i
            // = 24 gives 255 - 8 = 247.
            c.rgb.push_back((uint8_t)(255 - i * 11 % 256));
            c.rgb.push_back((uint8_t)(i % 2 ? 255 : 0));
        }
        if (normals) {
            // Normals are unit vectors along the axes with alternating sign; point 1 gets (0, -1,
            // 0).
            const int axis = i % 3;
            for (int k = 0; k < 3; k++) c.normals.push_back(k == axis ? (i % 2 ? -1.0f : 1.0f) : 0.0f);
        }
        // The + 1 lets maxIntensity itself occur: with 255, point 3 gets 393 % 256 = 137. A
        // maximum of zero leaves the array empty, which the writers take as no intensity.
        if (maxIntensity > 0) c.intensity.push_back((uint16_t)(i * 131 % (maxIntensity + 1)));
    }
    return c;
}

namespace {

// Collects bytes for a file. With big set, raw reverses each block it is given, so it must receive
// one value at a time; text skips raw and keeps its order.
struct Out {
    std::vector<uint8_t> b;
    bool big = false;
    void raw(const void* p, size_t n) {
        const uint8_t* s = (const uint8_t*)p;
        if (big)
            for (size_t i = n; i-- > 0;) b.push_back(s[i]);
        else
            b.insert(b.end(), s, s + n);
    }
    // The argument's type decides how many bytes are written, so callers cast to the exact width
    // the header declares.
    template <typename T>
    Out& put(T v) {
        raw(&v, sizeof v);
        return *this;
    }
    void text(const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }
    void zeros(size_t n) { b.insert(b.end(), n, 0); }
};

// The longest result of the formats used here, a double with 17 digits, fits well within 64
// characters; longer text would be cut off.
std::string format(const char* f, double v) {
    char t[64];
    std::snprintf(t, sizeof t, f, v);
    return t;
}

}  // namespace

// The header declares properties in the order x y z, flags, colour, normal, intensity. Both the
// text and the binary loops below must write them in that same order, under the same conditions,
// or a reader will take one field for another.
std::string plyFile(const TestCloud& c, const PlyVariant& v) {
    const size_t n = c.size();
    const bool colors = !c.rgb.empty() && v.color != PLY_NO_COLOR;
    const char* encodings[] = {"ascii", "binary_little_endian", "binary_big_endian"};
    // The encoding serves as an index, so its enumerators must keep the order of the names above.
    std::string h = std::string("ply\nformat ") + encodings[v.encoding] + " 1.0\ncomment made by a test\n";
    h += "element vertex " + std::to_string(n) + "\n";
    const char* pt = v.doubles ? "double" : "float";
    h += std::string("property ") + pt + " x\nproperty " + pt + " y\nproperty " + pt + " z\n";
    // The extra property sits between position and colour, so a reader that does not step over it
    // gets every later field wrong.
    if (v.extra) h += "property uchar flags\n";
    const char* ct = v.color == PLY_UCHAR ? "uchar" : v.color == PLY_USHORT ? "ushort" : "float";
    if (colors)
        for (const char* name : {"red", "green", "blue"})
            h += std::string("property ") + ct + " " + (v.diffuse ? "diffuse_" : "") + name + "\n";
    if (!c.normals.empty()) h += "property float nx\nproperty float ny\nproperty float nz\n";
    if (!c.intensity.empty()) h += "property ushort intensity\n";
    if (v.extra) h += "element face 1\nproperty list uchar int vertex_indices\n";
    h += "end_header\n";

    Out o;
    o.big = v.encoding == PLY_BE;
    o.text(h);
    for (size_t i = 0; i < n; i++) {
        if (v.encoding == PLY_ASCII) {
            std::string line;
            // Seventeen digits bring a double back exactly. Text coordinates keep them even when
            // the header says float; the narrowing happens only in the binary branch.
            for (int k = 0; k < 3; k++) line += format("%.17g ", c.xyz[3 * i + k]);
            if (v.extra) line += "7 ";
            if (colors)
                for (int k = 0; k < 3; k++) {
                    const int b = c.rgb[3 * i + k];
                    // Multiplying by 257 maps 0 to 255 onto the full 16-bit range: 255 becomes
                    // 65535 and 128 becomes 32896. The float form divides by 255 instead.
                    line += v.color == PLY_UCHAR ? std::to_string(b) + " "
                            : v.color == PLY_USHORT ? std::to_string(b * 257) + " "
                                                    : format("%.9g ", (double)(b / 255.0f));
                }
            if (!c.normals.empty())
                for (int k = 0; k < 3; k++) line += format("%.9g ", c.normals[3 * i + k]);
            if (!c.intensity.empty()) line += std::to_string(c.intensity[i]);
            o.text(line + "\n");
            continue;
        }
        for (int k = 0; k < 3; k++) {
            if (v.doubles) o.put(c.xyz[3 * i + k]);
            else o.put((float)c.xyz[3 * i + k]);
        }
        if (v.extra) o.put((uint8_t)7);
        if (colors)
            for (int k = 0; k < 3; k++) {
                const int b = c.rgb[3 * i + k];
                if (v.color == PLY_UCHAR) o.put((uint8_t)b);
                else if (v.color == PLY_USHORT) o.put((uint16_t)(b * 257));
                else o.put(b / 255.0f);
            }
        if (!c.normals.empty())
            for (int k = 0; k < 3; k++) o.put(c.normals[3 * i + k]);
        if (!c.intensity.empty()) o.put(c.intensity[i]);
    }
    // The one face follows all vertices: a count of 3 and then the indices 0, 1, 2. In binary that
    // is 13 bytes, a one-byte count and three 32-bit integers.
    if (v.extra) {
        if (v.encoding == PLY_ASCII) o.text("3 0 1 2\n");
        else o.put((uint8_t)3).put((int32_t)0).put((int32_t)1).put((int32_t)2);
    }
    return std::string(o.b.begin(), o.b.end());
}

namespace {

// Bytes in a point record, indexed by LAS point format 0 to 10, before any extra bytes.
const int kLasRecord[11] = {20, 28, 26, 34, 57, 63, 30, 36, 38, 59, 67};
// Where red begins within the record, with 0 for formats without colour. Green and blue follow at
// two-byte steps: in format 3 they fill bytes 28 to 33 of 34.
const int kLasColor[11] = {0, 0, 20, 28, 0, 28, 0, 30, 30, 0, 30};

// Overwrites bytes in place and never grows the vector, so it must already reach at + n.
void putAt(std::vector<uint8_t>* b, size_t at, const void* p, size_t n) { std::memcpy(b->data() + at, p, n); }

}  // namespace

// The header, the variable records and all points are allocated as zeros first and then filled at
// fixed offsets, so a field that is not set reads as zero.
std::vector<uint8_t> lasFile(const TestCloud& c, const LasVariant& v) {
    const size_t n = c.size();
    const uint16_t headerSize = v.minor <= 2 ? 227 : v.minor == 3 ? 235 : 375;
    const uint32_t vlrBytes = 54 + 10;
    // Points begin right after the variable records, each a 54-byte header with 10 bytes of
    // payload: version 1.2 with one record gives 227 + 64 = 291.
    const uint32_t pointOffset = headerSize + (uint32_t)v.vlrs * vlrBytes;
    const uint16_t recordLength = (uint16_t)(kLasRecord[v.format] + v.extraBytes);
    std::vector<uint8_t> b(pointOffset + n * recordLength, 0);
    std::memcpy(b.data(), "LASF", 4);
    b[24] = 1;
    b[25] = (uint8_t)v.minor;
    std::memcpy(b.data() + 26, "test writer", 11);
    putAt(&b, 94, &headerSize, 2);
    putAt(&b, 96, &pointOffset, 4);
    const uint32_t vlrCount = (uint32_t)v.vlrs;
    putAt(&b, 100, &vlrCount, 4);
    b[104] = (uint8_t)v.format;
    putAt(&b, 105, &recordLength, 2);
    // In version 1.4 the true count also goes into the 64-bit field at 247, so a zero here makes
    // the reader depend on that field.
    const uint32_t legacy = v.legacyCountZero ? 0 : (uint32_t)n;
    putAt(&b, 107, &legacy, 4);
    double mn[3] = {INFINITY, INFINITY, INFINITY}, mx[3] = {-INFINITY, -INFINITY, -INFINITY};
    for (size_t i = 0; i < n; i++)
        for (int k = 0; k < 3; k++) mn[k] = std::fmin(mn[k], c.xyz[3 * i + k]), mx[k] = std::fmax(mx[k], c.xyz[3 * i + k]);
    for (int k = 0; k < 3; k++) {
        putAt(&b, 131 + 8 * k, &v.scale, 8);
        putAt(&b, 155 + 8 * k, &v.offset[k], 8);
        // Each axis stores its maximum before its minimum, so x uses 179 and 187, and y starts at
        // 195.
        putAt(&b, 179 + 16 * k, &mx[k], 8);
        putAt(&b, 187 + 16 * k, &mn[k], 8);
    }
    if (v.minor >= 4) {
        const uint64_t count = n;
        putAt(&b, 247, &count, 8);
    }
    for (int r = 0; r < v.vlrs; r++) {
        const size_t at = headerSize + (size_t)r * vlrBytes;
        std::memcpy(b.data() + at + 2, "LASF_Projection", 15);
        const uint16_t id = 34735, length = 10;
        putAt(&b, at + 18, &id, 2);
        putAt(&b, at + 20, &length, 2);
        std::memset(b.data() + at + 54, 0xAB, 10);
    }
    for (size_t i = 0; i < n; i++) {
        const size_t at = pointOffset + i * recordLength;
        for (int k = 0; k < 3; k++) {
            // Coordinates are stored as whole steps of scale from offset: 1.234 with scale 0.01
            // and offset 0 becomes 123 and reads back as 1.23. Rounding keeps a quotient just
            // under a whole number from losing a step. The scale must not be zero and the result
            // must fit 32 bits.
            const int32_t raw = (int32_t)std::llround((c.xyz[3 * i + k] - v.offset[k]) / v.scale);
            putAt(&b, at + 4 * k, &raw, 4);
        }
        const uint16_t intensity = c.intensity.empty() ? 0 : c.intensity[i];
        putAt(&b, at + 12, &intensity, 2);
        if (kLasColor[v.format] && !c.rgb.empty())
            for (int k = 0; k < 3; k++) {
                // Some files put plain 0 to 255 values into the 16-bit fields; eightBitColor
                // imitates them, while the other case fills the whole range.
                const uint16_t value = (uint16_t)(v.eightBitColor ? c.rgb[3 * i + k] : c.rgb[3 * i + k] * 257);
                putAt(&b, at + kLasColor[v.format] + 2 * k, &value, 2);
            }
        // Whatever the other fields and the extra bytes hold, the reader passes them over.
        for (int e = kLasColor[v.format] ? kLasColor[v.format] + 6 : 14; e < recordLength; e++)
            if (e >= 14) b[at + (size_t)e] = (uint8_t)(0x5A ^ e);
    }
    if (v.evlr && v.minor >= 4) {
        // The position is taken before the append, so it marks the first byte after the last
        // point.
        const uint64_t start = b.size();
        putAt(&b, 235, &start, 8);
        const uint32_t one = 1;
        putAt(&b, 243, &one, 4);
        std::vector<uint8_t> e(60 + 20, 0xCD);
        const uint64_t length = 20;
        std::memcpy(e.data() + 4, &length, 8);
        b.insert(b.end(), e.begin(), e.end());
    }
    return b;
}

// The name row and the data rows add columns under the same conditions and in the same order. If
// v.intensity is set, the cloud must have an intensity for every point.
std::string textFile(const TestCloud& c, const TextVariant& v) {
    const std::string s(1, v.separator), end = v.crlf ? "\r\n" : "\n";
    std::string t;
    if (v.header != TEXT_NO_NAMES) {
        // The names mix upper and lower case and short and long forms, so a reader that compares
        // exact spellings would miss columns.
        std::vector<std::string> names = {"X", "y", "Z"};
        if (v.intensity) names.push_back("Intensity");
        if (!c.rgb.empty()) names.insert(names.end(), {"R", "green", "B"});
        if (!c.normals.empty()) names.insert(names.end(), {"Nx", "ny", "NZ"});
        // The slashes are joined to the first name without a space, giving //X.
        t += v.header == TEXT_SLASH_NAMES ? "//" : "";
        for (size_t i = 0; i < names.size(); i++) t += (i ? s : "") + names[i];
        t += end;
    }
    for (size_t i = 0; i < c.size(); i++) {
        std::string line = format("%.17g", c.xyz[3 * i]) + s + format("%.17g", c.xyz[3 * i + 1]) + s +
                           format("%.17g", c.xyz[3 * i + 2]);
        if (v.intensity) line += s + std::to_string(c.intensity[i]);
        if (!c.rgb.empty())
            for (int k = 0; k < 3; k++) line += s + std::to_string(c.rgb[3 * i + k]);
        if (!c.normals.empty())
            for (int k = 0; k < 3; k++) line += s + format("%.9g", c.normals[3 * i + k]);
        t += line + end;
    }
    return t;
}

// The first line is the point count, and each row always has an intensity so that the colours stay
// in the fifth to seventh columns.
std::string ptsFile(const TestCloud& c) {
    std::string t = std::to_string(c.size()) + "\n";
    for (size_t i = 0; i < c.size(); i++) {
        std::string line;
        for (int k = 0; k < 3; k++) line += format("%.17g ", c.xyz[3 * i + k]);
        // Intensity is moved into a signed range: 0 becomes -2048 and 4095 becomes 2047. A cloud
        // without intensities writes 0.
        line += std::to_string(c.intensity.empty() ? 0 : (int)c.intensity[i] - 2048);
        if (!c.rgb.empty())
            for (int k = 0; k < 3; k++) line += " " + std::to_string(c.rgb[3 * i + k]);
        t += line + "\n";
    }
    return t;
}

// LAZ stores the first point of each chunk uncompressed. With one point per chunk, every record
// can be copied as it is, and only the chunk table needs real coding. The input must be a complete
// LAS file whose point format is 0 to 5, the ones the item list describes.
std::vector<uint8_t> lazOfOnePointChunks(const std::vector<uint8_t>& las) {
    uint16_t headerSize, recordLength;
    uint32_t pointOffset, count;
    std::memcpy(&headerSize, las.data() + 94, 2);
    std::memcpy(&pointOffset, las.data() + 96, 4);
    std::memcpy(&recordLength, las.data() + 105, 2);
    std::memcpy(&count, las.data() + 107, 4);
    // A nonzero 64-bit count takes precedence, so a version 1.4 file whose 32-bit count is zero
    // still yields all its points.
    if (las[25] >= 4) {
        uint64_t wide;
        std::memcpy(&wide, las.data() + 247, 8);
        if (wide) count = (uint32_t)wide;
    }
    const int format = las[104];
    // The items of the format, then its extra bytes.
    std::vector<uint16_t> items = {6, 20, 2};
    // Each item is a triple of type, size and version, and the sizes must add up to the record
    // length: format 3 has 20 + 8 + 6 = 34 bytes.
    if (format == 1 || format == 3 || format == 4 || format == 5) items.insert(items.end(), {7, 8, 2});
    if (format == 2 || format == 3 || format == 5) items.insert(items.end(), {8, 6, 2});
    if (format == 4 || format == 5) items.insert(items.end(), {9, 29, 1});
    const int extra = recordLength - kLasRecord[format];
    if (extra > 0) items.insert(items.end(), {0, (uint16_t)extra, 2});
    const uint16_t itemCount = (uint16_t)(items.size() / 3);
    // A 54-byte record header, 34 fixed bytes and 6 per item: three items make 106 bytes, of which
    // 52 are payload, the length stored below.
    std::vector<uint8_t> vlr(54 + 34 + 6 * itemCount, 0);
    std::memcpy(vlr.data() + 2, "laszip encoded", 14);
    const uint16_t id = 22204, length = (uint16_t)(34 + 6 * itemCount);
    putAt(&vlr, 18, &id, 2);
    putAt(&vlr, 20, &length, 2);
    const uint16_t compressor = 2;
    putAt(&vlr, 54, &compressor, 2);
    vlr[58] = 2, vlr[59] = 2;
    const uint32_t chunkSize = 1;
    putAt(&vlr, 54 + 12, &chunkSize, 4);
    const int64_t none = -1;
    putAt(&vlr, 54 + 16, &none, 8);
    putAt(&vlr, 54 + 24, &none, 8);
    putAt(&vlr, 54 + 32, &itemCount, 2);
    for (size_t i = 0; i < items.size(); i++) putAt(&vlr, 54 + 34 + 2 * i, &items[i], 2);

    // Only the header is copied. The source's variable records are dropped, so the point offset
    // and the record count are rewritten for the single LAZ record.
    std::vector<uint8_t> b(las.begin(), las.begin() + headerSize);
    const uint32_t start = headerSize + (uint32_t)vlr.size(), one = 1;
    putAt(&b, 96, &start, 4);
    putAt(&b, 100, &one, 4);
    // The high bit marks the points as compressed: format 3 is stored as 131.
    b[104] = (uint8_t)(format | 0x80);
    // Clears the start and number of extended records, bytes 235 to 246, because those records are
    // not carried over. The 64-bit point count at 247 stays.
    if (las[25] >= 4) std::memset(b.data() + 235, 0, 12);
    b.insert(b.end(), vlr.begin(), vlr.end());
    // Reserves eight bytes ahead of the chunks for the position of the chunk table, which is known
    // only after the last chunk.
    b.resize(b.size() + 8);
    // A chunk still carries a coded stream after its raw point, even with nothing to code. It is
    // the same each time, so it is made once and appended to every chunk.
    LazEncoder empty;
    empty.start();
    empty.finish();
    for (uint32_t i = 0; i < count; i++) {
        const uint8_t* r = las.data() + pointOffset + (size_t)i * recordLength;
        b.insert(b.end(), r, r + recordLength);
        b.insert(b.end(), empty.bytes.begin(), empty.bytes.end());
    }
    // Taken before the version and count are added, since the stored position must point at the
    // version.
    const uint64_t table = b.size();
    putAt(&b, start, &table, 8);
    const uint32_t version = 0;
    b.resize(b.size() + 8);
    putAt(&b, table, &version, 4);
    putAt(&b, table + 4, &count, 4);
    LazEncoder e;
    e.start();
    LazIntegerCoder coder;
    coder.setup(32, 2);
    const int32_t bytes = (int32_t)(recordLength + empty.bytes.size());
    // Each chunk size is coded against the one before, starting from 0. All chunks are equally
    // long, so after the first entry the prediction is exact.
    for (uint32_t i = 0; i < count; i++) coder.encode(e, i ? bytes : 0, bytes, 1);
    e.finish();
    b.insert(b.end(), e.bytes.begin(), e.bytes.end());
    return b;
}
