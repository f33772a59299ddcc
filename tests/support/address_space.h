// The address space this process has mapped, for tests that set a limit
// some way above it.
#pragma once
#include <cstddef>
#include <cstdio>
#include <unistd.h>

inline size_t addressSpaceInUse() {
    std::FILE* f = std::fopen("/proc/self/statm", "r");
    unsigned long pages = 0;
    if (f) {
        if (std::fscanf(f, "%lu", &pages) != 1) pages = 0;
        std::fclose(f);
    }
    return (size_t)pages * (size_t)sysconf(_SC_PAGESIZE);
}
