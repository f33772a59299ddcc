/*
 * Measures how much memory the process can still take and, under an address-space limit, makes
 * threads cost less of it. memoryRoom gathers the limit, the physical memory and the default
 * thread stack; fitThreadsToAddressSpaceLimit asks it first and changes nothing when no limit is
 * set. The new stack size is a process-wide default that applies to threads started afterwards.
 */
#include "platform/memory_room.h"

#include <limits.h>
#include <pthread.h>
#include <stdio.h>
#include <sys/resource.h>
#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

// What the process has mapped now; 0 when the system does not tell.
uint64_t mappedNow() {
    FILE* f = fopen("/proc/self/statm", "r");
    if (!f) return 0;
    unsigned long long pages = 0;
    const bool read = fscanf(f, "%llu", &pages) == 1;
    fclose(f);
    const long page = sysconf(_SC_PAGESIZE);
    // The first field of statm counts pages: 1000 pages of 4096 bytes give 4096000.
    return read && page > 0 ? (uint64_t)pages * (uint64_t)page : 0;
}

}  // namespace

MemoryRoom memoryRoom() {
    MemoryRoom room;
    struct rlimit as;
    if (getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur != RLIM_INFINITY) {
        const uint64_t limit = (uint64_t)as.rlim_cur, used = mappedNow();
        room.addressSpaceLimited = true;
        // The subtraction is unsigned and would wrap to a huge room once usage passed the limit.
        // With usage unknown, the whole limit counts as left.
        room.addressSpaceLeft = limit > used ? limit - used : 0;
    }
    const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
    if (pages > 0 && page > 0) room.physical = (uint64_t)pages * (uint64_t)page;
    // The stack a thread gets unless it asks otherwise (the stack limit, as a rule).
    size_t stack = 0;
    pthread_attr_t attr;
#if defined(__GLIBC__)
    if (pthread_getattr_default_np(&attr) == 0) {
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
    }
#else
    if (pthread_attr_init(&attr) == 0) {
        pthread_attr_getstacksize(&attr, &stack);
        pthread_attr_destroy(&attr);
    }
#endif
    room.threadStack = (uint64_t)stack;
    return room;
}

void limitAllocatorArenas(int arenas) {
#if defined(__GLIBC__)
    mallopt(M_ARENA_MAX, arenas < 1 ? 1 : arenas);
#else
    (void)arenas;
#endif
}

void fitThreadsToAddressSpaceLimit(size_t stackBytes) {
    if (!memoryRoom().addressSpaceLimited) return;
    // Each further glibc arena reserves address space of its own, which counts against the limit
    // even while unused.
    limitAllocatorArenas(1);
#if defined(__GLIBC__)
    pthread_attr_t attr;
    if (pthread_getattr_default_np(&attr) != 0) return;
    size_t stack = 0;
    // Only shrinks the default: 8 MiB becomes 1 MiB when 1 MiB is asked for, but a request below
    // PTHREAD_STACK_MIN leaves it alone.
    if (pthread_attr_getstacksize(&attr, &stack) == 0 && stack > stackBytes && stackBytes >= (size_t)PTHREAD_STACK_MIN &&
        pthread_attr_setstacksize(&attr, stackBytes) == 0)
        pthread_setattr_default_np(&attr);
    pthread_attr_destroy(&attr);
#else
    (void)stackBytes;
#endif
}
