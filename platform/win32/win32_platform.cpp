// Win32 form of the platform services.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include "platform/platform.h"
#include "platform/win32/window_image.h"

#include <windows.h>

#include <stdio.h>

namespace {

// The most recent mapping object; closed when the next one is made. The view,
// not this handle, keeps a mapping alive.
HANDLE mappingSlot = nullptr;

}  // namespace

int64_t systemClockCount() {
    LARGE_INTEGER count;
    if (!QueryPerformanceCounter(&count)) return 0;
    return (int64_t)count.QuadPart;
}

int64_t systemClockFrequency() {
    static const int64_t frequency = [] {
        LARGE_INTEGER f;
        return QueryPerformanceFrequency(&f) ? (int64_t)f.QuadPart : (int64_t)0;
    }();
    return frequency;
}

void systemSleepMilliseconds(int milliseconds) {
    if (milliseconds > 0) Sleep((DWORD)milliseconds);
}

// The probe shares the file with other readers; the handle a model keeps is
// exclusive, so the file cannot change under the mapping.
FileHandle openFileRead(const char* path, FileAccess access) {
    const bool probe = access == FILE_PROBE;
    HANDLE h = CreateFileA(path, GENERIC_READ, probe ? FILE_SHARE_READ | FILE_SHARE_WRITE : 0, nullptr,
                           OPEN_EXISTING, probe ? FILE_ATTRIBUTE_NORMAL : FILE_FLAG_RANDOM_ACCESS | FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return NO_FILE;
    return (FileHandle)h;
}

bool fileSize(FileHandle file, int64_t* size) {
    HANDLE h = (HANDLE)file;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileInformationByHandle(h, &info)) return false;
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return false;
    *size = (int64_t)(((uint64_t)info.nFileSizeHigh << 32) | info.nFileSizeLow);
    return true;
}

void closeFile(FileHandle file) {
    if (file != NO_FILE) CloseHandle((HANDLE)file);
}

bool readFileAt(FileHandle file, int64_t offset, void* data, size_t size) {
    char* p = (char*)data;
    while (size > 0) {
        // The offset travels in the OVERLAPPED record; the handle is not
        // opened for overlapped use, so the read still completes here.
        OVERLAPPED at = {};
        at.Offset = (DWORD)((uint64_t)offset & 0xffffffffu);
        at.OffsetHigh = (DWORD)((uint64_t)offset >> 32);
        const DWORD want = size > 0x40000000u ? 0x40000000u : (DWORD)size;
        DWORD got = 0;
        if (!ReadFile((HANDLE)file, p, want, &got, &at) || got == 0) return false;
        p += got;
        offset += got;
        size -= got;
    }
    return true;
}

MappedView mapWholeFile(FileHandle file, int64_t size) {
    MappedView m = {nullptr, MAP_OK, 0};
    if (size <= 0) {
        m.status = MAP_NO_VIEW;
        m.errorCode = ERROR_NOT_ENOUGH_MEMORY;
        return m;
    }
    // Each mapping gets a system-wide name; the first one not taken by
    // another process wins.
    DWORD error = 0;
    for (int n = 0;; n++) {
        if (mappingSlot) CloseHandle(mappingSlot);
        char name[32];
        snprintf(name, sizeof name, "Lumvek%d", n);
        SetLastError(0);
        mappingSlot = CreateFileMappingA((HANDLE)file, nullptr, PAGE_READONLY, (DWORD)((uint64_t)size >> 32),
                                         (DWORD)((uint64_t)size & 0xffffffffu), name);
        error = GetLastError();
        if (error != ERROR_ALREADY_EXISTS) break;
    }
    if (!mappingSlot || error != 0) {
        m.status = MAP_NO_OBJECT;
        m.errorCode = (int)(error ? error : ERROR_INVALID_HANDLE);
        return m;
    }
    const void* view = MapViewOfFile(mappingSlot, FILE_MAP_READ, 0, 0, (SIZE_T)size);
    if (!view) {
        m.status = MAP_NO_VIEW;
        m.errorCode = (int)GetLastError();
        return m;
    }
    m.data = (const uint8_t*)view;
    return m;
}

void unmapView(const uint8_t* data, int64_t) {
    if (data) UnmapViewOfFile(data);
}

void defaultShowMessage(const char* text, const char* caption, MessageStyle style) {
    UINT flags = MB_OK;
    if (style == MESSAGE_WARNING) flags |= MB_ICONWARNING;
    if (style == MESSAGE_ERROR) flags |= MB_ICONERROR;
    MessageBoxA(nullptr, text, caption, flags);
}

void copyImageToDeviceContext(void* deviceContext, const uint8_t* pixels, int width, int height) {
    if (!deviceContext || !pixels || width <= 0 || height <= 0) return;
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;  // positive: the first row is the bottom one
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    HDC dc = (HDC)deviceContext;
    SetStretchBltMode(dc, COLORONCOLOR);
    StretchDIBits(dc, 0, 0, width, height, 0, 0, width, height, pixels, &info, DIB_RGB_COLORS, SRCCOPY);
}
