// Preprocessor pipeline benchmark: generates grid meshes of 1 and 10 million
// vertices (or takes PLY files from the command line), runs the whole
// pipeline once per mesh in a child process, and prints the seconds of each
// stage and the peak resident memory.
//
//   make_bench [--dir D] [--keep] [file.ply ...]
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

void runOne(const std::string& ply, const std::string& lv, long long vertices) {
    std::fflush(stdout);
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
        int n = std::snprintf(line, sizeof line,
                              "%-28s status %d  read %.3f  normals %.3f  merge %.3f  sizes %.3f  init %.3f  build %.3f  "
                              "write %.3f  total %.3f s  peak %.0f MB (%.1f B/vertex)\n",
                              ply.substr(ply.rfind('/') + 1).c_str(), status, t.read, t.normals, t.merge, t.sizes,
                              t.init, t.build, t.write, total, ru.ru_maxrss / 1024.0,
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
    for (int i = 1; i < argc; i++) {
        if (!std::strcmp(argv[i], "--dir") && i + 1 < argc)
            dir = argv[++i];
        else if (!std::strcmp(argv[i], "--keep"))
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
    }
    unlink((dir + "/lumvek_bench.lv").c_str());
    if (!keep)
        for (const std::string& f : made) unlink(f.c_str());
    return 0;
}
