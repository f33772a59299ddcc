// The arithmetic of the software rasterizers: splat squares, pixel packing,
// the depth test, the bands of recorded squares and the tile painter.
#include "render/software_raster.h"
#include "render/tile_driver.h"
#include "render/zbuffer_driver.h"

#include <GL/glu.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <thread>
#include <vector>

namespace {

// Window coordinates equal model coordinates; light straight at the viewer.
SoftwareView flatView(int width, int height, bool glBlit = false) {
    const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    SoftwareView v;
    const float light[4] = {0, 0, 1, 0};
    const float viewport[4] = {0, 0, (float)width, (float)height};
    softwareViewFromMatrices(&v, identity, identity, viewport, light, glBlit);
    // The identity maps x in -1..1 to 0..width; make it the identity instead.
    const float w0[4] = {1, 0, 0, 0}, w1[4] = {0, 1, 0, 0}, w2[4] = {0, 0, 1, 0}, w3[4] = {0, 0, 0, 1};
    for (int k = 0; k < 4; k++) {
        v.w0[k] = w0[k];
        v.w1[k] = w1[k];
        v.w2[k] = w2[k];
        v.w3[k] = w3[k];
    }
    return v;
}

const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

}  // namespace

TEST(SplatSquare, BoundsAndRejections) {
    const SoftwareView v = flatView(640, 480);
    struct Case {
        float x, y, z, size;
        bool drawn;
        int x0, x1, y0, y1;
    } cases[] = {
        {100.5f, 100.5f, 0.5f, 7, true, 97, 104, 97, 104},  // trunc(97.5), trunc(104.5)
        {10.4f, 20.6f, 0.5f, 0.01f, true, 10, 10, 21, 21},  // below a pixel: the one it rounds to
        {1, 50, 0.5f, 6, true, 0, 4, 47, 53},              // straddles the left edge
        {639, 479, 0.5f, 6, true, 636, 639, 476, 479},      // clamped at the right and top
        {5, 5, 2.0f, 2, true, 4, 6, 4, 6},                  // beyond the far plane: still drawn
        {5, 5, 0.0f, 2, true, 4, 6, 4, 6},                  // on the near plane
        {5, 5, -0.01f, 2, false, 0, 0, 0, 0},                         // between eye and near plane
        {-3, 5, 0.5f, 2, false, 0, 0, 0, 0},                            // right edge trunc(-1.5) = -1
        {-2, 5, 0.5f, 2, true, 0, 0, 4, 6},                 // right edge trunc(-0.5) = 0
        {640, 5, 0.5f, 1, false, 0, 0, 0, 0},                           // left edge at column 640
        {5, 480, 0.5f, 1, false, 0, 0, 0, 0},
        {5, -3, 0.5f, 2, false, 0, 0, 0, 0},
        // Sizes the traversal hands over for nodes at or behind the eye plane.
        {5, 5, 0.5f, 0, false, 0, 0, 0, 0},
        {5, 5, 0.5f, -3, false, 0, 0, 0, 0},
        {5, 5, 0.5f, kInf, false, 0, 0, 0, 0},
        {5, 5, 0.5f, kNaN, false, 0, 0, 0, 0},
        {kNaN, 5, 0.5f, 2, false, 0, 0, 0, 0},
        {1e30f, 5, 0.5f, 2, false, 0, 0, 0, 0},
        {5, 5, 0.5f, 3e38f, true, 0, 639, 0, 479},  // finite but huge: the whole area
    };
    for (const Case& c : cases) {
        SplatSquare s;
        SCOPED_TRACE(testing::Message() << "x " << c.x << " y " << c.y << " z " << c.z << " size " << c.size);
        ASSERT_EQ(splatSquare(v, c.x, c.y, c.z, c.size, &s), c.drawn);
        if (!c.drawn) continue;
        EXPECT_EQ(s.x0, c.x0);
        EXPECT_EQ(s.x1, c.x1);
        EXPECT_EQ(s.y0, c.y0);
        EXPECT_EQ(s.y1, c.y1);
        EXPECT_EQ(s.depth, c.z);
    }
}

