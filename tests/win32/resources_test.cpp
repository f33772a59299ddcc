// The resources compiled into LumvekWin32.exe, read from the file itself.
#include "expected_menu.h"
#include "menu_dump.h"
#include "viewer_session.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each test loads the program file as data: its resources can be read, but none of its code runs.
// What a test finds in the module stays valid until TearDown frees it.
struct Resources : ::testing::Test {
    HMODULE module = nullptr;
    void SetUp() override {
        module = LoadLibraryExA(testSetup.viewer.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(module, nullptr) << testSetup.viewer;
    }
    void TearDown() override {
        // TearDown runs even when the assertion in SetUp has failed, and module is null then.
        if (module) FreeLibrary(module);
    }
    // A dialog made from the template, never shown, after checking its
    // caption and its size in dialog units; null when there is none.
    HWND dialog(int id, const char* caption, int width, int height) {
        // The procedure handles no message itself and leaves them to the dialog manager. Creation
        // fails if the window class of a control is not registered, so the dialog with the
        // trackbar relies on InitCommonControlsEx having been called in main.
        HWND d = CreateDialogParamA(module, MAKEINTRESOURCEA(id), nullptr,
                                    [](HWND, UINT, WPARAM, LPARAM) -> INT_PTR { return FALSE; }, 0);
        EXPECT_NE(d, nullptr) << id;
        if (!d) return nullptr;
        char text[64] = "";
        GetWindowTextA(d, text, sizeof text);
        EXPECT_STREQ(text, caption);
        // Dialog units depend on the dialog's font, so the expected size is converted to pixels
        // for this very dialog before it is compared with the client area.
        RECT units = {0, 0, width, height}, client;
        MapDialogRect(d, &units);
        GetClientRect(d, &client);
        EXPECT_EQ(client.right, units.right);
        EXPECT_EQ(client.bottom, units.bottom);
        return d;
    }
    static std::string className(HWND w) {
        char name[64] = "";
        GetClassNameA(w, name, sizeof name);
        return name;
    }
};

TEST_F(Resources, MenuHasEveryPopupItemIdAndCheckMark) {
    HMENU menu = LoadMenuA(module, MAKEINTRESOURCEA(101));
    ASSERT_NE(menu, nullptr);
    std::string dump;
    dumpMenu(menu, 0, &dump);
    DestroyMenu(menu);
    // The members not set here keep their defaults, so Shiny, Backface Cull, Show Refinement and
    // Auto-spin must be checked in the resource.
    MenuState resource;
    resource.driver = -1;
    resource.grays = false;
    EXPECT_EQ(parseMenuDump(dump), expectedMenu(resource));
}

TEST_F(Resources, OpenFilterString) {
    char text[260] = "";
    // The returned length leaves out the ending zero: 12 characters of name, 4 of pattern and 2
    // bars make 18.
    EXPECT_EQ(LoadStringA(module, 57666, text, sizeof text), 18);
    EXPECT_STREQ(text, "Lumvek Files|*.lv|");
}

TEST_F(Resources, FrameRateDialog) {
    HWND d = dialog(107, "Set Target Framerate", 213, 57);
    ASSERT_NE(d, nullptr);
    const LONG style = GetWindowLongA(d, GWL_STYLE);
    EXPECT_TRUE(style & WS_CAPTION);
    EXPECT_FALSE(style & WS_SYSMENU) << "no close box";
    EXPECT_TRUE(GetWindowLongA(d, GWL_EXSTYLE) & WS_EX_DLGMODALFRAME);
    BoxInfo box{d, ""};
    EXPECT_EQ(box.text(1), "OK");
    EXPECT_TRUE(GetWindowLongA(GetDlgItem(d, 1), GWL_STYLE) & BS_DEFPUSHBUTTON);
    EXPECT_EQ(box.text(1012), "8.0");
    EXPECT_TRUE(GetWindowLongA(GetDlgItem(d, 1012), GWL_STYLE) & SS_CENTER);
    EXPECT_EQ(className(GetDlgItem(d, 1015)), "msctls_trackbar32");
    // The labels: the field's name and the two ends of the slider.
    std::vector<std::string> statics;
    // Control 1012 is a Static too but was checked above, so it is left out. The labels must also
    // turn up in the expected order.
    for (HWND c = GetWindow(d, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
        if (className(c) == "Static" && GetDlgCtrlID(c) != 1012) {
            char text[64] = "";
            GetWindowTextA(c, text, sizeof text);
            statics.push_back(text);
        }
    EXPECT_EQ(statics, (std::vector<std::string>{"Target frame rate:", "1", "20"}));
    DestroyWindow(d);
}

TEST_F(Resources, AboutBoxNamesTheProgramAndItsVersion) {
    HWND d = dialog(124, "About Lumvek", 213, 151);
    ASSERT_NE(d, nullptr);
    BoxInfo box{d, ""};
    EXPECT_EQ(box.text(1), "Close");
    EXPECT_TRUE(GetWindowLongA(GetDlgItem(d, 1), GWL_STYLE) & BS_DEFPUSHBUTTON);
    EXPECT_EQ(box.text(1020), "LumvekWin32\nversion 1.0");
    EXPECT_EQ(box.text(1021),
              "Left Button = Rotate.     Right = Pan.\nLeft+Right = Zoom.    Ctrl + Right = Relight.\n\n"
              "Type \"LumvekWin32 -help\" at the command line\nfor command line options");
    for (int id : {1020, 1021}) EXPECT_TRUE(GetWindowLongA(GetDlgItem(d, id), GWL_STYLE) & SS_CENTER);
    DestroyWindow(d);
}

#pragma pack(push, 2)
// Packing to two bytes makes these structs match the resource's bytes: an entry takes 14 bytes
// instead of 16, and the first one starts at offset 6 instead of 8.
struct IconGroupEntry {
    BYTE width, height, colors, reserved;
    WORD planes, bitCount;
    DWORD bytes;
    WORD id;
};
// The array is declared with one entry, but in the resource `count` entries follow one another.
struct IconGroup {
    WORD reserved, type, count;
    IconGroupEntry entries[1];
};
#pragma pack(pop)

TEST_F(Resources, IconInTwoSizes) {
    HRSRC group = FindResourceA(module, MAKEINTRESOURCEA(104), (LPCSTR)RT_GROUP_ICON);
    ASSERT_NE(group, nullptr);
    // This points into the loaded module, so there is nothing to free.
    const IconGroup* g = (const IconGroup*)LockResource(LoadResource(module, group));
    ASSERT_NE(g, nullptr);
    // This has to stop the test on failure, because the second entry may be read only if it
    // exists.
    ASSERT_EQ(g->count, 2);
    EXPECT_EQ(g->entries[0].width, 16);
    EXPECT_EQ(g->entries[1].width, 32);
    for (int size : {16, 32}) {
        // LoadImageA can scale an image to the size asked for, so success here does not prove that
        // both sizes exist; the widths checked above do.
        HICON icon = (HICON)LoadImageA(module, MAKEINTRESOURCEA(104), IMAGE_ICON, size, size, 0);
        EXPECT_NE(icon, nullptr) << size;
        if (icon) DestroyIcon(icon);
    }
}

}  // namespace
