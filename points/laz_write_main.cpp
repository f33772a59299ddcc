// LumvekLazWrite: a LAS file (point formats 0 to 3) as LAZ, or a synthetic
// survey of N points as LAZ, in chunks of a fixed number of points.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "points/laz_survey.h"
#include "points/laz_writer.h"

namespace {

const char* kUsage =
    "usage: LumvekLazWrite in.las out.laz [-c CHUNK]\n"
    "       LumvekLazWrite --generate N [-f FORMAT] [-e EXTRA] out.laz [-c CHUNK]\n"
    "Writes LAZ (LAS 1.2, point formats 0 to 3) in chunks of CHUNK points (50000).\n";

uint16_t le16(const uint8_t* p) { return (uint16_t)(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24; }
// The bits are put together as an integer first and then copied, so p needs no alignment.
double leDouble(const uint8_t* p) {
    uint64_t v = (uint64_t)le32(p) | (uint64_t)le32(p + 4) << 32;
    double d;
    std::memcpy(&d, &v, 8);
    return d;
}

bool readExactly(std::FILE* f, void* to, size_t n) { return std::fread(to, 1, n, f) == n; }

// The header's fields and VLRs of a LAS file into options; *count and
// *pointOffset for the records. False with a message printed.
bool readLasHeader(std::FILE* in, const char* path, LazWriteOptions* o, uint64_t* count, uint32_t* pointOffset) {
    // Room for the LAS 1.4 header, though only the 227 bytes that LAS 1.2 has are read at first.
    // What lies beyond them is unset until the second read below.
    uint8_t h[375];
    if (!readExactly(in, h, 227) || std::memcmp(h, "LASF", 4) != 0) {
        std::fprintf(stderr, "LumvekLazWrite: %s is not a LAS file.\n", path);
        return false;
    }
    const uint16_t headerSize = le16(h + 94);
    const uint8_t formatByte = h[104];
    // The top two bits of the format byte mark compression. They are tested before the range
    // check, or a compressed format 3 (0x83) would be reported as point format 131.
    if (formatByte & 0xC0) {
        std::fprintf(stderr, "LumvekLazWrite: %s is compressed already.\n", path);
        return false;
    }
    if (formatByte > 3) {
        std::fprintf(stderr, "LumvekLazWrite: %s: point format %d is not written as LAZ (0 to 3 are).\n", path, formatByte);
        return false;
    }
    o->format = formatByte;
    // What the record length leaves after the format's own fields: 38 bytes in format 3 make 38 -
    // 34 = 4 extra bytes. A negative result means that the header contradicts itself.
    o->extraBytes = (int)le16(h + 105) - lazRecordBytes(o->format);
    if (o->extraBytes < 0) {
        std::fprintf(stderr, "LumvekLazWrite: %s: its records are shorter than point format %d's.\n", path, o->format);
        return false;
    }
    o->fileSourceId = le16(h + 4);
    o->globalEncoding = le16(h + 6);
    // The field is padded with zeros and has no terminator when all 32 bytes are used, so the
    // length must be bounded.
    o->systemId.assign((const char*)h + 26, strnlen((const char*)h + 26, 32));
    o->creationDay = le16(h + 90);
    o->creationYear = le16(h + 92);
    for (int k = 0; k < 3; k++) o->scale[k] = leDouble(h + 131 + 8 * k), o->offset[k] = leDouble(h + 155 + 8 * k);
    *pointOffset = le32(h + 96);
    *count = le32(h + 107);
    // LAS 1.4 has a 64-bit point count at byte 247, and its old 32-bit one may be zero. The wide
    // count wins unless it is zero itself.
    if (h[25] >= 4 && headerSize >= 375) {
        if (!readExactly(in, h + 227, 375 - 227)) {
            std::fprintf(stderr, "LumvekLazWrite: %s: the LAS 1.4 header is cut short.\n", path);
            return false;
        }
        const uint64_t wide = (uint64_t)le32(h + 247) | (uint64_t)le32(h + 251) << 32;
        if (wide) *count = wide;
    }
    // The VLRs are kept as they are.
    const uint32_t vlrCount = le32(h + 100);
    // The comparison keeps the subtraction below from wrapping round. The seek is needed because
    // the reads so far stopped at 227 or 375, wherever the header says it ends.
    if (*pointOffset < headerSize || !seekFile(in, headerSize)) {
        std::fprintf(stderr, "LumvekLazWrite: %s: the points start inside the header.\n", path);
        return false;
    }
    o->vlrs.resize(*pointOffset - headerSize);
    size_t at = 0;
    uint32_t kept = 0;
    std::vector<uint8_t> all(o->vlrs.size());
    if (!readExactly(in, all.data(), all.size())) {
        std::fprintf(stderr, "LumvekLazWrite: %s ends before its points start.\n", path);
        return false;
    }
    o->vlrs.clear();
    // Walks the VLRs by the payload length at byte 20 of each 54-byte VLR header and stops at the
    // first that doesn't fit. Bytes between the last VLR and the points are dropped: of 173 bytes
    // holding one VLR with a 100-byte payload, 154 are kept.
    for (uint32_t v = 0; v < vlrCount && at + 54 <= all.size(); v++) {
        const size_t bytes = 54 + (size_t)le16(all.data() + at + 20);
        if (at + bytes > all.size()) break;
        o->vlrs.insert(o->vlrs.end(), all.begin() + (long)at, all.begin() + (long)(at + bytes));
        kept++;
        at += bytes;
    }
    // The number copied, not the number the source header claims, so that the new header agrees
    // with the bytes that follow it.
    o->vlrCount = kept;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    LazWriteOptions o;
    const char* inPath = nullptr;
    const char* outPath = nullptr;
    uint64_t generate = 0;
    bool generating = false;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        char* end = nullptr;
        if ((a == "-c" || a == "--chunk") && hasValue) {
            const unsigned long long v = std::strtoull(argv[++i], &end, 10);
            // 4294967295 is left out because as a chunk size it means that chunks hold their own
            // counts. Letters after the digits leave *end nonzero, and an empty argument parses as
            // 0; both are refused.
            if (*end || v == 0 || v > 0xFFFFFFFEull) {
                std::fprintf(stderr, "LumvekLazWrite: the chunk size must be a whole number from 1 to 4294967294.\n");
                return 1;
            }
            o.chunkSize = (uint32_t)v;
        } else if (a == "--generate" && hasValue) {
            generate = std::strtoull(argv[++i], &end, 10);
            if (*end || generate > 0xFFFFFFFFull) {
                std::fprintf(stderr, "LumvekLazWrite: --generate takes a number of points up to 4294967295.\n");
                return 1;
            }
            generating = true;
        } else if ((a == "-f" || a == "-e") && hasValue) {
            const long v = std::strtol(argv[++i], &end, 10);
            if (*end || v < 0 || v > (a == "-f" ? 3 : 255)) {
                std::fprintf(stderr, "LumvekLazWrite: %s takes %s.\n", a.c_str(), a == "-f" ? "a point format from 0 to 3" : "0 to 255 extra bytes");
                return 1;
            }
            (a == "-f" ? o.format : o.extraBytes) = (int)v;
        } else if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a.size() > 1 && a[0] == '-') {
            std::fprintf(stderr, "LumvekLazWrite: unknown option %s\n%s", a.c_str(), kUsage);
            return 1;
        } else if (!generating && !inPath) {
            // The first plain argument is the input unless --generate came before it. So
            // --generate has to precede the output path; after it, the path counts as the input
            // and the usage is printed.
            inPath = argv[i];
        } else if (!outPath) {
            outPath = argv[i];
        } else {
            std::fputs(kUsage, stderr);
            return 1;
        }
    }
    if (!outPath) {
        std::fputs(kUsage, stderr);
        return 1;
    }

