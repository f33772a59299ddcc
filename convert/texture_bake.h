// The colour bake: a mesh whose colour is in texture images or material
// colours gets it per vertex, for LumvekMake, which knows vertex colours
// only.
#pragma once
#include "convert/mesh.h"

// Reads the material libraries and textures the mesh's surface names,
// relative to the folder of meshPath (an MTL's textures relative to its
// own), and sets the colours of the vertices they colour; the others keep
// theirs or, in a mesh without colours, become white. A file that cannot be
// read is a warning and colours nothing. False only when out of memory.
bool bakeSurfaceColors(Mesh* mesh, const char* meshPath, ReadReport* report);
