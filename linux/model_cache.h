// The models LumvekView builds from scans, kept under
// $XDG_CACHE_HOME/lumvek (default ~/.cache/lumvek) as <key>.lv. The key
// stands for the scan as it is now: its device, inode, size, modification
// and change times and a digest of its head and of samples through it, so
// a changed file gets a new key. An entry appears by a rename once its
// model is complete; builds work in a folder of their own beside the
// entries, named by their process id, which the next start sweeps away
// when that process has gone.
#pragma once
#include <cstdint>
#include <string>

const uint64_t kModelCacheLimit = 10ull << 30;  // bytes of all entries together

// The cache folder, made when missing; empty with *error when it can't be.
std::string modelCacheFolder(std::string* error);

// The entry a scan's model has or would have; false with *error when the
// scan can't be read.
bool modelCacheEntry(const std::string& folder, const std::string& scan, std::string* entry, std::string* error);

// True when the entry exists; it then counts as used now.
bool useModelCacheEntry(const std::string& entry);

// Removes the least recently used entries until those left, with `keep`
// among them, hold at most `limit` bytes; and the build folders of
// processes that have ended.
void trimModelCache(const std::string& folder, uint64_t limit, const std::string& keep);
