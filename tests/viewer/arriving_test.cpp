// A model whose bytes arrive piece by piece (ResidentRanges): each frame
// draws what is there and lists the child groups it would have read; fed
// those, frame after frame, it ends at the picture of the whole file. Bytes
// not there are poisoned in a sanitized build, so a walk that reads one
// fails there.
#include "model/model_bytes.h"
#include "viewer_fixture.h"

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct Shot {
    HeadlessImage picture;
    std::string points;  // "N points" of the status text
};

class Watcher : public HeadlessViewer {
public:
    Watcher(DriverId method, int threads) : HeadlessViewer(200, 150) {
        context->drawing.setThreads(threads);
        driverId = method;
        setShowLight(false);
        setShowRefinement(false);
    }
    void show(SplatModel* m) {
        setModel(m);
        if (!model) return;
        reset(false);
        firstFrame = false;
        stopRefinement();
        camera.current.position = {0.1f, -0.2f, 1.8f};
    }
    Shot frame() {
        model->threshold = model->savedThreshold = 1;
        renderFrame();
        const std::string stats = statsTexts.empty() ? "" : statsTexts.back();
        return {window(), stats.substr(0, stats.find(','))};
    }
};

bool samePicture(const HeadlessImage& a, const HeadlessImage& b) {
    return a.width == b.width && a.height == b.height && a.rgba == b.rgba;
}

}  // namespace

TEST(ArrivingModel, FedTheGroupsItAsksForItConvergesToTheWholeFilesPicture) {
    SurfaceFile file(20000, "arriving.lv");
    const std::vector<uint8_t> all = fileBytes(file.path);
    ASSERT_GT(all.size(), 4096u);
    const struct {
        DriverId method;
        int threads;
        size_t prefix;      // bytes there before the first frame
        size_t perFrame;    // wanted ranges fed after each frame, nearest first
    } cases[] = {
        {DRIVER_ZBUFFER, 1, 4096, 1000000},
        {DRIVER_ZBUFFER, 4, 2048, 40},  // a model still arriving walks on one thread
        {DRIVER_TILES, 1, 200, 20},     // the headers and the root group alone
        {DRIVER_POINTS, 1, 4096, 8},
        {DRIVER_SMALL_ELLIPSES, 1, 1024, 1000000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "method " << c.method << ", prefix " << c.prefix << ", " << c.perFrame
                                        << " ranges a frame");
        Watcher whole(c.method, c.threads), arriving(c.method, c.threads);
        ASSERT_TRUE(whole.ok() && arriving.ok()) << "no off-screen OpenGL context";
        whole.show(file.open());
        ASSERT_NE(whole.model, nullptr);
        whole.makeCurrent();
        const Shot expected = whole.frame();
        EXPECT_TRUE(whole.context->walk.wanted.empty());

        std::unique_ptr<ResidentRanges> bytes(new ResidentRanges((int64_t)all.size()));
        ResidentRanges* resident = bytes.get();
        ASSERT_TRUE(resident->add(0, all.data(), c.prefix));
        arriving.show(SplatModel::open(std::move(bytes), file.path.c_str()));
        ASSERT_NE(arriving.model, nullptr);
        arriving.makeCurrent();

        std::vector<int> drawn;
        Shot last;
        for (int frame = 0; frame < 400; frame++) {
            last = arriving.frame();
            drawn.push_back(std::atoi(last.points.c_str()));
            const std::vector<ByteRange> wanted = arriving.context->walk.wanted;
            if (wanted.empty()) break;
            for (size_t i = 0; i < wanted.size() && i < c.perFrame; i++) {
                const ByteRange& r = wanted[i];
                ASSERT_LE(r.offset + r.length, all.size());
                EXPECT_FALSE(resident->holds(r.offset, r.length)) << "asked for bytes that are there";
                ASSERT_TRUE(resident->add(r.offset, all.data() + r.offset, r.length));
            }
        }
        EXPECT_TRUE(arriving.context->walk.wanted.empty()) << "still asking after " << drawn.size() << " frames";
        EXPECT_GT(drawn.size(), 2u) << "the prefix alone held the frame";
        EXPECT_TRUE(samePicture(last.picture, expected.picture));
        EXPECT_EQ(last.points, expected.points);
        EXPECT_GT(drawn.front(), 0) << "nothing drawn from the prefix";
    }
}
