// The command line of LumvekShot:
//   LumvekShot [options] model.lv out.png
// Options are compared without regard to case.
#pragma once
#include <string>

struct ShotOptions {
    int driver = 0;
    int width = 640, height = 480;
    std::string viewFile;    // empty: the model's own view file, else its home view
    float threshold = 0;     // one frame at this threshold; 0 refines instead
    float frameRate = 8.0f;  // target frames per second
    bool stats = false;      // print every status text on standard output
    std::string modelPath, outputPath;
};

enum class ShotParse { Run, Help, Error };

// Parses argv[1..argc-1]. On Error `error` holds a message for the user.
ShotParse parseShotOptions(int argc, const char* const* argv, ShotOptions* options, std::string* error);

extern const char* const SHOT_USAGE;
