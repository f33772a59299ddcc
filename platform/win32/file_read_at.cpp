#include "platform/file_read_at.h"

#include <io.h>
#include <windows.h>

long long readFileAt(std::FILE* file, uint64_t offset, void* data, size_t size) {
    HANDLE h = (HANDLE)_get_osfhandle(_fileno(file));
    if (h == INVALID_HANDLE_VALUE) return -1;
    char* p = (char*)data;
    long long got = 0;
    while (size > 0) {
        // The offset rides in the OVERLAPPED record; on a handle opened for
        // plain reads the call still waits until the bytes are there.
        OVERLAPPED at = {};
        at.Offset = (DWORD)offset;
        at.OffsetHigh = (DWORD)(offset >> 32);
        const DWORD want = size > (1u << 30) ? (1u << 30) : (DWORD)size;
        DWORD n = 0;
        if (!ReadFile(h, p, want, &n, &at)) {
            if (GetLastError() == ERROR_HANDLE_EOF) break;
            return -1;
        }
        if (n == 0) break;
        p += n, got += n, offset += n, size -= n;
    }
    return got;
}
