// The preparation of point clouds: time and peak memory of 10 M points with
// the orientation up and over the neighbour graph, the tree and the file
// after it, the scaling over threads, and beside it the normal estimation of
// Open3D (Debian's python3-open3d, run through /usr/bin/python3) on the same
// points, k and threads when that is installed.
//   points_prep_bench [points] [k]
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/points/lumpy_torus.h"
#include "bench/points/open3d_normals.h"
#include "make/splat_tree.h"
#include "make/worker_pool.h"
#include "platform/thread_count.h"
#include "points/point_prep.h"

namespace {

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

std::vector<TreeNode> lumpyTorusNodes(size_t count) {
    std::vector<TreeNode> nodes(count, TreeNode());
    lumpyTorus(count, [&](size_t i, float x, float y, float z, double, double) { nodes[i].center = {x, y, z}; });
    return nodes;
}

// Kilobytes of a /proc/self/status line, or -1.
long statusKb(const char* field) {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long kb = -1;
    const size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, field, n) == 0) kb = std::atol(line + n + 1);
    std::fclose(f);
    return kb;
}

// Starts a new peak of the resident set at its present size.
void resetPeak() {
    if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
}

struct Run {
    double prep = 0, tree = 0;
    double peakBytesPerPoint = 0;  // of the preparation, the node records included
    size_t kept = 0;
};

Run runOnce(const std::vector<TreeNode>& base, PointOrient orient, int threads, int k, bool withTree) {
    Run r;
    const size_t n = base.size();
    TreeNode* nodes = (TreeNode*)std::malloc(sizeof(TreeNode) * n);
    if (!nodes) return r;
    std::memcpy(nodes, base.data(), sizeof(TreeNode) * n);
    WorkerPool pool(threads);
    PointPrepOptions o;
    o.orient = orient;
    o.neighbours = k;
    PointPrepReport report;
    resetPeak();
    const long before = statusKb("VmRSS");
    const double t0 = now();
    if (!preparePoints(n, nodes, false, o, &pool, &report)) {
        std::fprintf(stderr, "preparation failed: %s\n", report.error.c_str());
        std::free(nodes);
        return r;
    }
    r.prep = now() - t0;
    const long peak = statusKb("VmHWM");
    r.peakBytesPerPoint = ((double)(peak - before) * 1024 + (double)sizeof(TreeNode) * (double)n) / (double)n;
    r.kept = n - report.duplicates;
    if (!withTree) {
        std::free(nodes);
        return r;
    }
    // The tree and the file, as LumvekMake makes them.
    const std::string out = "/tmp/points_prep_bench_" + std::to_string(getpid()) + ".lv";
    const double t1 = now();
    // Printing of the tree's stages goes to standard output with the figures.
    SplatTree tree((int)n, nodes, false);
    tree.pool = &pool;
    if (tree.init() && tree.build()) tree.write(out.c_str(), "");
    r.tree = now() - t1;
    unlink(out.c_str());
    return r;
}


}  // namespace

int main(int argc, char** argv) {
    const size_t count = argc > 1 ? (size_t)std::atoll(argv[1]) : 10000000;
    const int k = argc > 2 ? std::atoi(argv[2]) : 16;
    const int all = availableProcessorCount();
    std::printf("points %zu, k %d, all threads: %d\n", count, k, all);
    const std::vector<TreeNode> base = lumpyTorusNodes(count);

    const bool open3d = haveOpen3d();
    std::string raw;
    if (open3d) {
        raw = "/tmp/points_prep_bench_" + std::to_string(getpid()) + ".xyz";
        FILE* f = std::fopen(raw.c_str(), "wb");
        for (const TreeNode& n : base) std::fwrite(&n.center, sizeof(float), 3, f);
        std::fclose(f);
    } else {
        std::printf("Open3D is not installed (apt-get install python3-open3d): its column is left out.\n");
    }

    std::fflush(stdout);
    const Run up = runOnce(base, ORIENT_UP, all, k, true);
    const Run autoRun = runOnce(base, ORIENT_AUTO, all, k, true);
    std::printf("\n%-28s %10s %10s %10s %14s\n", "all threads", "prep s", "tree+file", "total s", "peak B/point");
    std::printf("%-28s %10.2f %10.2f %10.2f %14.1f\n", "orient up", up.prep, up.tree, up.prep + up.tree, up.peakBytesPerPoint);
    std::printf("%-28s %10.2f %10.2f %10.2f %14.1f\n", "orient auto", autoRun.prep, autoRun.tree, autoRun.prep + autoRun.tree,
                autoRun.peakBytesPerPoint);

    std::printf("\n%8s %12s %10s %14s %12s\n", "threads", "prep up s", "speed-up", "open3d s", "ours/open3d");
    double one = 0;
    std::vector<int> counts = {1, 2, 4, 8};
    if (all != 1 && all != 2 && all != 4 && all != 8) counts.push_back(all);
    for (int t : counts) {
        const Run r = runOnce(base, ORIENT_UP, t, k, false);
        if (t == 1) one = r.prep;
        const double o = open3d ? open3dNormalSeconds(raw, t, k) : -1;
        if (o > 0)
            std::printf("%8d %12.2f %10.2f %14.2f %12.2f\n", t, r.prep, one / r.prep, o, r.prep / o);
        else
            std::printf("%8d %12.2f %10.2f %14s %12s\n", t, r.prep, one / r.prep, "-", "-");
        std::fflush(stdout);
    }
    if (open3d) unlink(raw.c_str());
    return 0;
}
