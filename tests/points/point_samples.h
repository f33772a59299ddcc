// Point clouds sampled from surfaces whose normals are known, for the tests
// of the preparation: each point comes with the true outward (or upward)
// unit normal at its place.
#pragma once
#include <cstdint>
#include <vector>

#include "make/tree_node.h"

enum class SampleShape { Sphere, Torus, NoisyPlane, Terrain, Lens, ScanLines };

struct SampledCloud {
    std::vector<TreeNode> nodes;  // centre set, everything else zero
    std::vector<Vec3f> truth;     // the surface's normal at each point, outward or up
};

// count points, uniformly random over the surface's area (seeded, the same
// on every platform): a unit sphere; a torus of radii 1 and 0.4 around Z; the
// unit square at z = 0 with range noise of a tenth of the point spacing
// along Z; a terrain of hills z = 0.1 sin(3x) cos(2y) over [-1, 1]^2; a
// lens, the unit sphere flattened to a thickness of 0.1 (closed, with a
// sharp rim); a cylinder of radius 1 around Z, 1 high, sampled as a
// terrestrial scanner does it, on 50 rings (scan lines) with points ten
// times closer along a ring than the rings are apart (each ring from a
// random start), so that a point's nearest neighbours all lie on its ring.
SampledCloud sampleSurface(SampleShape shape, int count, uint32_t seed);

const char* sampleShapeName(SampleShape shape);
