// Whole frames through the headless shell at 1024 x 768: frame time and
// splats per second by drawing method at thresholds 8 and 1 (and the time of
// each method's first frame, at threshold 8 the first of its viewer), a rotation
// dragged for 5 s through the real event loop at a target of 8 frames per
// second, whose median frame time the control law should hold near 125 ms;
// between them a table of the software methods by thread count, and the
// software methods side by side with the brute-force splatter
// (brute_splat.h) at 1024 x 768 and 4096 x 3072. First, each
// software method's first frame in a process of its own against its warm
// frames, with the model opened before the viewer and set into a running
// one, and the tile method's first frame after the z-buffer's.
//
//   bench_viewer_frames [model.lv]
//   bench_viewer_frames --threads model.lv     (the table by thread count alone)
//   bench_viewer_frames --counted model.lv     (three frames each of the z-buffer
//                                               and the tiles at threshold 1, after
//                                               one warm-up: a run to count
//                                               instructions in, e.g. under callgrind
//                                               with --toggle-collect='*renderCountedFrame*')
//   bench_viewer_frames --brute model.lv [out]  (the brute-force table alone;
//       with `out` also out-brute.png and out-zbuffer.png of 1024 x 768)
//
// Without a path it makes (once) a 10-million-point model in the current
// folder with LumvekGenMesh and LumvekMake. Mesa's rasterizer is held to one
// thread (LP_NUM_THREADS=1) unless the environment says otherwise.
#include "bench/viewer/brute_splat.h"
#include "headless/headless_viewer.h"
#include "headless/png_file.h"
#include "model/splat_model.h"
#include "platform/platform.h"
#include "platform/output_file.h"
#include "platform/thread_count.h"

#include <sys/stat.h>
#include "viewer/frame_context.h"
#include "render/driver_table.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include "bench/bench_model.h"

