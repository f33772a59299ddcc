/*
 * Compares the depth that probeDepth returns for a pixel with a separate search over the stored
 * leaves. The view is set in the OpenGL context, read back through viewFromGL and handed to the
 * probe, which leaves its state in viewer.walk for the search to use. The tests cover hits with
 * and without a tolerance, misses, and two surfaces one above the other.
 */
#include "gl_context.h"
#include "gl_view_readback.h"
#include "lv_fixture.h"
#include "memory_model.h"
#include "reference_walk.h"
#include "recording_viewer.h"
#include "view_setup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

namespace {

// A failed ASSERT in SetUp keeps the test body from running without a context.
struct Probe : ::testing::Test {
    OffscreenGL gl;
    RecordingViewer viewer;
    void SetUp() override { ASSERT_TRUE(gl.ok()) << "no off-screen OpenGL context"; }
};

}  // namespace

TEST_F(Probe, FindsTheNearestLeafUnderTheCentre) {
    MemoryModel mm;
    mm.add(treeFragment(surfaceTree(5000, false, 11)));
    const TestView views[] = {
        {"above", {0.1, 0.2, 3}, {0.1, 0.2, 0}, 640, 480, true},
        {"oblique", {2, -1, 1.5}, {0.2, 0.1, 0}, 400, 300, true},
        {"below", {-0.3, 0.4, -2}, {-0.3, 0.4, 0}, 300, 300, false},
        {"close", {0.5, 0.5, 0.6}, {0.4, 0.5, 0}, 200, 200, true},
    };
    for (const TestView& v : views) {
        applyView(v);
        // The probe has to run before nearestLeafOnAxis, which reads the walk state this call sets
        // for the current view.
        const float exact = mm.model.probeDepth(viewFromGL(), v.width / 2, v.height / 2, 0, viewer.walk);
        const float want = nearestLeafOnAxis(mm.bytes, viewer.walk.state);
        // Zero stands for a miss, so this makes sure that the view really hits a leaf.
        ASSERT_GT(want, 0) << v.name;
        EXPECT_FLOAT_EQ(exact, want) << v.name;
        // With a tolerance the answer may stop at a node up to that many
        // pixels across, on either side of the leaf.
        const float coarse = mm.model.probeDepth(viewFromGL(), v.width / 2, v.height / 2, 10, viewer.walk);
        // Pixels divided by the focal length in pixels and multiplied by the depth give a length
        // in the model: 10 pixels at a focal length of 500 and depth 3 are 0.06. The larger depth
        // gives the wider bound.
        const float slack = 10 / viewer.walk.state.focalPixels * std::max(coarse, exact);
        EXPECT_NEAR(coarse, exact, slack * 1.01f) << v.name;
    }
}

TEST_F(Probe, MissesGiveZero) {
    MemoryModel mm;
    mm.add(treeFragment(surfaceTree(2000, false, 12)));
    // The first three rays go through the middle of a 300 by 300 view; the last uses its corner
    // pixel, so the offset from the axis counts too.
    struct Case {
        TestView view;
        int x, y;
    } cases[] = {
        {{"beside", {5, 0, 3}, {5, 0, 0}, 300, 300, true}, 150, 150},
        {{"looking away", {0, 0, 1}, {0, 0, 5}, 300, 300, true}, 150, 150},
        {{"level above the surface", {0, 0, 0.5}, {5, 0, 0.5}, 300, 300, true}, 150, 150},
        {{"a corner pixel past the edge", {0.9, 0.9, 0.6}, {1.2, 1.2, 0}, 300, 300, true}, 299, 299},
    };
    for (const Case& c : cases) {
        applyView(c.view);
        // Both tolerances must miss: stopping early at a coarse node may not turn a miss into a
        // hit.
        EXPECT_EQ(mm.model.probeDepth(viewFromGL(), c.x, c.y, 10, viewer.walk), 0.0f) << c.view.name;
        EXPECT_EQ(mm.model.probeDepth(viewFromGL(), c.x, c.y, 0, viewer.walk), 0.0f) << c.view.name;
    }
    // With no fragments to search, the answer is the same zero as for a miss.
    MemoryModel empty;
    EXPECT_EQ(empty.model.probeDepth(viewFromGL(), 150, 150, 10, viewer.walk), 0.0f);
}

TEST_F(Probe, TheNearerOfTwoOverlappingSurfacesWins) {
    FixtureTree near = surfaceTree(1000, false, 13);
    FixtureTree far = surfaceTree(1000, true, 14);
    // Lift the near copy towards the eye.
    std::function<void(std::vector<FixtureNode>&)> lift = [&](std::vector<FixtureNode>& nodes) {
        for (FixtureNode& n : nodes) {
            n.c.z += 0.5f;
            lift(n.kids);
        }
    };
    // The recursion moves the nodes below the root at all depths; the root's centre is stored
    // apart and is moved on the next line.
    lift(near.rootKids);
    near.rootCenter.z += 0.5f;
    applyView({"above", {0.1, 0.1, 3}, {0.1, 0.1, 0}, 400, 400, true});
    float results[2];
    // Order 0 stores far then near, order 1 near then far. The walk state keeps the colour flag of
    // the fragment visited last, so it is set only in order 1, when far comes last.
    for (int order = 0; order < 2; order++) {
        MemoryModel mm;
        mm.add(treeFragment(order ? near : far));
        mm.add(treeFragment(order ? far : near));
        results[order] = mm.model.probeDepth(viewFromGL(), 200, 200, 0, viewer.walk);
        EXPECT_FLOAT_EQ(results[order], nearestLeafOnAxis(mm.bytes, viewer.walk.state));
        EXPECT_EQ(viewer.walk.state.fragmentHasColors, order == 1) << "the flag of the last fragment";
    }
    // Compared exactly: the order of the fragments may not change even the last bit.
    EXPECT_EQ(results[0], results[1]);
    // The eye looks straight down from z = 3, so a depth below 2.8 puts the hit above z = 0.2.
    EXPECT_LT(results[0], 3.0f - 0.2f);
}
