/*
 * Checks the arithmetic of the splat size threshold, which runs from 50 at the coarsest to 1 at
 * the finest. No file or OpenGL context is needed, because the methods work on a model without
 * trees.
 */
#include "model/splat_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST(Threshold, RefinementStepsFromTheCoarsestLevel) {
    SplatModel m;
    m.resetThreshold();
    const float expected[] = {34, 23, 16, 11, 7, 4, 2, 1, 1};
    for (float e : expected) {
        // The last step starts at 1, where refining is no longer possible. It is there to show
        // that another step stays at 1.
        EXPECT_TRUE(m.canRefine() || e == 1);
        m.refineThreshold();
        EXPECT_EQ(m.threshold, e);
    }
    EXPECT_FALSE(m.canRefine());
}

TEST(Threshold, ScalingTakesTheSquareRootAndClamps) {
    // The threshold is multiplied by the square root of the factor and kept within 1 to 50. So 10
    // with factor 4 gives 20, 40 with factor 4 would be 80 and becomes 50, and 3 with factor 0.01
    // would be 0.3 and becomes 1. Negative and NaN factors end at 1.
    struct Case {
        float start, factor, result;
    } cases[] = {
        {10, 4.0f, 20},   {10, 0.25f, 5},  {40, 4.0f, 50}, {3, 0.01f, 1},
        {10, 0.0f, 1},    {10, -4.0f, 1},  {10, std::numeric_limits<float>::quiet_NaN(), 1},
        {10, std::numeric_limits<float>::infinity(), 50},
    };
    for (const Case& c : cases) {
        SplatModel m;
        m.threshold = c.start;
        m.scaleThreshold(c.factor);
        EXPECT_EQ(m.threshold, c.result) << c.start << " x sqrt " << c.factor;
    }
}

TEST(Threshold, SaveRestoreAndCoarsest) {
    SplatModel m;
    EXPECT_TRUE(m.isCoarsest());
    // The cut-off for the coarsest level lies between 49.8 and 49.9, so a value slightly under 50
    // still counts.
    m.threshold = 49.8f;
    EXPECT_FALSE(m.isCoarsest());
    m.threshold = 49.9f;
    EXPECT_TRUE(m.isCoarsest());

    m.threshold = 7;
    m.saveThreshold();
    m.refineThreshold();
    EXPECT_EQ(m.threshold, 4);
    m.restoreThreshold();
    EXPECT_EQ(m.threshold, 7);
    m.resetThreshold();
    EXPECT_EQ(m.threshold, 50);
    EXPECT_EQ(m.savedThreshold, 50);
}
