// The thirteen drawing methods through the dispatch the viewer calls, drawing
// into an off-screen OpenGL context and, for the methods that copy their
// picture to the window themselves, into a captured image copy.
#include "gl_context.h"
#include "gl_view_readback.h"
#include "platform/platform.h"
#include "render/drawing_context.h"
#include "render/drawing_threads.h"
#include "render/gl_splat_driver.h"
#include "render/gl_view.h"
#include "render/tile_driver.h"
#include "render/zbuffer_driver.h"
#include "stub_host.h"

#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

const int W = 96, H = 80;

// The viewer's part in a frame: it begins and ends the dispatch for its
// method at the model's threshold, and the methods count into it.
class DriverViewer final : public StubHost {
public:
    DriverId driverId = DRIVER_POINTS;
    float threshold = 50.0f;  // the model's
    void beginDriverFrame(const View& view, bool hasColor) override {
        beginDrawingMethod(&drawing, driverId, view, threshold, hasColor);
    }
    void endDriverFrame(bool aborted) override { endDrawingMethod(&drawing, aborted); }
    DrawingContext drawing{this, drawingThreadCount()};
};

// What the image-copy service was handed, as RGBA bytes, bottom row first.
struct Copied {
    int calls = 0;
    void* window = nullptr;
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
};
Copied copied;
void captureCopy(void* window, const uint8_t* pixels, int width, int height) {
    copied.calls++;
    copied.window = window;
    copied.width = width;
    copied.height = height;
    copied.rgba.resize((size_t)width * height * 4);
    for (size_t i = 0; i < (size_t)width * height; i++) {
        copied.rgba[i * 4 + 0] = pixels[i * 4 + 2];
        copied.rgba[i * 4 + 1] = pixels[i * 4 + 1];
        copied.rgba[i * 4 + 2] = pixels[i * 4 + 0];
        copied.rgba[i * 4 + 3] = 255;
    }
}

struct Splat {
    float x, y, z, radius, size;
    const float* normal;
    const float* color;
};

const float kFacing[3] = {0, 0, 1};
const float kRed[3] = {1, 0, 0};
const float kInf = std::numeric_limits<float>::infinity();

class Drivers : public testing::Test {
protected:
    OffscreenGL gl{W, H};
    DriverViewer viewer;
    ImageCopyFn previousCopy = nullptr;

    void SetUp() override {
        ASSERT_TRUE(gl.ok());
        previousCopy = setImageCopyHandler(captureCopy);
        copied = Copied();
    }
    void TearDown() override { setImageCopyHandler(previousCopy); }

    // The viewer's frame set-up, simplified: model point (x, y) lands at
    // window (x + W/2, y + H/2); the eye sits 1000 units up the z axis,
    // looking down; the light comes from the eye.
    void setUpFrame(float clearBlue = 0) {
        glViewport(0, 0, W, H);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(-W / 2.0, W / 2.0, -H / 2.0, H / 2.0, 900, 1100);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        const float light[4] = {0, 0, 1, 0};
        glLightfv(GL_LIGHT0, GL_POSITION, light);
        glTranslatef(0, 0, -1000);
        glEnable(GL_LIGHTING);
        glEnable(GL_LIGHT0);
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LESS);
        glDisable(GL_BLEND);
        glShadeModel(GL_FLAT);
        glClearColor(0, 0, clearBlue, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }

    int frame(DriverId id, const std::vector<Splat>& splats, bool hasColor = false, bool aborted = false) {
        setUpFrame();
        viewer.driverId = id;
        viewer.pointsDrawn = 0;
        viewer.beginDriverFrame(viewFromGL(), hasColor);
        for (const Splat& s : splats) viewer.drawSplat(viewer.drawContext, s.x, s.y, s.z, s.radius, s.size, s.normal, s.color);
        viewer.endDriverFrame(aborted);
        return viewer.pointsDrawn;
    }

