// The preparation of a cloud made entirely of scan lines, where every
// point's k nearest lie on its own line and its normal comes from the wider
// neighbourhoods, beside the same cloud jittered off its lines: a terrain of
// hills sampled as lines of points 1 cm apart, the lines 20 cm apart, at 1
// thread and all. Prints the best of a few runs of each.
//   points_lines_bench [points]
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "make/worker_pool.h"
#include "platform/thread_count.h"
#include "points/point_prep.h"

namespace {

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

const double kAlong = 0.01, kAcross = 0.2;  // metres
const int kPerLine = 10000;

float terrain(double x, double y) { return (float)(2 * std::sin(x / 7) * std::cos(y / 5) + 0.5 * std::sin(x / 3 + y / 11)); }

// Point i of line i / kPerLine; jittered: moved by up to half the spacing
// each way, so that no lines are left.
std::vector<TreeNode> scanLines(size_t count, bool jittered) {
    std::vector<TreeNode> nodes(count, TreeNode());
    uint64_t s = 777;
    auto unit = [&]() {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return (double)(s >> 11) * (1.0 / 9007199254740992.0) - 0.5;
    };
    for (size_t i = 0; i < count; i++) {
        double x = (double)(i % kPerLine) * kAlong, y = (double)(i / kPerLine) * kAcross;
        if (jittered) x += unit() * kAlong, y += unit() * kAcross;
        nodes[i].center = {(float)x, (float)y, terrain(x, y)};
    }
    return nodes;
}

double bestSeconds(const std::vector<TreeNode>& base, int threads, std::vector<TreeNode>* result) {
    double best = 1e30;
    for (int run = 0; run < 3; run++) {
        std::vector<TreeNode> nodes = base;
        WorkerPool pool(threads);
        PointPrepOptions o;
        o.orient = ORIENT_UP;
        PointPrepReport report;
        const double t0 = now();
        if (!preparePoints(nodes.size(), nodes.data(), false, o, &pool, &report)) {
            std::fprintf(stderr, "preparation failed: %s\n", report.error.c_str());
            std::exit(1);
        }
        const double t = now() - t0;
        if (t < best) best = t;
        if (result) *result = nodes;
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const size_t count = argc > 1 ? (size_t)std::atoll(argv[1]) : 2000000;
    const int all = availableProcessorCount();
    std::printf("points %zu: lines of %d points %.0f cm apart, %.0f cm between lines; all threads: %d\n", count, kPerLine,
                kAlong * 100, kAcross * 100, all);
    const std::vector<TreeNode> lines = scanLines(count, false), jittered = scanLines(count, true);
    std::printf("%8s %10s %12s %10s %12s\n", "threads", "lines s", "jittered s", "ratio", "same bits");
    std::vector<TreeNode> first;
    for (int t : {1, all}) {
        std::vector<TreeNode> got;
        const double a = bestSeconds(lines, t, &got), b = bestSeconds(jittered, t, nullptr);
        if (first.empty()) first = got;
        const bool same = std::memcmp(first.data(), got.data(), sizeof(TreeNode) * got.size()) == 0;
        std::printf("%8d %10.3f %12.3f %10.2f %12s\n", t, a, b, a / b, same ? "yes" : "NO");
        std::fflush(stdout);
        if (all == 1) break;
    }
    return 0;
}