namespace {

const int kWidth = 1024, kHeight = 768;

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

const char* methodName(int id) {
    switch (id) {
    case DRIVER_POINTS: return "points";
    case DRIVER_QUADS: return "quads";
    case DRIVER_ZBUFFER: return "z-buffer";
    case DRIVER_TILES: return "tiles";
    case DRIVER_OPTIMAL: return "optimal";
    default: return "?";
    }
}

// Kept out of line so that an instruction count can be limited to it.
__attribute__((noinline)) void renderCountedFrame(Viewer* viewer) { viewer->renderFrame(); }

// A viewer showing the model alone, from its home view, at 8 frames/s.
void prepare(Viewer* viewer, int driverId, SplatModel* model) {
    viewer->driverId = driverId;
    viewer->setShowLight(false);
    viewer->setShowRefinement(false);
    viewer->setTargetFrameRate(8);
    viewer->setModel(model);
    viewer->reset(false);
    viewer->firstFrame = false;
}

void prepare(Viewer* viewer, int driverId, const std::string& path) {
    prepare(viewer, driverId, SplatModel::open(path.c_str()));
}

// Frames at a fixed threshold: refinement frames leave it alone.
void fixedThreshold(const std::string& path) {
    std::printf("\nWhole frames, home view, %d x %d (median of 5 after one warm-up)\n", kWidth, kHeight);
    for (int id : {DRIVER_ZBUFFER, DRIVER_TILES, DRIVER_POINTS, DRIVER_QUADS}) {
        HeadlessViewer viewer(kWidth, kHeight);
        if (!viewer.ok()) return;
        prepare(&viewer, id, path);
        for (float threshold : {8.0f, 1.0f}) {
            viewer.model->threshold = viewer.model->savedThreshold = threshold;
            std::vector<double> times;
            double first = 0;
            int drawn = 0;
            for (int i = 0; i < 6; i++) {
                const int64_t t0 = systemClockCount();
                viewer.renderFrame();
                const int64_t t1 = systemClockCount();
                const double t = (double)(t1 - t0) / systemClockFrequency();
                if (i)
                    times.push_back(t);
                else
                    first = t;
                drawn = viewer.pointsDrawn;
            }
            const double t = median(times);
            std::printf("  %-9s threshold %2.0f: %9d splats, %8.1f ms, %6.2f M splats/s (first frame %.1f ms)\n",
                        methodName(id), threshold, drawn, t * 1e3, drawn / t / 1e6, first * 1e3);
            std::fflush(stdout);
        }
    }
}

// The software methods at threshold 1 on 1, 2, 4, 8 and 15 threads, set on
// the viewer's drawing context.
void threadTable(const std::string& path) {
    std::printf("\nThreshold 1 by thread count (median of 5 after one warm-up; speed-up over 1 thread)\n");
    std::printf("  %-9s %14s %14s %14s %14s %14s\n", "threads", "1", "2", "4", "8", "15");
    for (int id : {DRIVER_ZBUFFER, DRIVER_TILES, DRIVER_OPTIMAL}) {
        HeadlessViewer viewer(kWidth, kHeight);
        if (!viewer.ok()) return;
        prepare(&viewer, id, path);
        viewer.model->threshold = viewer.model->savedThreshold = 1;
        std::printf("  %-9s", methodName(id));
        double one = 0;
        for (int threads : {1, 2, 4, 8, 15}) {
            viewer.context->drawing.setThreads(threads);
            std::vector<double> times;
            for (int i = 0; i < 6; i++) {
                const int64_t t0 = systemClockCount();
                viewer.renderFrame();
                if (i) times.push_back((double)(systemClockCount() - t0) / systemClockFrequency());
            }
            const double t = median(times);
            if (threads == 1) one = t;
            std::printf(" %5.1f ms %3.1fx", t * 1e3, one / t);
        }
        std::printf("\n");
        std::fflush(stdout);
    }
}

// Few frames, at threshold 1, for an instruction count: the z-buffer's and
// the tiles', each after one frame that readies its memory.
void countedFrames(const std::string& path) {
    for (int id : {DRIVER_ZBUFFER, DRIVER_TILES}) {
        HeadlessViewer viewer(kWidth, kHeight);
        if (!viewer.ok()) return;
        prepare(&viewer, id, path);
        viewer.model->threshold = viewer.model->savedThreshold = 1;
        viewer.renderFrame();
        for (int i = 0; i < 3; i++) renderCountedFrame(&viewer);
        std::printf("  %-9s threshold 1: %d splats\n", methodName(id), (int)viewer.pointsDrawn);
    }
}

// A viewer that keeps the view of its last frame, for the brute force.
class ViewKeeper : public HeadlessViewer {
public:
    View lastView = {};
    ViewKeeper(int width, int height) : HeadlessViewer(width, height) {}
    void beginDriverFrame(const View& view, bool hasColor) override {
        lastView = view;
        HeadlessViewer::beginDriverFrame(view, hasColor);
    }
};

struct MethodFrames {
    double seconds = 0;
    int splats = 0;
};

// Five frames after one warm-up, at the viewer's current settings.
MethodFrames methodFrames(HeadlessViewer* viewer, int id, int threads) {
    viewer->driverId = (DriverId)id;
    viewer->context->drawing.setThreads(threads);
    std::vector<double> times;
    MethodFrames m;
    for (int i = 0; i < 6; i++) {
        const int64_t t0 = systemClockCount();
        viewer->renderFrame();
        if (i) times.push_back((double)(systemClockCount() - t0) / systemClockFrequency());
        m.splats = viewer->pointsDrawn;
    }
    m.seconds = median(times);
    return m;
}

struct BruteFrames {
    BruteTimes times;  // the medians of each pass and of the whole
    double total = 0;
    int64_t points = 0;
};

BruteFrames bruteFrames(BruteSplatter* splatter, const BrutePoints& points, const View& view, int threads) {
    std::vector<double> clear, splat, resolve, total;
    BruteFrames b;
    for (int i = 0; i < 6; i++) {
        BruteTimes t;
        b.points = splatter->draw(points, view, threads, &t);
        if (!i) continue;
        clear.push_back(t.clear);
        splat.push_back(t.splat);
        resolve.push_back(t.resolve);
        total.push_back(t.total());
    }
    b.times = {median(clear), median(splat), median(resolve)};
    b.total = median(total);
    return b;
}

bool covered(const uint8_t* rgba) { return rgba[0] | rgba[1] | rgba[2]; }

bool writeImage(const std::string& path, const HeadlessImage& image) {
    OutputFile* out = openOutputFile(path.c_str());
    std::string error;
    if (out && writePng(out, image, &error)) return true;
    std::fprintf(stderr, "Couldn't write %s: %s\n", path.c_str(), out ? error.c_str() : "can't create it");
    return false;
}

// The brute force's picture against the z-buffer's: pixels covered by each,
// by both, and covered by both with the same value, and the mean green of
// the covered pixels (where the z-buffer draws leaves, as at 4096 x 3072,
// the two means agree). With `out`, both pictures as PNG files.
void comparePictures(const BruteSplatter& splatter, const HeadlessImage& zbuffer, const std::string& out) {
    HeadlessImage brute;
    brute.width = splatter.width();
    brute.height = splatter.height();
    brute.rgba.resize(splatter.image().size() * 4);
    // The image is in the glBlit layout: bytes R, G, B, A.
    std::memcpy(brute.rgba.data(), splatter.image().data(), brute.rgba.size());
    if (zbuffer.width != brute.width || zbuffer.height != brute.height) return;
    int64_t onlyBrute = 0, onlyZ = 0, both = 0, same = 0;
    double greenBrute = 0, greenZ = 0;
    for (int y = 0; y < brute.height; y++)
        for (int x = 0; x < brute.width; x++) {
            const uint8_t *b = brute.pixel(x, y), *z = zbuffer.pixel(x, y);
            const bool cb = covered(b), cz = covered(z);
            onlyBrute += cb && !cz;
            onlyZ += cz && !cb;
            both += cb && cz;
            same += cb && cz && b[0] == z[0] && b[1] == z[1] && b[2] == z[2];
            greenBrute += cb ? b[1] : 0;
            greenZ += cz ? z[1] : 0;
        }
    const int64_t coveredBrute = both + onlyBrute, coveredZ = both + onlyZ;
    std::printf("  %d x %d pictures: %lld pixels covered by both (%lld of them the same colour), %lld by the "
                "brute force alone, %lld by the z-buffer alone; mean green %.1f brute force, %.1f z-buffer\n",
                brute.width, brute.height, (long long)both, (long long)same, (long long)onlyBrute, (long long)onlyZ,
                coveredBrute ? greenBrute / (double)coveredBrute : 0.0, coveredZ ? greenZ / (double)coveredZ : 0.0);
    if (!out.empty() && writeImage(out + "-brute.png", brute) && writeImage(out + "-zbuffer.png", zbuffer))
        std::printf("  wrote %s-brute.png and %s-zbuffer.png\n", out.c_str(), out.c_str());
}

// The software methods at threshold 1 against the brute force on the same
// view, size and threads: 1 thread and all the process may use.
void bruteForceTable(const std::string& path, const std::string& out) {
    SplatModel* model = SplatModel::open(path.c_str());
    if (!model) return;
    BrutePoints points;
    const int64_t t0 = systemClockCount();
    const bool read = readLeafPoints(*model, &points);
    const double readSeconds = (double)(systemClockCount() - t0) / systemClockFrequency();
    const int64_t leaves = model->leafPointCount;
    model->release();
    delete model;
    if (!read || points.positions.size() != (size_t)leaves || points.positions.size() > UINT32_MAX) {
        std::printf("\nBrute force: read %zu of %lld leaves, can't compare\n", points.positions.size(),
                    (long long)leaves);
        return;
    }
    const int all = threadCountFromEnvironment();
    std::printf("\nThreshold 1 against the brute force (%zu leaves decoded in %.1f s; medians of 5 after one "
                "warm-up;\nframe times for the methods, clear + splat + resolve for the brute force)\n",
                points.positions.size(), readSeconds);
    std::printf("  %-11s %7s %21s %21s %37s %9s %9s\n", "size", "threads", "z-buffer", "tiles",
                "brute force (clear/splat/resolve)", "z/brute", "tiles/br");
    BruteSplatter splatter;
    const int sizes[2][2] = {{1024, 768}, {4096, 3072}};
    for (const auto& size : sizes) {
        ViewKeeper viewer(size[0], size[1]);
        if (!viewer.ok()) return;
        prepare(&viewer, DRIVER_ZBUFFER, path);
        viewer.model->threshold = viewer.model->savedThreshold = 1;
        for (int threads : {1, all}) {
            const MethodFrames z = methodFrames(&viewer, DRIVER_ZBUFFER, threads);
            const HeadlessImage zbufferPicture = viewer.window();
            const MethodFrames t = methodFrames(&viewer, DRIVER_TILES, threads);
            const BruteFrames b = bruteFrames(&splatter, points, viewer.lastView, threads);
            char dims[32];
            std::snprintf(dims, sizeof dims, "%d x %d", size[0], size[1]);
            std::printf("  %-11s %7d %7.1f ms %8.2f M %7.1f ms %8.2f M %7.1f ms (%.1f/%.1f/%.1f) %6.2f M %8.2fx %8.2fx\n",
                        dims, threads, z.seconds * 1e3, z.splats / 1e6, t.seconds * 1e3, t.splats / 1e6,
                        b.total * 1e3, b.times.clear * 1e3, b.times.splat * 1e3, b.times.resolve * 1e3,
                        b.points / 1e6, z.seconds / b.total, t.seconds / b.total);
            std::fflush(stdout);
            if (threads == all) comparePictures(splatter, zbufferPicture, size[0] == 1024 ? out : "");
            if (all == 1) break;
        }
    }
}

// Six frames: the first against the median of the other five.
void printFirstAgainstWarm(HeadlessViewer* viewer, const char* name, const char* note) {
    std::vector<double> times;
    for (int i = 0; i < 6; i++) {
        const int64_t t0 = systemClockCount();
        viewer->renderFrame();
        times.push_back((double)(systemClockCount() - t0) / systemClockFrequency());
    }
    const double first = times[0];
    times.erase(times.begin());
    const double warm = median(times);
    std::printf("  %-9s first %6.1f ms, warm %6.1f ms: %.2f warm frames%s\n", name, first * 1e3, warm * 1e3,
                first / warm, note);
    std::fflush(stdout);
}

// Frames of one method at threshold 1 in a viewer of a process that has
// drawn nothing before: the first pays for every page the method touches
// for the first time. With `early` the model is opened before the viewer,
// as LumvekShot and the shells given a model do, so that its memory is
// readied while the context is made; else it is set into a running viewer,
// as when it is opened from the menu, and readied beside the first frame.
void firstFrames(const std::string& path, int id, bool early) {
    SplatModel* model = nullptr;
    if (early) {
        model = SplatModel::open(path.c_str());
        if (!model) return;
    }
    HeadlessViewer viewer(kWidth, kHeight);
    if (!viewer.ok()) {
        if (model) model->release();
        delete model;
        return;
    }
    if (early)
        prepareDrawingMethod(&viewer.context->drawing,
                             {id, 1.0f, model->leafPointCount, model->mappedData, model->fileSize, kWidth, kHeight},
                             viewer.context->drawing.threads);
    if (early)
        prepare(&viewer, id, model);
    else
        prepare(&viewer, id, path);
    viewer.model->threshold = viewer.model->savedThreshold = 1;
    printFirstAgainstWarm(&viewer, methodName(id), early ? " (model opened first)" : " (model set into the viewer)");
}

// The tile method's first frames after warm frames of the z-buffer in the
// same viewer: a switch of method, which takes over the records' memory.
void switchedFrames(const std::string& path) {
    HeadlessViewer viewer(kWidth, kHeight);
    if (!viewer.ok()) return;
    prepare(&viewer, DRIVER_ZBUFFER, path);
    viewer.model->threshold = viewer.model->savedThreshold = 1;
    for (int i = 0; i < 3; i++) viewer.renderFrame();
    viewer.driverId = DRIVER_TILES;
    printFirstAgainstWarm(&viewer, "tiles", " (after the z-buffer's)");
}

// Each method's first frames in a process of its own.
void firstFrameTable(const char* self, const std::string& path) {
    const char* set = std::getenv("LUMVEK_THREADS");
    std::printf("\nFirst frame of a fresh process at threshold 1 against its warm frames (median of 5)\n");
    for (const char* threads : {"1", "8"}) {
        std::printf("  %s thread%s:\n", threads, threads[1] || threads[0] != '1' ? "s" : "");
        std::fflush(stdout);
        for (const char* mode : {"--first", "--first-set"})
            for (int id : {DRIVER_ZBUFFER, DRIVER_TILES}) {
                const std::string command = "LUMVEK_THREADS=" + std::string(threads) + " '" + self + "' " + mode + " " +
                                            std::to_string(id) + " '" + path + "'";
                if (std::system(command.c_str()) != 0) std::printf("  (%s failed)\n", methodName(id));
            }
        const std::string command =
            "LUMVEK_THREADS=" + std::string(threads) + " '" + self + "' --switch '" + path + "'";
        if (std::system(command.c_str()) != 0) std::printf("  (switch failed)\n");
    }
    if (set) setenv("LUMVEK_THREADS", set, 1);
}

// A shell that notes the wall time of every completed frame.
class RotationShell : public HeadlessViewer {
public:
    std::vector<double> frameSeconds;
    std::vector<float> thresholds;
    int aborted = 0;
    RotationShell() : HeadlessViewer(kWidth, kHeight) {}
    void showStats(const char* text) override {
        HeadlessViewer::showStats(text);
        double seconds = 0;
        if (std::sscanf(text, "%*d points, %lf sec.", &seconds) == 1) {
            frameSeconds.push_back(seconds);
            thresholds.push_back(model->threshold);
        }
    }
    void endDriverFrame(bool wasAborted) override {
        aborted += wasAborted;
        HeadlessViewer::endDriverFrame(wasAborted);
    }
};

void rotation(const std::string& path) {
    std::printf("\nRotation dragged for 5 s, target 8 frames/s (125 ms; within 25 %%: 94 .. 156 ms)\n");
    for (int id : {DRIVER_ZBUFFER, DRIVER_TILES, DRIVER_OPTIMAL}) {
        RotationShell viewer;
        if (!viewer.ok()) return;
        prepare(&viewer, id, path);
        viewer.renderFrame();  // the picture before the hand moves

        const int64_t f = systemClockFrequency();
        const int64_t start = systemClockCount() + f / 10;
        const PointerButtons left = {true, false, false, false}, none = {false, false, false, false};
        HeadlessEvent e = pointerEvent(HeadlessEventKind::Press, 312, 384, left);
        e.at = start;
        viewer.post(e);
        // A steady sideways drag, one motion event every 20 ms.
        const int steps = 250;
        for (int i = 1; i <= steps; i++) {
            e = pointerEvent(HeadlessEventKind::Motion, 312 + i * 400 / steps, 384 + (i % 50) - 25, left);
            e.at = start + (int64_t)i * f / 50;
            viewer.post(e);
        }
        e = pointerEvent(HeadlessEventKind::Release, 712, 384, none);
        e.at = start + 5 * f;
        viewer.post(e);
        e = quitEvent();
        e.at = start + 5 * f;
        viewer.post(e);
        const size_t before = viewer.frameSeconds.size();
        viewer.run();

        std::vector<double> times(viewer.frameSeconds.begin() + before, viewer.frameSeconds.end());
        const double m = median(times);
        const float last = viewer.thresholds.empty() ? 0.0f : viewer.thresholds.back();
        // At the finest level a frame can only be faster than the target.
        const char* verdict = m >= 0.09375 && m <= 0.15625 ? "within target"
                              : m < 0.09375 && last <= 1.0f ? "faster than the target at the finest level"
                                                            : "OUTSIDE target";
        std::printf("  %-9s %3zu frames, %d abandoned, median %6.1f ms (%s), threshold at the end %.1f\n",
                    methodName(id), times.size(), viewer.aborted, m * 1e3, verdict, last);
        std::fflush(stdout);
    }
}

}  // namespace

