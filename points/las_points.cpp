// LAS 1.0 to 1.4, uncompressed, point data record formats 0 to 10. All
// values are little-endian; the header says where the points start, how
// long a record is (extra bytes after the format's own fields are passed
// over) and how integers become coordinates (scale and offset).
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/file_system.h"
#include "points/point_read_support.h"

namespace {

// Bytes of each format's own fields, and where its colour starts (0: none).
const int kRecordBytes[11] = {20, 28, 26, 34, 57, 63, 30, 36, 38, 59, 67};
const int kColorAt[11] = {0, 0, 20, 28, 0, 28, 0, 30, 30, 0, 30};

const size_t kHeaderBytes = 227;  // of 1.0 to 1.2; 1.3 and 1.4 add fields after these

}  // namespace

bool readLasPoints(std::FILE* file, const char* path, PointCloud* cloud, std::string* error) {
    BlockReader in(file);
    if (in.failed) return failRead(error, "%s: not enough memory to read it.", path);
    if (!in.need(4) || std::memcmp(in.data(), "LASF", 4) != 0) return failRead(error, "%s is not a LAS file.", path);
    if (!in.need(kHeaderBytes)) return failRead(error, "%s: the LAS header is cut short.", path);
    const uint8_t* h = in.data();
    const int major = h[24], minor = h[25];
    if (major != 1 || minor > 4) return failRead(error, "%s: LAS version %d.%d is not read (1.0 to 1.4 are).", path, major, minor);
    const uint16_t headerSize = loadLe16(h + 94);
    const uint32_t pointOffset = loadLe32(h + 96);
    const uint8_t formatByte = h[104];
    const uint16_t recordLength = loadLe16(h + 105);
    uint64_t count = loadLe32(h + 107);
    double scale[3], offset[3];
    for (int k = 0; k < 3; k++) {
        scale[k] = loadLeDouble(h + 131 + 8 * k);
        offset[k] = loadLeDouble(h + 155 + 8 * k);
    }
    // Compressed files mark the format with bit 7 (bit 6 in early writers).
    if (formatByte & 0xC0)
        return failRead(error, "%s is a LAZ file (compressed LAS): LAZ is not read yet; decompress it to LAS.", path);
    const int format = formatByte;
    if (format > 10) return failRead(error, "%s: LAS point format %d is not read (0 to 10 are).", path, format);
    if (headerSize < kHeaderBytes) return failRead(error, "%s: the LAS header size %u is too small.", path, (unsigned)headerSize);
    if (minor >= 4) {
        if (headerSize < 375 || !in.need(375))
            return failRead(error, "%s: the LAS 1.4 header is cut short.", path);
        const uint64_t wide = loadLe64(in.data() + 247);
        // The 64-bit count holds when set; older writers leave it 0 and fill the legacy one.
        if (wide != 0) count = wide;
    }
    if (recordLength < kRecordBytes[format])
        return failRead(error, "%s: a record of point format %d needs %d bytes, the header says %u.", path, format,
                        kRecordBytes[format], (unsigned)recordLength);
    if (pointOffset < headerSize)
        return failRead(error, "%s: the points start at byte %u, inside the header.", path, (unsigned)pointOffset);
    for (int k = 0; k < 3; k++)
        if (!std::isfinite(scale[k]) || scale[k] == 0 || !std::isfinite(offset[k]))
            return failRead(error, "%s: the LAS header's scale or offset is not a usable number.", path);

    // The VLRs lie between the header and the points; EVLRs after them.
    if (!in.skip(pointOffset)) return failRead(error, "%s: the file ends before its points start.", path);
    // Nothing is allocated for more points than the file can hold. The
    // stream goes back to just after the bytes the block reader holds.
    const int64_t there = (int64_t)(in.consumed + in.available());
    int64_t size = -1;
    if (std::fseek(file, 0, SEEK_END) == 0) size = tellFile(file);
    if (size < 0 || !seekFile(file, there)) return failRead(error, "%s: couldn't read it.", path);
    const uint64_t room = size > (int64_t)pointOffset ? (uint64_t)(size - (int64_t)pointOffset) / recordLength : 0;
    if (count > room)
        return failRead(error, "%s: the file ends in point record %llu of the %llu its header counts.", path,
                        (unsigned long long)room + 1, (unsigned long long)count);

    CloudBuilder out(cloud);
    const int colorAt = kColorAt[format];
    out.withRgb = colorAt != 0;
    out.withIntensity = true;
    if (!out.reserve((size_t)count, error, path)) return false;
    cloud->count = (size_t)count;
    double* xyz = cloud->xyz;
    uint8_t* rgb = cloud->rgb;
    float* intensity = out.intensity;
    // Many writers store 8-bit colours in the 16-bit fields. Until a value
    // above 255 shows up the low bytes are kept; at the first one the file
    // is 16-bit after all, and the earlier points' high bytes were all 0.
    bool eightBit = true;
    int32_t raw[3];
    for (uint64_t i = 0; i < count; i++) {
        if (!in.need(recordLength))
            return failRead(error, "%s: the file ends in point record %llu of %llu.", path, (unsigned long long)i + 1,
                            (unsigned long long)count);
        const uint8_t* r = in.data();
        for (int k = 0; k < 3; k++) {
            raw[k] = (int32_t)loadLe32(r + 4 * k);
            xyz[3 * i + k] = offset[k] + scale[k] * (double)raw[k];
        }
        intensity[i] = loadLe16(r + 12);
        if (colorAt) {
            const uint16_t c[3] = {loadLe16(r + colorAt), loadLe16(r + colorAt + 2), loadLe16(r + colorAt + 4)};
            if (eightBit && (c[0] > 255 || c[1] > 255 || c[2] > 255)) {
                eightBit = false;
                std::memset(rgb, 0, 3 * (size_t)i);
            }
            for (int k = 0; k < 3; k++) rgb[3 * i + k] = (uint8_t)(eightBit ? c[k] : c[k] >> 8);
        }
        in.take(recordLength);
    }
    // Intensity 0 everywhere means the file records none.
    bool anyIntensity = false;
    for (uint64_t i = 0; i < count && !anyIntensity; i++) anyIntensity = intensity[i] != 0;
    if (!anyIntensity) out.withIntensity = false;
    return out.finish(error, path, "point record");
}
