// XYZ, TXT and CSV: one point a line, values separated by spaces, tabs,
// commas or semicolons, '.' as the decimal mark; colours of 0..255 or 0..1.
// What the columns mean comes from --columns, else a first line of names,
// else the column count.
#include <cstring>

#include "make/text_match.h"
#include "points/point_read_support.h"

namespace {

// The order matters: the loop in checkColumns runs from COL_X to COL_NZ and so passes over
// COL_SKIP, and the reader subtracts COL_R or COL_NX to get a component index 0..2, so each triple
// must stay consecutive.
enum Column { COL_SKIP, COL_X, COL_Y, COL_Z, COL_R, COL_G, COL_B, COL_I, COL_NX, COL_NY, COL_NZ };

Column columnOfName(const char* b, const char* e) {
    const struct {
        const char* name;
        Column column;
    } names[] = {{"x", COL_X},     {"y", COL_Y},     {"z", COL_Z},         {"r", COL_R},   {"red", COL_R},
                 {"g", COL_G},     {"green", COL_G}, {"b", COL_B},         {"blue", COL_B}, {"i", COL_I},
                 {"intensity", COL_I}, {"nx", COL_NX}, {"ny", COL_NY},     {"nz", COL_NZ}};
    for (const auto& n : names)
        if (sameWordNoCase(b, e, n.name)) return n.column;
    // An unknown name and a wanted skip look alike to the caller: --columns then accepts only "-"
    // and "skip", while a line of names lets any other word stand for an ignored column.
    return COL_SKIP;
}

// The meanings without a names line, by the number of columns.
bool defaultColumns(int count, Column* columns) {
    static const Column c3[] = {COL_X, COL_Y, COL_Z};
    static const Column c4[] = {COL_X, COL_Y, COL_Z, COL_I};
    static const Column c6[] = {COL_X, COL_Y, COL_Z, COL_R, COL_G, COL_B};
    static const Column c7[] = {COL_X, COL_Y, COL_Z, COL_I, COL_R, COL_G, COL_B};
    static const Column c9[] = {COL_X, COL_Y, COL_Z, COL_R, COL_G, COL_B, COL_NX, COL_NY, COL_NZ};
    // Counts such as 5 or 8 have no table here and return false with columns untouched.
    const Column* pick = count == 3 ? c3 : count == 4 ? c4 : count == 6 ? c6 : count == 7 ? c7 : count == 9 ? c9 : nullptr;
    if (!pick) return false;
    std::memcpy(columns, pick, sizeof(Column) * (size_t)count);
    return true;
}

// Whether the meanings are usable: x, y and z each once, colours all three
// or none, normals all three or none; other meanings at most once.
bool checkColumns(const Column* columns, int count, bool* rgb, bool* normals, bool* intensity) {
    int seen[COL_NZ + 1] = {};
    for (int i = 0; i < count; i++) seen[columns[i]]++;
    for (int c = COL_X; c <= COL_NZ; c++)
        if (seen[c] > 1) return false;
    if (!seen[COL_X] || !seen[COL_Y] || !seen[COL_Z]) return false;
    // No meaning occurs more than once by now, so a sum of 3 can only mean all three members; r,
    // r, g has already been refused above. The three flags are written only when the columns pass.
    const int colours = seen[COL_R] + seen[COL_G] + seen[COL_B], normalCount = seen[COL_NX] + seen[COL_NY] + seen[COL_NZ];
    if ((colours != 0 && colours != 3) || (normalCount != 0 && normalCount != 3)) return false;
    *rgb = colours == 3;
    *normals = normalCount == 3;
    *intensity = seen[COL_I] == 1;
    return true;
}

}  // namespace

