/*
 * Repeats pread until the request is filled or the file ends, joining short reads into one count.
 */
#include "platform/file_read_at.h"

#include <errno.h>
#include <unistd.h>

long long readFileAt(std::FILE* file, uint64_t offset, void* data, size_t size) {
    const int fd = fileno(file);
    char* p = (char*)data;
    long long got = 0;
    while (size > 0) {
        const ssize_t n = pread(fd, p, size, (off_t)offset);
        if (n < 0 && errno == EINTR) continue;
        // An error discards the count of bytes already read.
        if (n < 0) return -1;
        if (n == 0) break;
        p += n, got += n, offset += (uint64_t)n, size -= (size_t)n;
    }
    return got;
}
