// Drives a real LumvekWin32.exe from outside: starts it, finds its windows,
// posts input and commands as window messages, and reads what only the
// viewer's own process can read (menu, status bar, the log of texts and
// handled messages) through the probe DLL it hooks into it.
#pragma once
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include "probe_shared.h"

#include <windows.h>

#include <ostream>
#include <string>
#include <vector>

// Paths and models shared by the tests, set up once by main.
struct TestSetup {
    std::string viewer;  // LumvekWin32.exe
    std::string probe;   // the probe DLL
    std::string folder;  // a scratch folder for model files
};
extern TestSetup testSetup;

// A Windows path for a path given the POSIX way (Wine's drive Z: is the root).
std::string windowsPath(const std::string& path);

struct MenuLine {
    int depth, id;
    std::string text, flags;
    bool operator==(const MenuLine& o) const {
        return depth == o.depth && id == o.id && text == o.text && flags == o.flags;
    }
};
inline void PrintTo(const MenuLine& m, std::ostream* out) {
    *out << m.depth << " " << m.id << " \"" << m.text << "\" " << m.flags;
}
std::vector<MenuLine> parseMenuDump(const std::string& dump);

struct StatusBar {
    std::vector<int> ends;
    std::vector<std::string> texts;
};

// A box or dialog of the viewer's process: its caption and the texts of its
// controls by id.
struct BoxInfo {
    HWND window = nullptr;
    std::string caption;
    std::string text(int id) const;
};

class ViewerSession {
public:
    ViewerSession() = default;
    ~ViewerSession();  // ends the program if it still runs
    ViewerSession(const ViewerSession&) = delete;
    ViewerSession& operator=(const ViewerSession&) = delete;

    // Starts the viewer with `arguments` and, unless noWindow, waits for its
    // main window and hooks the probe into it. False on failure.
    bool start(const std::string& arguments, bool noWindow = false);
    // Waits for the main window and hooks the probe into the viewer.
    bool attach();
    // Waits for the program to end; its exit status, or -1 when it runs on.
    int waitForExit(int milliseconds = 20000);

    HWND mainWindow();  // found afresh: a full-screen switch replaces it
    std::string title();
    void post(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    // Posts the message and waits until the main window's handler has it;
    // the log index of its delivery, or -1.
    long deliver(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    long command(int id) { return deliver(WM_COMMAND, (WPARAM)id); }
    long key(int virtualKey) { return deliver(WM_KEYDOWN, (WPARAM)virtualKey); }

    std::vector<MenuLine> menu();
    StatusBar status();
    void dropFiles(const std::vector<std::string>& paths);

    // The log from entry `from` on.
    std::vector<ProbeEntry> log(long from = 0);
    long logCount() const { return shared_ ? shared_->count : 0; }
    // Waits until an entry from `from` on matches; its index, or -1 on timeout.
    long waitForEntry(long from, int kind, int a, const char* text, int milliseconds = 60000);
    long waitForActivity(long from, const char* text, int milliseconds = 60000) {
        return waitForEntry(from, ENTRY_STATUS, 1, text, milliseconds);
    }
    long waitForMessage(long from, UINT message, int milliseconds = 20000) {
        return waitForEntry(from, ENTRY_MESSAGE, (int)message, nullptr, milliseconds);
    }
    // Waits until refinement completes after log entry `from` and returns
    // the splats of the last frame.
    int refinedPoints(long from, int milliseconds = 60000);
    // Waits until status part `part` shows `text`.
    bool waitForStatus(int part, const char* text, int milliseconds = 20000);

    // Waits for a top-level box or dialog of the viewer with this caption
    // (any caption when null).
    BoxInfo waitForBox(const char* caption, int milliseconds = 20000);
    // Presses a button of a box or dialog by its id.
    void press(const BoxInfo& box, int id);
    bool boxGone(const BoxInfo& box, int milliseconds = 10000);

    // A real pointer drag through the system's input, with the left button,
    // from and to points of the drawing area (pixels from its top-left);
    // each step is handled before the next. The log index of the release.
    long drag(POINT from, POINT to, int steps);

    DWORD processId() const { return process_.dwProcessId; }

private:
    bool request(ProbeRequest r);
    PROCESS_INFORMATION process_ = {};
    HANDLE mapping_ = nullptr;
    ProbeShared* shared_ = nullptr;
    HHOOK hook_ = nullptr;
    UINT requestMessage_ = 0;
};

// The count of "%d points, %.3f sec.", or -1 for any other text.
int pointsOf(const std::string& stats);