bool readTextPoints(std::FILE* file, const char* path, const char* columnList, PointCloud* cloud, std::string* error) {
    LineReader lines(file);
    if (lines.in.failed) return failRead(error, "%s: not enough memory to read it.", path);
    Column columns[Fields::kMax];
    int columnCount = 0;
    if (columnList) {
        Fields f;
        splitFields(columnList, columnList + std::strlen(columnList), &f);
        // f.count can exceed the kMax fields that f and columns have room for, so this must come
        // before the loop indexes them.
        if (f.count > Fields::kMax) return failRead(error, "--columns names more than %d columns.", Fields::kMax);
        for (int i = 0; i < f.count; i++) {
            columns[i] = columnOfName(f.b[i], f.e[i]);
            if (columns[i] == COL_SKIP && !sameWordNoCase(f.b[i], f.e[i], "-") && !sameWordNoCase(f.b[i], f.e[i], "skip"))
                return failRead(error, "--columns: \"%.*s\" is not one of x, y, z, r, g, b, i, nx, ny, nz, skip.",
                                (int)(f.e[i] - f.b[i]), f.b[i]);
        }
        columnCount = f.count;
    }
    bool rgb = false, normals = false, intensity = false;
    // A list without any field also fails here, as x is missing. With no list the flags stay false
    // until the first filled line settles the columns.
    if (columnList && !checkColumns(columns, columnCount, &rgb, &normals, &intensity))
        return failRead(error, "--columns must name x, y and z once each, and r, g, b or nx, ny, nz all or none.");

    CloudBuilder out(cloud);
    TextColours colours;
    const char *b, *e;
    Fields f;
    bool first = true;
    while (lines.next(&b, &e)) {
        splitFields(b, e, &f);
        if (f.count == 0) continue;
        if (first) {
            first = false;
            // A line of names: "x,y,z,r,g,b" or "//X,Y,Z,...".
            const char* b0 = f.b[0];
            if (f.e[0] - b0 >= 2 && b0[0] == '/' && b0[1] == '/') {
                f.b[0] += 2;
                // The slashes stood alone as a field: "// X Y Z" splits into four, the first now
                // empty, and moving the others down leaves X, Y, Z as columns 0..2. For "//X,Y,Z"
                // the first field simply becomes X.
                if (f.b[0] == f.e[0]) {  // "// X Y Z"
                    for (int i = 1; i < f.count && i < Fields::kMax; i++) f.b[i - 1] = f.b[i], f.e[i - 1] = f.e[i];
                    f.count--;
                }
            }
            double v;
            bool names = false;
            // One field that does not parse is enough to take the whole line for names; the
            // numbers read into v are not kept.
            for (int i = 0; i < f.count && i < Fields::kMax; i++)
                if (!parseDecimal(f.b[i], f.e[i], &v)) names = true;
            if (names) {
                if (columnList) continue;  // --columns says what they are
                if (f.count > Fields::kMax) return failRead(error, "%s line %zu: more than %d columns.", path, lines.number, Fields::kMax);
                columnCount = f.count;
                for (int i = 0; i < f.count; i++) columns[i] = columnOfName(f.b[i], f.e[i]);
                if (!checkColumns(columns, columnCount, &rgb, &normals, &intensity))
                    return failRead(error, "%s line %zu: the names must give x, y and z once each, and r, g, b or nx, ny, nz all or none.",
                                    path, lines.number);
                continue;
            }
            // A first line of numbers is itself a point: it only fixes the columns here and then
            // goes on to be stored below.
            if (!columnList) {
                columnCount = f.count;
                if (!defaultColumns(f.count, columns))
                    return failRead(error,
                                    "%s line %zu: %d columns; without a line of names or --columns, 3 (x y z), 4 (x y z i), "
                                    "6 (x y z r g b), 7 (x y z i r g b) or 9 (x y z r g b nx ny nz) are understood.",
                                    path, lines.number, f.count);
                // The result needs no test, as each table in defaultColumns passes; the call is
                // for the three flags.
                checkColumns(columns, columnCount, &rgb, &normals, &intensity);
            }
        }
        // By the first push the columns are settled, whichever source gave them, so the flags take
        // their final values here and stay fixed once a point is in the cloud.
        if (cloud->count == 0) out.withRgb = rgb, out.withNormals = normals, out.withIntensity = intensity;
        if (f.count != columnCount)
            return failRead(error, "%s line %zu: %d values where there are %d columns.", path, lines.number, f.count, columnCount);
        const size_t i = out.push(error, path);
        if (i == SIZE_MAX) return false;
        // Gathered first because r, g and b may stand in any order among the columns; they go to
        // colours together after the loop.
        double colour[3] = {0, 0, 0};
        for (int c = 0; c < columnCount; c++) {
            // Not parsed, so a skipped column of a point may hold words.
            if (columns[c] == COL_SKIP) continue;
            double v;
            if (!parseDecimal(f.b[c], f.e[c], &v))
                return failRead(error, "%s line %zu: \"%.*s\" is not a number.", path, lines.number, (int)(f.e[c] - f.b[c]),
                                f.b[c]);
            switch (columns[c]) {
                case COL_X: cloud->xyz[3 * i] = v; break;
                case COL_Y: cloud->xyz[3 * i + 1] = v; break;
                case COL_Z: cloud->xyz[3 * i + 2] = v; break;
                case COL_R:
                case COL_G:
                case COL_B:
                    if (v < 0 || v > 255)
                        return failRead(error, "%s line %zu: the colour value %.*s is outside 0..255.", path, lines.number,
                                        (int)(f.e[c] - f.b[c]), f.b[c]);
                    colour[columns[c] - COL_R] = v;
                    break;
                case COL_I: out.intensity[i] = (float)v; break;
                case COL_NX:
                case COL_NY:
                case COL_NZ: cloud->normals[3 * i + (columns[c] - COL_NX)] = (float)v; break;
                case COL_SKIP: break;
            }
        }
        if (rgb)
            for (int k = 0; k < 3; k++) colours.put(colour[k], cloud->rgb, i, k);
    }
    // An overlong line ends the loop too; tested first, it is not mistaken for a file without
    // points when it comes before any.
    if (lines.tooLong) return failRead(error, "%s line %zu: the line is too long.", path, lines.number + 1);
    // Reached by an empty file and by one with only a line of names.
    if (cloud->count == 0) return failRead(error, "%s holds no points.", path);
    if (rgb) colours.finish(cloud->rgb, cloud->count);
    return out.finish(error, path, "point");
}
