// Split benchmark: generates a grid mesh of 10 million vertices (or takes
// PLY files from the command line) and times, each in a child process so
// that its peak resident memory is its own:
// - LumvekSplit: seconds, input MB/s, peak MB and bytes a vertex;
// - LumvekChunk on every chunk, one thread each: seconds and peak MB (and
//   bytes per chunk vertex, halo included);
// - the chunk jobs side by side (--jobs at a time, one thread each) after the
//   split, against LumvekMake on one thread: vertices a second of both.
// --repeat runs everything that often and prints medians.
//
// --no-single leaves the single build out (a mesh too large for it).
//
//   split_bench [--dir D] [--keep] [-n VERTICES] [-k CHUNKS] [-M MIB] [--jobs J] [--repeat R] [--no-single]
//               [file.ply ...]
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "make/lumvek_make.h"
#include "split/chunk_build.h"
#include "split/mesh_split.h"
#include "tools/genmesh.h"

namespace {

// What one finished child reports: its exit code, or -1 if a signal ended it, the wall time, and
// the peak resident memory in units of 1024 KiB.
struct ChildRun {
    int status;
    double seconds;
    double peakMB;
};

// Seconds on a clock that never steps back; only the difference of two readings means anything.
double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Starts entry(args) in a child with its output sent nowhere.
pid_t start(int (*entry)(int, char**), const std::vector<std::string>& args, int threads) {
    // Pending report lines go out before the fork, so that they show ahead of a long run and the
    // child does not inherit them in its copy of the buffer.
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        const int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        dup2(devnull, 2);
        // Set in the child alone, so the benchmark's own environment stays as it was; 0 leaves
        // whatever was inherited.
        if (threads > 0) setenv("LUMVEK_THREADS", std::to_string(threads).c_str(), 1);
        // The entry takes writable char pointers, so they point into a private copy of the
        // strings, which must not be resized once argv holds its addresses.
        std::vector<std::string> copy = args;
        std::vector<char*> argv;
        for (std::string& a : copy) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        const int status = entry((int)copy.size(), argv.data());
        std::fflush(stdout);
        // Leaves without running exit handlers or static destructors that belong to the parent's
        // image; this also skips stdio's flush, hence the explicit one before it.
        _exit(status);
    }
    return pid;
}

// Waits for this one child and takes its own resource usage, where a total over all children would
// carry the largest peak into later runs. `started` must come from now().
ChildRun finish(pid_t pid, double started) {
    int st = 0;
    struct rusage ru;
    wait4(pid, &st, 0, &ru);
    return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, now() - started, ru.ru_maxrss / 1024.0};
}

// Runs one child to its end before returning. The clock is read before the fork, so process
// start-up counts in the seconds.
ChildRun runChild(int (*entry)(int, char**), const std::vector<std::string>& args, int threads = 0) {
    const double t = now();
    return finish(start(entry, args, threads), t);
}

// Reads the count of one element from a PLY header: "element vertex 5000" gives 5000 for "vertex".
// The search stops at end_header, so the mesh data is not scanned; no match or an unopened file
// gives 0.
long long headerCount(const std::string& path, const char* element) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return 0;
    char line[256];
    long long n = 0;
    const std::string want = std::string("element ") + element + " %lld";
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, want.c_str(), &n) == 1 || !std::strncmp(line, "end_header", 10)) break;
    std::fclose(f);
    return n;
}

long long fileBytes(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (long long)st.st_size : 0;
}

// One chunk file name per line, in the list's order; an unreadable list gives no names.
std::vector<std::string> chunkList(const std::string& dir) {
    std::vector<std::string> names;
    std::ifstream in(dir + "/chunks.txt");
    for (std::string line; std::getline(in, line);) names.push_back(line);
    return names;
}

int makeEntry(int argc, char** argv) { return lumvekMake(argc, argv); }

// Sorts its own copy, so the caller's samples keep their order. An even count takes the upper
// middle: of 1, 2, 3, 4 it returns 3.
double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

struct Options {
    std::string dir = "/tmp";
    bool keep = false;
    long long vertices = 10000000;
    // Handed to LumvekSplit unparsed as -k and -M; an empty string leaves the option out.
    std::string chunks, memory;
    // 0 runs as many jobs at once as there are chunks.
    int jobs = 0;
    int repeat = 1;
    bool single = true;  // also LumvekMake on the whole mesh
};

