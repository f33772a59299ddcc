/*
 * Builds splat trees from hand-made or seeded point sets and checks their shape, their node values
 * and the files written from them. makeTree turns a Points into the vertex array that a SplatTree
 * takes, runs init and then build, and hands the tree to the test, which frees it with destroy.
 * The tests follow node links from the root: the points come first in link order and the inner
 * nodes after them, and a node without a first child is a leaf.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "encoding/format.h"
#include "make/splat_tree.h"
#include "tests/make/make_fixtures.h"

namespace {

// Prepared points as mesh preparation leaves them: used, sized, with normals.
struct Points {
    std::vector<Vec3f> centers;
    // If left empty, normals become +z and radii 0.01 in makeTree; otherwise they need one entry
    // per centre.
    std::vector<Vec3f> normals;
    std::vector<float> radii;
    // When set, rgb must hold three bytes per centre: red, green, blue.
    bool colors = false;
    std::vector<uint8_t> rgb;
};

// The caller owns the returned tree. It is null when init or build fails, but out still receives
// the progress text then.
SplatTree* makeTree(const Points& p, std::string* out = nullptr) {
    int n = (int)p.centers.size();
    // Zeroed, so that fields not set below start as 0. The array is handed to the tree and isn't
    // freed here, on the failure path either.
    TreeNode* v = (TreeNode*)std::calloc((size_t)n, sizeof(TreeNode));
    for (int i = 0; i < n; i++) {
        v[i].center = p.centers[i];
        v[i].normal = p.normals.empty() ? Vec3f{0, 0, 1} : p.normals[i];
        v[i].radius = p.radii.empty() ? 0.01f : p.radii[i];
        // Makes the point count as used, like a vertex that a triangle names.
        v[i].prep.useCount = 1;
        if (p.colors) v[i].r = p.rgb[3 * i], v[i].g = p.rgb[3 * i + 1], v[i].b = p.rgb[3 * i + 2];
    }
    SplatTree* t = new SplatTree(n, v, p.colors);
    KeptReport kept;
    t->report = &kept.report;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    bool ok = t->init() && t->build();
    // The tree tells its report and prints nothing itself.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // kept ends with this function while the tree lives on, so the pointer has to be cleared. A
    // later write runs without a report.
    t->report = nullptr;
    if (out) *out = kept.out;
    if (!ok) {
        delete t;
        return nullptr;
    }
    return t;
}

void destroy(SplatTree* t) { delete t; }

// Returns a copy. A test that binds it to a const reference extends the temporary's life to the
// end of the block.
TreeNode node(const SplatTree* t, NodeLink l) { return t->nodeAt(l); }

bool isLeaf(const SplatTree* t, NodeLink l) { return node(t, l).children[0] == NO_NODE; }

// Leaves below a node, left to right.
void leavesOf(const SplatTree* t, NodeLink l, std::vector<NodeLink>* out) {
    if (isLeaf(t, l)) {
        out->push_back(l);
        return;
    }
    for (int i = 0; i < childCount(node(t, l)); i++) leavesOf(t, node(t, l).children[i], out);
}

TEST(Tree, SmallTreesKeepTheirOrder) {
    for (int n = 1; n <= 4; n++) {
        Points p;
        // The x values fall, 3, 2, 1 for three points, so children that had been sorted would be
        // noticed.
        for (int i = 0; i < n; i++) p.centers.push_back({(float)(n - i), 0, 0});
        SplatTree* t = makeTree(p);
        ASSERT_TRUE(t);
        if (n == 1) {
            // A single point is itself the root, with no inner node above it.
            EXPECT_EQ(t->root, 0u);
            EXPECT_TRUE(isLeaf(t, t->root));
        } else {
            ASSERT_EQ(childCount(node(t, t->root)), n);
            for (int i = 0; i < n; i++) EXPECT_EQ(node(t, node(t, t->root).children[i]).center.x, (float)(n - i));
            EXPECT_FALSE(hasGrandchildren(node(t, t->root)));
        }
        destroy(t);
    }
}

TEST(Tree, FivePointsSplitOneAndFour) {
    Points p;
    // x is the longest axis, from 0 to 10.3, with its middle at 5.15: one point lies below and
    // four above. The single point hangs from the root as a leaf and the four form one group, so
    // the root has two children.
    p.centers = {{10, 0, 0}, {0, 0, 0}, {10.1f, 0, 0}, {10.2f, 0.1f, 0}, {10.3f, 0, 0.1f}};
    SplatTree* t = makeTree(p);
    ASSERT_TRUE(t);
    const TreeNode& root = node(t, t->root);
    ASSERT_EQ(childCount(root), 2);
    EXPECT_TRUE(hasGrandchildren(root));
    // The lone point, moved to the front by the swap.
    EXPECT_EQ(node(t, root.children[0]).center.x, 0.0f);
    EXPECT_TRUE(isLeaf(t, root.children[0]));
    const TreeNode& b = node(t, root.children[1]);
    EXPECT_EQ(childCount(b), 4);
    EXPECT_FALSE(hasGrandchildren(b));
    destroy(t);
}

TEST(Tree, CoincidentPointsSplitByCount) {
    Points p;
    // Told apart by their radii.
    for (int i = 0; i < 64; i++) p.centers.push_back({1, 2, 3}), p.radii.push_back(0.01f * (float)(i + 1));
    SplatTree* t = makeTree(p);
    ASSERT_TRUE(t);
    // 64 -> 4 x 16 -> 16 x 4 leaves: balanced, every inner node has four children.
    std::vector<NodeLink> stack = {t->root};
    int inner = 0;
    while (!stack.empty()) {
        NodeLink l = stack.back();
        stack.pop_back();
        if (isLeaf(t, l)) continue;
        inner++;
        EXPECT_EQ(childCount(node(t, l)), 4);
        for (int i = 0; i < 4; i++) stack.push_back(node(t, l).children[i]);
    }
    EXPECT_EQ(inner, 1 + 4 + 16);
    std::vector<NodeLink> leaves;
    leavesOf(t, t->root, &leaves);
    ASSERT_EQ(leaves.size(), 64u);
    for (int i = 0; i < 64; i++) EXPECT_EQ(node(t, leaves[i]).radius, p.radii[i]);  // no swaps among equals
    destroy(t);
}

TEST(Tree, SplitAxisIsTheLongestWithTiesToTheLater) {
    struct Case {
        const char* name;
        Vec3f spread;
        int axis;
    } cases[] = {
        {"line along z", {0, 0, 1}, 2},
        {"x longest", {3, 2, 1}, 0},
        {"x and y equal, z less", {2, 2, 1}, 1},
        {"all equal", {1, 1, 1}, 2},
        {"x and z equal", {2, 1, 2}, 2},
    };
    for (const Case& c : cases) {
        Points p;
        // Corners of the box in an order that no axis sorts.
        for (int i = 0; i < 8; i++) {
            // 5 and 8 share no factor, so the eight corners come up once each, in the order 0, 5,
            // 2, 7, 4, 1, 6, 3. Bit 0 of k picks x, bit 1 y and bit 2 z.
            int k = (i * 5) % 8;
            p.centers.push_back({(k & 1) * c.spread.x, ((k >> 1) & 1) * c.spread.y, ((k >> 2) & 1) * c.spread.z});
        }
        SplatTree* t = makeTree(p);
        ASSERT_TRUE(t);
        // The root's first split separates the low and high halves on the axis.
        const TreeNode& root = node(t, t->root);
        std::vector<NodeLink> left;
        // 8 points: two parts of 4, each a leaf group of four.
        ASSERT_EQ(childCount(root), 2) << c.name;
        leavesOf(t, root.children[0], &left);
        // A wrong axis shows here: if spread (2, 2, 1) were split on x, the left four would have y
        // values of both 0 and 2, and two of them would fail.
        for (NodeLink l : left) {
            const Vec3f q = node(t, l).center;
            float coord = c.axis == 0 ? q.x : c.axis == 1 ? q.y : q.z;
            EXPECT_EQ(coord, 0.0f) << c.name;
        }
        destroy(t);
    }
}

TEST(Tree, NodeNormalsConesColoursAndSpheres) {
    {
        // Opposite normals sum to zero: the node faces +z and its cone is a right angle.
        Points p;
        p.centers = {{0, 0, 0}, {1, 0, 0}};
        p.normals = {{1, 0, 0}, {-1, 0, 0}};
        SplatTree* t = makeTree(p);
        const TreeNode& root = node(t, t->root);
        EXPECT_EQ(root.normal.z, 1.0f);
        EXPECT_FLOAT_EQ(root.coneAngle, (float)(M_PI / 2));
        destroy(t);
    }
    {
        // A zero normal becomes +z at initialisation.
        Points p;
        p.centers = {{0, 0, 0}};
        p.normals = {{0, 0, 0}};
        SplatTree* t = makeTree(p);
        EXPECT_EQ(node(t, 0).normal.z, 1.0f);
        destroy(t);
    }
    {
        Points p;
        p.centers = {{0, 0, 0}, {1, 0, 0}};
        p.colors = true;
        p.rgb = {10, 20, 30, 11, 21, 31};
        SplatTree* t = makeTree(p);
        const TreeNode& root = node(t, t->root);
        // The means are 10.5, 20.5 and 30.5, so the expected values show that the half is dropped.
        EXPECT_EQ(root.r, 10);
        EXPECT_EQ(root.g, 20);
        EXPECT_EQ(root.b, 30);
        destroy(t);
    }
    {
        // Every node's sphere encloses its children's, and its cone their cones.
        Points p;
        // A fixed seed repeats the same points from run to run.
        srand(3);
        for (int i = 0; i < 500; i++) {
            p.centers.push_back({(float)(rand() % 1000) / 100, (float)(rand() % 1000) / 300, (float)(rand() % 100) / 100});
            float a = (float)(rand() % 628) / 100;
            // These are unit vectors, since 0.36 + 0.64 = 1, tilted around +z by the same amount
            // in varying directions.
            p.normals.push_back({std::cos(a) * 0.6f, std::sin(a) * 0.6f, 0.8f});
            p.radii.push_back(0.01f + (float)(rand() % 10) / 1000);
        }
        SplatTree* t = makeTree(p);
        // Links below pointCount are the points themselves, so the loop visits just the inner
        // nodes.
        for (uint32_t l = (uint32_t)t->pointCount; l < t->nodeCount; l++) {
            const TreeNode& n = node(t, l);
            for (int i = 0; i < childCount(n); i++) {
                const TreeNode& c = node(t, n.children[i]);
                float dx = c.center.x - n.center.x, dy = c.center.y - n.center.y, dz = c.center.z - n.center.z;
                // Centre distance plus the child's radius is the farthest the child reaches. The
                // factor leaves room for float rounding.
                EXPECT_LE(std::sqrt(dx * dx + dy * dy + dz * dz) + c.radius, n.radius * 1.000001f);
                float d = n.normal.x * c.normal.x + n.normal.y * c.normal.y + n.normal.z * c.normal.z;
                // The clamp keeps acos defined when rounding lifts the product above 1, and caps
                // the angle at a right angle.
                EXPECT_GE(n.coneAngle + 1e-6f, std::acos(std::fmax(0.0f, std::fmin(1.0f, d))) + c.coneAngle);
            }
        }
        std::vector<NodeLink> leaves;
        leavesOf(t, t->root, &leaves);
        EXPECT_EQ(leaves.size(), 500u);
        destroy(t);
    }
}

TEST(Tree, InitRemovesUnusableVertices) {
    Points p;
    p.centers = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {INFINITY, 0, 0}, {5, 0, 0}};
    // Vertices 0 and 3 stay. Vertex 1 has a zero radius, 2 a NaN one, 4 an infinite centre and 5
    // an infinite radius, which makes four removals.
    p.radii = {0.1f, 0.0f, NAN, 0.1f, 0.1f, INFINITY};
    std::string out;
    SplatTree* t = makeTree(p, &out);
    ASSERT_TRUE(t);
    EXPECT_EQ(out, "Initializing tree... Removed 4 vertices... Done.\nBuilding tree... Done.\n");
    EXPECT_EQ(t->pointCount, 2);
    EXPECT_EQ(node(t, 1).center.x, 3.0f);  // kept in order
    destroy(t);

    Points none;
    none.centers = {{0, 0, 0}};
    none.radii = {0};
    // With its only vertex removed there is nothing to build, and the failure comes back as null.
    EXPECT_EQ(makeTree(none, &out), nullptr);
}

// One point: a bare header. Two to four: the root's group with its offset
// word, pointing just past itself.
TEST(Tree, WrittenSizesOfTinyTrees) {
    struct Case {
        int points;
        bool colors;
        // After 40 header bytes come a 4-byte offset word and 4 bytes a point, or 6 with colours.
        // Two points give 40 + 4 + 8 = 52; three coloured ones give 40 + 4 + 18 = 62, padded to
        // 64.
        size_t length;
    } cases[] = {{1, false, 40}, {2, false, 52}, {4, false, 60}, {3, true, 64}};
    for (const Case& c : cases) {
        Points p;
        p.colors = c.colors;
        for (int i = 0; i < c.points; i++) {
            p.centers.push_back({(float)i, 0, 0});
            p.rgb.insert(p.rgb.end(), {1, 2, 3});
        }
        SplatTree* t = makeTree(p);
        TempDir dir;
        bool ok = t->write(dir.file("t.lv").c_str(), "");
        ASSERT_TRUE(ok);
        std::string f = readFile(dir.file("t.lv"));
        ASSERT_EQ(f.size(), c.length) << c.points;
        const uint8_t* b = (const uint8_t*)f.data();
        // The header's last word holds the root's child count, 0 when the lone point is the root.
        EXPECT_EQ(readU32BE(b + 36), (uint32_t)(c.points > 1 ? c.points : 0));
        if (c.points > 1) {
            // Counted from the offset word's own start and without the padding: 4 + 18 = 22 for
            // three coloured points.
            EXPECT_EQ(readU32BE(b + 40), (uint32_t)(4 + c.points * (c.colors ? 6 : 4)));
        }
        WalkResult w = walkHierarchy(f);
        EXPECT_TRUE(w.ok) << w.error;
        EXPECT_EQ(w.leaves, (uint64_t)c.points);
        destroy(t);
    }
}

TEST(Tree, FragmentLengthLimit) {
    uint32_t len = 0;
    // The result is the given size plus 40, rounded up to a multiple of 4: 28 gives 68, while 29
    // gives 69 and then 72.
    EXPECT_TRUE(treeFragmentLength(28, 0xFFFFFFFFu, &len));
    EXPECT_EQ(len, 68u);
    EXPECT_TRUE(treeFragmentLength(29, 0xFFFFFFFFu, &len));
    EXPECT_EQ(len, 72u);
    // The largest size that fits: adding 40 gives 0xFFFFFFFC, already a multiple of 4.
    EXPECT_TRUE(treeFragmentLength(0xFFFFFFFFull - 40 - 3, 0xFFFFFFFFu, &len));
    EXPECT_FALSE(treeFragmentLength(0xFFFFFFFFull - 40, 0xFFFFFFFFu, &len));  // its pad would pass the limit
    // The low 32 bits of this size are zero, so a sum narrowed before the check would come to 40
    // and seem to fit.
    EXPECT_FALSE(treeFragmentLength(1ull << 40, 0xFFFFFFFFu, &len));
}

}  // namespace
