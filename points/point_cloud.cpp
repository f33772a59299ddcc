/*
 * Reads a point file into a PointCloud and holds the helpers for doing so. readPoints settles the
 * format by option, name or first bytes, hands the open file to one reader and empties the cloud
 * if that fails. BlockReader keeps a window of the file in memory, LineReader cuts lines from it,
 * and splitFields and parseDecimal turn a line into fields and numbers. CloudBuilder grows the
 * cloud's arrays point by point; its finish must come after the last push, as it sets the bounds
 * and turns raw intensities into grey.
 */
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "make/text_match.h"
#include "points/point_read_support.h"

void PointCloud::clear() {
    std::free(xyz);
    std::free(rgb);
    std::free(normals);
    std::free(grey);
    // Null pointers let a second clear do nothing and let realloc start from scratch when the
    // cloud is filled again.
    xyz = nullptr, rgb = nullptr, normals = nullptr, grey = nullptr;
    count = 0;
    for (int k = 0; k < 3; k++) min[k] = max[k] = 0;
    comments.clear();
    notes.clear();
}

// Returns false in every case, so that a caller can report and fail in one return statement. A
// message longer than 1023 characters is cut, and a null error drops it.
bool failRead(std::string* error, const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (error) *error = text;
    return false;
}

BlockReader::BlockReader(std::FILE* f, size_t bytes) : file(f) {
    buffer = (uint8_t*)std::malloc(bytes);
    // With no buffer the capacity is 0, so need refuses any request for bytes.
    capacity = buffer ? bytes : 0;
    failed = !buffer;
}

BlockReader::~BlockReader() { std::free(buffer); }

// Makes n bytes available in one contiguous run. Moving or filling the buffer invalidates the
// meaning of pointers taken from it earlier.
bool BlockReader::need(size_t n) {
    if (end - begin >= n) return true;
    // Refused before any reading, so atEnd stays as it was: LineReader::next tells an overlong
    // line from the end of the file by this.
    if (n > capacity || failed) return false;
    // What is left moves to the front; the rest of the block fills from the file.
    if (begin > 0) {
        std::memmove(buffer, buffer + begin, end - begin);
        end -= begin;
        begin = 0;
    }
    // fread may return less than asked for, hence the loop. Since n fits the capacity there is
    // always room left here, so a count of 0 means the end of the file or a read error, and both
    // set atEnd.
    while (end - begin < n && !atEnd) {
        const size_t got = std::fread(buffer + end, 1, capacity - end, file);
        end += got;
        if (got == 0) atEnd = true;
    }
    return end - begin >= n;
}

// Goes buffer by buffer, so n may exceed the capacity. False means the file ended first, with the
// bytes up to there already consumed.
bool BlockReader::skip(uint64_t n) {
    while (n > 0) {
        if (available() == 0 && !need(1)) return false;
        const size_t step = (size_t)(n < available() ? n : available());
        take(step);
        n -= step;
    }
    return true;
}

// Frees the intensities when finish was not reached or failed; after a successful finish the
// pointer is null.
CloudBuilder::~CloudBuilder() { std::free(intensity); }

namespace {

bool growArray(void** array, size_t elementBytes, size_t count) {
    // Without this test the product below could wrap round and yield a block far too small for
    // count elements.
    if (count > SIZE_MAX / elementBytes) return false;
    void* grown = std::realloc(*array, elementBytes * count);
    // A failed realloc leaves the old block valid, and *array still points to it, so its owner can
    // free it as usual.
    if (!grown) return false;
    *array = grown;
    return true;
}

}  // namespace

bool CloudBuilder::reserve(size_t n, std::string* error, const char* path) {
    if (n <= capacity) return true;
    bool ok = growArray((void**)&cloud->xyz, 3 * sizeof(double), n);
    if (ok && withRgb) ok = growArray((void**)&cloud->rgb, 3, n);
    if (ok && withNormals) ok = growArray((void**)&cloud->normals, 3 * sizeof(float), n);
    if (ok && withIntensity) ok = growArray((void**)&intensity, sizeof(float), n);
    if (!ok) return failRead(error, "%s: not enough memory for %zu points.", path, n);
    // Raised only once every array in use has grown. After a failure part way, the old capacity is
    // still one that all of them hold.
    capacity = n;
    return true;
}

// Returns the index of the new point, whose values the caller must fill in, or SIZE_MAX when
// memory runs out.
size_t CloudBuilder::push(std::string* error, const char* path) {
    // Doubling keeps the copying per point constant on average: from empty the capacity goes 4096,
    // 8192, 16384.
    if (cloud->count == capacity && !reserve(capacity < 4096 ? 4096 : capacity * 2, error, path)) return SIZE_MAX;
    return cloud->count++;
}

