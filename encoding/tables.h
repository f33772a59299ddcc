// Quantization tables shared by the preprocessor and the viewer, and the
// encoders that turn a node's attributes into table indices.
#pragma once
#include <cassert>
#include <cstdint>

struct Vec3f {
    float x, y, z;
};

struct ColorEntry {
    float r, g, b;  // 0..1
};

// A child sphere relative to its parent: centre offset and radius in units of
// the parent radius.
struct SphereEntry {
    float dx, dy, dz, r;
};

enum {
    COLOR_TABLE_SIZE = 65536,
    NORMAL_TABLE_SIZE = 16384,
    SPHERE_TABLE_SIZE = 8192,
    SPHERE_TABLE_FILLED = 7621,

    // Colour codes: 5 bits of red, 6 of green, 5 of blue.
    COLOR_RED_SHIFT = 11,
    COLOR_GREEN_SHIFT = 5,

    // Normal codes: each of the six faces of the cube (+x, -x, +y, -y, +z,
    // -z) is cut into 52 x 52 cells, rows and columns evenly spaced in angle.
    NORMAL_CUBE_SIDE = 52,
    NORMAL_HALF_SIDE = NORMAL_CUBE_SIDE / 2,  // cells from a face's centre to its edge
    NORMAL_LAST_CELL = NORMAL_CUBE_SIDE - 1,
    NORMAL_FACES = 6,
    NORMAL_FACE_CELLS = NORMAL_CUBE_SIDE * NORMAL_CUBE_SIDE,  // 2704
    NORMAL_CODES_USED = NORMAL_FACES * NORMAL_FACE_CELLS,    // 16224; the rest hold +z

    // Sphere codes: cubes of 1 to 13 steps on a grid of 13 steps per axis
    // across the parent's cube; the lookup is indexed by size and lowest corner.
    SPHERE_GRID = 13,
    SPHERE_LOOKUP_SIZE = SPHERE_GRID * SPHERE_GRID * SPHERE_GRID * SPHERE_GRID,  // 28561
};

inline int colorCodeOf(int r5, int g6, int b5) { return r5 << COLOR_RED_SHIFT | g6 << COLOR_GREEN_SHIFT | b5; }

// The normal code of a cell: face 0..5, row and column 0..51.
inline int normalCodeOf(int face, int row, int column) {
    return face * NORMAL_FACE_CELLS + row * NORMAL_CUBE_SIDE + column;
}

// Where the sphere lookup keeps the cube of size 1..13 steps whose lowest
// corner is at steps (a, b, c): (size - 1) + 13a + 169b + 2197c.
inline int sphereLookupIndex(int size, int a, int b, int c) {
    return (size - 1) + SPHERE_GRID * a + SPHERE_GRID * SPHERE_GRID * b + SPHERE_GRID * SPHERE_GRID * SPHERE_GRID * c;
}

// Process-wide tables: null until built, never freed.
extern const ColorEntry* ColorTable;
extern const Vec3f* NormalTable;
extern const SphereEntry* SphereTable;
extern const int16_t* SphereLookup;  // sphereLookupIndex -> code, -1 where none

// Builds every table, once per process: a later call returns at once. Each
// program calls it before its first encoding or decoding (LumvekMake in
// SplatTree::init, the viewer in SplatModel::open); nothing builds a table
// on the side, and whatever reads a table asserts in debug builds that it
// has been built.
void buildTables();
inline bool tablesBuilt() { return ColorTable && NormalTable && SphereTable && SphereLookup; }

// The encoders leave the low bits zero so the writer can OR the other record
// fields into them. Results are the two record bytes, first byte high.
// encodeColor and encodeCone read no table.
uint16_t encodeColor(uint8_t r, uint8_t g, uint8_t b);
uint16_t encodeNormal(Vec3f n);
uint16_t encodeSphere(Vec3f parentCenter, float parentRadius, Vec3f childCenter, float childRadius);
int encodeCone(float coneAngle);

// The bare codes: as encodeNormal and encodeSphere, without the shift.
int normalCodeFor(Vec3f n);
// The grid cell that contains the child's box.
int sphereCodeFor(Vec3f parentCenter, float parentRadius, Vec3f childCenter, float childRadius);

// The normal cell (row or column) of one remaining component, as the encoder
// finds it, and as the arc tangent gives it directly:
// trunc((atan(a) * 4/pi + 1) * 26), the arc tangent clamped to -1..1, at most
// 51. The two agree for every float.
int normalCell(float a);
int normalCellReference(float a);
// The smallest float whose cell is m or more (1..51), which the encoder
// compares against.
float normalCellStart(int m);

// Decodes a child sphere against its parent, each component rounded once to
// single precision; writer and reader must agree on this to the bit.
inline void decodeSphere(Vec3f parentCenter, float parentRadius, int sphereCode, Vec3f* center, float* radius) {
    assert(tablesBuilt());
    const SphereEntry& e = SphereTable[sphereCode];
    const double pr = parentRadius;
    center->x = (float)(parentCenter.x + pr * e.dx);
    center->y = (float)(parentCenter.y + pr * e.dy);
    center->z = (float)(parentCenter.z + pr * e.dz);
    *radius = (float)(pr * e.r);
}
