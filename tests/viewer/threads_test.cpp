// Whole frames of the software methods, their traversal walked on several
// threads, against the same frames walked and drawn on one: the same
// pictures and splat counts, ties between equal depths included, and the
// same endings for frames given up and for files that change or are damaged.
#include "encoding/format.h"
#include "render/drawing_context.h"
#include "viewer_fixture.h"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

const int W = 500, H = 380;  // not a multiple of the band or tile size

const DriverId kSoftware[] = {DRIVER_ZBUFFER_GL_BLIT, DRIVER_ZBUFFER,        DRIVER_TILES_GL_BLIT,
                              DRIVER_TILES,           DRIVER_OPTIMAL_GL_BLIT, DRIVER_OPTIMAL};

// The headless shell as it is, so the traversal may walk on threads; its
// abort poll can be scripted.
class ThreadShell : public HeadlessViewer {
public:
    int polls = 0;
    // Runs at every poll, inside the frame; true gives the frame up.
    std::function<bool(int poll)> onPoll;
    ThreadShell() : HeadlessViewer(W, H) {}
    bool pollAbort(float) override { return onPoll && onPoll(polls++); }
};

struct Look {
    Vec3f position;
    float angle;
    Vec3f axis;
    bool cull;
};

// Whole surface; close by with part of it outside; tilted, without culling.
const Look kViews[] = {
    {{0, 0, 3}, 0, {0, 0, 1}, true},
    {{0.5f, 0.3f, 0.9f}, 0, {0, 0, 1}, true},
    {{0, -1.8f, 2.2f}, -0.6f, {1, 0, 0}, false},
};

struct Frame {
    HeadlessImage picture;
    std::string stats;  // "%d points, ..." up to the time
    int walkThreads = 0;
    bool presented = false;
};

std::string pointsOf(const std::string& stats) { return stats.substr(0, stats.find(',')); }

// One frame of `path` in a fresh shell on `threads` threads.
Frame drawFrame(const std::string& path, DriverId id, float threshold, const Look& v, int threads,
                const std::function<void(ThreadShell&)>& setUp = nullptr) {
    Frame f;
    ThreadShell shell;
    EXPECT_TRUE(shell.ok());
    shell.context->drawing.setThreads(threads);
    shell.driverId = id;
    shell.setShowLight(false);
    shell.setShowRefinement(false);
    shell.setBackfaceCull(v.cull);
    shell.setModel(SplatModel::open(path.c_str()));
    if (!shell.model) return f;
    shell.reset(false);
    shell.firstFrame = false;
    shell.stopRefinement();
    shell.model->threshold = shell.model->savedThreshold = threshold;
    shell.camera.current.position = v.position;
    shell.camera.current.angle = v.angle;
    shell.camera.current.axis = v.axis;
    if (setUp) setUp(shell);
    const int presents = shell.presents;
    shell.context->walk.state.groupVisitCount = 0;
    shell.renderFrame();
    f.presented = shell.presents > presents;
    f.picture = shell.window();
    f.stats = shell.statsTexts.empty() ? "" : pointsOf(shell.statsTexts.back());
    f.walkThreads = shell.context->walk.state.walkThreads;
    return f;
}

int differingPixels(const HeadlessImage& a, const HeadlessImage& b) {
    if (a.width != b.width || a.height != b.height) return -1;
    int n = 0;
    for (int y = 0; y < a.height; y++)
        for (int x = 0; x < a.width; x++) n += std::memcmp(a.pixel(x, y), b.pixel(x, y), 3) != 0;
    return n;
}

int litPixels(const HeadlessImage& a) {
    int n = 0;
    for (int y = 0; y < a.height; y++)
        for (int x = 0; x < a.width; x++) n += (a.pixel(x, y)[0] | a.pixel(x, y)[1] | a.pixel(x, y)[2]) != 0;
    return n;
}

// The fragment's groups that begin with an offset word, by level below the
// root group, in file order.
void collectGroups(const uint8_t* f, int recordSize, uint64_t pos, int count, int level,
                   std::vector<std::vector<uint64_t>>* levels) {
    if (levels->size() <= (size_t)level) levels->resize(level + 1);
    (*levels)[level].push_back(pos);
    uint64_t child = pos + readU32BE(f + pos);
    for (int i = 0; i < count; i++) {
        const uint8_t* rec = f + pos + 4 + (uint64_t)i * recordSize;
        const int code = recordChildCode(rec), n = code ? code + 1 : 0;
        const bool g = code && recordGrandchildFlag(rec);
        if (g) collectGroups(f, recordSize, child, n, level + 1, levels);
        child += (uint64_t)n * recordSize + (g ? 4 : 0);
    }
}

