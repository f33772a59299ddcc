// Written once and kept as it is (see brute_splat.h): do not tune.
#include "bench/viewer/brute_splat.h"

#include "encoding/format.h"
#include "encoding/tables.h"
#include "encoding/vec3.h"
#include "platform/platform.h"
#include "platform/run_threads.h"

#include <cstring>
#include <thread>

namespace {

// The leaves below one group, decoded as the traversal decodes them, so
// each point is exactly the centre the traversal hands a drawing method.
// The bench's own model is trusted: no extent checks.
void collectGroup(const uint8_t* frag, uint64_t pos, int count, bool hasOffset, Vec3f parentCenter,
                  float parentRadius, int recordSize, bool colors, BrutePoints* out) {
    uint64_t records = pos, child = 0;
    if (hasOffset) {
        child = pos + readU32BE(frag + pos);
        records = pos + 4;
    }
    for (int i = 0; i < count; i++) {
        const uint8_t* rec = frag + records + (uint64_t)i * recordSize;
        Vec3f c;
        float r;
        decodeSphere(parentCenter, parentRadius, recordSphereCode(rec), &c, &r);
        const int children = recordChildCode(rec) ? recordChildCode(rec) + 1 : 0;
        if (!children) {
            out->positions.push_back(c);
            out->normalCodes.push_back((uint16_t)recordNormalCode(rec));
            if (colors) out->colorCodes.push_back((uint16_t)recordColorCode(rec));
            continue;
        }
        const bool grandchildren = recordGrandchildFlag(rec) != 0;
        collectGroup(frag, child, children, grandchildren, c, r, recordSize, colors, out);
        child += (uint64_t)children * recordSize + (grandchildren ? 4 : 0);
    }
}

// Threads wait for each other between the passes by spinning on a shared
// count; the bench runs one thread per processor it may use. Every thread
// must start: one that runOnThreads leaves out would hold the others at the
// first barrier for good, which a benchmark may accept.
struct SpinBarrier {
    std::atomic<int> waiting{0};
    std::atomic<int> round{0};
    int threads = 1;
    void wait() {
        const int r = round.load(std::memory_order_acquire);
        if (waiting.fetch_add(1, std::memory_order_acq_rel) + 1 == threads) {
            waiting.store(0, std::memory_order_relaxed);
            round.store(r + 1, std::memory_order_release);
            return;
        }
        while (round.load(std::memory_order_acquire) == r) std::this_thread::yield();
    }
};

struct BruteFrame {
    const BrutePoints* points;
    SoftwareView view;
    std::atomic<uint64_t>* depth;
    uint32_t* image;
    size_t pixels;
    int threads;
    SpinBarrier barrier;
    std::atomic<int64_t> drawn{0};
    int64_t marks[4];  // clock at the start and after each pass, by thread 0
};

const uint64_t EMPTY_PIXEL = ~(uint64_t)0;

// Thread `worker`'s slice [begin, end) of n items.
void sliceOf(size_t n, int worker, int threads, size_t* begin, size_t* end) {
    *begin = n * (size_t)worker / (size_t)threads;
    *end = n * (size_t)(worker + 1) / (size_t)threads;
}

void bruteWork(void* context, int worker) {
    BruteFrame& f = *static_cast<BruteFrame*>(context);
    size_t begin, end;
    f.barrier.wait();
    if (worker == 0) f.marks[0] = systemClockCount();

    sliceOf(f.pixels, worker, f.threads, &begin, &end);
    for (size_t i = begin; i < end; i++) f.depth[i].store(EMPTY_PIXEL, std::memory_order_relaxed);
    f.barrier.wait();
    if (worker == 0) f.marks[1] = systemClockCount();

    const SoftwareView& v = f.view;
    const Vec3f* p = f.points->positions.data();
    const float width = (float)v.width, height = (float)v.height;
    int64_t drawn = 0;
    sliceOf(f.points->positions.size(), worker, f.threads, &begin, &end);
    for (size_t i = begin; i < end; i++) {
        // The pixel the z-buffer gives a splat of size 0: trunc(w + 0.5).
        const float iw = 1.0f / planeValue(v.w3, p[i]);
        const float zw = iw * planeValue(v.w2, p[i]) + 0.0f;  // + 0 turns -0 into +0
        if (!(zw >= 0.0f)) continue;
        const float xs = iw * planeValue(v.w0, p[i]) + 0.5f;
        const float ys = iw * planeValue(v.w1, p[i]) + 0.5f;
        if (!(xs > -1.0f && xs < width && ys > -1.0f && ys < height)) continue;
        const size_t pixel = (size_t)(int)ys * (size_t)v.width + (size_t)(int)xs;
        uint32_t bits;
        std::memcpy(&bits, &zw, 4);
        const uint64_t key = (uint64_t)bits << 32 | (uint64_t)i;
        std::atomic<uint64_t>& d = f.depth[pixel];
        uint64_t old = d.load(std::memory_order_relaxed);
        while (key < old && !d.compare_exchange_weak(old, key, std::memory_order_relaxed)) {
        }
        drawn++;
    }
    f.drawn.fetch_add(drawn, std::memory_order_relaxed);
    f.barrier.wait();
    if (worker == 0) f.marks[2] = systemClockCount();

    const uint16_t* normals = f.points->normalCodes.data();
    const uint16_t* colors = f.points->colorCodes.empty() ? nullptr : f.points->colorCodes.data();
    sliceOf(f.pixels, worker, f.threads, &begin, &end);
    for (size_t i = begin; i < end; i++) {
        const uint64_t key = f.depth[i].load(std::memory_order_relaxed);
        if (key == EMPTY_PIXEL) {
            f.image[i] = 0;
            continue;
        }
        const uint32_t index = (uint32_t)key;
        f.image[i] = shadeSplat(v, &NormalTable[normals[index]].x, colors ? &ColorTable[colors[index]].r : nullptr);
    }
    f.barrier.wait();
    if (worker == 0) f.marks[3] = systemClockCount();
}

}  // namespace

