// The main window's handler: creation with the status bar, the drawing
// window and the OpenGL context, size tracking, input, menu commands, full
// screen, the Open command and dropped files; and the drawing window's
// handler. They never draw; they change the viewer's state and ask for a
// frame.
#include "model/splat_model.h"
#include "platform/platform.h"
#include "win32/resource.h"
#include "win32/win32_viewer.h"

#include <commctrl.h>
#include <commdlg.h>
#include <shellapi.h>

#include <cstdio>

namespace {

const char* const kCaption = "Lumvek";

// The status bar keeps its own height: that of its first part plus its
// vertical border. Its parts end at `firstEnd` and `secondEnd`, or at the
// first part's right edge when `secondEnd` is negative.
int layoutStatusBar(HWND statusBar, int firstEnd, int secondEnd) {
    int borders[3] = {0, 0, 0};
    RECT part = {0, 0, 0, 0};
    SendMessageA(statusBar, SB_GETBORDERS, 0, (LPARAM)borders);
    // The rectangle is read before the parts are set, so a negative `secondEnd` takes the right
    // edge the first part had until now. At creation the bar still has a single part, and that
    // edge becomes the end of the second one.
    SendMessageA(statusBar, SB_GETRECT, 0, (LPARAM)&part);
    const int ends[2] = {firstEnd, secondEnd < 0 ? (int)part.right : secondEnd};
    SendMessageA(statusBar, SB_SETPARTS, 2, (LPARAM)ends);
    return (int)(part.bottom - part.top) + borders[1];
}

// `format` must hold exactly one %d, which receives the last system error. Call this directly
// after the failing call, since another system call in between may replace the code. Text beyond
// 95 characters is cut off.
std::string errorText(const char* format) {
    char text[96];
    std::snprintf(text, sizeof text, format, (int)GetLastError());
    return text;
}

}  // namespace

// Runs inside CreateWindowExA, before createMainWindow has stored `mainWindow`, so the handle has
// to come from the parameter. Failures are not returned: createMainWindow looks at the child
// window handles afterwards. A missing rendering context does not count as failure there, and the
// viewer goes on without OpenGL.
void Win32Viewer::onCreate(HWND window) {
    statusBar = CreateWindowExA(0, STATUSCLASSNAMEA, PROGRAM_TITLE, WS_CHILD | WS_VISIBLE, 0, 0, 0, 0, window,
                                nullptr, instance, nullptr);
    if (statusBar) statusHeight = layoutStatusBar(statusBar, 400, -1);
    // Sized with the main window's first size notification.
    drawWindow = CreateWindowExA(0, DRAWING_CLASS, "", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0, 0, 0, window,
                                 nullptr, instance, nullptr);
    // Wine sizes a window's OpenGL surface once, as the window is when the
    // pixel format is set: the hidden twin is as large as the screen, and
    // frames use its bottom-left part.
    glWindow = !presentAsImage ? drawWindow
                               : CreateWindowExA(0, DRAWING_CLASS, "", WS_CHILD | WS_CLIPSIBLINGS, 0, 0,
                                                 GetSystemMetrics(SM_CXVIRTUALSCREEN),
                                                 GetSystemMetrics(SM_CYVIRTUALSCREEN), window, nullptr, instance,
                                                 nullptr);
    if (!drawWindow || !glWindow) return;

    // Both contexts are held until releaseContexts. Outside Wine the two windows are the same one,
    // and its class keeps a single device context, so both handles then mean the same context.
    imageContext = GetDC(drawWindow);
    deviceContext = GetDC(glWindow);
    PIXELFORMATDESCRIPTOR pfd = {};
    pfd.nSize = sizeof pfd;
    pfd.nVersion = 1;
    pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
    pfd.iPixelType = PFD_TYPE_RGBA;
    pfd.cColorBits = 24;
    pfd.cDepthBits = 24;
    pfd.iLayerType = PFD_MAIN_PLANE;
    // The pixel format has to be set before the rendering context is created, because
    // wglCreateContext takes its format from the device context. A result of 0 means no format was
    // found.
    const int format = ChoosePixelFormat(deviceContext, &pfd);
    if (format) SetPixelFormat(deviceContext, format, &pfd);
    glContext = wglCreateContext(deviceContext);
    if (!glContext) MessageBoxA(nullptr, errorText("Can't create render context: %d").c_str(), kCaption, MB_ICONERROR);
    wglMakeCurrent(deviceContext, glContext);

    showStats(PROGRAM_TITLE);
    // createMainWindow gives the window the bare program title. `windowTitle` outlives the window,
    // so the model's name comes back after a switch of screen mode.
    SetWindowTextA(window, windowTitle.c_str());
    DragAcceptFiles(window, TRUE);
}

