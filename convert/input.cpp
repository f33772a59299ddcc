/*
 * Serves an input as a window, data[pos, end), that parsers read in place and step through by
 * raising pos. A file's window lies in a malloc'd block that refillInput compacts, grows and
 * fills; a memory input points at the caller's bytes and has no file, so a refill beyond them just
 * fails. Since a refill may move or free the block, pointers into the window, the line from
 * inputLine among them, last only until the next call that may refill.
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
    // "+-5" and "++5" keep their first sign, so that from_chars rejects them; with the '+'
    // dropped, "+-5" would pass as -5.
    return end - begin > 1 && *begin == '+' && begin[1] != '-' && begin[1] != '+' ? begin + 1 : begin;
}

// Of a well-formed decimal number that from_chars found out of range:
// whether it is too small for the type rather than too large, from the
// position of its first significant digit and its exponent.
bool belowOne(const char* p, const char* end) {
    if (p < end && (*p == '-' || *p == '+')) p++;
    int64_t lead = 0;  // the power of ten of the first significant digit, plus one
    bool significant = false;
    for (; p < end && *p >= '0' && *p <= '9'; p++)
        if (significant || *p != '0') {
            significant = true;
            lead++;
        }
    if (p < end && *p == '.')
        for (p++; p < end && *p >= '0' && *p <= '9' && !significant; p++) {
            if (*p != '0') significant = true;
            else lead--;
        }
    while (p < end && *p >= '0' && *p <= '9') p++;
    int64_t exponent = 0;
    if (p < end && (*p == 'e' || *p == 'E')) {
        p++;
        const bool negative = p < end && *p == '-';
        if (p < end && (*p == '-' || *p == '+')) p++;
        // The cap keeps a long run of exponent digits from overflowing: the value stays below
        // 10000000000.
        for (; p < end && *p >= '0' && *p <= '9'; p++)
            if (exponent < 1000000000) exponent = 10 * exponent + (*p - '0');
        if (negative) exponent = -exponent;
    }
    // "12e400" has lead 2 and exponent 400, a sum of 402: too large. "0.001e-400" has lead -2, a
    // sum of -402: too small.
    return lead + exponent <= 0;
}

template <typename T>
bool parseReal(const char* begin, const char* end, T* value, bool* tooLarge) {
    begin = skipPlus(begin, end);
    std::from_chars_result r = std::from_chars(begin, end, *value);
    if (tooLarge) *tooLarge = false;
    // An empty range also gives ptr == end; its invalid_argument is what rejects it.
    if (r.ptr != end || (r.ec != std::errc() && r.ec != std::errc::result_out_of_range)) return false;
    if (r.ec == std::errc()) return true;
    // from_chars gives a range error only when the rounded value would be
    // zero or infinite: the first is a zero, as every reader rounds it.
    if (belowOne(begin, end)) {
        *value = *begin == '-' ? -(T)0 : (T)0;
        return true;
    }
    if (tooLarge) *tooLarge = true;
    return false;
}

}  // namespace

// Every failure leaves *in empty, with nothing to close. An Input still open must be closed before
// it is passed here, as the reset would lose its file and block.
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
    // On Linux fopen opens a folder and only reading it fails, so a folder is told apart here.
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
    // A pipe or device may report a size that its bytes do not match, so its size stays at -1.
    if (regular) in->size = (int64_t)st.st_size;
    return true;
}

// The bytes are not copied: they must outlive the Input.
void openMemoryInput(Input* in, const uint8_t* bytes, size_t size) {
    *in = Input();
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
    // From a capacity of 1 MB, a k of 3 MB doubles it twice, to 4 MB. Only the unread bytes are
    // copied over.
    if (k > in->capacity) {
        size_t capacity = in->capacity;
        while (capacity < k) capacity *= 2;
        uint8_t* p = (uint8_t*)std::malloc(capacity);
        if (!p) {
            // Setting ended too stops later calls from trying again; the unread bytes stay where
            // they were.
            in->outOfMemory = in->ended = true;
            return false;
        }
        std::memcpy(p, in->block + in->pos, in->end - in->pos);
        std::free(in->block);
        in->block = p;
        in->capacity = capacity;
    } else {
        std::memmove(in->block, in->block + in->pos, in->end - in->pos);
    }
    in->data = in->block;
    // offset takes up pos before pos is zeroed, so inputOffset stays the same: offset 0 and pos
    // 1000 become 1000 and 0.
    in->offset += in->pos;
    in->end -= in->pos;
    in->pos = 0;
    while (in->end < k) {
        // Asks for all the free room, not just k, so that many small requests share one large
        // read.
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

bool skipByteOrderMark(Input* in) {
    inputNeed(in, 3);
    const uint8_t* p = in->data + in->pos;
    if (in->end - in->pos < 3 || p[0] != 0xEF || p[1] != 0xBB || p[2] != 0xBF) return false;
    in->pos += 3;
    return true;
}

bool inputLine(Input* in, const char** begin, const char** end, bool* tooLong) {
    *tooLong = false;
    size_t searched = 0;
    for (;;) {
        const uint8_t* start = in->data + in->pos;
        size_t have = in->end - in->pos;
        const uint8_t* nl =
            have > searched ? (const uint8_t*)std::memchr(start + searched, '\n', have - searched) : nullptr;
        // A last line without '\n' counts as a line; "a\n" gives one line, not a second empty one.
        if (nl || in->ended || !in->file) {
            if (!nl && have == 0) return false;
            size_t length = nl ? (size_t)(nl - start) : have;
            if (length > kMaxLineLength) {
                *tooLong = true;
                return false;
            }
            *begin = (const char*)start;
            *end = (const char*)start + length;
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
        // The result can be ignored: a failed refill sets ended, and the next pass hands out what
        // is left.
        refillInput(in, have + 1);
    }
}

bool wordIs(const char* begin, const char* end, const char* word) {
    size_t n = std::strlen(word);
    return (size_t)(end - begin) == n && std::memcmp(begin, word, n) == 0;
}

// Only the input's letters are folded, so word must be in lower case.
bool wordIsNoCase(const char* begin, const char* end, const char* word) {
    for (; begin < end && *word; begin++, word++) {
        char c = *begin;
        if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
        if (c != *word) return false;
    }
    return begin == end && !*word;
}

bool parseFloat(const char* begin, const char* end, float* value, bool* tooLarge) {
    return parseReal(begin, end, value, tooLarge);
}

bool parseDouble(const char* begin, const char* end, double* value, bool* tooLarge) {
    return parseReal(begin, end, value, tooLarge);
}

bool parseInteger(const char* begin, const char* end, int64_t* value) {
    begin = skipPlus(begin, end);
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
    // Refilling for a single byte keeps the block from growing, however large n is. On failure the
    // position has moved to the end of what could be read.
    while (n > 0) {
        if (in->pos == in->end && !refillInput(in, 1)) return false;
        size_t step = in->end - in->pos;
        if (step > n) step = (size_t)n;
        in->pos += step;
        n -= step;
    }
    return true;
}
