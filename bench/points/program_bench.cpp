// The whole of LumvekPoints on a large cloud: reading, neighbours, normals,
// sizes, the tree and the file, run as the real program in a child process,
// with the orientation up and over the neighbour graph, at 1, 2, 4, 8 (those
// of them the processors allow) and all threads (LUMVEK_THREADS). Prints the
// wall time and the child's peak resident set a point, and checks that every
// thread count writes the same bytes. Beside it, when Debian's
// python3-open3d is installed, Open3D's estimate_normals on the same points
// with the same k and threads, and our whole program's time over it. With a
// third argument the cloud is written there and kept, so that runs of the
// program on its own can be compared.
//   points_program_bench [points] [LumvekPoints] [cloud.ply]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/points/lumpy_torus.h"
#include "bench/points/open3d_normals.h"
#include "platform/thread_count.h"
#include "tests/points/point_files.h"

namespace {

// The preparation's default, given to both sides.
const int kNeighbours = 16;

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// The benchmarks' torus, with colours by its angles.
TestCloud lumpyTorusCloud(size_t count) {
    TestCloud c;
    c.xyz.resize(3 * count);
    c.rgb.resize(3 * count);
    lumpyTorus(count, [&](size_t i, float x, float y, float z, double u, double v) {
        c.xyz[3 * i] = x;
        c.xyz[3 * i + 1] = y;
        c.xyz[3 * i + 2] = z;
        c.rgb[3 * i] = (uint8_t)(128 + 127 * std::cos(u));
        c.rgb[3 * i + 1] = (uint8_t)(128 + 127 * std::sin(v));
        c.rgb[3 * i + 2] = 128;
    });
    return c;
}

std::string readAll(const std::string& path) {
    std::string s;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return s;
    char buffer[1 << 16];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) s.append(buffer, n);
    std::fclose(f);
    return s;
}

struct Run {
    bool ok = false;
    double seconds = 0;
    double peakBytes = 0;  // the child's largest resident set
};

// Runs program [orient] in out with LUMVEK_THREADS set, its output thrown away.
Run runProgram(const char* program, const char* orient, int threads, const std::string& in, const std::string& out) {
    Run r;
    const double t0 = now();
    const pid_t child = fork();
    if (child < 0) return r;
    if (child == 0) {
        setenv("LUMVEK_THREADS", std::to_string(threads).c_str(), 1);
        if (!freopen("/dev/null", "w", stdout)) _exit(127);
        const std::string k = std::to_string(kNeighbours);
        execl(program, program, "--orient", orient, "-k", k.c_str(), in.c_str(), out.c_str(), (char*)nullptr);
        _exit(127);
    }
    int status = 0;
    struct rusage usage;
    if (wait4(child, &status, 0, &usage) != child) return r;
    r.seconds = now() - t0;
    r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    r.peakBytes = (double)usage.ru_maxrss * 1024;
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    const size_t count = argc > 1 ? (size_t)std::atoll(argv[1]) : 10000000;
    const char* program = argc > 2 ? argv[2] : LUMVEK_POINTS_PROGRAM;
    const int all = availableProcessorCount();
    const bool keep = argc > 3;
    const std::string in = keep ? argv[3] : "/tmp/points_program_bench_" + std::to_string(getpid()) + ".ply";
    const std::string out = "/tmp/points_program_bench_" + std::to_string(getpid()) + ".lv";
    const bool open3d = haveOpen3d();
    const std::string raw = "/tmp/points_program_bench_" + std::to_string(getpid()) + ".xyz";
    {
        PlyVariant v;
        v.encoding = PLY_LE;
        v.extra = false;
        const TestCloud cloud = lumpyTorusCloud(count);
        const std::string bytes = plyFile(cloud, v);
        FILE* f = std::fopen(in.c_str(), "wb");
        if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) {
            std::fprintf(stderr, "Couldn't write %s.\n", in.c_str());
            return 1;
        }
        std::printf("points %zu (binary PLY, float x y z, uchar colour: %.1f MB), k %d, all threads: %d\n", count,
                    (double)bytes.size() / 1e6, kNeighbours, all);
        if (open3d) {
            // The same float positions the program reads.
            FILE* r = std::fopen(raw.c_str(), "wb");
            for (size_t i = 0; r && i < 3 * count; i++) {
                const float x = (float)cloud.xyz[i];
                std::fwrite(&x, sizeof x, 1, r);
            }
            if (!r || std::fclose(r) != 0) {
                std::fprintf(stderr, "Couldn't write %s.\n", raw.c_str());
                return 1;
            }
        } else {
            std::printf("Open3D is not installed (apt-get install python3-open3d): its column is left out.\n");
        }
    }
    // More threads than processors would measure only the sharing.
    std::vector<int> counts;
    for (int t : {1, 2, 4, 8})
        if (t < all) counts.push_back(t);
    counts.push_back(all);
    std::vector<double> theirs(counts.size(), -1);
    if (open3d) {
        for (size_t c = 0; c < counts.size(); c++) theirs[c] = open3dNormalSeconds(raw, counts[c], kNeighbours);
        std::remove(raw.c_str());
    }
    bool same = true;
    for (const char* orient : {"up", "auto"}) {
        std::printf("\n--orient %s\n%8s %10s %10s %14s %12s", orient, "threads", "wall s", "speed-up", "peak B/point", "same bytes");
        if (open3d) std::printf(" %10s %12s", "open3d s", "ours/open3d");
        std::printf("\n");
        std::fflush(stdout);
        double one = 0;
        std::string first;
        for (size_t c = 0; c < counts.size(); c++) {
            const int t = counts[c];
            const Run r = runProgram(program, orient, t, in, out);
            if (!r.ok) {
                std::printf("%8d %10s\n", t, "failed");
                same = false;
                continue;
            }
            if (one == 0) one = r.seconds;
            const std::string bytes = readAll(out);
            if (first.empty()) first = bytes;
            const bool equal = bytes == first;
            same = same && equal;
            std::printf("%8d %10.2f %10.2f %14.1f %12s", t, r.seconds, one / r.seconds, r.peakBytes / (double)count,
                        equal ? "yes" : "NO");
            if (open3d && theirs[c] > 0) std::printf(" %10.2f %12.2f", theirs[c], r.seconds / theirs[c]);
            else if (open3d) std::printf(" %10s %12s", "failed", "-");
            std::printf("\n");
            std::fflush(stdout);
        }
    }
    if (!keep) std::remove(in.c_str());
    std::remove(out.c_str());
    return same ? 0 : 1;
}
