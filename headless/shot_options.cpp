/*
 * Turns the command line into a ShotOptions in one pass from left to right. Each option is stored
 * as soon as it is read, so a repeated one overrides the earlier, and the two words that aren't
 * options become the model and output paths. Numbers go through readInt and readFloat, which check
 * both form and range. The first error or help request ends the pass, leaving the fields set so
 * far as they are.
 */
#include "headless/shot_options.h"

#include "render/splat_driver.h"

#include <strings.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>

const char* const SHOT_USAGE =
    "Usage: LumvekShot [options] model.lv out.png\n"
    "Renders a hierarchy file to a PNG image.\n"
    "  -driver N      drawing method 0 to 12 (default 0)\n"
    "  -w W, -h H     image size in pixels (default 640 x 480)\n"
    "  -view file     view file (default: the model's own, else its home view)\n"
    "  -threshold T   draw one frame at threshold T (1 to 50), without refinement\n"
    "  -refine        refine until done and save the last frame (the default)\n"
    "  -framerate F   target frame rate (default 8)\n"
    "  -stats         print every status text on standard output\n"
    "  -help, -?      print this text\n";

namespace {

// At the largest size, 8192 x 8192, one RGBA copy of the picture takes 256 MiB. The usual message
// for a bad size spells this number out too.
const int kMaxImageSide = 8192;

// Takes the text only if all of it is one decimal number in range: "640x" stops at the x and is
// refused, and so is an empty string. errno is cleared first because strtol sets it on overflow
// but doesn't reset it on success. *value is untouched on failure.
bool readInt(const char* text, int low, int high, int* value) {
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (errno || end == text || *end || v < low || v > high) return false;
    *value = (int)v;
    return true;
}

// Works as readInt does. The isfinite test is needed for "nan", which compares false with both
// bounds and would otherwise pass.
bool readFloat(const char* text, float low, float high, float* value) {
    errno = 0;
    char* end = nullptr;
    const float v = std::strtof(text, &end);
    if (errno || end == text || *end || !std::isfinite(v) || v < low || v > high) return false;
    *value = v;
    return true;
}

// Ignoring case makes -H the same as -h, which is the image height and not a request for help.
bool is(const char* word, const char* option) { return strcasecmp(word, option) == 0; }

}  // namespace

ShotParse parseShotOptions(int argc, const char* const* argv, ShotOptions* o, std::string* error) {
    int positional = 0;
    for (int i = 1; i < argc; i++) {
        const char* word = argv[i];
        if (is(word, "-help") || is(word, "-?")) return ShotParse::Help;
        if (is(word, "-refine")) {
            // Cancels an earlier -threshold, and a later one cancels this. Zero can stand for
            // refinement because an accepted threshold is at least 1.
            o->threshold = 0;
            continue;
        }
        if (is(word, "-stats")) {
            o->stats = true;
            continue;
        }
        const bool takesValue = is(word, "-driver") || is(word, "-w") || is(word, "-h") || is(word, "-view") ||
                                is(word, "-threshold") || is(word, "-framerate");
        if (takesValue) {
            if (i + 1 >= argc) {
                *error = std::string("option ") + word + " needs a value";
                return ShotParse::Error;
            }
            // The next word is the value whatever it looks like, so "-threshold -5" is reported as
            // a bad value, not as an unknown option.
            const char* value = argv[++i];
            bool ok = true;
            if (is(word, "-driver"))
                ok = readInt(value, 0, DRIVER_COUNT - 1, &o->driver);
            else if (is(word, "-w"))
                ok = readInt(value, 1, kMaxImageSide, &o->width);
            else if (is(word, "-h"))
                ok = readInt(value, 1, kMaxImageSide, &o->height);
            else if (is(word, "-view"))
                o->viewFile = value;
            else if (is(word, "-threshold"))
                ok = readFloat(value, 1.0f, 50.0f, &o->threshold);
            else
                ok = readFloat(value, 0.01f, 1000.0f, &o->frameRate);
            if (!ok) {
                const char* range = is(word, "-driver")      ? "a whole number from 0 to 12"
                                    : is(word, "-threshold") ? "a number from 1 to 50"
                                    : is(word, "-framerate") ? "a number from 0.01 to 1000"
                                                             : "a whole number from 1 to 8192";
                *error = std::string("bad value \"") + value + "\" for " + word + ": expected " + range;
                return ShotParse::Error;
            }
            continue;
        }
        // A lone "-" isn't an option and counts as a file name.
        if (word[0] == '-' && word[1] != 0) {
            *error = std::string("unknown option ") + word;
            return ShotParse::Error;
        }
        if (positional == 0)
            o->modelPath = word;
        else if (positional == 1)
            o->outputPath = word;
        // Names past the second are counted but not stored, so the test after the loop can tell
        // too many from too few.
        positional++;
    }
    if (positional != 2) {
        *error = positional < 2 ? "a model file and an output file are needed" : "too many file names";
        return ShotParse::Error;
    }
    return ShotParse::Run;
}
