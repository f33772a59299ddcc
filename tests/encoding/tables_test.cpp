#include "encoding/format.h"
#include "encoding/tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace {

struct Tables : ::testing::Test {
    static void SetUpTestSuite() { buildTables(); }
};

int normalCode(Vec3f n) { return encodeNormal(n) >> 2; }
int sphereCode(Vec3f p, float pr, Vec3f c, float cr) { return encodeSphere(p, pr, c, cr) >> 3; }

TEST_F(Tables, BuildingTwiceKeepsTheSameTables) {
    EXPECT_TRUE(tablesBuilt());
    const ColorEntry* c = ColorTable;
    const Vec3f* n = NormalTable;
    const SphereEntry* s = SphereTable;
    const int16_t* l = SphereLookup;
    buildTables();
    buildTables();
    EXPECT_EQ(c, ColorTable);
    EXPECT_EQ(n, NormalTable);
    EXPECT_EQ(s, SphereTable);
    EXPECT_EQ(l, SphereLookup);
}

TEST_F(Tables, ColorCodesAndEntries) {
    EXPECT_EQ(encodeColor(255, 255, 255), 0xFFFF);
    EXPECT_EQ(encodeColor(8, 4, 8), (1 << 11) | (1 << 5) | 1);
    EXPECT_EQ(encodeColor(7, 3, 7), 0);
    EXPECT_EQ(ColorTable[65535].r, 1.0f);
    EXPECT_EQ(ColorTable[65535].g, 1.0f);
    EXPECT_EQ(ColorTable[65535].b, 1.0f);
    EXPECT_EQ(ColorTable[0].r, 0.0f);
    // Bit replication: red code 1 stands for 8 | 0 = 8.
    EXPECT_FLOAT_EQ(ColorTable[1 << 11].r, 8 / 255.0f);
}

TEST_F(Tables, NormalFaces) {
    struct Case {
        Vec3f n;
        int face;
    } cases[] = {
        {{0, 0, 1}, 4},     {{0, 0, -1}, 5},       {{1, 0, 0}, 0},   {{-1, 0, 0}, 1},
        {{0, 1, 0}, 2},     {{0, -1, 0}, 3},       {{0.6f, 0.6f, 0.5f}, 2},  // x-y tie goes to y
        {{0.5f, 0.5f, 0.5f}, 4},                   // three-way tie goes to z
        {{0.7f, 0.1f, 0.7f}, 4},                   // x-z tie goes to z
        {{0, 0, 0}, 5},                            // zero counts as negative
    };
    for (const Case& c : cases) EXPECT_EQ(normalCode(c.n) / 2704, c.face) << c.n.x << " " << c.n.y << " " << c.n.z;
}

TEST_F(Tables, NormalOfZAxisAndRoundTrip) {
    EXPECT_EQ(normalCode({0, 0, 1}), 12194);
    const Vec3f& e = NormalTable[12194];
    EXPECT_EQ(e.x, e.y);
    EXPECT_NEAR(e.z, 1.0f, 1e-3f);
    EXPECT_EQ(encodeNormal({0, 0, 1}) & 3, 0);
    // Every unit vector comes back within a cell's width.
    for (int i = 0; i < 500; i++) {
        double t = i * 0.37, p = i * 0.91;
        Vec3f n = {(float)(std::sin(t) * std::cos(p)), (float)(std::sin(t) * std::sin(p)), (float)std::cos(t)};
        const Vec3f& d = NormalTable[normalCode(n)];
        double dot = n.x * d.x + n.y * d.y + n.z * d.z;
        EXPECT_GT(dot, 0.998) << i;
    }
    for (int c = 16224; c < NORMAL_TABLE_SIZE; c++) EXPECT_EQ(NormalTable[c].z, 1.0f);
}

// The encoder finds a component's cell with a cheap arc tangent and the
// exact first float of every cell; it must agree with the arc tangent itself
// for every float. Checked where it can go wrong, the floats on both sides of
// every cell start, and over a coarse sweep of all 2^32 bit patterns
// (infinities, non-numbers and subnormals included).
TEST_F(Tables, NormalCellsAgreeWithTheArcTangent) {
    const int kNear = 256;
    float previous = -INFINITY;
    for (int m = 1; m <= NORMAL_LAST_CELL; m++) {
        const float start = normalCellStart(m);
        EXPECT_GT(start, previous) << m;
        previous = start;
        // The start is the first float of its cell: the one below it lies in a lower cell.
        EXPECT_EQ(normalCellReference(start), m) << m;
        EXPECT_EQ(normalCellReference(std::nextafter(start, -INFINITY)), m - 1) << m;
        float up = start, down = start;
        for (int i = 0; i < kNear; i++) {
            ASSERT_EQ(normalCell(up), normalCellReference(up)) << "cell " << m << " at " << up;
            ASSERT_EQ(normalCell(down), normalCellReference(down)) << "cell " << m << " at " << down;
            up = std::nextafter(up, INFINITY);
            down = std::nextafter(down, -INFINITY);
        }
    }
    for (uint64_t bits = 0; bits <= 0xFFFFFFFFu; bits += 1021) {
        const uint32_t u = (uint32_t)bits;
        float a;
        std::memcpy(&a, &u, 4);
        ASSERT_EQ(normalCell(a), normalCellReference(a)) << std::hex << u;
    }
    for (float a : {INFINITY, -INFINITY, std::nanf(""), -std::nanf(""), 0.0f, -0.0f, 1.0f, -1.0f})
        EXPECT_EQ(normalCell(a), normalCellReference(a)) << a;
}

