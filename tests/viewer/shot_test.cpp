// LumvekShot: its command line, and whole runs of the program.
#include "headless/shot_options.h"
#include "viewer_fixture.h"

#include <png.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

// Checks a command-line renderer at two levels. The first two tests call parseShotOptions in this
// process and look at the parsed fields or the error text. The others start the built program
// through a shell, and judge it by its exit status, its two output streams and the files it writes
// or leaves alone. Most runs go through shot(), which gathers status and output; the memory test
// builds its own command, because it has to lower a limit in the same shell first.
TEST(ShotOptions, ParsesEveryOptionIgnoringCase) {
    const char* argv[] = {"LumvekShot", "-DRIVER", "9",    "-w",     "320", "-H",   "200", "-view", "a.xf",
                          "-Threshold", "7.5",     "-framerate", "12", "-stats", "in.lv", "out.png"};
    ShotOptions o;
    std::string error;
    // The count includes the program name, so 16 must change along with the array above.
    ASSERT_EQ(parseShotOptions(16, argv, &o, &error), ShotParse::Run) << error;
    EXPECT_EQ(o.driver, 9);
    EXPECT_EQ(o.width, 320);
    EXPECT_EQ(o.height, 200);
    EXPECT_EQ(o.viewFile, "a.xf");
    // 7.5 and 12 have exact binary forms, so comparing floats for equality is sound here.
    EXPECT_EQ(o.threshold, 7.5f);
    EXPECT_EQ(o.frameRate, 12.0f);
    EXPECT_TRUE(o.stats);
    EXPECT_EQ(o.modelPath, "in.lv");
    EXPECT_EQ(o.outputPath, "out.png");

    const char* refine[] = {"LumvekShot", "-threshold", "3", "-refine", "in.lv", "out.png"};
    ShotOptions r;
    ASSERT_EQ(parseShotOptions(6, refine, &r, &error), ShotParse::Run);
    EXPECT_EQ(r.threshold, 0.0f) << "the later -refine wins";
    // Options that were not given keep their defaults: 640 for the width, 8 for the frame rate.
    EXPECT_EQ(r.width, 640);
    EXPECT_EQ(r.frameRate, 8.0f);
}

// Each row is parsed without its program name, which the loop puts in front, so the empty row
// becomes a count of 1. The values straddle the accepted ranges and also cover text that is no
// number, trailing characters as in 8x, a last option with its value missing, and nan, which a
// check of the form v < low || v > high would let through.
TEST(ShotOptions, RejectsBadInputWithAMessage) {
    const struct {
        std::vector<const char*> args;
        ShotParse result;
    } cases[] = {
        {{"-help"}, ShotParse::Help},
        {{"in.lv", "-?", "out.png"}, ShotParse::Help},
        {{}, ShotParse::Error},
        {{"in.lv"}, ShotParse::Error},
        {{"a.lv", "b.png", "c.png"}, ShotParse::Error},
        {{"-driver", "13", "a.lv", "b.png"}, ShotParse::Error},
        {{"-driver", "-1", "a.lv", "b.png"}, ShotParse::Error},
        {{"-driver", "two", "a.lv", "b.png"}, ShotParse::Error},
        {{"-w", "0", "a.lv", "b.png"}, ShotParse::Error},
        {{"-h", "99999", "a.lv", "b.png"}, ShotParse::Error},
        {{"-threshold", "0.5", "a.lv", "b.png"}, ShotParse::Error},
        {{"-threshold", "51", "a.lv", "b.png"}, ShotParse::Error},
        {{"-framerate", "0", "a.lv", "b.png"}, ShotParse::Error},
        {{"-framerate", "nan", "a.lv", "b.png"}, ShotParse::Error},
        {{"-framerate", "8x", "a.lv", "b.png"}, ShotParse::Error},
        {{"a.lv", "b.png", "-view"}, ShotParse::Error},
        {{"-zoom", "a.lv", "b.png"}, ShotParse::Error},
    };
    for (const auto& c : cases) {
        std::vector<const char*> argv = {"LumvekShot"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        // Options and error text are fresh for every row, so a message left by an earlier row
        // can't satisfy the check below.
        ShotOptions o;
        std::string error;
        std::string words;
        for (const char* a : c.args) words += std::string(a) + " ";
        EXPECT_EQ(parseShotOptions((int)argv.size(), argv.data(), &o, &error), c.result) << words;
        if (c.result == ShotParse::Error) {
            EXPECT_FALSE(error.empty()) << words;
        }
    }
}

// The status is the program's exit code, or -1 if the command did not exit normally, which matches
// neither 0 nor 1.
struct ShotRun {
    int status;
    std::string out, err;
};

ShotRun shot(const std::string& args) {
    const std::string out = tempPath("shot.out"), err = tempPath("shot.err");
    // The arguments are pasted in unquoted and the shell splits them at spaces, so paths passed
    // here must hold no spaces or shell characters. system() returns a wait status, not the exit
    // code, hence the macros below.
    const int raw = std::system((std::string(LUMVEK_SHOT) + " " + args + " > " + out + " 2> " + err).c_str());
    // Reads a file and deletes it, so it works once per run; a file that was never created reads
    // as an empty string.
    auto slurp = [](const std::string& p) {
        std::ifstream f(p);
        std::stringstream s;
        s << f.rdbuf();
        unlink(p.c_str());
        return s.str();
    };
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(out), slurp(err)};
}

