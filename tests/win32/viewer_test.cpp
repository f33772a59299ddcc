// The real LumvekWin32 driven from outside through window messages: start-up
// and its command line, every menu command with the menu's state after it,
// the status bar, the dialogs, keys, pointer drags, resizing, minimizing,
// full screen, the Open dialog and dropped files.
#include "expected_menu.h"
#include "test_models.h"
#include "viewer_session.h"

#include <commctrl.h>
#include <gtest/gtest.h>

#include <string>

namespace {

// The whole title without a model; with one, " - " and the file's name follow.
const char* const kTitle = "Lumvek for Win32";
const char* const kHelp =
    "Lumvek Help (Command Line Options)\n"
    "                  \t-nospin:Disables Auto-spin\n"
    "                  \t-help,-?: Display this screen\n"
    "                  \t-framerate <float>:set initial framerate\n"
    "                  \t-x, -y, -w, -h <int>: Specify initial window dimensions";
const int kMessageText = 0xffff;  // the text control of a message box

// Keeps a path with spaces together as one word of the command line.
std::string quoted(const std::string& path) { return "\"" + path + "\""; }

// Without a backslash find_last_of gives npos, npos + 1 wraps to 0, and the whole path is
// returned.
std::string nameOf(const std::string& path) { return path.substr(path.find_last_of('\\') + 1); }

RECT clientRect(HWND w) {
    RECT r = {};
    GetClientRect(w, &r);
    return r;
}

// Resizes the main window so that its client area is `width` wide.
void setClientWidth(ViewerSession& v, int width) {
    HWND w = v.mainWindow();
    RECT outer;
    GetWindowRect(w, &outer);
    const RECT inner = clientRect(w);
    // A client rectangle starts at 0, so inner.right is its width. An outer width of 648 around a
    // client width of 640 gives a frame of 8, and a wish for 300 then sets 308.
    const int frame = (outer.right - outer.left) - inner.right;
    SetWindowPos(w, nullptr, 0, 0, width + frame, outer.bottom - outer.top, SWP_NOMOVE | SWP_NOZORDER);
}

// Closes one message box after checking its text and caption.
void expectMessage(ViewerSession& v, const char* caption, const std::string& text) {
    BoxInfo box = v.waitForBox(caption);
    ASSERT_NE(box.window, nullptr) << "no box \"" << (caption ? caption : "") << "\" for " << text;
    EXPECT_EQ(box.text(kMessageText), text);
    v.press(box, IDOK);
    // Two boxes with the same caption can follow each other; waiting for this one to go keeps the
    // next call from finding it again.
    EXPECT_TRUE(v.boxGone(box));
}

// Every test gets a fresh session, whose destructor ends a viewer left running. Tests that try
// several command lines make a session for each and leave `v` unstarted.
struct Viewer : ::testing::Test {
    ViewerSession v;
    void start(const std::string& arguments) { ASSERT_TRUE(v.start(arguments)) << arguments; }
    // Compares the whole menu, not just the item a command should change, so a side effect on
    // another item fails too.
    void expectMenu(const MenuState& s) { EXPECT_EQ(v.menu(), expectedMenu(s)); }
};

TEST_F(Viewer, HelpBoxBeforeAnyWindowEndsWithStatusZero) {
    // The capitals in the second option check that case doesn't matter.
    for (const char* option : {"-?", "-HELP"}) {
        ViewerSession s;
        // noWindow skips attach, which would wait for a main window that can't appear while the
        // help box is open. Finding boxes and the exit status needs no probe.
        ASSERT_TRUE(s.start(option, true));
        BoxInfo box = s.waitForBox("Lumvek Command Line Help");
        ASSERT_NE(box.window, nullptr) << option;
        EXPECT_EQ(box.text(kMessageText), kHelp);
        EXPECT_EQ(s.mainWindow(), nullptr) << "no window before the help box";
        s.press(box, IDOK);
        EXPECT_EQ(s.waitForExit(), 0) << option;
    }
}

TEST_F(Viewer, StartsWithTheModelAndTheMenuInStep) {
    start("-FrameRate 12 " + quoted(smallModel()));
    EXPECT_EQ(v.title(), std::string(kTitle) + " - small.lv");
    EXPECT_GT(v.refinedPoints(0), 0);
    MenuState s;
    s.model = true;
    expectMenu(s);
    // 12 frames per second: the slider stands at 24.
    v.command(40009);
    BoxInfo box = v.waitForBox("Set Target Framerate");
    ASSERT_NE(box.window, nullptr);
    EXPECT_EQ(box.text(1012), "12.0");
    // The slider has two positions per frame, so 12.0 frames per second stands at 12 * 2 = 24.
    EXPECT_EQ(SendMessageA(GetDlgItem(box.window, 1015), TBM_GETPOS, 0, 0), 24);
    v.press(box, IDOK);
    EXPECT_TRUE(v.boxGone(box));
}

TEST_F(Viewer, WithoutArgumentsNoModelAndTheDefaultWindow) {
    start("");
    EXPECT_EQ(v.title(), kTitle);
    const RECT r = clientRect(v.mainWindow());
    EXPECT_EQ(r.right, 640);
    // status reads the bar once as it stands, so the text is awaited before the bar is checked as
    // a whole.
    EXPECT_TRUE(v.waitForStatus(1, "No model"));
    const StatusBar bar = v.status();
    ASSERT_EQ(bar.texts.size(), 2u);
    // The last part ends at the client width, 640.
    EXPECT_EQ(bar.ends, (std::vector<int>{400, 640}));
    EXPECT_EQ(bar.texts[1], "No model");
    EXPECT_EQ(bar.texts[0], "");
    expectMenu(MenuState());
    // The command is posted and only its arrival is awaited; waiting for the handler to return
    // would block on the modal box that expectMessage has yet to close.
    v.command(40034);
    expectMessage(v, "About this Model", "No model loaded");
    v.command(40006);
    EXPECT_EQ(v.waitForExit(), 0) << "File/Exit";
}

// A word with wildcards opens the first match; of several names the last wins.
TEST_F(Viewer, CommandLineNamesTheModel) {
    const std::string model = smallModel();
    // Cuts off just the name, so the folder keeps its trailing backslash and a pattern can be
    // appended directly.
    const std::string folder = model.substr(0, model.size() - nameOf(model).size());
    // In the second case the bad model comes first. Opened by itself it brings up an error box, as
    // PathsThatDoNotOpen shows; here the title must name the good file after it.
    struct Case {
        std::string arguments, title;
    } cases[] = {
        {quoted(folder + "sm*.lv"), "small.lv"},
        {quoted(badModel()) + " " + quoted(model), "small.lv"},
    };
    for (const Case& c : cases) {
        ViewerSession s;
        ASSERT_TRUE(s.start(c.arguments)) << c.arguments;
        EXPECT_EQ(s.title(), std::string(kTitle) + " - " + c.title) << c.arguments;
    }
}

TEST_F(Viewer, QuotedPathWithSpacesOpens) {
    const std::string folder = testSetup.folder + "\\My Scans";
    // The result isn't checked: a folder left from before serves as well, and a missing one makes
    // the copy below fail.
    CreateDirectoryA(folder.c_str(), nullptr);
    const std::string copy = folder + "\\bunny.lv";
    ASSERT_TRUE(CopyFileA(smallModel().c_str(), copy.c_str(), FALSE));
    {
        // This inner scope ends the session, and with it the process, before the file and its
        // folder are deleted.
        ViewerSession s;
        ASSERT_TRUE(s.start("-nospin " + quoted(copy)));
        EXPECT_EQ(s.title(), std::string(kTitle) + " - bunny.lv");
        MenuState m;
        m.model = true;
        m.autoSpin = false;
        EXPECT_EQ(s.menu(), expectedMenu(m));
        s.key('Q');
        EXPECT_EQ(s.waitForExit(), 0);
    }
    // RemoveDirectoryA removes only an empty folder, so the file must go first.
    DeleteFileA(copy.c_str());
    RemoveDirectoryA(folder.c_str());
}

TEST_F(Viewer, PathsThatDoNotOpen) {
    // The 300 letters alone take the path beyond MAX_PATH, which is 260.
    const std::string longPath = testSetup.folder + "\\" + std::string(300, 'a') + ".lv";
    struct Case {
        std::string arguments, message;
    } cases[] = {
        {quoted(longPath), "Couldn't open " + longPath},
        {quoted(badModel()), badModel() + " is not a Lumvek file"},
        {quoted(testSetup.folder + "\\missing.lv"), "Couldn't open " + testSetup.folder + "\\missing.lv"},
    };
    for (const Case& c : cases) {
        ViewerSession s;
        // The error box has to be answered before the main window is looked for, so start must not
        // wait for that window.
        ASSERT_TRUE(s.start(c.arguments, true));
        expectMessage(s, "Lumvek", c.message);
        // The viewer runs on without a model.
        for (int waited = 0; !s.mainWindow() && waited < 10000; waited += 10) Sleep(10);
        EXPECT_EQ(s.title(), kTitle);
        // Posted directly, because start skipped attach here and key would wait for a log entry
        // from a probe that isn't hooked in.
        s.post(WM_KEYDOWN, VK_ESCAPE);
        EXPECT_EQ(s.waitForExit(), 0);
    }
}

TEST_F(Viewer, KeysQuitWithStatusZero) {
    for (int key : {(int)'Q', (int)'X', VK_ESCAPE}) {
        ViewerSession s;
        ASSERT_TRUE(s.start(quoted(smallModel())));
        s.key('K');  // other keys do nothing
        // The log block is mapped in this process as well, so the entry for the key can still be
        // read after the viewer has exited.
        s.key(key);
        EXPECT_EQ(s.waitForExit(), 0) << key;
    }
}

TEST_F(Viewer, EveryOptionAndMethodKeepsTheMenuInStep) {
    start(quoted(smallModel()));
    MenuState s;
    s.model = true;
    struct Toggle {
        int command;
        // A pointer to the MenuState member that the command flips, so one loop can serve all the
        // toggles.
        bool MenuState::*flag;
    } toggles[] = {{40001, &MenuState::shiny},          {40002, &MenuState::backfaceCull},
                   {40011, &MenuState::showLight},      {40029, &MenuState::showRefinement},
                   {40030, &MenuState::autoSpin}};
    // Two rounds switch each flag both ways and leave it as it began, so the methods below run
    // with the options the viewer started with.
    for (int round = 0; round < 2; round++)
        for (const Toggle& t : toggles) {
            SCOPED_TRACE(t.command);
            v.command(t.command);
            s.*t.flag = !(s.*t.flag);
            expectMenu(s);
        }
    // The command id is 50000 plus the method's number, and the same number is the expected
    // driver, so 50012 comes first and 50000 last.
    for (int k = 12; k >= 0; k--) {
        SCOPED_TRACE(k);
        // The log index of this command, from which the finish is awaited below; a finish that
        // belongs to the previous method lies before it and doesn't count.
        const long chosen = v.command(50000 + k);
        s.driver = k;
        expectMenu(s);
        // Each method draws the model.
        EXPECT_GT(v.refinedPoints(chosen), 0);
    }
}

TEST_F(Viewer, FrameRateDialog) {
    start(quoted(smallModel()));
    v.command(40009);
    BoxInfo box = v.waitForBox("Set Target Framerate");
    ASSERT_NE(box.window, nullptr);
    HWND slider = GetDlgItem(box.window, 1015);
    // Without a -framerate option the rate is 8.0, which is slider position 16.
    EXPECT_EQ(SendMessageA(slider, TBM_GETPOS, 0, 0), 16);
    EXPECT_EQ(box.text(1012), "8.0");
    // The End key moves the slider to the far right, as a user would.
    PostMessageA(slider, WM_KEYDOWN, VK_END, 0);
    PostMessageA(slider, WM_KEYUP, VK_END, 0);
    // The key is posted, so the dialog follows in its own time and the label has to be polled.
    for (int waited = 0; box.text(1012) != "20.0" && waited < 5000; waited += 10) Sleep(10);
    EXPECT_EQ(box.text(1012), "20.0");
    EXPECT_EQ(SendMessageA(slider, TBM_GETPOS, 0, 0), 40);
    v.press(box, IDCANCEL);  // there is no cancel
    // Nothing happens that could be waited for, so a fixed pause gives the viewer time to close
    // the box wrongly.
    Sleep(200);
    EXPECT_TRUE(IsWindow(box.window));
    v.press(box, IDOK);
    EXPECT_TRUE(v.boxGone(box));
    // Opening the dialog a second time shows that the viewer kept the new rate.
    v.command(40009);
    box = v.waitForBox("Set Target Framerate");
    ASSERT_NE(box.window, nullptr);
    EXPECT_EQ(box.text(1012), "20.0");
    v.press(box, IDOK);
    EXPECT_TRUE(v.boxGone(box));
}

TEST_F(Viewer, AboutBoxes) {
    start(quoted(smallModel()));
    v.command(40010);
    BoxInfo box = v.waitForBox("About Lumvek");
    ASSERT_NE(box.window, nullptr);
    EXPECT_EQ(box.text(1020), "LumvekWin32\nversion 1.0");
    // The close box of a dialog sends IDCANCEL. Here it does close the box, unlike in the frame
    // rate dialog.
    v.press(box, IDCANCEL);  // the close box
    EXPECT_TRUE(v.boxGone(box));
    v.command(40010);
    box = v.waitForBox("About Lumvek");
    v.press(box, IDOK);
    EXPECT_TRUE(v.boxGone(box));

    v.command(40034);
    box = v.waitForBox("About this Model");
    ASSERT_NE(box.window, nullptr);
    const std::string info = box.text(kMessageText);
    // With a start position of 0, rfind can match only at the very beginning, so this tests for a
    // prefix.
    EXPECT_EQ(info.rfind("File " + smallModel() + "\n", 0), 0u) << info;
    EXPECT_NE(info.find(" leaf points\n"), std::string::npos) << info;
    v.press(box, IDOK);
    EXPECT_TRUE(v.boxGone(box));
}

TEST_F(Viewer, DragRotatesAndSpaceOrResetViewerResets) {
    // Without auto-spin the model stands still after a drag, so the count of a finished picture
    // can be compared from view to view.
    start("-nospin " + quoted(smallModel()));
    const int home = v.refinedPoints(0);
    ASSERT_GT(home, 0);
    const long mark = v.logCount();
    const long released = v.drag({320, 200}, {420, 260}, 10);
    ASSERT_GE(released, 0);
    // Searched from before the drag, since the text is logged while the pointer moves and so
    // before the release.
    EXPECT_GE(v.waitForActivity(mark, "Rotating", 1000), 0);
    const int turned = v.refinedPoints(released);
    EXPECT_GT(turned, 0);
    // The count stands in for the view: a turned model must give another count, and a reset one
    // exactly the first again.
    EXPECT_NE(turned, home);
    const long space = v.key(VK_SPACE);
    EXPECT_GE(v.waitForActivity(space, "Refining"), 0);
    EXPECT_EQ(v.refinedPoints(space), home);
    // Reset Viewer does the same.
    EXPECT_NE(v.refinedPoints(v.drag({320, 200}, {420, 260}, 10)), home);
    EXPECT_EQ(v.refinedPoints(v.command(40004)), home);
}

TEST_F(Viewer, ResizeMinimizeAndRestore) {
    start(quoted(smallModel()));
    // The last part always ends at the client width. The first ends at 400 when the width is 500,
    // as it does at 640, but halfway at 150 when the width is 300.
    struct Case {
        int width, firstEnd;
    } cases[] = {{300, 150}, {500, 400}};
    for (const Case& c : cases) {
        setClientWidth(v, c.width);
        const StatusBar bar = v.status();
        EXPECT_EQ(bar.ends, (std::vector<int>{c.firstEnd, c.width})) << c.width;
        EXPECT_EQ(clientRect(v.mainWindow()).right, c.width);
    }
    const int before = v.refinedPoints(0);
    long mark = v.logCount();
    v.post(WM_SYSCOMMAND, SC_MINIMIZE);
    for (int waited = 0; !IsIconic(v.mainWindow()) && waited < 5000; waited += 10) Sleep(10);
    ASSERT_TRUE(IsIconic(v.mainWindow()));
    // These are the ends for the last width set above, 500, and not for the minimized window.
    EXPECT_EQ(v.status().ends, (std::vector<int>{400, 500})) << "the drawing area keeps its size";
    mark = v.logCount();
    // The mark is taken before posting, so the WM_SIZE found below belongs to the restore and not
    // to the resizing or minimizing before it.
    v.post(WM_SYSCOMMAND, SC_RESTORE);
    const long restored = v.waitForMessage(mark, WM_SIZE);
    ASSERT_GE(restored, 0);
    EXPECT_GE(v.waitForActivity(restored, "Refining"), 0) << "restoring restarts refinement";
    EXPECT_EQ(v.refinedPoints(restored), before);
}

// Full screen and back keep the model, the view, the options and the method.
TEST_F(Viewer, FullScreenAndBack) {
    start("-nospin " + quoted(smallModel()));
    // The window a switch back makes: 640 x 480 in all.
    SetWindowPos(v.mainWindow(), nullptr, 0, 0, 640, 480, SWP_NOMOVE | SWP_NOZORDER);
    v.command(40001);  // shiny off
    v.command(50002);  // quads
    MenuState s;
    s.model = true;
    s.autoSpin = false;
    // Shiny, auto-spin, the method and the view all differ from the start-up state, so any of them
    // lost in a switch would show.
    s.shiny = false;
    s.driver = 2;
    const int turned = v.refinedPoints(v.drag({320, 200}, {380, 240}, 6));
    ASSERT_GT(turned, 0);
    HWND windowed = v.mainWindow();

    long mark = v.command(40003);
    // The switch replaces the window, and for a moment there may be none, so the loop waits for a
    // handle that is neither the old one nor null.
    for (int waited = 0; (v.mainWindow() == windowed || !v.mainWindow()) && waited < 10000; waited += 10) Sleep(10);
    HWND full = v.mainWindow();
    ASSERT_NE(full, nullptr);
    ASSERT_NE(full, windowed);
    EXPECT_TRUE(GetWindowLongA(full, GWL_STYLE) & WS_POPUP);
    EXPECT_FALSE(GetWindowLongA(full, GWL_STYLE) & WS_CAPTION);
    EXPECT_EQ(v.title(), std::string(kTitle) + " - small.lv");
    s.fullscreen = true;
    // The probe still answers, because each request looks up the main window afresh and the hook
    // belongs to the thread rather than to one window.
    expectMenu(s);
    EXPECT_GT(v.refinedPoints(mark), 0);

    // Command 40008 leads back from full screen; its index also starts the wait for the picture
    // compared at the end.
    mark = v.command(40008);
    for (int waited = 0; (v.mainWindow() == full || !v.mainWindow()) && waited < 10000; waited += 10) Sleep(10);
    ASSERT_NE(v.mainWindow(), full);
    EXPECT_TRUE(GetWindowLongA(v.mainWindow(), GWL_STYLE) & WS_CAPTION);
    EXPECT_EQ(v.title(), std::string(kTitle) + " - small.lv");
    s.fullscreen = false;
    expectMenu(s);
    // The same window size and the same view draw the same splats.
    EXPECT_EQ(v.refinedPoints(mark), turned);
}

// The first edit field under a window, at any depth.
HWND editUnder(HWND parent) {
    // Goes depth first: a child is tested, then everything below it, and only then its next
    // sibling. Null means that no edit field was found.
    for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
        char name[64] = "";
        GetClassNameA(c, name, sizeof name);
        if (std::string(name) == "Edit") return c;
        if (HWND e = editUnder(c)) return e;
    }
    return nullptr;
}

