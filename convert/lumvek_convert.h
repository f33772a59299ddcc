// The converter's entry: the input's format, reading it into a mesh, and the
// command line that writes the PLY subset LumvekMake reads.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "convert/input.h"
#include "convert/mesh.h"

enum class MeshFormat { Ply, Obj, Stl };

// "ply", "obj" or "stl" in any case; false for anything else.
bool meshFormatFromName(const char* name, MeshFormat* format);
// From the extension of a path; false when it names none of the three.
bool meshFormatOfPath(const char* path, MeshFormat* format);
// From the first bytes of an input, without consuming them: PLY's magic
// line, STL's "solid" or a size that fits a binary STL's count.
bool meshFormatOfContent(Input* in, MeshFormat* format);

bool readMesh(Input* in, MeshFormat format, ReadReport* report, Mesh* mesh);

// The whole conversion of bytes in memory into the bytes of the PLY subset,
// for the fuzz targets and tests.
bool convertMemory(const uint8_t* data, size_t size, MeshFormat format, std::string* ply, ReadReport* report);

int lumvekConvert(int argc, char** argv);
