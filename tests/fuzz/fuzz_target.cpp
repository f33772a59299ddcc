/*
 * Keeps one temporary path per name for the whole process and rewrites that file for each input,
 * so fuzz runs reuse paths instead of piling up files.
 */
#include "fuzz_target.h"

#include "lv_fixture.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <map>

namespace {

std::map<std::string, std::string>& scratchFiles() {
    static std::map<std::string, std::string> files;
    return files;
}

void removeScratchFiles() {
    for (const auto& f : scratchFiles()) unlink(f.second.c_str());
}

}  // namespace

const std::string& scratchFile(const char* name) {
    auto& files = scratchFiles();
    // The map is already constructed here, so at exit this handler runs before the map's
    // destruction and can still read the paths.
    if (files.empty()) std::atexit(removeScratchFiles);
    auto it = files.find(name);
    if (it == files.end()) it = files.emplace(name, tempPath(std::string("fuzz_") + name)).first;
    return it->second;
}

bool writeScratch(const std::string& path, const uint8_t* data, size_t size) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = true;
    while (ok && size > 0) {
        const ssize_t n = write(fd, data, size);
        ok = n > 0;
        if (ok) data += n, size -= (size_t)n;
    }
    return close(fd) == 0 && ok;
}
