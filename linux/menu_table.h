// The viewer's menu tree and the rules for its check marks and grays,
// independent of any toolkit: a window-system shell builds its menus from
// these rows and sets each item's state from menuItemState after every
// command.
#pragma once
#include "render/splat_driver.h"

#include <vector>

// Command numbers; DRIVER_COMMAND_BASE + k selects drawing method k.
enum MenuCommand {
    COMMAND_NONE = 0,  // a row that opens a submenu
    COMMAND_SHINY = 40001,
    COMMAND_BACKFACE_CULL = 40002,
    COMMAND_GO_FULLSCREEN = 40003,
    COMMAND_RESET_VIEWER = 40004,
    COMMAND_EXIT = 40006,
    COMMAND_OPEN = 40007,
    COMMAND_WINDOW_MODE = 40008,
    COMMAND_SET_FRAMERATE = 40009,
    COMMAND_ABOUT = 40010,
    COMMAND_SHOW_LIGHT = 40011,
    COMMAND_SHOW_REFINEMENT = 40029,
    COMMAND_AUTO_SPIN = 40030,
    COMMAND_ABOUT_MODEL = 40034,
    COMMAND_SAVE_PICTURE = 40035,
    // A submenu the shell fills with the files opened last, newest first;
    // item k has the command COMMAND_RECENT_BASE + k.
    COMMAND_OPEN_RECENT = 40036,
    COMMAND_FIT = 40040,
    // The six standard views, front, back, left, right, top and bottom.
    COMMAND_VIEW_FRONT = 40041,
    COMMAND_VIEW_BOTTOM = 40046,
    COMMAND_HOME_VIEW = 40047,
    COMMAND_UP_AUTOMATIC = 40048,
    COMMAND_UP_Y = 40049,
    COMMAND_UP_Z = 40050,
    COMMAND_REVERSE_WHEEL = 40051,
    COMMAND_KEYS_AND_MOUSE = 40052,
    COMMAND_RECENT_BASE = 41000,
};

const int kRecentFiles = 10;

// One row of the tree, in menu order. Depth 0 rows are the menu bar's
// popups; a row with COMMAND_NONE opens the rows of the next depth below it.
struct MenuRow {
    int depth;
    int command;
    const char* text;     // with "&" before the mnemonic letter
    bool checkable;
    const char* shortcut;  // a key name such as "Ctrl+S", or null
};

const std::vector<MenuRow>& menuRows();

// What the state of the items depends on.
struct MenuInputs {
    bool shiny, backfaceCull, showLight, showRefinement, autoSpin;
    DriverId driver;
    bool hasModel;
    bool fullscreen;
    bool hasRecent;
    int upAxis;  // 0 automatic, 1 Y, 2 Z
    bool reverseWheel;
};

struct MenuItemState {
    int command;       // the full-screen item turns into "&Window Mode" in full screen
    const char* text;
    bool checked;
    bool enabled;
};

MenuItemState menuItemState(const MenuRow& row, const MenuInputs& inputs);