// The named index arithmetic is the layout the format fixes.
TEST(TableIndices, NamedArithmeticMatchesTheLayout) {
    EXPECT_EQ(NORMAL_FACE_CELLS, 2704);
    EXPECT_EQ(NORMAL_CODES_USED, 16224);
    EXPECT_EQ(SPHERE_LOOKUP_SIZE, 28561);
    EXPECT_EQ(normalCodeOf(4, 26, 26), 12194);
    EXPECT_EQ(normalCodeOf(5, 51, 51), 16223);
    EXPECT_EQ(sphereLookupIndex(1, 0, 0, 0), 0);
    EXPECT_EQ(sphereLookupIndex(3, 10, 10, 10), 2 + 13 * 10 + 169 * 10 + 2197 * 10);
    EXPECT_EQ(sphereLookupIndex(13, 12, 12, 12), SPHERE_LOOKUP_SIZE - 1);
    EXPECT_EQ(sphereLookupIndex(2, 1, 2, 3), 1 + 13 * 1 + 169 * 2 + 2197 * 3);
    EXPECT_EQ(colorCodeOf(1, 1, 1), (1 << 11) | (1 << 5) | 1);
    EXPECT_EQ(colorCodeOf(31, 63, 31), 0xFFFF);
}

TEST_F(Tables, SphereTableCounts) {
    int perSize[14] = {0};
    for (int i = 0; i < SPHERE_LOOKUP_SIZE; i++)
        if (SphereLookup[i] >= 0) perSize[i % 13 + 1]++;
    EXPECT_EQ(perSize[1], 1617);
    EXPECT_EQ(perSize[2], 1648);
    int total = 0;
    for (int r = 1; r <= 13; r++) {
        if (r >= 3) {
            EXPECT_EQ(perSize[r], (14 - r) * (14 - r) * (14 - r)) << r;
        }
        total += perSize[r];
    }
    EXPECT_EQ(total, SPHERE_TABLE_FILLED);
    const SphereEntry& last = SphereTable[7620];
    EXPECT_NEAR(last.dx, 0, 1e-6);
    EXPECT_NEAR(last.dz, 0, 1e-6);
    EXPECT_NEAR(last.r, 1, 1e-6);
}

TEST_F(Tables, SphereCodes) {
    Vec3f p = {1, 2, 3};
    EXPECT_EQ(sphereCode(p, 2, p, 2), 7620);
    int small = sphereCode(p, 2, p, 2.0f / 26);
    EXPECT_EQ(small, SphereLookup[0 + 13 * 6 + 169 * 6 + 2197 * 6]);
    Vec3f c;
    float r;
    decodeSphere(p, 2, small, &c, &r);
    EXPECT_FLOAT_EQ(r, 2.0f / 13);
    EXPECT_FLOAT_EQ(c.x, 1);
    EXPECT_EQ(encodeSphere(p, 2, p, 2) & 7, 0);
}