namespace {

// The range a file's intensities were recorded in: 0..1 for fractions, else
// the smallest whole number of bits that holds the largest value (a sensor
// records 8, 12 or 16 bits); a negative value is taken as the signed
// 12-bit range text scans often use, or else the values' own range.
void intensityRange(const float* v, size_t n, double* lo, double* hi) {
    double mn = INFINITY, mx = -INFINITY;
    for (size_t i = 0; i < n; i++) {
        if (v[i] < mn) mn = v[i];
        if (v[i] > mx) mx = v[i];
    }
    if (mn >= 0) {
        *lo = 0;
        if (mx <= 1) {
            *hi = 1;
            return;
        }
        // Steps through 255, 511, 1023, 2047, 4095 and so on: a largest value of 4000 gives the
        // range 0 to 4095.
        double top = 255;
        while (top < mx) top = top * 2 + 1;
        *hi = top;
    } else if (mn >= -2048 && mx <= 2047) {
        *lo = -2048, *hi = 2047;
    } else {
        *lo = mn, *hi = mx;
    }
}

}  // namespace

bool CloudBuilder::finish(std::string* error, const char* path, const char* recordWord) {
    PointCloud* c = cloud;
    for (size_t i = 0; i < c->count; i++) {
        const double* p = c->xyz + 3 * i;
        // One bad position fails the whole file, because it would spoil the bounds. The message
        // counts records from 1.
        if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]))
            return failRead(error, "%s: %s %zu has a position that is not a finite number.", path, recordWord, i + 1);
        for (int k = 0; k < 3; k++) {
            // The first point sets the bounds outright; compared with the zeros left by clear, a
            // cloud far from the origin would get a box reaching to 0.
            if (i == 0 || p[k] < c->min[k]) c->min[k] = p[k];
            if (i == 0 || p[k] > c->max[k]) c->max[k] = p[k];
        }
    }
    // Works on single components: a normal of (NaN, 0, 1) becomes (0, 0, 1).
    if (withNormals)
        for (size_t i = 0; i < 3 * c->count; i++)
            if (!std::isfinite(c->normals[i])) c->normals[i] = 0;
    if (withIntensity && c->count > 0) {
        // Must come before intensityRange, where a single infinity would stretch the range.
        for (size_t i = 0; i < c->count; i++)
            if (!std::isfinite(intensity[i])) intensity[i] = 0;
        c->grey = (uint8_t*)std::malloc(c->count);
        if (!c->grey) return failRead(error, "%s: not enough memory for %zu points.", path, c->count);
        double lo, hi;
        intensityRange(intensity, c->count, &lo, &hi);
        // Maps lo..hi to 0..255: in the range 0 to 4095, a value of 2000 gives 124.5 and is stored
        // as 125. lo equals hi only when all values are the same and below -2048 or otherwise
        // outside the fixed ranges; they become mid grey 128.
        const double scale = hi > lo ? 255 / (hi - lo) : 0;
        for (size_t i = 0; i < c->count; i++) {
            double g = hi > lo ? (intensity[i] - lo) * scale : 128;
            g = g < 0 ? 0 : g > 255 ? 255 : g;
            c->grey[i] = (uint8_t)(g + 0.5);
        }
    }
    std::free(intensity);
    intensity = nullptr;
    return true;
}

// Checks the spelling by hand first, since from_chars would also take words such as inf and nan.
// "5.", ".5" and "+1e3" pass; "1e", "." and an empty range do not. *value is written only on
// success.
bool parseDecimal(const char* b, const char* e, double* value) {
    const char* p = b;
    if (p < e && (*p == '+' || *p == '-')) p++;
    int digits = 0;
    while (p < e && *p >= '0' && *p <= '9') p++, digits++;
    if (p < e && *p == '.') {
        p++;
        while (p < e && *p >= '0' && *p <= '9') p++, digits++;
    }
    if (digits == 0) return false;
    if (p < e && (*p == 'e' || *p == 'E')) {
        p++;
        if (p < e && (*p == '+' || *p == '-')) p++;
        if (!(p < e && *p >= '0' && *p <= '9')) return false;
        while (p < e && *p >= '0' && *p <= '9') p++;
    }
    if (p != e) return false;
    // from_chars takes no '+' and knows no locale.
    if (*b == '+') b++;
    double v = 0;
    const std::from_chars_result r = std::from_chars(b, e, v);
    // Numbers too large for a double, such as 1e999, are refused here.
    if (r.ec != std::errc() || r.ptr != e || !std::isfinite(v)) return false;
    *value = v;
    return true;
}

