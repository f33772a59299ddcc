/*
 * Turns the command line text into a StartupSettings. parseCommandLine has splitCommandLine cut
 * the text into words, then walks them once from left to right, so a repeated option keeps its
 * last value. Malformed input raises no error: numbers are clamped or become 0.
 */
#include "win32/command_line.h"

#include <cmath>
#include <cstdlib>

const char* const COMMAND_LINE_HELP =
    "Lumvek Help (Command Line Options)\n"
    "                  \t-nospin:Disables Auto-spin\n"
    "                  \t-help,-?: Display this screen\n"
    "                  \t-framerate <float>:set initial framerate\n"
    "                  \t-x, -y, -w, -h <int>: Specify initial window dimensions";
const char* const COMMAND_LINE_HELP_CAPTION = "Lumvek Command Line Help";

namespace {

bool sameWord(const std::string& word, const char* option) {
    // Only the word is lowered, so the option must be given in lower case. Both must end together,
    // or "-no" would match "-nospin".
    size_t i = 0;
    for (; i < word.size() && option[i]; i++) {
        char c = word[i];
        if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
        if (c != option[i]) return false;
    }
    return i == word.size() && !option[i];
}

int32_t readInteger(const std::string& word) {
    // Read wider than the result so that the clamp sees the excess: 3000000000 gives 2147483647.
    const long long v = std::strtoll(word.c_str(), nullptr, 10);
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return (int32_t)v;
}

float readFrameRate(const std::string& word) {
    const float v = std::strtof(word.c_str(), nullptr);
    // strtof accepts "inf" and "nan", hence the finite test.
    return std::isfinite(v) && v > 0 ? v : 0.0f;
}

}  // namespace

std::vector<std::string> splitCommandLine(const char* text) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false, quoted = false;
    for (const char* p = text ? text : ""; *p; p++) {
        if (*p == '"') {
            quoted = !quoted;
            // Set by the quote itself, so that "" still yields a word, an empty one.
            inWord = true;
        } else if (*p == ' ' && !quoted) {
            if (inWord) words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += *p;
            inWord = true;
        }
    }
    if (inWord) words.push_back(word);
    return words;
}

int32_t windowSide(int32_t clientSide, int32_t decoration) {
    const int32_t side = clientSide < 1 ? 1 : clientSide > MAX_CLIENT_SIDE ? MAX_CLIENT_SIDE : clientSide;
    return side + decoration;
}

StartupSettings parseCommandLine(const char* text) {
    StartupSettings s;
    const std::vector<std::string> words = splitCommandLine(text);
    for (size_t i = 0; i < words.size(); i++) {
        const std::string& w = words[i];
        if (sameWord(w, "-nospin")) {
            s.noSpin = true;
            continue;
        }
        if (sameWord(w, "-help") || sameWord(w, "-?")) {
            // Settings read so far are kept; later words are not looked at.
            s.help = true;
            return s;
        }
        const bool valueOption =
            sameWord(w, "-x") || sameWord(w, "-y") || sameWord(w, "-w") || sameWord(w, "-h") || sameWord(w, "-framerate");
        if (valueOption) {
            if (i + 1 == words.size()) break;
            // In "-w -h 300" the width takes "-h", which reads as 0, and 300 becomes the model
            // file.
            const std::string& v = words[++i];
            if (sameWord(w, "-x"))
                s.x = readInteger(v);
            else if (sameWord(w, "-y"))
                s.y = readInteger(v);
            else if (sameWord(w, "-w"))
                s.clientWidth = readInteger(v);
            else if (sameWord(w, "-h"))
                s.clientHeight = readInteger(v);
            else
                s.frameRate = readFrameRate(v);
            continue;
        }
        // An unknown option such as "-foo" also ends up here as the model's name.
        s.modelNamed = true;
        s.modelFile = w;
    }
    return s;
}
