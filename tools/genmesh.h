// Generator of displaced, optionally coloured grid surfaces, written as the
// PLY subset the preprocessor reads: demo data, benchmark and test inputs.
#pragma once
#include <cstdint>

struct GenMeshOptions {
    int64_t vertices = 250000;  // rounded to a square grid
    bool colors = false;
    bool strips = false;        // one strip per grid row instead of faces
    uint32_t seed = 1;
};

// Returns the number of vertices written, or -1 when the file cannot be written.
int64_t writeGridMesh(const char* path, const GenMeshOptions& options);
