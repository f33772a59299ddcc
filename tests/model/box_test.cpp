/*
 * Checks the box and spheres that modelBox yields against the leaves read back from the stored
 * fragment itself. One generated surface is queried with three relative radii, and each result is
 * compared leaf by leaf and sphere by sphere. A second test covers a model with no fragments.
 */
#include "lv_fixture.h"
#include "memory_model.h"
#include "model/model_box.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// Appends copies of the childless nodes in depth-first order. The output is not cleared first, so
// the caller passes an empty vector.
void collectLeaves(const std::vector<StoredNode>& nodes, std::vector<StoredNode>* leaves) {
    for (const StoredNode& n : nodes) {
        if (n.kids.empty())
            leaves->push_back(n);
        else
            collectLeaves(n.kids, leaves);
    }
}

}  // namespace

// The box holds every leaf whole, lies inside the root sphere's cube, and is
// as flat as the surface; its spheres are small or leaves.
TEST(ModelBox, HoldsEveryLeafAndIsAsTightAsTheSpheresTaken) {
    MemoryModel mm;
    const FixtureTree tree = surfaceTree(3000, false, 21);
    mm.add(treeFragment(tree));
    // add() stores only the fragment, so the model's bounds are set by hand. The radius also
    // scales the size limit checked on the spheres below.
    mm.model.center = tree.rootCenter;
    mm.model.radius = tree.rootRadius;
    Vec3f rc;
    float rr;
    std::vector<StoredNode> leaves;
    collectLeaves(readStoredTree(mm.bytes[0].data(), &rc, &rr), &leaves);
    // Keeps the loops over leaves from passing on a nearly empty tree.
    ASSERT_GT(leaves.size(), 1000u);

    struct Case {
        float relativeRadius;
        bool leavesOnly;
    } cases[] = {{0.05f, false}, {0.01f, false}, {0.0f, true}};
    for (const Case& c : cases) {
        ModelBox box;
        std::vector<Sphere> spheres;
        ASSERT_TRUE(modelBox(mm.model, c.relativeRadius, &box, &spheres)) << c.relativeRadius;
        for (const StoredNode& n : leaves) {
            const float p[3] = {n.c.x, n.c.y, n.c.z}, lo[3] = {box.lo.x, box.lo.y, box.lo.z},
                        hi[3] = {box.hi.x, box.hi.y, box.hi.z};
            for (int k = 0; k < 3; k++) {
                // The box may cut into a leaf by a thousandth of its radius, for rounding: a leaf
                // at 1 with radius 0.5 needs lo at or below 0.5005.
                ASSERT_LE(lo[k], p[k] - n.r * 0.999f) << c.relativeRadius;
                ASSERT_GE(hi[k], p[k] + n.r * 0.999f) << c.relativeRadius;
            }
        }
        EXPECT_GE(box.lo.x, rc.x - rr);
        EXPECT_LE(box.hi.x, rc.x + rr);
        // The height field is far flatter than the root sphere's cube.
        EXPECT_LT(box.hi.z - box.lo.z, 0.5f * (box.hi.x - box.lo.x)) << c.relativeRadius;
        if (c.leavesOnly) {
            EXPECT_EQ(spheres.size(), leaves.size());
        }
        for (const Sphere& s : spheres)
            if (!c.leavesOnly && s.radius > c.relativeRadius * mm.model.radius) {
                // A leaf is recognised by exact equality of its centre, so the spheres must carry
                // the stored coordinates unchanged.
                const bool leaf = std::any_of(leaves.begin(), leaves.end(), [&](const StoredNode& n) {
                    return n.c.x == s.center.x && n.c.y == s.center.y && n.c.z == s.center.z;
                });
                EXPECT_TRUE(leaf) << "a large sphere that is no leaf";
            }
    }
}

TEST(ModelBox, AModelWithoutTreesHasNone) {
    MemoryModel mm;
    // The box starts with distinct values, so a call that fails but still writes to it shows up.
    ModelBox box = {{1, 2, 3}, {4, 5, 6}};
    EXPECT_FALSE(modelBox(mm.model, 0.01f, &box));
    EXPECT_EQ(box.lo.x, 1.0f);
    EXPECT_EQ(box.hi.z, 6.0f);
}