// Every group's children start right after its own records, where the
// groups that follow it in the file lie: the groups overlap, each is the
// child of many, and a walk meets the same ones again and again,
// exponentially often, until it runs out of its budget.
std::vector<uint8_t> sharedGroups(std::vector<uint8_t> f) {
    std::vector<std::vector<uint64_t>> levels;
    collectGroups(f.data(), LV_RECORD_SIZE, LV_ROOT_GROUP_OFFSET, (int)readU32BE(&f[LV_ROOT_CHILDREN_OFFSET]), 0,
                  &levels);
    for (const std::vector<uint64_t>& level : levels)
        for (uint64_t pos : level) {
            if (pos == LV_ROOT_GROUP_OFFSET) continue;
            // A group's size is not known here; its records' count is at
            // most four.
            const uint32_t offset = 4 + 4 * LV_RECORD_SIZE;
            for (int k = 0; k < 4; k++) f[pos + k] = (uint8_t)(offset >> (24 - 8 * k));
        }
    return f;
}

struct Files {
    std::string surface = tempPath("threads-surface.lv");
    std::string ties = tempPath("threads-ties.lv");
    std::string shared = tempPath("threads-shared.lv");
    Files() {
        const FixtureTree tree = surfaceTree(60000, true, 5);
        writeFile(surface, treeFragment(tree));
        // The same tree twice, grey then coloured: every splat of the second
        // fragment lies exactly where one of the first does, at its depth,
        // and the first drawn keeps the pixel.
        FixtureTree grey = tree;
        grey.colors = false;
        std::vector<uint8_t> bytes = treeFragment(grey), second = treeFragment(tree);
        bytes.insert(bytes.end(), second.begin(), second.end());
        writeFile(ties, bytes);
        grey = surfaceTree(20000, false, 9);
        writeFile(shared, sharedGroups(treeFragment(grey)));
    }
    ~Files() {
        unlink(surface.c_str());
        unlink(ties.c_str());
        unlink(shared.c_str());
    }
};

}  // namespace

TEST(Threads, SoftwareFramesWalkedOnThreadsDrawTheOneThreadPicture) {
    Files files;
    for (float threshold : {1.0f, 2.0f, 8.0f})
        for (const Look& v : kViews)
            for (DriverId id : kSoftware) {
                SCOPED_TRACE(testing::Message() << "method " << id << ", threshold " << threshold << ", view "
                                                << (&v - kViews));
                const Frame one = drawFrame(files.surface, id, threshold, v, 1);
                ASSERT_TRUE(one.presented);
                ASSERT_GT(litPixels(one.picture), W * H / 10);
                EXPECT_EQ(one.walkThreads, 1);
                for (int threads : {3, 8}) {
                    const Frame many = drawFrame(files.surface, id, threshold, v, threads);
                    EXPECT_GT(many.walkThreads, 1) << threads << " threads";
                    EXPECT_EQ(differingPixels(many.picture, one.picture), 0) << threads << " threads";
                    EXPECT_EQ(many.stats, one.stats) << threads << " threads";
                }
            }
}

// Memory readied for the next frame on threads of their own: while they
// still run, for another viewport whose buffers the frame replaces, or for
// a method the frame does not use, the frame draws what it draws without.
TEST(Threads, MemoryReadiedBesideTheFrameLeavesThePictureAlone) {
    Files files;
    struct Case {
        const char* what;
        int width, height;
        bool otherMethod;
    };
    const Case cases[] = {
        {"this viewport, far more splats than drawn", W, H, false},
        {"a larger viewport", 1024, 768, false},
        {"a smaller viewport", 200, 100, false},
        {"the other software method", W, H, true},
    };
    for (DriverId id : {DRIVER_ZBUFFER, DRIVER_TILES})
        for (int threads : {1, 8}) {
            const Frame plain = drawFrame(files.surface, id, 1.0f, kViews[0], threads);
            ASSERT_TRUE(plain.presented);
            for (const Case& c : cases) {
                SCOPED_TRACE(testing::Message() << "method " << id << ", " << threads << " threads, " << c.what);
                const DriverId readied = c.otherMethod ? (id == DRIVER_ZBUFFER ? DRIVER_TILES : DRIVER_ZBUFFER) : id;
                const Frame f = drawFrame(files.surface, id, 1.0f, kViews[0], threads, [&](ThreadShell& shell) {
                    prepareDrawingMethod(
                        &shell.context->drawing, {readied, 1.0f, 40000000, shell.model->mappedData, shell.model->fileSize, c.width, c.height}, 8);
                });
                EXPECT_TRUE(f.presented);
                EXPECT_EQ(differingPixels(f.picture, plain.picture), 0);
                EXPECT_EQ(f.stats, plain.stats);
            }
        }
}

TEST(Threads, EqualDepthsGoToTheSplatDrawnFirst) {
    Files files;
    for (float threshold : {1.0f, 8.0f})
        for (DriverId id : kSoftware) {
            const Frame one = drawFrame(files.ties, id, threshold, kViews[1], 1);
            const Frame many = drawFrame(files.ties, id, threshold, kViews[1], 8);
            SCOPED_TRACE(testing::Message() << "method " << id << ", threshold " << threshold);
            ASSERT_GT(litPixels(one.picture), W * H / 10);
            EXPECT_GT(many.walkThreads, 1);
            EXPECT_EQ(differingPixels(many.picture, one.picture), 0);
            EXPECT_EQ(many.stats, one.stats);
            // The grey fragment came first: nothing coloured shows.
            int coloured = 0;
            for (int y = 0; y < H; y++)
                for (int x = 0; x < W; x++) {
                    const uint8_t* p = many.picture.pixel(x, y);
                    coloured += p[0] != p[1] || p[1] != p[2];
                }
            EXPECT_EQ(coloured, 0);
        }
}