TEST(SplatSquare, WindowTransformMatchesOpenGLProjection) {
    // A perspective view from an arbitrary camera, compared with GLU's
    // projection of the same points.
    double p[16], m[16];
    const int viewport[4] = {0, 0, 300, 200};
    // Column-major like OpenGL: perspective of 50 degrees, near 0.5, far 20.
    const double f = 1 / std::tan(25 * M_PI / 180), n = 0.5, fa = 20, aspect = 1.5;
    const double proj[16] = {f / aspect, 0, 0, 0, 0, f, 0, 0, 0, 0, (fa + n) / (n - fa), -1, 0, 0, 2 * fa * n / (n - fa), 0};
    // Rotation of 30 degrees about (1, 2, 3)/|..| and a translation.
    const double c = std::cos(M_PI / 6), s = std::sin(M_PI / 6), l = std::sqrt(14.0);
    const double ax = 1 / l, ay = 2 / l, az = 3 / l;
    const double rot[3][3] = {{c + ax * ax * (1 - c), ax * ay * (1 - c) - az * s, ax * az * (1 - c) + ay * s},
                              {ay * ax * (1 - c) + az * s, c + ay * ay * (1 - c), ay * az * (1 - c) - ax * s},
                              {az * ax * (1 - c) - ay * s, az * ay * (1 - c) + ax * s, c + az * az * (1 - c)}};
    for (int i = 0; i < 16; i++) p[i] = proj[i];
    for (int r = 0; r < 3; r++)
        for (int k = 0; k < 3; k++) m[k * 4 + r] = rot[r][k];
    m[3] = m[7] = m[11] = 0;
    m[12] = 0.3;
    m[13] = -0.2;
    m[14] = -5;
    m[15] = 1;
    float pf[16], mf[16];
    for (int i = 0; i < 16; i++) {
        pf[i] = (float)p[i];
        mf[i] = (float)m[i];
    }
    const float vp[4] = {0, 0, 300, 200};
    const float lightEye[4] = {0, 0, 1, 0};
    SoftwareView v;
    softwareViewFromMatrices(&v, pf, mf, vp, lightEye, true);
    EXPECT_EQ(v.width, 300);
    EXPECT_EQ(v.height, 200);
    const float pts[][3] = {{0, 0, 0}, {1, -0.5f, 0.7f}, {-1.2f, 0.4f, -0.9f}};
    for (const auto& pt : pts) {
        double wx, wy, wz;
        ASSERT_TRUE(gluProject(pt[0], pt[1], pt[2], m, p, viewport, &wx, &wy, &wz));
        const auto dot = [&](const float* w) { return w[0] * pt[0] + w[1] * pt[1] + w[2] * pt[2] + w[3]; };
        const float iw = 1 / dot(v.w3);
        EXPECT_NEAR(iw * dot(v.w0), wx, 1e-3);
        EXPECT_NEAR(iw * dot(v.w1), wy, 1e-3);
        EXPECT_NEAR(iw * dot(v.w2), wz, 1e-5);
    }
    // The light, fixed to the eye along +z, is the rotation's third row in
    // model coordinates.
    for (int i = 0; i < 3; i++) EXPECT_NEAR(v.light[i], rot[2][i], 1e-6);
}

TEST(Shading, PixelPacking) {
    const SoftwareView gdi = flatView(8, 8, false), gl = flatView(8, 8, true);
    const float facing[3] = {0, 0, 1}, away[3] = {0, 0, -1};
    const float red[3] = {1, 0, 0}, mixed[3] = {0.5f, 0.25f, 1};
    struct Case {
        const SoftwareView* view;
        const float* normal;
        const float* color;
        uint32_t pixel;
    } cases[] = {
        {&gdi, facing, nullptr, 0xCFCFCFCFu},  // trunc(0.9 * 230.4) = 207 in every byte
        {&gl, facing, nullptr, 0xCFCFCFCFu},
        {&gdi, away, nullptr, 0x0B0B0B0Bu},  // ambient 0.05: trunc(11.52)
        {&gl, facing, red, 230u},            // trunc(255.99 * 0.9): red in the low byte
        {&gdi, facing, red, 230u << 16},     // bytes B, G, R
        {&gl, facing, mixed, 230u << 16 | 57u << 8 | 115u},
        {&gdi, facing, mixed, 115u << 16 | 57u << 8 | 230u},
    };
    for (const Case& c : cases) EXPECT_EQ(shadeSplat(*c.view, c.normal, c.color), c.pixel);
}

