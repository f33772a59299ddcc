// A forward-only reader of an input file or of bytes in memory: a window of
// contiguous bytes that the parsers decode in place, refilled from the file
// in large blocks, lines for the text formats, and strict decimal numbers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

struct Input {
    std::FILE* file = nullptr;      // null: all bytes are in memory
    const uint8_t* data = nullptr;  // the window is data[pos, end)
    size_t pos = 0, end = 0;
    uint8_t* block = nullptr;
    size_t capacity = 0;
    uint64_t offset = 0;  // input offset of data[0]
    int64_t size = -1;    // all bytes of the input; -1 when unknown (a pipe)
    bool ended = false;   // the file has nothing more to give
    bool failed = false;  // a read error, not the end of the file
    bool outOfMemory = false;  // the window could not grow to what was asked
};

// False with a message when the file cannot be opened for reading.
bool openInput(Input* in, const char* path, std::string* error);
void openMemoryInput(Input* in, const uint8_t* bytes, size_t size);
void closeInput(Input* in);

bool refillInput(Input* in, size_t k);
// Makes k contiguous bytes available at data + pos; false when the input
// ends first.
inline bool inputNeed(Input* in, size_t k) { return in->end - in->pos >= k || refillInput(in, k); }
inline uint64_t inputOffset(const Input* in) { return in->offset + in->pos; }
// Bytes left after the window's position, or -1 when the size is unknown.
inline int64_t inputLeft(const Input* in) { return in->size < 0 ? -1 : in->size - (int64_t)inputOffset(in); }
// True when nothing is left after the position.
bool inputAtEnd(Input* in);
// Moves past a UTF-8 byte-order mark at the position, which some editors
// write before text; true when there was one.
bool skipByteOrderMark(Input* in);

// The next line without its '\n' or "\r\n", at most maxLength bytes;
// false at the end of the input or when *tooLong.
bool inputLine(Input* in, const char** begin, const char** end, bool* tooLong);
const size_t kMaxLineLength = (size_t)16 << 20;

inline bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }
// The next blank-separated word of [*p, end) in [*wordBegin, *wordEnd);
// false when only blanks are left. Moves *p past the word.
inline bool nextWord(const char** p, const char* end, const char** wordBegin, const char** wordEnd) {
    const char* s = *p;
    while (s < end && isBlank(*s)) s++;
    if (s == end) {
        *p = s;
        return false;
    }
    *wordBegin = s;
    while (s < end && !isBlank(*s)) s++;
    *wordEnd = *p = s;
    return true;
}
bool wordIs(const char* begin, const char* end, const char* word);
bool wordIsNoCase(const char* begin, const char* end, const char* word);

// The whole of [begin, end) as a decimal number, rounded once to the type
// (a number too small for it becomes a zero of its sign); false for anything
// else: empty, trailing characters, or beyond the type's range, which sets
// *tooLarge when given.
bool parseFloat(const char* begin, const char* end, float* value, bool* tooLarge = nullptr);
bool parseDouble(const char* begin, const char* end, double* value, bool* tooLarge = nullptr);
bool parseInteger(const char* begin, const char* end, int64_t* value);

// A word for a message: at most 40 bytes of it, printable.
std::string quoted(const char* begin, const char* end);

// Moves past n bytes; false when the input ends first.
bool inputSkip(Input* in, uint64_t n);
