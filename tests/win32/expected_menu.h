// The main menu as the viewer must show it for a given state, line by line
// as the probe dumps it.
#pragma once
#include "viewer_session.h"

#include <vector>

struct MenuState {
    bool shiny = true, backfaceCull = true, showLight = false, showRefinement = true, autoSpin = true;
    int driver = 0;  // checked method; -1 none (the resource)
    bool model = false;
    bool fullscreen = false;
    bool grays = true;  // false: the resource, before the viewer syncs it
};

std::vector<MenuLine> expectedMenu(const MenuState& state);
