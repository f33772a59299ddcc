// The main window as a user meets it: boxes and dialogs over a refined
// picture, full screen, a relight released button first, a window position
// given by one coordinate, and the frame-rate dialog confirmed unmoved.
#include "screen_look.h"
#include "test_models.h"
#include "viewer_session.h"

#include <commctrl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

const int kFrameRateCommand = 40009, kFrameRateText = 1012;

std::string quoted(const std::string& path) { return "\"" + path + "\""; }

RECT windowRect(HWND w) {
    RECT r = {};
    GetWindowRect(w, &r);
    return r;
}

// The statistics of the frames completed from log entry `from` on.
std::vector<int> framePoints(ViewerSession& v, long from) {
    std::vector<int> points;
    for (const ProbeEntry& e : v.log(from))
        if (e.kind == ENTRY_STATUS && e.a == 0 && pointsOf(e.text) >= 0) points.push_back(pointsOf(e.text));
    return points;
}

// A box or dialog over a fully refined picture, closed again: the frames
// drawn after it show the refined picture, not the coarsest level.
TEST(Boxes, LeaveARefinedPictureRefined) {
    const struct {
        int command;
        const char* caption;
        int close;
    } cases[] = {
        {40010, "About Lumvek", IDOK},
        {40034, "About this Model", IDOK},
        {kFrameRateCommand, "Set Target Framerate", IDOK},
        {40007, "Open LV", IDCANCEL},
    };
    ViewerSession v;
    ASSERT_TRUE(v.start("-nospin " + quoted(smallModel())));
    const int refined = v.refinedPoints(0);
    ASSERT_GT(refined, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.caption);
        const long mark = v.logCount();
        v.command(c.command);
        BoxInfo box = v.waitForBox(c.caption);
        ASSERT_NE(box.window, nullptr);
        Sleep(300);
        v.press(box, c.close);
        ASSERT_TRUE(v.boxGone(box));
        // A repaint of the uncovered part draws frames, and refinement ends
        // where it was; where the system keeps the window's pixels (Wine's
        // X11 driver) nothing is redrawn and the picture stays on the screen.
        ASSERT_GE(v.waitForActivity(mark, "Done refining", 10000), 0);
        Sleep(500);
        const std::vector<int> frames = framePoints(v, mark);
        if (frames.empty())
            EXPECT_TRUE(settledLook(v.mainWindow()).pictureShows()) << settledLook(v.mainWindow());
        else
            EXPECT_EQ(*std::min_element(frames.begin(), frames.end()), refined) << frames.size() << " frames";
    }
}

// Full screen covers the monitor from its top-left corner, the menu bar on
// the screen above the client area.
TEST(FullScreen, KeepsTheMenuBarOnTheScreen) {
    ViewerSession v;
    ASSERT_TRUE(v.start(quoted(smallModel())));
    HWND windowed = v.mainWindow();
    v.command(40003);
    for (int waited = 0; (v.mainWindow() == windowed || !v.mainWindow()) && waited < 10000; waited += 10) Sleep(10);
    HWND full = v.mainWindow();
    ASSERT_NE(full, nullptr);
    ASSERT_GE(v.refinedPoints(0), 0);
    const RECT r = windowRect(full);
    EXPECT_EQ(r.left, 0);
    EXPECT_EQ(r.top, 0);
    EXPECT_EQ(r.right, GetSystemMetrics(SM_CXSCREEN));
    EXPECT_EQ(r.bottom, GetSystemMetrics(SM_CYSCREEN));
    POINT client = {0, 0};
    ClientToScreen(full, &client);
    EXPECT_GE(client.y, GetSystemMetrics(SM_CYMENU) - 1) << "the menu bar lies between the window's top and its client area";
    HWND bar = FindWindowExA(full, nullptr, STATUSCLASSNAMEA, nullptr);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(windowRect(bar).bottom, GetSystemMetrics(SM_CYSCREEN)) << "the status bar at the screen's bottom";
}

HWND captureOf(ViewerSession& v) {
    GUITHREADINFO info = {};
    info.cbSize = sizeof info;
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(v.mainWindow(), nullptr), &info)) return nullptr;
    return info.hwndCapture;
}

// The log shows a message as its handling begins: the capture follows soon after.
HWND captureBecomes(ViewerSession& v, HWND expected, int milliseconds = 5000) {
    for (int waited = 0; captureOf(v) != expected && waited < milliseconds; waited += 10) Sleep(10);
    return captureOf(v);
}

// Only the thread in the foreground may capture the pointer.
bool bringToFront(ViewerSession& v) {
    SetForegroundWindow(v.mainWindow());
    for (int waited = 0; GetForegroundWindow() != v.mainWindow() && waited < 5000; waited += 10) Sleep(10);
    return GetForegroundWindow() == v.mainWindow();
}