    // The picture of the last frame: the captured copy for methods that copy
    // their image to the window, else the OpenGL buffer.
    std::vector<uint8_t> picture(DriverId id) {
        if (driverPresentsItself(id)) return copied.rgba;
        return glPixels();
    }
    static std::vector<uint8_t> glPixels() {
        std::vector<uint8_t> rgba((size_t)W * H * 4);
        glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        return rgba;
    }
    static const uint8_t* at(const std::vector<uint8_t>& rgba, int x, int y) {
        return &rgba[((size_t)y * W + x) * 4];
    }
    static bool lit(const uint8_t* p) { return p[0] || p[1] || p[2]; }
    static int litCount(const std::vector<uint8_t>& rgba) {
        int n = 0;
        for (size_t i = 0; i < rgba.size(); i += 4) n += lit(&rgba[i]);
        return n;
    }
    static int differing(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
        int n = 0;
        for (size_t i = 0; i < a.size(); i += 4) n += std::memcmp(&a[i], &b[i], 3) != 0;
        return n;
    }

    // A splat method's picture with every splat sent to OpenGL on its own,
    // in the order given: what the method draws, bar its order.
    std::vector<uint8_t> drawnInOrder(DriverId id, const std::vector<Splat>& splats, bool hasColor) {
        setUpFrame();
        float range[2];
        glGetFloatv(GL_POINT_SIZE_RANGE, range);
        const DriverInfo& d = driverInfo(id);
        const float largestPoint = d.points ? (float)(int)range[1] : 0;
        applySplatMaterial(hasColor);
        float m[16];
        glGetFloatv(GL_MODELVIEW_MATRIX, m);
        const Vec3f r = cameraRight(m), u = cameraUp(m), p = add(r, u), q = sub(r, u);
        const DiscCorners c = discCorners(r, u);
        const DiscCorners corners = {scaled(c.c1, SQRT5), scaled(c.c2, SQRT5), scaled(c.c3, SQRT5)};
        static GLuint texture = 0;
        if (d.round) {
            bindDiscTexture(&texture);
            glEnable(GL_POINT_SMOOTH);
            glAlphaFunc(GL_GREATER, 0.5f);
            glEnable(GL_ALPHA_TEST);
        }
        for (const Splat& s : splats) {
            if (!(s.size > 0 && s.size <= FLT_MAX)) continue;
            const bool point = largestPoint >= s.size;
            if (point) glPointSize((float)(int)(s.size + 0.99f));
            if (!point && d.round)
                glEnable(GL_TEXTURE_2D);
            else
                glDisable(GL_TEXTURE_2D);
            glBegin(point ? GL_POINTS : d.round ? GL_TRIANGLES : GL_QUADS);
            if (s.color) glColor3fv(s.color);
            glNormal3fv(s.normal);
            if (point) {
                glVertex3f(s.x, s.y, s.z);
            } else if (d.round) {
                discTriangle({s.x, s.y, s.z}, s.radius, corners);
            } else {
                const Vec3f v = {s.x, s.y, s.z};
                for (Vec3f corner : {add(v, scaled(p, s.radius)), sub(v, scaled(q, s.radius)),
                                     sub(v, scaled(p, s.radius)), add(v, scaled(q, s.radius))})
                    glVertex3f(corner.x, corner.y, corner.z);
            }
            glEnd();
        }
        glDisable(GL_POINT_SMOOTH);
        glDisable(GL_ALPHA_TEST);
        glDisable(GL_TEXTURE_2D);
        return glPixels();
    }

    // Lit pixels' bounding box width and height.
    static std::pair<int, int> extent(const std::vector<uint8_t>& rgba) {
        int x0 = W, x1 = -1, y0 = H, y1 = -1;
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++)
                if (lit(at(rgba, x, y))) {
                    x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
                }
        return {x1 - x0 + 1, y1 - y0 + 1};
    }
};

}  // namespace

