// Without OpenGL on the display the viewer says so once and runs on with
// drawing method 0, drawing nothing. Run on an X server without GLX.
#include "expected_menu.h"
#include "test_models.h"
#include "viewer_session.h"

#include <gtest/gtest.h>

namespace {

TEST(NoRenderingContext, TheViewerRunsOnWithMethodZero) {
    ViewerSession v;
    ASSERT_TRUE(v.start("\"" + smallModel() + "\"", true));
    BoxInfo box = v.waitForBox("Lumvek");
    ASSERT_NE(box.window, nullptr);
    EXPECT_EQ(box.text(0xffff).rfind("Can't create render context: ", 0), 0u) << box.text(0xffff);
    v.press(box, IDOK);
    ASSERT_TRUE(v.boxGone(box));
    ASSERT_TRUE(v.attach());
    for (int waited = 0; v.title() != "Lumvek for Win32 - small.lv" && waited < 10000; waited += 10) Sleep(10);
    EXPECT_EQ(v.title(), "Lumvek for Win32 - small.lv");
    MenuState s;
    s.model = true;
    EXPECT_EQ(v.menu(), expectedMenu(s));
    // Nothing is drawn, whatever is asked.
    v.key(VK_SPACE);
    for (int command : {50008, 50012, 50006, 40004, 50000}) v.command(command);
    EXPECT_EQ(v.menu(), expectedMenu(s));
    EXPECT_TRUE(v.waitForStatus(1, "Done refining"));
    EXPECT_EQ(v.status().texts[0], "Lumvek for Win32") << "no frame has been drawn";
    v.post(WM_KEYDOWN, 'Q');
    EXPECT_EQ(v.waitForExit(), 0);
}

}  // namespace
