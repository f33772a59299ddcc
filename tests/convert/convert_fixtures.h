// Fixtures for the converter's tests: meshes as plain vectors, read from
// bytes by the converter or from a PLY file by LumvekMake's own reader, and
// an in-process run of LumvekConvert.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "convert/lumvek_convert.h"
#include "tests/make/make_fixtures.h"

struct PlainMesh {
    bool ok = false;
    std::string error, warnings;
    std::vector<float> positions;
    std::vector<uint8_t> colors;  // empty without colours
    std::vector<int32_t> triangles;
    std::vector<std::string> comments;
};

PlainMesh readBytes(MeshFormat format, const std::string& bytes);
// What LumvekMake finds in a PLY file, with its comments one per line.
PlainMesh readWithLumvekMake(const std::string& path);
// A Mesh over copies of the vectors, for the variant writers; freeMesh it.
Mesh toMesh(const PlainMesh& plain);

RunResult runConvert(const std::vector<std::string>& args);

// Positions as bits, so that -0, NaN payloads and the like compare exactly.
std::vector<uint32_t> bitsOf(const std::vector<float>& values);