void benchOne(const Options& o, const std::string& ply) {
    const long long vertices = headerCount(ply, "vertex"), bytes = fileBytes(ply);
    const std::string out = o.dir + "/split_bench_chunks";
    std::vector<std::string> splitArgs = {"LumvekSplit"};
    if (!o.chunks.empty()) splitArgs.insert(splitArgs.end(), {"-k", o.chunks});
    if (!o.memory.empty()) splitArgs.insert(splitArgs.end(), {"-M", o.memory});
    splitArgs.insert(splitArgs.end(), {ply, out});
    // Without a slash rfind gives npos, and adding 1 wraps to 0, so the whole string is the name.
    const std::string name = ply.substr(ply.rfind('/') + 1);
    std::printf("%s: %lld vertices, %.1f MB\n", name.c_str(), vertices, bytes / 1e6);

    std::vector<double> splitSeconds, splitPeak, chunkSum, sideBySide, makeSeconds, makePeak;
    std::vector<std::string> names;
    std::vector<std::vector<double>> chunkSeconds, chunkPeak;
    for (int r = 0; r < o.repeat; r++) {
        const ChildRun s = runChild(lumvekSplit, splitArgs);
        // Ends the work on this mesh only; main goes on to the next.
        if (s.status != 0) {
            std::printf("  LumvekSplit failed (status %d)\n", s.status);
            return;
        }
        splitSeconds.push_back(s.seconds);
        splitPeak.push_back(s.peakMB);
        // The list is read again after each split; the resizes below keep the samples of earlier
        // rounds, indexed by chunk position.
        names = chunkList(out);
        chunkSeconds.resize(names.size());
        chunkPeak.resize(names.size());
        double sum = 0;
        for (size_t c = 0; c < names.size(); c++) {
            const std::string chunk = out + "/" + names[c];
            const ChildRun j = runChild(lumvekChunk, {"LumvekChunk", chunk, chunk + ".lv"}, 1);
            chunkSeconds[c].push_back(j.seconds);
            chunkPeak[c].push_back(j.peakMB);
            sum += j.seconds;
        }
        chunkSum.push_back(sum);
        // The jobs side by side, as the cluster script runs them locally.
        const int jobs = o.jobs > 0 ? o.jobs : (int)names.size();
        // Only the wall time of the whole batch counts here, from the first start to the last
        // exit, so the children are reaped without their resource usage.
        const double t = now();
        std::vector<pid_t> running;
        for (size_t c = 0; c < names.size(); c++) {
            // A full set waits for its oldest job, not for whichever ends first: with 2 jobs and 3
            // chunks, the third starts once the first has ended.
            if ((int)running.size() == jobs) {
                waitpid(running.front(), nullptr, 0);
                running.erase(running.begin());
            }
            const std::string chunk = out + "/" + names[c];
            running.push_back(start(lumvekChunk, {"LumvekChunk", chunk, chunk + ".lv"}, 1));
        }
        for (pid_t p : running) waitpid(p, nullptr, 0);
        sideBySide.push_back(now() - t);
        if (o.single) {
            const ChildRun m = runChild(makeEntry, {"LumvekMake", ply, o.dir + "/split_bench_whole.lv"}, 1);
            makeSeconds.push_back(m.seconds);
            makePeak.push_back(m.peakMB);
        }
    }

    const double ss = median(splitSeconds), sp = median(splitPeak);
    // Input size is in units of 1e6 bytes, but peaks are in units of 1048576: a peak of 500 over
    // 10 million vertices is 52.4 B/vertex.
    std::printf("  LumvekSplit (%zu chunks): %.2f s, %.0f MB/s, peak %.0f MB (%.1f B/vertex)\n", names.size(), ss,
                bytes / 1e6 / ss, sp, sp * 1048576.0 / (double)vertices);
    for (size_t c = 0; c < names.size(); c++) {
        const std::string chunk = out + "/" + names[c];
        const long long v = headerCount(chunk, "vertex");
        const double cp = median(chunkPeak[c]);
        std::printf("  LumvekChunk %s (%lld vertices with halo), 1 thread: %.2f s, peak %.0f MB (%.1f B/vertex)\n",
                    names[c].c_str(), v, median(chunkSeconds[c]), cp, cp * 1048576.0 / (double)v);
    }
    const double side = median(sideBySide), make = median(makeSeconds);
    std::printf("  chunk jobs one after another: %.2f s; side by side (%d at a time): %.2f s\n", median(chunkSum),
                o.jobs > 0 ? o.jobs : (int)names.size(), side);
    // The sum of two medians, divided into the vertices of the input mesh, so vertices repeated in
    // halos add time but no throughput: 10 million in 4 s + 6 s is 1.00 M vertices/s.
    std::printf("  split + side-by-side jobs: %.2f s, %.2f M vertices/s\n", ss + side, vertices / 1e6 / (ss + side));
    if (o.single)
        std::printf("  LumvekMake on 1 thread: %.2f s, %.2f M vertices/s, peak %.0f MB; pipeline %.2f times faster\n", make,
                    vertices / 1e6 / make, median(makePeak), make / (ss + side));
    if (!o.keep) {
        for (const std::string& n : names) {
            std::remove((out + "/" + n).c_str());
            std::remove((out + "/" + n + ".lv").c_str());
        }
        // The list and the chunk files go before the directory, since rmdir removes only an empty
        // one.
        std::remove((out + "/chunks.txt").c_str());
        rmdir(out.c_str());
        std::remove((o.dir + "/split_bench_whole.lv").c_str());
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    std::vector<std::string> files;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        if (a == "--dir" && more)
            o.dir = argv[++i];
        else if (a == "--keep")
            o.keep = true;
        else if (a == "-n" && more)
            o.vertices = std::atoll(argv[++i]);
        else if (a == "-k" && more)
            o.chunks = argv[++i];
        else if (a == "-M" && more)
            o.memory = argv[++i];
        else if (a == "--jobs" && more)
            o.jobs = std::atoi(argv[++i]);
        else if (a == "--no-single")
            o.single = false;
        else if (a == "--repeat" && more)
            o.repeat = std::max(1, std::atoi(argv[++i]));
        else
            files.push_back(a);
    }
    // Marks the mesh as the benchmark's own, so that files named on the command line are not
    // deleted at the end.
    bool generated = false;
    if (files.empty()) {
        const std::string ply = o.dir + "/split_bench_grid.ply";
        GenMeshOptions g;
        g.vertices = o.vertices;
        g.colors = true;
        std::printf("Generating %lld vertices into %s...\n", o.vertices, ply.c_str());
        std::fflush(stdout);
        if (writeGridMesh(ply.c_str(), g) < 0) return 1;
        files.push_back(ply);
        generated = true;
    }
    // One mesh after another, because they all use the same chunk directory and whole-model path
    // under --dir.
    for (const std::string& f : files) benchOne(o, f);
    if (generated && !o.keep) std::remove(files[0].c_str());
    return 0;
}
