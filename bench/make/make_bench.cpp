// Preprocessor pipeline benchmark: generates grid meshes of 1 and 10 million
// vertices (or takes PLY files from the command line), runs the whole
// pipeline once per mesh in a child process, and prints the seconds of each
// stage and the peak resident memory. --threads runs each mesh once more
// per listed thread count (LUMVEK_THREADS), for a scaling table.
//
//   make_bench [--dir D] [--keep] [--threads 1,2,4,8,15] [file.ply ...]
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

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
        char line[1024];
        const std::string name = ply.substr(ply.rfind('/') + 1) + (threads > 0 ? " T" + std::to_string(threads) : "");
        int n = std::snprintf(line, sizeof line,
                              "%-32s status %d  read %.3f  normals %.3f  merge %.3f  sizes %.3f  init %.3f  build %.3f  "
                              "write %.3f (code %.3f, layout %.3f)  total %.3f s  peak %.0f MB (%.1f B/vertex)\n",
                              name.c_str(), status, t.read, t.normals, t.merge, t.sizes,
                              t.init, t.build, t.write, t.code, t.write - t.code, total, ru.ru_maxrss / 1024.0,
                              vertices > 0 ? ru.ru_maxrss * 1024.0 / (double)vertices : 0.0);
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

}  // namespace

int main(int argc, char** argv) {
    std::string dir = "/tmp";
    bool keep = false;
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
