// The box around a model's surface, and the spheres it is made of: small
// ones near the top of its trees. Much tighter than the roots' own
// box, which for a one-tree model is the cube around one sphere, and cheap,
// since it reads only the top of each tree.
#pragma once
#include "encoding/vec3.h"

#include <vector>

struct SplatModel;

struct ModelBox {
    Vec3f lo, hi;
};

struct Sphere {
    Vec3f center;
    float radius;
};

// The box around the first spheres down each tree with a radius of at most
// `relativeRadius` times the model's (or leaves met before), each sphere
// taken whole; those spheres go to `spheres` when
// given. False when the model has no nodes to read or its file changed
// under the mapping; the box is then untouched.
bool modelBox(SplatModel& model, float relativeRadius, ModelBox* box, std::vector<Sphere>* spheres = nullptr);
