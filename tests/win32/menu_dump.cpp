/*
 * Walks a menu depth first and appends one line per item, so a popup's line stands directly before
 * those of its own items.
 */
#include "menu_dump.h"

#include <cstdio>

void dumpMenu(HMENU menu, int depth, std::string* out) {
    // This is -1 on failure, and the loop then does nothing.
    const int n = GetMenuItemCount(menu);
    for (int i = 0; i < n; i++) {
        char text[128] = "";
        // Set up afresh for each item, because GetMenuItemInfoA overwrites cch with the length of
        // the text.
        MENUITEMINFOA item = {};
        item.cbSize = sizeof item;
        item.fMask = MIIM_ID | MIIM_STATE | MIIM_SUBMENU | MIIM_STRING | MIIM_FTYPE;
        item.dwTypeData = text;
        item.cch = sizeof text;
        if (!GetMenuItemInfoA(menu, (UINT)i, TRUE, &item)) continue;
        std::string flags;
        if (item.fState & MFS_CHECKED) flags += 'C';
        if (item.fState & MFS_GRAYED) flags += 'G';
        if (item.hSubMenu) flags += 'P';
        char line[256];
        std::snprintf(line, sizeof line, "%d\t%d\t%s\t%s\n", depth, item.hSubMenu ? -1 : (int)item.wID, text,
                      flags.c_str());
        *out += line;
        if (item.hSubMenu) dumpMenu(item.hSubMenu, depth + 1, out);
    }
}
