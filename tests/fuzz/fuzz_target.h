// What every fuzz target shares: the entry libFuzzer calls, and scratch
// files for code that takes a path.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// A file of this process (one per name), removed when the process exits.
const std::string& scratchFile(const char* name);
// Replaces the scratch file's contents; false when it cannot be written.
bool writeScratch(const std::string& path, const uint8_t* data, size_t size);
