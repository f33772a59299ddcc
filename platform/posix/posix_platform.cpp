// POSIX form of the platform services.
#include "platform/platform.h"
#include "platform/posix/view_registry.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

// Seconds and nanoseconds are folded into one count, so 2 s and 5 ns read as 2000000005. A failed
// reading gives 0.
int64_t systemClockCount() {
    timespec t;
    if (clock_gettime(CLOCK_MONOTONIC, &t) != 0) return 0;
    return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

int64_t systemClockFrequency() {
    // Readings are in nanoseconds whenever the monotonic clock exists at all.
    static const int64_t frequency = [] {
        timespec t;
        return clock_getres(CLOCK_MONOTONIC, &t) == 0 ? (int64_t)1000000000 : (int64_t)0;
    }();
    return frequency;
}

void systemSleepMilliseconds(int milliseconds) {
    if (milliseconds <= 0) return;
    timespec t;
    t.tv_sec = milliseconds / 1000;
    // 1500 ms becomes 1 s and 500000000 ns; the remainder keeps tv_nsec below the full second that
    // nanosleep rejects.
    t.tv_nsec = (long)(milliseconds % 1000) * 1000000;
    // nanosleep writes the unslept time back into t, so a sleep broken by a signal goes on with
    // what is left instead of starting over.
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

FileHandle openFileRead(const char* path, FileAccess access) {
    int fd;
    // Not blocking: a FIFO would otherwise wait for a writer here, before
    // fileSize could turn it away.
    do {
        fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return NO_FILE;
    if (access == FILE_RANDOM_ACCESS) posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
    return fd;
}

FILE* openRegularFileRead(const char* path) {
    int fd;
    do {
        fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return nullptr;
    struct stat s;
    FILE* f = nullptr;
    // The type is checked on the open descriptor, so the path cannot come to mean another file in
    // between. F_SETFL with 0 then clears O_NONBLOCK, which was wanted for the open alone.
    if (fstat(fd, &s) == 0 && S_ISREG(s.st_mode) && fcntl(fd, F_SETFL, 0) == 0) f = fdopen(fd, "r");
    // After fdopen succeeds the stream owns the descriptor, and fclose closes it.
    if (!f) close(fd);
    return f;
}

bool fileSize(FileHandle file, int64_t* size) {
    struct stat s;
    if (fstat((int)file, &s) != 0 || !S_ISREG(s.st_mode)) return false;
    *size = (int64_t)s.st_size;
    return true;
}

void closeFile(FileHandle file) {
    if (file != NO_FILE) close((int)file);
}

bool readFileAt(FileHandle file, int64_t offset, void* data, size_t size) {
    char* p = (char*)data;
    while (size > 0) {
        // pread leaves the descriptor's own position alone, so reads at different offsets can
        // share one handle.
        const ssize_t n = pread((int)file, p, size, (off_t)offset);
        if (n < 0 && errno == EINTR) continue;
        // End of file before size bytes counts as failure, and data may then be partly filled.
        if (n <= 0) return false;
        p += n;
        offset += n;
        size -= (size_t)n;
    }
    return true;
}

MappedView mapWholeFile(FileHandle file, int64_t size) {
    MappedView m = {nullptr, MAP_OK, 0};
    if (size <= 0 || (uint64_t)size > (uint64_t)SIZE_MAX) {
        m.status = MAP_NO_VIEW;
        m.errorCode = ENOMEM;
        return m;
    }
    void* p = mmap(nullptr, (size_t)size, PROT_READ, MAP_PRIVATE, (int)file, 0);
    if (p == MAP_FAILED) {
        // POSIX has no separate mapping object: a lack of memory or address
        // space is the view failing, anything else the mapping itself.
        m.errorCode = errno;
        m.status = m.errorCode == ENOMEM ? MAP_NO_VIEW : MAP_NO_OBJECT;
        return m;
    }
    m.data = (const uint8_t*)p;
    registerView(m.data, size);
    return m;
}

void unmapView(const uint8_t* data, int64_t size) {
    if (!data) return;
    // The range leaves the registry before it is unmapped; otherwise its addresses could be reused
    // while the SIGBUS handler still took them for a view and mapped zeros over them.
    unregisterView(data);
    munmap((void*)data, (size_t)size);
}

void defaultShowMessage(const char* text, const char* caption, MessageStyle) {
    size_t n = strlen(text);
    if (caption)
        fprintf(stderr, "%s: %s%s", caption, text, n && text[n - 1] == '\n' ? "" : "\n");
    else
        fprintf(stderr, "%s%s", text, n && text[n - 1] == '\n' ? "" : "\n");
    fflush(stderr);
}
