// How much memory a program may take on this machine: its address-space
// limit (ulimit -v), what it has mapped already, the physical memory, and
// the address space a thread's stack costs besides what it allocates.
#pragma once
#include <cstddef>
#include <cstdint>

struct MemoryRoom {
    // Address space left below the process's limit, less what is mapped
    // now; UINT64_MAX when nothing limits it.
    uint64_t addressSpaceLeft = UINT64_MAX;
    bool addressSpaceLimited = false;
    uint64_t physical = 0;     // the machine's physical memory, 0 when unknown
    uint64_t threadStack = 0;  // address space a new thread's stack reserves
};

MemoryRoom memoryRoom();

// Lets the allocator keep at most `arenas` heaps for all threads. Where a
// thread gets a heap of its own, the heap reserves address space up front
// (64 MiB with the GNU allocator), which under an address-space limit would
// be missing for the allocations themselves. No effect where the
// allocator has no such setting.
void limitAllocatorArenas(int arenas);

// Under an address-space limit (ulimit -v) what threads reserve, not what
// they use, runs a program out of room: every thread would get a heap of
// its own and a stack as large as the stack limit (8 MiB as a rule). There
// all threads share one heap and new threads get stacks of stackBytes.
// No effect without a limit, nor where the system has no such settings.
void fitThreadsToAddressSpaceLimit(size_t stackBytes);
