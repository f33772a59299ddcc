// The Windows viewer: a top-level window with a two-part status bar under a
// child window for the drawing, its menus and dialogs, and the event loop
// and abort poll of the viewer core over the thread's message queue.
#pragma once
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
// The platform header goes first: a system macro shares a name with one of its constants.
#include "platform/platform.h"
#include "viewer/event_queue.h"
#include "viewer/viewer.h"

#include <windows.h>
#include <shellapi.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

class Win32Viewer;
struct SplatModel;

// The thread's message queue as the core's event loop and abort poll see it.
class Win32Queue : public EventQueue {
public:
    explicit Win32Queue(Win32Viewer* viewer) : viewer_(viewer) {}
    bool deliverPending() override;
    bool waitAndDeliver() override;
    bool redrawPending() override;
    void clearRedraw() override;
    bool minimized() override;
    void makeContextCurrent() override;
    PolledEvent takeForAbortPoll() override;
    void returnKeptEvents() override;

private:
    Win32Viewer* viewer_;
    std::deque<MSG> deferredMessages_;  // taken during a frame, posted again after it
};

class Win32Viewer : public Viewer {
public:
    // Runs the whole start-up; afterwards exitStatus >= 0 means the program
    // must end at once with that status (help box, no window).
    Win32Viewer(HINSTANCE instance, HINSTANCE previous, const char* commandLine, int showState);
    int exitStatus = -1;

    int32_t clientOriginX = 0, clientOriginY = 0;
    int32_t statusHeight = 0;
    int32_t drawWidth = 0, drawHeight = 0;
    HWND statusBar = nullptr;
    HWND mainWindow = nullptr;
    // The drawing's own child window above the status bar: an OpenGL surface
    // of the main window would cover the status bar too.
    HWND drawWindow = nullptr;
    // The window whose device context carries the pixel format and the
    // rendering context: the drawing window, or under Wine a hidden twin of it.
    HWND glWindow = nullptr;
    HDC deviceContext = nullptr;
    // The drawing window's device context, where pictures go as images.
    HDC imageContext = nullptr;
    HGLRC glContext = nullptr;
    // Wine's X11 driver (8.0) keeps a visible OpenGL child window off the
    // screen and loses what is drawn into it, by OpenGL or GDI, and the
    // screen shows black there. Under Wine OpenGL therefore draws into a
    // hidden twin, and each frame is read back and put on the drawing
    // window as an image.
    bool presentAsImage = false;
    std::vector<uint8_t> presentedImage;
    HINSTANCE instance = nullptr;
    bool recreating = false;
    bool minimized = false;
    bool redrawPending = false;
    bool menuShiny = true;
    bool menuBackfaceCull = true;
    bool menuShowLight = false;
    bool menuShowRefinement = true;
    bool menuAutoSpin = true;
    bool fullscreen = false;
    // The mode of the buttons held at the last pointer message.
    PointerMode pointerDragMode = PointerMode::None;
    // The frame-rate dialog's slider, in half frames per second, and whether
    // the user has moved it away from where it started.
    int sliderPosition = 16;
    bool sliderMoved = false;

    void run() override;
    int32_t viewportWidth() override { return drawWidth; }
    int32_t viewportHeight() override { return drawHeight; }
    int32_t viewportX() override { return 0; }
    int32_t viewportY() override { return 0; }
    void requestRedraw() override { redrawPending = true; }
    void swapBuffers() override;
    // Puts a bottom-up 32-bit image (bytes blue, green, red, unused) at the
    // drawing area's top-left corner.
    void copyImage(const uint8_t* pixels, int width, int height);
    void showActivity(const char* text) override;
    void showStats(const char* text) override;
    void showModelInfo() override;
    bool pollAbort(float elapsed) override;
    void endDriverFrame(bool aborted) override;

    // The window handler's parts (win32/window_proc.cpp).
    void syncMenu();
    void onCreate(HWND window);
    void onDestroy();
    void onSize(WPARAM kind, int width, int height);
    // A repaint of the drawing window: the picture is drawn
    // again at the level it had, so a box or dialog that covered part of it
    // does not send refinement back to the coarsest level.
    void onPaint(HWND window);
    // Full screen: the maximized window covers the whole monitor, menu bar
    // included.
    void onGetMinMaxInfo(HWND window, MINMAXINFO* info);
    bool onCommand(WPARAM command);  // false: not a command of ours
    void onPointer(WPARAM flags);
    void onWheel(WPARAM wParam);
    void onDropFiles(HDROP drop);
    // Redraws from scratch; without a rendering context nothing is drawn or
    // measured, so the view then stays where it is.
    void restart(bool keepView);
    // Opens `path` as steps 4 to 7 of the Open command: the old model goes
    // first; a failure is reported twice and leaves no model.
    void openFromUser(const std::string& path);

private:
    bool createMainWindow(DWORD style, int x, int y, int width, int height);
    void switchScreenMode(bool toFullscreen);
    // Deletes the rendering context and releases the device context, if held.
    void releaseContexts();
    void setTitleFor(const std::string& path);

    Win32Queue queue_;
};

// The process's one Windows viewer, which its window procedure and dialogs
// reach; the traversal and the drawing methods are handed it as their host.
inline Win32Viewer* win32Viewer = nullptr;
inline Win32Viewer* theWin32Viewer() { return win32Viewer; }

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// The drawing window's handler: it repaints the picture and hands pointer
// input and dropped files to the main window.
LRESULT CALLBACK drawingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
extern const char* const DRAWING_CLASS;
INT_PTR CALLBACK frameRateDialog(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
INT_PTR CALLBACK aboutDialog(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// Process-wide state of the shell.
const int FILE_PATH_SIZE = 260;
extern char filePath[FILE_PATH_SIZE];
extern std::string windowTitle;
extern const char* const PROGRAM_TITLE;  // "Lumvek for Win32"

// Opens a model the user named; a path too long for filePath is refused with
// the loader's own message for a file that does not open.
SplatModel* openNamedModel(const std::string& path);
// The part after the last backslash or slash.
std::string fileNamePart(const std::string& path);