namespace {

// Splats with distinct depths in a small image whose size is no multiple of
// the tile size.
struct Scene {
    struct Splat {
        SplatSquare square;
        uint32_t pixel;
    };
    std::vector<Splat> splats;
    Scene(const SoftwareView& v, int count, float maxSize, unsigned seed) {
        std::srand(seed);
        for (int i = 0; i < count; i++) {
            const float x = (std::rand() % 1200) / 10.0f - 10, y = (std::rand() % 900) / 10.0f - 10;
            const float size = 0.05f + (std::rand() % 1000) / 1000.0f * maxSize;
            const float z = (float)(i * 7919 % count) / count;  // a permutation: no equal depths
            SplatSquare s;
            if (splatSquare(v, x, y, z, size, &s)) splats.push_back({s, 0xFF000000u | (uint32_t)i});
        }
    }
};

std::vector<uint32_t> drawZBuffer(const Scene& scene, int width, int height) {
    ZBuffer z;
    EXPECT_TRUE(zbufferAllocate(&z, width, height));
    for (const auto& s : scene.splats) zbufferFill(z, s.square, s.pixel);
    std::vector<uint32_t> image(z.image, z.image + (size_t)width * height);
    zbufferFree(&z);
    return image;
}

// Records the squares in bands and paints every band's tiles, as a frame does.
std::vector<uint32_t> drawTiles(const Scene& scene, int width, int height) {
    TileGrid grid;
    RecordMemory memory;
    SquareBins bins;
    TileScratch scratch;
    tileGridSetup(&grid, width, height);
    squareBinsBegin(&bins, &memory, height);
    for (const auto& s : scene.splats) EXPECT_TRUE(squareBinsAdd(&bins, s.square, s.pixel));
    std::vector<uint32_t> image((size_t)width * height, 0xDEADBEEFu);  // the bands clear it
    for (int ty = 0; ty < grid.tilesY; ty++) tilePaintBand(grid, ty, bins.bands[ty], &scratch, image.data());
    squareBinsFree(&bins);
    return image;
}

}  // namespace

TEST(ZBuffer, NearestWinsAndEqualDepthKeepsTheFirst) {
    ZBuffer z;
    ASSERT_TRUE(zbufferAllocate(&z, 64, 48));
    EXPECT_EQ(z.image[0], 0u);
    EXPECT_EQ(z.depth[64 * 48 - 1], FARTHEST_DEPTH);
    zbufferFill(z, {2, 5, 3, 4, 0.5f}, 1);
    zbufferFill(z, {4, 8, 4, 4, 0.5f}, 2);  // equal depth: pixels 4, 5 of row 4 stay 1
    zbufferFill(z, {5, 5, 3, 3, 0.25f}, 3);  // nearer
    zbufferFill(z, {0, 63, 0, 47, 0.9f}, 4);  // farther, everywhere else
    EXPECT_EQ(z.image[4 * 64 + 5], 1u);
    EXPECT_EQ(z.image[4 * 64 + 6], 2u);
    EXPECT_EQ(z.image[3 * 64 + 5], 3u);
    EXPECT_EQ(z.image[3 * 64 + 2], 1u);
    EXPECT_EQ(z.image[3 * 64 + 6], 4u);
    EXPECT_EQ(z.image[47 * 64 + 63], 4u);
    zbufferFree(&z);
}

