/*
 * Turns a scan into the path of its cached model and keeps the folder of those models within a
 * byte limit. The functions share no variables: a caller gets the folder first, passes it on to
 * get an entry's path, and can then test that path. What links them is the file system, since
 * testing an entry stamps its modification time and trimming sorts by that stamp to choose what
 * goes first. Errors come back as text with an empty or false result.
 */
#include "linux/model_cache.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Head and samples come to at most 128 KiB, so a scan of many gigabytes is keyed as fast as a
// small one.
const int64_t kHeadBytes = 64 << 10;
const int64_t kSampleBytes = 4 << 10;
const int kSamples = 16;

// An existing folder passes mkpath, so access decides whether entries can be created in it.
bool makeFolder(const std::string& path) {
    return QDir().mkpath(QFile::decodeName(path.c_str())) && access(path.c_str(), W_OK | X_OK) == 0;
}

// A file that ends early is no error: the bytes found are hashed. A read error returns false and
// leaves its reason in errno.
bool readAt(int fd, int64_t offset, int64_t length, QCryptographicHash* hash) {
    std::vector<char> bytes((size_t)length);
    int64_t got = 0;
    while (got < length) {
        const ssize_t n = pread(fd, bytes.data() + got, (size_t)(length - got), (off_t)(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        got += n;
    }
    hash->addData(QByteArrayView(bytes.data(), (qsizetype)got));
    return true;
}

// Build folders are named .build-<pid>-XXXXXX.
bool buildFolderOfEndedProcess(const char* name) {
    if (std::strncmp(name, ".build-", 7) != 0) return false;
    char* end = nullptr;
    const long pid = std::strtol(name + 7, &end, 10);
    if (end == name + 7 || *end != '-' || pid <= 0) return false;
    // Signal 0 only tests for the process. EPERM means it exists under another user, so only ESRCH
    // counts as ended.
    return kill((pid_t)pid, 0) != 0 && errno == ESRCH;
}

}  // namespace

std::string modelCacheFolder(std::string* error) {
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    std::string base;
    if (xdg && xdg[0] == '/')
        base = xdg;
    else if (home && home[0])
        base = std::string(home) + "/.cache";
    else {
        *error = "neither XDG_CACHE_HOME nor HOME is set";
        return std::string();
    }
    const std::string folder = base + "/lumvek";
    if (!makeFolder(folder)) {
        *error = "can't make the folder " + folder;
        return std::string();
    }
    return folder;
}

bool modelCacheEntry(const std::string& folder, const std::string& scan, std::string* entry, std::string* error) {
    const int fd = open(scan.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *error = fd < 0 ? std::strerror(errno) : "not a file";
        if (fd >= 0) close(fd);
        return false;
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Seven values of one type leave no padding, so no undefined bytes reach the hash.
    const int64_t identity[] = {(int64_t)st.st_dev,         (int64_t)st.st_ino,         (int64_t)st.st_size,
                                (int64_t)st.st_mtim.tv_sec, (int64_t)st.st_mtim.tv_nsec, (int64_t)st.st_ctim.tv_sec,
                                (int64_t)st.st_ctim.tv_nsec};
    hash.addData(QByteArrayView(reinterpret_cast<const char*>(identity), sizeof identity));
    const int64_t size = (int64_t)st.st_size;
    bool ok = readAt(fd, 0, std::min(size, kHeadBytes), &hash);
    // Samples spread evenly through the rest, the last one at the end.
    if (size > kHeadBytes)
        for (int i = 0; ok && i < kSamples; i++) {
            // For 1048576 bytes the samples run from 65536 (i = 0) to 1044480 (i = 15), which is
            // 4096 before the end. For 66000 bytes the formula falls below the head, so the start
            // is held at 65536 and each sample reads the same last 464 bytes.
            const int64_t at = kHeadBytes + (size - kHeadBytes - kSampleBytes) * i / (kSamples - 1);
            ok = readAt(fd, std::max(kHeadBytes, at), std::min(kSampleBytes, size - kHeadBytes), &hash);
        }
    close(fd);
    if (!ok) {
        *error = std::strerror(errno);
        return false;
    }
    *entry = folder + "/" + hash.result().toHex().left(40).toStdString() + ".lv";
    return true;
}

bool useModelCacheEntry(const std::string& entry) {
    struct stat st;
    if (stat(entry.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    // The modification time is the time of last use; the access time may not be kept.
    utimensat(AT_FDCWD, entry.c_str(), nullptr, 0);
    return true;
}

// `keep` counts towards the total but is never removed, so the total can stay above the limit when
// that entry alone exceeds it. With a limit of 10, entries of 4 and 5 from oldest to newest and a
// kept one of 3, the total of 12 drops to 8 and the 5 stays.
void trimModelCache(const std::string& folder, uint64_t limit, const std::string& keep) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) return;
    struct Entry {
        std::string path;
        uint64_t bytes;
        struct timespec used;
    };
    std::vector<Entry> entries;
    uint64_t total = 0;
    while (struct dirent* d = readdir(dir)) {
        const std::string path = folder + "/" + d->d_name;
        if (buildFolderOfEndedProcess(d->d_name)) {
            QDir(QFile::decodeName(path.c_str())).removeRecursively();
            continue;
        }
        const size_t length = std::strlen(d->d_name);
        struct stat st;
        // The length test comes first because the suffix comparison would otherwise start before
        // the name.
        if (length < 4 || std::strcmp(d->d_name + length - 3, ".lv") != 0 || d->d_name[0] == '.' ||
            stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        entries.push_back({path, (uint64_t)st.st_size, st.st_mtim});
        total += (uint64_t)st.st_size;
    }
    closedir(dir);
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.used.tv_sec != b.used.tv_sec) return a.used.tv_sec < b.used.tv_sec;
        if (a.used.tv_nsec != b.used.tv_nsec) return a.used.tv_nsec < b.used.tv_nsec;
        return a.path < b.path;
    });
    for (const Entry& e : entries) {
        if (total <= limit) break;
        if (e.path == keep) continue;
        // An entry that can't be removed still counts, so the loop goes on to the next oldest.
        if (unlink(e.path.c_str()) == 0) total -= e.bytes;
    }
}