TEST(Threads, AFrameGivenUpWhileTheThreadsWalkPresentsNothing) {
    Files files;
    for (DriverId id : {DRIVER_ZBUFFER, DRIVER_TILES, DRIVER_OPTIMAL_GL_BLIT}) {
        const Frame one = drawFrame(files.surface, id, 1, kViews[0], 1);
        // At the first poll, in the frontier walk on this thread, or at the
        // first while the threads walk.
        for (bool whileThreadsWalk : {false, true}) {
            SCOPED_TRACE(testing::Message() << "method " << id << (whileThreadsWalk ? ", threads" : ", frontier"));
            ThreadShell shell;
            ASSERT_TRUE(shell.ok());
            shell.context->drawing.setThreads(8);
            shell.driverId = id;
            shell.setShowLight(false);
            shell.setShowRefinement(false);
            shell.setModel(SplatModel::open(files.surface.c_str()));
            shell.reset(false);
            shell.firstFrame = false;
            shell.stopRefinement();
            shell.model->threshold = shell.model->savedThreshold = 1;
            shell.camera.current.position = kViews[0].position;
            bool gaveUp = false;
            shell.onPoll = [&](int) {
                if (gaveUp || (whileThreadsWalk && shell.context->walk.state.walkThreads == 1)) return false;
                return gaveUp = true;
            };
            // A poll while the threads walk may not come in every frame on a
            // busy machine; the frames before it are whole.
            int presents = 0;
            size_t stats = 0;
            for (int frame = 0; frame < 50 && !gaveUp; frame++) {
                presents = shell.presents;
                stats = shell.statsTexts.size();
                shell.context->walk.state.groupVisitCount = 0;
                shell.renderFrame();
            }
            ASSERT_TRUE(gaveUp);
            EXPECT_EQ(shell.presents, presents);
            EXPECT_EQ(shell.statsTexts.size(), stats);
            // The next frame is whole.
            shell.onPoll = nullptr;
            shell.model->threshold = 1;
            shell.renderFrame();
            EXPECT_EQ(shell.presents, presents + 1);
            EXPECT_EQ(differingPixels(shell.window(), one.picture), 0);
            EXPECT_EQ(pointsOf(shell.statsTexts.back()), one.stats);
        }
    }
}

TEST(Threads, AFileTruncatedWhileTheThreadsWalkEndsTheFrame) {
    for (DriverId id : {DRIVER_ZBUFFER, DRIVER_TILES}) {
        SCOPED_TRACE(testing::Message() << "method " << id);
        SurfaceFile file(60000, "threads-shrinking.lv", true);
        ThreadShell shell;
        ASSERT_TRUE(shell.ok());
        shell.context->drawing.setThreads(8);
        shell.driverId = id;
        shell.setModel(file.open());
        shell.reset(false);
        shell.firstFrame = false;
        shell.stopRefinement();
        shell.model->threshold = 1;
        // The first frames map every page; a later one loses them while the
        // threads walk (it needs a poll then, which a busy machine may not
        // give every frame).
        bool shrank = false;
        shell.onPoll = [&](int) {
            if (!shrank && shell.context->walk.state.walkThreads > 1) {
                EXPECT_EQ(truncate(file.path.c_str(), 0), 0);
                shrank = true;
            }
            return false;
        };
        int presents = 0;
        for (int frame = 0; frame < 50 && !shrank; frame++) {
            presents = shell.presents;
            shell.renderFrame();
        }
        ASSERT_TRUE(shrank);
        // The poll may come when the other threads have read their last
        // page: then the frame had all its bytes and may be shown, and the
        // next one, which reads the file again, finds it changed.
        if (shell.model) {
            EXPECT_EQ(shell.presents, presents + 1);
            presents = shell.presents;
            shell.onPoll = nullptr;
            shell.renderFrame();
        }
        EXPECT_EQ(shell.presents, presents);
        EXPECT_EQ(shell.model, nullptr) << "the changed file's model is released";
    }
}

TEST(Threads, ADamagedTreeThatOverrunsItsBudgetDrawsTheOneThreadPicture) {
    Files files;
    for (DriverId id : {DRIVER_ZBUFFER, DRIVER_TILES}) {
        const Frame one = drawFrame(files.shared, id, 1, kViews[0], 1);
        const Frame many = drawFrame(files.shared, id, 1, kViews[0], 8);
        EXPECT_TRUE(one.presented);
        ASSERT_GT(litPixels(one.picture), 1000);
        EXPECT_EQ(many.walkThreads, 1) << "the walk on threads gave way to the one on one thread";
        EXPECT_EQ(differingPixels(many.picture, one.picture), 0) << "method " << id;
        EXPECT_EQ(many.stats, one.stats) << "method " << id;
    }
}
