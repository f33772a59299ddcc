// Files larger than 4 GiB read through C streams at any offset, and folders
// made on demand: the few calls whose names differ between systems.
#pragma once
#include <cerrno>
#include <cstdint>
#include <cstdio>

#include <sys/stat.h>
#ifdef _WIN32
#include <direct.h>
#endif

inline bool seekFile(std::FILE* file, int64_t offset) {
#ifdef _WIN32
    return _fseeki64(file, offset, SEEK_SET) == 0;
#else
    return fseeko(file, (off_t)offset, SEEK_SET) == 0;
#endif
}

// -1 when the position cannot be learned.
inline int64_t tellFile(std::FILE* file) {
#ifdef _WIN32
    return _ftelli64(file);
#else
    return (int64_t)ftello(file);
#endif
}

// Creates the folder unless it exists; false when there is no folder there
// afterwards.
inline bool makeFolder(const char* path) {
#ifdef _WIN32
    if (_mkdir(path) != 0 && errno != EEXIST) return false;
    struct _stat64 st;
    return _stat64(path, &st) == 0 && (st.st_mode & _S_IFDIR) != 0;
#else
    if (mkdir(path, 0777) != 0 && errno != EEXIST) return false;
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
#endif
}