TEST(ZBuffer, EveryRowLengthFillsExactlyItsSquare) {
    // Row lengths 1..20 take the unrolled path, longer ones the loop.
    const int width = 70, height = 3;
    for (int n = 1; n <= 45; n++) {
        ZBuffer z;
        ASSERT_TRUE(zbufferAllocate(&z, width, height));
        zbufferFill(z, {7, 7 + n - 1, 1, 1, 0.5f}, 9);
        for (int y = 0; y < height; y++)
            for (int x = 0; x < width; x++) {
                const bool inside = y == 1 && x >= 7 && x < 7 + n;
                ASSERT_EQ(z.image[y * width + x], inside ? 9u : 0u) << "length " << n << " at " << x << "," << y;
                ASSERT_EQ(z.depth[y * width + x], inside ? 0.5f : FARTHEST_DEPTH);
            }
        zbufferFree(&z);
    }
}

TEST(Tiles, GridOfAPartialImage) {
    TileGrid grid;
    tileGridSetup(&grid, 100, 480);
    EXPECT_EQ(grid.tilesX, 4);
    EXPECT_EQ(grid.remainderX, 4);
    EXPECT_EQ(grid.tilesY, 15);
    EXPECT_EQ(grid.remainderY, 0);
    uint32_t mask[TILE_SIZE];
    tileCoverageMask(grid, 3, 14, mask);  // the last column paints 96..99, the last row in full
    for (uint32_t word : mask) EXPECT_EQ(word, 0xFu);
    tileCoverageMask(grid, 2, 14, mask);
    for (uint32_t word : mask) EXPECT_EQ(word, ~0u);

    tileGridSetup(&grid, 64, 40);  // a full last column, 8 rows in the last tile row
    tileCoverageMask(grid, 1, 1, mask);
    for (int y = 0; y < TILE_SIZE; y++) EXPECT_EQ(mask[y], y < 8 ? ~0u : 0u) << y;
}

std::vector<SquareRecord> bandSquares(const SquareBand& band) {
    std::vector<SquareRecord> out;
    forEachSquare(band, [&](const SquareRecord& r) { out.push_back(r); });
    return out;
}

TEST(SquareBins, SquaresGoToEveryBandTheyTouchInDrawingOrder) {
    RecordMemory memory;
    SquareBins bins;
    squareBinsBegin(&bins, &memory, 100);  // bands of rows 0..31, 32..63, 64..95, 96..99
    ASSERT_EQ(bins.bands.size(), 4u);
    ASSERT_TRUE(squareBinsAdd(&bins, {3, 9, 40, 41, 0.5f}, 7));
    ASSERT_TRUE(squareBinsAdd(&bins, {30, 33, 31, 65, 0.25f}, 8));  // bands 0, 1 and 2
    ASSERT_TRUE(squareBinsAdd(&bins, {0, 99, 99, 99, 0.75f}, 9));
    const std::vector<uint32_t> expected[4] = {{8}, {7, 8}, {8}, {9}};
    for (int b = 0; b < 4; b++) {
        const std::vector<SquareRecord> got = bandSquares(bins.bands[b]);
        ASSERT_EQ(got.size(), expected[b].size()) << "band " << b;
        for (size_t i = 0; i < got.size(); i++) EXPECT_EQ(got[i].pixel, expected[b][i]) << "band " << b;
    }
    // Unclipped: the painters clip to their rows.
    const SquareRecord r = bandSquares(bins.bands[2])[0];
    EXPECT_EQ(r.x0, 30);
    EXPECT_EQ(r.x1, 33);
    EXPECT_EQ(r.y0, 31);
    EXPECT_EQ(r.y1, 65);
    EXPECT_EQ(r.depth, 0.25f);
    squareBinsFree(&bins);
}

