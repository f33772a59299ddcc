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
