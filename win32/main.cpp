// LumvekWin32: the interactive viewer for Windows.
#include "win32/win32_viewer.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int showState) {
    // The viewer lives until the process ends.
    Win32Viewer* viewer = new Win32Viewer(instance, previous, commandLine, showState);
    if (viewer->exitStatus >= 0) return viewer->exitStatus;
    viewer->run();
    return 0;
}
