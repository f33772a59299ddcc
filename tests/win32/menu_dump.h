// A menu as text, one line per item at any depth:
// "depth<TAB>id<TAB>text<TAB>flags", flags from C (checked), G (grayed) and
// P (popup), id -1 for a popup. Used inside the viewer by the probe DLL and
// by the driver on menus loaded from the program file.
#pragma once
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>

void dumpMenu(HMENU menu, int depth, std::string* out);
