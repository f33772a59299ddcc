// The one record of the preprocessor: a mesh vertex, which becomes a leaf, or
// an inner node of the bounding-sphere tree.
#pragma once
#include <cstdint>

#include "encoding/tables.h"

// Links are indices, of the leaves first and the inner nodes after them:
// half the size of pointers, which matters at 10^8 points.
typedef uint32_t NodeLink;
const NodeLink NO_NODE = 0xFFFFFFFFu;

// Working fields of mesh preparation, stored in the link area until the tree
// is initialised.
struct PrepFields {
    int32_t useCount;
    uint32_t representative;
};

struct TreeNode {
    Vec3f center;
    float radius;
    Vec3f normal;
    float coneAngle;  // radians; 0 for a leaf
    union {
        NodeLink children[4];  // a leaf has children[0] == NO_NODE
        PrepFields prep;
    };
    uint8_t r, g, b;
    // Child count (bits 0-2) and whether a child has children (bit 3), so
    // the writer need not visit grandchildren.
    uint8_t groupInfo;
};

const uint8_t GROUP_GRANDCHILDREN = 8;

// A point of the built tree: what the inner nodes and the writer read of a
// leaf, without the links and cone that only inner nodes need (32 bytes
// instead of 52, the most of the tree's memory).
struct LeafRecord {
    Vec3f center;
    float radius;
    Vec3f normal;
    uint8_t r, g, b, unused;
};

// A leaf as the writer reads it: the sphere, which is coded against its
// parent's, and the codes of its normal and colour, which are not (20 bytes
// instead of 32).
struct LeafCodes {
    Vec3f center;
    float radius;
    uint16_t normalCode, colorCode;
};

// Asks for a record ahead of its use. Records are not aligned to cache
// lines, so both ends are fetched.
template <class Record>
inline void prefetchNode(const Record* n) {
#if defined(__GNUC__)
    __builtin_prefetch(n);
    __builtin_prefetch((const char*)n + sizeof(Record) - 1);
#else
    (void)n;
#endif
}

struct Triangle {
    int32_t v[3];
};
