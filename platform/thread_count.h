// How many threads the parallel stages use: LUMVEK_THREADS when it holds a
// whole number from 1 (at most 256), else every processor this process may
// run on.
#pragma once
#include <cstdlib>
#include <thread>
#if defined(__linux__)
#include <sched.h>
#endif

// The processors this process may run on: its CPU affinity (taskset, a
// Slurm allocation, a container's cpuset), not the machine's core count,
// so a job given 2 cores starts 2 threads. At least 1.
inline int availableProcessorCount() {
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return n;
    }
#endif
    const unsigned hardware = std::thread::hardware_concurrency();
    return hardware == 0 ? 1 : (int)hardware;
}

inline int threadCountFromEnvironment() {
    const int limit = 256;
    if (const char* text = std::getenv("LUMVEK_THREADS")) {
        char* end = nullptr;
        const long n = std::strtol(text, &end, 10);
        if (end != text && *end == 0 && n >= 1) return n < limit ? (int)n : limit;
    }
    const int available = availableProcessorCount();
    return available < limit ? available : limit;
}
