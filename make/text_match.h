// Keyword matching shared by the PLY header and the command line.
#pragma once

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