double loadLeDouble(const uint8_t* p) {
    const uint64_t bits = loadLe64(p);
    double v;
    // Copying the bytes reinterprets them without breaking the aliasing rules, as a pointer cast
    // would.
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

namespace {

bool endsWithNoCase(const char* text, const char* suffix) {
    const size_t n = std::strlen(text), m = std::strlen(suffix);
    // The length test comes first so that the pointer never lands before the start of text.
    return n >= m && startsWithNoCase(text + n - m, suffix);
}

}  // namespace

PointFormat pointFormatOfName(const char* path, bool* laz) {
    *laz = endsWithNoCase(path, ".laz");
    if (*laz || endsWithNoCase(path, ".las")) return POINTS_LAS;
    if (endsWithNoCase(path, ".ply")) return POINTS_PLY;
    if (endsWithNoCase(path, ".pts")) return POINTS_PTS;
    if (endsWithNoCase(path, ".xyz") || endsWithNoCase(path, ".txt") || endsWithNoCase(path, ".csv")) return POINTS_TEXT;
    return POINTS_BY_NAME;
}

bool pointFormatOfWord(const char* word, PointFormat* format) {
    const struct {
        const char* word;
        PointFormat format;
    } words[] = {{"las", POINTS_LAS}, {"ply", POINTS_PLY}, {"xyz", POINTS_TEXT},
                 {"txt", POINTS_TEXT}, {"csv", POINTS_TEXT}, {"pts", POINTS_PTS}};
    // Equal lengths turn the prefix test into a whole-word match, so "lasx" is not taken for
    // "las".
    for (const auto& w : words)
        if (std::strlen(word) == std::strlen(w.word) && startsWithNoCase(word, w.word)) {
            *format = w.format;
            return true;
        }
    return false;
}

bool readPoints(const char* path, const PointReadOptions& options, PointCloud* cloud, std::string* error) {
    cloud->clear();
    bool laz = false;
    PointFormat format = options.format;
    if (format == POINTS_BY_NAME) format = pointFormatOfName(path, &laz);
    std::FILE* file = std::fopen(path, "rb");
    if (!file) return failRead(error, "Couldn't open %s. (%s)", path, std::strerror(errno));
    if (format == POINTS_BY_NAME) {
        // An unknown extension: the two formats that say what they are.
        char magic[4] = {0, 0, 0, 0};
        const size_t got = std::fread(magic, 1, 4, file);
        // The reader must see the file from its first byte.
        std::rewind(file);
        if (got == 4 && std::memcmp(magic, "LASF", 4) == 0)
            format = POINTS_LAS;
        else if (got >= 3 && std::memcmp(magic, "ply", 3) == 0)
            format = POINTS_PLY;
        else {
            std::fclose(file);
            return failRead(error,
                            "%s: the format is not known from the name (.las, .ply, .xyz, .txt, .csv, .pts); --from names it.",
                            path);
        }
    }
    bool ok = false;
    switch (format) {
        case POINTS_PLY: ok = readPlyPoints(file, path, cloud, error); break;
        case POINTS_LAS: ok = readLasPoints(file, path, cloud, error, options.threads); break;
        case POINTS_TEXT: ok = readTextPoints(file, path, options.columns, cloud, error); break;
        case POINTS_PTS: ok = readPtsPoints(file, path, cloud, error); break;
        case POINTS_BY_NAME: break;
    }
    // The file is closed here whatever the reader returned, so a reader must not close it itself.
    std::fclose(file);
    if (!ok) cloud->clear();
    return ok;
}

// The range returned points into the reader's buffer and holds only until the next call, which may
// move those bytes. A last line without a newline still counts as a line.
bool LineReader::next(const char** b, const char** e) {
    size_t scanned = 0;
    for (;;) {
        const char* d = (const char*)in.data();
        const size_t n = in.available();
        const char* nl = n > scanned ? (const char*)std::memchr(d + scanned, '\n', n - scanned) : nullptr;
        const char* stop = nl;
        if (!nl && in.atEnd) {
            if (n == 0) return false;
            stop = d + n;
        }
        if (stop) {
            *b = d;
            *e = stop > d && stop[-1] == '\r' ? stop - 1 : stop;
            in.take((size_t)(stop - d) + (nl ? 1 : 0));
            number++;
            return true;
        }
        // These bytes hold no newline, so the next round searches only what was added. The offset
        // counts from the start of the unread data and so survives a move to the front.
        scanned = n;
        // If the file has just ended, the loop goes round once more to hand out the remainder.
        if (!in.need(n + 1) && !in.atEnd) {
            tooLong = n >= in.capacity;
            return false;
        }
    }
}

// A run of separators counts as one, so "1,,2" gives two fields, not an empty third. The fields
// point into the line and are not copied.
void splitFields(const char* b, const char* e, Fields* fields) {
    fields->count = 0;
    const char* p = b;
    auto separator = [](char c) { return c == ' ' || c == '\t' || c == ',' || c == ';'; };
    while (p < e) {
        while (p < e && separator(*p)) p++;
        if (p == e) break;
        const char* start = p;
        while (p < e && !separator(*p)) p++;
        if (fields->count < Fields::kMax) {
            fields->b[fields->count] = start;
            fields->e[fields->count] = p;
        }
        // Counts past kMax although those fields are not stored, so a caller must limit its index
        // to kMax.
        fields->count++;
    }
}
