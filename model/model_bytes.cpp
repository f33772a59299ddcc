/*
 * Supplies a model's bytes in two ways. MappedFile::open checks the size through a first handle,
 * then opens the file again and maps it; the object owns view and handle until it is destroyed.
 * ResidentRanges reserves a buffer of the full size, and add copies pieces to their final offsets
 * while keeping a merged list of ranges, which holds searches.
 */
#include "model/model_bytes.h"

#include "model/fragment_check.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LUMVEK_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
// GCC announces the sanitizer with this macro, Clang through __has_feature; should both apply, the
// identical second definition is allowed.
#define LUMVEK_ASAN 1
#endif
#ifdef LUMVEK_ASAN
#include <sanitizer/asan_interface.h>
#define POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define POISON(p, n) ((void)(p), (void)(n))
#define UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace {

void warn(const std::string& text) { showMessage(text.c_str(), "Lumvek", MESSAGE_WARNING); }

// Null after a failure the user has been told of; the handle stays the caller's to close.
const uint8_t* mapFileReadOnly(FileHandle file, int64_t size) {
    MappedView m = mapWholeFile(file, size);
    char text[64];
    if (m.status == MAP_NO_OBJECT) {
        std::snprintf(text, sizeof text, "Mapping Error: %d", m.errorCode);
        showMessage(text, nullptr, MESSAGE_PLAIN);
        return nullptr;
    }
    if (m.status == MAP_NO_VIEW) {
        std::snprintf(text, sizeof text, "Can't Allocate Memory! (%d)\n", m.errorCode);
        showMessage(text, nullptr, MESSAGE_ERROR);
        return nullptr;
    }
    return m.data;
}

// Subtracting after the first test keeps a huge length from wrapping around. With size 100, offset
// 90 and length 20, 20 exceeds the 10 bytes left. size must not be negative.
bool within(uint64_t offset, uint64_t length, int64_t size) {
    return offset <= (uint64_t)size && length <= (uint64_t)size - offset;
}

}  // namespace

std::unique_ptr<MappedFile> MappedFile::open(const char* path) {
    const std::string name = path;
    FileHandle probe = openFileRead(path, FILE_PROBE);
    if (probe == NO_FILE) {
        warn("Couldn't open " + name);
        return nullptr;
    }
    int64_t size = -1;
    if (!::fileSize(probe, &size)) size = -1;
    const FileCheck check = checkFileSize(size);
    closeFile(probe);
    if (check != CHECK_OK) {
        warn(viewerCheckMessage(check, name));
        return nullptr;
    }

    FileHandle file = openFileRead(path, FILE_RANDOM_ACCESS);
    if (file == NO_FILE) {
        warn("Couldn't open " + name);
        return nullptr;
    }
    const uint8_t* view = mapFileReadOnly(file, size);
    // No MappedFile owns the handle yet, so it has to be closed here.
    if (!view) {
        closeFile(file);
        return nullptr;
    }
    std::unique_ptr<MappedFile> f(new MappedFile);
    f->data_ = view;
    f->size_ = size;
    f->complete_ = true;
    f->file_ = file;
    return f;
}

MappedFile::~MappedFile() {
    unmapView(data_, size_);
    closeFile(file_);
}

bool MappedFile::holds(uint64_t offset, uint64_t length) const { return within(offset, length, size_); }

ResidentRanges::ResidentRanges(int64_t size) : buffer_(new uint8_t[size > 0 ? (size_t)size : 1]) {
    data_ = buffer_.get();
    size_ = size > 0 ? size : 0;
    POISON(buffer_.get(), (size_t)size_);
}

// Runs before buffer_ is released, so the allocator gets the memory back without the poison set
// here.
ResidentRanges::~ResidentRanges() { UNPOISON(buffer_.get(), (size_t)size_); }

bool ResidentRanges::add(uint64_t offset, const void* bytes, uint64_t length) {
    if (!within(offset, length, size_)) return false;
    if (length == 0) return true;
    // The poison covers 8-byte granules: a range that starts within one
    // makes the granule's bytes before it readable too, never the reverse.
    UNPOISON(buffer_.get() + offset, (size_t)length);
    std::memcpy(buffer_.get() + offset, bytes, (size_t)length);
    // Merge with every range it overlaps or touches.
    uint64_t begin = offset, end = offset + length;
    // The strict comparison keeps a range that ends exactly at begin. Adding [10, 20) to [0, 10)
    // and [20, 30) takes in both and leaves [0, 30).
    auto first = std::lower_bound(ranges_.begin(), ranges_.end(), begin,
                                  [](const ByteRange& r, uint64_t at) { return r.offset + r.length < at; });
    auto last = first;
    while (last != ranges_.end() && last->offset <= end) {
        begin = std::min(begin, last->offset);
        end = std::max(end, last->offset + last->length);
        ++last;
    }
    first = ranges_.erase(first, last);
    ranges_.insert(first, {begin, end - begin});
    return true;
}

bool ResidentRanges::holds(uint64_t offset, uint64_t length) const {
    if (!within(offset, length, size_)) return false;
    // The last range that starts at or before offset.
    auto after = std::upper_bound(ranges_.begin(), ranges_.end(), offset,
                                  [](uint64_t at, const ByteRange& r) { return at < r.offset; });
    if (after == ranges_.begin()) return length == 0;
    const ByteRange& r = *(after - 1);
    // One range is enough to look at: stored ranges never touch, so a request reaching past the
    // end of this one meets a gap.
    return offset + length <= r.offset + r.length;
}
