// Pieces shared by the traversal and the depth probe: the eye and focal
// length of the view, decoding a node record in place, and the extent checks
// that keep a damaged file from making either walk read outside its tree
// fragment.
#pragma once
#include "encoding/format.h"
#include "encoding/tables.h"
#include "model/splat_model.h"
#include "render/view.h"

#include <cstdint>

// Hierarchy deeper than any tree the preprocessor can build (its midpoint
// splits run out of float precision long before); deeper nesting only comes
// from damaged files and would exhaust the stack.
const int MAX_TREE_DEPTH = 1024;

// Sets eyePoint, viewWidth, viewHeight and focalPixels of the state from the
// view.
void noteWalkView(const View& view, TraversalState* state);

// A tree fragment being walked: positions are byte offsets from its first
// byte, so a damaged offset never forms a pointer outside the mapping.
struct FragmentSpan {
    const uint8_t* base;
    uint64_t length;
};

// What a walk needs of a tree fragment's header: its span, record size and
// the root sphere with its child count.
struct FragmentRoot {
    FragmentSpan span;
    bool colors;
    int recordSize;
    uint32_t childCount;
    Vec3f center;
    float radius;
};

inline FragmentRoot readFragmentRoot(const uint8_t* frag) {
    FragmentRoot r;
    r.span = {frag, readU32BE(frag + LV_LENGTH_OFFSET)};
    r.colors = (frag[LV_FLAGS_OFFSET + 3] & FLAG_COLORS) != 0;
    r.recordSize = r.colors ? LV_COLOR_RECORD_SIZE : LV_RECORD_SIZE;
    r.childCount = readU32BE(frag + LV_ROOT_CHILDREN_OFFSET);
    r.center = {readF32BE(frag + LV_ROOT_CENTER_OFFSET), readF32BE(frag + LV_ROOT_CENTER_OFFSET + 4),
                readF32BE(frag + LV_ROOT_CENTER_OFFSET + 8)};
    r.radius = readF32BE(frag + LV_ROOT_RADIUS_OFFSET);
    return r;
}

// Reads the root of the tree fragment at frag and notes its colours and
// record size in the state, where both walks leave them for the next
// beginDriverFrame. False when a bounded walk must pass the fragment by: a
// root holds at most four children.
template <bool Bounded>
inline bool enterFragment(const uint8_t* frag, TraversalState* state, FragmentRoot* root) {
    *root = readFragmentRoot(frag);
    state->fragmentHasColors = root->colors;
    state->recordSize = root->recordSize;
    return !(Bounded && root->childCount > 4);
}

inline bool spanHolds(const FragmentSpan& f, uint64_t pos, uint64_t size) {
    return pos <= f.length && f.length - pos >= size;
}

// Work bound of one walk over a fragment. Child groups that several parents
// share would make a walk visit exponentially many groups while every read
// stays inside the fragment; a valid tree holds each group once, so a walk
// that decodes more records than the fragment can hold has met such sharing.
// Each group entered is charged its record count, once.
struct WalkBudget {
    uint64_t recordsLeft;
    // False, and nothing left for any later group, once n records exceed
    // what remains.
    bool charge(int n) {
        if (recordsLeft < (uint64_t)n) {
            recordsLeft = 0;
            return false;
        }
        recordsLeft -= (uint64_t)n;
        return true;
    }
};

inline WalkBudget fragmentBudget(const FragmentSpan& f, int recordSize) { return {f.length / (uint64_t)recordSize}; }

// Offset of a child group that no descent can reach: past every fragment,
// with room to advance without wrapping.
const uint64_t NOWHERE = UINT64_MAX / 4;

inline uint64_t groupWithOffsetSize(int count, int recordSize) { return 4 + (uint64_t)count * recordSize; }

// A group that begins with its child-group offset word must lie inside the
// fragment and not nest deeper than any real tree.
inline bool groupWithOffsetFits(const FragmentSpan& f, uint64_t pos, int count, int recordSize, int depth) {
    return depth < MAX_TREE_DEPTH && spanHolds(f, pos, groupWithOffsetSize(count, recordSize));
}

// Where the group's first child group starts. A bounded walk accepts only
// child groups that lie after the group itself, so every descent moves
// forward through the fragment; any other offset leaves the children
// unreachable while the group's own nodes still draw.
template <bool Bounded>
inline uint64_t firstChildGroup(const FragmentSpan& f, uint64_t pos, int count, int recordSize) {
    const uint32_t offset = readU32BE(f.base + pos);
    if (Bounded && offset < groupWithOffsetSize(count, recordSize)) return NOWHERE;
    return pos + offset;
}

struct DecodedNode {
    Vec3f c;
    float r;
    int n;   // number of children, 0 for a leaf
    bool g;  // the child group begins with an offset word
};

inline DecodedNode decodeNode(const uint8_t* rec, Vec3f pc, float pr) {
    DecodedNode d;
    decodeSphere(pc, pr, recordSphereCode(rec), &d.c, &d.r);
    const int code = recordChildCode(rec);
    d.n = code ? code + 1 : 0;
    d.g = code && recordGrandchildFlag(rec);
    return d;
}
