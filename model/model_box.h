// The box around a model's surface, from the spheres a few levels below the
// roots of its trees: much tighter than the roots' own box, which for a
// one-tree model is the cube around one sphere, and cheap, since it reads
// only the top of each tree.
#pragma once
#include "encoding/vec3.h"

struct SplatModel;

struct ModelBox {
    Vec3f lo, hi;
};

// The box around every sphere `levels` below the root groups (or leaves
// met before), each sphere taken whole. False when the model has no nodes to
// read or its file changed under the mapping; the box is then untouched.
bool modelBox(SplatModel& model, int levels, ModelBox* box);
