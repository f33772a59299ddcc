/*
 * Describes each drawing method by one constant row and answers questions about a method id from
 * that row. Rows are found by position alone, so their order must match the DriverId values: a row
 * moved or inserted without them changes what an id draws. The family lookup goes through the row
 * lookup, so both treat an id out of range alike.
 */
#include "render/driver_table.h"

// clang-format off
const DriverInfo driverTable[DRIVER_COUNT] = {
    // text                 submenu             family           optimal output             points round  small
    {"&Points",             "&OpenGL",          FAMILY_SPLATS,   false, OUTPUT_OPENGL,     true,  false, false},
    {"&Round Points",       "&OpenGL",          FAMILY_SPLATS,   false, OUTPUT_OPENGL,     true,  true,  false},
    {"&Quads",              "&OpenGL",          FAMILY_SPLATS,   false, OUTPUT_OPENGL,     false, false, false},
    {"Poly &Circles",       "&OpenGL",          FAMILY_SPLATS,   false, OUTPUT_OPENGL,     false, true,  false},
    {"Poly &Ellipses",      "&OpenGL",          FAMILY_ELLIPSES, false, OUTPUT_OPENGL,     false, false, false},
    {"Small &Ellipses",     "&Visualizations",  FAMILY_ELLIPSES, false, OUTPUT_OPENGL,     false, false, true},
    {"&Spheres",            "&Visualizations",  FAMILY_SPHERES,  false, OUTPUT_OPENGL,     false, false, false},
    {"Z-Buffer + GL Blit",  "&Software",        FAMILY_ZBUFFER,  false, OUTPUT_GL_BLIT,    false, false, false},
    {"&Z-Buffer",           "&Software",        FAMILY_ZBUFFER,  false, OUTPUT_IMAGE_COPY, false, false, false},
    {"Tiles + GL Blit",     "&Software",        FAMILY_TILES,    false, OUTPUT_GL_BLIT,    false, false, false},
    {"&Tiles",              "&Software",        FAMILY_TILES,    false, OUTPUT_IMAGE_COPY, false, false, false},
    {"Optimal + GL Blit",   "&Software",        FAMILY_TILES,    true,  OUTPUT_GL_BLIT,    false, false, false},
    {"&Optimal",            "&Software",        FAMILY_TILES,    true,  OUTPUT_IMAGE_COPY, false, false, false},
};
// clang-format on

const DriverInfo& driverInfo(DriverId id) {
    // Both bounds are tested before indexing, so -1 or DRIVER_COUNT gives the quads row instead of
    // a read outside the table.
    return id >= 0 && id < DRIVER_COUNT ? driverTable[id] : driverTable[DRIVER_QUADS];
}

DriverFamily driverFamily(DriverId id, float threshold) {
    const DriverInfo& d = driverInfo(id);
    // The threshold matters only to rows marked optimal: at 6.9 pixels they give the z-buffer, at
    // exactly 7 their own family, the tiles. Other rows give their family at every threshold.
    return d.optimal && threshold < OPTIMAL_ZBUFFER_BELOW ? FAMILY_ZBUFFER : d.family;
}
