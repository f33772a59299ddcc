// The command line of LumvekView:
//   LumvekView [-nospin] [-x X] [-y Y] [-w W] [-h H] [-framerate F] [-driver N] [model.lv or scan]
// Options are compared without regard to case. Values are read leniently,
// as a number at the start of the word (0 when there is none), except the
// drawing method, which must be a whole number from 0 to 12.
#pragma once
#include <string>

struct ViewOptions {
    bool noSpin = false;
    bool hasX = false, hasY = false;  // otherwise the window system places the window
    int x = 0, y = 0;
    int width = 640, height = 480;  // the window without its menu bar: drawing area plus status bar
    float frameRate = 0;            // 0: the default of the drawing method (defaultFrameRate)
    int driver = 0;
    // Given on the command line: these win over the settings of the last run.
    bool hasWidth = false, hasHeight = false, hasDriver = false;
    std::string modelPath;  // empty: start without a model
};

enum class ViewParse { Run, Help, Error };

// Parses argv[1..argc-1]. On Error `error` holds a message for the user.
ViewParse parseViewOptions(int argc, const char* const* argv, ViewOptions* options, std::string* error);

// 4 frames per second for the software methods, which are slower, else 8.
float defaultFrameRate(int driver);

extern const char* const VIEW_HELP;
