// What the probe DLL inside a running LumvekWin32 and the test driver
// outside it share: a log of status texts, titles and messages handled by the
// main window, in the order they happened, and a buffer for answers.
// Windows keeps a window's menu and a status bar's texts in the owning
// process, so they are read from there.
#pragma once
#include <cstdint>

// The shared block is the file mapping "LumvekProbe<pid>" of the viewer process.
#define PROBE_MAPPING_FORMAT "LumvekProbe%lu"
// Requests: SendMessage(mainWindow, RegisterWindowMessageA(PROBE_MESSAGE), request, 0).
#define PROBE_MESSAGE "LumvekProbeRequest"

enum ProbeRequest {
    PROBE_ATTACH = 1,  // start logging the main window's messages
    PROBE_MENU = 2,    // dump the main window's menu
    PROBE_STATUS = 3,  // dump the status bar's part ends and texts
    PROBE_DROP = 4,    // drop the files in `request` (one a line) on the main window
};

enum ProbeEntryKind {
    ENTRY_STATUS = 1,   // a status text was set: a = part
    ENTRY_TITLE = 2,    // the main window's title was set
    ENTRY_MESSAGE = 3,  // the main window's handler got message a with wParam b
};

struct ProbeEntry {
    int32_t kind;
    int32_t a;
    int64_t b;
    char text[112];
};

const int PROBE_LOG_SIZE = 16384;  // a ring: entry i is at i % PROBE_LOG_SIZE

struct ProbeShared {
    volatile long count;  // entries written so far
    char request[4096];
    // Menu: as dumpMenu writes it (menu_dump.h). Status: part ends on the
    // first line, then one line per part text.
    char dump[16384];
    ProbeEntry entries[PROBE_LOG_SIZE];
};
