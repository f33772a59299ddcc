/*
 * Starts the viewer as a child process and works it through window messages, with a block of
 * shared memory as the way back. start creates the process suspended, maps the block under a name
 * made from the process id, resumes it and, through attach, hooks the probe into the window's
 * thread. From then on request sends a registered message and reads the answer from the block's
 * dump, while the log in the same block is polled for handled messages and status texts. Actions
 * that wait for an effect take logCount as a mark first, so an effect that comes at once still
 * lies after the mark.
 */
#include "viewer_session.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

TestSetup testSetup;

namespace {

// Also the amount added per round to the time waited, so timeouts count sleeps and leave out the
// time the checks themselves take.
const int kPollMilliseconds = 5;

struct WindowSearch {
    DWORD processId;
    const char* className;
    const char* caption;
    HWND found;
};

// Returning TRUE goes on to the next window and FALSE stops at the first match. EnumWindows then
// reports failure although a window was found, so findWindow looks only at s.found, which stays
// null without a match.
BOOL CALLBACK matchWindow(HWND window, LPARAM parameter) {
    WindowSearch* s = (WindowSearch*)parameter;
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (pid != s->processId || !IsWindowVisible(window)) return TRUE;
    char name[64];
    if (!GetClassNameA(window, name, sizeof name) || std::strcmp(name, s->className) != 0) return TRUE;
    if (s->caption) {
        char caption[256] = "";
        GetWindowTextA(window, caption, sizeof caption);
        if (std::strcmp(caption, s->caption) != 0) return TRUE;
    }
    s->found = window;
    return FALSE;
}

HWND findWindow(DWORD processId, const char* className, const char* caption) {
    WindowSearch s = {processId, className, caption, nullptr};
    EnumWindows(matchWindow, (LPARAM)&s);
    return s.found;
}

std::string windowText(HWND window) {
    char text[4096] = "";
    GetWindowTextA(window, text, sizeof text);
    return text;
}

}  // namespace

std::string windowsPath(const std::string& path) {
    if (path.empty() || path[0] != '/') return path;
    // "/tmp/a.lv" becomes "Z:\tmp\a.lv"; a path that doesn't begin with a slash was returned
    // unchanged above.
    std::string out = "Z:" + path;
    for (char& c : out)
        if (c == '/') c = '\\';
    return out;
}

std::vector<MenuLine> parseMenuDump(const std::string& dump) {
    std::vector<MenuLine> lines;
    size_t start = 0;
    while (start < dump.size()) {
        size_t end = dump.find('\n', start);
        if (end == std::string::npos) end = dump.size();
        const std::string line = dump.substr(start, end - start);
        start = end + 1;
        // The fields are depth, id, text and flags, parted by tabs: "1<tab>7<tab>Open<tab>x" gives
        // {1, 7, "Open", "x"}. The flags take all that follows the third tab.
        const size_t t1 = line.find('\t'), t2 = line.find('\t', t1 + 1), t3 = line.find('\t', t2 + 1);
        if (t3 == std::string::npos) continue;
        lines.push_back({std::atoi(line.substr(0, t1).c_str()), std::atoi(line.substr(t1 + 1, t2 - t1 - 1).c_str()),
                         line.substr(t2 + 1, t3 - t2 - 1), line.substr(t3 + 1)});
    }
    return lines;
}

int pointsOf(const std::string& stats) {
    int points = -1;
    float seconds = 0;
    char tail[8] = "";
    // The %1s takes the one character after "sec", which must be the period, so "1234 points,
    // 0.056 sec." gives 1234. Without it sscanf would return 2 for a text cut short and the count
    // would be refused.
    if (std::sscanf(stats.c_str(), "%d points, %f sec%1s", &points, &seconds, tail) != 3 || std::strcmp(tail, ".") != 0)
        return -1;
    return points;
}

std::string BoxInfo::text(int id) const {
    HWND control = GetDlgItem(window, id);
    // The marker tells a control that doesn't exist from one whose text is empty.
    return control ? windowText(control) : std::string("<no control>");
}

ViewerSession::~ViewerSession() {
    if (hook_) UnhookWindowsHookEx(hook_);
    if (process_.hProcess) {
        // A wait of zero only asks whether the process still runs. TerminateProcess returns before
        // the process is gone, so the second wait lets it release its files before a test deletes
        // them.
        if (WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) {
            TerminateProcess(process_.hProcess, 99);
            WaitForSingleObject(process_.hProcess, 10000);
        }
        CloseHandle(process_.hProcess);
        CloseHandle(process_.hThread);
    }
    if (shared_) UnmapViewOfFile(shared_);
    if (mapping_) CloseHandle(mapping_);
}

