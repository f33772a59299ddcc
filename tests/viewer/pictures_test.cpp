// Pictures of real scans by every drawing method, checked by their
// properties: something is drawn, exactly within the silhouette the splat
// centres give, the two software rasterizers agree, and refinement to one
// pixel draws about one splat per visible leaf.
#include "render/software_raster.h"
#include "viewer_fixture.h"

#include <GL/glu.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <tuple>
#include <cstring>
#include <functional>

namespace {

// The headless shell with the real drawing methods, noting where every
// splat of the latest frame lands on screen.
class PictureShell : public HeadlessViewer {
public:
    struct Spot {
        int x, y;
        float cx, cy, cz, size;  // the splat as the traversal handed it over
    };
    std::vector<Spot> spots;
    // Per pixel: the nearest depth of the squares that cover it, and how
    // many of them share that depth.
    std::vector<float> nearest;
    std::vector<int> atNearest;

    PictureShell() : HeadlessViewer(640, 480) { current = this; }
    ~PictureShell() override { current = nullptr; }
    void beginDriverFrame(bool hasColor) override {
        spots.clear();
        glGetDoublev(GL_MODELVIEW_MATRIX, modelview);
        glGetDoublev(GL_PROJECTION_MATRIX, projection);
        glGetIntegerv(GL_VIEWPORT, viewport);
        softwareViewFromGL(&square, false);
        nearest.assign(640 * 480, FARTHEST_DEPTH);
        atNearest.assign(640 * 480, 0);
        HeadlessViewer::beginDriverFrame(hasColor);
        realDraw = drawSplat;
        drawSplat = noteDraw;
    }

private:
    static inline PictureShell* current = nullptr;
    static inline DrawSplatFn realDraw = nullptr;
    double modelview[16], projection[16];
    GLint viewport[4];
    SoftwareView square;
    static void noteDraw(float x, float y, float z, float r, float size, const float* n, const float* c) {
        PictureShell* s = current;
        SplatSquare q;
        if (splatSquare(s->square, x, y, z, size, &q))
            for (int py = q.y0; py <= q.y1; py++)
                for (int px = q.x0; px <= q.x1; px++) {
                    const size_t i = (size_t)py * 640 + px;
                    if (q.depth < s->nearest[i])
                        s->nearest[i] = q.depth, s->atNearest[i] = 1;
                    else if (q.depth == s->nearest[i])
                        s->atNearest[i]++;
                }
        double wx, wy, wz;
        if (gluProject(x, y, z, s->modelview, s->projection, s->viewport, &wx, &wy, &wz) && wz > 0 && wz < 1)
            s->spots.push_back({(int)wx, (int)wy, x, y, z, size});
        realDraw(x, y, z, r, size, n, c);
    }
};

bool lit(const HeadlessImage& w, int x, int y) {
    const uint8_t* p = w.pixel(x, y);
    return (p[0] | p[1] | p[2]) != 0;
}

struct Scan {
    std::string lv;
    ~Scan() {
        if (!lv.empty()) unlink(lv.c_str());
    }
};

// Preprocesses a shared scan; empty when the scans are not present.
std::string preprocess(const char* name, Scan* scan) {
    const std::string ply = std::string(LUMVEK_SHARED_DATA) + "/" + name;
    struct stat st;
    if (stat(ply.c_str(), &st) != 0) return "";
    scan->lv = tempPath(std::string(name) + ".lv");
    const std::string command = std::string(LUMVEK_MAKE) + " " + ply + " " + scan->lv + " > /dev/null";
    return std::system(command.c_str()) == 0 ? scan->lv : "";
}

// Renders like LumvekShot: indicators off, refined until done, or one
// frame at a threshold.
void render(PictureShell& shell, const std::string& lv, int driver, float threshold = 0) {
    shell.driverId = driver;
    shell.setShowLight(false);
    shell.setShowRefinement(false);
    shell.setTargetFrameRate(8);
    shell.setModel(SplatModel::open(lv.c_str()));
    ASSERT_NE(shell.model, nullptr);
    shell.reset(false);
    shell.firstFrame = false;
    if (threshold > 0) {
        shell.model->threshold = shell.model->savedThreshold = threshold;
        shell.stopRefinement();
        HeadlessEvent quit = quitEvent();
        quit.arrivesInFrame = 1;
        shell.post(quit);
    }
    shell.run();
}

const char* const kScans[] = {"bunny_zipper.ply", "dragon_vrip_res3.ply", "laurana50k_color.ply"};

TEST(Pictures, EveryMethodDrawsTheSilhouetteTheSplatsGive) {
    for (const char* name : kScans) {
        Scan scan;
        const std::string lv = preprocess(name, &scan);
        if (lv.empty()) GTEST_SKIP() << "shared scan " << name << " not found in " << LUMVEK_SHARED_DATA;
        for (int driver = 0; driver < DRIVER_COUNT; driver++) {
            SimTime time;  // refinement frames never wait on the real clock
            PictureShell shell;
            ASSERT_TRUE(shell.ok());
            render(shell, lv, driver);
            const HeadlessImage& w = shell.window();
            // Where splat centres fall, and everything within 3 pixels of one.
            std::vector<uint8_t> centre(640 * 480, 0), near(640 * 480, 0);
            for (const PictureShell::Spot& s : shell.spots) {
                if (s.x < 0 || s.y < 0 || s.x >= 640 || s.y >= 480) continue;
                centre[s.y * 640 + s.x] = 1;
                for (int dy = -3; dy <= 3; dy++)
                    for (int dx = -3; dx <= 3; dx++) {
                        const int x = s.x + dx, y = s.y + dy;
                        if (x >= 0 && y >= 0 && x < 640 && y < 480) near[y * 640 + x] = 1;
                    }
            }
            int centres = 0, centresLit = 0, litPixels = 0, litAway = 0;
            for (int y = 0; y < 480; y++)
                for (int x = 0; x < 640; x++) {
                    const bool l = lit(w, x, y);
                    litPixels += l;
                    if (centre[y * 640 + x]) centres++, centresLit += l;
                    if (l && !near[y * 640 + x]) litAway++;
                }
            SCOPED_TRACE(std::string(name) + ", method " + std::to_string(driver));
            EXPECT_GT(shell.presents, 0);
            EXPECT_GT(litPixels, 5000);
            // Small ellipses show the gaps between splats on purpose.
            if (driver != DRIVER_SMALL_ELLIPSES) {
                EXPECT_GT(centresLit, 0.97 * centres) << "holes inside the silhouette";
            }
            EXPECT_LT(litAway, 0.01 * litPixels) << "drawing outside the silhouette";
        }
    }
}

TEST(Pictures, ZBufferAndTilesAgreeBarEqualDepths) {
    for (const char* name : kScans) {
        Scan scan;
        const std::string lv = preprocess(name, &scan);
        if (lv.empty()) GTEST_SKIP() << "shared scan " << name << " not found in " << LUMVEK_SHARED_DATA;
        for (float threshold : {8.0f, 2.0f}) {
            HeadlessImage images[2];
            std::vector<int> ties;
            const int drivers[2] = {DRIVER_ZBUFFER, DRIVER_TILES};
            for (int i = 0; i < 2; i++) {
                SimTime time;
                PictureShell shell;
                ASSERT_TRUE(shell.ok());
                render(shell, lv, drivers[i], threshold);
                images[i] = shell.window();
                ties = shell.atNearest;
            }
            int differ = 0, differElsewhere = 0, litPixels = 0;
            for (int y = 0; y < 480; y++)
                for (int x = 0; x < 640; x++) {
                    litPixels += lit(images[0], x, y);
                    const bool d = std::memcmp(images[0].pixel(x, y), images[1].pixel(x, y), 3) != 0;
                    differ += d;
                    differElsewhere += d && ties[y * 640 + x] < 2;
                }
            EXPECT_GT(litPixels, 5000);
            EXPECT_EQ(differElsewhere, 0) << name << " at threshold " << threshold << ", " << differ << " differ";
        }
    }
}

TEST(Pictures, RefiningToOnePixelDrawsAboutOneSplatPerVisibleLeaf) {
    for (const char* name : kScans) {
        Scan scan;
        const std::string lv = preprocess(name, &scan);
        if (lv.empty()) GTEST_SKIP() << "shared scan " << name << " not found in " << LUMVEK_SHARED_DATA;
        SimTime time;
        PictureShell shell;
        ASSERT_TRUE(shell.ok());
        SplatModel* m = SplatModel::open(lv.c_str());
        ASSERT_NE(m, nullptr);
        // Leaves facing the home view; the whole model is in view there.
        shell.setModel(m);
        const Vec3f eye = shell.camera.home.position;
        int64_t facing = 0, leavesTotal = 0;
        for (const uint8_t* f : m->treeFragments) {
            Vec3f rc;
            float rr;
            const std::vector<StoredNode> tree = readStoredTree(f, &rc, &rr);
            std::vector<const StoredNode*> leaves;
            std::function<void(const std::vector<StoredNode>&)> collect = [&](const std::vector<StoredNode>& nodes) {
                for (const StoredNode& n : nodes)
                    if (n.kids.empty())
                        leaves.push_back(&n);
                    else
                        collect(n.kids);
            };
            collect(tree);
            for (const StoredNode* n : leaves) {
                const Vec3f& nn = NormalTable[n->normalCode];
                facing += (eye.x - n->c.x) * nn.x + (eye.y - n->c.y) * nn.y + (eye.z - n->c.z) * nn.z > 0;
            }
            leavesTotal += (int64_t)leaves.size();
        }
        shell.setModel(nullptr);
        render(shell, lv, DRIVER_ZBUFFER);
        const std::string& stats = shell.statsTexts.back();
        const long drawn = std::strtol(stats.c_str(), nullptr, 10);
        // Normal cones let some leaves that face away through, and a node
        // of at most a pixel stands in for its leaves.
        EXPECT_GT(drawn, 0.75 * facing) << name << ": " << stats << ", " << facing << " of " << leavesTotal;
        EXPECT_LT(drawn, 1.4 * facing) << name << ": " << stats << ", " << facing << " of " << leavesTotal;
        std::printf("%s: %ld splats at threshold 1, %lld leaves facing the eye, %lld leaves\n", name, drawn,
                    (long long)facing, (long long)leavesTotal);
    }
}

}  // namespace
