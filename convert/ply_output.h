// Writer of the PLY subset LumvekMake reads: binary big-endian, float
// x, y, z, uchar diffuse colours when the mesh has them, triangle faces,
// the comments in lines LumvekMake reads whole.
#pragma once
#include <cstddef>
#include <string>

#include "convert/mesh.h"

// Where the bytes go: a file being written, or memory.
struct ByteSink {
    bool (*write)(void* context, const void* data, size_t size);
    void* context;
};

// False when the sink fails or the mesh is too large for LumvekMake
// (*error says which).
bool writeSubsetPly(const Mesh& mesh, ByteSink sink, std::string* error);

// The header lines a comment becomes: none for text LumvekMake would drop,
// else pieces of at most kCommentText bytes, cut between UTF-8 characters.
const size_t kCommentText = 245;  // "comment " + text + "\n" in 254 bytes
std::string commentLines(const std::string& text);
