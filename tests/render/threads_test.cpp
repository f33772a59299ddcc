// The software methods on several threads draw the very pictures they draw
// on one, ties between equal depths included: a square drawn earlier keeps
// its pixels against a later one of the same depth whatever thread fills it.
#include "gl_context.h"
#include "gl_view_readback.h"
#include "platform/platform.h"
#include "render/drawing_context.h"
#include "render/drawing_threads.h"
#include "stub_host.h"

#include <GL/gl.h>
#include <GL/glu.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Not a multiple of the band or tile size either way.
const int W = 400, H = 300;

class ThreadViewer final : public StubHost {
public:
    DriverId driverId = DRIVER_ZBUFFER;
    float threshold = 1.0f;
    void beginDriverFrame(const View& view, bool hasColor) override {
        beginDrawingMethod(&drawing, driverId, view, threshold, hasColor);
    }
    void endDriverFrame(bool aborted) override { endDrawingMethod(&drawing, aborted); }
    DrawingContext drawing{this, drawingThreadCount()};
};

// The copied image as RGBA bytes, like a read-back of a blitted one.
std::vector<uint8_t> copiedImage;
void captureCopy(void*, const uint8_t* pixels, int width, int height) {
    copiedImage.resize((size_t)width * height * 4);
    for (size_t i = 0; i < (size_t)width * height; i++) {
        copiedImage[i * 4 + 0] = pixels[i * 4 + 2];
        copiedImage[i * 4 + 1] = pixels[i * 4 + 1];
        copiedImage[i * 4 + 2] = pixels[i * 4 + 0];
        copiedImage[i * 4 + 3] = 255;
    }
}

struct Splat {
    float x, y, z, size;
    int normal, color;
};

// Colours and normals the splats point into.
struct Palette {
    std::vector<float> colors, normals;
    Palette() {
        for (int i = 0; i < 64; i++) {
            const float c[3] = {(i % 4) / 3.0f, (i / 4 % 4) / 3.0f, (i / 16) / 3.0f};
            colors.insert(colors.end(), c, c + 3);
            const float n[3] = {0.1f * (i % 5), 0.1f * (i % 7), 1};
            normals.insert(normals.end(), n, n + 3);
        }
    }
};

unsigned nextRandom(unsigned* state) {
    *state = *state * 1103515245u + 12345u;
    return *state >> 8;
}

// A cloud of splats in the unit cube, sizes scattered around the threshold
// with a few large ones, as a traversal hands them over.
std::vector<Splat> cloud(int count, float threshold, unsigned seed) {
    std::vector<Splat> splats;
    unsigned r = seed;
    for (int i = 0; i < count; i++) {
        Splat s;
        s.x = (nextRandom(&r) % 20001) / 10000.0f - 1;
        s.y = (nextRandom(&r) % 20001) / 10000.0f - 1;
        s.z = (nextRandom(&r) % 20001) / 10000.0f - 1;
        s.size = threshold * (0.3f + (nextRandom(&r) % 1000) / 1400.0f);
        if (i % 97 == 0) s.size = threshold * 12;
        s.normal = (int)(nextRandom(&r) % 64);
        s.color = (int)(nextRandom(&r) % 64);
        splats.push_back(s);
    }
    return splats;
}

// Overlapping squares on a few planes of equal depth under a parallel
// projection, each a different colour from the ones it overlaps: every
// overlap is a tie only the drawing order settles, and many cross band and
// tile borders.
std::vector<Splat> ties(float threshold) {
    std::vector<Splat> splats;
    unsigned r = 7;
    for (int i = 0; i < 6000; i++) {
        Splat s;
        s.x = ((int)(nextRandom(&r) % 200) - 100) / 100.0f;
        s.y = ((int)(nextRandom(&r) % 200) - 100) / 100.0f;
        s.z = (float)(nextRandom(&r) % 3) * 0.25f;
        s.size = threshold * (1 + (float)(nextRandom(&r) % 8));
        s.normal = 0;
        s.color = i % 64;
        splats.push_back(s);
    }
    return splats;
}

class SoftwareThreads : public testing::Test {
protected:
    OffscreenGL gl{W, H};
    ThreadViewer viewer;
    Palette palette;
    ImageCopyFn previousCopy = nullptr;

    void SetUp() override {
        ASSERT_TRUE(gl.ok());
        previousCopy = setImageCopyHandler(captureCopy);
    }
    void TearDown() override {
        setImageCopyHandler(previousCopy);
    }

    void setUpView(int view) {
        glViewport(0, 0, W, H);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        if (view == 0)
            glOrtho(-1.4, 1.4, -1.05, 1.05, 1, 5);
        else
            gluPerspective(view == 1 ? 50 : 20, (double)W / H, 0.1, 20);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        const float light[4] = {0.3f, 0.4f, 0.866f, 0};
        glLightfv(GL_LIGHT0, GL_POSITION, light);
        if (view == 0) gluLookAt(0, 0, 3, 0, 0, 0, 0, 1, 0);
        if (view == 1) gluLookAt(1.5, -1.2, 2.4, 0, 0, 0, 0, 1, 0);
        if (view == 2) gluLookAt(0.2, 0.3, 1.6, 0.3, 0.2, 0, 0, 1, 0);  // close: squares leave the image
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }

