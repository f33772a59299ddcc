/*
 * Feeds the parsers from a file or from a caller's buffer through one window, data[pos, end).
 * refillInput moves the unread bytes to the front of the block and reads on behind them; lines,
 * skips and the end test are built on it. Pointers into the window, such as the bounds inputLine
 * hands out, hold only until the next refill. The word and number helpers work on [begin, end)
 * ranges without a terminating zero.
 */
#include "convert/input.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

namespace {

const size_t kBlockSize = (size_t)1 << 20;

// from_chars takes no '+' sign; the text formats may write one.
const char* skipPlus(const char* begin, const char* end) {
    // The plus goes only when something other than a sign follows: "+5" becomes "5", while "+-5"
    // and "++5" keep it and fail in from_chars.
    return end - begin > 1 && *begin == '+' && begin[1] != '-' && begin[1] != '+' ? begin + 1 : begin;
}

}  // namespace

bool openInput(Input* in, const char* path, std::string* error) {
    *in = Input();
#ifdef _WIN32
    struct _stati64 st;
    bool known = _stati64(path, &st) == 0;
    bool folder = known && (st.st_mode & _S_IFDIR);
    bool regular = known && (st.st_mode & _S_IFREG);
#else
    struct stat st;
    bool known = stat(path, &st) == 0;
    bool folder = known && S_ISDIR(st.st_mode);
    bool regular = known && S_ISREG(st.st_mode);
#endif
    // On some platforms fopen succeeds on a folder and only the reads fail, so folders are turned
    // away first.
    if (folder) {
        *error = std::string("Can't read ") + path + ": it is a folder";
        return false;
    }
    in->file = std::fopen(path, "rb");
    if (!in->file) {
        *error = std::string("Can't open ") + path + ": " + std::strerror(errno);
        return false;
    }
    in->block = (uint8_t*)std::malloc(kBlockSize);
    if (!in->block) {
        std::fclose(in->file);
        *in = Input();
        *error = "Not enough memory to read " + std::string(path);
        return false;
    }
    in->capacity = kBlockSize;
    in->data = in->block;
    // Anything but a regular file keeps -1, and inputLeft then answers -1 too.
    if (regular) in->size = (int64_t)st.st_size;
    return true;
}

void openMemoryInput(Input* in, const uint8_t* bytes, size_t size) {
    *in = Input();
    // The bytes stay the caller's and must outlive the input; block stays null, so closeInput
    // frees nothing of theirs.
    in->data = bytes;
    in->end = size;
    in->size = (int64_t)size;
    in->ended = true;
}

void closeInput(Input* in) {
    if (in->file) std::fclose(in->file);
    std::free(in->block);
    *in = Input();
}

bool refillInput(Input* in, size_t k) {
    if (in->end - in->pos >= k) return true;
    if (!in->file || in->ended) return false;
    if (k > in->capacity) {
        size_t capacity = in->capacity;
        while (capacity < k) capacity *= 2;
        // A new block instead of realloc, as only the unread bytes need copying. Capacity doubles:
        // from 1 MiB, a need of 3 MiB gives 4 MiB.
        uint8_t* p = (uint8_t*)std::malloc(capacity);
        if (!p) return false;
        std::memcpy(p, in->block + in->pos, in->end - in->pos);
        std::free(in->block);
        in->block = p;
        in->capacity = capacity;
    } else {
        // The two ranges may overlap, which memcpy does not allow.
        std::memmove(in->block, in->block + in->pos, in->end - in->pos);
    }
    in->data = in->block;
    // offset grows by what pos loses, so inputOffset gives the same answer before and after a
    // refill.
    in->offset += in->pos;
    in->end -= in->pos;
    in->pos = 0;
    while (in->end < k) {
        // Asks for all the free room, not just k, so that later small needs are met from the
        // window. The room is never zero here, since end < k <= capacity; a count of 0 therefore
        // means the end or an error.
        size_t got = std::fread(in->block + in->end, 1, in->capacity - in->end, in->file);
        if (got == 0) {
            in->ended = true;
            in->failed = std::ferror(in->file) != 0;
            return false;
        }
        in->end += got;
    }
    return true;
}

bool inputAtEnd(Input* in) { return in->pos == in->end && !refillInput(in, 1); }

bool inputLine(Input* in, const char** begin, const char** end, bool* tooLong) {
    *tooLong = false;
    size_t searched = 0;
    for (;;) {
        const uint8_t* start = in->data + in->pos;
        size_t have = in->end - in->pos;
        const uint8_t* nl =
            have > searched ? (const uint8_t*)std::memchr(start + searched, '\n', have - searched) : nullptr;
        if (nl || in->ended || !in->file) {
            if (!nl && have == 0) return false;
            size_t length = nl ? (size_t)(nl - start) : have;
            if (length > kMaxLineLength) {
                *tooLong = true;
                return false;
            }
            *begin = (const char*)start;
            *end = (const char*)start + length;
            // Drops one '\r' only; the length limit above still counted it.
            if (*end > *begin && (*end)[-1] == '\r') --*end;
            in->pos += nl ? length + 1 : length;
            return true;
        }
        // Only the bytes the refill adds can hold the end of the line.
        searched = have;
        if (searched > kMaxLineLength) {
            *tooLong = true;
            return false;
        }
        // One byte more than the window holds forces a read, which takes as much as the block has
        // room for.
        refillInput(in, have + 1);
    }
}

bool wordIs(const char* begin, const char* end, const char* word) {
    size_t n = std::strlen(word);
    return (size_t)(end - begin) == n && std::memcmp(begin, word, n) == 0;
}

bool wordIsNoCase(const char* begin, const char* end, const char* word) {
    // Only the text is lowered, so word must be given in lower case.
    for (; begin < end && *word; begin++, word++) {
        char c = *begin;
        if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
        if (c != *word) return false;
    }
    return begin == end && !*word;
}

bool parseFloat(const char* begin, const char* end, float* value) {
    begin = skipPlus(begin, end);
    std::from_chars_result r = std::from_chars(begin, end, *value);
    return r.ec == std::errc() && r.ptr == end;
}

bool parseDouble(const char* begin, const char* end, double* value) {
    begin = skipPlus(begin, end);
    std::from_chars_result r = std::from_chars(begin, end, *value);
    return r.ec == std::errc() && r.ptr == end;
}

bool parseInteger(const char* begin, const char* end, int64_t* value) {
    begin = skipPlus(begin, end);
    // "3.0" stops at the point, so r.ptr falls short of end and the word is refused.
    std::from_chars_result r = std::from_chars(begin, end, *value);
    return r.ec == std::errc() && r.ptr == end;
}

std::string quoted(const char* begin, const char* end) {
    std::string s = "\"";
    for (const char* p = begin; p < end && p < begin + 40; p++) s += (*p >= 32 && *p < 127) ? *p : '?';
    if (end - begin > 40) s += "...";
    return s + "\"";
}

bool inputSkip(Input* in, uint64_t n) {
    while (n > 0) {
        // Needs one byte at a time, so a skip longer than the block does not enlarge it.
        if (in->pos == in->end && !refillInput(in, 1)) return false;
        size_t step = in->end - in->pos;
        if (step > n) step = (size_t)n;
        in->pos += step;
        n -= step;
    }
    return true;
}
