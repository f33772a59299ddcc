/*
 * Holds the menu tree as one flat list and works out how each item looks from the viewer's current
 * settings. buildRows joins fixed rows, rows made from the driver table and more fixed rows;
 * menuRows keeps the result for the whole run. menuItemState stores nothing: it takes one row and
 * a MenuInputs and returns a fresh state, so a shell has to ask again after a setting changes.
 */
#include "linux/menu_table.h"

#include "render/driver_table.h"

#include <cstring>

namespace {

// The drawing methods' submenus, in menu order; their items come from the
// driver table.
const char* const kDriverSubmenus[] = {"&OpenGL", "&Software", "&Visualizations"};

// Order is structure here: a row belongs to the nearest row above it with a depth one less. A row
// put in between two others can therefore move the ones below it to another menu.
std::vector<MenuRow> buildRows() {
    std::vector<MenuRow> rows = {
        {0, COMMAND_NONE, "&File", false, nullptr},
        {1, COMMAND_OPEN, "&Open...", false, "Ctrl+O"},
        {1, COMMAND_OPEN_RECENT, "Open &Recent", false, nullptr},
        {1, COMMAND_SAVE_PICTURE, "Save &Picture...", false, "Ctrl+S"},
        {1, COMMAND_EXIT, "E&xit", false, nullptr},
        {0, COMMAND_NONE, "&Options", false, nullptr},
        {1, COMMAND_SHINY, "&Shiny", true, nullptr},
        {1, COMMAND_BACKFACE_CULL, "&Backface Cull", true, nullptr},
        {1, COMMAND_SHOW_LIGHT, "Show &Light", true, nullptr},
        {1, COMMAND_SHOW_REFINEMENT, "Show &Refinement", true, nullptr},
        {1, COMMAND_AUTO_SPIN, "&Auto-spin", true, nullptr},
        {0, COMMAND_NONE, "&Driver", false, nullptr},
    };
    for (const char* submenu : kDriverSubmenus) {
        // The submenu's own row goes in first, so that the depth 2 rows pushed after it hang below
        // it. The match is on the whole string with its "&"; a method whose submenu text equals
        // none of the three gets no row.
        rows.push_back({1, COMMAND_NONE, submenu, false, nullptr});
        for (int id = 0; id < DRIVER_COUNT; id++)
            if (std::strcmp(driverTable[id].submenu, submenu) == 0)
                rows.push_back({2, DRIVER_COMMAND_BASE + id, driverTable[id].text, true, nullptr});
    }
    // The six view rows count up from COMMAND_VIEW_FRONT in the order of StandardView, so the
    // bottom view is 40041 + 5 = 40046, COMMAND_VIEW_BOTTOM.
    const MenuRow tail[] = {
        {0, COMMAND_NONE, "&View", false, nullptr},
        {1, COMMAND_FIT, "&Fit", false, "F"},
        {1, COMMAND_HOME_VIEW, "&Home View", false, "Space"},
        {1, COMMAND_VIEW_FRONT, "F&ront", false, "1"},
        {1, COMMAND_VIEW_FRONT + 1, "&Back", false, "2"},
        {1, COMMAND_VIEW_FRONT + 2, "&Left", false, "3"},
        {1, COMMAND_VIEW_FRONT + 3, "R&ight", false, "4"},
        {1, COMMAND_VIEW_FRONT + 4, "&Top", false, "5"},
        {1, COMMAND_VIEW_FRONT + 5, "B&ottom", false, "6"},
        {1, COMMAND_NONE, "&Up Axis", false, nullptr},
        {2, COMMAND_UP_AUTOMATIC, "&Automatic", true, nullptr},
        {2, COMMAND_UP_Y, "&Y", true, nullptr},
        {2, COMMAND_UP_Z, "&Z", true, nullptr},
        {1, COMMAND_REVERSE_WHEEL, "Re&verse Wheel Zoom", true, nullptr},
        {0, COMMAND_NONE, "&Commands", false, nullptr},
        {1, COMMAND_GO_FULLSCREEN, "Go &Fullscreen", false, "F11"},
        {1, COMMAND_RESET_VIEWER, "&Reset Viewer", false, nullptr},
        {1, COMMAND_SET_FRAMERATE, "&Set Framerate", false, nullptr},
        {0, COMMAND_NONE, "&Help", false, nullptr},
        {1, COMMAND_KEYS_AND_MOUSE, "&Keys and Mouse", false, "F1"},
        {1, COMMAND_ABOUT, "&About Lumvek", false, nullptr},
        {1, COMMAND_ABOUT_MODEL, "About this &model", false, nullptr},
    };
    rows.insert(rows.end(), std::begin(tail), std::end(tail));
    return rows;
}

}  // namespace

