// The thirteen drawing methods: their menu texts, the family that draws each,
// and the rule that picks a software rasterizer for the two optimal methods.
// Viewer::beginDriverFrame and Viewer::endDriverFrame (render/driver_dispatch.cpp)
// dispatch to the families.
#pragma once
#include "render/splat_driver.h"

enum DriverFamily {
    FAMILY_SPLATS,     // OpenGL points, quads, round points, circles
    FAMILY_ELLIPSES,   // OpenGL view-dependent ellipses
    FAMILY_SPHERES,    // bounding-sphere visualization
    FAMILY_ZBUFFER,    // software z-buffer
    FAMILY_TILES,      // software tiles
};

struct DriverMenuEntry {
    const char* text;     // the entry in the "&Driver" menu
    const char* submenu;  // "&OpenGL", "&Visualizations" or "&Software"
};

// Entries 0..12 by id.
extern const DriverMenuEntry driverMenu[DRIVER_COUNT];

// Below this threshold (pixels) the optimal methods use the z-buffer, from it
// on the tiles, whose front-to-back masks pay off for larger splats.
const float OPTIMAL_ZBUFFER_BELOW = 7.0f;

// The family that draws `id` at the model's current threshold; ids outside
// 0..12 draw as quads.
DriverFamily driverFamily(DriverId id, float threshold);
