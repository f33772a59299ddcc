// The probe DLL. The test driver hooks the viewer's thread with the exported
// window-procedure hook, so Windows loads this DLL into the viewer process,
// where it logs status texts and titles as they are set, logs the messages
// the main window's handler gets, and answers requests for the menu and the
// status bar.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include "menu_dump.h"
#include "probe_shared.h"

#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>
#include <shlobj.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

ProbeShared* shared = nullptr;
UINT requestMessage = 0;
const char* const kOriginalProc = "LumvekProbeProc";

bool hasClass(HWND window, const char* name) {
    char c[64];
    return GetClassNameA(window, c, sizeof c) > 0 && std::strcmp(c, name) == 0;
}

void logEntry(int kind, int a, int64_t b, const char* text) {
    if (!shared) return;
    ProbeEntry& e = shared->entries[shared->count % PROBE_LOG_SIZE];
    e.kind = kind;
    e.a = a;
    e.b = b;
    std::snprintf(e.text, sizeof e.text, "%s", text ? text : "");
    InterlockedIncrement(&shared->count);  // the entry is complete before it counts
}

bool logged(UINT message, WPARAM wParam) {
    switch (message) {
    case WM_MOUSEMOVE:
        return (wParam & (MK_LBUTTON | MK_RBUTTON | MK_MBUTTON)) != 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
    case WM_MOUSEWHEEL:
    case WM_KEYDOWN:
    case WM_COMMAND:
    case WM_DROPFILES:
    case WM_SIZE:
        return true;
    default:
        return false;
    }
}

LRESULT CALLBACK loggingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    WNDPROC original = (WNDPROC)GetPropA(window, kOriginalProc);
    if (logged(message, wParam)) logEntry(ENTRY_MESSAGE, (int)message, (int64_t)wParam, "");
    if (message == WM_NCDESTROY) RemovePropA(window, kOriginalProc);
    return original ? CallWindowProcA(original, window, message, wParam, lParam)
                    : DefWindowProcA(window, message, wParam, lParam);
}

void watchWindow(HWND window) {
    if (GetPropA(window, kOriginalProc)) return;
    SetPropA(window, kOriginalProc, (HANDLE)GetWindowLongPtrA(window, GWLP_WNDPROC));
    SetWindowLongPtrA(window, GWLP_WNDPROC, (LONG_PTR)loggingProc);
}

void dumpStatus(HWND mainWindow, std::string* out) {
    HWND bar = FindWindowExA(mainWindow, nullptr, STATUSCLASSNAMEA, nullptr);
    if (!bar) return;
    int ends[8] = {};
    const int parts = (int)SendMessageA(bar, SB_GETPARTS, 8, (LPARAM)ends);
    char line[512];
    for (int i = 0; i < parts; i++) {
        std::snprintf(line, sizeof line, i ? " %d" : "%d", ends[i]);
        *out += line;
    }
    *out += '\n';
    for (int i = 0; i < parts; i++) {
        char text[480] = "";
        if (LOWORD(SendMessageA(bar, SB_GETTEXTLENGTHA, i, 0)) < sizeof text)
            SendMessageA(bar, SB_GETTEXTA, i, (LPARAM)text);
        std::snprintf(line, sizeof line, "%s\n", text);
        *out += line;
    }
}

// A drop as the shell makes one: a DROPFILES block followed by the names,
// each ending in a zero, and one more zero at the end.
void dropFiles(HWND mainWindow, const char* names) {
    std::string list;
    for (const char* p = names; *p;) {
        const char* end = std::strchr(p, '\n');
        const size_t n = end ? (size_t)(end - p) : std::strlen(p);
        list.append(p, n);
        list += '\0';
        p += n + (end ? 1 : 0);
    }
    list += '\0';
    HGLOBAL block = GlobalAlloc(GHND, sizeof(DROPFILES) + list.size());
    if (!block) return;
    DROPFILES* drop = (DROPFILES*)GlobalLock(block);
    drop->pFiles = sizeof(DROPFILES);
    drop->fWide = FALSE;
    std::memcpy(drop + 1, list.data(), list.size());
    GlobalUnlock(block);
    PostMessageA(mainWindow, WM_DROPFILES, (WPARAM)block, 0);
}

void attach() {
    if (shared) return;
    // Stay loaded: the hook alone would load and unload the DLL around each call.
    HMODULE self;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN, (LPCSTR)&attach,
                       &self);
    char name[64];
    std::snprintf(name, sizeof name, PROBE_MAPPING_FORMAT, (unsigned long)GetCurrentProcessId());
    HANDLE mapping = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name);
    if (mapping) shared = (ProbeShared*)MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(ProbeShared));
    requestMessage = RegisterWindowMessageA(PROBE_MESSAGE);
}

void answer(HWND window, WPARAM request) {
    std::string out;
    switch (request) {
    case PROBE_ATTACH:
        watchWindow(window);
        break;
    case PROBE_MENU:
        if (GetMenu(window)) dumpMenu(GetMenu(window), 0, &out);
        break;
    case PROBE_STATUS:
        dumpStatus(window, &out);
        break;
    case PROBE_DROP:
        dropFiles(window, shared->request);
        break;
    default:
        break;
    }
    std::snprintf(shared->dump, sizeof shared->dump, "%s", out.c_str());
}

}  // namespace

extern "C" __declspec(dllexport) LRESULT CALLBACK probeHook(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HC_ACTION) {
        attach();
        const CWPSTRUCT* m = (const CWPSTRUCT*)lParam;
        if (shared) {
            if (m->message == SB_SETTEXTA && hasClass(m->hwnd, STATUSCLASSNAMEA))
                logEntry(ENTRY_STATUS, (int)(m->wParam & 0xff), 0, (const char*)m->lParam);
            else if (m->message == WM_SETTEXT && hasClass(m->hwnd, "Lumvek"))
                logEntry(ENTRY_TITLE, 0, 0, (const char*)m->lParam);
            else if (m->message == WM_CREATE && hasClass(m->hwnd, "Lumvek"))
                watchWindow(m->hwnd);  // the window of a full-screen switch
            else if (m->message == requestMessage)
                answer(m->hwnd, m->wParam);
        }
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}
