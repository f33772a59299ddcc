/*
 * Wraps POSIX stream, file and signal calls, reducing most results to success or failure.
 */
#include "platform/file_system.h"

#include <errno.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

bool seekFile(std::FILE* file, int64_t offset) { return fseeko(file, (off_t)offset, SEEK_SET) == 0; }

int64_t tellFile(std::FILE* file) { return (int64_t)ftello(file); }

bool readFileAt(std::FILE* file, int64_t offset, void* to, size_t n) {
    char* p = (char*)to;
    const int fd = fileno(file);
    while (n > 0) {
        const ssize_t got = pread(fd, p, n, (off_t)offset);
        if (got < 0 && errno == EINTR) continue;
        // Reaching the end of the file before n bytes is a failure too.
        if (got <= 0) return false;
        p += got, offset += got, n -= (size_t)got;
    }
    return true;
}

bool makeFolder(const char* path) {
    // EEXIST also arises when a plain file has the name, so the stat below decides; it accepts a
    // link to a folder.
    if (mkdir(path, 0777) != 0 && errno != EEXIST) return false;
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

void failWritesPastSizeLimits() { signal(SIGXFSZ, SIG_IGN); }
