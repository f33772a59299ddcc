// Operating-system services used by the portable code: a monotonic clock, a
// short sleep, read-only mapping of a whole file, messages to the user and the
// copy of a finished image into the window. Each platform provides them its
// own way; nothing outside platform/ calls the operating system directly.
#pragma once
#include <cstdint>
#include <cstdio>

// Clock: raw readings of a monotonic counter and its rate.
int64_t clockCount();
// Counts per second, asked of the system once per process; 0 when the
// platform has no high-resolution counter.
int64_t clockFrequency();
// (later - earlier) / frequency in seconds, or 1.0 without a counter.
float elapsedSeconds(int64_t earlier, int64_t later);

void sleepMilliseconds(int milliseconds);

// A replacement for the clock and the sleep, so that tests can run the
// viewer's timing on simulated time. The sleep of a simulated source
// advances its clock instead of pausing. Null puts the system's back.
struct TimeSource {
    int64_t (*count)();
    int64_t frequency;  // 0: no high-resolution counter
    void (*sleep)(int milliseconds);
};
void setTimeSource(const TimeSource* source);

// The system's own clock and sleep, whatever time source is installed.
int64_t systemClockCount();
int64_t systemClockFrequency();
void systemSleepMilliseconds(int milliseconds);

// Files. A handle is an integer wide enough for any platform's file handle.
typedef intptr_t FileHandle;
const FileHandle NO_FILE = -1;

enum FileAccess {
    FILE_PROBE,          // only to learn that the file opens and how large it is
    FILE_RANDOM_ACCESS,  // held open while the file is mapped; reads jump around
};

// Neither open blocks on a FIFO or a device.
FileHandle openFileRead(const char* path, FileAccess access);
// A C stream for reading a small text file; null unless it is a regular file.
std::FILE* openRegularFileRead(const char* path);
// The full 64-bit size; false when it cannot be learned or the handle is not
// a regular file.
bool fileSize(FileHandle file, int64_t* size);
void closeFile(FileHandle file);
// Reads exactly `size` bytes at `offset`; false on an error or the end of the file.
bool readFileAt(FileHandle file, int64_t offset, void* data, size_t size);

enum MapStatus {
    MAP_OK,
    MAP_NO_OBJECT,  // the system refused to set up the mapping
    MAP_NO_VIEW,    // no address space or memory for the view
};

struct MappedView {
    const uint8_t* data;  // null unless status is MAP_OK
    MapStatus status;
    int errorCode;  // the system's error code of the failing call
};

// Maps `size` bytes from the start of the file read-only as one contiguous
// range that stays valid until unmapView, even after the handle is closed.
MappedView mapWholeFile(FileHandle file, int64_t size);
void unmapView(const uint8_t* data, int64_t size);

// A view outlives changes to its file: on POSIX, reading a page that the
// file no longer reaches (it was truncated or rewritten) faults. Such a
// fault turns the whole view into zeros instead of ending the process, and
// this runs fn(context), returning false when that happened meanwhile. A
// fault anywhere else stays fatal. Where files can't shrink under a view,
// fn just runs.
bool runGuardingViews(void (*fn)(void* context), void* context);

// Messages to the user. Caption null means the system's default title.
enum MessageStyle {
    MESSAGE_PLAIN,
    MESSAGE_WARNING,
    MESSAGE_ERROR,
};

typedef void (*MessageFn)(const char* text, const char* caption, MessageStyle style);

void showMessage(const char* text, const char* caption, MessageStyle style);
// A shell replaces the default (standard error on POSIX) with its own dialog;
// null puts the default back. Returns the handler that was installed.
MessageFn setMessageHandler(MessageFn handler);

// Image copy: a bottom-up 32-bit image (bytes blue, green, red, unused),
// shown unscaled at the top-left of the window's drawing area. `window` is
// the shell's own window object. The shell installs the copy for its window
// system; without one the image is dropped.
typedef void (*ImageCopyFn)(void* window, const uint8_t* pixels, int width, int height);

void copyImageToWindow(void* window, const uint8_t* pixels, int width, int height);
ImageCopyFn setImageCopyHandler(ImageCopyFn handler);
