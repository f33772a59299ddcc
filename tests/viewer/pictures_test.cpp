// Pictures of real scans, when they are present, and of generated closed
// shapes by every drawing method, checked by their properties: something is
// drawn, exactly within the silhouette the splat centres give, the two
// software rasterizers agree, and refinement to one pixel draws about one
// splat per visible leaf.
#include "render/software_raster.h"
#include "tools/genmesh.h"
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
    void beginDriverFrame(const View& view, bool hasColor) override {
        spots.clear();
        glGetDoublev(GL_MODELVIEW_MATRIX, modelview);
        glGetDoublev(GL_PROJECTION_MATRIX, projection);
        glGetIntegerv(GL_VIEWPORT, viewport);
        softwareViewFromView(&square, view, false);
        nearest.assign(640 * 480, FARTHEST_DEPTH);
        atNearest.assign(640 * 480, 0);
        HeadlessViewer::beginDriverFrame(view, hasColor);
        realDraw = drawSplat;
        realContext = drawContext;
        drawSplat = noteDraw;
        drawContext = this;
    }

private:
    static inline PictureShell* current = nullptr;
    DrawSplatFn realDraw = nullptr;
    void* realContext = nullptr;
    double modelview[16], projection[16];
    GLint viewport[4];
    SoftwareView square;
    static void noteDraw(void* context, float x, float y, float z, float r, float size, const float* n,
                         const float* c) {
        PictureShell* s = (PictureShell*)context;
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
        s->realDraw(s->realContext, x, y, z, r, size, n, c);
    }
};

bool lit(const HeadlessImage& w, int x, int y) {
    const uint8_t* p = w.pixel(x, y);
    return (p[0] | p[1] | p[2]) != 0;
}

// A model to picture: a shared scan, or a mesh of the generator's, seen
// from its home view or from a view tilted about the x axis.
struct Input {
    std::string name;
    bool generated = false;
    GenMeshOptions mesh;
    double tilt = 0;  // degrees
};

Input scan(const char* file) {
    Input in;
    in.name = file;
    return in;
}

Input generated(GenShape shape, int64_t vertices, bool colors, bool strips, double tilt) {
    Input in;
    in.name = std::string("generated ") + genShapeName(shape);
    in.generated = true;
    in.mesh.shape = shape;
    in.mesh.vertices = vertices;
    in.mesh.colors = colors;
    in.mesh.strips = strips;
    in.tilt = tilt;
    return in;
}

// The torus seen obliquely, so that its near side hides part of its far
// side and its hole; the ball from its home view, which sees dense and
// sparse regions.
const Input kInputs[] = {
    scan("bunny_zipper.ply"),
    scan("dragon_vrip_res3.ply"),
    scan("laurana50k_color.ply"),
    generated(GenShape::Torus, 20000, true, true, 55),
    generated(GenShape::Ball, 12000, false, false, 0),
};

struct Scan {
    std::string lv, xf;
    ~Scan() {
        if (!lv.empty()) unlink(lv.c_str());
        if (!xf.empty()) unlink(xf.c_str());
    }
};

// A view file: a rotation about the x axis and a translation that puts the
// eye 4.5 from the origin, where the camera looks.
void writeTiltedView(const std::string& path, double degrees) {
    const double a = degrees * 3.141592653589793 / 180, c = std::cos(a), s = std::sin(a), d = 4.5;
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fprintf(f, "1 0 0 0\n0 %.9f %.9f %.9f\n0 %.9f %.9f %.9f\n0 0 0 1\n", c, -s, -2 * d * c * s, s, c,
                 -d * (c * c - s * s));
    std::fclose(f);
}

// Preprocesses a shared scan or a generated mesh; empty when the scan is
// not present.
std::string preprocess(const Input& in, Scan* scan) {
    std::string ply = std::string(LUMVEK_SHARED_DATA) + "/" + in.name;
    std::string base = in.name;
    if (in.generated) {
        base = genShapeName(in.mesh.shape);
        ply = tempPath(base + ".ply");
        if (writeGenMesh(ply.c_str(), in.mesh) < 0) return "";
    }
    struct stat st;
    if (stat(ply.c_str(), &st) != 0) return "";
    scan->lv = tempPath(base + ".lv");
    const std::string command = std::string(LUMVEK_MAKE) + " " + ply + " " + scan->lv + " > /dev/null";
    const bool made = std::system(command.c_str()) == 0;
    if (in.generated) unlink(ply.c_str());
    if (made && in.tilt != 0) {
        scan->xf = scan->lv.substr(0, scan->lv.size() - 2) + "xf";
        writeTiltedView(scan->xf, in.tilt);
    }
    return made ? scan->lv : "";
}

// The hierarchy file of an input, or empty with a note when a shared scan
// is absent; a generated mesh must always be there.
std::string prepare(const Input& in, Scan* scan) {
    const std::string lv = preprocess(in, scan);
    if (lv.empty() && !in.generated) std::printf("shared scan %s not found in %s\n", in.name.c_str(), LUMVEK_SHARED_DATA);
    EXPECT_TRUE(!lv.empty() || !in.generated) << in.name;
    return lv;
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

TEST(Pictures, EveryMethodDrawsTheSilhouetteTheSplatsGive) {
    for (const Input& in : kInputs) {
        Scan scan;
        const std::string lv = prepare(in, &scan);
        if (lv.empty()) continue;
        const char* name = in.name.c_str();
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
    for (const Input& in : kInputs) {
        Scan scan;
        const std::string lv = prepare(in, &scan);
        if (lv.empty()) continue;
        const char* name = in.name.c_str();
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

TEST(Pictures, SoftwareMethodsDrawTheSamePictureOnOneThreadAndOnEight) {
    for (const Input& in : kInputs) {
        Scan scan;
        const std::string lv = prepare(in, &scan);
        if (lv.empty()) continue;
        for (int driver = DRIVER_ZBUFFER_GL_BLIT; driver <= DRIVER_OPTIMAL; driver++)
            for (float threshold : {1.0f, 3.0f, 8.0f}) {
                HeadlessImage images[2];
                for (int i = 0; i < 2; i++) {
                    SimTime time;
                    PictureShell shell;
                    ASSERT_TRUE(shell.ok());
                    shell.context->drawing.setThreads(i ? 8 : 1);
                    render(shell, lv, driver, threshold);
                    images[i] = shell.window();
                }
                int differ = 0, litPixels = 0;
                for (int y = 0; y < 480; y++)
                    for (int x = 0; x < 640; x++) {
                        litPixels += lit(images[0], x, y);
                        differ += std::memcmp(images[0].pixel(x, y), images[1].pixel(x, y), 3) != 0;
                    }
                EXPECT_GT(litPixels, 5000);
                EXPECT_EQ(differ, 0) << in.name << ", method " << driver << ", threshold " << threshold;
            }
    }
}

TEST(Pictures, RefiningToOnePixelDrawsAboutOneSplatPerVisibleLeaf) {
    for (const Input& in : kInputs) {
        Scan scan;
        const std::string lv = prepare(in, &scan);
        if (lv.empty()) continue;
        const char* name = in.name.c_str();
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
