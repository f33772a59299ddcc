// LAZ decoding speed: writes a synthetic survey (point format 3) with our
// LAZ writer in chunks of a fixed size, then times laz-perf under Node
// decoding it on one core, and our own reader (when the build has it) on
// one core and on all. Prints points per second of each.
//   points_laz_bench [points (10000000)] [chunk size (50000)] [file.laz]
// With a file name the file is kept there; otherwise it goes to TMPDIR and
// is removed afterwards.
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "points/laz_survey.h"
#include "points/laz_writer.h"
#include "points/laz_reader.h"
#include "points/point_readers.h"

namespace {

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Narrows this process (and the children it starts) to one core of those
// it may use, or back to the given set.
bool pinToOneCore(cpu_set_t* before) {
    if (sched_getaffinity(0, sizeof *before, before) != 0) return false;
    for (int c = 0; c < CPU_SETSIZE; c++)
        if (CPU_ISSET(c, before)) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(c, &one);
            return sched_setaffinity(0, sizeof one, &one) == 0;
        }
    return false;
}

bool writeSurvey(const std::string& path, uint64_t count, uint32_t chunkSize, size_t* chunks) {
    LazWriteOptions o;
    o.format = 3;
    o.chunkSize = chunkSize;
    for (double& s : o.scale) s = kSurveyScale;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::fprintf(stderr, "couldn't create %s\n", path.c_str());
        return false;
    }
    LazWriter w;
    std::string error;
    const size_t block = 65536, length = (size_t)lazRecordBytes(o.format);
    std::vector<uint8_t> records(block * length);
    bool ok = openLazWriter(&w, f, o, &error);
    for (uint64_t done = 0; ok && done < count; done += block) {
        const size_t n = (size_t)(count - done < block ? count - done : block);
        makeSurveyRecords(o.format, 0, done, n, records.data());
        ok = addLazRecords(&w, records.data(), n, &error);
    }
    ok = ok && closeLazWriter(&w, &error);
    ok = std::fclose(f) == 0 && ok;
    if (!ok) std::fprintf(stderr, "writing %s failed: %s\n", path.c_str(), error.c_str());
    *chunks = w.chunkBytes.size();
    return ok;
}

// laz-perf's figure: decode.mjs --time prints "N points of format F in S s: R M points/s".
bool timeLazPerf(const std::string& path, std::string* line) {
    const std::string node = LUMVEK_NODE;
    if (node.empty() || node.find("NOTFOUND") != std::string::npos) {
        *line = "Node is not installed";
        return false;
    }
    const std::string command = "'" + node + "' '" LUMVEK_LAZPERF_DIR "/decode.mjs' --time '" + path + "' 2>&1";
    std::FILE* p = popen(command.c_str(), "r");
    if (!p) return false;
    char buffer[512];
    line->clear();
    while (std::fgets(buffer, sizeof buffer, p)) *line += buffer;
    const int status = pclose(p);
    while (!line->empty() && line->back() == '\n') line->pop_back();
    return status == 0;
}

// Our reader's time for the whole file on the given threads (0: all), or a
// negative time when it fails.
double timeOurReader(const std::string& path, int threads, size_t* count) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return -1;
    PointCloud cloud;
    std::string error;
    PointReadOptions options;
    options.threads = threads;
    const double start = now();
    const bool ok = readLazPoints(f, path.c_str(), options, &cloud, &error);
    const double seconds = now() - start;
    std::fclose(f);
    if (!ok) std::fprintf(stderr, "our reader failed: %s\n", error.c_str());
    *count = cloud.count;
    return ok ? seconds : -1;
}

}  // namespace

int main(int argc, char** argv) {
    const uint64_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 10000000;
    const uint32_t chunkSize = argc > 2 ? (uint32_t)std::strtoul(argv[2], nullptr, 10) : 50000;
    const bool keep = argc > 3;
    const char* tmp = std::getenv("TMPDIR");
    const std::string path = keep ? argv[3]
                                  : std::string(tmp && *tmp ? tmp : "/tmp") + "/lumvek_laz_bench_" +
                                        std::to_string(getpid()) + ".laz";
    if (count == 0 || chunkSize == 0) {
        std::fprintf(stderr, "usage: points_laz_bench [points] [chunk size] [file.laz]\n");
        return 1;
    }

    size_t chunks = 0;
    double start = now();
    if (!writeSurvey(path, count, chunkSize, &chunks)) return 1;
    const double writing = now() - start;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    long bytes = 0;
    if (f && std::fseek(f, 0, SEEK_END) == 0) bytes = std::ftell(f);
    if (f) std::fclose(f);
    std::printf("file: %llu points of format 3 in %zu chunks of %u, %.1f MB (%.2f bytes a point)\n",
                (unsigned long long)count, chunks, chunkSize, (double)bytes / 1e6, (double)bytes / (double)count);
    std::printf("%-34s %8.2f s %8.2f M points/s\n", "our writer, one thread", writing, (double)count / writing / 1e6);

    cpu_set_t all;
    const bool pinned = pinToOneCore(&all);
    std::string line;
    if (timeLazPerf(path, &line)) std::printf("laz-perf under Node, %s: %s\n", pinned ? "one core" : "unpinned", line.c_str());
    else std::printf("laz-perf left out: %s\n", line.c_str());

    size_t decoded = 0;
    const double one = timeOurReader(path, 1, &decoded);
    if (pinned) sched_setaffinity(0, sizeof all, &all);
    const double many = timeOurReader(path, 0, &decoded);
    if (one > 0) std::printf("%-34s %8.2f s %8.2f M points/s\n", "our reader, one core", one, (double)count / one / 1e6);
    if (many > 0)
        std::printf("%-34s %8.2f s %8.2f M points/s\n", "our reader, all cores", many, (double)count / many / 1e6);
    if (decoded != count) std::printf("our reader decoded %zu points of %llu\n", decoded, (unsigned long long)count);
    if (!keep) std::remove(path.c_str());
    return 0;
}
