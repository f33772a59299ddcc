/*
 * Finds the box around a model by descending each tree and stopping a branch at a leaf or at the
 * first sphere that is small enough. modelBox prepares one BoxWalk and runs boxFragments under
 * runGuardingViews; that starts boxGroup at the root groups, which recurses and hands the spheres
 * it stops at to takeSphere. The caller's box and list are filled in only after the whole walk has
 * succeeded.
 */
#include "model/model_box.h"

#include "model/splat_model.h"
#include "model/tree_walk.h"

namespace {

// span, recordSize and budget are set anew for each fragment; lo, hi, any and spheres accumulate
// over them all.
struct BoxWalk {
    SplatModel* model;
    float smallRadius;
    FragmentSpan span;
    int recordSize;
    WalkBudget budget;
    float lo[3], hi[3];
    bool any;
    std::vector<Sphere>* spheres;
};

void takeSphere(BoxWalk& w, Vec3f c, float r) {
    const float v[3] = {c.x, c.y, c.z};
    for (int k = 0; k < 3; k++) {
        if (v[k] - r < w.lo[k]) w.lo[k] = v[k] - r;
        if (v[k] + r > w.hi[k]) w.hi[k] = v[k] + r;
    }
    w.any = true;
    if (w.spheres) w.spheres->push_back({c, r});
}

// The same extent checks as the depth probe's bounded walk: a damaged file
// ends the walk of its fragment, never reads outside it.
void boxGroup(BoxWalk& w, uint64_t pos, int count, Vec3f pc, float pr, bool leavesOnly, int level) {
    uint64_t child = NOWHERE;
    uint64_t first = pos;
    if (leavesOnly) {
        // A refused group adds nothing, and the walk goes on with the next sibling of its parent.
        if (!spanHolds(w.span, pos, (uint64_t)count * w.recordSize) || !w.budget.charge(count)) return;
    } else {
        if (!groupWithOffsetFits(w.span, pos, count, w.recordSize, level) || !w.budget.charge(count)) return;
        child = firstChildGroup<true>(w.span, pos, count, w.recordSize);
        first = pos + 4;
    }
    const uint8_t* rec = w.span.base + first;
    for (int i = 0; i < count; i++, rec += w.recordSize) {
        DecodedNode d = decodeNode(rec, pc, pr);
        if (leavesOnly) d.n = 0, d.g = false;
        const uint64_t childPos = child;
        // Child groups follow one another in the order of their parents: a node with 3 children
        // and d.g set moves child on by 3 records and 4 bytes.
        child += (uint64_t)d.n * w.recordSize + (d.g ? 4 : 0);
        if (d.n == 0 || d.r <= w.smallRadius)
            takeSphere(w, d.c, d.r);
        else
            boxGroup(w, childPos, d.n, d.c, d.r, !d.g, level + 1);
    }
}

void boxFragments(void* context) {
    BoxWalk& w = *(BoxWalk*)context;
    for (const uint8_t* frag : w.model->treeFragments) {
        const FragmentRoot root = readFragmentRoot(frag);
        if (root.childCount > 4) continue;
        w.span = root.span;
        w.recordSize = root.recordSize;
        w.budget = fragmentBudget(root.span, root.recordSize);
        boxGroup(w, LV_ROOT_GROUP_OFFSET, (int)root.childCount, root.center, root.radius, false, 0);
    }
}

}  // namespace

bool modelBox(SplatModel& model, float relativeRadius, ModelBox* box, std::vector<Sphere>* spheres) {
    std::vector<Sphere> found;
    BoxWalk w;
    w.model = &model;
    w.smallRadius = relativeRadius * model.radius;
    w.recordSize = LV_RECORD_SIZE;
    w.span = {nullptr, 0};
    w.budget = {0};
    // Starts inside out, so the first sphere sets both bounds: x 2 with radius 0.5 gives 1.5 and
    // 2.5.
    for (int k = 0; k < 3; k++) w.lo[k] = BEYOND_ANY_MODEL, w.hi[k] = -BEYOND_ANY_MODEL;
    w.any = false;
    w.spheres = spheres ? &found : nullptr;
    if (!runGuardingViews(boxFragments, &w)) {
        model.fileChanged = true;
        return false;
    }
    if (!w.any) return false;
    box->lo = {w.lo[0], w.lo[1], w.lo[2]};
    box->hi = {w.hi[0], w.hi[1], w.hi[2]};
    if (spheres) spheres->swap(found);
    return true;
}
