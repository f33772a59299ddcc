// Whether LumvekView has a window system to open its window on. Qt ends
// the program with an abort when the one it picks is not there; asking
// first lets the program say so and end with status 1.
#pragma once
#include <string>

// True when one of the window systems Qt may pick (QT_QPA_PLATFORM, else
// X11 or Wayland) answers, or when Qt is told to use another kind, which is
// left to Qt. Otherwise `reason` says why, e.g. "DISPLAY is not set".
bool windowSystemAnswers(std::string* reason);
