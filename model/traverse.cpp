// Per-frame level-of-detail walk: frustum and normal-cone culling, stopping
// where a node's projected diameter drops below the threshold, and handing
// every selected node to the current drawing method.
//
// Bounded walks check each group's extent once when they enter it, never per
// node. Building with LUMVEK_TRUSTED_TREES drops those checks, and
// LUMVEK_COUNT_NODES counts the records decoded, once per group; both exist
// only for the benchmark.
#include "encoding/vec3.h"
#include "model/splat_model.h"
#include "model/tree_walk.h"
#include "platform/platform.h"
#include "render/frame_host.h"
#include "render/gl_headers.h"

#ifdef LUMVEK_COUNT_NODES
uint64_t nodesVisited = 0;
#define COUNT_NODES(n) (nodesVisited += (uint64_t)(n))
#else
#define COUNT_NODES(n) ((void)0)
#endif

namespace {

// Constants of one fragment's walk, kept together so the recursion passes
// one pointer.
struct Walk {
    FragmentSpan span;
    int recordSize;
    bool colors;
    float threshold;
    float threshold23;  // 2.3 x threshold: below it a refined node's children draw at once
    float focal2;       // 2 x focalPixels
    DrawSplatFn draw;
    WalkBudget* budget;  // bounded walks only
};

// Squares of the cone factors -0.0625 (code + 1)^2, exact in single precision.
const float kConeFactorSquared[3] = {0.00390625f, 0.0625f, 0.31640625f};

inline const Vec3f& normalOf(const uint8_t* rec) { return NormalTable[recordNormalCode(rec)]; }
inline const float* colorOf(const Walk& w, const uint8_t* rec) {
    return w.colors ? &ColorTable[recordColorCode(rec)].r : nullptr;
}

// Draws the n records at pos against parent (c, r) with size = radius x proj,
// or the threshold when proj is 0.
template <bool Bounded>
void drawLeafGroup(const Walk& w, uint64_t pos, int n, Vec3f c, float r, float proj) {
    if (Bounded && (!spanHolds(w.span, pos, (uint64_t)n * w.recordSize) || !w.budget->charge(n))) return;
    COUNT_NODES(n);
    const uint8_t* rec = w.span.base + pos;
    for (int i = 0; i < n; i++, rec += w.recordSize) {
        Vec3f cc;
        float rr;
        decodeSphere(c, r, recordSphereCode(rec), &cc, &rr);
        w.draw(cc.x, cc.y, cc.z, rr, proj == 0 ? w.threshold : rr * proj, &normalOf(rec).x, colorOf(w, rec));
    }
}

// Draws the n records of the group at pos (past its offset word) with the
// threshold as their size, without computing their depths.
template <bool Bounded>
void drawGroupAtThreshold(const Walk& w, uint64_t pos, int n, Vec3f c, float r) {
    if (Bounded && (!spanHolds(w.span, pos, 4 + (uint64_t)n * w.recordSize) || !w.budget->charge(n))) return;
    COUNT_NODES(n);
    const uint8_t* rec = w.span.base + pos + 4;
    for (int i = 0; i < n; i++, rec += w.recordSize) {
        Vec3f cc;
        float rr;
        decodeSphere(c, r, recordSphereCode(rec), &cc, &rr);
        w.draw(cc.x, cc.y, cc.z, rr, w.threshold, &normalOf(rec).x, colorOf(w, rec));
    }
}

// The time check of every 256th group visit: true when the viewer gives up
// the frame.
inline bool timeToAbort(TraversalState& s) {
    const uint32_t visit = s.groupVisitCount++;
    if ((visit & 255) == 0 && theViewer->pollAbort(elapsedSeconds(s.traversalStart, clockCount()))) s.aborted = true;
    return s.aborted;
}

// A subtree fully inside the frustum and facing the eye: no culling tests.
// It still takes its turn in the time checks, or a frame of a model wholly in
// view could not be given up while it draws.
template <bool Bounded>
void drawGroupUnculled(const Walk& w, uint64_t pos, int count, Vec3f pc, float pr, int depthLevel) {
    TraversalState& s = traversalState;
    if (timeToAbort(s)) return;
    if (Bounded && (!groupWithOffsetFits(w.span, pos, count, w.recordSize, depthLevel) || !w.budget->charge(count)))
        return;
    COUNT_NODES(count);
    uint64_t child = firstChildGroup<Bounded>(w.span, pos, count, w.recordSize);
    const uint8_t* rec = w.span.base + pos + 4;
    for (int i = 0; i < count; i++, rec += w.recordSize) {
        const DecodedNode d = decodeNode(rec, pc, pr);
        const float depth = planeValue(s.depthPlane, d.c);
        const float proj = w.focal2 / depth;
        const float size = proj * d.r;
        if (d.n == 0 || size <= w.threshold)
            w.draw(d.c.x, d.c.y, d.c.z, d.r, size, &normalOf(rec).x, colorOf(w, rec));
        else if (!d.g)
            drawLeafGroup<Bounded>(w, child, d.n, d.c, d.r, proj);
        else if (size > w.threshold23) {
            drawGroupUnculled<Bounded>(w, child, d.n, d.c, d.r, depthLevel + 1);
            if (s.aborted) return;
        } else
            drawGroupAtThreshold<Bounded>(w, child, d.n, d.c, d.r);
        child += (uint64_t)d.n * w.recordSize + (d.g ? 4 : 0);
    }
}

template <bool Bounded>
void traverseGroup(const Walk& w, uint64_t pos, int count, Vec3f pc, float pr, bool backfaceTest, bool frustumTest,
                   int depthLevel) {
    TraversalState& s = traversalState;
    if (timeToAbort(s)) return;
    if (Bounded && (!groupWithOffsetFits(w.span, pos, count, w.recordSize, depthLevel) || !w.budget->charge(count)))
        return;
    COUNT_NODES(count);

    uint64_t child = firstChildGroup<Bounded>(w.span, pos, count, w.recordSize);
    const uint8_t* rec = w.span.base + pos + 4;
    for (int i = 0; i < count; i++, rec += w.recordSize) {
        const DecodedNode d = decodeNode(rec, pc, pr);
        const uint64_t childPos = child;
        child += (uint64_t)d.n * w.recordSize + (d.g ? 4 : 0);
        const Vec3f c = d.c;
        const float r = d.r;
        const float depth = planeValue(s.depthPlane, c);

        bool childFrustum = frustumTest;
        if (frustumTest) {
            if (depth <= -r) continue;
            bool inside = depth > r;
            bool culled = false;
            for (int k = 0; k < 4; k++) {
                const float dist = planeValue(s.sidePlanes[k], c);
                if (dist <= -r) {
                    culled = true;
                    break;
                }
                if (dist < r) inside = false;
            }
            if (culled) continue;
            if (inside) childFrustum = false;
        }

        const Vec3f& normal = normalOf(rec);
        float facing = 0;
        bool childBackface = backfaceTest;
        const int cone = recordConeCode(rec);
        if (backfaceTest && cone != 3) {
            const Vec3f v = sub(s.eyePoint, c);
            facing = dot(v, normal);
            const float reach = dot(v, v) * kConeFactorSquared[cone];
            if (facing < -r) {
                const float a = facing + r;
                if (reach < a * a) continue;
            } else if (facing > r) {
                const float a = facing - r;
                if (reach < a * a) childBackface = false;
            }
        }

        const float proj = w.focal2 / depth;
        const float size = proj * r;
        if (d.n == 0 || (depth > 0 && size <= w.threshold)) {
            if (depth > 0 && facing >= 0) w.draw(c.x, c.y, c.z, r, size, &normal.x, colorOf(w, rec));
            continue;
        }
        if (!d.g) {
            drawLeafGroup<Bounded>(w, childPos, d.n, c, r, proj);
        } else if ((childFrustum || childBackface) && (size > w.threshold23 || depth <= 0)) {
            traverseGroup<Bounded>(w, childPos, d.n, c, r, childBackface, childFrustum, depthLevel + 1);
            if (s.aborted) return;
        } else if (size <= w.threshold23) {
            drawGroupAtThreshold<Bounded>(w, childPos, d.n, c, r);
        } else {
            drawGroupUnculled<Bounded>(w, childPos, d.n, c, r, depthLevel + 1);
            if (s.aborted) return;
        }
    }
}

struct FragmentWalks {
    const SplatModel* model;
    Walk* walk;
    bool backfaceTest;
};

// The fragments walked under the guard over changed files.
template <bool Bounded>
void walkFragments(void* context) {
    const FragmentWalks& c = *(const FragmentWalks*)context;
    TraversalState& s = traversalState;
    Walk& w = *c.walk;
    for (size_t f = 0; f < c.model->treeFragments.size() && !s.aborted; f++) {
        FragmentRoot root;
        if (!enterFragment<Bounded>(c.model->treeFragments[f], &s, &root)) continue;
        w.span = root.span;
        w.recordSize = root.recordSize;
        w.colors = root.colors;
        WalkBudget budget = fragmentBudget(root.span, root.recordSize);
        w.budget = &budget;
        traverseGroup<Bounded>(w, LV_ROOT_GROUP_OFFSET, (int)root.childCount, root.center, root.radius,
                               c.backfaceTest, true, 0);
    }
}

template <bool Bounded>
bool traverseModel(SplatModel& model) {
    TraversalState& s = traversalState;
    const GLView v = readWalkView(&s);
    const float* M = v.M;
    s.depthPlane[0] = -M[2];
    s.depthPlane[1] = -M[6];
    s.depthPlane[2] = -M[10];
    s.depthPlane[3] = -M[14];

    float q[4][4];
    projectionTimesModelview(v.P, M, q);
    const int rowOf[4] = {1, 1, 0, 0};
    const float signOf[4] = {-1, 1, -1, 1};  // top, bottom, right, left
    for (int p = 0; p < 4; p++) {
        float* plane = s.sidePlanes[p];
        for (int j = 0; j < 4; j++) plane[j] = q[3][j] + signOf[p] * q[rowOf[p]][j];
        const float scale = 1 / length3({plane[0], plane[1], plane[2]});
        for (int j = 0; j < 4; j++) plane[j] *= scale;
    }

    const bool backfaceTest = glIsEnabled(GL_CULL_FACE) != 0;
    s.thresholdPixels = model.threshold;
    s.aborted = false;
    s.traversalStart = clockCount();

    theViewer->beginDriverFrame(s.fragmentHasColors);
    Walk w;
    w.threshold = s.thresholdPixels;
    w.threshold23 = 2.3f * s.thresholdPixels;
    w.focal2 = 2 * s.focalPixels;
    // Drawing methods are chosen once per frame, at beginDriverFrame.
    w.draw = theViewer->drawSplat;
    FragmentWalks walks = {&model, &w, backfaceTest};
    // A file that shrank under the mapping reads as zeros from the first
    // missing page on: the frame is given up.
    if (!runGuardingViews(walkFragments<Bounded>, &walks)) {
        model.fileChanged = true;
        s.aborted = true;
    }
    theViewer->endDriverFrame(s.aborted);
    return s.aborted;
}

}  // namespace

GLView readWalkView(TraversalState* s) {
    GLView view;
    readGLView(&view);
    s->eyePoint = eyePosition(view.M);
    s->viewWidth = (int32_t)view.vp[2];
    s->viewHeight = (int32_t)view.vp[3];
    s->focalPixels = (float)s->viewWidth * view.P[0] * 0.5f;
    return view;
}

bool SplatModel::traverse() {
    if (!theViewer) return false;
#ifdef LUMVEK_TRUSTED_TREES
    return traverseModel<false>(*this);
#else
    return traverseModel<true>(*this);
#endif
}
