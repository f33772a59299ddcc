// Keyword matching shared by the PLY header and the command line.
#pragma once
#include <cmath>
#include <cstdlib>

// Whether text begins with prefix, letters compared without regard to case.
// ASCII only, so no locale changes what matches.
inline bool startsWithNoCase(const char* text, const char* prefix) {
    for (; *prefix; text++, prefix++) {
        char a = *text, b = *prefix;
        if (a >= 'A' && a <= 'Z') a = (char)(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = (char)(b - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

// Whether the word [b, e) is word, letters compared without regard to case.
inline bool sameWordNoCase(const char* b, const char* e, const char* word) {
    const char* w = word;
    while (*w) w++;
    return e - b == w - word && startsWithNoCase(b, word);
}

// The text as a decimal number, rounded to single precision: an optional
// sign, digits with an optional point, an optional exponent, and nothing
// else. False for anything else (hexadecimal, "inf", "nan", trailing
// characters, an empty text) and for a value beyond float's range.
inline bool parseDecimalFloat(const char* text, float* value) {
    const char* p = text;
    if (*p == '+' || *p == '-') p++;
    int digits = 0;
    while (*p >= '0' && *p <= '9') p++, digits++;
    if (*p == '.') {
        p++;
        while (*p >= '0' && *p <= '9') p++, digits++;
    }
    if (digits == 0) return false;
    if (*p == 'e' || *p == 'E') {
        p++;
        if (*p == '+' || *p == '-') p++;
        if (!(*p >= '0' && *p <= '9')) return false;
        while (*p >= '0' && *p <= '9') p++;
    }
    if (*p != 0) return false;
    // The grammar checked, the C library converts (no locale here: the
    // programs keep the "C" one, whose point is '.').
    const float v = (float)std::strtod(text, nullptr);
    if (!std::isfinite(v)) return false;
    *value = v;
    return true;
}