// Each handle is cleared once released, so a second call does nothing. That happens on a mode
// switch: switchScreenMode calls this first, then destroying the window calls it again through
// onDestroy. The rendering context is made non-current and deleted before its device context goes,
// and the windows must still exist for ReleaseDC.
void Win32Viewer::releaseContexts() {
    if (glContext) {
        wglMakeCurrent(nullptr, nullptr);
        wglDeleteContext(glContext);
        glContext = nullptr;
    }
    if (deviceContext) {
        ReleaseDC(glWindow, deviceContext);
        deviceContext = nullptr;
    }
    if (imageContext) {
        ReleaseDC(drawWindow, imageContext);
        imageContext = nullptr;
    }
}

// WM_DESTROY reaches a parent before its children are destroyed, so the drawing window is still
// there when its contexts are released. While `recreating` is set the window is about to be
// replaced, and a quit message would end the program in the middle of the switch.
void Win32Viewer::onDestroy() {
    ReleaseCapture();
    releaseContexts();
    if (!recreating) PostQuitMessage(0);
}

void Win32Viewer::onSize(WPARAM kind, int width, int height) {
    // The sizes from before are kept while minimized, so the drawing area is not shrunk to
    // nothing.
    if (kind == SIZE_MINIMIZED) {
        minimized = true;
        return;
    }
    minimized = false;
    MoveWindow(statusBar, 0, height - 10, width, height, TRUE);
    // The bar is laid out first because its height decides what is left for the drawing. A width
    // of 1000 puts the part ends at 400 and 1000, a width of 300 at 150 and 300. With a height of
    // 480 and a bar of 22 the drawing gets 458 rows; a window lower than the bar gets 0, not a
    // negative height.
    statusHeight = layoutStatusBar(statusBar, width > 400 ? 400 : width / 2, width);
    drawWidth = width;
    drawHeight = height > statusHeight ? height - statusHeight : 0;
    MoveWindow(drawWindow, 0, 0, drawWidth, drawHeight, TRUE);
    restart(true);
}

void Win32Viewer::onPaint(HWND window) {
    RECT r;
    PAINTSTRUCT ps;
    // BeginPaint marks the region as painted. Without it the system would keep sending WM_PAINT.
    // The picture itself comes later, from the frame requested here.
    if (GetUpdateRect(window, &r, FALSE) && BeginPaint(window, &ps)) {
        requestRedraw();
        EndPaint(window, &ps);
    }
}

// Also called while the window is being created, which is why switchScreenMode sets `fullscreen`
// before it creates one. In window mode, or if the monitor can't be queried, the system's own
// values stay.
void Win32Viewer::onGetMinMaxInfo(HWND window, MINMAXINFO* info) {
    if (!fullscreen) return;
    MONITORINFO monitor = {};
    monitor.cbSize = sizeof monitor;
    if (!GetMonitorInfoA(MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &monitor)) return;
    const LONG width = monitor.rcMonitor.right - monitor.rcMonitor.left;
    const LONG height = monitor.rcMonitor.bottom - monitor.rcMonitor.top;
    // The system would place a maximized window with a menu but no caption
    // so that its client area starts at the top, the menu bar above the screen.
    info->ptMaxPosition = {0, 0};
    info->ptMaxSize = {width, height};
    // The track size limits how large the window may become, so it is raised to the monitor's size
    // where it is smaller and otherwise left alone.
    if (info->ptMaxTrackSize.x < width) info->ptMaxTrackSize.x = width;
    if (info->ptMaxTrackSize.y < height) info->ptMaxTrackSize.y = height;
}

