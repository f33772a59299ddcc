// Writers of a mesh in the formats LumvekConvert reads, each in an unusual
// but valid shape: other property types and orders, extra properties and
// elements, elements out of the usual order, polygons and strips, every OBJ
// corner form, STL with a header that looks like text. The converter's tests
// and benchmark make their inputs with them.
#pragma once
#include "convert/mesh.h"

enum class MeshVariant { AsciiPly, LittleEndianPly, BigEndianPly, Obj, AsciiStl, BinaryStl };

const MeshVariant kMeshVariants[] = {MeshVariant::AsciiPly, MeshVariant::LittleEndianPly, MeshVariant::BigEndianPly,
                                     MeshVariant::Obj,      MeshVariant::AsciiStl,        MeshVariant::BinaryStl};

// A file name ending for the variant, such as "le.ply".
const char* meshVariantSuffix(MeshVariant variant);
// STL keeps neither comments, colours nor unused vertices, and has no shared
// vertices: what it gives back is the weld of what it was given.
bool meshVariantIsStl(MeshVariant variant);

// False when the file cannot be written.
bool writeMeshVariant(const char* path, const Mesh& mesh, MeshVariant variant);
