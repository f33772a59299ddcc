// Hierarchy file (".lv") layout: fragments of big-endian fields, each with a
// 20-byte header; tree fragments hold breadth-first groups of node records.
#pragma once
#include <cstdint>
#include <cstring>

enum {
    LV_VERSION = 11,
    FLAG_COLORS = 1,
    FLAG_COMMENT = 2,

    LV_MAGIC_OFFSET = 0,
    LV_VERSION_OFFSET = 6,
    LV_LENGTH_OFFSET = 8,
    LV_POINTS_OFFSET = 12,
    LV_FLAGS_OFFSET = 16,
    LV_COMMENT_TEXT_OFFSET = 20,
    LV_ROOT_CENTER_OFFSET = 20,
    LV_ROOT_RADIUS_OFFSET = 32,
    LV_ROOT_CHILDREN_OFFSET = 36,
    LV_ROOT_GROUP_OFFSET = 40,

    LV_COMMENT_HEADER_SIZE = 20,
    LV_TREE_HEADER_SIZE = 40,
    LV_RECORD_SIZE = 4,
    LV_COLOR_RECORD_SIZE = 6,
};

// "Lumvek" followed by the version printed with two digits.
static const char LV_MAGIC[9] = "Lumvek11";

inline uint32_t readU32BE(const uint8_t* p) {
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | (uint32_t)p[3];
}
inline float readF32BE(const uint8_t* p) {
    uint32_t u = readU32BE(p);
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}
inline void writeU32BE(uint8_t* p, uint32_t v) {
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}
inline void writeF32BE(uint8_t* p, float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    writeU32BE(p, u);
}

// Node record fields (4 bytes, or 6 with colours): byte 0 and the top five
// bits of byte 1 the sphere code, then the grandchild flag and the child
// code; bytes 2 and 3 the normal code and the cone code in the low two bits;
// bytes 4 and 5 the colour code. The readers take a record apart,
// writeRecord puts it together.
inline int recordSphereCode(const uint8_t* r) { return r[0] << 5 | r[1] >> 3; }
inline int recordGrandchildFlag(const uint8_t* r) { return (r[1] >> 2) & 1; }
inline int recordChildCode(const uint8_t* r) { return r[1] & 3; }  // 0 leaf, else children - 1
inline int recordNormalCode(const uint8_t* r) { return r[2] << 6 | r[3] >> 2; }
inline int recordConeCode(const uint8_t* r) { return r[3] & 3; }
inline int recordColorCode(const uint8_t* r) { return r[4] << 8 | r[5]; }

struct RecordFields {
    int sphereCode;      // 13 bits
    bool grandchildren;  // the grandchild flag: a child has children
    int childCode;       // 0 leaf, else children - 1
    int normalCode;      // 14 bits
    int coneCode;        // 2 bits
    int colorCode;       // 16 bits, written only with colours
};

// Writes a record of LV_RECORD_SIZE bytes, or LV_COLOR_RECORD_SIZE with colours.
inline void writeRecord(uint8_t* r, const RecordFields& f, bool colors) {
    r[0] = (uint8_t)(f.sphereCode >> 5);
    r[1] = (uint8_t)(f.sphereCode << 3 | (f.grandchildren ? 4 : 0) | f.childCode);
    r[2] = (uint8_t)(f.normalCode >> 6);
    r[3] = (uint8_t)(f.normalCode << 2 | f.coneCode);
    if (colors) {
        r[4] = (uint8_t)(f.colorCode >> 8);
        r[5] = (uint8_t)f.colorCode;
    }
}