bool readPngSize(const std::string& path, int* width, int* height) {
    png_image image = {};
    // libpng's simplified reader needs a zeroed struct with the version set before the first call.
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    *width = (int)image.width;
    *height = (int)image.height;
    // Only the header has been read. As no finishing read follows to release the reader's state,
    // it has to be freed here.
    png_image_free(&image);
    return true;
}

TEST(ShotProgram, RendersAPngAndReportsItsFrames) {
    SurfaceFile file(3000, "shot.lv");
    const std::string png = tempPath("shot.png");
    ShotRun r = shot("-stats -w 200 -h 150 -driver 7 " + file.path + " " + png);
    ASSERT_EQ(r.status, 0) << r.err;
    int w = 0, h = 0;
    ASSERT_TRUE(readPngSize(png, &w, &h));
    EXPECT_EQ(w, 200);
    EXPECT_EQ(h, 150);
    EXPECT_NE(r.out.find("activity: Refining\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("activity: Done refining\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" points, "), std::string::npos);

    r = shot("-threshold 12 -stats " + file.path + " " + png);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("activity: Refining"), std::string::npos) << "one frame, no refinement:\n" << r.out;
    // rfind with position 0 can match only at the start, so this says that the output begins with
    // the stats line and nothing was printed before it.
    EXPECT_EQ(r.out.rfind("stats: ", 0), 0u) << r.out;
    unlink(png.c_str());

    r = shot("-help");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Usage: LumvekShot"), std::string::npos);
}

TEST(ShotProgram, BadInputGetsAMessageAndStatusOne) {
    SurfaceFile file(300, "shot_ok.lv");
    const std::string damaged = tempPath("damaged.lv"), png = tempPath("bad.png");
    // Forty equal bytes: the file exists and can be read, so the refusal has to come from its
    // contents.
    writeFile(damaged, std::vector<uint8_t>(40, 0x5a));
    const struct {
        std::string args, says;
    } cases[] = {
        {"/nonexistent/model.lv " + png, "can't open model"},
        {damaged + " " + png, "can't open model"},
        {file.path + " /nonexistent/dir/out.png", "can't write /nonexistent/dir/out.png"},
        {"-view /nonexistent/v.xf " + file.path + " " + png, "can't read view file"},
        {"-driver 40 " + file.path + " " + png, "bad value"},
        {"-bogus " + file.path + " " + png, "unknown option"},
    };
    for (const auto& c : cases) {
        const ShotRun r = shot(c.args);
        EXPECT_EQ(r.status, 1) << c.args;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << ":\n" << r.err;
    }
    unlink(damaged.c_str());
    unlink(png.c_str());
}

