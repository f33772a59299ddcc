// Distance to the surface along one viewing ray: a second walk over the same
// trees that opens only the spheres the ray passes through.
#include "model/splat_model.h"
#include "model/tree_walk.h"

#include <cmath>

namespace {

const float kNoHit = 3.3e33f;

struct Probe {
    FragmentSpan span;
    int recordSize;
    Vec3f eye;
    Vec3f d;  // unit ray direction, model coordinates
    float tolerance;
    float best;
    WalkBudget budget;  // bounded walks only
};

template <bool Bounded>
void probeGroup(Probe& p, uint64_t pos, int count, Vec3f pc, float pr, bool leavesOnly, int depthLevel) {
    uint64_t child = NOWHERE;
    uint64_t first = pos;
    if (leavesOnly) {
        if (Bounded && (!spanHolds(p.span, pos, (uint64_t)count * p.recordSize) || !p.budget.charge(count))) return;
    } else {
        if (Bounded && (!groupWithOffsetFits(p.span, pos, count, p.recordSize, depthLevel) || !p.budget.charge(count)))
            return;
        child = firstChildGroup<Bounded>(p.span, pos, count, p.recordSize);
        first = pos + 4;
    }
    const uint8_t* rec = p.span.base + first;
    for (int i = 0; i < count; i++, rec += p.recordSize) {
        DecodedNode d = decodeNode(rec, pc, pr);
        // A group of leaves has no child groups to descend into.
        if (leavesOnly) d.n = 0, d.g = false;
        const uint64_t childPos = child;
        child += (uint64_t)d.n * p.recordSize + (d.g ? 4 : 0);

        const float ex = d.c.x - p.eye.x, ey = d.c.y - p.eye.y, ez = d.c.z - p.eye.z;
        const float t = ex * p.d.x + ey * p.d.y + ez * p.d.z;
        if (t < -d.r || t - d.r > p.best) continue;
        const float qx = p.eye.x + t * p.d.x, qy = p.eye.y + t * p.d.y, qz = p.eye.z + t * p.d.z;
        const float mx = d.c.x - qx, my = d.c.y - qy, mz = d.c.z - qz;
        if (mx * mx + my * my + mz * mz > d.r * d.r) continue;
        if (t * p.tolerance > d.r || d.n == 0) {
            if (t > 0 && t < p.best) p.best = t;
            continue;
        }
        probeGroup<Bounded>(p, childPos, d.n, d.c, d.r, !d.g, depthLevel + 1);
    }
}

template <bool Bounded>
float probeModel(const SplatModel& model, int screenX, int screenY, float tolerancePixels) {
    TraversalState& s = traversalState;
    GLView v;
    readGLView(&v);
    setEyeAndFocal(v, &s);
    const float* M = v.M;
    const float u = (screenX - s.viewWidth * 0.5f) / s.focalPixels;
    const float w = (screenY - s.viewHeight * 0.5f) / s.focalPixels;
    Vec3f d = {u * M[0] + w * M[1] - M[2], u * M[4] + w * M[5] - M[6], u * M[8] + w * M[9] - M[10]};
    const float len = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    if (len == 0)
        d = {0, 0, 1};
    else
        d = {d.x / len, d.y / len, d.z / len};

    Probe p;
    p.eye = s.eyePoint;
    p.d = d;
    p.tolerance = tolerancePixels / s.focalPixels;
    p.best = kNoHit;
    for (const uint8_t* frag : model.treeFragments) {
        const FragmentRoot root = readFragmentRoot(frag);
        s.fragmentHasColors = root.colors;
        s.recordSize = root.recordSize;
        if (Bounded && root.childCount > 4) continue;
        p.span = root.span;
        p.recordSize = root.recordSize;
        p.budget = fragmentBudget(root.span, root.recordSize);
        probeGroup<Bounded>(p, LV_ROOT_GROUP_OFFSET, (int)root.childCount, root.center, root.radius, false, 0);
    }
    return p.best == kNoHit ? 0.0f : p.best;
}

}  // namespace

float SplatModel::probeDepth(int screenX, int screenY, float tolerancePixels) {
#ifdef LUMVEK_TRUSTED_TREES
    return probeModel<false>(*this, screenX, screenY, tolerancePixels);
#else
    return probeModel<true>(*this, screenX, screenY, tolerancePixels);
#endif
}