// A child whose box sticks out of the filled cells still gets a filled code,
// and the decoded cell contains the child's box.
TEST_F(Tables, SphereLookupMissesFallBackToAnEnclosingCell) {
    struct Case {
        Vec3f c;
        float r;
    } cases[] = {
        {{0.95f, 0.95f, 0.95f}, 0.04f},  // corner outside the parent sphere
        {{1.5f, -1.5f, 0.9f}, 0.3f},     // far outside: clamped to the grid
        {{-0.9f, 0.9f, -0.9f}, 0.2f},
        {{0.0f, 0.0f, 0.96f}, 0.2f},     // lowered corner would leave the grid
        {{0.5f, 0.5f, 0.5f}, 0.0f},      // zero size counts as one step
    };
    Vec3f p = {0, 0, 0};
    for (const Case& k : cases) {
        int code = sphereCode(p, 1, k.c, k.r);
        ASSERT_GE(code, 0);
        ASSERT_LT(code, SPHERE_TABLE_FILLED);
        const SphereEntry& e = SphereTable[code];
        double cc[3] = {k.c.x, k.c.y, k.c.z}, ec[3] = {e.dx, e.dy, e.dz};
        for (int ax = 0; ax < 3; ax++) {
            double boxLo = std::fmax(-1, std::fmin(1, cc[ax] - k.r)), boxHi = std::fmax(-1, std::fmin(1, cc[ax] + k.r));
            EXPECT_LE(ec[ax] - e.r, boxLo + 1e-6) << code;
            EXPECT_GE(ec[ax] + e.r, boxHi - 1e-6) << code;
        }
    }
    // Nearest-centre choice among enclosing cells: a tiny box at the corner
    // (12..13 on every axis) has no filled cell of size 1 or 2; every size-3
    // position exists.
    int corner = sphereCode(p, 1, {12.5f / 13 * 2 - 1, 12.5f / 13 * 2 - 1, 12.5f / 13 * 2 - 1}, 0.001f);
    EXPECT_EQ(SphereLookup[0 + 13 * 12 + 169 * 12 + 2197 * 12], -1);
    EXPECT_NEAR(SphereTable[corner].r, 3 / 13.0, 1e-6);
    EXPECT_EQ(corner, SphereLookup[2 + 13 * 10 + 169 * 10 + 2197 * 10]);
}

TEST_F(Tables, NonNumbersEncodeWithoutFault) {
    float nan = std::nanf("");
    EXPECT_LT(sphereCode({0, 0, 0}, 1, {nan, 0, 0}, nan), SPHERE_TABLE_FILLED);
    EXPECT_LT(sphereCode({0, 0, 0}, 0, {1, 0, 0}, 1), SPHERE_TABLE_FILLED);
    EXPECT_LT(normalCode({nan, nan, nan}), 16224);
    EXPECT_EQ(encodeCone(nan), 3);
}

TEST_F(Tables, ConeCodes) {
    struct Case {
        float angle;
        int code;
    } cases[] = {{0, 0}, {0.3f, 2}, {0.05f, 0}, {0.07f, 1}, {1.5f, 3}, {1.51f, 3}, {3.2f, 3}, {100, 3}};
    for (const Case& c : cases) EXPECT_EQ(encodeCone(c.angle), c.code) << c.angle;
}

TEST(Format, RecordFields) {
    const uint8_t rec[6] = {0xEE, 0x27, 0xBE, 0x8B, 0x12, 0x34};
    EXPECT_EQ(recordSphereCode(rec), 0xEE * 32 + (0x27 >> 3));
    EXPECT_EQ(recordGrandchildFlag(rec), 1);
    EXPECT_EQ(recordChildCode(rec), 3);
    EXPECT_EQ(recordNormalCode(rec), (0xBE << 6) | (0x8B >> 2));
    EXPECT_EQ(recordConeCode(rec), 3);
    EXPECT_EQ(recordColorCode(rec), 0x1234);
    uint8_t written[6] = {0};
    writeRecord(written, {0xEE * 32 + (0x27 >> 3), true, 3, (0xBE << 6) | (0x8B >> 2), 3, 0x1234}, true);
    for (int i = 0; i < 6; i++) EXPECT_EQ(written[i], rec[i]) << i;
    uint8_t b[4];
    writeF32BE(b, -2.5f);
    EXPECT_EQ(b[0], 0xC0);
    EXPECT_EQ(readF32BE(b), -2.5f);
}

// Every field comes back as written, at its extremes too; without colours
// the record ends after four bytes.
TEST(Format, RecordsRoundTrip) {
    const RecordFields cases[] = {
        {0, false, 0, 0, 0, 0},
        {8191, true, 3, 16383, 3, 0xFFFF},
        {7620, false, 1, 12194, 2, 0x8421},
        {4096, true, 2, 1, 1, 0x0100},
    };
    for (const RecordFields& f : cases) {
        uint8_t r[7] = {0, 0, 0, 0, 0xAA, 0xAA, 0xAA};
        writeRecord(r, f, false);
        EXPECT_EQ(r[4], 0xAA);
        writeRecord(r, f, true);
        EXPECT_EQ(recordSphereCode(r), f.sphereCode);
        EXPECT_EQ(recordGrandchildFlag(r), f.grandchildren ? 1 : 0);
        EXPECT_EQ(recordChildCode(r), f.childCode);
        EXPECT_EQ(recordNormalCode(r), f.normalCode);
        EXPECT_EQ(recordConeCode(r), f.coneCode);
        EXPECT_EQ(recordColorCode(r), f.colorCode);
        EXPECT_EQ(r[6], 0xAA);
    }
}

}  // namespace