    std::FILE* in = nullptr;
    uint64_t count = generate;
    uint32_t pointOffset = 0;
    if (generating) {
        // The generator's raw coordinates are multiples of kSurveyScale, so the header must
        // declare the same scale for them to read back as metres.
        for (double& s : o.scale) s = kSurveyScale;
        o.systemId = "synthetic survey";
    } else {
        in = std::fopen(inPath, "rb");
        if (!in) {
            std::fprintf(stderr, "LumvekLazWrite: couldn't open %s.\n", inPath);
            return 1;
        }
        if (!readLasHeader(in, inPath, &o, &count, &pointOffset) || !seekFile(in, pointOffset)) {
            std::fclose(in);
            return 1;
        }
    }

    std::FILE* out = std::fopen(outPath, "wb");
    if (!out) {
        std::fprintf(stderr, "LumvekLazWrite: couldn't create %s.\n", outPath);
        if (in) std::fclose(in);
        return 1;
    }
    LazWriter w;
    std::string error;
    // From here on a failure only clears ok, so that one path below closes both files, removes the
    // output and prints the message. That includes options the writer refuses, as the output has
    // been created by now.
    bool ok = openLazWriter(&w, out, o, &error);
    const size_t length = (size_t)(lazRecordBytes(o.format) + o.extraBytes);
    const size_t block = 65536;
    std::vector<uint8_t> records(block * length);
    for (uint64_t done = 0; ok && done < count;) {
        // The smaller of the two is taken in 64 bits before the cast, so a large remainder isn't
        // cut off.
        const size_t n = (size_t)(count - done < block ? count - done : block);
        if (generating) {
            makeSurveyRecords(o.format, o.extraBytes, done, n, records.data());
        } else if (const size_t got = std::fread(records.data(), 1, n * length, in); got != n * length) {
            // got / length counts the whole records read, and one more names the broken one. With
            // done = 65536, 34-byte records and 100 bytes read, that is 65536 + 2 + 1 = 65539.
            error = std::string(inPath) + " ends in point record " + std::to_string(done + got / length + 1) +
                    " of the " + std::to_string(count) + " its header counts.";
            ok = false;
            break;
        }
        ok = addLazRecords(&w, records.data(), n, &error);
        done += n;
    }
    // Closing writes the chunk table and the final header. Until then the file has placeholders
    // for its counts and its table offset.
    ok = ok && closeLazWriter(&w, &error);
    if (in) std::fclose(in);
    // Buffered bytes may fail to reach the disk only now, so the result counts. fclose stands
    // first in the condition to run even after a failure, whose message is then kept.
    if (std::fclose(out) != 0 && ok) {
        ok = false;
        error = "couldn't write " + std::string(outPath) + ".";
    }
    if (!ok) {
        std::remove(outPath);
        std::fprintf(stderr, "LumvekLazWrite: %s\n", error.c_str());
        return 1;
    }
    std::printf("%s: %llu points in %llu chunks of %u.\n", outPath, (unsigned long long)count, (unsigned long long)w.chunkBytes.size(),
                o.chunkSize);
    return 0;
}
