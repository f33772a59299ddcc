#include "platform/output_file.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

struct OutputFile {
    int fd = -1;
    std::string path;       // the target, with symbolic links followed
    std::string tempPath;   // named temporary, empty while the file is unnamed
    bool direct = false;    // written straight into a FIFO, device or the like
    bool failed = false;
    int error = 0;          // errno of the first failed write
};

namespace {

std::string folderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// A fresh name beside the target for the temporary.
std::string tempNameFor(const std::string& path, int attempt) {
    char suffix[64];
    snprintf(suffix, sizeof suffix, ".tmp%ld.%d", (long)getpid(), attempt);
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    return dir + "." + base + suffix;
}

// The name a chain of symbolic links ends at, so that the rename replaces
// the link's target and not the link. Empty when the chain loops.
std::string followLinks(std::string path) {
    for (int hop = 0; hop < 40; hop++) {
        char target[PATH_MAX];
        ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
        if (n < 0) return path;  // not a link, or nothing there yet
        target[n] = 0;
        size_t slash = path.rfind('/');
        if (target[0] == '/' || slash == std::string::npos)
            path = target;
        else
            path = path.substr(0, slash + 1) + target;
    }
    return std::string();
}

}  // namespace

OutputFile* openOutputFile(const char* path) {
    // Past a file-size limit, or into a FIFO nobody reads any more, writes
    // should fail and be cleaned up, not kill us.
    signal(SIGXFSZ, SIG_IGN);
    signal(SIGPIPE, SIG_IGN);
    std::string target = followLinks(path);
    if (target.empty()) {
        errno = ELOOP;
        return nullptr;
    }
    struct stat st;
    const bool exists = stat(target.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return nullptr;
    }
    OutputFile* f = new OutputFile;
    f->path = target;
    if (exists && !S_ISREG(st.st_mode)) {
        // A FIFO or a device is written into; renaming over it would replace
        // the node itself.
        f->direct = true;
        f->fd = open(target.c_str(), O_WRONLY | O_CLOEXEC);
        if (f->fd < 0) {
            const int error = errno;
            delete f;
            errno = error;
            return nullptr;
        }
        return f;
    }
#ifdef O_TMPFILE
    // Unnamed until complete: a kill mid-write leaves nothing behind.
    f->fd = open(folderOf(f->path).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
#endif
    for (int attempt = 0; f->fd < 0 && attempt < 100; attempt++) {
        f->tempPath = tempNameFor(f->path, attempt);
        f->fd = open(f->tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (f->fd < 0 && errno != EEXIST) break;
    }
    if (f->fd < 0) {
        const int error = errno;
        delete f;
        errno = error;
        return nullptr;
    }
    // A file that is replaced keeps its permissions.
    if (exists && fchmod(f->fd, st.st_mode & 07777) != 0) {
        f->error = errno;
        discardOutputFile(f);
        return nullptr;
    }
    return f;
}

bool writeOutputFile(OutputFile* f, const void* data, size_t size) {
    const char* p = (const char*)data;
    while (size > 0 && !f->failed) {
        ssize_t n = write(f->fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            f->failed = true;
            f->error = n < 0 ? errno : ENOSPC;  // nothing written and no error: no room
            break;
        }
        p += n;
        size -= (size_t)n;
    }
    if (f->failed) errno = f->error;
    return !f->failed;
}

void reserveOutputFile(OutputFile* f, uint64_t size) {
#if defined(__linux__) && defined(FALLOC_FL_KEEP_SIZE)
    // A file system that cannot reserve refuses, and the writes grow the file.
    if (!f->direct && f->fd >= 0 && size > 0) (void)fallocate(f->fd, FALLOC_FL_KEEP_SIZE, 0, (off_t)size);
#else
    (void)f;
    (void)size;
#endif
}

// Leaves errno at the reason the file failed: the first failed write's, or
// what it was on entry.
void discardOutputFile(OutputFile* f) {
    const int error = f->error ? f->error : errno;
    if (f->fd >= 0) close(f->fd);
    if (!f->tempPath.empty()) unlink(f->tempPath.c_str());
    delete f;
    errno = error;
}

bool commitOutputFile(OutputFile* f) {
    if (f->failed) {
        discardOutputFile(f);
        return false;
    }
    if (f->direct) {
        const bool ok = close(f->fd) == 0;
        const int error = errno;
        delete f;
        errno = error;
        return ok;
    }
    if (f->tempPath.empty()) {
        // Give the unnamed file a temporary name, then move it over the target.
        char procPath[64];
        snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", f->fd);
        for (int attempt = 0; attempt < 100; attempt++) {
            std::string name = tempNameFor(f->path, attempt);
            int r = linkat(f->fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH);
            if (r != 0 && errno != EEXIST) r = linkat(AT_FDCWD, procPath, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
            if (r == 0) {
                f->tempPath = name;
                break;
            }
            if (errno != EEXIST) break;
        }
        if (f->tempPath.empty()) {
            f->error = errno;
            discardOutputFile(f);
            return false;
        }
    }
    int fd = f->fd;
    f->fd = -1;
    if (close(fd) != 0 || rename(f->tempPath.c_str(), f->path.c_str()) != 0) {
        f->error = errno;
        discardOutputFile(f);
        return false;
    }
    delete f;
    return true;
}

bool sameFile(const char* a, const char* b) {
    struct stat sa, sb;
    if (stat(a, &sa) != 0 || stat(b, &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}
