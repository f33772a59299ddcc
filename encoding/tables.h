// Quantization tables shared by the preprocessor and the viewer, and the
// encoders that turn a node's attributes into table indices.
#pragma once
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
    SPHERE_LOOKUP_SIZE = 28561,  // 13^4
    SPHERE_GRID = 13,
    NORMAL_CUBE_SIDE = 52,
};

// Process-wide tables: null until built, never freed.
extern const ColorEntry* ColorTable;
extern const Vec3f* NormalTable;
extern const SphereEntry* SphereTable;
extern const int16_t* SphereLookup;  // (size-1) + 13a + 169b + 2197c -> code, -1 where none

void buildColorTable();
void buildNormalTable();
void buildSphereTable();

// The encoders leave the low bits zero so the writer can OR the other record
// fields into them. Results are the two record bytes, first byte high.
uint16_t encodeColor(uint8_t r, uint8_t g, uint8_t b);
uint16_t encodeNormal(Vec3f n);
uint16_t encodeSphere(Vec3f parentCenter, float parentRadius, Vec3f childCenter, float childRadius);
int encodeCone(float coneAngle);

// The bare codes: as encodeNormal and encodeSphere, without the shift.
int normalCodeFor(Vec3f n);
// The grid cell that contains the child's box.
int sphereCodeFor(Vec3f parentCenter, float parentRadius, Vec3f childCenter, float childRadius);

// The normal cell index of one component computed directly with the arc
// tangent; encodeNormal must agree with it for every float.
int normalCellReference(float a);

// Decodes a child sphere against its parent, each component rounded once to
// single precision; writer and reader must agree on this to the bit.
inline void decodeSphere(Vec3f parentCenter, float parentRadius, int sphereCode, Vec3f* center, float* radius) {
    const SphereEntry& e = SphereTable[sphereCode];
    const double pr = parentRadius;
    center->x = (float)(parentCenter.x + pr * e.dx);
    center->y = (float)(parentCenter.y + pr * e.dy);
    center->z = (float)(parentCenter.z + pr * e.dz);
    *radius = (float)(pr * e.r);
}
