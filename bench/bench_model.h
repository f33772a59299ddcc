// The benchmarks' shared input: a 10-million-point hierarchy made with the
// project's own generator and preprocessor (their paths are compiled in as
// LUMVEK_GENMESH and LUMVEK_MAKE), made once and kept for later runs.
#pragma once
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

inline bool ensureBenchModel(const std::string& path) {
    struct stat s;
    if (stat(path.c_str(), &s) == 0) return true;
    std::printf("Making %s (10 million points)...\n", path.c_str());
    std::fflush(stdout);
    const std::string ply = path + ".ply";
    const bool made =
        std::system(("'" + std::string(LUMVEK_GENMESH) + "' -n 10000000 '" + ply + "' > /dev/null").c_str()) == 0 &&
        std::system(("'" + std::string(LUMVEK_MAKE) + "' '" + ply + "' '" + path + "' > /dev/null").c_str()) == 0;
    std::remove(ply.c_str());
    if (!made) std::fprintf(stderr, "Couldn't make %s\n", path.c_str());
    return made;
}
