// Two viewers in one process, with their own models, methods, sizes and
// thread counts, drawing frames in turn: each gives exactly the pictures and
// splat counts it gives alone. Nothing a frame changes may be shared between
// them: walk state and scratch, each method's buffers and arrays, record
// memory and the one it hands over between methods, the dispatch.
#include "viewer_fixture.h"

#include <string>
#include <vector>

namespace {

struct Side {
    DriverId method;
    int width, height;
    int threads;
};

struct Shot {
    HeadlessImage picture;
    std::string points;  // "N points" of the status text
};

// The thresholds of the frames each viewer draws, one after another.
const float kThresholds[] = {8, 3, 1, 2};

class Looker : public HeadlessViewer {
public:
    Looker(const Side& side, const std::string& path, bool colors) : HeadlessViewer(side.width, side.height) {
        context->drawing.setThreads(side.threads);
        driverId = side.method;
        setShowLight(false);
        setShowRefinement(false);
        setModel(SplatModel::open(path.c_str()));
        if (!model) return;
        reset(false);
        firstFrame = false;
        stopRefinement();
        camera.current.position = colors ? Vec3f{0.4f, -0.3f, 2.2f} : Vec3f{0, 0, 3};
    }
    Shot frame(int i) {
        makeCurrent();
        model->threshold = model->savedThreshold = kThresholds[i];
        renderFrame();
        const std::string stats = statsTexts.empty() ? "" : statsTexts.back();
        return {window(), stats.substr(0, stats.find(','))};
    }
};

const int kFrames = sizeof kThresholds / sizeof kThresholds[0];

std::vector<Shot> alone(const Side& side, const std::string& path, bool colors) {
    Looker v(side, path, colors);
    EXPECT_TRUE(v.ok() && v.model);
    std::vector<Shot> shots;
    if (!v.ok() || !v.model) return shots;
    for (int i = 0; i < kFrames; i++) shots.push_back(v.frame(i));
    return shots;
}

bool samePicture(const HeadlessImage& a, const HeadlessImage& b) {
    return a.width == b.width && a.height == b.height && a.rgba == b.rgba;
}

}  // namespace

TEST(TwoViewers, FramesInTurnGiveThePicturesEachGivesAlone) {
    SurfaceFile plain(20000, "two-viewers-a.lv");
    SurfaceFile coloured(30000, "two-viewers-b.lv", true);
    struct Case {
        Side a, b;
    } cases[] = {
        {{DRIVER_ZBUFFER, 160, 120, 4}, {DRIVER_TILES, 200, 150, 4}},
        {{DRIVER_TILES, 200, 150, 4}, {DRIVER_ZBUFFER_GL_BLIT, 130, 170, 1}},
        {{DRIVER_OPTIMAL, 160, 120, 4}, {DRIVER_OPTIMAL_GL_BLIT, 240, 100, 2}},
        {{DRIVER_ZBUFFER, 160, 120, 1}, {DRIVER_ZBUFFER, 200, 150, 4}},
        {{DRIVER_POINTS, 160, 120, 4}, {DRIVER_TILES_GL_BLIT, 200, 150, 4}},
        {{DRIVER_QUADS, 200, 150, 4}, {DRIVER_POLY_ELLIPSES, 160, 120, 4}},
        {{DRIVER_ROUND_POINTS, 160, 120, 4}, {DRIVER_POLY_CIRCLES, 200, 150, 4}},
        {{DRIVER_SPHERES, 160, 120, 4}, {DRIVER_SMALL_ELLIPSES, 200, 150, 4}},
        {{DRIVER_TILES, 160, 120, 4}, {DRIVER_SPHERES, 200, 150, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "methods " << c.a.method << " and " << c.b.method);
        const std::vector<Shot> a = alone(c.a, plain.path, false), b = alone(c.b, coloured.path, true);
        ASSERT_EQ(a.size(), (size_t)kFrames);
        ASSERT_EQ(b.size(), (size_t)kFrames);
        Looker first(c.a, plain.path, false), second(c.b, coloured.path, true);
        ASSERT_TRUE(first.ok() && first.model && second.ok() && second.model);
        for (int i = 0; i < kFrames; i++) {
            SCOPED_TRACE(testing::Message() << "frame " << i);
            const Shot sa = first.frame(i), sb = second.frame(i);
            EXPECT_TRUE(samePicture(sa.picture, a[i].picture));
            EXPECT_EQ(sa.points, a[i].points);
            EXPECT_TRUE(samePicture(sb.picture, b[i].picture));
            EXPECT_EQ(sb.points, b[i].points);
            // Each draws something of its own.
            EXPECT_NE(a[i].points, "0 points");
            EXPECT_NE(b[i].points, "0 points");
        }
    }
}
