/*
 * Writes an output under a temporary name beside its target and moves it over the target only once
 * it is complete, so a failed write leaves the old file as it was. openOutputFile creates the
 * temporary, writeOutputFile fills it and remembers the first failure, and commitOutputFile or
 * discardOutputFile ends the job. Both free the OutputFile, whatever the outcome, so it must not
 * be used afterwards. Failures reach the caller through errno, translated from Windows error
 * codes.
 */
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0601
#endif
#include "platform/output_file.h"

#include <windows.h>

#include <errno.h>
#include <stdio.h>

#include <string>

struct OutputFile {
    // INVALID_HANDLE_VALUE stands for no open file, both before creation and after
    // commitOutputFile has closed it.
    HANDLE handle = INVALID_HANDLE_VALUE;
    std::string path, tempPath;
    bool failed = false;
    int error = 0;  // errno of the first failed write
};

namespace {

// The errno for a Windows error code, so that messages give the reason
// the C library spells.
int errnoOf(DWORD code) {
    switch (code) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
        return EACCES;
    case ERROR_WRITE_PROTECT:
        return EROFS;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
        return ENOENT;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_TOO_MANY_OPEN_FILES:
        return EMFILE;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    default:
        return EIO;
    }
}

// Marked for deletion while open, so a killed run leaves no temporary; the
// mark is lifted only when the file is complete.
bool setDeleteOnClose(HANDLE h, bool del) {
    FILE_DISPOSITION_INFO info;
    info.DeleteFile = del ? TRUE : FALSE;
    return SetFileInformationByHandle(h, FileDispositionInfo, &info, sizeof info) != 0;
}

}  // namespace

OutputFile* openOutputFile(const char* path) {
    DWORD attrs = GetFileAttributesA(path);
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY)) {
        errno = EISDIR;
        return nullptr;
    }
    OutputFile* f = new OutputFile;
    f->path = path;
    for (int attempt = 0; attempt < 100 && f->handle == INVALID_HANDLE_VALUE; attempt++) {
        char suffix[64];
        snprintf(suffix, sizeof suffix, ".tmp%lu.%d", (unsigned long)GetCurrentProcessId(), attempt);
        // For out.bin in process 1234 the names tried are out.bin.tmp1234.0, out.bin.tmp1234.1 and
        // so on.
        f->tempPath = f->path + suffix;
        // DELETE access is what allows the deletion mark to be set and lifted. CREATE_NEW fails on
        // a name already taken instead of overwriting that file.
        f->handle = CreateFileA(f->tempPath.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_TEMPORARY, nullptr);
        // Only a taken name is worth another attempt; other errors end the loop with their code
        // still in GetLastError.
        if (f->handle == INVALID_HANDLE_VALUE && GetLastError() != ERROR_FILE_EXISTS) break;
    }
    if (f->handle == INVALID_HANDLE_VALUE) {
        const int error = errnoOf(GetLastError());
        delete f;
        errno = error;
        return nullptr;
    }
    setDeleteOnClose(f->handle, true);
    return f;
}

bool writeOutputFile(OutputFile* f, const void* data, size_t size) {
    const char* p = (const char*)data;
    while (size > 0 && !f->failed) {
        // WriteFile takes a 32-bit count, so 2.5 GiB goes out as 1, 1 and 0.5 GiB.
        DWORD chunk = size > (1u << 30) ? (1u << 30) : (DWORD)size, written = 0;
        // A write that succeeds with zero bytes counts as failed, or the loop would never end.
        if (!WriteFile(f->handle, p, chunk, &written, nullptr) || written == 0) {
            f->failed = true;
            f->error = written == 0 && GetLastError() == ERROR_SUCCESS ? ENOSPC : errnoOf(GetLastError());
            break;
        }
        p += written;
        size -= written;
    }
    // Calls after a failed one write nothing and report that first reason again.
    if (f->failed) errno = f->error;
    return !f->failed;
}

void reserveOutputFile(OutputFile* f, uint64_t size) {
    // A refusal leaves the writes to grow the file.
    FILE_ALLOCATION_INFO info;
    info.AllocationSize.QuadPart = (LONGLONG)size;
    if (f->handle != INVALID_HANDLE_VALUE && size > 0)
        (void)SetFileInformationByHandle(f->handle, FileAllocationInfo, &info, sizeof info);
}

// Leaves errno at the reason the file failed: the first failed write's, or
// what it was on entry.
void discardOutputFile(OutputFile* f) {
    const int error = f->error ? f->error : errno;
    if (f->handle != INVALID_HANDLE_VALUE) {
        setDeleteOnClose(f->handle, true);
        CloseHandle(f->handle);
    }
    // Matters after commitOutputFile has closed the handle: the mark is lifted by then, and only
    // the name is left to delete by.
    DeleteFileA(f->tempPath.c_str());
    delete f;
    errno = error;
}

bool commitOutputFile(OutputFile* f) {
    // The mark must be lifted before the handle closes, or closing would delete the finished file.
    if (f->failed || !setDeleteOnClose(f->handle, false)) {
        if (!f->failed) f->error = errnoOf(GetLastError());
        discardOutputFile(f);
        return false;
    }
    HANDLE h = f->handle;
    // Cleared so that discardOutputFile does not close the handle a second time.
    f->handle = INVALID_HANDLE_VALUE;
    // Closing comes first because the handle shares no access, and the move would be refused while
    // it is open.
    if (!CloseHandle(h) ||
        !MoveFileExA(f->tempPath.c_str(), f->path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        f->error = errnoOf(GetLastError());
        discardOutputFile(f);
        return false;
    }
    delete f;
    return true;
}

namespace {

bool fileIdentity(const char* path, BY_HANDLE_FILE_INFORMATION* info) {
    // Asking for no access rights lets a file be identified even where its contents may not be
    // read; backup semantics admits directories too.
    HANDLE h = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    bool ok = GetFileInformationByHandle(h, info) != 0;
    CloseHandle(h);
    return ok;
}

}  // namespace

bool sameFile(const char* a, const char* b) {
    BY_HANDLE_FILE_INFORMATION ia, ib;
    // A path that cannot be opened, such as an output not yet created, matches nothing.
    if (!fileIdentity(a, &ia) || !fileIdentity(b, &ib)) return false;
    return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber && ia.nFileIndexHigh == ib.nFileIndexHigh &&
           ia.nFileIndexLow == ib.nFileIndexLow;
}
