// The viewer's command line, word by word: options in any case, values that
// are no numbers, several file names, wildcards and quoted paths.
#include "win32/command_line.h"

#include <gtest/gtest.h>

namespace {

// One command line and the settings it must produce. The table rows fill the members by position,
// so a member added in the middle shifts the values of every row.
struct Case {
    const char* line;
    int32_t x, y, width, height;
    float frameRate;
    bool noSpin, help;
    const char* model;  // null: none named
};

// Stands for a position the command line leaves unset. A word that is no number does not give it:
// "-x abc" sets x to 0.
const int32_t D = DEFAULT_WINDOW_POSITION;

// Numbers are read as far as they go: 2junk gives 2, 7.5x gives 7.5 and abc gives 0. A negative or
// infinite frame rate also becomes 0. Of several file names the last one wins, so the unquoted
// path with a space ends up as Scans\bunny.lv. A help option ends the reading: the -h 200 behind
// -? leaves the height at 480.
const Case kCases[] = {
    {"", D, D, 640, 480, 0.0f, false, false, nullptr},
    {"   ", D, D, 640, 480, 0.0f, false, false, nullptr},
    {"-FrameRate 12 model.lv", D, D, 640, 480, 12.0f, false, false, "model.lv"},
    {"-framerate abc model.lv", D, D, 640, 480, 0.0f, false, false, "model.lv"},
    {"-framerate -3 model.lv", D, D, 640, 480, 0.0f, false, false, "model.lv"},
    {"-framerate inf", D, D, 640, 480, 0.0f, false, false, nullptr},
    {"-framerate 7.5x", D, D, 640, 480, 7.5f, false, false, nullptr},
    {"-w 800 -h 600 -nospin scan.lv", D, D, 800, 600, 0.0f, true, false, "scan.lv"},
    {"-X 10   -Y -20 -W  +300 -H 2junk", 10, -20, 300, 2, 0.0f, false, false, nullptr},
    {"-x abc", 0, D, 640, 480, 0.0f, false, false, nullptr},
    {"-NOSPIN", D, D, 640, 480, 0.0f, true, false, nullptr},
    {"a.lv b.lv", D, D, 640, 480, 0.0f, false, false, "b.lv"},
    {"*.lv", D, D, 640, 480, 0.0f, false, false, "*.lv"},
    // A value option takes the next word even when it looks like an option.
    {"-w -nospin", D, D, 0, 480, 0.0f, false, false, nullptr},
    {"-h -framerate 5", D, D, 640, 0, 0.0f, false, false, "5"},
    // A value option as the last word is ignored.
    {"scan.lv -framerate", D, D, 640, 480, 0.0f, false, false, "scan.lv"},
    {"-w", D, D, 640, 480, 0.0f, false, false, nullptr},
    {"\"C:\\My Scans\\bunny.lv\"", D, D, 640, 480, 0.0f, false, false, "C:\\My Scans\\bunny.lv"},
    {"-nospin \"C:\\My Scans\\bunny.lv\" -w 320", D, D, 320, 480, 0.0f, true, false, "C:\\My Scans\\bunny.lv"},
    {"C:\\My Scans\\bunny.lv", D, D, 640, 480, 0.0f, false, false, "Scans\\bunny.lv"},
    {"C:\\\"My Scans\"\\bunny.lv", D, D, 640, 480, 0.0f, false, false, "C:\\My Scans\\bunny.lv"},
    {"\"\" a.lv", D, D, 640, 480, 0.0f, false, false, "a.lv"},
    {"-w 300 -? -h 200", D, D, 300, 480, 0.0f, false, true, nullptr},
    {"-HELP", D, D, 640, 480, 0.0f, false, true, nullptr},
};

// A requested client side is taken between 1 and the largest side before
// the decoration is added: no sum overflows.
TEST(CommandLine, WindowSidesAreClampedBeforeTheDecorationIsAdded) {
    const struct {
        int32_t client, decoration, window;
    } cases[] = {
        {640, 23, 663},       {1, 23, 24},           {0, 23, 24},
        {-100, 23, 24},       {INT32_MIN, 23, 24},   {MAX_CLIENT_SIDE, 23, MAX_CLIENT_SIDE + 23},
        {MAX_CLIENT_SIDE + 1, 23, MAX_CLIENT_SIDE + 23}, {INT32_MAX, 23, MAX_CLIENT_SIDE + 23},
        {INT32_MAX, 0, MAX_CLIENT_SIDE},
    };
    for (const auto& c : cases) EXPECT_EQ(windowSide(c.client, c.decoration), c.window) << c.client << " + " << c.decoration;
}

TEST(CommandLine, EveryCaseOfTheTable) {
    for (const Case& c : kCases) {
        // Puts the command line into the failure message, since all rows fail at the same source
        // lines.
        SCOPED_TRACE(c.line);
        const StartupSettings s = parseCommandLine(c.line);
        EXPECT_EQ(s.x, c.x);
        EXPECT_EQ(s.y, c.y);
        EXPECT_EQ(s.clientWidth, c.width);
        EXPECT_EQ(s.clientHeight, c.height);
        // Exact comparison works here because 0, 7.5 and 12 are exact as floats.
        EXPECT_EQ(s.frameRate, c.frameRate);
        EXPECT_EQ(s.noSpin, c.noSpin);
        EXPECT_EQ(s.help, c.help);
        EXPECT_EQ(s.modelNamed, c.model != nullptr);
        if (c.model) {
            EXPECT_EQ(s.modelFile, c.model);
        }
    }
}

TEST(CommandLine, QuotesGroupWordsAndVanish) {
    // Runs of spaces make no words, but an empty pair of quotes makes an empty one. The quote
    // after d is never closed and still vanishes.
    const std::vector<std::string> words = splitCommandLine("  -w  \"a b\"c \"\" d\"");
    const std::vector<std::string> expected = {"-w", "a bc", "", "d"};
    EXPECT_EQ(words, expected);
}

}  // namespace
