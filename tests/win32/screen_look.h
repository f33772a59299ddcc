// The main window as the screen shows it, read back from the screen: the
// share of its status bar in the face colour, the status texts' dark pixels
// and the lit share of the picture above it.
#pragma once
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <ostream>

struct ScreenLook {
    double faceShare = 0;  // of the status bar's pixels in the face colour
    int darkPixels = 0;    // in the status bar: its texts
    double litShare = 0;   // of the picture area's pixels that are not dark
    bool statusBarShows() const { return faceShare >= 0.6 && darkPixels >= 20; }
    bool pictureShows() const { return litShare >= 0.05; }
};
std::ostream& operator<<(std::ostream& out, const ScreenLook& l);

// How the screen shows `mainWindow` now.
ScreenLook lookAt(HWND mainWindow);
// The screen catches up with the window a little after a frame: the look is
// taken again until both parts show, for a while.
ScreenLook settledLook(HWND mainWindow);
