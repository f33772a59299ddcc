// Preprocessor pipeline benchmark: generates grid meshes of 1 and 10 million
// vertices (or takes PLY files from the command line), runs the whole
// pipeline once per mesh in a child process, and prints the seconds of each
// stage and the peak resident memory. --threads runs each mesh once more
// per listed thread count (LUMVEK_THREADS), for a scaling table. The write
// stage is split into code (encoding the records, on all threads) and
// layout (gathering them in file order and writing them). Each line also
// gives the read stage's share of the total and the input bytes it took in
// per second. --bandwidth first measures, on one thread, what the
// machine's memory and page cache allow: memcpy, reading each input file
// and writing a file of 64 MiB, the best of five.
//
//   make_bench [--dir D] [--keep] [--bandwidth] [--threads 1,2,4,8,15] [file.ply ...]
//
// Issue 25, LumvekMake before, after the first steps (leaves of 32 bytes,
// triangles taken in blocks) and after the tree was built on the leaves
// (no scratch entries, leaves packed to 20 bytes for the writer, smaller
// read blocks). Coloured grid meshes of LumvekGenMesh -c, cores 11-12,
// medians of 5 runs side by side, the three builds alternating; peak
// resident bytes a vertex:
//   vertices threads   peak before  first  after    seconds before  first  after
//   2 M      1          104.0       76.0   61.7     0.351           0.372  0.375
//   2 M      4          104.1       76.2   62.2     0.212           0.234  0.222
//   10 M     1          101.7       73.8   58.4     2.435           1.969  2.031
//   10 M     4          101.8       73.8   58.5     1.339           1.200  1.209
//   20 M     1          102.1       74.1   58.1     4.964           3.934  4.010
//   20 M     4          102.1       74.1   58.1     2.384           2.368  2.372
// (2 M on one thread: 11 runs of before and after alone, the 5 were uneven.)
// From 10 M the peak is the write's: leaves packed to 20 bytes, inner nodes
// (about 22 bytes a vertex) and the encoded groups (about 10); the build
// holds 32-byte leaves and the inner nodes. At 2 M the reader's blocks add
// a few bytes a vertex to the 52 of the vertices.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "make/lumvek_make.h"
#include "tools/genmesh.h"