TEST(SquareBins, BlocksChainInOrderAndAreReusedByTheNextFrame) {
    RecordMemory memory;
    SquareBins bins;
    squareBinsBegin(&bins, &memory, 64);
    // More than a slab's worth, so blocks come from a second slab.
    const int count = SLAB_BLOCKS * BIN_BLOCK_RECORDS + BIN_BLOCK_RECORDS / 2;
    for (int i = 0; i < count; i++) ASSERT_TRUE(squareBinsAdd(&bins, {1, 1, 1, 1, 0.5f}, (uint32_t)i));
    ASSERT_TRUE(squareBinsAdd(&bins, {1, 1, 40, 40, 0.5f}, 1));
    EXPECT_EQ(bins.slabsUsed, 2u);
    const std::vector<SquareRecord> got = bandSquares(bins.bands[0]);
    ASSERT_EQ(got.size(), (size_t)count);
    for (size_t i = 0; i < got.size(); i++) ASSERT_EQ(got[i].pixel, i);
    squareBinsEnd(&bins);
    // The next frame writes into the same memory.
    const SquareRecord* first = bins.bands[0].blocks[0];
    squareBinsBegin(&bins, &memory, 20);
    EXPECT_EQ(bins.bands.size(), 1u);
    EXPECT_TRUE(bandSquares(bins.bands[0]).empty());
    ASSERT_TRUE(squareBinsAdd(&bins, {1, 1, 2, 2, 0.5f}, 5));
    EXPECT_EQ(bins.bands[0].blocks[0], first);
    squareBinsEnd(&bins);
    EXPECT_EQ(bins.slabs.size(), 1u);  // the second went back to the shared ones
    squareBinsFree(&bins);
    EXPECT_TRUE(bins.slabs.empty());
}

TEST(SquareBins, AnotherMethodsFrameTakesOverTheSlabs) {
    SoftwareView view = {};
    RecordMemory memory;
    int32_t drawn = 0;
    SquareRecording zbuffer, tiles;
    recordingBegin(&zbuffer, &memory, &view, 64, 1, nullptr, &drawn);
    const int count = 2 * SLAB_BLOCKS * BIN_BLOCK_RECORDS;  // two full slabs
    for (int i = 0; i < count; i++) ASSERT_TRUE(squareBinsAdd(&zbuffer.sinks[0]->bins, {1, 1, 1, 1, 0.5f}, 1));
    recordingEnd(&zbuffer);
    const std::vector<SquareRecord*> held = zbuffer.sinks[0]->bins.slabs;
    ASSERT_EQ(held.size(), 2u);

    recordingBegin(&tiles, &memory, &view, 64, 1, nullptr, &drawn);
    EXPECT_TRUE(zbuffer.sinks[0]->bins.slabs.empty());
    for (int i = 0; i < count; i++) ASSERT_TRUE(squareBinsAdd(&tiles.sinks[0]->bins, {1, 1, 1, 1, 0.5f}, 2));
    for (SquareRecord* slab : tiles.sinks[0]->bins.slabs)
        EXPECT_NE(std::find(held.begin(), held.end(), slab), held.end());
    recordingEnd(&tiles);
    // The first method's next frame records as before.
    recordingBegin(&zbuffer, &memory, &view, 64, 1, nullptr, &drawn);
    ASSERT_TRUE(squareBinsAdd(&zbuffer.sinks[0]->bins, {1, 1, 1, 1, 0.5f}, 3));
    EXPECT_EQ(bandSquares(zbuffer.sinks[0]->bins.bands[0]).size(), 1u);
    recordingEnd(&zbuffer);
}