TEST(DriverTable, MenuTextsAndFamilies) {
    struct Row {
        DriverId id;
        const char* text;
        const char* submenu;
        DriverFamily family;
    } rows[] = {
        {0, "&Points", "&OpenGL", FAMILY_SPLATS},
        {1, "&Round Points", "&OpenGL", FAMILY_SPLATS},
        {2, "&Quads", "&OpenGL", FAMILY_SPLATS},
        {3, "Poly &Circles", "&OpenGL", FAMILY_SPLATS},
        {4, "Poly &Ellipses", "&OpenGL", FAMILY_ELLIPSES},
        {5, "Small &Ellipses", "&Visualizations", FAMILY_ELLIPSES},
        {6, "&Spheres", "&Visualizations", FAMILY_SPHERES},
        {7, "Z-Buffer + GL Blit", "&Software", FAMILY_ZBUFFER},
        {8, "&Z-Buffer", "&Software", FAMILY_ZBUFFER},
        {9, "Tiles + GL Blit", "&Software", FAMILY_TILES},
        {10, "&Tiles", "&Software", FAMILY_TILES},
        {11, "Optimal + GL Blit", "&Software", FAMILY_TILES},
        {12, "&Optimal", "&Software", FAMILY_TILES},
    };
    for (const Row& r : rows) {
        EXPECT_STREQ(driverTable[r.id].text, r.text);
        EXPECT_STREQ(driverTable[r.id].submenu, r.submenu);
        EXPECT_EQ(driverFamily(r.id, 7.0f), r.family) << r.id;
    }
    EXPECT_EQ(DRIVER_COMMAND_BASE + DRIVER_OPTIMAL, 50012);
    // The optimal methods switch to the z-buffer just below 7 pixels.
    EXPECT_EQ(driverFamily(DRIVER_OPTIMAL, 6.99f), FAMILY_ZBUFFER);
    EXPECT_EQ(driverFamily(DRIVER_OPTIMAL_GL_BLIT, 1.0f), FAMILY_ZBUFFER);
    EXPECT_EQ(driverFamily(DRIVER_OPTIMAL, 50.0f), FAMILY_TILES);
    // Ids that cannot be chosen from the menu draw as quads.
    EXPECT_EQ(driverFamily(13, 1.0f), FAMILY_SPLATS);
    EXPECT_EQ(driverFamily(-1, 1.0f), FAMILY_SPLATS);
}

TEST(DriverTable, HowEachMethodReachesTheWindow) {
    // The OpenGL methods draw into buffers the viewer clears and swaps; the
    // software methods clear their own, and those without "GL Blit" copy
    // their picture to the window themselves.
    for (DriverId id = 0; id < DRIVER_COUNT; id++) {
        SCOPED_TRACE(testing::Message() << "driver " << id);
        const bool software = id >= DRIVER_ZBUFFER_GL_BLIT;
        const bool blit = id == DRIVER_ZBUFFER_GL_BLIT || id == DRIVER_TILES_GL_BLIT || id == DRIVER_OPTIMAL_GL_BLIT;
        EXPECT_EQ(driverClearsGLBuffers(id), !software);
        EXPECT_EQ(driverUsesGLBlit(id), blit);
        EXPECT_EQ(driverPresentsItself(id), id == DRIVER_ZBUFFER || id == DRIVER_TILES || id == DRIVER_OPTIMAL);
        EXPECT_EQ(software, driverFamily(id, 1.0f) == FAMILY_ZBUFFER || driverFamily(id, 50.0f) == FAMILY_TILES);
    }
    EXPECT_EQ(&driverInfo(13), &driverTable[DRIVER_QUADS]);
    EXPECT_EQ(&driverInfo(-1), &driverTable[DRIVER_QUADS]);
}

