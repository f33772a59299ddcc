// The abort contract in the real program: on a model of about 4.5 million
// points every frame takes long, so input posted during a frame meets the
// poll. A click aborts a refinement frame and is handled after it, once; a
// key does not abort and is handled after the frame, once; a drag does not
// abort a frame at the coarsest level.
#include "test_models.h"
#include "viewer_session.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Statistics shown between two log entries: the frames completed there.
int framesBetween(const std::vector<ProbeEntry>& log, long from, long to, double* longest = nullptr) {
    int frames = 0;
    for (long i = from; i < to; i++)
        if (log[(size_t)i].kind == ENTRY_STATUS && log[(size_t)i].a == 0 && pointsOf(log[(size_t)i].text) >= 0) {
            frames++;
            const char* comma = std::strchr(log[(size_t)i].text, ',');
            if (longest && comma) *longest = std::max(*longest, std::atof(comma + 1));
        }
    return frames;
}

int handled(const std::vector<ProbeEntry>& log, long from, UINT message) {
    int n = 0;
    for (size_t i = (size_t)from; i < log.size(); i++)
        if (log[i].kind == ENTRY_MESSAGE && log[i].a == (int)message) n++;
    return n;
}

struct AbortContract : ::testing::Test {
    ViewerSession v;
    void SetUp() override {
        ASSERT_FALSE(bigModel().empty());
        // At 20 frames per second the poll looks at input after 0.16 s.
        ASSERT_TRUE(v.start("-framerate 20 \"" + bigModel() + "\""));
    }
    // Posts `message` into the frame that has just begun, after the first
    // 0.16 s in which the poll does not look at input.
    static constexpr double kPostedAfter = 0.2;
    void postDuringFrame(UINT message, WPARAM wParam) {
        Sleep((DWORD)(kPostedAfter * 1000));
        v.post(message, wParam, MAKELPARAM(300, 200));
    }
};

TEST_F(AbortContract, AClickAbortsARefinementFrameAndIsHandledAfterItOnce) {
    const long refining = v.waitForActivity(0, "Refining", 120000);
    ASSERT_GE(refining, 0);
    postDuringFrame(WM_LBUTTONDOWN, MK_LBUTTON);
    v.post(WM_LBUTTONUP, 0, MAKELPARAM(300, 200));
    const long down = v.waitForMessage(refining, WM_LBUTTONDOWN, 60000);
    ASSERT_GE(down, 0);
    ASSERT_GE(v.waitForMessage(down, WM_LBUTTONUP), 0) << "the release stays behind the click";
    // Refinement starts again after the release and runs on.
    const long again = v.waitForActivity(down, "Refining", 60000);
    ASSERT_GE(again, 0);
    const std::vector<ProbeEntry> log = v.log();
    EXPECT_EQ(framesBetween(log, refining, down), 0) << "the frame showed nothing";
    EXPECT_EQ(handled(log, refining, WM_LBUTTONDOWN), 1);
    EXPECT_EQ(handled(log, refining, WM_LBUTTONUP), 1);
}

TEST_F(AbortContract, AKeyDoesNotAbortAndIsHandledAfterTheFrameOnce) {
    const long refining = v.waitForActivity(0, "Refining", 120000);
    ASSERT_GE(refining, 0);
    postDuringFrame(WM_KEYDOWN, 'K');
    const long key = v.waitForMessage(refining, WM_KEYDOWN, 60000);
    ASSERT_GE(key, 0);
    v.waitForActivity(key, "Refining", 60000);
    const std::vector<ProbeEntry> log = v.log();
    double seconds = 0;
    EXPECT_EQ(framesBetween(log, refining, key, &seconds), 1) << "the frame was completed first";
    EXPECT_GT(seconds, kPostedAfter + 0.1) << "the key came during the frame";
    EXPECT_EQ(handled(log, refining, WM_KEYDOWN), 1);
}

TEST_F(AbortContract, ADragDoesNotAbortAFrameAtTheCoarsestLevel) {
    ASSERT_GE(v.waitForActivity(0, "Refining", 120000), 0);
    // The space bar starts again from the coarsest level.
    const long mark = v.logCount();
    v.key(VK_SPACE);
    const long space = v.waitForMessage(mark, WM_KEYDOWN, 60000);
    ASSERT_GE(space, 0);
    postDuringFrame(WM_MOUSEMOVE, MK_LBUTTON);
    const long drag = v.waitForMessage(space, WM_MOUSEMOVE, 60000);
    ASSERT_GE(drag, 0);
    v.post(WM_LBUTTONUP, 0, MAKELPARAM(300, 200));
    ASSERT_GE(v.waitForMessage(drag, WM_LBUTTONUP, 60000), 0);
    const std::vector<ProbeEntry> log = v.log();
    double seconds = 0;
    EXPECT_EQ(framesBetween(log, space, drag, &seconds), 1) << "the frame at 50 was completed first";
    EXPECT_GT(seconds, kPostedAfter + 0.1) << "the drag came during the frame";
    EXPECT_EQ(handled(log, space, WM_MOUSEMOVE), 1);
}

}  // namespace
