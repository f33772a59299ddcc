/*
 * Reads the command line in one pass from left to right into a ViewOptions that keeps its earlier
 * values wherever no option sets them. A word is a flag, an option that takes the next word as its
 * value, or else the model path. The window and frame rate values pass through helpers that bend
 * bad input to something usable, while readDriver refuses it and ends the parse with an error.
 */
#include "linux/view_options.h"

#include "render/splat_driver.h"

#include <strings.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

const char* const VIEW_HELP =
    "Lumvek Help (Command Line Options)\n"
    "                  \t-nospin:Disables Auto-spin\n"
    "                  \t-help,-?: Display this screen\n"
    "                  \t-framerate <float>:set initial framerate\n"
    "                  \t-x, -y, -w, -h <int>: Specify initial window dimensions\n"
    "                  \t-driver <int>: drawing method 0 to 12 (default 0, OpenGL points; 8 the software z-buffer)\n";

namespace {

const int kMaxWindowSide = 16384;

bool is(const char* word, const char* option) { return strcasecmp(word, option) == 0; }

// Leading blanks, a sign and digits; a word without digits reads as 0.
int leadingInt(const char* text) {
    errno = 0;
    // strtol stops at the first other character and saturates on overflow, so "12px" gives 12 and
    // "99999999999999999999" ends at INT_MAX.
    const long v = std::strtol(text, nullptr, 10);
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return (int)v;
}

// A word that is not a positive finite number reads as 0, the default.
float leadingFrameRate(const char* text) {
    const float v = std::strtof(text, nullptr);
    // strtof also takes "nan" and "inf", and overflows "1e99" to infinity; none of them may pass
    // as a rate.
    return std::isfinite(v) && v > 0 ? v : 0.0f;
}

int windowSide(const char* text) {
    const int v = leadingInt(text);
    return v < 1 ? 1 : v > kMaxWindowSide ? kMaxWindowSide : v;
}

bool readDriver(const char* text, int* driver) {
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    // "8x" fails on the rest after the number, an empty word on end == text, and a number too
    // large for long on errno.
    if (errno || end == text || *end || v < 0 || v >= DRIVER_COUNT) return false;
    *driver = (int)v;
    return true;
}

}  // namespace

// Relies on the order of the drivers: those from DRIVER_ZBUFFER_GL_BLIT on get the lower rate.
float defaultFrameRate(int driver) { return driver >= DRIVER_ZBUFFER_GL_BLIT ? 4.0f : 8.0f; }

ViewParse parseViewOptions(int argc, const char* const* argv, ViewOptions* o, std::string* error) {
    for (int i = 1; i < argc; i++) {
        const char* word = argv[i];
        if (is(word, "-nospin")) {
            o->noSpin = true;
            continue;
        }
        if (is(word, "-help") || is(word, "-?")) return ViewParse::Help;
        const bool takesValue = is(word, "-x") || is(word, "-y") || is(word, "-w") || is(word, "-h") ||
                                is(word, "-framerate") || is(word, "-driver");
        if (!takesValue) {
            // A misspelt option such as "-nospn" lands here too and becomes the model path.
            o->modelPath = word;  // the last such word wins
            continue;
        }
        if (i + 1 >= argc) {
            // The drawing method is checked strictly; the window's options are
            // forgiving and a missing value leaves the default.
            if (!is(word, "-driver")) continue;
            *error = "option -driver needs a value";
            return ViewParse::Error;
        }
        // "-x -nospin" sets x to 0 and leaves noSpin as it was.
        const char* value = argv[++i];  // even when it looks like an option
        if (is(word, "-x")) {
            o->x = leadingInt(value);
            o->hasX = true;
        } else if (is(word, "-y")) {
            o->y = leadingInt(value);
            o->hasY = true;
        } else if (is(word, "-w")) {
            o->width = windowSide(value);
            o->hasWidth = true;
        } else if (is(word, "-h")) {
            o->height = windowSide(value);
            o->hasHeight = true;
        } else if (is(word, "-framerate")) {
            o->frameRate = leadingFrameRate(value);
        } else if (!readDriver(value, &o->driver)) {
            *error = std::string("bad value \"") + value + "\" for " + word + ": expected a whole number from 0 to 12";
            return ViewParse::Error;
        } else {
            o->hasDriver = true;
        }
    }
    return ViewParse::Run;
}
