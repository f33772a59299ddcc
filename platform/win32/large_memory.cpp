#include "platform/large_memory.h"

#include <windows.h>

// The pages fault in as they are used.
void prefaultArray(void*, size_t) {}

// A read of a file's page that is gone raises an exception; the pages are
// left to fault in as they are read.
void prefaultMappedRead(const void*, size_t) {}

// Large pages need a privilege users rarely hold.
void adviseLargePages(void*, size_t, bool) {}

void* allocateMappedBlock(size_t bytes) {
    return VirtualAlloc(nullptr, bytes ? bytes : 1, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
}

// Committed pages take memory only once they are written.
void* reserveLargeBlock(size_t bytes) { return allocateMappedBlock(bytes); }

void releaseBlockPages(void* block, size_t bytes) {
    if (block && bytes) VirtualAlloc(block, bytes, MEM_RESET, PAGE_READWRITE);
}

void freeMappedBlock(void* block, size_t) {
    if (block) VirtualFree(block, 0, MEM_RELEASE);
}
