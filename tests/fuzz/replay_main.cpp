// Replays inputs through a fuzz target without the fuzzer, so that the
// ordinary builds run its findings: each file named on the command line, or
// each file in a named folder in name order, goes through the target once.
// A finding ends the run as it ends the fuzzer, by an abort or a sanitizer
// report.
#include "fuzz_target.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

bool readWhole(const std::string& path, std::vector<uint8_t>* bytes) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    bytes->clear();
    uint8_t block[65536];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, f)) > 0) bytes->insert(bytes->end(), block, block + n);
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

bool listFolder(const std::string& dir, std::vector<std::string>* files) {
    DIR* d = opendir(dir.c_str());
    if (!d) return false;
    std::vector<std::string> names;
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') names.push_back(dir + "/" + e->d_name);
    closedir(d);
    std::sort(names.begin(), names.end());
    files->insert(files->end(), names.begin(), names.end());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> files;
    for (int i = 1; i < argc; i++) {
        struct stat st;
        if (stat(argv[i], &st) == 0 && S_ISDIR(st.st_mode)) {
            if (!listFolder(argv[i], &files)) {
                std::fprintf(stderr, "Can't list %s\n", argv[i]);
                return 1;
            }
        } else {
            files.push_back(argv[i]);
        }
    }
    std::vector<uint8_t> bytes;
    for (const std::string& f : files) {
        if (!readWhole(f, &bytes)) {
            std::fprintf(stderr, "Can't read %s\n", f.c_str());
            return 1;
        }
        std::fprintf(stderr, "Replaying %s (%zu bytes)\n", f.c_str(), bytes.size());
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    }
    std::printf("Replayed %zu inputs\n", files.size());
    return files.empty() ? 1 : 0;
}