// The file-name field of the Open dialog: the edit field of its file-name box.
HWND fileNameField(HWND dialog) {
    // If control 1148 exists, its edit field lies somewhere below it; otherwise control 1152 is
    // the field itself.
    HWND box = GetDlgItem(dialog, 1148);
    return box ? editUnder(box) : GetDlgItem(dialog, 1152);
}

// The log index of the command's delivery.
long openThroughDialog(ViewerSession& v, const std::string& path) {
    const long chosen = v.command(40007);
    BoxInfo box = v.waitForBox("Open LV");
    if (!box.window) {
        // ASSERT macros return without a value and so can't be used in a function that returns
        // one; this records the failure and leaves by hand.
        ADD_FAILURE() << "no Open dialog";
        return -1;
    }
    HWND field = fileNameField(box.window);
    if (!field) {
        ADD_FAILURE() << "no file-name field";
        return -1;
    }
    SetWindowTextA(field, path.c_str());
    v.press(box, IDOK);
    EXPECT_TRUE(v.boxGone(box));
    return chosen;
}

void waitForTitle(ViewerSession& v, const std::string& title) {
    // The file is opened only after the dialog has closed, so the title is polled. The check after
    // the loop reads it once more and reports the text if time ran out.
    for (int waited = 0; v.title() != title && waited < 10000; waited += 10) Sleep(10);
    EXPECT_EQ(v.title(), title);
}

