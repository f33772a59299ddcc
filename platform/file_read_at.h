// Reads at a given place of an open file, which several threads may do at
// once: the stream's own position and buffer are neither used nor moved.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

// Up to size bytes from offset into data; fewer only at the end of the
// file. -1 on an error.
long long readFileAt(std::FILE* file, uint64_t offset, void* data, size_t size);
