#include "platform/output_file.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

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

// This machine's name as temporaries carry it: a process of another
// machine sharing the folder is never judged by this one's process ids.
const std::string& hostName() {
    static const std::string name = [] {
        char text[256] = {0};
        std::string host = gethostname(text, sizeof text - 1) == 0 && text[0] ? text : "localhost";
        for (char& c : host)
            if (c == '/') c = '_';
        return host;
    }();
    return name;
}

std::string baseOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A fresh name beside the target for the temporary: .NAME.tmpPID.N.HOST.
std::string tempNameFor(const std::string& path, int attempt) {
    char suffix[64];
    snprintf(suffix, sizeof suffix, ".tmp%ld.%d.", (long)getpid(), attempt);
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    return dir + "." + baseOf(path) + suffix + hostName();
}

bool allDigits(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// The process id in the name of a temporary of ours for the target named
// base, written on this machine; 0 when the name is no such temporary.
long writerOf(const std::string& name, const std::string& base) {
    const std::string head = "." + base + ".tmp", tail = "." + hostName();
    if (name.size() <= head.size() + tail.size() || name.compare(0, head.size(), head) != 0 ||
        name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
        return 0;
    const std::string middle = name.substr(head.size(), name.size() - head.size() - tail.size());
    const size_t dot = middle.find('.');
    if (dot == std::string::npos || !allDigits(middle.substr(0, dot)) || !allDigits(middle.substr(dot + 1))) return 0;
    return strtol(middle.substr(0, dot).c_str(), nullptr, 10);
}

// A run killed while it wrote a named temporary (where the file system has
// no unnamed ones) leaves it behind. Each folder is listed once a process:
// the temporaries of this machine's other processes found there are
// removed, target by target as outputs are opened, once their writer is
// gone.
struct LeftTemporaries {
    std::mutex lock;
    std::map<std::string, std::vector<std::string>> byFolder;  // names of others' temporaries
};

void removeStaleTemporaries(const std::string& target) {
    static LeftTemporaries* left = new LeftTemporaries;  // kept to the end, for threads still writing
    const std::string folder = folderOf(target), base = baseOf(target);
    std::lock_guard<std::mutex> hold(left->lock);
    auto found = left->byFolder.find(folder);
    if (found == left->byFolder.end()) {
        std::vector<std::string> names;
        const std::string tail = "." + hostName();
        if (DIR* d = opendir(folder.c_str())) {
            while (dirent* e = readdir(d)) {
                const std::string name = e->d_name;
                if (name.size() > tail.size() && name[0] == '.' && name.find(".tmp") != std::string::npos &&
                    name.compare(name.size() - tail.size(), tail.size(), tail) == 0)
                    names.push_back(name);
            }
            closedir(d);
        }
        found = left->byFolder.emplace(folder, std::move(names)).first;
    }
    std::vector<std::string>& names = found->second;
    const int error = errno;
    for (size_t i = 0; i < names.size();) {
        const long pid = writerOf(names[i], base);
        // Gone: no such process. A process that is there, or one we may not
        // signal, may still be writing.
        if (pid > 0 && pid != (long)getpid() && kill((pid_t)pid, 0) != 0 && errno == ESRCH) {
            unlink((folder + "/" + names[i]).c_str());
            names.erase(names.begin() + (std::ptrdiff_t)i);
            continue;
        }
        i++;
    }
    errno = error;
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
    if (!exists || S_ISREG(st.st_mode)) removeStaleTemporaries(target);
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
