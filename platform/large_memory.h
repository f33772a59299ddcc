// The preprocessor's big arrays are touched once, page by page; asking the
// system to map a block's pages in one go costs far less than a fault per page.
#pragma once
#include <cstddef>

void prefaultArray(void* block, size_t bytes);

// A block of `bytes` with every page mapped, on large pages where the system
// gives them on request, so that touching it the first time costs no fault
// per small page; null when the memory is not there. Freed with
// freeMappedBlock and the same size.
void* allocateMappedBlock(size_t bytes);
void freeMappedBlock(void* block, size_t bytes);