namespace {

void runOne(const std::string& ply, const std::string& lv, long long vertices, int threads = 0) {
    std::fflush(stdout);
    // Replacing the previous run's file would free its pages inside the
    // writer's time.
    unlink(lv.c_str());
    pid_t pid = fork();
    if (pid == 0) {
        // The stages' progress texts go nowhere; the figures go to the real stdout.
        int saved = dup(1);
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        dup2(devnull, 2);
        StageTimes t = {};
        std::string a0 = "LumvekMake";
        char* argv[] = {&a0[0], (char*)ply.c_str(), (char*)lv.c_str(), nullptr};
        int status = lumvekMake(3, argv, &t);
        std::fflush(stdout);
        struct rusage ru;
        getrusage(RUSAGE_SELF, &ru);
        double total = t.read + t.normals + t.merge + t.sizes + t.init + t.build + t.write;
        struct stat st;
        const double inBytes = stat(ply.c_str(), &st) == 0 ? (double)st.st_size : 0;
        char line[1024];
        const std::string name = ply.substr(ply.rfind('/') + 1) + (threads > 0 ? " T" + std::to_string(threads) : "");
        int n = std::snprintf(line, sizeof line,
                              "%-32s status %d  read %.3f  normals %.3f  merge %.3f  sizes %.3f  init %.3f  build %.3f  "
                              "write %.3f (code %.3f, layout %.3f)  total %.3f s  peak %.0f MB (%.1f B/vertex)  "
                              "read share %.0f%%, %.2f GB/s\n",
                              name.c_str(), status, t.read, t.normals, t.merge, t.sizes,
                              t.init, t.build, t.write, t.code, t.write - t.code, total, ru.ru_maxrss / 1024.0,
                              vertices > 0 ? ru.ru_maxrss * 1024.0 / (double)vertices : 0.0,
                              total > 0 ? 100 * t.read / total : 0.0, t.read > 0 ? inBytes / t.read / 1e9 : 0.0);
        if (write(saved, line, (size_t)n) < 0) _exit(2);
        _exit(0);
    }
    int st;
    waitpid(pid, &st, 0);
}

// Reads the vertex count from a PLY header, for the per-vertex figure.
long long headerVertices(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return 0;
    char line[256];
    long long n = 0;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "element vertex %lld", &n) == 1 || !std::strncmp(line, "end_header", 10)) break;
    std::fclose(f);
    return n;
}

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// One thread's memcpy, reading of each file in blocks of 1 MiB from the page
// cache, and writing of a new 64 MiB file; GB/s, the best of five.
void printBandwidth(const std::vector<std::string>& files, const std::string& dir) {
    const size_t n = (size_t)256 << 20;
    std::vector<char> a(n, 1), b(n, 2);
    double best = 1e9;
    for (int r = 0; r < 5; r++) {
        auto t0 = std::chrono::steady_clock::now();
        std::memcpy(b.data(), a.data(), n);
        const double s = seconds(t0);
        best = s < best ? s : best;
    }
    std::printf("bandwidth: memcpy %.2f GB/s (one thread, 256 MiB; bytes read plus bytes written over time)\n",
                2 * (double)n / best / 1e9);
    // Page-aligned, as the bytes are in the file: this processor copies out
    // of the file cache several times slower into a block that starts
    // between 1 and 31 bytes past a cache line.
    std::vector<char> storage(((size_t)1 << 20) + 4096);
    char* block = storage.data() + (4096 - (uintptr_t)storage.data() % 4096) % 4096;
    for (const std::string& f : files) {
        double fastest = 1e9;
        long long bytes = 0;
        for (int r = 0; r < 5; r++) {
            int fd = open(f.c_str(), O_RDONLY);
            if (fd < 0) break;
            auto t0 = std::chrono::steady_clock::now();
            long long got = 0;
            for (ssize_t k; (k = read(fd, block, (size_t)1 << 20)) > 0;) got += k;
            const double s = seconds(t0);
            close(fd);
            bytes = got;
            fastest = s < fastest ? s : fastest;
        }
        if (bytes > 0)
            std::printf("bandwidth: read() %s %.2f GB/s (one thread, page cache)\n", f.substr(f.rfind('/') + 1).c_str(),
                        (double)bytes / fastest / 1e9);
    }
    const std::string out = dir + "/lumvek_bench_write.tmp";
    const size_t w = (size_t)64 << 20;
    best = 1e9;
    for (int r = 0; r < 5; r++) {
        unlink(out.c_str());
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) break;
        auto t0 = std::chrono::steady_clock::now();
        bool ok = true;
        for (size_t k = 0; k < w && ok; k += (size_t)4 << 20) ok = write(fd, a.data() + k, (size_t)4 << 20) == (ssize_t)(4 << 20);
        close(fd);
        const double s = seconds(t0);
        if (ok) best = s < best ? s : best;
    }
    unlink(out.c_str());
    if (best < 1e9) std::printf("bandwidth: write() of a new 64 MiB file %.2f GB/s (one thread, page cache)\n", (double)w / best / 1e9);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir = "/tmp";
    bool keep = false, bandwidth = false;
    std::vector<std::string> files;
    std::vector<int> threadCounts;
    for (int i = 1; i < argc; i++) {
        if (!std::strcmp(argv[i], "--dir") && i + 1 < argc)
            dir = argv[++i];
        else if (!std::strcmp(argv[i], "--threads") && i + 1 < argc) {
            for (const char* p = argv[++i]; *p;) {
                char* end;
                long t = std::strtol(p, &end, 10);
                if (end == p) break;
                if (t > 0) threadCounts.push_back((int)t);
                p = *end == ',' ? end + 1 : end;
            }
        } else if (!std::strcmp(argv[i], "--keep"))
            keep = true;
        else if (!std::strcmp(argv[i], "--bandwidth"))
            bandwidth = true;
        else
            files.push_back(argv[i]);
    }
    std::vector<std::string> made;
    if (files.empty()) {
        for (long long n : {1000000LL, 10000000LL}) {
            std::string path = dir + "/lumvek_bench_" + std::to_string(n) + ".ply";
            GenMeshOptions o;
            o.vertices = n;
            if (access(path.c_str(), R_OK) != 0 && writeGridMesh(path.c_str(), o) < 0) {
                std::fprintf(stderr, "Couldn't write %s\n", path.c_str());
                return 1;
            }
            files.push_back(path);
            made.push_back(path);
        }
    }
    if (bandwidth) printBandwidth(files, dir);
    for (const std::string& f : files) {
        // A first pass puts the file in the page cache.
        runOne(f, dir + "/lumvek_bench.lv", headerVertices(f));
        runOne(f, dir + "/lumvek_bench.lv", headerVertices(f));
        for (int t : threadCounts) {
            setenv("LUMVEK_THREADS", std::to_string(t).c_str(), 1);
            runOne(f, dir + "/lumvek_bench.lv", headerVertices(f), t);
        }
        if (!threadCounts.empty()) unsetenv("LUMVEK_THREADS");
    }
    unlink((dir + "/lumvek_bench.lv").c_str());
    if (!keep)
        for (const std::string& f : made) unlink(f.c_str());
    return 0;
}