TEST_F(Viewer, OpenDialog) {
    start("");
    MenuState s;
    const long opened = openThroughDialog(v, smallModel());
    waitForTitle(v, std::string(kTitle) + " - small.lv");
    s.model = true;
    expectMenu(s);
    EXPECT_GT(v.refinedPoints(opened), 0);

    openThroughDialog(v, badModel());
    // A failed open shows two boxes, first the reason and then the general message. They must be
    // answered in this order, as the second comes only after the first.
    expectMessage(v, "Lumvek", badModel() + " is not a Lumvek file");
    expectMessage(v, "Lumvek", "Can't open " + badModel() + "!.");
    // The failed open also drops the model that was loaded before.
    s.model = false;
    expectMenu(s);
    for (int waited = 0; v.status().texts.back() != "No model" && waited < 5000; waited += 10) Sleep(10);
    EXPECT_EQ(v.status().texts.back(), "No model");
}

TEST_F(Viewer, DroppedFilesOpenTheFirst) {
    start("");
    MenuState s;
    // The bad file comes second and must be ignored: no error box is expected, and the title names
    // the first file.
    v.dropFiles({smallModel(), badModel()});
    waitForTitle(v, std::string(kTitle) + " - small.lv");
    s.model = true;
    expectMenu(s);

    const std::string missing = testSetup.folder + "\\missing.lv";
    const std::string longPath = testSetup.folder + "\\" + std::string(300, 'b') + ".lv";
    // The first round starts with a model loaded and the second without one; both must end with
    // the menu of a viewer that has no model.
    for (const std::string& path : {missing, longPath}) {
        v.dropFiles({path});
        expectMessage(v, "Lumvek", "Couldn't open " + path);
        expectMessage(v, "Lumvek", "Can't open " + path + "!.");
        s.model = false;
        expectMenu(s);
    }
    v.dropFiles({badModel()});
    expectMessage(v, "Lumvek", badModel() + " is not a Lumvek file");
    expectMessage(v, "Lumvek", "Can't open " + badModel() + "!.");
}

}  // namespace