bool readLeafPoints(const SplatModel& model, BrutePoints* points) {
    *points = BrutePoints();
    int colorTrees = 0;
    for (const uint8_t* frag : model.treeFragments) {
        const bool colors = (frag[LV_FLAGS_OFFSET + 3] & FLAG_COLORS) != 0;
        colorTrees += colors;
        const int recordSize = colors ? LV_COLOR_RECORD_SIZE : LV_RECORD_SIZE;
        const uint32_t leaves = readU32BE(frag + LV_POINTS_OFFSET);
        const int rootChildren = (int)readU32BE(frag + LV_ROOT_CHILDREN_OFFSET);
        const Vec3f center = {readF32BE(frag + LV_ROOT_CENTER_OFFSET), readF32BE(frag + LV_ROOT_CENTER_OFFSET + 4),
                              readF32BE(frag + LV_ROOT_CENTER_OFFSET + 8)};
        // The root's group starts with the offset word when a child of the
        // root has children, that is when there are more leaves than children.
        collectGroup(frag, LV_ROOT_GROUP_OFFSET, rootChildren, leaves > (uint32_t)rootChildren, center,
                     readF32BE(frag + LV_ROOT_RADIUS_OFFSET), recordSize, colors, points);
    }
    if (colorTrees != 0 && colorTrees != (int)model.treeFragments.size()) {
        *points = BrutePoints();
        return false;
    }
    return true;
}

int64_t BruteSplatter::draw(const BrutePoints& points, const View& frameView, int threads, BruteTimes* times) {
    BruteFrame f;
    softwareViewFromView(&f.view, frameView, true);
    width_ = f.view.width;
    height_ = f.view.height;
    f.pixels = (size_t)width_ * (size_t)height_;
    if (depthSize_ != f.pixels) {
        depth_.reset(new std::atomic<uint64_t>[f.pixels]);
        depthSize_ = f.pixels;
        image_.assign(f.pixels, 0);
    }
    f.points = &points;
    f.depth = depth_.get();
    f.image = image_.data();
    f.threads = threads < 1 ? 1 : threads;
    f.barrier.threads = f.threads;
    runOnThreads(f.threads, bruteWork, &f);
    const double frequency = (double)systemClockFrequency();
    times->clear = (double)(f.marks[1] - f.marks[0]) / frequency;
    times->splat = (double)(f.marks[2] - f.marks[1]) / frequency;
    times->resolve = (double)(f.marks[3] - f.marks[2]) / frequency;
    return f.drawn.load();
}