bool ViewerSession::start(const std::string& arguments, bool noWindow) {
    // The program path is quoted so that spaces in it don't split it; the arguments go in as
    // given, so callers quote their own paths.
    std::string line = "\"" + testSetup.viewer + "\"" + (arguments.empty() ? "" : " " + arguments);
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    // Suspended until the shared block exists, so the probe always finds it.
    if (!CreateProcessA(testSetup.viewer.c_str(), &line[0], nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr,
                        testSetup.folder.c_str(), &si, &process_)) {
        std::fprintf(stderr, "can't start %s: %lu\n", testSetup.viewer.c_str(), GetLastError());
        return false;
    }
    char name[64];
    // The name needs the process id, which exists only once the process has been created, and it
    // keeps sessions of different processes apart.
    std::snprintf(name, sizeof name, PROBE_MAPPING_FORMAT, (unsigned long)process_.dwProcessId);
    mapping_ = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(ProbeShared), name);
    if (mapping_) shared_ = (ProbeShared*)MapViewOfFile(mapping_, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(ProbeShared));
    // Resumed even when the mapping failed; start then returns false and the destructor ends the
    // process.
    ResumeThread(process_.hThread);
    if (!shared_) return false;
    return noWindow || attach();
}

bool ViewerSession::attach() {
    HWND window = nullptr;
    for (int waited = 0; !window && waited < 30000; waited += kPollMilliseconds) {
        window = findWindow(process_.dwProcessId, "Lumvek", nullptr);
        if (!window) {
            // The wait on the process serves as the pause between searches and ends the loop at
            // once if the program exits without showing a window.
            if (WaitForSingleObject(process_.hProcess, kPollMilliseconds) == WAIT_OBJECT_0) return false;
        }
    }
    if (!window) return false;
    // SetWindowsHookExA needs the module and the procedure's address in this process; the system
    // loads the DLL into the viewer itself. The hook covers the thread that owns the window, so
    // later windows of that thread are covered too.
    HMODULE probe = LoadLibraryA(testSetup.probe.c_str());
    HOOKPROC proc = probe ? (HOOKPROC)(void*)GetProcAddress(probe, "probeHook") : nullptr;
    if (!proc) {
        std::fprintf(stderr, "can't load the probe %s\n", testSetup.probe.c_str());
        return false;
    }
    hook_ = SetWindowsHookExA(WH_CALLWNDPROC, proc, probe, GetWindowThreadProcessId(window, nullptr));
    // The same string yields the same message number in every process of the session. It must be
    // set before the first request, which follows here.
    requestMessage_ = RegisterWindowMessageA(PROBE_MESSAGE);
    return hook_ && request(PROBE_ATTACH);
}

int ViewerSession::waitForExit(int milliseconds) {
    if (WaitForSingleObject(process_.hProcess, (DWORD)milliseconds) != WAIT_OBJECT_0) return -1;
    DWORD status = 0;
    GetExitCodeProcess(process_.hProcess, &status);
    return (int)status;
}

HWND ViewerSession::mainWindow() { return findWindow(process_.dwProcessId, "Lumvek", nullptr); }

std::string ViewerSession::title() { return windowText(mainWindow()); }

void ViewerSession::post(UINT message, WPARAM wParam, LPARAM lParam) {
    PostMessageA(mainWindow(), message, wParam, lParam);
}

// Needs shared_ and the hook in place. A WH_CALLWNDPROC hook sees sent messages and not posted
// ones, so the request is sent, with a limit of 30 seconds. Clearing the dump first keeps an old
// answer from passing for a new one.
bool ViewerSession::request(ProbeRequest r) {
    HWND window = mainWindow();
    DWORD_PTR result = 0;
    shared_->dump[0] = '\0';
    return window && SendMessageTimeoutA(window, requestMessage_, (WPARAM)r, 0, SMTO_NORMAL, 30000, &result);
}

std::vector<MenuLine> ViewerSession::menu() {
    if (!request(PROBE_MENU)) return {};
    return parseMenuDump(shared_->dump);
}

StatusBar ViewerSession::status() {
    StatusBar bar;
    if (!request(PROBE_STATUS)) return bar;
    // The first line holds the right ends of the parts and each further line one text: "400
    // 640\n\nNo model\n" gives ends {400, 640} and texts {"", "No model"}.
    const std::string dump = shared_->dump;
    const size_t firstLine = dump.find('\n');
    if (firstLine == std::string::npos) return bar;
    char* p = (char*)dump.c_str();
    char* end = p + firstLine;
    while (p < end) {
        char* next = nullptr;
        const long v = std::strtol(p, &next, 10);
        if (next == p) break;
        bar.ends.push_back((int)v);
        p = next;
    }
    size_t start = firstLine + 1;
    // The <= lets an empty last text without a newline still count as a part.
    for (size_t i = 0; i < bar.ends.size() && start <= dump.size(); i++) {
        size_t e = dump.find('\n', start);
        if (e == std::string::npos) e = dump.size();
        bar.texts.push_back(dump.substr(start, e - start));
        start = e + 1;
    }
    return bar;
}

void ViewerSession::dropFiles(const std::vector<std::string>& paths) {
    std::string list;
    for (const std::string& p : paths) list += p + "\n";
    // One path per line, written before the request because the probe gets no other argument with
    // it.
    std::snprintf(shared_->request, sizeof shared_->request, "%s", list.c_str());
    request(PROBE_DROP);
}