void Win32Viewer::onPointer(WPARAM flags) {
    const bool left = flags & MK_LBUTTON, right = flags & MK_RBUTTON, middle = flags & MK_MBUTTON;
    const bool modifier = flags & (MK_SHIFT | MK_CONTROL);
    // A modifier held alone is no gesture: a relight whose button goes up
    // before Ctrl or Shift has ended and gives the pointer back.
    const PointerMode mode = pointerModeFor({left, middle, right, modifier});
    // With the capture, a drag that leaves the window still reports its moves and the button's
    // release. It is given back only when a gesture was under way, so plain moves don't touch it.
    if (mode != PointerMode::None)
        SetCapture(mainWindow);
    else if (pointerDragMode != PointerMode::None)
        ReleaseCapture();
    pointerDragMode = mode;
    POINT p;
    GetCursorPos(&p);
    // Screen coordinates become drawing coordinates with y counted upward from the bottom. With a
    // drawing height of 458, a pointer 100 pixels below the client area's top gives y = 358.
    // During a captured drag the values may be negative or exceed the drawing's size.
    handlePointer(p.x - clientOriginX, drawHeight - (p.y - clientOriginY), pointerDragMode);
}

void Win32Viewer::onWheel(WPARAM wParam) {
    POINT p;
    GetCursorPos(&p);
    // The wheel's turn is a signed number in the high word: 0xFF88 must be read as -120, not
    // 65416. The drag mode and the capture are left as they are.
    handlePointer(p.x - clientOriginX, drawHeight - (p.y - clientOriginY), wheelModeFor((short)HIWORD(wParam)));
}

// Brings the menu in line with the viewer's state. Call it after a change to the driver, the
// model, a menu flag or the screen mode, and after a new window is created, whose menu comes fresh
// from the resource.
void Win32Viewer::syncMenu() {
    HMENU menu = GetMenu(mainWindow);
    if (!menu) return;
    auto check = [menu](UINT command, bool on) {
        CheckMenuItem(menu, command, MF_BYCOMMAND | (on ? MF_CHECKED : MF_UNCHECKED));
    };
    auto gray = [menu](UINT command, bool off) {
        EnableMenuItem(menu, command, MF_BYCOMMAND | (off ? MF_GRAYED : MF_ENABLED));
    };
    check(CMD_SHINY, menuShiny);
    check(CMD_BACKFACE_CULL, menuBackfaceCull);
    check(CMD_SHOW_LIGHT, menuShowLight);
    check(CMD_SHOW_REFINEMENT, menuShowRefinement);
    check(CMD_AUTO_SPIN, menuAutoSpin);
    for (int k = 0; k < DRIVER_COUNT; k++) check(CMD_DRIVER_BASE + k, driverId == k);
    // The item changes its number along with its text, so the same entry now sends
    // CMD_WINDOW_MODE. Later calls in full screen find no CMD_FULLSCREEN and change nothing; the
    // next window starts again with the original entry.
    if (fullscreen) {
        char text[] = "&Window Mode";
        MENUITEMINFOA item = {};
        item.cbSize = sizeof item;
        item.fMask = MIIM_ID | MIIM_TYPE | MIIM_DATA;
        item.fType = MFT_STRING;
        item.wID = CMD_WINDOW_MODE;
        item.dwItemData = CMD_WINDOW_MODE;
        item.dwTypeData = text;
        SetMenuItemInfoA(menu, CMD_FULLSCREEN, FALSE, &item);
    }
    const bool presentsItself = driverId == DRIVER_ZBUFFER || driverId == DRIVER_TILES || driverId == DRIVER_OPTIMAL;
    // This comparison depends on the order of the driver constants. Graying leaves the check marks
    // and flags as they were, so a setting shows again when another driver is chosen.
    gray(CMD_SHINY, driverId >= DRIVER_ZBUFFER_GL_BLIT);
    gray(CMD_SHOW_LIGHT, presentsItself);
    gray(CMD_SHOW_REFINEMENT, presentsItself);
    gray(CMD_RESET, !model);
    gray(CMD_ABOUT_MODEL, !model);
}