TEST_F(Drivers, EveryMethodDrawsAndCountsOnlyDrawableSplats) {
    // Three splats on screen, one off it, and the sizes the traversal hands
    // over for nodes at or behind the eye plane.
    const std::vector<Splat> splats = {
        {0, 0, 0, 6, 12, kFacing, nullptr},       {-30, -25, 0.2f, 2, 4, kFacing, nullptr},
        {30, 25, -0.2f, 1, 1.5f, kFacing, nullptr}, {0, 0, 0.5f, 6, 0, kFacing, nullptr},
        {0, 0, 0.5f, 6, -4, kFacing, nullptr},     {0, 0, 0.5f, 6, kInf, kFacing, nullptr},
        {0, 0, 0.5f, 6, std::nanf(""), kFacing, nullptr},
    };
    const std::vector<Splat> offScreen = {{500, 0, 0, 2, 4, kFacing, nullptr}};
    for (DriverId id : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}) {
        SCOPED_TRACE(testing::Message() << "driver " << id);
        for (float threshold : {50.0f, 1.0f}) {
            viewer.threshold = threshold;
            copied = Copied();
            EXPECT_EQ(frame(id, splats), 3);
            const std::vector<uint8_t> rgba = picture(id);
            if (driverPresentsItself(id)) {
                ASSERT_EQ(copied.calls, 1);
                EXPECT_EQ(copied.window, &viewer);
                EXPECT_EQ(copied.width, W);
                EXPECT_EQ(copied.height, H);
                EXPECT_EQ(litCount(glPixels()), 0) << "the OpenGL buffer stays as cleared";
            } else {
                EXPECT_EQ(copied.calls, 0);
            }
            ASSERT_EQ(rgba.size(), (size_t)W * H * 4);
            EXPECT_TRUE(lit(at(rgba, W / 2, H / 2)));
            EXPECT_TRUE(lit(at(rgba, W / 2 - 30, H / 2 - 25)));
            EXPECT_FALSE(lit(at(rgba, 5, H - 5)));
            EXPECT_FALSE(lit(at(rgba, W / 2 + 15, H / 2)));
            // A grey model: every lit pixel is grey.
            for (size_t i = 0; i < rgba.size(); i += 4)
                ASSERT_TRUE(rgba[i] == rgba[i + 1] && rgba[i + 1] == rgba[i + 2]) << "pixel " << i / 4;
        }
        // Software methods do not count what falls outside the image; the
        // OpenGL ones leave clipping to OpenGL and count it.
        const bool software = driverFamily(id, 1.0f) == FAMILY_ZBUFFER || driverFamily(id, 1.0f) == FAMILY_TILES;
        EXPECT_EQ(frame(id, offScreen), software ? 0 : 1);
    }
}

TEST_F(Drivers, ColoursReachThePicture) {
    const std::vector<Splat> splats = {{0, 0, 0, 6, 12, kFacing, kRed}};
    for (DriverId id = 0; id < DRIVER_COUNT; id++) {
        SCOPED_TRACE(testing::Message() << "driver " << id);
        copied = Copied();
        frame(id, splats, true);
        const std::vector<uint8_t> rgba = picture(id);
        const uint8_t* p = at(rgba, W / 2, H / 2);
        EXPECT_GT(p[0], 100);
        EXPECT_EQ(p[1], 0);
        EXPECT_EQ(p[2], 0);
    }
}

TEST_F(Drivers, OptimalFollowsTheThreshold) {
    struct Case {
        DriverId id;
        float threshold;
        DrawSplatFn draw;
        bool copies;
    } cases[] = {
        {DRIVER_OPTIMAL, 6.99f, zbufferDraw, true},
        {DRIVER_OPTIMAL, 7.0f, tileDraw, true},
        {DRIVER_OPTIMAL_GL_BLIT, 6.99f, zbufferDraw, false},
        {DRIVER_OPTIMAL_GL_BLIT, 7.0f, tileDraw, false},
    };
    for (const Case& c : cases) {
        setUpFrame();
        copied = Copied();
        viewer.threshold = c.threshold;
        viewer.driverId = c.id;
        viewer.beginDriverFrame(viewFromGL(), false);
        EXPECT_EQ(viewer.drawSplat, c.draw);
        viewer.drawSplat(viewer.drawContext, 0, 0, 0, 1, 4, kFacing, nullptr);
        viewer.endDriverFrame(false);
        EXPECT_EQ(copied.calls, c.copies ? 1 : 0);
        EXPECT_TRUE(lit(at(picture(c.id), W / 2, H / 2)));
    }
}

