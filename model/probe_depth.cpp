// Distance to the surface along one viewing ray: a second walk over the same
// trees that opens only the spheres the ray passes through.
#include "encoding/vec3.h"
#include "model/splat_model.h"
#include "model/tree_walk.h"

namespace {

struct Probe {
    FragmentSpan span;
    int recordSize;
    Vec3f eye;
    Vec3f d;  // unit ray direction, model coordinates
    float tolerance;
    float best;
    WalkBudget budget;  // bounded walks only
    // Of a model whose bytes are not all there: where the fragment begins.
    const ModelBytes* partial;
    uint64_t fragmentOffset;
};

// Whether the group at pos, `size` long, can be read: a node whose child
// group has not arrived counts as hit where its sphere is.
inline bool arrived(const Probe& p, uint64_t pos, uint64_t size) {
    return !p.partial || p.partial->holds(p.fragmentOffset + pos, size);
}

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

        const float t = dot(sub(d.c, p.eye), p.d);
        if (t < -d.r || t - d.r > p.best) continue;
        const Vec3f m = sub(d.c, add(p.eye, scaled(p.d, t)));
        if (dot(m, m) > d.r * d.r) continue;
        if (t * p.tolerance > d.r || d.n == 0 ||
            !arrived(p, childPos, (uint64_t)d.n * p.recordSize + (d.g ? 4 : 0))) {
            if (t > 0 && t < p.best) p.best = t;
            continue;
        }
        probeGroup<Bounded>(p, childPos, d.n, d.c, d.r, !d.g, depthLevel + 1);
    }
}

struct ProbeWalks {
    const SplatModel* model;
    TraversalState* state;
    Probe probe;
};

// The fragments walked under the guard over changed files.
template <bool Bounded>
void probeFragments(void* context) {
    ProbeWalks& c = *(ProbeWalks*)context;
    Probe& p = c.probe;
    TraversalState& s = *c.state;
    for (const uint8_t* frag : c.model->treeFragments) {
        FragmentRoot root;
        if (!enterFragment<Bounded>(frag, &s, &root)) continue;
        p.span = root.span;
        p.recordSize = root.recordSize;
        p.budget = fragmentBudget(root.span, root.recordSize);
        if (p.partial) p.fragmentOffset = (uint64_t)(frag - p.partial->data());
        if (!arrived(p, LV_ROOT_GROUP_OFFSET, groupWithOffsetSize((int)root.childCount, root.recordSize))) continue;
        probeGroup<Bounded>(p, LV_ROOT_GROUP_OFFSET, (int)root.childCount, root.center, root.radius, false, 0);
    }
}

template <bool Bounded>
float probeModel(SplatModel& model, const View& view, int screenX, int screenY, float tolerancePixels,
                 TraversalState& s) {
    noteWalkView(view, &s);
    const float u = (screenX - s.viewWidth * 0.5f) / s.focalPixels;
    const float w = (screenY - s.viewHeight * 0.5f) / s.focalPixels;
    // The ray through the pixel at depth 1 in eye coordinates is (u, w, -1).
    const Vec3f d = unitOr001(modelDirection(view.modelview, u, w, -1.0f));

    ProbeWalks walks;
    walks.model = &model;
    walks.state = &s;
    walks.probe.eye = s.eyePoint;
    walks.probe.d = d;
    walks.probe.tolerance = tolerancePixels / s.focalPixels;
    walks.probe.best = BEYOND_ANY_MODEL;
    const ModelBytes* bytes = model.bytes.get();
    walks.probe.partial = bytes && !bytes->complete() ? bytes : nullptr;
    walks.probe.fragmentOffset = 0;
    // A file that shrank under the mapping reads as zeros: no answer.
    if (!runGuardingViews(probeFragments<Bounded>, &walks)) {
        model.fileChanged = true;
        return 0.0f;
    }
    return walks.probe.best == BEYOND_ANY_MODEL ? 0.0f : walks.probe.best;
}

}  // namespace

float SplatModel::probeDepth(const View& view, int screenX, int screenY, float tolerancePixels, WalkContext& walk) {
#ifdef LUMVEK_TRUSTED_TREES
    return probeModel<false>(*this, view, screenX, screenY, tolerancePixels, walk.state);
#else
    return probeModel<true>(*this, view, screenX, screenY, tolerancePixels, walk.state);
#endif
}
