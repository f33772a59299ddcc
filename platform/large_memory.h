// The preprocessor's big arrays are touched once, page by page; asking the
// system to map a block's pages in one go costs far less than a fault per page.
#pragma once
#include <cstddef>

void prefaultArray(void* block, size_t bytes);
// Maps the pages of a read-only view of a file, so that reading it later
// takes no fault per page; a file cut short is no error.
void prefaultMappedRead(const void* block, size_t bytes);
// Asks for large pages for a block that is about to be filled, or asks
// that a part of it keep small ones. Small pages are mapped one by one
// under a lock that threads faulting side by side queue on, and each costs
// the process's exit its own unmapping; a large page is memory as soon as
// one byte of it is written. Changing the hint holds that lock for writing,
// so it is given once for a block, before its parts are prefaulted on
// several threads.
void adviseLargePages(void* block, size_t bytes, bool wanted = true);

// A block of `bytes` with every page mapped, on large pages where the system
// gives them on request, so that touching it the first time costs no fault
// per small page; null when the memory is not there. Freed with
// freeMappedBlock and the same size.
void* allocateMappedBlock(size_t bytes);
// A block of `bytes` whose pages are mapped as they are first written, on
// large pages where the system gives them on request. Threads that write
// their own parts of it fault in parallel; a request to map many pages at
// once holds a lock that every thread asking for more memory meanwhile
// waits behind. Null when the address space is not there; freed with
// freeMappedBlock and the same size.
void* reserveLargeBlock(size_t bytes);
// Gives the pages of part of a reserved block back to the system. The part
// stays usable; what it holds is undefined until written again.
void releaseBlockPages(void* block, size_t bytes);
void freeMappedBlock(void* block, size_t bytes);
