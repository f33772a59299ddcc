// An output file that appears under its name only when complete: it is
// written to a temporary in the same folder and moved over the target at
// commit, so a failed or killed run never leaves a partial file behind nor
// destroys an earlier one.
#pragma once
#include <cstddef>

struct OutputFile;

OutputFile* openOutputFile(const char* path);  // null when it cannot be created
bool writeOutputFile(OutputFile* file, const void* data, size_t size);
// Closes and moves the file into place; on failure the temporary is removed.
// Frees the handle either way.
bool commitOutputFile(OutputFile* file);
void discardOutputFile(OutputFile* file);