// A relight whose button goes up while Ctrl or Shift is still held gives
// the pointer back, as every other gesture does.
TEST(Relight, ReleasedButtonFirstReleasesTheCapture) {
    const struct {
        UINT down, up;
        WPARAM button, modifier;
    } cases[] = {
        {WM_RBUTTONDOWN, WM_RBUTTONUP, MK_RBUTTON, MK_CONTROL},
        {WM_LBUTTONDOWN, WM_LBUTTONUP, MK_LBUTTON, MK_SHIFT},
        {WM_MBUTTONDOWN, WM_MBUTTONUP, MK_MBUTTON, MK_CONTROL | MK_SHIFT},
        {WM_LBUTTONDOWN, WM_LBUTTONUP, MK_LBUTTON, 0},  // a rotation, for comparison
    };
    ViewerSession v;
    ASSERT_TRUE(v.start("-nospin " + quoted(smallModel())));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.modifier);
        // Wine may hand the foreground back to another window while a busy
        // machine delivers the focus events late; a press that could not
        // capture is let go and made again once the viewer is in front.
        bool held = false;
        for (int attempt = 0; attempt < 5 && !held; attempt++) {
            ASSERT_TRUE(bringToFront(v));
            ASSERT_GE(v.deliver(c.down, c.button | c.modifier, MAKELPARAM(300, 200)), 0);
            held = captureBecomes(v, v.mainWindow(), 2000) == v.mainWindow();
            if (!held) {
                ASSERT_GE(v.deliver(c.up, 0, MAKELPARAM(300, 200)), 0);
            }
        }
        EXPECT_TRUE(held) << "a gesture holds the pointer";
        ASSERT_GE(v.deliver(c.up, c.modifier, MAKELPARAM(300, 200)), 0);
        EXPECT_EQ(captureBecomes(v, nullptr), nullptr) << "the button is up, the modifier still down";
    }
}

// A coordinate not given is left to the system, as when neither is given.
TEST(WindowPosition, OneCoordinateLeavesTheOtherToTheSystem) {
    RECT home;
    {
        ViewerSession s;
        ASSERT_TRUE(s.start(""));
        home = windowRect(s.mainWindow());
    }
    const struct {
        const char* arguments;
        LONG left, top;  // LONG_MIN: where the system puts a window
    } cases[] = {
        {"-x 100", 100, LONG_MIN},
        {"-y 120", LONG_MIN, 120},
        {"-x 100 -y 120", 100, 120},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        ViewerSession s;
        ASSERT_TRUE(s.start(c.arguments));
        const RECT r = windowRect(s.mainWindow());
        EXPECT_EQ(r.left, c.left == LONG_MIN ? home.left : c.left);
        EXPECT_EQ(r.top, c.top == LONG_MIN ? home.top : c.top);
        EXPECT_EQ(r.right - r.left, home.right - home.left);
    }
}

// Sizes far out of range give a window with its menu and status bar, of the
// smallest or the largest client side, not a sum that overflowed.
TEST(WindowSize, SidesOutOfRangeAreClamped) {
    RECT home;
    {
        ViewerSession s;
        ASSERT_TRUE(s.start("-w 1 -h 1"));
        home = windowRect(s.mainWindow());
    }
    const struct {
        const char* arguments;
        bool smallest;  // else at least as large
    } cases[] = {{"-w -100 -h -100", true}, {"-w 0 -h 0", true}, {"-w 2147483647 -h 2147483647", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        ViewerSession s;
        ASSERT_TRUE(s.start(c.arguments));
        const RECT r = windowRect(s.mainWindow());
        if (c.smallest) {
            EXPECT_EQ(r.bottom - r.top, home.bottom - home.top);
            EXPECT_EQ(r.right - r.left, home.right - home.left);
        } else {
            EXPECT_GT(r.bottom - r.top, home.bottom - home.top);
            EXPECT_GT(r.right - r.left, home.right - home.left);
        }
    }
}

// OK with the slider where it started keeps the rate exactly, also one the
// slider can't show (below 1, above 20, between its steps).
TEST(FrameRateDialog, OkWithoutMovingTheSliderKeepsTheRate) {
    const struct {
        const char* rate;
        const char* shown;
    } cases[] = {{"0.3", "0.3"}, {"30", "30.0"}, {"7.3", "7.3"}, {"8", "8.0"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        ViewerSession v;
        ASSERT_TRUE(v.start(std::string("-framerate ") + c.rate + " " + quoted(smallModel())));
        for (int round = 0; round < 2; round++) {
            v.command(kFrameRateCommand);
            BoxInfo box = v.waitForBox("Set Target Framerate");
            ASSERT_NE(box.window, nullptr);
            EXPECT_EQ(box.text(kFrameRateText), c.shown) << "round " << round;
            v.press(box, IDOK);
            ASSERT_TRUE(v.boxGone(box));
        }
    }
}

}  // namespace
