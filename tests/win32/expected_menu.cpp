/*
 * Builds the list that tests compare with a parsed dump of the real menu. Small lambdas turn the
 * state into the form dumpMenu writes, with depth, id, text and flags. The conditions for graying
 * are worked out first; then the list spells out the menu from top to bottom, each popup followed
 * by its items one level deeper. Order, ids and ampersands all count in the comparison.
 */
#include "expected_menu.h"

std::vector<MenuLine> expectedMenu(const MenuState& s) {
    // C goes before G as in dumpMenu, so an item both checked and grayed reads CG on both sides.
    auto item = [](int depth, int id, const char* text, bool checked, bool grayed) {
        return MenuLine{depth, id, text, std::string(checked ? "C" : "") + (grayed ? "G" : "")};
    };
    auto popup = [](int depth, const char* text) { return MenuLine{depth, -1, text, "P"}; };
    const bool software = s.grays && s.driver >= 7;
    // Driver 8 grays Shiny, Show Light and Show Refinement, while driver 7 grays only Shiny.
    const bool presentsItself = s.grays && (s.driver == 8 || s.driver == 10 || s.driver == 12);
    const bool noModel = s.grays && !s.model;
    // The command id is 50000 plus the method number. Driver -1 equals no k, so no method is
    // checked.
    auto method = [&](int k, const char* text) { return item(2, 50000 + k, text, s.driver == k, false); };
    return {
        popup(0, "&File"),
        item(1, 40007, "&Open...", false, false),
        item(1, 40006, "E&xit", false, false),
        popup(0, "&Options"),
        item(1, 40001, "&Shiny", s.shiny, software),
        item(1, 40002, "&Backface Cull", s.backfaceCull, false),
        item(1, 40011, "Show &Light", s.showLight, presentsItself),
        item(1, 40029, "Show &Refinement", s.showRefinement, presentsItself),
        item(1, 40030, "&Auto-spin", s.autoSpin, false),
        popup(0, "&Driver"),
        popup(1, "&OpenGL"),
        method(0, "&Points"),
        method(1, "&Round Points"),
        method(2, "&Quads"),
        method(3, "Poly &Circles"),
        method(4, "Poly &Ellipses"),
        popup(1, "&Software"),
        method(7, "Z-Buffer + GL Blit"),
        method(8, "&Z-Buffer"),
        method(9, "Tiles + GL Blit"),
        method(10, "&Tiles"),
        method(11, "Optimal + GL Blit"),
        method(12, "&Optimal"),
        popup(1, "&Visualizations"),
        method(5, "Small &Ellipses"),
        method(6, "&Spheres"),
        popup(0, "&Commands"),
        s.fullscreen ? item(1, 40008, "&Window Mode", false, false) : item(1, 40003, "Go &Fullscreen", false, false),
        item(1, 40004, "&Reset Viewer", false, noModel),
        item(1, 40009, "&Set Framerate", false, false),
        popup(0, "&Help"),
        item(1, 40010, "&About Lumvek", false, false),
        item(1, 40034, "About this &model", false, noModel),
    };
}