    // One frame on `threads` threads; its picture, whichever way it went out.
    std::vector<uint8_t> draw(DriverId id, float threshold, int view, const std::vector<Splat>& splats,
                              int threads, int* drawn) {
        viewer.drawing.setThreads(threads);
        setUpView(view);
        copiedImage.clear();
        viewer.driverId = id;
        viewer.threshold = threshold;
        viewer.pointsDrawn = 0;
        viewer.beginDriverFrame(viewFromGL(), true);
        for (const Splat& s : splats)
            viewer.drawSplat(viewer.drawContext, s.x, s.y, s.z, s.size / 2, s.size, &palette.normals[s.normal * 3],
                             &palette.colors[s.color * 3]);
        viewer.endDriverFrame(false);
        *drawn = viewer.pointsDrawn;
        if (driverPresentsItself(id)) return copiedImage;
        std::vector<uint8_t> rgba((size_t)W * H * 4);
        glReadPixels(0, 0, W, H, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        return rgba;
    }
};

int differingPixels(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size()) return -1;
    int n = 0;
    for (size_t i = 0; i < a.size(); i += 4) n += a[i] != b[i] || a[i + 1] != b[i + 1] || a[i + 2] != b[i + 2];
    return n;
}

int litPixels(const std::vector<uint8_t>& a) {
    int n = 0;
    for (size_t i = 0; i < a.size(); i += 4) n += (a[i] | a[i + 1] | a[i + 2]) != 0;
    return n;
}

const DriverId kSoftware[] = {DRIVER_ZBUFFER_GL_BLIT, DRIVER_ZBUFFER,        DRIVER_TILES_GL_BLIT,
                              DRIVER_TILES,           DRIVER_OPTIMAL_GL_BLIT, DRIVER_OPTIMAL};

}  // namespace

TEST_F(SoftwareThreads, EveryMethodThresholdAndViewDrawsTheOneThreadPicture) {
    for (float threshold : {1.0f, 2.0f, 8.0f})
        for (int view = 0; view < 3; view++) {
            const std::vector<Splat> splats = cloud(threshold < 8 ? 60000 : 6000, threshold, 11 + view);
            for (DriverId id : kSoftware) {
                SCOPED_TRACE(testing::Message() << "method " << id << ", threshold " << threshold << ", view " << view);
                int drawn1 = 0;
                const std::vector<uint8_t> one = draw(id, threshold, view, splats, 1, &drawn1);
                ASSERT_GT(litPixels(one), W * H / 20);
                for (int threads : {2, 3, 8}) {
                    int drawn = 0;
                    EXPECT_EQ(differingPixels(draw(id, threshold, view, splats, threads, &drawn), one), 0)
                        << threads << " threads";
                    EXPECT_EQ(drawn, drawn1);
                }
            }
        }
}

TEST_F(SoftwareThreads, EqualDepthsGoToTheSquareDrawnFirst) {
    // The z-buffer on one thread keeps the first of equal depths pixel by
    // pixel; every method at every thread count must show the same picture.
    for (float threshold : {1.0f, 8.0f}) {
        const std::vector<Splat> splats = ties(threshold);
        int drawn = 0;
        const std::vector<uint8_t> reference = draw(DRIVER_ZBUFFER, threshold, 0, splats, 1, &drawn);
        ASSERT_GT(litPixels(reference), W * H / 4);
        for (DriverId id : kSoftware)
            for (int threads : {1, 8}) {
                const std::vector<uint8_t> picture = draw(id, threshold, 0, splats, threads, &drawn);
                EXPECT_EQ(differingPixels(picture, reference), 0)
                    << "method " << id << ", threshold " << threshold << ", " << threads << " threads";
            }
    }
}

TEST_F(SoftwareThreads, AnAbandonedFramePresentsNothing) {
    const std::vector<Splat> splats = cloud(20000, 1, 3);
    for (DriverId id : {DRIVER_ZBUFFER, DRIVER_TILES}) {
        viewer.drawing.setThreads(8);
        setUpView(1);
        copiedImage.clear();
        viewer.driverId = id;
        viewer.beginDriverFrame(viewFromGL(), true);
        for (const Splat& s : splats)
            viewer.drawSplat(viewer.drawContext, s.x, s.y, s.z, s.size / 2, s.size, &palette.normals[0], &palette.colors[0]);
        viewer.endDriverFrame(true);
        EXPECT_TRUE(copiedImage.empty()) << "method " << id;
        // The next frame after it is whole.
        int drawn = 0, drawn1 = 0;
        const std::vector<uint8_t> one = draw(id, 1, 1, splats, 1, &drawn1);
        EXPECT_EQ(differingPixels(draw(id, 1, 1, splats, 8, &drawn), one), 0) << "method " << id;
    }
}
