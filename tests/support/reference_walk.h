// The traversal's rules written out over an explicitly decoded tree, as the
// yardstick for the walk over the mapped bytes. It reads the view from the
// traversal state it is given, which a walk over the same view has just set.
#pragma once
#include "lv_fixture.h"
#include "model/splat_model.h"
#include "recording_viewer.h"

#include <GL/gl.h>

#include <vector>

// Decides, node by node, which splats a view should produce and at what size, and gathers them in
// `calls`. fragment() decodes one tree and hands its top nodes to group(), which skips, draws or
// descends; once a subtree needs neither frustum nor cone tests, unculled() takes it over. The
// traversal state is held by reference, so it must outlive the walk and keep the view being
// checked. The functions after the struct find the leaf the central ray meets first.
struct ReferenceWalk {
    const TraversalState& s;
    explicit ReferenceWalk(const TraversalState& state) : s(state) {}
    bool colors = false;
    bool backfaceOn = false;
    float threshold = 50;
    std::vector<SplatCall> calls;
    // Nodes with children that the normal cone showed facing wholly away
    // (skipped with their subtrees) and wholly towards the eye.
    int64_t conesAway = 0, conesTowards = 0;

    const float* normal(const StoredNode& n) const { return &NormalTable[n.normalCode].x; }
    const float* color(const StoredNode& n) const { return colors ? &ColorTable[n.color].r : nullptr; }
    float depth(const StoredNode& n) const {
        return s.depthPlane[0] * n.c.x + s.depthPlane[1] * n.c.y + s.depthPlane[2] * n.c.z + s.depthPlane[3];
    }
    void draw(const StoredNode& n, float size) { calls.push_back({n.c.x, n.c.y, n.c.z, n.r, size, normal(n), color(n)}); }

    void fragment(const uint8_t* f) {
        Vec3f rc;
        float rr;
        std::vector<StoredNode> kids = readStoredTree(f, &rc, &rr);
        colors = (f[19] & 1) != 0;
        group(kids, backfaceOn, true);
    }

    void group(const std::vector<StoredNode>& nodes, bool backface, bool frustum) {
        for (const StoredNode& n : nodes) {
            const float d = depth(n);
            bool childFrustum = frustum;
            if (frustum) {
                if (d <= -n.r) continue;
                bool out = false, inside = d > n.r;
                for (int k = 0; k < 4; k++) {
                    const float* p = s.sidePlanes[k];
                    float dist = p[0] * n.c.x + p[1] * n.c.y + p[2] * n.c.z + p[3];
                    out = out || dist <= -n.r;
                    inside = inside && dist >= n.r;
                }
                if (out) continue;
                if (inside) childFrustum = false;
            }
            float facing = 0;
            bool childBackface = backface;
            if (backface && n.cone != 3) {
                Vec3f v = {s.eyePoint.x - n.c.x, s.eyePoint.y - n.c.y, s.eyePoint.z - n.c.z};
                const float* nn = normal(n);
                facing = v.x * nn[0] + v.y * nn[1] + v.z * nn[2];
                // The sign of k drops out in k * k. Cone codes 0, 1 and 2 ask for 1/16, 1/4 and
                // 9/16 of the eye distance as a margin, and facing must pass it by a further r so
                // that the verdict covers the whole sphere. Squares lose the sign, hence the
                // separate tests of facing.
                float k = -0.0625f * (float)((n.cone + 1) * (n.cone + 1));
                float reach = (v.x * v.x + v.y * v.y + v.z * v.z) * (k * k);
                if (facing < -n.r && reach < (facing + n.r) * (facing + n.r)) {
                    conesAway += !n.kids.empty();
                    continue;
                }
                if (facing > n.r && reach < (facing - n.r) * (facing - n.r)) {
                    childBackface = false;
                    conesTowards += !n.kids.empty();
                }
            }
            // proj is pixels of diameter per unit of radius: focalPixels 100 and d 2 give 100, so
            // r 0.1 is 10 pixels. At d <= 0 the size means nothing, hence the tests of d beside
            // it.
            const float proj = 2 * s.focalPixels / d;
            const float size = proj * n.r;
            if (n.kids.empty() || (d > 0 && size <= threshold)) {
                // facing stays 0 where the cone test did not run, so such nodes pass here.
                if (d > 0 && facing >= 0) draw(n, size);
            } else if (!n.g) {
                for (const StoredNode& k : n.kids) draw(k, proj == 0 ? threshold : k.r * proj);
            } else if ((childFrustum || childBackface) && (size > 2.3f * threshold || d <= 0)) {
                // At threshold 50 the limit is 115: a node of 80 pixels has its children drawn at
                // 50 without a visit, one of 120 is descended into. A node at or behind the eye
                // plane has no usable size, so it is descended into while tests are still on.
                group(n.kids, childBackface, childFrustum);
            } else if (size <= 2.3f * threshold) {
                for (const StoredNode& k : n.kids) draw(k, threshold);
            } else {
                unculled(n.kids);
            }
        }
    }

    // Reached below a node found wholly inside the frustum, so depths are taken as positive and no
    // node is skipped. The size rules must stay equal to those in group().
    void unculled(const std::vector<StoredNode>& nodes) {
        for (const StoredNode& n : nodes) {
            const float proj = 2 * s.focalPixels / depth(n);
            const float size = proj * n.r;
            if (n.kids.empty() || size <= threshold)
                draw(n, size);
            else if (!n.g)
                for (const StoredNode& k : n.kids) draw(k, proj == 0 ? threshold : k.r * proj);
            else if (size > 2.3f * threshold)
                unculled(n.kids);
            else
                for (const StoredNode& k : n.kids) draw(k, threshold);
        }
    }
};

// The pointers reach into `nodes`, which must stay alive and unchanged while they are used.
inline void collectLeaves(const std::vector<StoredNode>& nodes, std::vector<const StoredNode*>* out) {
    for (const StoredNode& n : nodes) {
        if (n.kids.empty())
            out->push_back(&n);
        else
            collectLeaves(n.kids, out);
    }
}

// Nearest positive ray distance to the centre of a leaf whose sphere the ray
// through the view centre meets; 0 when none. Uses the eye the probe set in
// `s`.
inline float nearestLeafOnAxis(const std::vector<std::vector<uint8_t>>& fragments, const TraversalState& s) {
    float M[16];
    glGetFloatv(GL_MODELVIEW_MATRIX, M);
    // The negated third row of the column-major modelview matrix is the viewing direction in model
    // space, (0, 0, -1) for the identity. t below is a distance only while that row has unit
    // length, so the matrix must carry no scale.
    Vec3f d = {-M[2], -M[6], -M[10]};
    const Vec3f e = s.eyePoint;
    float best = 0;
    for (const auto& f : fragments) {
        Vec3f rc;
        float rr;
        std::vector<StoredNode> tree = readStoredTree(f.data(), &rc, &rr);
        std::vector<const StoredNode*> leaves;
        collectLeaves(tree, &leaves);
        for (const StoredNode* n : leaves) {
            float t = (n->c.x - e.x) * d.x + (n->c.y - e.y) * d.y + (n->c.z - e.z) * d.z;
            float mx = n->c.x - (e.x + t * d.x), my = n->c.y - (e.y + t * d.y), mz = n->c.z - (e.z + t * d.z);
            // Requiring t > 0 drops centres behind the eye and leaves 0 free to mean none found
            // yet.
            if (t > 0 && mx * mx + my * my + mz * mz <= n->r * n->r && (best == 0 || t < best)) best = t;
        }
    }
    return best;
}

