/*
 * Gives C streams 64-bit positions and reads at an offset, and creates folders. readFileAt goes to
 * the handle beneath the stream, so it bypasses the stream's buffer.
 */
#include "platform/file_system.h"

#include <windows.h>

#include <direct.h>
#include <errno.h>
#include <io.h>
#include <sys/stat.h>

bool seekFile(std::FILE* file, int64_t offset) { return _fseeki64(file, offset, SEEK_SET) == 0; }

int64_t tellFile(std::FILE* file) { return _ftelli64(file); }

bool readFileAt(std::FILE* file, int64_t offset, void* to, size_t n) {
    char* p = (char*)to;
    HANDLE h = (HANDLE)_get_osfhandle(_fileno(file));
    while (n > 0) {
        OVERLAPPED at = {};
        at.Offset = (DWORD)(uint64_t)offset;
        at.OffsetHigh = (DWORD)((uint64_t)offset >> 32);
        // ReadFile takes a 32-bit count, so larger reads go in pieces of at most 1 GiB.
        const DWORD want = n > (1u << 30) ? (1u << 30) : (DWORD)n;
        DWORD got = 0;
        if (!ReadFile(h, p, want, &got, &at) || got == 0) return false;
        p += got, offset += got, n -= got;
    }
    return true;
}

bool makeFolder(const char* path) {
    // EEXIST may also mean a plain file of that name, so the attributes decide.
    if (_mkdir(path) != 0 && errno != EEXIST) return false;
    struct _stat64 st;
    return _stat64(path, &st) == 0 && (st.st_mode & _S_IFDIR) != 0;
}

// Windows has no signal for it: such a write just fails.
void failWritesPastSizeLimits() {}
