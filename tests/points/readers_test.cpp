/*
 * Builds point clouds in memory, turns them into PLY, LAS, text or PTS bytes, and checks what
 * readPoints makes of those bytes once they are on disk. Most tests go through readBytes, which
 * writes a temporary file, reads it and deletes it; the test on real LAS files calls readPoints on
 * the files in place. The round-trip test collects FileCase entries and hands each to
 * expectSamePoints, while the other tests hold small tables of input and expected values or
 * message parts. Tests share no state, but a FileCase points at its cloud, so the clouds have to
 * outlive the list of cases.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lv_fixture.h"
#include "points/point_readers.h"
#include "tests/points/point_files.h"

namespace {

// One file to read back and what should come of it. The cloud is held by pointer and not copied,
// so it must be a variable that lives until the cases have run; a temporary or a loop-local copy
// would dangle.
struct FileCase {
    std::string name;      // for the trace, and the file's extension
    std::string bytes;
    const TestCloud* cloud;
    // Whether the reader should deliver these arrays. A false value is checked too: the array must
    // then be null, even if the cloud itself has colours or normals that the format cannot carry.
    bool rgb, normals;
    int intensityTop = 0;  // the range the reader should scale by; 0: no intensity
    // Passed on as PointReadOptions::columns; null leaves it to the reader to work out the
    // columns.
    const char* columns = nullptr;
};

// Built from the iterator range, so zero bytes inside a LAS file are kept and do not end the
// string.
std::string asString(const std::vector<uint8_t>& b) { return std::string(b.begin(), b.end()); }

// The name does double duty: with POINTS_BY_NAME its extension helps choose the format, and it
// ends the temporary path, so tests can look for it in error messages. The result and the error
// text are handed back unchecked, which lets the same helper serve both good and bad input.
bool readBytes(const std::string& name, const std::string& bytes, PointCloud* cloud, std::string* error,
               const char* columns = nullptr, PointFormat format = POINTS_BY_NAME) {
    const std::string path = tempPath("points_" + name);
    writeFile(path, bytes);
    PointReadOptions options;
    options.columns = columns;
    options.format = format;
    const bool ok = readPoints(path.c_str(), options, cloud, error);
    // Deleted before the result is returned, so no file stays behind when a caller's assertion
    // fails and leaves the test early.
    std::remove(path.c_str());
    return ok;
}

// The ASSERT macros return from this function alone, so after one bad file the caller's loop still
// goes on to the next. They also require the function to return void.
void expectSamePoints(const FileCase& c) {
    SCOPED_TRACE(c.name);
    PointCloud got;
    std::string error;
    ASSERT_TRUE(readBytes(c.name, c.bytes, &got, &error, c.columns)) << error;
    const TestCloud& want = *c.cloud;
    // Must come before the loops below: they index the expected arrays by got.count, and a larger
    // count would run past their end.
    ASSERT_EQ(got.count, want.size());
    // Compared with == on doubles, without tolerance, so a cloud must have coordinates its file
    // format can hold exactly. Stopping at the first difference keeps one wrong scale from
    // printing a failure for every value.
    for (size_t i = 0; i < 3 * got.count; i++) ASSERT_EQ(got.xyz[i], want.xyz[i]) << "value " << i;
    // A null pointer is how the reader says a channel is absent. Comparing both ways also catches
    // colours that appear where the file has none.
    ASSERT_EQ(got.rgb != nullptr, c.rgb);
    if (c.rgb) {
        for (size_t i = 0; i < 3 * got.count; i++) ASSERT_EQ(got.rgb[i], want.rgb[i]) << "colour value " << i;
    }
    ASSERT_EQ(got.normals != nullptr, c.normals);
    if (c.normals) {
        for (size_t i = 0; i < 3 * got.count; i++) ASSERT_EQ(got.normals[i], want.normals[i]) << "normal value " << i;
    }
    ASSERT_EQ(got.grey != nullptr, c.intensityTop > 0);
    if (c.intensityTop > 0) {
        // The expected grey is scaled by the range the reader should have chosen, not by the
        // largest value in the cloud. With a top of 4095, an intensity of 2048 gives 2048 * 255 /
        // 4095 = 127.53, so 128.
        for (size_t i = 0; i < got.count; i++)
            ASSERT_EQ(got.grey[i], (int)std::lround(want.intensity[i] * 255.0 / c.intensityTop)) << "point " << i;
    }
    // The bounds are worked out from the cloud that was written, not from got.xyz, so bounds
    // gathered wrongly by the reader show up even when the positions are right.
    for (int k = 0; k < 3; k++) {
        double mn = INFINITY, mx = -INFINITY;
        for (size_t i = 0; i < want.size(); i++) mn = std::fmin(mn, want.xyz[3 * i + k]), mx = std::fmax(mx, want.xyz[3 * i + k]);
        EXPECT_EQ(got.min[k], mn);
        EXPECT_EQ(got.max[k], mx);
    }
}

// Every format and variant the test writer makes reads back as the cloud it
// was given: positions exactly (in double), colours, normals, intensity.
TEST(PointReaders, EveryFormatReadsBackTheCloudItWasWritten) {
    // Small coordinates for float files; map coordinates where double holds them.
    const TestCloud small = gridCloud(60, 1000, true, true, 4095);
    const TestCloud map = gridCloud(60, 500000, true, true, 4095);
    const TestCloud bare = gridCloud(60, 1000, false, false, 0);
    std::vector<FileCase> cases;

    const char* encodingNames[] = {"ascii", "le", "be"};
    const char* colorNames[] = {"nocolor", "uchar", "ushort", "float"};
    // Three encodings, two position types and four colour types give 24 files. The loop numbers
    // are cast to the enums, so the name arrays above must keep the order of PlyEncoding and
    // PlyColor.
    for (int e = 0; e < 3; e++)
        for (int d = 0; d < 2; d++)
            for (int color = 0; color < 4; color++) {
                PlyVariant v;
                v.encoding = (PlyEncoding)e;
                v.doubles = d == 1;
                v.color = (PlyColor)color;
                // This switch and the next are derived from the loop numbers, so both settings get
                // used without multiplying the cases. For example ascii (e = 0) gets extra with
                // colours 0 and 2, and little-endian (e = 1) with colours 1 and 3.
                v.diffuse = color % 2 == 1;
                v.extra = (e + color) % 2 == 0;
                // Has to be a reference: its address goes into the case, and a copy would be gone
                // at the end of this pass of the loop.
                const TestCloud& c = v.doubles ? map : small;
                cases.push_back({std::string("ply_") + encodingNames[e] + (v.doubles ? "_double_" : "_float_") +
                                     colorNames[color] + ".ply",
                                 plyFile(c, v), &c, color != PLY_NO_COLOR, true, 4095});
            }
    // A cloud without colours, normals or intensity: all three arrays must come back null.
    cases.push_back({"ply_bare.ply", plyFile(bare, PlyVariant()), &bare, false, false, 0});

    // One row per LAS file. Together the rows cover point formats 0 to 10 and minor versions 0 to
    // 4; evlr and legacyZero are set only in rows of minor version 4, which brought in extended
    // records and the 64-bit point count.
    struct Las {
        int minor, format;
        bool eightBit;
        int extra, vlrs;
        bool evlr, legacyZero;
    } lases[] = {
        {0, 1, false, 0, 0, false, false}, {1, 0, false, 2, 1, false, false}, {2, 0, false, 0, 1, false, false},
        {2, 1, false, 4, 0, false, false}, {2, 2, false, 0, 2, false, false}, {2, 3, true, 0, 1, false, false},
        {2, 3, false, 3, 1, false, false}, {3, 4, false, 0, 1, false, false}, {3, 5, true, 1, 0, false, false},
        {4, 3, false, 0, 1, true, false},  {4, 6, false, 0, 1, true, true},   {4, 7, true, 2, 1, false, true},
        {4, 7, false, 0, 0, true, true},   {4, 8, false, 0, 1, false, false}, {4, 9, false, 5, 1, true, true},
        {4, 10, true, 0, 2, true, true},
    };
    for (const Las& l : lases) {
        LasVariant v;
        v.minor = l.minor, v.format = l.format, v.eightBitColor = l.eightBit, v.extraBytes = l.extra, v.vlrs = l.vlrs;
        v.evlr = l.evlr, v.legacyCountZero = l.legacyZero;
        // LAS stores positions as scaled integers plus an offset for each axis. Three different
        // offsets, one of them negative, make a forgotten, swapped or wrongly signed offset fail
        // the exact comparison.
        v.offset[0] = 500000, v.offset[1] = 1000000, v.offset[2] = -250000;
        // The point formats whose records have red, green and blue fields. For the others the
        // colours of the map cloud are lost on writing, so the reader must return none.
        const bool colors = l.format == 2 || l.format == 3 || l.format == 5 || l.format == 7 || l.format == 8 || l.format == 10;
        char name[64];
        std::snprintf(name, sizeof name, "las_1%d_format%d%s%s.las", l.minor, l.format, l.eightBit ? "_8bit" : "",
                      l.extra ? "_extra" : "");
        // Normals are expected to be absent although the map cloud has them, because LAS point
        // records have no field for them.
        cases.push_back({name, asString(lasFile(map, v)), &map, colors, false, 4095});
    }

    // Text files take their columns from what the cloud holds, so each of these clouds stands for
    // a different set of columns.
    const TestCloud colored = gridCloud(60, 500000, true, false, 4095);
    const TestCloud withNormals = gridCloud(60, 500000, true, true, 4095);
    const TestCloud plain = gridCloud(60, 500000, false, false, 4095);
    const char separators[] = {' ', ',', ';', '\t'};
    // Four separators, three kinds of header and five layouts make 60 files.
    for (int s = 0; s < 4; s++)
        for (int h = 0; h < 3; h++) {
            // The column counts the defaults know: 3, 4, 6, 7 and 9.
            struct Layout {
                const TestCloud* cloud;
                bool intensity;
                const char* name;
            } layouts[] = {{&plain, false, "xyz"},  {&plain, true, "xyzi"}, {&colored, false, "xyzrgb"},
                           {&colored, true, "xyzirgb"}, {&withNormals, false, "xyzrgbn"}};
            for (const Layout& layout : layouts) {
                TextVariant v;
                v.separator = separators[s];
                v.header = (TextHeader)h;
                // The clouds here all carry intensities, so this flag alone decides whether the
                // file gets the column; the expected top in the case follows it, 4095 or 0.
                v.intensity = layout.intensity;
                // Windows line ends are tried with the comma files only, where a stray carriage
                // return would stick to the last value of a line.
                v.crlf = s == 1;
                cases.push_back({"text_" + std::to_string(s) + "_" + std::to_string(h) + "_" + layout.name +
                                     (s == 1 ? ".csv" : s == 2 ? ".txt" : ".xyz"),
                                 textFile(*layout.cloud, v), layout.cloud, layout.cloud->rgb.size() > 0,
                                 layout.cloud->normals.size() > 0, layout.intensity ? 4095 : 0});
            }
        }
    // Ten columns need the names line.
    TextVariant named;
    // Position, intensity, colour and normal come to 3 + 1 + 3 + 3 = 10 columns.
    named.header = TEXT_NAMES;
    named.intensity = true;
    named.separator = ',';
    cases.push_back({"text_names_10.csv", textFile(withNormals, named), &withNormals, true, true, 4095});

    // PTS intensities are written as -2048..2047, the range read back as 12 bits.
    cases.push_back({"pts_rgb.pts", ptsFile(colored), &colored, true, false, 4095});
    // Without colours a PTS line has four values, with them seven; both layouts are read.
    cases.push_back({"pts_plain.pts", ptsFile(plain), &plain, false, false, 4095});

    for (const FileCase& c : cases) expectSamePoints(c);
}

// --columns names the columns in any order, with some passed over, and
// wins over a names line.
TEST(PointReaders, ColumnsOptionSaysWhatTheColumnsAre) {
    // The names a to e do not give x, y and z, so the file can be read only if the option takes
    // precedence and the first line is still passed over: two points are expected, not three.
    const std::string text = "a b c d e\n1 2 3 9 0.5\n4 5 6 9 0.25\n";
    const struct {
        const char* columns;
        double first[3];
    } cases[] = {{"x,y,z,skip,skip", {1, 2, 3}}, {"z,x,y,-,-", {2, 3, 1}}, {"skip,skip,x,y,z", {3, 9, 0.5}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.columns);
        PointCloud got;
        std::string error;
        ASSERT_TRUE(readBytes("columns.txt", text, &got, &error, c.columns)) << error;
        ASSERT_EQ(got.count, 2u);
        for (int k = 0; k < 3; k++) EXPECT_EQ(got.xyz[k], c.first[k]);
        EXPECT_EQ(got.rgb, nullptr);
    }
}

// The range an intensity is scaled by comes from the file's values: 0..1
// fractions, else the bits that hold the largest (8, 12, 16), else for
// negative values the signed 12 bits of PTS scans.
TEST(PointReaders, IntensityBecomesGreyOverTheFilesRange) {
    // The top is the largest number with as many bits as the largest value, but no less than 255.
    // So 511 needs nine bits and 300 becomes 300 * 255 / 511 = 149.7, or 150, while 7 7 7 stays 7
    // instead of turning white. With negative values 2048 is added first: 0 becomes 2048 * 255 /
    // 4095 = 127.53, or 128.
    const struct {
        const char* values;
        int grey[3];
    } cases[] = {
        {"0 0.5 1", {0, 128, 255}},           {"0 100 255", {0, 100, 255}},     {"0 2048 4095", {0, 128, 255}},
        {"0 300 511", {0, 150, 255}},         {"0 32768 65535", {0, 128, 255}}, {"-2048 0 2047", {0, 128, 255}},
        {"7 7 7", {7, 7, 7}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.values);
        double v[3];
        std::sscanf(c.values, "%lf %lf %lf", &v[0], &v[1], &v[2]);
        std::string text;
        // Four columns without a header, which the reader takes as x, y, z and intensity. The
        // points differ in x only.
        for (int i = 0; i < 3; i++) text += std::to_string(i) + " 0 0 " + std::to_string(v[i]) + "\n";
        PointCloud got;
        std::string error;
        ASSERT_TRUE(readBytes("intensity.xyz", text, &got, &error)) << error;
        ASSERT_NE(got.grey, nullptr);
        for (int i = 0; i < 3; i++) EXPECT_EQ(got.grey[i], c.grey[i]) << "point " << i;
    }
}

// LAS colours: 8-bit values in the 16-bit fields are taken as they are,
// decided per file; a file whose first points happen to be dark but which
// is 16-bit after all gets those points as the high byte (0).
TEST(PointReaders, LasColoursOfEightBitsInSixteenBitFieldsAreDetectedPerFile) {
    TestCloud c = gridCloud(4, 100, true, false, 0);
    // The largest value is 255, the most that still counts as 8-bit. The dark third point must not
    // sway the choice for the file.
    c.rgb = {10, 20, 30, 200, 100, 255, 0, 0, 0, 255, 128, 1};
    LasVariant eight;
    eight.eightBitColor = true;
    // The same colours stored both ways must come back the same: taken as they are from the first
    // file, as the high byte from the second.
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        std::vector<uint8_t> want;
    } cases[] = {
        {"eight.las", lasFile(c, eight), c.rgb},
        {"sixteen.las", lasFile(c, LasVariant()), c.rgb},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        PointCloud got;
        std::string error;
        ASSERT_TRUE(readBytes(k.name, asString(k.bytes), &got, &error)) << error;
        ASSERT_EQ(got.count, 4u);
        for (size_t i = 0; i < 12; i++) EXPECT_EQ(got.rgb[i], k.want[i]) << "value " << i;
    }
    // 16-bit values of which only the last point's exceed 255.
    std::vector<uint8_t> late = lasFile(c, eight);
    const uint16_t wide[3] = {300, 65535, 40000};
    // The last record is 34 bytes long and its colour starts at byte 28, so this is six bytes
    // before the end of the file. It holds only while the records are the last thing in the file
    // and the default variant writes 34-byte records.
    const size_t last = late.size() - 34 + 28;
    std::memcpy(late.data() + last, wide, 6);
    PointCloud got;
    std::string error;
    ASSERT_TRUE(readBytes("late.las", asString(late), &got, &error)) << error;
    // One wide value makes the whole file 16-bit. The first nine values are all below 256, so
    // their high byte is 0; then 300 / 256 gives 1, 65535 / 256 gives 255 and 40000 / 256 gives
    // 156.
    const uint8_t want[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 255, 156};
    for (size_t i = 0; i < 12; i++) EXPECT_EQ(got.rgb[i], want[i]) << "value " << i;
}

// Text colours: 0..255, or fractions of 0..1 when every value of the file
// lies in [0, 1] and one is not whole, decided per file whatever the order
// of the values; a value outside 0..255 is refused, naming the line.
TEST(PointReaders, TextColoursOfZeroToOneAreScaledPerFile) {
    // Fractions are multiplied by 255 and rounded: 0.25 becomes 63.75, so 64. Once any value shows
    // the 0..255 range, earlier ones are rounded as they stand: in late.xyz 0.5 becomes 1 and not
    // 128. In named.csv the columns run b, g, r, so 1, 0.5, 0 is stored as 0, 128, 255. Zeros and
    // ones alone count as 0..255.
    const struct {
        const char* name;
        const char* text;
        std::vector<int> rgb;  // empty: refused
        const char* said;
    } cases[] = {
        {"fractions.xyz", "0 0 0 0 0.5 1\n1 0 0 0.2 0.25 0.998\n", {0, 128, 255, 51, 64, 254}, nullptr},
        {"bytes.xyz", "0 0 0 0 100 255\n1 0 0 17 3 254\n", {0, 100, 255, 17, 3, 254}, nullptr},
        {"zero_one.xyz", "0 0 0 0 1 1\n1 0 0 1.0 0.0 1\n", {0, 1, 1, 1, 0, 1}, nullptr},
        {"rounded.xyz", "0 0 0 12.4 12.5 254.6\n1 0 0 1 1 1\n", {12, 13, 255, 1, 1, 1}, nullptr},
        // The fractions come first, the value that shows 0..255 later.
        {"late.xyz", "0 0 0 0.5 0.2 1\n1 0 0 0.49 0.51 2\n", {1, 0, 1, 0, 1, 2}, nullptr},
        {"late_channel.xyz", "0 0 0 0.7 0.3 0.5\n1 0 0 0.6 7 0.4\n", {1, 0, 1, 1, 7, 0}, nullptr},
        {"named.csv", "x,y,z,b,g,r\n0,0,0,1,0.5,0\n1,0,0,0,0,0.1\n", {0, 128, 255, 26, 0, 0}, nullptr},
        {"fractions.pts", "2\n0 0 0 9 0.5 1 0\n1 0 0 9 0 0 0.1\n", {128, 255, 0, 0, 0, 26}, nullptr},
        {"bytes.pts", "2\n0 0 0 9 0 1 0\n1 0 0 9 200 1 0\n", {0, 1, 0, 200, 1, 0}, nullptr},
        {"high.xyz", "0 0 0 0 0.5 1\n1 0 0 255.5 0 0\n", {}, "high.xyz line 2: the colour value 255.5 is outside 0..255"},
        {"negative.csv", "x,y,z,r,g,b\n0,0,0,0,0.5,1\n1,0,0,0,-0.1,0\n", {},
         "negative.csv line 3: the colour value -0.1 is outside 0..255"},
        {"high.pts", "1\n0 0 0 9 1 2 300\n", {}, "high.pts line 2: the colour value 300 is outside 0..255"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PointCloud got;
        std::string error;
        const bool ok = readBytes(c.name, c.text, &got, &error);
        // The expected colours double as the switch: an accepted case must therefore list its
        // values, or it would be taken for a refusal.
        if (c.rgb.empty()) {
            EXPECT_FALSE(ok);
            EXPECT_NE(error.find(c.said), std::string::npos) << error;
            continue;
        }
        ASSERT_TRUE(ok) << error;
        ASSERT_EQ(got.count, 2u);
        ASSERT_NE(got.rgb, nullptr);
        for (size_t i = 0; i < 6; i++) EXPECT_EQ(got.rgb[i], c.rgb[i]) << "value " << i;
    }
}

// Real LAS files of other writers read with the point counts and bounds of
// their headers.
TEST(PointReaders, RealLasFilesMatchTheirHeaders) {
    const std::string dir = std::string(LUMVEK_SHARED_DATA) + "/lidar/";
    int read = 0;
    for (const char* name : {"simple.las", "test1_4.las", "simple.laz", "simple.copc.laz"}) {
        SCOPED_TRACE(name);
        const std::string path = dir + name;
        const std::string bytes = readFile(path);
        // 375 bytes is the size of a LAS 1.4 header, so every offset read below lies inside the
        // data. A file that is shorter is passed over and not counted.
        if (bytes.size() < 375) continue;
        const uint8_t* h = (const uint8_t*)bytes.data();
        uint32_t legacy;
        uint64_t count = 0;
        // The fields are copied out with memcpy because offsets such as 107 are not aligned for
        // their types.
        std::memcpy(&legacy, h + 107, 4);
        // Byte 25 is the minor version. From 1.4 on the header has a 64-bit count at 247, and the
        // old 32-bit one may be zero; the old count is used when the new one is absent or zero.
        if (h[25] >= 4) std::memcpy(&count, h + 247, 8);
        if (count == 0) count = legacy;
        double scale[3], mn[3], mx[3];
        // The bounds are stored in pairs, maximum before minimum, so they step by 16 bytes per
        // axis while the scales step by 8. For y that is the maximum at 195 and the minimum at
        // 203.
        for (int k = 0; k < 3; k++) {
            std::memcpy(&scale[k], h + 131 + 8 * k, 8);
            std::memcpy(&mx[k], h + 179 + 16 * k, 8);
            std::memcpy(&mn[k], h + 187 + 16 * k, 8);
        }
        PointCloud got;
        std::string error;
        ASSERT_TRUE(readPoints(path.c_str(), PointReadOptions(), &got, &error)) << error;
        EXPECT_EQ(got.count, count);
        for (int k = 0; k < 3; k++) {
            // One step of the scale is allowed, since the bounds in the header are doubles written
            // by other programs and need not match a stored integer position to the last bit.
            EXPECT_NEAR(got.min[k], mn[k], scale[k]) << "axis " << k;
            EXPECT_NEAR(got.max[k], mx[k], scale[k]) << "axis " << k;
        }
        read++;
    }
    // Skipped, not passed, when no file was there to check, so the gap shows in the test report.
    if (read == 0) GTEST_SKIP() << "No real LAS files in " << dir << " (see its README); skipped.";
}

// Bad input fails with a message that names the file and, where one is to
// blame, the record or line.
TEST(PointReaders, BadInputIsRefusedNamingTheFileAndPlace) {
    const TestCloud c = gridCloud(10, 100, true, false, 255);
    const std::string ply = plyFile(c, PlyVariant());
    std::vector<uint8_t> las = lasFile(c, LasVariant());
    // Each copy gets one header field changed, so a refusal can be put down to that field.
    std::vector<uint8_t> lasWrongVersion = las, lasFormat11 = las, lasShortRecord = las, lasCompressed = las, lasZeroScale = las;
    // The major version. The minor stays 2, which is why the message is expected to say 2.2.
    lasWrongVersion[24] = 2;
    lasFormat11[104] = 11;
    lasShortRecord[105] = 20;  // format 3 needs 34
    // LAZ marks compressed points by setting the top bit of the format byte: 0x83 is 0x80 plus
    // format 3. The file has no LAZ record to go with it, so it cannot be unpacked.
    lasCompressed[104] = 0x83;
    std::memset(lasZeroScale.data() + 131, 0, 8);
    std::vector<uint8_t> lasTooMany = las;
    // The low byte of the 32-bit point count: the header now claims 11 points where the file holds
    // 10, so the eleventh record is the one reported.
    lasTooMany[107] = 11;
    // The cuts are sized to land inside a record. Taking 50 bytes off the LAS file removes the
    // tenth 34-byte record and 16 bytes of the ninth, so record 9 is the first incomplete one.
    const struct {
        const char* name;
        std::string bytes;
        const char* said;  // part of the message beside the file's name
        PointFormat format;
    } cases[] = {
        {"cut.ply", ply.substr(0, ply.size() - 40), "ends in vertex 9", POINTS_BY_NAME},
        {"nonum.ply", "ply\nformat ascii 1.0\nelement vertex 2\nproperty float x\nproperty float y\nproperty float z\nend_header\n1 2 3\n1 x 3\n",
         "line 9: \"x\" is not a number", POINTS_BY_NAME},
        {"few.ply", "ply\nformat ascii 1.0\nelement vertex 2\nproperty float x\nproperty float y\nproperty float z\nend_header\n1 2 3\n1 2\n",
         "line 9: vertex 2 has too few values", POINTS_BY_NAME},
        {"shortply.ply", "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\nend_header\n1 2 3\n",
         "ends after 1 of its 3 vertices", POINTS_BY_NAME},
        {"novertex.ply", "ply\nformat ascii 1.0\nelement face 0\nend_header\n", "no vertex element", POINTS_BY_NAME},
        {"noxyz.ply", "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nend_header\n1\n", "no x, y and z", POINTS_BY_NAME},
        {"badtype.ply", "ply\nformat ascii 1.0\nelement vertex 1\nproperty quad x\nend_header\n", "line 4: unknown property type \"quad\"",
         POINTS_BY_NAME},
        {"badformat.ply", "ply\nformat binary_middle_endian 1.0\nend_header\n", "line 2: unknown PLY format", POINTS_BY_NAME},
        {"noend.ply", "ply\nformat ascii 1.0\nelement vertex 1\n", "no end_header", POINTS_BY_NAME},
        {"cut.las", std::string(las.begin(), las.end() - 50), "point record 9 of the 10", POINTS_BY_NAME},
        {"toomany.las", asString(lasTooMany), "point record 11 of the 11", POINTS_BY_NAME},
        {"version.las", asString(lasWrongVersion), "LAS version 2.2", POINTS_BY_NAME},
        {"format11.las", asString(lasFormat11), "point format 11", POINTS_BY_NAME},
        {"record.las", asString(lasShortRecord), "needs 34 bytes", POINTS_BY_NAME},
        {"zeroscale.las", asString(lasZeroScale), "scale or offset", POINTS_BY_NAME},
        {"compressed.las", asString(lasCompressed), "no LAZ description", POINTS_BY_NAME},
        {"header.las", "LASF" + std::string(100, '\0'), "cut short", POINTS_BY_NAME},
        {"notlas.las", "ply\n", "not a LAS file", POINTS_BY_NAME},
        {"badnum.xyz", "1 2 3\n4 5 6\n7 8 nine\n", "line 3: \"nine\" is not a number", POINTS_BY_NAME},
        {"hexnum.xyz", "1 2 3\n0x10 5 6\n", "line 2: \"0x10\" is not a number", POINTS_BY_NAME},
        {"nannum.xyz", "1 2 3\nnan 5 6\n", "line 2: \"nan\" is not a number", POINTS_BY_NAME},
        {"huge.xyz", "1 2 3\n1e999 5 6\n", "line 2: \"1e999\" is not a number", POINTS_BY_NAME},
        {"count.csv", "x,y,z\n1,2,3\n4,5\n", "line 3: 2 values where there are 3 columns", POINTS_BY_NAME},
        {"five.xyz", "1 2 3 4 5\n", "line 1: 5 columns", POINTS_BY_NAME},
        {"names.csv", "a,b,c\n1,2,3\n", "line 1: the names must give x, y and z", POINTS_BY_NAME},
        {"empty.xyz", "", "holds no points", POINTS_BY_NAME},
        {"short.pts", "5\n1 2 3 4\n1 2 3 4\n1 2 3 4\n", "ends after 3 of the 5 points the count at line 1", POINTS_BY_NAME},
        {"long.pts", "2\n1 2 3 4\n1 2 3 4\n1 2 3 4\n", "line 4: more points than the 2", POINTS_BY_NAME},
        {"nocount.pts", "1 2 3 4\n", "line 1: a PTS file starts with the number", POINTS_BY_NAME},
        {"mixed.pts", "2\n1 2 3 4\n1 2 3 4 5 6 7\n", "line 3: 7 values where the file's points have 4", POINTS_BY_NAME},
        {"unknown.bin", std::string("\x01\x02\x03\x04junk", 8), "not known from the name", POINTS_BY_NAME},
        {"forced.bin", "1 2 3\n4 5 x\n", "line 2", POINTS_TEXT},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        PointCloud got;
        std::string error;
        EXPECT_FALSE(readBytes(k.name, k.bytes, &got, &error, nullptr, k.format));
        EXPECT_NE(error.find(k.name), std::string::npos) << error;
        EXPECT_NE(error.find(k.said), std::string::npos) << error;
        // A failed read must not hand over a partial cloud, even when points before the bad one
        // were fine, as in badnum.xyz, where two good lines come first.
        EXPECT_EQ(got.count, 0u);
    }
}

// Non-finite positions in binary files are refused, naming the vertex.
TEST(PointReaders, BinaryPositionsThatAreNotFiniteAreRefused) {
    TestCloud c = gridCloud(3, 1, false, false, 0);
    // Index 4 is the y of the second point (4 = 3 * 1 + 1), reported as vertex 2 because messages
    // count from 1.
    c.xyz[4] = NAN;
    PlyVariant le;
    // Binary, because there the bits of a NaN arrive as a value like any other, whereas in text
    // the word fails while the number is parsed.
    le.encoding = PLY_LE;
    le.extra = false;
    PointCloud got;
    std::string error;
    EXPECT_FALSE(readBytes("nan.ply", plyFile(c, le), &got, &error));
    EXPECT_NE(error.find("nan.ply: vertex 2 has a position that is not a finite number"), std::string::npos) << error;
}

// A PLY file says once which elements it passes over.
TEST(PointReaders, PlyFacesAreIgnoredAndSaidSoOnce) {
    const TestCloud c = gridCloud(5, 1, false, false, 0);
    PlyVariant v;
    v.extra = true;
    PointCloud got;
    std::string error;
    ASSERT_TRUE(readBytes("faces.ply", plyFile(c, v), &got, &error)) << error;
    EXPECT_NE(got.notes.find("the elements other than vertex (face) are ignored"), std::string::npos) << got.notes;
    // The first line break is also the last character, so there is exactly one note. An empty
    // string would satisfy this too, npos being equal to 0 - 1, so the check for the text above is
    // needed as well.
    EXPECT_EQ(got.notes.find('\n'), got.notes.size() - 1);
    // The comment lines of the PLY header are kept apart from the notes, without the keyword and
    // each ended by a line break.
    EXPECT_EQ(got.comments, "made by a test\n");
}

}  // namespace