TEST_F(Drivers, AnAbortedSoftwareFrameShowsNothing) {
    const std::vector<Splat> first = {{-20, 0, 0, 2, 6, kFacing, nullptr}};
    const std::vector<Splat> second = {{20, 0, 0, 2, 6, kFacing, nullptr}};
    for (DriverId id : {7, 8, 9, 10}) {
        SCOPED_TRACE(testing::Message() << "driver " << id);
        copied = Copied();
        setUpFrame(1.0f);  // a blue picture that must survive
        viewer.driverId = id;
        viewer.beginDriverFrame(viewFromGL(), false);
        viewer.drawSplat(viewer.drawContext, 0, 0, 0, 2, 6, kFacing, nullptr);
        viewer.endDriverFrame(true);
        EXPECT_EQ(copied.calls, 0);
        const std::vector<uint8_t> kept = glPixels();
        EXPECT_EQ(at(kept, W / 2, H / 2)[2], 255);
        EXPECT_EQ(at(kept, W / 2, H / 2)[0], 0);
        // The frame after an aborted one holds its own splats only.
        frame(id, first, false, true);
        frame(id, second);
        const std::vector<uint8_t> rgba = picture(id);
        EXPECT_FALSE(lit(at(rgba, W / 2 - 20, H / 2)));
        EXPECT_TRUE(lit(at(rgba, W / 2 + 20, H / 2)));
    }
}

TEST_F(Drivers, SoftwareMethodsAgree) {
    // Overlapping splats of distinct depths: the four software methods give
    // one picture, whether blitted by OpenGL or copied to the window.
    std::vector<Splat> splats;
    std::srand(5);
    for (int i = 0; i < 1500; i++) {
        const float x = (float)(std::rand() % 1000) / 10 - 50, y = (float)(std::rand() % 900) / 10 - 45;
        const float z = (float)(i * 7919 % 1500) / 1500 * 1.8f - 0.9f;
        const float size = (float)(std::rand() % 300) / 10 + 0.1f;
        static float normals[1500][3];
        const float a = (float)(std::rand() % 628) / 100;
        normals[i][0] = 0.6f * std::cos(a);
        normals[i][1] = 0.6f * std::sin(a);
        normals[i][2] = 0.8f;
        splats.push_back({x, y, z, 1, size, normals[i], nullptr});
    }
    std::vector<uint8_t> reference;
    for (DriverId id : {7, 8, 9, 10}) {
        SCOPED_TRACE(testing::Message() << "driver " << id);
        copied = Copied();
        frame(id, splats);
        const std::vector<uint8_t> rgba = picture(id);
        if (reference.empty()) {
            reference = rgba;
            EXPECT_GT(litCount(reference), W * H * 3 / 4);
            continue;
        }
        int differing = 0;
        for (size_t i = 0; i < rgba.size(); i += 4) differing += std::memcmp(&rgba[i], &reference[i], 3) != 0;
        EXPECT_EQ(differing, 0);
    }
}

TEST_F(Drivers, PointSizesRoundUpAndLargeSplatsBecomeQuads) {
    float range[2];
    glGetFloatv(GL_POINT_SIZE_RANGE, range);
    ASSERT_GE(range[1], 8.0f) << "the off-screen OpenGL supports only small points";
    struct Case {
        DriverId id;
        float radius, size;
        int pixels;
    } cases[] = {
        {DRIVER_POINTS, 100, 3.2f, 16},   // a point of size 4, whatever the radius
        {DRIVER_POINTS, 100, 3.005f, 9},  // size 3
        {DRIVER_QUADS, 3, 0.5f, 36},      // a quad of side 2 r, even below a pixel
        {DRIVER_QUADS, 3, 3.2f, 36},
        {DRIVER_POINTS, 3, range[1] + 0.5f, 36},  // beyond the largest point: a quad
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "driver " << c.id << " size " << c.size);
        frame(c.id, {{0, 0, 0, c.radius, c.size, kFacing, nullptr}});
        EXPECT_EQ(litCount(glPixels()), c.pixels);
    }
    // Two point sizes in a row both draw.
    frame(DRIVER_POINTS, {{-20, 0, 0, 1, 2, kFacing, nullptr}, {20, 0, 0, 1, 3, kFacing, nullptr}});
    EXPECT_EQ(litCount(glPixels()), 4 + 9);
}

