// Files larger than 4 GiB read through C streams at any offset, reads that
// threads may do side by side, and folders made on demand: the few calls
// whose names differ between systems.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

bool seekFile(std::FILE* file, int64_t offset);
// -1 when the position cannot be learned.
int64_t tellFile(std::FILE* file);
// Reads n bytes at offset straight from the file, bypassing the stream's
// buffer and position, so that threads may read one file side by side
// (once the stream's writes are flushed).
bool readFileAt(std::FILE* file, int64_t offset, void* to, size_t n);
// Makes writes past a file-size limit fail instead of ending the process,
// so that they are reported and cleaned up like a full disk.
void failWritesPastSizeLimits();
// Creates the folder unless it exists; false when there is no folder there
// afterwards.
bool makeFolder(const char* path);
