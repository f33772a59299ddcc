#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0601
#endif
#include "platform/memory_room.h"

#include <windows.h>

MemoryRoom memoryRoom() {
    MemoryRoom room;
    MEMORYSTATUSEX status;
    status.dwLength = sizeof status;
    if (GlobalMemoryStatusEx(&status)) {
        room.physical = (uint64_t)status.ullTotalPhys;
        // The user address space still free in this process.
        room.addressSpaceLeft = (uint64_t)status.ullAvailVirtual;
        // A 32-bit process runs out of it long before any machine's memory.
        room.addressSpaceLimited = status.ullTotalVirtual < status.ullTotalPhys;
    }
    // A thread reserves the stack size the program's header gives; the
    // toolchains' default is at most 2 MiB.
    room.threadStack = (uint64_t)2 << 20;
    return room;
}

void limitAllocatorArenas(int) {}

// Windows threads commit their stacks as they grow and share the process heap.
void fitThreadsToAddressSpaceLimit(size_t) {}
