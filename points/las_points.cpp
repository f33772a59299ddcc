// LAS 1.0 to 1.4, point data record formats 0 to 10. All values are
// little-endian; the header says where the points start, how long a record
// is (extra bytes after the format's own fields are passed over) and how
// integers become coordinates (scale and offset). Compressed files (LAZ)
// share the header and the records' meaning; points/laz_reader.cpp decodes
// their records.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/file_system.h"
#include "points/las_records.h"

const int kLasRecordBytes[11] = {20, 28, 26, 34, 57, 63, 30, 36, 38, 59, 67};

namespace {

// Where each format's colour starts (0: none).
const int kColorAt[11] = {0, 0, 20, 28, 0, 28, 0, 30, 30, 0, 30};

const size_t kHeaderBytes = 227;  // of 1.0 to 1.2; 1.3 and 1.4 add fields after these

}  // namespace

bool readLasHeader(BlockReader& in, const char* path, LasHeader* out, std::string* error) {
    if (in.failed) return failRead(error, "%s: not enough memory to read it.", path);
    if (!in.need(4) || std::memcmp(in.data(), "LASF", 4) != 0) return failRead(error, "%s is not a LAS file.", path);
    if (!in.need(kHeaderBytes)) return failRead(error, "%s: the LAS header is cut short.", path);
    const uint8_t* h = in.data();
    LasHeader r;
    r.versionMajor = h[24], r.versionMinor = h[25];
    if (r.versionMajor != 1 || r.versionMinor > 4)
        return failRead(error, "%s: LAS version %d.%d is not read (1.0 to 1.4 are).", path, r.versionMajor, r.versionMinor);
    r.headerSize = loadLe16(h + 94);
    r.pointOffset = loadLe32(h + 96);
    r.vlrCount = loadLe32(h + 100);
    const uint8_t formatByte = h[104];
    r.recordLength = loadLe16(h + 105);
    r.count = loadLe32(h + 107);
    for (int k = 0; k < 3; k++) {
        r.scale[k] = loadLeDouble(h + 131 + 8 * k);
        r.offset[k] = loadLeDouble(h + 155 + 8 * k);
    }
    // Compressed files mark the format with bit 7 (bit 6 in early writers).
    r.compressed = (formatByte & 0xC0) != 0;
    r.format = formatByte & 0x3F;
    if (r.format > 10) return failRead(error, "%s: LAS point format %d is not read (0 to 10 are).", path, r.format);
    if (r.headerSize < kHeaderBytes) return failRead(error, "%s: the LAS header size %u is too small.", path, (unsigned)r.headerSize);
    if (r.versionMinor >= 4) {
        if (r.headerSize < 375 || !in.need(375)) return failRead(error, "%s: the LAS 1.4 header is cut short.", path);
        const uint8_t* w = in.data();
        r.evlrOffset = loadLe64(w + 235);
        if (loadLe32(w + 243) == 0) r.evlrOffset = 0;
        const uint64_t wide = loadLe64(w + 247);
        // The 64-bit count holds when set; older writers leave it 0 and fill the legacy one.
        if (wide != 0) r.count = wide;
    }
    if (r.recordLength < kLasRecordBytes[r.format])
        return failRead(error, "%s: a record of point format %d needs %d bytes, the header says %u.", path, r.format,
                        kLasRecordBytes[r.format], (unsigned)r.recordLength);
    if (r.pointOffset < r.headerSize)
        return failRead(error, "%s: the points start at byte %u, inside the header.", path, (unsigned)r.pointOffset);
    for (int k = 0; k < 3; k++)
        if (!std::isfinite(r.scale[k]) || r.scale[k] == 0 || !std::isfinite(r.offset[k]))
            return failRead(error, "%s: the LAS header's scale or offset is not a usable number.", path);
    *out = r;
    return true;
}

bool LasRecordSink::begin(std::string* error, const char* path) {
    colorAt = kColorAt[header.format];
    out.withRgb = colorAt != 0;
    out.withIntensity = true;
    if (!out.reserve((size_t)header.count, error, path)) return false;
    cloud->count = (size_t)header.count;
    return true;
}

void LasRecordSink::add(const uint8_t* records, size_t n) {
    double* xyz = cloud->xyz;
    uint8_t* rgb = cloud->rgb;
    float* intensity = out.intensity;
    const size_t stride = header.recordLength;
    for (size_t j = 0; j < n; j++, next++) {
        const uint8_t* r = records + j * stride;
        const size_t i = next;
        for (int k = 0; k < 3; k++) xyz[3 * i + k] = header.offset[k] + header.scale[k] * (double)(int32_t)loadLe32(r + 4 * k);
        intensity[i] = loadLe16(r + 12);
        if (colorAt) {
            const uint16_t c[3] = {loadLe16(r + colorAt), loadLe16(r + colorAt + 2), loadLe16(r + colorAt + 4)};
            if (eightBit && (c[0] > 255 || c[1] > 255 || c[2] > 255)) {
                eightBit = false;
                std::memset(rgb, 0, 3 * i);
            }
            for (int k = 0; k < 3; k++) rgb[3 * i + k] = (uint8_t)(eightBit ? c[k] : c[k] >> 8);
        }
    }
}

bool LasRecordSink::finish(std::string* error, const char* path) {
    // Intensity 0 everywhere means the file records none.
    bool anyIntensity = false;
    for (size_t i = 0; i < cloud->count && !anyIntensity; i++) anyIntensity = out.intensity[i] != 0;
    if (!anyIntensity) out.withIntensity = false;
    return out.finish(error, path, "point record");
}

bool readLasPoints(std::FILE* file, const char* path, PointCloud* cloud, std::string* error, int threads) {
    LasHeader h;
    {
        BlockReader in(file);
        if (!readLasHeader(in, path, &h, error)) return false;
    }
    if (!seekFile(file, 0)) return failRead(error, "%s: couldn't read it.", path);
    if (h.compressed) {
        PointReadOptions options;
        options.threads = threads;
        return readLazPoints(file, path, options, cloud, error);
    }
    BlockReader in(file);
    if (in.failed) return failRead(error, "%s: not enough memory to read it.", path);

    // The VLRs lie between the header and the points; EVLRs after them.
    if (!in.skip(h.pointOffset)) return failRead(error, "%s: the file ends before its points start.", path);
    // Nothing is allocated for more points than the file can hold. The
    // stream goes back to just after the bytes the block reader holds.
    const int64_t there = (int64_t)(in.consumed + in.available());
    int64_t size = -1;
    if (std::fseek(file, 0, SEEK_END) == 0) size = tellFile(file);
    if (size < 0 || !seekFile(file, there)) return failRead(error, "%s: couldn't read it.", path);
    const uint64_t room = size > (int64_t)h.pointOffset ? (uint64_t)(size - (int64_t)h.pointOffset) / h.recordLength : 0;
    if (h.count > room)
        return failRead(error, "%s: the file ends in point record %llu of the %llu its header counts.", path,
                        (unsigned long long)room + 1, (unsigned long long)h.count);

    LasRecordSink sink(h, cloud);
    if (!sink.begin(error, path)) return false;
    for (uint64_t i = 0; i < h.count; i++) {
        if (!in.need(h.recordLength))
            return failRead(error, "%s: the file ends in point record %llu of %llu.", path, (unsigned long long)i + 1,
                            (unsigned long long)h.count);
        sink.add(in.data(), 1);
        in.take(h.recordLength);
    }
    return sink.finish(error, path);
}
