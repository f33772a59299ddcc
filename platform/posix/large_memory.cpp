#include "platform/large_memory.h"

#include <stdint.h>
#include <sys/mman.h>
#include <unistd.h>

void prefaultArray(void* block, size_t bytes) {
#ifdef MADV_POPULATE_WRITE
    const uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
    if (!block || bytes < ((size_t)1 << 20) || page == 0 || page == (uintptr_t)-1) return;
    uintptr_t start = ((uintptr_t)block + page - 1) & ~(page - 1);
    uintptr_t end = ((uintptr_t)block + bytes) & ~(page - 1);
    // Older kernels refuse the request; the pages then fault in as they are used.
    if (end > start) madvise((void*)start, end - start, MADV_POPULATE_WRITE);
#else
    (void)block;
    (void)bytes;
#endif
}

void prefaultMappedRead(const void* block, size_t bytes) {
#ifdef MADV_POPULATE_READ
    const uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
    if (!block || bytes == 0 || page == 0 || page == (uintptr_t)-1) return;
    const uintptr_t start = (uintptr_t)block & ~(page - 1);
    const uintptr_t end = ((uintptr_t)block + bytes + page - 1) & ~(page - 1);
    // A file cut short makes the request fail where its pages end; nothing
    // is signalled.
    madvise((void*)start, end - start, MADV_POPULATE_READ);
#else
    (void)block;
    (void)bytes;
#endif
}

void adviseLargePages(void* block, size_t bytes, bool wanted) {
#ifdef MADV_HUGEPAGE
    const uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
    if (!block || bytes < ((size_t)2 << 20) || page == 0 || page == (uintptr_t)-1) return;
    // Every page the block touches: a mapping cut into parts of other
    // hints can no longer grow in place, and realloc then copies it.
    const uintptr_t first = (uintptr_t)block & ~(page - 1);
    const uintptr_t last = ((uintptr_t)block + bytes + page - 1) & ~(page - 1);
    madvise((void*)first, last - first, wanted ? MADV_HUGEPAGE : MADV_NOHUGEPAGE);
#else
    (void)block;
    (void)bytes;
    (void)wanted;
#endif
}

namespace {
const size_t LARGE_PAGE = (size_t)2 << 20;

size_t roundToPages(size_t bytes) {
    const size_t page = (size_t)sysconf(_SC_PAGESIZE);
    return (bytes + page - 1) & ~(page - 1);
}
}  // namespace

void* reserveLargeBlock(size_t bytes) {
    if (bytes == 0) bytes = 1;
    // Room to start at a large-page boundary, the rest given back.
    const size_t room = bytes + LARGE_PAGE;
    void* p = mmap(nullptr, room, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) return nullptr;
    const uintptr_t start = ((uintptr_t)p + LARGE_PAGE - 1) & ~(uintptr_t)(LARGE_PAGE - 1);
    const uintptr_t end = (uintptr_t)p + room;
    if (start > (uintptr_t)p) munmap(p, start - (uintptr_t)p);
    const uintptr_t used = start + roundToPages(bytes);
    if (end > used) munmap((void*)used, end - used);
#ifdef MADV_HUGEPAGE
    madvise((void*)start, used - start, MADV_HUGEPAGE);
#endif
    return (void*)start;
}

void releaseBlockPages(void* block, size_t bytes) {
    if (block && bytes) madvise(block, roundToPages(bytes), MADV_DONTNEED);
}

void* allocateMappedBlock(size_t bytes) {
    void* block = reserveLargeBlock(bytes);
    if (!block) return nullptr;
    const size_t size = roundToPages(bytes ? bytes : 1);
    bool mapped = false;
#ifdef MADV_POPULATE_WRITE
    mapped = madvise(block, size, MADV_POPULATE_WRITE) == 0;
#endif
    // Where the system maps no pages on request, a write per page does.
    if (!mapped) {
        const size_t page = (size_t)sysconf(_SC_PAGESIZE);
        for (size_t a = 0; a < size; a += page) ((volatile char*)block)[a] = 0;
    }
    return block;
}

void freeMappedBlock(void* block, size_t bytes) {
    if (!block) return;
    munmap(block, roundToPages(bytes ? bytes : 1));
}