std::vector<ProbeEntry> ViewerSession::log(long from) {
    std::vector<ProbeEntry> entries;
    const long count = logCount();
    // The count only grows, and entry i sits in slot i % PROBE_LOG_SIZE. Older entries have been
    // overwritten, so with PROBE_LOG_SIZE + 10 entries logged, a `from` of 0 moves up to 10.
    if (count - from > PROBE_LOG_SIZE) from = count - PROBE_LOG_SIZE;
    for (long i = from; i < count; i++) entries.push_back(shared_->entries[i % PROBE_LOG_SIZE]);
    return entries;
}

long ViewerSession::waitForEntry(long from, int kind, int a, const char* text, int milliseconds) {
    for (int waited = 0; waited <= milliseconds; waited += kPollMilliseconds) {
        const long count = logCount();
        for (long i = from; i < count; i++) {
            const ProbeEntry& e = shared_->entries[i % PROBE_LOG_SIZE];
            if (e.kind == kind && e.a == a && (!text || std::strcmp(e.text, text) == 0)) return i;
        }
        // Entries already compared aren't scanned again, and a `from` beyond the count stays where
        // it is.
        from = count > from ? count : from;
        Sleep(kPollMilliseconds);
    }
    return -1;
}

// `from` must not lie before an earlier finish, since the first "Done refining" from there on ends
// the wait. The count is then read from the first status part; a timeout, a missing part or
// another text gives -1.
int ViewerSession::refinedPoints(long from, int milliseconds) {
    if (waitForActivity(from, "Done refining", milliseconds) < 0) return -1;
    const StatusBar bar = status();
    return bar.texts.empty() ? -1 : pointsOf(bar.texts[0]);
}

bool ViewerSession::waitForStatus(int part, const char* text, int milliseconds) {
    for (int waited = 0; waited <= milliseconds; waited += 20) {
        const StatusBar bar = status();
        if ((int)bar.texts.size() > part && bar.texts[(size_t)part] == text) return true;
        Sleep(20);
    }
    return false;
}

long ViewerSession::deliver(UINT message, WPARAM wParam, LPARAM lParam) {
    const long mark = logCount();
    post(message, wParam, lParam);
    return waitForMessage(mark, message);
}

BoxInfo ViewerSession::waitForBox(const char* caption, int milliseconds) {
    BoxInfo box;
    for (int waited = 0; waited <= milliseconds && !box.window; waited += kPollMilliseconds) {
        // "#32770" is the system's window class for dialogs and message boxes alike.
        box.window = findWindow(process_.dwProcessId, "#32770", caption);
        if (!box.window) Sleep(kPollMilliseconds);
    }
    if (box.window) box.caption = windowText(box.window);
    return box;
}

void ViewerSession::press(const BoxInfo& box, int id) {
    // This is the message a clicked button sends its parent. It is posted, so the call returns
    // even if the click opens another modal box.
    PostMessageA(box.window, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), (LPARAM)GetDlgItem(box.window, id));
}

bool ViewerSession::boxGone(const BoxInfo& box, int milliseconds) {
    for (int waited = 0; waited <= milliseconds; waited += kPollMilliseconds) {
        if (!IsWindow(box.window)) return true;
        Sleep(kPollMilliseconds);
    }
    return false;
}

long ViewerSession::drag(POINT from, POINT to, int steps) {
    HWND window = mainWindow();
    auto moveTo = [&](POINT p) {
        ClientToScreen(window, &p);
        SetCursorPos(p.x, p.y);
        INPUT in = {};
        in.type = INPUT_MOUSE;
        in.mi.dwFlags = MOUSEEVENTF_MOVE;  // no motion: a move message with the buttons held now
        SendInput(1, &in, sizeof in);
    };
    auto button = [&](DWORD flag, UINT message) {
        const long mark = logCount();
        INPUT in = {};
        in.type = INPUT_MOUSE;
        in.mi.dwFlags = flag;
        SendInput(1, &in, sizeof in);
        return waitForMessage(mark, message);
    };
    moveTo(from);
    Sleep(50);
    button(MOUSEEVENTF_LEFTDOWN, WM_LBUTTONDOWN);
    for (int i = 1; i <= steps; i++) {
        // From (320, 200) to (420, 260) in 10 steps the first point is (330, 206) and the last is
        // exactly `to`. Multiplying before dividing keeps rounding from adding up.
        const POINT p = {from.x + (to.x - from.x) * i / steps, from.y + (to.y - from.y) * i / steps};
        const long mark = logCount();
        moveTo(p);
        // Windows merges mouse moves that are still pending, so without this wait several steps
        // could arrive as one.
        waitForMessage(mark, WM_MOUSEMOVE);
    }
    // A release long after the last motion does not leave the model spinning.
    Sleep(400);
    return button(MOUSEEVENTF_LEFTUP, WM_LBUTTONUP);
}