TEST(ShotProgram, RefusesWhatWouldGiveAWrongPictureOrHarmAnInput) {
    SurfaceFile file(300, "shot_in.lv");
    const std::string before = readFile(file.path);
    const std::string png = tempPath("shot_checked.png");
    const std::string garbage = tempPath("garbage.xf"), empty = tempPath("empty.xf"), shortView = tempPath("short.xf"),
                      nanView = tempPath("nan.xf"), fifo = tempPath("fifo.xf"), folder = tempPath("folder.xf");
    writeFile(garbage, "this is not a view\n");
    writeFile(empty, "");
    // Fifteen numbers, one short of the sixteen a view needs; the next file has sixteen entries,
    // but the last is not a number.
    writeFile(shortView, "1 0 0 0 0 1 0 0 0 0 1 0 0 0 0\n");
    writeFile(nanView, "1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 nan\n");
    // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here.
    // A program that opened it plainly would hang, and this test with it.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A directory can be opened for reading on Linux and fails only at the read, so a successful
    // open alone proves nothing.
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const struct {
        std::string args, says;
    } cases[] = {
        {file.path + " " + file.path, "is the model file"},
        {"-view " + garbage + " " + file.path + " " + garbage, "is the view file"},
        {"-view " + garbage + " " + file.path + " " + png, "does not hold 16 numbers"},
        {"-view " + empty + " " + file.path + " " + png, "does not hold 16 numbers"},
        {"-view " + shortView + " " + file.path + " " + png, "does not hold 16 numbers"},
        {"-view " + nanView + " " + file.path + " " + png, "does not hold 16 numbers"},
        {"-view " + folder + " " + file.path + " " + png, "can't read view file"},
        {"-view " + fifo + " " + file.path + " " + png, "can't read view file"},
        {fifo + " " + png, "can't open model"},
        {"-stats " + file.path + " /nonexistent/dir/out.png", "can't write /nonexistent/dir/out.png"},
    };
    for (const auto& c : cases) {
        const ShotRun r = shot(c.args);
        EXPECT_EQ(r.status, 1) << c.args;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << c.args << ":\n" << r.err;
        // Only the last case asks for stats, so that is where this shows that the output path was
        // checked before any frame was drawn.
        EXPECT_EQ(r.out.find("stats:"), std::string::npos) << "refused before rendering: " << c.args;
        EXPECT_EQ(access(png.c_str(), F_OK), -1) << c.args;
    }
    // The first two cases named the model and the view file as the output; both must still hold
    // their old bytes.
    EXPECT_EQ(readFile(file.path), before);
    EXPECT_EQ(readFile(garbage), "this is not a view\n");
    for (const std::string& p : {garbage, empty, shortView, nanView, fifo}) unlink(p.c_str());
    rmdir(folder.c_str());
}

TEST(ShotProgram, RunsOutOfMemoryWithAMessage) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers need more address space than the limits tried here";
#else
    SurfaceFile file(3000, "shot_oom.lv");
    const std::string png = tempPath("shot_oom.png");
    // Limits of the address space at which the picture, the context or the
    // frames can't have their memory, for a GL and a software method.
    for (const char* limit : {"300000", "900000", "1800000"}) {
        for (const char* driver : {"0", "10"}) {
            // 8192 by 8192 is 67108864 pixels, or 262144 kB at four bytes each, which nearly fills
            // the smallest limit by itself.
            const std::string args = std::string("-w 8192 -h 8192 -driver ") + driver + " " + file.path + " " + png;
            const std::string out = tempPath("oom.out"), err = tempPath("oom.err");
            // The limit is set inside the shell that system() starts, so it binds that shell and
            // the program but not the test process.
            const std::string cmd = std::string("ulimit -v ") + limit + "; " + LUMVEK_SHOT + " " + args + " > " + out +
                                    " 2> " + err;
            const int raw = std::system(cmd.c_str());
            // The shell reports a signal as a status above 128.
            const int status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
            const std::string said = readFile(err);
            // Whether a limit suffices depends on the machine, so success and a reported failure
            // both pass. Death by a signal does not: an abort, signal 6, would show up as 134.
            EXPECT_TRUE(status == 0 || status == 1) << status << " at " << limit << " kB: " << args << "\n" << said;
            if (status == 1) {
                EXPECT_NE(said.find("memory"), std::string::npos) << said;
                EXPECT_EQ(access(png.c_str(), F_OK), -1);
            }
            unlink(out.c_str());
            unlink(err.c_str());
            // Removed after every run, or a picture from a run that succeeded would fail the
            // absence check of a later one that ran out.
            unlink(png.c_str());
        }
    }
#endif
}

}  // namespace