// Slabs readied ahead of a model's first frames wait for them, beyond the
// usual spares, until a frame has used as many or the frames have long
// stopped needing them.
TEST(SquareBins, ReadiedSlabsWaitForTheFramesThatNeedThem) {
    const size_t perSlab = (size_t)SLAB_BLOCKS * BIN_BLOCK_RECORDS;
    SoftwareView view = {};
    RecordMemory memory;
    int32_t drawn = 0;
    SquareRecording rec;
    auto frame = [&](size_t records) {
        recordingBegin(&rec, &memory, &view, 64, 1, nullptr, &drawn);
        for (size_t i = 0; i < records; i++) ASSERT_TRUE(squareBinsAdd(&rec.sinks[0]->bins, {1, 1, 1, 1, 0.5f}, 1));
        recordingEnd(&rec);
    };
    frame(1);
    const size_t spares = memory.readySlabCount();
    ASSERT_LE(spares, (size_t)SPARE_SLABS);

    // Many more than the spares, readied on 4 threads.
    auto readyFor = [&](size_t records) {
        memory.prepare(records, 1, nullptr, 0, 4);
        for (int ms = 0; ms < 10000 && memory.readySlabCount() < records / perSlab; ms++)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        memory.stopReadying();
    };
    readyFor(30 * perSlab);
    const size_t readied = memory.readySlabCount();
    EXPECT_GE(readied, 30u);
    // Small frames leave them waiting...
    for (int i = 0; i < 10; i++) frame(1);
    EXPECT_GE(memory.readySlabCount(), readied - 1);
    // ...until a frame has recorded into as many.
    frame(readied * perSlab);
    EXPECT_LE(memory.readySlabCount(), (size_t)SPARE_SLABS);

    // Frames that never need them give them up in the end.
    readyFor(30 * perSlab);
    ASSERT_GE(memory.readySlabCount(), 30u);
    for (int i = 0; i < 100 && memory.readySlabCount() > (size_t)SPARE_SLABS; i++) frame(1);
    EXPECT_LE(memory.readySlabCount(), (size_t)SPARE_SLABS);
}

TEST(Tiles, NearestFirstAndAFullTileStops) {
    TileGrid grid;
    TileScratch scratch;
    tileGridSetup(&grid, 64, 40);
    std::vector<uint32_t> image(64 * 40, 0);
    // Tile (0, 0): a far square drawn first, a near one covering it and the
    // whole tile, and one more behind both; the squares reach into tile
    // (1, 0), which must not be painted.
    const SquareRecord tile00[] = {{2, 5, 2, 5, 0.8f, 1}, {0, 40, 0, 31, 0.1f, 2}, {0, 3, 0, 3, 0.9f, 3}};
    const SquareRecord* list00[] = {&tile00[0], &tile00[1], &tile00[2]};
    EXPECT_EQ(tilePaint(grid, 0, 0, list00, 3, &scratch, image.data()), 1);
    for (int y = 0; y < 40; y++)
        for (int x = 0; x < 64; x++) ASSERT_EQ(image[y * 64 + x], x < 32 && y < 32 ? 2u : 0u) << x << "," << y;
    // Tile (1, 1) has 8 rows inside the image: a square of all of them fills
    // it and writes nothing above the image; equal depth keeps the first.
    const SquareRecord tile11[] = {{40, 41, 33, 33, 0.6f, 5}, {32, 63, 32, 39, 0.5f, 4}, {32, 63, 32, 39, 0.5f, 6}};
    const SquareRecord* list11[] = {&tile11[0], &tile11[1], &tile11[2]};
    EXPECT_EQ(tilePaint(grid, 1, 1, list11, 3, &scratch, image.data()), 1);
    EXPECT_EQ(image[39 * 64 + 63], 4u);
    EXPECT_EQ(image[33 * 64 + 40], 4u);
    EXPECT_EQ(tilePaint(grid, 0, 1, list11, 0, &scratch, image.data()), 0);
    EXPECT_EQ(image[35 * 64 + 10], 0u);
}

TEST(Tiles, SameImageAsTheZBuffer) {
    // Many overlapping squares of every width, none of equal depth, in an
    // image with partial tiles on both edges: painting nearest first under
    // the masks must give the depth test's picture exactly.
    const int width = 100, height = 70;
    const SoftwareView v = flatView(width, height);
    for (float maxSize : {2.0f, 12.0f, 45.0f}) {
        const Scene scene(v, 3000, maxSize, 17);
        const std::vector<uint32_t> z = drawZBuffer(scene, width, height), t = drawTiles(scene, width, height);
        int differing = 0, covered = 0;
        for (size_t i = 0; i < z.size(); i++) {
            differing += z[i] != t[i];
            covered += z[i] != 0;
        }
        EXPECT_EQ(differing, 0) << "splats up to " << maxSize << " pixels";
        EXPECT_GT(covered, width * height / 2);
    }
}
