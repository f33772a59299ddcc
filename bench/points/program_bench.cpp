// The whole of LumvekPoints on a large cloud: reading, neighbours, normals,
// sizes, the tree and the file, run as the real program in a child process,
// with the orientation up and over the neighbour graph, at 1, 2, 4, 8 and all
// threads (LUMVEK_THREADS). Prints the wall time and the child's peak
// resident set a point, and checks that every thread count writes the same
// bytes. With a third argument the cloud is written there and kept, so that
// runs of the program on its own can be compared.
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
#include "platform/thread_count.h"
#include "tests/points/point_files.h"

namespace {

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
        execl(program, program, "--orient", orient, in.c_str(), out.c_str(), (char*)nullptr);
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
    {
        PlyVariant v;
        v.encoding = PLY_LE;
        v.extra = false;
        const std::string bytes = plyFile(lumpyTorusCloud(count), v);
        FILE* f = std::fopen(in.c_str(), "wb");
        if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) {
            std::fprintf(stderr, "Couldn't write %s.\n", in.c_str());
            return 1;
        }
        std::printf("points %zu (binary PLY, float x y z, uchar colour: %.1f MB), all threads: %d\n", count,
                    (double)bytes.size() / 1e6, all);
    }
    std::vector<int> counts = {1, 2, 4, 8};
    if (all != 1 && all != 2 && all != 4 && all != 8) counts.push_back(all);
    bool same = true;
    for (const char* orient : {"up", "auto"}) {
        std::printf("\n--orient %s\n%8s %10s %10s %14s %12s\n", orient, "threads", "wall s", "speed-up", "peak B/point", "same bytes");
        std::fflush(stdout);
        double one = 0;
        std::string first;
        for (int t : counts) {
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
            std::printf("%8d %10.2f %10.2f %14.1f %12s\n", t, r.seconds, one / r.seconds, r.peakBytes / (double)count,
                        equal ? "yes" : "NO");
            std::fflush(stdout);
        }
    }
    if (!keep) std::remove(in.c_str());
    std::remove(out.c_str());
    return same ? 0 : 1;
}
