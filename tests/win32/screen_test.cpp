// What the screen shows of the main window, read back from the screen: the
// status bar with its texts under the picture, in a window, after a resize,
// drawn by the software methods and in full screen. The status texts the probe logs say nothing of this:
// a picture drawn over the whole client area hides the status bar, and a
// drawing window whose frames never reach the screen stays black.
#include "screen_look.h"
#include "test_models.h"
#include "viewer_session.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

HWND replacedWindow(ViewerSession& v, HWND old) {
    for (int waited = 0; (v.mainWindow() == old || !v.mainWindow()) && waited < 10000; waited += 10) Sleep(10);
    return v.mainWindow();
}

// A model facing the viewer: after each step
// the screen shows the status bar, its face colour and its dark texts, and
// under it the picture, not the status bar hidden behind the picture nor a
// black drawing area.
TEST(Screen, ShowsTheStatusBarUnderThePicture) {
    ViewerSession v;
    ASSERT_TRUE(v.start("-nospin \"" + smallModel() + "\""));
    // Only the window in front is seen whole.
    SetForegroundWindow(v.mainWindow());
    ASSERT_GT(v.refinedPoints(0), 0);
    const struct {
        const char* name;
        std::function<void()> step;  // changes the window; empty: as it starts
    } steps[] = {
        {"window", nullptr},
        {"resized",
         [&] {
             SetWindowPos(v.mainWindow(), nullptr, 0, 0, 520, 430, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
         }},
        // The software methods' own image copy, and their image handed to OpenGL.
        {"Z-Buffer", [&] { v.command(50008); }},
        {"Z-Buffer + GL Blit", [&] { v.command(50007); }},
        {"full screen",
         [&] {
             HWND windowed = v.mainWindow();
             v.command(40003);
             replacedWindow(v, windowed);
         }},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        if (s.step) {
            const long mark = v.logCount();
            s.step();
            ASSERT_NE(v.mainWindow(), nullptr);
            ASSERT_GT(v.refinedPoints(mark), 0);
        }
        HWND window = v.mainWindow();
        SetForegroundWindow(window);
        const ScreenLook look = settledLook(window);
        EXPECT_TRUE(look.statusBarShows()) << look;
        EXPECT_TRUE(look.pictureShows()) << look;
    }
}

}  // namespace
