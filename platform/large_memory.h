// The preprocessor's big arrays are touched once, page by page; asking the
// system to map a block's pages in one go costs far less than a fault per page.
#pragma once
#include <cstddef>

void prefaultArray(void* block, size_t bytes);
