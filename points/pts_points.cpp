// PTS: a line with the number of points, then a line a point: x y z
// intensity, optionally followed by r g b (0..255 or 0..1). Several scans
// may follow each other in one file, each with its own count line.
#include <cstring>

#include "points/point_read_support.h"

namespace {

// A count line: one whole number.
bool countLine(const Fields& f, unsigned long long* count) {
    // Signs, decimal points and exponents are refused along with extra fields, so "+5", "5.0" and
    // "1e3" are no counts; *count is written only on success.
    if (f.count != 1) return false;
    unsigned long long n = 0;
    for (const char* p = f.b[0]; p < f.e[0]; p++) {
        // The bound is tested before the multiplication: n may be at most 1844674407370955160, so
        // that n * 10 + 9 still fits in 64 bits and cannot wrap round to a small count.
        if (*p < '0' || *p > '9' || n > (~0ull - 9) / 10) return false;
        n = n * 10 + (unsigned)(*p - '0');
    }
    *count = n;
    return true;
}

}  // namespace

bool readPtsPoints(std::FILE* file, const char* path, PointCloud* cloud, std::string* error) {
    LineReader lines(file);
    if (lines.in.failed) return failRead(error, "%s: not enough memory to read it.", path);
    CloudBuilder out(cloud);
    TextColours colours;
    out.withIntensity = true;
    int values = 0;  // of a point line: 3 (no intensity), 4 or 7; set by the first
    unsigned long long remaining = 0, announced = 0;
    size_t countAt = 0;
    const char *b, *e;
    Fields f;
    while (lines.next(&b, &e)) {
        splitFields(b, e, &f);
        if (f.count == 0) continue;
        // With no points outstanding the next filled line must be a count, whether it opens the
        // file or a further scan; a count of 0 leaves remaining at 0, so another count line is
        // expected straight after.
        if (remaining == 0) {
            unsigned long long n;
            if (!countLine(f, &n)) {
                if (countAt == 0) return failRead(error, "%s line %zu: a PTS file starts with the number of its points.", path, lines.number);
                return failRead(error, "%s line %zu: more points than the %llu the count at line %zu gives.", path, lines.number,
                                announced, countAt);
            }
            remaining = announced = n;
            countAt = lines.number;
            continue;
        }
        // The first point fixes the layout for all scans, since values is not reset at a count
        // line: after a 7-value point, a 4-value line in a later scan fails. The out flags are set
        // here, ahead of the first push.
        if (values == 0) {
            if (f.count != 3 && f.count != 4 && f.count != 7)
                return failRead(error, "%s line %zu: %d values; a PTS point has x y z intensity, optionally r g b.", path,
                                lines.number, f.count);
            values = f.count;
            out.withRgb = values == 7;
            out.withIntensity = values >= 4;
        }
        if (f.count != values)
            return failRead(error, "%s line %zu: %d values where the file's points have %d.", path, lines.number, f.count, values);
        const size_t i = out.push(error, path);
        if (i == SIZE_MAX) return false;
        double v[7];
        for (int c = 0; c < values; c++)
            if (!parseDecimal(f.b[c], f.e[c], &v[c]))
                return failRead(error, "%s line %zu: \"%.*s\" is not a number.", path, lines.number, (int)(f.e[c] - f.b[c]),
                                f.b[c]);
        for (int k = 0; k < 3; k++) cloud->xyz[3 * i + k] = v[k];
        if (values >= 4) out.intensity[i] = (float)v[3];
        if (values == 7)
            for (int k = 0; k < 3; k++) {
                if (v[4 + k] < 0 || v[4 + k] > 255)
                    return failRead(error, "%s line %zu: the colour value %.*s is outside 0..255.", path, lines.number,
                                    (int)(f.e[4 + k] - f.b[4 + k]), f.b[4 + k]);
                colours.put(v[4 + k], cloud->rgb, i, k);
            }
        // Falls only once the whole point is stored, so announced - remaining is the number read:
        // a count of 5 with 2 outstanding reports 3.
        remaining--;
    }
    // Tested before remaining, because an overlong line also ends the loop and would otherwise be
    // reported as a file that ends early.
    if (lines.tooLong) return failRead(error, "%s line %zu: the line is too long.", path, lines.number + 1);
    if (remaining > 0)
        return failRead(error, "%s: the file ends after %llu of the %llu points the count at line %zu gives.", path,
                        announced - remaining, announced, countAt);
    if (cloud->count == 0) return failRead(error, "%s holds no points.", path);
    if (values == 7) colours.finish(cloud->rgb, cloud->count);
    return out.finish(error, path, "point");
}
