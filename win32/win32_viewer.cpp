// Start-up of the Windows viewer and its operations for the viewer core.
#include "win32/win32_viewer.h"

#include "model/splat_model.h"
#include "platform/platform.h"
#include "platform/win32/window_image.h"
#include "render/gl_headers.h"
#include "win32/command_line.h"
#include "win32/resource.h"

#include <commctrl.h>

#include <cstring>

char filePath[FILE_PATH_SIZE];
std::string windowTitle;
const char* const PROGRAM_TITLE = "Lumvek for Win32";
const char* const DRAWING_CLASS = "LumvekDrawing";

namespace {

const char* const kClassName = "Lumvek";
const char* const kCaption = "Lumvek";

// The software methods' image goes to the device context of the one viewer.
void copyImageToViewer(void* window, const uint8_t* pixels, int width, int height) {
    // The window is the frame's host, which is the Win32Viewer.
    Win32Viewer* v = static_cast<Win32Viewer*>(static_cast<FrameHost*>(window));
    if (v) v->copyImage(pixels, width, height);
}

// Wine names itself through an export of ntdll that Windows lacks.
bool runsUnderWine() {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

// Copies the terminator too and checks no bound: the caller must make sure that `from` is shorter
// than the buffer.
void copyString(char* to, const std::string& from) {
    std::memcpy(to, from.c_str(), from.size() + 1);
}

}  // namespace

// "models\a.lv" gives "a.lv"; a path that ends in a slash gives an empty string.
std::string fileNamePart(const std::string& path) {
    const size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The limit counts the terminator, so the longest path accepted has 259 characters.
SplatModel* openNamedModel(const std::string& path) {
    if (path.size() >= (size_t)FILE_PATH_SIZE) {
        showMessage(("Couldn't open " + path).c_str(), kCaption, MESSAGE_WARNING);
        return nullptr;
    }
    return SplatModel::open(path.c_str());
}

Win32Viewer::Win32Viewer(HINSTANCE instanceHandle, HINSTANCE, const char* commandLine, int showState)
    : queue_(this) {
    win32Viewer = this;
    windowTitle = PROGRAM_TITLE;
    setImageCopyHandler(copyImageToViewer);

    // The requested size is that of the client area; the status bar is not
    // allowed for.
    const int extraWidth = GetSystemMetrics(SM_CXFRAME) + 2 * GetSystemMetrics(SM_CXEDGE);
    const int extraHeight = GetSystemMetrics(SM_CYMENUSIZE) +
                            2 * (GetSystemMetrics(SM_CYEDGE) + GetSystemMetrics(SM_CYBORDER)) +
                            GetSystemMetrics(SM_CYFRAME) + GetSystemMetrics(SM_CYSIZE);

    WNDCLASSEXA wc = {};
    wc.cbSize = sizeof wc;
    wc.style = CS_OWNDC | CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = windowProc;
    wc.hInstance = instanceHandle;
    wc.hIcon = LoadIconA(instanceHandle, MAKEINTRESOURCEA(IDI_LUMVEK));
    wc.hIconSm = (HICON)LoadImageA(instanceHandle, MAKEINTRESOURCEA(IDI_LUMVEK), IMAGE_ICON,
                                   GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0);
    wc.hCursor = LoadCursorA(nullptr, (LPCSTR)IDC_ARROW);
    wc.hbrBackground = (HBRUSH)GetStockObject(BLACK_BRUSH);
    wc.lpszMenuName = MAKEINTRESOURCEA(IDR_MAIN_MENU);
    wc.lpszClassName = kClassName;
    // The drawing window keeps one device context for its rendering context
    // and paints nothing of its own: the frames cover it.
    WNDCLASSEXA drawing = {};
    drawing.cbSize = sizeof drawing;
    drawing.style = CS_OWNDC;
    drawing.lpfnWndProc = drawingProc;
    drawing.hInstance = instanceHandle;
    drawing.hCursor = wc.hCursor;
    drawing.lpszClassName = DRAWING_CLASS;
    if (!RegisterClassExA(&wc) || !RegisterClassExA(&drawing)) {
        MessageBoxA(nullptr, "Can't register window classes", kCaption, MB_ICONERROR);
        exitStatus = 1;
        return;
    }
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_BAR_CLASSES};
    InitCommonControlsEx(&controls);
    instance = instanceHandle;
    presentAsImage = runsUnderWine();

    const StartupSettings settings = parseCommandLine(commandLine);
    if (settings.help) {
        MessageBoxA(nullptr, COMMAND_LINE_HELP, COMMAND_LINE_HELP_CAPTION, MB_OK);
        exitStatus = 0;
        return;
    }
    if (settings.noSpin) {
        setNoSpin(true);
        menuAutoSpin = false;
    }

    // The system places a window only when both coordinates are left to it
    // (it reads y only when x is given), so a single coordinate is applied
    // to the position it chose.
    const bool xGiven = settings.x != DEFAULT_WINDOW_POSITION, yGiven = settings.y != DEFAULT_WINDOW_POSITION;
    const bool bothGiven = xGiven && yGiven;
    if (!createMainWindow(WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, bothGiven ? settings.x : CW_USEDEFAULT,
                          bothGiven ? settings.y : CW_USEDEFAULT, windowSide(settings.clientWidth, extraWidth),
                          windowSide(settings.clientHeight, extraHeight))) {
        MessageBoxA(nullptr, "Can't create window.", kCaption, MB_ICONERROR);
        exitStatus = 1;
        return;
    }
    if (xGiven != yGiven) {
        RECT chosen;
        GetWindowRect(mainWindow, &chosen);
        SetWindowPos(mainWindow, nullptr, xGiven ? settings.x : chosen.left, yGiven ? settings.y : chosen.top, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    ShowWindow(mainWindow, showState);
    UpdateWindow(mainWindow);

    // Microsoft's own OpenGL is a slow software one: a software method does better.
    const char* vendor = glContext ? (const char*)glGetString(GL_VENDOR) : nullptr;
    driverId = vendor && std::strncmp(vendor, "Microsoft", 9) == 0 ? DRIVER_OPTIMAL : DRIVER_POINTS;

    if (settings.modelNamed) {
        std::string path = settings.modelFile;
        // A name with wildcards opens the first match, spelt as the file system spells it.
        WIN32_FIND_DATAA found;
        HANDLE search = path.size() < (size_t)FILE_PATH_SIZE ? FindFirstFileA(path.c_str(), &found)
                                                             : INVALID_HANDLE_VALUE;
        if (search != INVALID_HANDLE_VALUE) {
            FindClose(search);
            path = path.substr(0, path.size() - fileNamePart(path).size()) + found.cFileName;
        }
        if (path.size() < (size_t)FILE_PATH_SIZE) copyString(filePath, path);
        SplatModel* m = openNamedModel(path);
        if (m) {
            setModel(m);
            setTitleFor(path);
        }
    }
    if (!filePath[0]) {
        // The Open dialog starts from every model file of the current folder.
        char folder[256];
        const DWORD n = GetCurrentDirectoryA(sizeof folder, folder);
        const std::string pattern = n > 0 && n < sizeof folder ? std::string(folder) + "\\*.lv" : "*.lv";
        copyString(filePath, pattern.size() < (size_t)FILE_PATH_SIZE ? pattern : "*.lv");
    }

    float frameRate = settings.frameRate;
    if (frameRate == 0.0f) frameRate = driverId >= DRIVER_ZBUFFER_GL_BLIT ? 4.0f : 8.0f;
    setTargetFrameRate(frameRate);
    syncMenu();
}

bool Win32Viewer::createMainWindow(DWORD style, int x, int y, int width, int height) {
    mainWindow = CreateWindowExA(0, kClassName, PROGRAM_TITLE, style, x, y, width, height, nullptr, nullptr,
                                 instance, nullptr);
    return mainWindow && statusBar && drawWindow && glWindow;
}

void Win32Viewer::setTitleFor(const std::string& path) {
    windowTitle = std::string(PROGRAM_TITLE) + " - " + fileNamePart(path);
    SetWindowTextA(mainWindow, windowTitle.c_str());
}

void Win32Viewer::restart(bool keepView) {
    reset(keepView || !glContext);
    requestRedraw();
}

void Win32Viewer::swapBuffers() {
    if (!presentAsImage) {
        SwapBuffers(deviceContext);
        return;
    }
    if (drawWidth <= 0 || drawHeight <= 0) return;
    // Rows bottom-up and bytes blue, green, red, unused, as the image copy takes them.
    presentedImage.resize((size_t)drawWidth * (size_t)drawHeight * 4);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, drawWidth, drawHeight, GL_BGRA_EXT, GL_UNSIGNED_BYTE, presentedImage.data());
    copyImage(presentedImage.data(), drawWidth, drawHeight);
}

void Win32Viewer::copyImage(const uint8_t* pixels, int width, int height) {
    copyImageToDeviceContext(imageContext, pixels, width, height);
}

// Part 1 of the status bar shows the activity and part 0 the statistics; layoutStatusBar sets
// where each ends.
void Win32Viewer::showActivity(const char* text) { SendMessageA(statusBar, SB_SETTEXTA, 1, (LPARAM)text); }

void Win32Viewer::showStats(const char* text) { SendMessageA(statusBar, SB_SETTEXTA, 0, (LPARAM)text); }

void Win32Viewer::showModelInfo() {
    MessageBoxA(nullptr, model ? model->infoText.c_str() : "No model loaded", "About this Model", MB_OK);
}
