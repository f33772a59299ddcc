#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lv_fixture.h"
#include "points/las_records.h"
#include "points/laz_reader.h"
#include "points/lumvek_points.h"
#include "points/point_readers.h"
#include "tests/points/point_files.h"

namespace {

const std::string kLidar = std::string(LUMVEK_SHARED_DATA) + "/lidar/";

uint32_t le32(const std::string& s, size_t at) {
    uint32_t v;
    std::memcpy(&v, s.data() + at, 4);
    return v;
}
void setLe16(std::string* s, size_t at, uint16_t v) { std::memcpy(&(*s)[at], &v, 2); }
void setLe32(std::string* s, size_t at, uint32_t v) { std::memcpy(&(*s)[at], &v, 4); }
void setLe64(std::string* s, size_t at, uint64_t v) { std::memcpy(&(*s)[at], &v, 8); }

// The real pair: simple.laz and the same records in simple.las, or empty.
struct RealPair {
    std::string laz, las;
    bool present() const { return !laz.empty() && !las.empty(); }
    // The raw records of simple.las.
    std::string records() const {
        const uint32_t at = le32(las, 96);
        return las.substr(at, (size_t)le32(las, 107) * (uint8_t(las[105]) | uint8_t(las[106]) << 8));
    }
};

const RealPair& realPair() {
    static const RealPair pair{readFile(kLidar + "simple.laz"), readFile(kLidar + "simple.las")};
    return pair;
}

#define SKIP_WITHOUT_REAL_FILES()                                                                        \
    if (!realPair().present())                                                                           \
    GTEST_SKIP() << "No simple.laz and simple.las in " << kLidar << " (see its README); skipped."

// A LAZ file of ours with several chunks: simple.laz's one chunk (its 1065
// points) repeated, under a chunk table written here.
struct ChunkedVariant {
    int chunks = 7;
    bool variable = false;    // chunk size 0xFFFFFFFF, counts in the table
    bool tableAtEnd = false;  // the table's place in the file's last 8 bytes
    int cutChunk = -1;        // this chunk stored (and tabled) 10 bytes short
};

size_t lazVlrPayload(const std::string& f) {
    const size_t at = f.find("laszip encoded");
    return at == std::string::npos ? 0 : at - 2 + 54;
}

std::string chunkedFile(const ChunkedVariant& v) {
    const std::string& laz = realPair().laz;
    const uint32_t points = le32(laz, 107), start = le32(laz, 96);
    uint64_t tableAt;
    std::memcpy(&tableAt, laz.data() + start, 8);
    const std::string chunk = laz.substr(start + 8, (size_t)tableAt - start - 8);
    std::string f = laz.substr(0, start);
    setLe32(&f, 107, points * (uint32_t)v.chunks);
    setLe32(&f, lazVlrPayload(f) + 12, v.variable ? kLazVariableChunks : points);
    f += std::string(8, '\0');
    std::vector<uint32_t> sizes;
    for (int i = 0; i < v.chunks; i++) {
        const size_t n = i == v.cutChunk ? chunk.size() - 10 : chunk.size();
        f += chunk.substr(0, n);
        sizes.push_back((uint32_t)n);
    }
    const uint64_t table = f.size();
    setLe64(&f, start, v.tableAtEnd ? ~0ull : table);
    LazEncoder e;
    e.start();
    LazIntegerCoder coder;
    coder.setup(32, 2);
    for (int i = 0; i < v.chunks; i++) {
        if (v.variable) coder.encode(e, i ? (int32_t)points : 0, (int32_t)points, 0);
        coder.encode(e, i ? (int32_t)sizes[i - 1] : 0, (int32_t)sizes[i], 1);
    }
    e.finish();
    f += std::string(8, '\0');
    setLe32(&f, table + 4, (uint32_t)v.chunks);
    f += std::string(e.bytes.begin(), e.bytes.end());
    if (v.tableAtEnd) {
        f += std::string(8, '\0');
        setLe64(&f, f.size() - 8, table);
    }
    return f;
}

// Decodes a LAZ file's raw records on the given threads.
bool lazRecords(const std::string& bytes, int threads, std::string* records, std::string* error) {
    const std::string path = tempPath("laz_records.laz");
    writeFile(path, bytes);
    std::FILE* file = std::fopen(path.c_str(), "rb");
    LasHeader h;
    bool ok = false;
    {
        BlockReader in(file);
        ok = readLasHeader(in, path.c_str(), &h, error);
    }
    records->clear();
    if (ok)
        ok = readLazRecords(file, path.c_str(), h, threads,
                            [&](const uint8_t* r, uint64_t n) { records->append((const char*)r, (size_t)n * h.recordLength); },
                            error);
    std::fclose(file);
    std::remove(path.c_str());
    return ok;
}

bool readCloud(const std::string& name, const std::string& bytes, PointCloud* cloud, std::string* error, int threads = 0) {
    const std::string path = tempPath(name);
    writeFile(path, bytes);
    PointReadOptions options;
    options.threads = threads;
    const bool ok = readPoints(path.c_str(), options, cloud, error);
    std::remove(path.c_str());
    return ok;
}

void expectSameClouds(const PointCloud& a, const PointCloud& b) {
    ASSERT_EQ(a.count, b.count);
    ASSERT_EQ(a.rgb != nullptr, b.rgb != nullptr);
    ASSERT_EQ(a.grey != nullptr, b.grey != nullptr);
    for (size_t i = 0; i < 3 * a.count; i++) ASSERT_EQ(a.xyz[i], b.xyz[i]) << "value " << i;
    for (size_t i = 0; a.rgb && i < 3 * a.count; i++) ASSERT_EQ(a.rgb[i], b.rgb[i]) << "colour value " << i;
    for (size_t i = 0; a.grey && i < a.count; i++) ASSERT_EQ(a.grey[i], b.grey[i]) << "point " << i;
    for (int k = 0; k < 3; k++) {
        EXPECT_EQ(a.min[k], b.min[k]);
        EXPECT_EQ(a.max[k], b.max[k]);
    }
}

// The first record that differs, for the message.
size_t firstDifference(const std::string& a, const std::string& b, size_t recordLength) {
    for (size_t i = 0; i < a.size() && i < b.size(); i++)
        if (a[i] != b[i]) return i / recordLength;
    return std::min(a.size(), b.size()) / recordLength;
}

TEST(Laz, RealFileDecodesToTheRecordsOfItsLasTwin) {
    SKIP_WITHOUT_REAL_FILES();
    const RealPair& real = realPair();
    std::string records, error;
    ASSERT_TRUE(lazRecords(real.laz, 1, &records, &error)) << error;
    const std::string want = real.records();
    ASSERT_EQ(records.size(), want.size());
    EXPECT_TRUE(records == want) << "record " << firstDifference(records, want, 34) << " differs";
    // The same stream under the point-wise compressor: no chunk table, and
    // whatever follows the stream is left alone.
    {
        const uint32_t start = le32(real.laz, 96);
        uint64_t tableAt;
        std::memcpy(&tableAt, real.laz.data() + start, 8);
        std::string pointwise = real.laz.substr(0, start) + real.laz.substr(start + 8, (size_t)tableAt - start - 8) + "tail";
        setLe16(&pointwise, lazVlrPayload(pointwise), 1);
        ASSERT_TRUE(lazRecords(pointwise, 1, &records, &error)) << error;
        EXPECT_TRUE(records == want) << "record " << firstDifference(records, want, 34) << " differs";
    }
    PointCloud fromLaz, fromLas;
    ASSERT_TRUE(readCloud("real.laz", real.laz, &fromLaz, &error)) << error;
    ASSERT_TRUE(readCloud("real.las", real.las, &fromLas, &error)) << error;
    expectSameClouds(fromLaz, fromLas);
}

// The COPC file holds simple.las's survey in LAS 1.4's layered format 7, in
// its own order: read through the reader, the same points with the same
// colours, as sets (positions within the coarser of the two scales).
TEST(Laz, CopcFileReadsAsTheSurveyOfItsLasTwin) {
    const std::string copc = readFile(kLidar + "simple.copc.laz");
    if (copc.empty() || realPair().las.empty())
        GTEST_SKIP() << "No simple.copc.laz and simple.las in " << kLidar << " (see its README); skipped.";
    PointCloud fromCopc, fromLas;
    std::string error;
    for (int threads : {1, 3}) {
        SCOPED_TRACE(threads);
        ASSERT_TRUE(readCloud("real.copc.laz", copc, &fromCopc, &error, threads)) << error;
        ASSERT_TRUE(readCloud("real.las", realPair().las, &fromLas, &error)) << error;
        ASSERT_EQ(fromCopc.count, fromLas.count);
        ASSERT_TRUE(fromCopc.rgb && fromLas.rgb);
        typedef std::array<double, 6> Point;  // x y z r g b
        auto sorted = [](const PointCloud& c) {
            std::vector<Point> v(c.count);
            for (size_t i = 0; i < c.count; i++)
                v[i] = {c.xyz[3 * i], c.xyz[3 * i + 1], c.xyz[3 * i + 2], (double)c.rgb[3 * i], (double)c.rgb[3 * i + 1],
                        (double)c.rgb[3 * i + 2]};
            std::sort(v.begin(), v.end());
            return v;
        };
        const std::vector<Point> a = sorted(fromCopc), b = sorted(fromLas);
        // Neighbours in sort order may swap where x differs below the
        // tolerance, so each point is matched within a window.
        size_t unmatched = 0;
        for (size_t i = 0; i < a.size(); i++) {
            bool found = false;
            for (size_t j = i >= 8 ? i - 8 : 0; j < b.size() && j <= i + 8 && !found; j++) {
                bool same = true;
                for (int k = 0; k < 3; k++) same = same && std::fabs(a[i][k] - b[j][k]) <= 0.005;
                for (int k = 3; k < 6; k++) same = same && a[i][k] == b[j][k];
                found = same;
            }
            unmatched += !found;
        }
        EXPECT_EQ(unmatched, 0u);
    }
}

// Damaged copies of the COPC file (layered chunks of varied sizes, its
// octree after the chunk table): cut at every chunk boundary, a byte
// flipped inside a chunk, a chunk table out of line with the chunks.
TEST(Laz, DamagedCopcFilesAreRefusedNamingTheFileAndChunk) {
    const std::string good = readFile(kLidar + "simple.copc.laz");
    if (good.empty()) GTEST_SKIP() << "No simple.copc.laz in " << kLidar << " (see its README); skipped.";
    LazLayout layout;
    LasHeader h;
    {
        const std::string path = tempPath("copc_layout.laz");
        writeFile(path, good);
        std::FILE* file = std::fopen(path.c_str(), "rb");
        std::string error;
        bool ok;
        {
            BlockReader in(file);
            ok = readLasHeader(in, path.c_str(), &h, &error);
        }
        ok = ok && readLazLayout(file, path.c_str(), h, &layout, &error);
        std::fclose(file);
        std::remove(path.c_str());
        ASSERT_TRUE(ok) << error;
    }
    const size_t n = layout.chunks.size();
    ASSERT_GT(n, 1u);
    const uint32_t start = le32(good, 96);
    uint64_t tableAt;
    std::memcpy(&tableAt, good.data() + start, 8);
    struct Case {
        std::string name, bytes, said;
    };
    std::vector<Case> cases;
    for (size_t c = 0; c < n; c++) {
        const LazChunk& k = layout.chunks[c];
        const std::string of = " of " + std::to_string(n);
        cases.push_back({"cut" + std::to_string(c), good.substr(0, (size_t)k.offset), "lies outside the file"});
        // A byte in the middle of the chunk's largest layer: the chunk holds
        // its first record raw, its count, the byte counts of its layers
        // (ten for format 7: nine of the point, one of RGB), then the layers.
        const size_t sizesAt = (size_t)k.offset + h.recordLength + 4;
        size_t at = sizesAt + 40, largestAt = at, largest = 0;
        for (int l = 0; l < 10; l++) {
            const size_t bytes = le32(good, sizesAt + 4 * (size_t)l);
            if (bytes > largest) largest = bytes, largestAt = at;
            at += bytes;
        }
        std::string flipped = good;
        flipped[largestAt + largest / 2] ^= 0x10;
        cases.push_back({"flip" + std::to_string(c), flipped, "chunk " + std::to_string(c + 1) + of});
    }
    std::string f = good;
    setLe32(&f, (size_t)tableAt, 1);
    cases.push_back({"tableversion", f, "chunk table's version 1"});
    f = good;
    setLe32(&f, (size_t)tableAt + 4, (uint32_t)n + 1);
    cases.push_back({"tablecount", f, ""});
    f = good;
    setLe64(&f, start, good.size() + 8);
    cases.push_back({"pointer", f, "lies outside the file"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PointCloud cloud;
        std::string error;
        const std::string name = "bad_copc_" + c.name + ".laz";
        EXPECT_FALSE(readCloud(name, c.bytes, &cloud, &error, 2));
        EXPECT_NE(error.find(name), std::string::npos) << error;
        EXPECT_NE(error.find(c.said), std::string::npos) << error;
        EXPECT_EQ(cloud.count, 0u);
    }
}

// Chunks decode on any number of threads to the same records, fixed or
// variable in size, with the table's place at the start or the end.
TEST(Laz, ChunkedFilesDecodeTheSameOnEveryThreadCount) {
    SKIP_WITHOUT_REAL_FILES();
    const RealPair& real = realPair();
    const ChunkedVariant variants[] = {
        {7, false, false, -1}, {7, true, false, -1}, {7, false, true, -1}, {1, true, true, -1}, {20, true, false, -1}};
    for (const ChunkedVariant& v : variants) {
        SCOPED_TRACE(testing::Message() << v.chunks << " chunks, variable " << v.variable << ", table at end " << v.tableAtEnd);
        std::string want;
        for (int i = 0; i < v.chunks; i++) want += real.records();
        const std::string file = chunkedFile(v);
        for (int threads : {1, 2, 5, 16}) {
            SCOPED_TRACE(threads);
            std::string records, error;
            ASSERT_TRUE(lazRecords(file, threads, &records, &error)) << error;
            ASSERT_EQ(records.size(), want.size());
            EXPECT_TRUE(records == want) << "record " << firstDifference(records, want, 34) << " differs";
        }
    }
    PointCloud one, many;
    std::string error;
    ASSERT_TRUE(readCloud("one.laz", chunkedFile(ChunkedVariant()), &one, &error, 1)) << error;
    ASSERT_TRUE(readCloud("many.laz", chunkedFile(ChunkedVariant()), &many, &error, 6)) << error;
    expectSameClouds(one, many);
}

// Damaged files fail with a message naming the file and, for a chunk's
// fault, the chunk.
TEST(Laz, DamagedFilesAreRefusedNamingTheFileAndChunk) {
    SKIP_WITHOUT_REAL_FILES();
    const std::string good = chunkedFile(ChunkedVariant());
    const uint32_t start = le32(good, 96);
    const size_t payload = lazVlrPayload(good);
    uint64_t tableAt;
    std::memcpy(&tableAt, good.data() + start, 8);
    const size_t chunkBytes = (size_t)(tableAt - start - 8) / 7;
    struct Case {
        std::string name, bytes, said;
    };
    std::vector<Case> cases;
    auto with = [&](const std::string& name, const std::string& said, auto change) {
        std::string f = good;
        change(&f);
        cases.push_back({name, f, said});
    };
    // Cut at every chunk boundary: the table goes with the tail.
    for (int k = 1; k <= 7; k++)
        cases.push_back({"cut" + std::to_string(k), good.substr(0, start + 8 + k * chunkBytes), "lies outside the file"});
    with("pointer", "lies outside the file", [&](std::string* f) { setLe64(f, start, f->size() + 100); });
    with("pointer2", "lies outside the file", [&](std::string* f) { setLe64(f, start, start + 2); });
    with("compressor", "compressor 9 is not known", [&](std::string* f) { setLe16(f, payload, 9); });
    with("coder", "coder 1 is not known", [&](std::string* f) { setLe16(f, payload + 2, 1); });
    with("version", "POINT10 item in version 5 is not read", [&](std::string* f) { setLe16(f, payload + 34 + 4, 5); });
    with("item", "SHORT item in version 2 is not read", [&](std::string* f) { setLe16(f, payload + 34 + 12, 1); });
    with("recordsize", "records of 34 bytes, the header says 40", [&](std::string* f) { setLe16(f, 105, 40); });
    with("novlr", "no LAZ description", [&](std::string* f) { (*f)[payload - 54 + 2] = 'X'; });
    with("tableversion", "chunk table's version 1", [&](std::string* f) { setLe32(f, tableAt, 1); });
    with("tablecount", "lists 6 chunks where 7455 points", [&](std::string* f) { setLe32(f, tableAt + 4, 6); });
    with("tablecut", "chunk table is cut short", [&](std::string* f) { f->resize(tableAt + 9); });
    with("headercount", "lists 7 chunks where 7456 points", [&](std::string* f) { setLe32(f, 107, 7456); });
    // Flipped bytes in the stream of a chunk (past its raw first record).
    // The format has no checksum: a flip in a stream's last bytes may only
    // change the last point, so these lie well inside.
    for (int chunk : {0, 3, 6})
        for (size_t at : {(size_t)40, chunkBytes / 2, chunkBytes / 4 * 3})
            with("flip" + std::to_string(chunk) + "_" + std::to_string(at),
                 "chunk " + std::to_string(chunk + 1) + " of 7", [&](std::string* f) { (*f)[start + 8 + chunk * chunkBytes + at] ^= 0x10; });
    {
        ChunkedVariant v;
        v.cutChunk = 2;
        cases.push_back({"cutchunk", chunkedFile(v), "chunk 3 of 7: it is cut short"});
        v.variable = true;
        cases.push_back({"cutchunkvariable", chunkedFile(v), "chunk 3 of 7: it is cut short"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PointCloud cloud;
        std::string error;
        const std::string name = "bad_" + c.name + ".laz";
        EXPECT_FALSE(readCloud(name, c.bytes, &cloud, &error, 3));
        EXPECT_NE(error.find(name), std::string::npos) << error;
        EXPECT_NE(error.find(c.said), std::string::npos) << error;
        EXPECT_EQ(cloud.count, 0u);
    }
}

// Every point format of the point-wise items, with extra bytes and in LAS
// 1.4, reads from LAZ as from LAS: the item list, record layout and table
// of many chunks (one point each) hold without a real file.
TEST(Laz, OnePointChunksOfEveryFormatReadAsTheirLas) {
    const TestCloud cloud = gridCloud(300, 1000, true, false, 4095);
    const struct {
        int minor, format, extra;
    } cases[] = {{2, 0, 0}, {2, 1, 0}, {2, 2, 0}, {2, 3, 3}, {3, 4, 0}, {3, 5, 1}, {4, 3, 0}, {4, 1, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "1." << c.minor << " format " << c.format << " extra " << c.extra);
        LasVariant v;
        v.minor = c.minor, v.format = c.format, v.extraBytes = c.extra, v.vlrs = 0;
        const std::vector<uint8_t> las = lasFile(cloud, v);
        const std::vector<uint8_t> laz = lazOfOnePointChunks(las);
        PointCloud fromLas, fromLaz;
        std::string error;
        ASSERT_TRUE(readCloud("one.las", std::string(las.begin(), las.end()), &fromLas, &error)) << error;
        ASSERT_TRUE(readCloud("one.laz", std::string(laz.begin(), laz.end()), &fromLaz, &error, 4)) << error;
        expectSameClouds(fromLaz, fromLas);
    }
    // A LAS file named .laz reads as the LAS it is.
    const std::vector<uint8_t> las = lasFile(cloud, LasVariant());
    PointCloud named;
    std::string error;
    EXPECT_TRUE(readCloud("plain.laz", std::string(las.begin(), las.end()), &named, &error)) << error;
    EXPECT_EQ(named.count, cloud.size());
}

int runPoints(std::vector<std::string> args) {
    args.insert(args.begin(), "LumvekPoints");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    return lumvekPoints((int)argv.size(), argv.data());
}

// LumvekPoints makes the same model of a LAZ file as of its LAS twin, and
// writes nothing for a damaged one.
TEST(Laz, ProgramMakesTheSameModelAsFromLas) {
    SKIP_WITHOUT_REAL_FILES();
    const std::string a = tempPath("laz_a.lv"), b = tempPath("laz_b.lv"), c = tempPath("laz_c.lv");
    const std::string forced = tempPath("laz_forced.bin");
    writeFile(forced, realPair().laz);
    ASSERT_EQ(runPoints({kLidar + "simple.laz", a}), 0);
    ASSERT_EQ(runPoints({kLidar + "simple.las", b}), 0);
    ASSERT_EQ(runPoints({"--from", "las", forced, c}), 0);
    const std::string fromLaz = readFile(a);
    EXPECT_FALSE(fromLaz.empty());
    EXPECT_TRUE(fromLaz == readFile(b));
    EXPECT_TRUE(fromLaz == readFile(c));
    std::string bad = chunkedFile(ChunkedVariant());
    bad[le32(bad, 96) + 8 + 3000] ^= 1;
    const std::string badPath = tempPath("laz_bad.laz"), out = tempPath("laz_bad.lv");
    writeFile(badPath, bad);
    std::remove(out.c_str());
    EXPECT_EQ(runPoints({badPath, out}), 1);
    struct stat st;
    EXPECT_NE(stat(out.c_str(), &st), 0) << "a model was written";
    for (const std::string& p : {a, b, c, forced, badPath}) std::remove(p.c_str());
}

}  // namespace
