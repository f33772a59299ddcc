// What LumvekView makes of a file it is asked to open: a model to map as it
// is, a mesh for LumvekConvert and LumvekMake, or point files for
// LumvekPoints. Needs no toolkit.
#pragma once
#include <string>

enum class ScanKind { Model, Mesh, Points, Unknown };

// By the name's extension (case ignored); a PLY file is a mesh when its
// header declares faces or strips, else points. A PLY that can't be read
// counts as a mesh, so that the converter says what is wrong with it.
ScanKind scanKindOf(const std::string& path);

// The extensions scanKindOf knows, each as "*.ext", for file dialogs.
const char* const* scanFilePatterns();