TEST_F(Drivers, RoundSplatsEllipsesAndSpheresCoverTheirDiscs) {
    const float r = 12, disc = 3.14159265f * r * r;
    const float s60 = std::sqrt(3.0f) / 2;
    const float tilted[3] = {s60, 0, 0.5f};  // 60 degrees away from the eye, about the y axis
    struct Case {
        DriverId id;
        float size;
        const float* normal;
        float area;             // expected lit pixels
        int width, height;      // expected extent, 0: not checked
    } cases[] = {
        {DRIVER_POLY_CIRCLES, 0.5f, kFacing, disc, 24, 24},      // textured triangle, even below a pixel
        {DRIVER_ROUND_POINTS, 40, kFacing, disc, 24, 24},        // a smoothed point of size 2 r cut round
        {DRIVER_POLY_ELLIPSES, 1, kFacing, disc, 24, 24},        // facing the eye: the plain disc
        {DRIVER_POLY_ELLIPSES, 1, tilted, disc / 2, 12, 24},     // foreshortened across its tilt
        {DRIVER_SMALL_ELLIPSES, 1, kFacing, disc / 5, 0, 0},     // radius r / sqrt 5
        {DRIVER_SPHERES, 0.5f, kFacing, disc * 0.94f, 0, 0},     // an 8 x 8 tessellation, a little smaller
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "driver " << c.id);
        const float radius = c.id == DRIVER_ROUND_POINTS ? 1 : r;
        const float size = c.id == DRIVER_ROUND_POINTS ? 2 * r : c.size;
        EXPECT_EQ(frame(c.id, {{0, 0, 0, radius, size, c.normal, nullptr}}), 1);
        const std::vector<uint8_t> rgba = glPixels();
        EXPECT_NEAR(litCount(rgba), c.area, c.area * 0.1f);
        if (c.width) {
            const auto e = extent(rgba);
            EXPECT_NEAR(e.first, c.width, 2);
            EXPECT_NEAR(e.second, c.height, 2);
        }
    }
}

namespace {

// n splats over the window, each at depth z(i), facing and coloured
// variously: every other one of size 1.5, the others of sizes that alternate
// between point sizes and reach beyond the largest point.
std::vector<Splat> scatteredSplats(int n, float (*z)(int)) {
    static const float sizes[] = {0.5f, 1, 2.5f, 3.2f, 1.7f, 4, 6.5f, 2, 11, 3, 1e6f};
    static float normals[7][3], colors[5][3];
    for (int k = 0; k < 7; k++) {
        const float a = (float)k * 0.9f;
        normals[k][0] = 0.5f * std::cos(a), normals[k][1] = 0.5f * std::sin(a), normals[k][2] = 0.866f;
    }
    for (int k = 0; k < 5; k++) colors[k][0] = 0.2f * k, colors[k][1] = 1 - 0.2f * k, colors[k][2] = 0.5f;
    std::vector<Splat> splats;
    std::srand(11);
    for (int i = 0; i < n; i++) {
        const float x = (float)(std::rand() % 1000) / 1000 * W - W / 2, y = (float)(std::rand() % 1000) / 1000 * H - H / 2;
        const float size = i % 2 ? 1.5f : sizes[i / 2 % 11];
        const float radius = size > 100 ? 4 : 0.5f + (float)(std::rand() % 60) / 10;
        splats.push_back({x, y, z(i), radius, size, normals[i % 7], colors[i % 5]});
    }
    return splats;
}

}  // namespace

