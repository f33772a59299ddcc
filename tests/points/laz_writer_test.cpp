// The LAZ writer against laz-perf (an independent decoder, run by Node from
// tests/points/lazperf): what it decodes must be the records the writer was
// given, byte for byte. The layout (header, laszip VLR, chunk table) is
// checked here directly.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lv_fixture.h"
#include "points/las_records.h"
#include "points/laz_coder.h"
#include "points/laz_reader.h"
#include "points/laz_survey.h"
#include "points/laz_writer.h"
#include "tests/points/point_files.h"

namespace {

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Why laz-perf can't run here, or empty when it can.
std::string lazPerfMissing() {
    const std::string node = LUMVEK_NODE;
    if (node.empty() || node.find("NOTFOUND") != std::string::npos) return "Node is not installed";
    if (!exists(std::string(LUMVEK_LAZPERF_DIR) + "/node_modules/laz-perf/package.json"))
        return "laz-perf is not installed (npm ci in tests/points/lazperf)";
    return "";
}

#define SKIP_WITHOUT_LAZPERF()                                     \
    do {                                                           \
        const std::string why = lazPerfMissing();                  \
        if (!why.empty()) GTEST_SKIP() << "SKIP: " << why << "."; \
    } while (0)

// The records laz-perf decodes from the file at path; *info its summary
// line ("count N format F length L") or its error output.
bool lazPerfRecords(const std::string& path, std::vector<uint8_t>* records, std::string* info) {
    const std::string out = path + ".records", log = path + ".log";
    const std::string command = std::string("'") + LUMVEK_NODE + "' '" + LUMVEK_LAZPERF_DIR + "/decode.mjs' '" + path +
                                "' '" + out + "' > '" + log + "' 2>&1";
    const int status = std::system(command.c_str());
    *info = readFile(log);
    while (!info->empty() && info->back() == '\n') info->pop_back();
    const std::string bytes = readFile(out);
    records->assign(bytes.begin(), bytes.end());
    std::remove(out.c_str());
    std::remove(log.c_str());
    return status == 0;
}

bool lazPerfRecords(const std::vector<uint8_t>& laz, const std::string& name, std::vector<uint8_t>* records,
                    std::string* info) {
    const std::string path = tempPath(name);
    writeFile(path, laz);
    const bool ok = lazPerfRecords(path, records, info);
    std::remove(path.c_str());
    return ok;
}

// Where two record arrays first differ, for the failure message.
std::string firstDifference(const std::vector<uint8_t>& want, const std::vector<uint8_t>& got, size_t length) {
    if (want.size() != got.size())
        return "decoded " + std::to_string(got.size() / length) + " records of " + std::to_string(want.size() / length);
    for (size_t i = 0; i < want.size(); i++)
        if (want[i] != got[i])
            return "record " + std::to_string(i / length) + " differs at byte " + std::to_string(i % length) + ": " +
                   std::to_string(got[i]) + " instead of " + std::to_string(want[i]);
    return "";
}

uint64_t mix(uint64_t x) {
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

void putTime(uint8_t* p, double t) { std::memcpy(p, &t, 8); }
double getTime(const uint8_t* p) {
    double t;
    std::memcpy(&t, p, 8);
    return t;
}

// Records that reach every branch of the item coders: runs of survey
// records, of random bytes (any field changing, any time bits), of copies
// of the last record, of times that hop between up to five far-apart
// sequences, of time steps at odd multiples of the last one (zero,
// negative, beyond the coded multiples) and of grey colours.
std::vector<uint8_t> hardRecords(int format, int extraBytes, size_t n) {
    const size_t length = (size_t)(lazRecordBytes(format) + extraBytes);
    const bool gps = format == 1 || format == 3, rgb = format == 2 || format == 3;
    const size_t rgbAt = gps ? 28 : 20;
    std::vector<uint8_t> r(n * length);
    makeSurveyRecords(format, extraBytes, 0, n, r.data());
    const double sequences[5] = {0, 4.0e6, 9.5e9, -3.0e5, 7.7e12};
    const int multiples[8] = {0, -1, -7, -25, 3, 12, 499, 2000};
    for (size_t i = 1; i < n; i++) {
        uint8_t* p = r.data() + i * length;
        const uint8_t* before = p - length;
        const uint64_t h = mix(i);
        switch (i / 40 % 6) {
            case 0: break;
            case 1:
                for (size_t b = 0; b < length; b++) p[b] = (uint8_t)(mix(i * 977 + b) >> 13);
                break;
            case 2: std::memcpy(p, before, length); break;
            case 3:
                if (gps) putTime(p + 20, getTime(p + 20) + sequences[h % (i % 80 < 60 ? 2 : 5)]);
                break;
            case 4:
                if (gps) {
                    const double step = 1e-5 * (double)(1 + h % 3);
                    putTime(p + 20, getTime(before + 20) + step * multiples[(h >> 8) % 8]);
                }
                break;
            case 5:
                if (rgb) {
                    const uint16_t grey = (uint16_t)(h >> 20);
                    for (int c = 0; c < 3; c++) std::memcpy(p + rgbAt + 2 * c, &grey, 2);
                }
                break;
        }
    }
    return r;
}

struct LazCase {
    int format, extraBytes;
    size_t count;
    uint32_t chunkSize;
};

const LazCase kCases[] = {
    // One point: a chunk of only its raw record.
    {0, 0, 1, 50000}, {3, 4, 1, 50000},
    // Exactly one full chunk, then one point over.
    {1, 0, 480, 480}, {2, 0, 481, 480},
    // Many chunks with a short last one; chunks of one point each.
    {0, 0, 2000, 333}, {1, 0, 2000, 77}, {2, 0, 2000, 500}, {3, 0, 2000, 1},
    // Extra bytes after each format's fields.
    {0, 1, 1500, 256}, {1, 7, 1500, 1000}, {2, 3, 1500, 99}, {3, 16, 3000, 1024},
    // One chunk of the default size holding everything.
    {3, 2, 6000, 50000},
};

std::string caseName(const LazCase& c) {
    return "format " + std::to_string(c.format) + ", " + std::to_string(c.extraBytes) + " extra bytes, " +
           std::to_string(c.count) + " points in chunks of " + std::to_string(c.chunkSize);
}

// The case's records and the LAZ file the writer makes of them.
bool writeCase(const LazCase& c, std::vector<uint8_t>* records, std::vector<uint8_t>* laz, std::string* error) {
    *records = hardRecords(c.format, c.extraBytes, c.count);
    LazWriteOptions o;
    o.format = c.format;
    o.extraBytes = c.extraBytes;
    o.chunkSize = c.chunkSize;
    return writeLaz(o, records->data(), c.count, laz, error);
}

TEST(LazWriter, LazPerfDecodesTheRecordsGiven) {
    SKIP_WITHOUT_LAZPERF();
    for (const LazCase& c : kCases) {
        const std::string what = caseName(c);
        std::vector<uint8_t> records, laz;
        std::string error;
        ASSERT_TRUE(writeCase(c, &records, &laz, &error)) << what << ": " << error;
        const size_t length = records.size() / c.count;
        std::vector<uint8_t> decoded;
        std::string info;
        ASSERT_TRUE(lazPerfRecords(laz, "cases.laz", &decoded, &info)) << what << ": " << info;
        EXPECT_EQ(info, "count " + std::to_string(c.count) + " format " + std::to_string(c.format) + " length " +
                            std::to_string(length))
            << what;
        EXPECT_EQ(firstDifference(records, decoded, length), "") << what;
    }
}

// Our reader decodes the same files to the same records, on one thread and
// on several (without laz-perf too).
TEST(LazWriter, OurReaderDecodesTheRecordsGiven) {
    for (const LazCase& c : kCases)
        for (int threads : {1, 4}) {
            const std::string what = caseName(c) + ", " + std::to_string(threads) + " threads";
            std::vector<uint8_t> records, laz;
            std::string error;
            ASSERT_TRUE(writeCase(c, &records, &laz, &error)) << what << ": " << error;
            const std::string path = tempPath("ours.laz");
            writeFile(path, laz);
            std::FILE* file = std::fopen(path.c_str(), "rb");
            ASSERT_TRUE(file != nullptr);
            LasHeader h;
            bool ok;
            {
                BlockReader in(file);
                ok = readLasHeader(in, path.c_str(), &h, &error);
            }
            std::vector<uint8_t> decoded;
            ok = ok && readLazRecords(file, path.c_str(), h, threads,
                                      [&](const uint8_t* r, uint64_t n) {
                                          decoded.insert(decoded.end(), r, r + (size_t)n * h.recordLength);
                                      },
                                      &error);
            std::fclose(file);
            std::remove(path.c_str());
            ASSERT_TRUE(ok) << what << ": " << error;
            EXPECT_EQ(firstDifference(records, decoded, records.size() / c.count), "") << what;
        }
}

// The bytes of a little-endian field.
uint64_t le(const std::vector<uint8_t>& b, size_t at, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; i--) v = v << 8 | b[at + (size_t)i];
    return v;
}
double leDouble(const std::vector<uint8_t>& b, size_t at) {
    const uint64_t v = le(b, at, 8);
    double d;
    std::memcpy(&d, &v, 8);
    return d;
}

// The chunk byte counts a chunk table holds, decoded with our own coder.
std::vector<uint32_t> chunkTable(const std::vector<uint8_t>& laz, size_t tableAt) {
    std::vector<uint32_t> sizes;
    if (tableAt + 8 > laz.size() || le(laz, tableAt, 4) != 0) return sizes;
    const uint32_t n = (uint32_t)le(laz, tableAt + 4, 4);
    LazDecoder d;
    d.start(laz.data() + tableAt + 8, laz.data() + laz.size());
    LazIntegerCoder ic;
    ic.setup(32, 2);
    for (uint32_t i = 0; i < n; i++) sizes.push_back((uint32_t)ic.decode(d, i ? (int32_t)sizes.back() : 0, 1));
    if (d.damaged) sizes.clear();
    return sizes;
}

TEST(LazWriter, HeaderVlrAndChunkTable) {
    const int format = 3, extra = 2;
    const size_t n = 1000, length = 36;
    const std::vector<uint8_t> records = hardRecords(format, extra, n);
    LazWriteOptions o;
    o.format = format;
    o.extraBytes = extra;
    o.chunkSize = 300;
    o.scale[0] = 0.001, o.scale[1] = 0.002, o.scale[2] = 0.004;
    o.offset[2] = -50;
    o.systemId = "test system";
    std::vector<uint8_t> laz;
    std::string error;
    ASSERT_TRUE(writeLaz(o, records.data(), n, &laz, &error)) << error;

    EXPECT_EQ(std::string((const char*)laz.data(), 4), "LASF");
    EXPECT_EQ(laz[24], 1);
    EXPECT_EQ(laz[25], 2);
    EXPECT_EQ(std::string((const char*)laz.data() + 26), "test system");
    EXPECT_EQ(le(laz, 94, 2), 227u);
    EXPECT_EQ(le(laz, 100, 4), 1u);  // the laszip VLR
    EXPECT_EQ(laz[104], 0x83);
    EXPECT_EQ(le(laz, 105, 2), length);
    EXPECT_EQ(le(laz, 107, 4), n);
    uint64_t byReturn[5] = {0, 0, 0, 0, 0};
    int32_t lo[3] = {INT32_MAX, INT32_MAX, INT32_MAX}, hi[3] = {INT32_MIN, INT32_MIN, INT32_MIN};
    for (size_t i = 0; i < n; i++) {
        const uint8_t* p = records.data() + i * length;
        const int r = p[14] & 7;
        if (r >= 1 && r <= 5) byReturn[r - 1]++;
        for (int k = 0; k < 3; k++) {
            int32_t v;
            std::memcpy(&v, p + 4 * k, 4);
            lo[k] = std::min(lo[k], v), hi[k] = std::max(hi[k], v);
        }
    }
    for (int r = 0; r < 5; r++) EXPECT_EQ(le(laz, 111 + 4 * (size_t)r, 4), byReturn[r]) << "return " << r + 1;
    for (int k = 0; k < 3; k++) {
        EXPECT_EQ(leDouble(laz, 131 + 8 * (size_t)k), o.scale[k]);
        EXPECT_EQ(leDouble(laz, 155 + 8 * (size_t)k), o.offset[k]);
        EXPECT_EQ(leDouble(laz, 179 + 16 * (size_t)k), hi[k] * o.scale[k] + o.offset[k]) << "axis " << k;
        EXPECT_EQ(leDouble(laz, 187 + 16 * (size_t)k), lo[k] * o.scale[k] + o.offset[k]) << "axis " << k;
    }

    // The VLR: compressor 2 (chunked), coder 0, the chunk size and the items.
    EXPECT_EQ(std::string((const char*)laz.data() + 227 + 2), "laszip encoded");
    EXPECT_EQ(le(laz, 227 + 18, 2), 22204u);
    const size_t payload = le(laz, 227 + 20, 2), v = 227 + 54;
    ASSERT_EQ(payload, 34u + 6 * 4);
    EXPECT_EQ(le(laz, v, 2), 2u);
    EXPECT_EQ(le(laz, v + 2, 2), 0u);
    EXPECT_EQ(le(laz, v + 12, 4), 300u);
    ASSERT_EQ(le(laz, v + 32, 2), 4u);
    const uint64_t items[4][3] = {{6, 20, 2}, {7, 8, 2}, {8, 6, 2}, {0, 2, 2}};
    for (size_t i = 0; i < 4; i++)
        for (size_t f = 0; f < 3; f++) EXPECT_EQ(le(laz, v + 34 + 6 * i + 2 * f, 2), items[i][f]) << "item " << i;

    // The points start with the table's offset; the chunks, each opening
    // with its first record raw, fill the room up to the table.
    const size_t pointStart = le(laz, 96, 4);
    EXPECT_EQ(pointStart, v + payload);
    const size_t tableAt = le(laz, pointStart, 8);
    const std::vector<uint32_t> sizes = chunkTable(laz, tableAt);
    ASSERT_EQ(sizes.size(), 4u);
    size_t at = pointStart + 8;
    for (size_t c = 0; c < sizes.size(); c++) {
        EXPECT_EQ(std::memcmp(laz.data() + at, records.data() + c * 300 * length, length), 0) << "chunk " << c;
        at += sizes[c];
    }
    EXPECT_EQ(at, tableAt);
}

TEST(LazWriter, NoPointsAndRefusedOptions) {
    std::vector<uint8_t> laz;
    std::string error;
    LazWriteOptions o;
    ASSERT_TRUE(writeLaz(o, nullptr, 0, &laz, &error)) << error;
    const size_t pointStart = le(laz, 96, 4);
    EXPECT_EQ(le(laz, 107, 4), 0u);
    EXPECT_EQ(le(laz, pointStart, 8), pointStart + 8);
    EXPECT_EQ(laz.size(), pointStart + 16);  // a table of no chunks: version and count
    EXPECT_EQ(le(laz, pointStart + 12, 4), 0u);

    struct Bad {
        int format, extraBytes;
        uint32_t chunkSize;
        double scale;
        const char* message;
    };
    const Bad bad[] = {
        {6, 0, 100, 0.01, "point format 6 is not written as LAZ (0 to 3 are)."},
        {-1, 0, 100, 0.01, "point format -1 is not written as LAZ (0 to 3 are)."},
        {1, 65510, 100, 0.01, "a record can't hold 65510 extra bytes."},
        {1, 0, 0, 0.01, "a chunk needs at least one point."},
        {1, 0, 100, 0, "the scale or offset is not a usable number."},
        {1, 0, 100, NAN, "the scale or offset is not a usable number."},
    };
    for (const Bad& b : bad) {
        LazWriteOptions w;
        w.format = b.format;
        w.extraBytes = b.extraBytes;
        w.chunkSize = b.chunkSize;
        w.scale[1] = b.scale;
        EXPECT_FALSE(writeLaz(w, nullptr, 0, &laz, &error)) << b.message;
        EXPECT_EQ(error, b.message);
    }
}

// Proves the harness on a file of another writer: laz-perf decodes
// simple.laz to simple.las's records, and its chunk table reads with our
// coder the way our writer writes it.
TEST(LazWriter, LazPerfReadsSimpleLaz) {
    const std::string dir = std::string(LUMVEK_SHARED_DATA) + "/lidar/";
    const std::string lasText = readFile(dir + "simple.las"), lazText = readFile(dir + "simple.laz");
    if (lasText.empty() || lazText.empty()) GTEST_SKIP() << "SKIP: simple.las or simple.laz is not in " << dir << ".";
    const std::vector<uint8_t> las(lasText.begin(), lasText.end()), laz(lazText.begin(), lazText.end());

    const size_t pointStart = le(laz, 96, 4), tableAt = le(laz, pointStart, 8);
    const std::vector<uint32_t> sizes = chunkTable(laz, tableAt);
    ASSERT_EQ(sizes.size(), 1u);
    EXPECT_EQ(pointStart + 8 + sizes[0], tableAt);

    SKIP_WITHOUT_LAZPERF();
    const size_t lasStart = le(las, 96, 4), count = le(las, 107, 4), length = le(las, 105, 2);
    ASSERT_EQ(las.size(), lasStart + count * length);
    const std::vector<uint8_t> want(las.begin() + (long)lasStart, las.end());
    std::vector<uint8_t> decoded;
    std::string info;
    ASSERT_TRUE(lazPerfRecords(dir + "simple.laz", &decoded, &info)) << info;
    EXPECT_EQ(info, "count 1065 format 3 length 34");
    EXPECT_EQ(firstDifference(want, decoded, length), "");
}

// Runs LumvekLazWrite; its status, and its output in *out.
int runLazWrite(const std::string& args, std::string* out) {
    const std::string log = tempPath("lazwrite.log");
    const int status = std::system((std::string("'") + LUMVEK_LAZ_WRITE_PROGRAM + "' " + args + " > '" + log + "' 2>&1").c_str());
    *out = readFile(log);
    std::remove(log.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(LazWriter, ProgramWritesLasAndSurveysAsLaz) {
    SKIP_WITHOUT_LAZPERF();
    const std::string las = tempPath("program.las"), laz = tempPath("program.laz");
    TestCloud cloud = gridCloud(700, 1000.0, true, false, 3000);
    LasVariant variant;
    variant.format = 3;
    variant.extraBytes = 3;
    variant.minor = 4;
    const std::vector<uint8_t> lasBytes = lasFile(cloud, variant);
    writeFile(las, lasBytes);
    std::string out, info;
    ASSERT_EQ(runLazWrite("'" + las + "' '" + laz + "' -c 64", &out), 0) << out;
    EXPECT_EQ(out, laz + ": 700 points in 11 chunks of 64.\n");
    std::vector<uint8_t> decoded;
    ASSERT_TRUE(lazPerfRecords(laz, &decoded, &info)) << info;
    const size_t lasStart = le(lasBytes, 96, 4);
    EXPECT_EQ(firstDifference(std::vector<uint8_t>(lasBytes.begin() + (long)lasStart, lasBytes.end()), decoded, 37), "");
    // The LAS file's own VLR is kept ahead of the compression's.
    const std::string written = readFile(laz);
    EXPECT_EQ(le(std::vector<uint8_t>(written.begin(), written.begin() + 227), 100, 4), 2u);
    EXPECT_EQ(written.substr(227 + 2, 15), "LASF_Projection");

    ASSERT_EQ(runLazWrite("--generate 2500 -f 1 -e 2 '" + laz + "' -c 1000", &out), 0) << out;
    EXPECT_EQ(out, laz + ": 2500 points in 3 chunks of 1000.\n");
    ASSERT_TRUE(lazPerfRecords(laz, &decoded, &info)) << info;
    std::vector<uint8_t> survey(2500 * 30);
    makeSurveyRecords(1, 2, 0, 2500, survey.data());
    EXPECT_EQ(firstDifference(survey, decoded, 30), "");

    // Refusals: status 1, a message, no file left behind.
    variant.format = 6;
    writeFile(las, lasFile(cloud, variant));
    std::remove(laz.c_str());
    EXPECT_EQ(runLazWrite("'" + las + "' '" + laz + "'", &out), 1);
    EXPECT_EQ(out, "LumvekLazWrite: " + las + ": point format 6 is not written as LAZ (0 to 3 are).\n");
    EXPECT_FALSE(exists(laz));
    writeFile(las, std::string("not a LAS file at all"));
    EXPECT_EQ(runLazWrite("'" + las + "' '" + laz + "'", &out), 1);
    EXPECT_EQ(out, "LumvekLazWrite: " + las + " is not a LAS file.\n");
    std::vector<uint8_t> cut = lasFile(cloud, LasVariant());
    cut.resize(cut.size() - 10);
    writeFile(las, cut);
    EXPECT_EQ(runLazWrite("'" + las + "' '" + laz + "'", &out), 1);
    EXPECT_EQ(out, "LumvekLazWrite: " + las + " ends in point record 700 of the 700 its header counts.\n");
    EXPECT_FALSE(exists(laz));
    std::remove(las.c_str());
}

}  // namespace
