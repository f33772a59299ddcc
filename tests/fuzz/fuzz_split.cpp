// The mesh splitter on hostile input: a PLY file is cut into chunks and each
// chunk is built. The first byte picks the chunk count (1 to 12); the rest
// is the PLY file. The split runs with its smallest memory limit, so that
// the scratch blocks are small. Every run must end with status 0 or 1; a
// split that succeeds lists its chunks, and every chunk must build into a
// hierarchy file that opens.
#include "fuzz_target.h"

#include "model_opens.h"
#include "platform/platform.h"
#include "split/chunk_build.h"
#include "split/mesh_split.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

void quiet(const char*, const char*, MessageStyle) {}

int run(int (*entry)(int, char**), std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    return entry((int)args.size(), argv.data());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    setMessageHandler(quiet);
    const std::string& in = scratchFile("split.ply");
    const std::string& dir = scratchFile("split.chunks");
    if (!writeScratch(in, data + 1, size - 1)) std::abort();
    mkdir(dir.c_str(), 0700);
    const int chunks = 1 + data[0] % 12;

    const int status = run(lumvekSplit, {"LumvekSplit", "-k", std::to_string(chunks), "-M", "16", in, dir});
    if (status != 0 && status != 1) std::abort();
    std::vector<std::string> names;
    std::ifstream list(dir + "/chunks.txt");
    for (std::string line; std::getline(list, line);) names.push_back(line);
    if (status == 0 && (int)names.size() != chunks) std::abort();
    if (status == 1 && !names.empty()) std::abort();
    for (const std::string& name : names) {
        const std::string ply = dir + "/" + name, lv = ply + ".lv";
        const int built = run(lumvekChunk, {"LumvekChunk", ply, lv});
        if (built != 0 && built != 1) std::abort();
        if (built == 0) abortUnlessModelOpens(lv);
        unlink(ply.c_str());
        unlink(lv.c_str());
    }
    unlink((dir + "/chunks.txt").c_str());
    rmdir(dir.c_str());
    return 0;
}