int main(int argc, char** argv) {
    setenv("LP_NUM_THREADS", "1", 0);
    if (argc == 4 && (std::string(argv[1]) == "--first" || std::string(argv[1]) == "--first-set")) {
        firstFrames(argv[3], std::atoi(argv[2]), std::string(argv[1]) == "--first");
        return 0;
    }
    if (argc == 3 && std::string(argv[1]) == "--threads") {
        threadTable(argv[2]);
        return 0;
    }
    if (argc == 3 && std::string(argv[1]) == "--counted") {
        countedFrames(argv[2]);
        return 0;
    }
    if ((argc == 3 || argc == 4) && std::string(argv[1]) == "--brute") {
        bruteForceTable(argv[2], argc == 4 ? argv[3] : "");
        return 0;
    }
    if (argc == 3 && std::string(argv[1]) == "--switch") {
        switchedFrames(argv[2]);
        return 0;
    }
    std::string path = argc > 1 ? argv[1] : "bench_10m.lv";
    if (argc <= 1 && !ensureBenchModel(path)) return 1;
    SplatModel* probe = SplatModel::open(path.c_str());
    if (!probe) return 1;
    std::printf("%s: %lld leaf points, %.1f MB\n", path.c_str(), (long long)probe->leafPointCount,
                probe->fileSize / 1e6);
    probe->release();
    delete probe;
    firstFrameTable(argv[0], path);
    fixedThreshold(path);
    threadTable(path);
    bruteForceTable(path, "");
    rotation(path);
    return 0;
}
