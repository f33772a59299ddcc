// Where a model's bytes are: a file mapped whole, or the byte ranges of one
// that have arrived so far (a viewer that fetches a file piece by piece).
// The walks decode nodes in place through data(); when not all bytes are
// there they ask holds() before reading a group and leave groups that have
// not arrived for a later frame.
#pragma once
#include "platform/platform.h"

#include <cstdint>
#include <memory>
#include <vector>

struct ByteRange {
    uint64_t offset;
    uint64_t length;
};

class ModelBytes {
public:
    virtual ~ModelBytes() = default;
    const uint8_t* data() const { return data_; }
    int64_t size() const { return size_; }
    // Every byte is there for good: the walks need not ask.
    bool complete() const { return complete_; }
    // Whether all of [offset, offset + length) is there; false for a range
    // reaching past the end.
    virtual bool holds(uint64_t offset, uint64_t length) const = 0;

    ModelBytes(const ModelBytes&) = delete;
    ModelBytes& operator=(const ModelBytes&) = delete;

protected:
    ModelBytes() = default;
    const uint8_t* data_ = nullptr;
    int64_t size_ = 0;
    bool complete_ = false;
};

// A file mapped read-only, held open while it is shown. A file cut short
// under the mapping is found by the walks' guard (runGuardingViews).
class MappedFile final : public ModelBytes {
public:
    // Null when the file can't be opened or mapped; the user has been told
    // why.
    static std::unique_ptr<MappedFile> open(const char* path);
    ~MappedFile() override;
    bool holds(uint64_t offset, uint64_t length) const override;

private:
    MappedFile() = default;
    FileHandle file_ = NO_FILE;
};

// A file of `size` bytes of which the ranges added so far are there. Bytes
// not yet there are poisoned for AddressSanitizer, so that a walk reading
// one is an error in a sanitized build.
class ResidentRanges final : public ModelBytes {
public:
    explicit ResidentRanges(int64_t size);
    ~ResidentRanges() override;
    // Copies bytes that arrived for [offset, offset + length); false, with
    // nothing copied, for a range outside the file.
    bool add(uint64_t offset, const void* bytes, uint64_t length);
    bool holds(uint64_t offset, uint64_t length) const override;
    // Sorted, disjoint and apart.
    const std::vector<ByteRange>& ranges() const { return ranges_; }

private:
    std::unique_ptr<uint8_t[]> buffer_;
    std::vector<ByteRange> ranges_;
};
