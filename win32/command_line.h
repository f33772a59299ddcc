// The viewer's command line, read the same way on every system so that it
// can be tested anywhere:
//   LumvekWin32 [-nospin] [-x X] [-y Y] [-w W] [-h H] [-framerate F] [-help|-?] [model.lv]
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// The system chooses the window's position (the value of CW_USEDEFAULT).
const int32_t DEFAULT_WINDOW_POSITION = INT32_MIN;

struct StartupSettings {
    int32_t x = DEFAULT_WINDOW_POSITION, y = DEFAULT_WINDOW_POSITION;
    int32_t clientWidth = 640, clientHeight = 480;
    float frameRate = 0.0f;  // 0: the default for the drawing method
    bool noSpin = false;
    bool help = false;
    bool modelNamed = false;
    std::string modelFile;  // the last word that is no option
};

// Words are separated by runs of spaces. A double quote opens a part that
// runs to the next one, spaces included, and the quotes are dropped, so the
// quoted path Windows passes for a file opened with the program stays one word.
std::vector<std::string> splitCommandLine(const char* text);

// Options are compared without regard to case; an option that takes a value
// consumes the next word whatever it looks like, and is ignored when it is the
// last word. Integers read as decimal (no digits give 0); a frame rate that is
// not a finite number or is negative counts as 0.
StartupSettings parseCommandLine(const char* text);

// The largest client width or height a window is given, as LumvekView
// takes it.
const int32_t MAX_CLIENT_SIDE = 16384;
// The window's width or height for a requested client side: the side taken
// between 1 and MAX_CLIENT_SIDE first, so that no value overflows when the
// decoration is added, then the decoration.
int32_t windowSide(int32_t clientSide, int32_t decoration);

extern const char* const COMMAND_LINE_HELP;
extern const char* const COMMAND_LINE_HELP_CAPTION;