TEST_F(Drivers, SplatMethodsDrawWhatSplatsSentOneByOneDraw) {
    // Distinct depths (far apart in the depth buffer's steps), so order
    // cannot show; 40000 splats fill the arrays of the commonest point size,
    // of the quads and of the triangles more than once.
    const std::vector<Splat> splats =
        scatteredSplats(40000, [](int i) { return (float)(i * 7919 % 40000) / 40000 * 180 - 90; });
    for (DriverId id : {DRIVER_POINTS, DRIVER_ROUND_POINTS, DRIVER_QUADS, DRIVER_POLY_CIRCLES})
        for (bool hasColor : {false, true}) {
            SCOPED_TRACE(testing::Message() << "driver " << id << (hasColor ? " coloured" : ""));
            EXPECT_EQ(frame(id, splats, hasColor), 40000);
            const std::vector<uint8_t> batched = glPixels();
            const std::vector<uint8_t> reference = drawnInOrder(id, splats, hasColor);
            EXPECT_GT(litCount(reference), W * H / 2);
            EXPECT_EQ(differing(batched, reference), 0);
        }
}

TEST_F(Drivers, SplatMethodsDifferFromSplatsSentOneByOneOnlyWhereEqualDepthsMeet) {
    // Every splat at one depth: the first drawn of those covering a pixel
    // wins it, and the methods draw point sizes apart. Pixels covered by a
    // single splat must agree.
    const std::vector<Splat> splats = scatteredSplats(150, [](int) { return 0.0f; });
    for (DriverId id : {DRIVER_POINTS, DRIVER_ROUND_POINTS, DRIVER_QUADS, DRIVER_POLY_CIRCLES}) {
        SCOPED_TRACE(testing::Message() << "driver " << id);
        std::vector<int> covering((size_t)W * H);
        for (const Splat& s : splats) {
            const std::vector<uint8_t> alone = drawnInOrder(id, {s}, true);
            for (size_t i = 0; i < covering.size(); i++) covering[i] += lit(&alone[i * 4]);
        }
        frame(id, splats, true);
        const std::vector<uint8_t> batched = glPixels();
        const std::vector<uint8_t> reference = drawnInOrder(id, splats, true);
        int shared = 0;
        for (size_t i = 0; i < covering.size(); i++) {
            shared += covering[i] > 1;
            if (covering[i] <= 1) {
                ASSERT_EQ(std::memcmp(&batched[i * 4], &reference[i * 4], 3), 0) << "pixel " << i;
            }
        }
        EXPECT_GT(shared, 0) << "the scene has no equal-depth meetings";
        EXPECT_LE(differing(batched, reference), shared);
    }
}

TEST_F(Drivers, TheFrameAfterAnAbortedSplatFrameHoldsItsOwnSplatsOnly) {
    const std::vector<Splat> first = {{-20, 0, 0, 2, 3, kFacing, nullptr}, {-20, 10, 0, 2, 30, kFacing, nullptr}};
    const std::vector<Splat> second = {{20, 0, 0, 2, 4, kFacing, nullptr}};
    for (DriverId id : {DRIVER_POINTS, DRIVER_ROUND_POINTS, DRIVER_QUADS, DRIVER_POLY_CIRCLES}) {
        SCOPED_TRACE(testing::Message() << "driver " << id);
        EXPECT_EQ(frame(id, first, false, true), 2);
        EXPECT_EQ(frame(id, second), 1);
        const std::vector<uint8_t> rgba = glPixels();
        EXPECT_FALSE(lit(at(rgba, W / 2 - 20, H / 2)));
        EXPECT_FALSE(lit(at(rgba, W / 2 - 20, H / 2 + 10)));
        EXPECT_TRUE(lit(at(rgba, W / 2 + 20, H / 2)));
    }
}
