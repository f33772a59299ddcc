// How many threads the parallel stages use: LUMVEK_THREADS when it holds a
// whole number from 1 (at most 256), else every hardware thread.
#pragma once
#include <cstdlib>
#include <thread>

inline int threadCountFromEnvironment() {
    const int limit = 256;
    if (const char* text = std::getenv("LUMVEK_THREADS")) {
        char* end = nullptr;
        const long n = std::strtol(text, &end, 10);
        if (end != text && *end == 0 && n >= 1) return n < limit ? (int)n : limit;
    }
    const unsigned hardware = std::thread::hardware_concurrency();
    return hardware == 0 ? 1 : hardware < (unsigned)limit ? (int)hardware : limit;
}