// Replaces the main window instead of restyling it. `recreating` must be set before DestroyWindow
// so that onDestroy posts no quit message, and the contexts are released while their windows still
// exist. The handles are cleared because createMainWindow judges success by them, and stale ones
// would hide a failure.
void Win32Viewer::switchScreenMode(bool toFullscreen) {
    recreating = true;
    fullscreen = toFullscreen;
    releaseContexts();
    DestroyWindow(statusBar);
    statusBar = nullptr;
    DestroyWindow(mainWindow);  // the drawing window with it
    mainWindow = nullptr;
    drawWindow = nullptr;
    glWindow = nullptr;
    const DWORD style = toFullscreen ? WS_POPUP | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_MAXIMIZE
                                     : WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;
    if (!createMainWindow(style, CW_USEDEFAULT, CW_USEDEFAULT, 640, 480)) {
        MessageBoxA(nullptr,
                    errorText(toFullscreen ? "Can't go Fullscreen: %d" : "Can't resize window!: %d").c_str(),
                    nullptr, MB_OK);
        PostQuitMessage(0);
        recreating = false;
        return;
    }
    ShowWindow(mainWindow, toFullscreen ? SW_SHOWMAXIMIZED : SW_SHOW);
    restart(true);
    recreating = false;
    syncMenu();
}

// Shared by the Open command and dropped files. On failure the model stays null, and syncMenu then
// grays the commands that need one.
void Win32Viewer::openFromUser(const std::string& path) {
    setModel(nullptr);
    SplatModel* m = openNamedModel(path);
    if (!m) {
        showMessage(("Can't open " + path + "!.").c_str(), kCaption, MESSAGE_WARNING);
        syncMenu();
        return;
    }
    setTitleFor(path);
    setModel(m);
    restart(false);
    syncMenu();
}

void Win32Viewer::onDropFiles(HDROP drop) {
    // Index 0 is the first file; others dropped with it are ignored. The length excludes the
    // terminator, hence the + 1 when the name is fetched: 7 characters need room for 8.
    const UINT length = DragQueryFileA(drop, 0, nullptr, 0);
    std::string path(length, '\0');
    if (length > 0) DragQueryFileA(drop, 0, &path[0], length + 1);
    DragFinish(drop);
    if (length == 0) return;
    // `filePath` is where the Open dialog starts next time. A name of 259 characters still fits
    // with its terminator; a longer one leaves the old value in place and is then refused by
    // openNamedModel.
    if (path.size() < (size_t)FILE_PATH_SIZE) std::snprintf(filePath, sizeof filePath, "%s", path.c_str());
    openFromUser(path);
}