const std::vector<MenuRow>& menuRows() {
    // Built at the first call and kept, so references to the rows stay valid. The rows hold
    // pointers to their texts, not copies.
    static const std::vector<MenuRow> rows = buildRows();
    return rows;
}

MenuItemState menuItemState(const MenuRow& row, const MenuInputs& in) {
    // Start from an unchecked, enabled item; the cases below change only what differs.
    MenuItemState s = {row.command, row.text, false, true};
    switch (row.command) {
    case COMMAND_SHINY:
        s.checked = in.shiny;
        // This rests on the order of DriverId: a method numbered before DRIVER_ZBUFFER_GL_BLIT has
        // the item enabled, one from there on has it gray.
        s.enabled = in.driver < DRIVER_ZBUFFER_GL_BLIT;  // the software methods shade without highlights
        break;
    case COMMAND_BACKFACE_CULL:
        s.checked = in.backfaceCull;
        break;
    case COMMAND_SHOW_LIGHT:
        s.checked = in.showLight;
        // Only the item goes gray; its check mark still shows the setting.
        s.enabled = !driverPresentsItself(in.driver);
        break;
    case COMMAND_SHOW_REFINEMENT:
        s.checked = in.showRefinement;
        s.enabled = !driverPresentsItself(in.driver);
        break;
    case COMMAND_AUTO_SPIN:
        s.checked = in.autoSpin;
        break;
    case COMMAND_GO_FULLSCREEN:
        // The row keeps its command, and only the state carries the changed one, so a shell has to
        // send the state's command.
        if (in.fullscreen) {
            s.command = COMMAND_WINDOW_MODE;
            s.text = "&Window Mode";
        }
        break;
    case COMMAND_OPEN_RECENT:
        s.enabled = in.hasRecent;
        break;
    case COMMAND_UP_AUTOMATIC:
    case COMMAND_UP_Y:
    case COMMAND_UP_Z:
        // Needs the three commands in the order of upAxis: 2 checks 40048 + 2 = 40050, the Z item.
        s.checked = in.upAxis == row.command - COMMAND_UP_AUTOMATIC;
        break;
    case COMMAND_REVERSE_WHEEL:
        s.checked = in.reverseWheel;
        break;
    case COMMAND_FIT:
    case COMMAND_HOME_VIEW:
    case COMMAND_RESET_VIEWER:
    case COMMAND_ABOUT_MODEL:
    case COMMAND_SAVE_PICTURE:
        s.enabled = in.hasModel;
        break;
    default:
        // Both ranges are tested here since their commands have no case of their own. Other
        // commands, such as COMMAND_OPEN, pass through with the starting state.
        if (row.command >= COMMAND_VIEW_FRONT && row.command <= COMMAND_VIEW_BOTTOM) s.enabled = in.hasModel;
        if (row.command >= DRIVER_COMMAND_BASE && row.command < DRIVER_COMMAND_BASE + DRIVER_COUNT)
            s.checked = in.driver == row.command - DRIVER_COMMAND_BASE;
    }
    return s;
}