// Menu commands arrive with a zero high word, so the whole WPARAM can be compared with the command
// numbers. Cases that break share the redraw and menu update at the end; those that return have
// done what they need themselves.
bool Win32Viewer::onCommand(WPARAM command) {
    auto toggled = [this](bool* flag) {
        *flag = !*flag;
        return *flag;
    };
    if (command >= CMD_DRIVER_BASE && command < CMD_DRIVER_BASE + DRIVER_COUNT) {
        driverId = (DriverId)(command - CMD_DRIVER_BASE);
        restart(true);
        syncMenu();
        return true;
    }
    switch (command) {
    case CMD_SHINY:
        setShiny(toggled(&menuShiny));
        break;
    case CMD_BACKFACE_CULL:
        setBackfaceCull(toggled(&menuBackfaceCull));
        break;
    case CMD_SHOW_LIGHT:
        setShowLight(toggled(&menuShowLight));
        break;
    case CMD_SHOW_REFINEMENT:
        setShowRefinement(toggled(&menuShowRefinement));
        break;
    case CMD_AUTO_SPIN:
        // The menu flag says that spinning is on while the viewer's setting says that it is off,
        // hence the negation.
        setNoSpin(!toggled(&menuAutoSpin));
        break;
    case CMD_RESET:
        restart(false);
        return true;
    case CMD_FULLSCREEN:
        switchScreenMode(true);
        return true;
    case CMD_WINDOW_MODE:
        switchScreenMode(false);
        return true;
    case CMD_OPEN: {
        char filter[FILE_PATH_SIZE];
        const int n = LoadStringA(instance, IDS_OPEN_FILTER, filter, sizeof filter);
        if (n <= 0) return true;
        // The filter's last character is taken as its separator. The dialog wants strings that
        // each end in a null, with one more null after the last: "A|B|" becomes A, null, B, null,
        // and the terminator from LoadStringA closes the list.
        const char bar = filter[n - 1];
        for (int i = 0; i < n; i++)
            if (filter[i] == bar) filter[i] = '\0';
        OPENFILENAMEA dialog = {};
        dialog.lStructSize = sizeof dialog;
        dialog.hwndOwner = mainWindow;
        dialog.lpstrFilter = filter;
        dialog.nFilterIndex = 1;
        // The buffer serves both ways: it holds the name or pattern the dialog opens with and
        // receives the chosen path.
        dialog.lpstrFile = filePath;
        dialog.nMaxFile = sizeof filePath;
        dialog.lpstrTitle = "Open LV";
        dialog.Flags = OFN_HIDEREADONLY | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST;
        if (GetOpenFileNameA(&dialog)) openFromUser(filePath);
        return true;
    }
    case CMD_FRAMERATE:
        DialogBoxParamA(instance, MAKEINTRESOURCEA(IDD_FRAMERATE), mainWindow, frameRateDialog, 0);
        return true;
    case CMD_ABOUT:
        DialogBoxParamA(instance, MAKEINTRESOURCEA(IDD_ABOUT), mainWindow, aboutDialog, 0);
        return true;
    case CMD_ABOUT_MODEL:
        showModelInfo();
        return true;
    case CMD_EXIT:
        // The quit message carries 2 here, but 0 when the window is closed or Esc, Q or X is
        // pressed.
        PostQuitMessage(2);
        return true;
    default:
        return false;
    }
    requestRedraw();
    syncMenu();
    return true;
}

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    Win32Viewer* v = theWin32Viewer();
    // The viewer registers itself before it creates a window, so even messages sent during
    // creation, WM_CREATE among them, find it.
    if (!v) return DefWindowProcA(window, message, wParam, lParam);
    switch (message) {
    case WM_CREATE:
        v->onCreate(window);
        return 0;
    case WM_DESTROY:
        v->onDestroy();
        return 0;
    case WM_MOVE:
        // The coordinates are signed: on a monitor left of the primary one, 0xFF38 means -200.
        v->clientOriginX = (short)LOWORD(lParam);
        v->clientOriginY = (short)HIWORD(lParam);
        return 0;
    case WM_SIZE:
        v->onSize(wParam, LOWORD(lParam), HIWORD(lParam));
        return 0;
    case WM_PAINT:
        v->onPaint(window);
        return 0;
    case WM_GETMINMAXINFO:
        v->onGetMinMaxInfo(window, (MINMAXINFO*)lParam);
        return 0;
    case WM_MOUSEACTIVATE:
        // The break lets the default handler still decide whether the click activates the window.
        // Clicks on the drawing window arrive here too, as its default handler passes this message
        // to the parent.
        v->restart(true);
        break;
    case WM_KEYDOWN:
        // Key messages carry virtual key codes, which for letters equal the capitals, so these
        // match with or without Shift.
        if (wParam == VK_ESCAPE || wParam == 'Q' || wParam == 'X') PostQuitMessage(0);
        if (wParam == VK_SPACE) v->restart(false);
        return 0;
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
        v->onPointer(wParam);
        return 0;
    case WM_MOUSEWHEEL:
        v->onWheel(wParam);
        return 0;
    case WM_DROPFILES:
        v->onDropFiles((HDROP)wParam);
        return 0;
    case WM_COMMAND:
        if (v->onCommand(wParam)) return 0;
        break;
    default:
        break;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

LRESULT CALLBACK drawingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    Win32Viewer* v = theWin32Viewer();
    if (!v) return DefWindowProcA(window, message, wParam, lParam);
    switch (message) {
    case WM_PAINT:
        v->onPaint(window);
        return 0;
    case WM_ERASEBKGND:
        // Claims the background as erased, so the old picture stays until the next frame covers it
        // and does not flicker.
        return 1;
    // The drawing window lies at the main window's client origin, so the
    // pointer's client coordinates hold for both.
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
    case WM_MOUSEWHEEL:
    case WM_DROPFILES:
        // Sent, not posted, so the main window handles it before this returns and its result is
        // passed back.
        return SendMessageA(GetParent(window), message, wParam, lParam);
    default:
        break;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}
