/*
 * Turns a list of point files into one .lv file: the command line is parsed, the output's name is
 * checked against the inputs, and the inputs are read, placed, prepared and built into a tree.
 * Reading finishes before placing starts, because the shared origin and the choice about normals
 * depend on all the clouds together. The placed points sit in one array of nodes, which the
 * preparation works on and the tree is then built from. Progress goes to stdout and errors to
 * stderr, and an early exit returns 1.
 */
#include "points/lumvek_points.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "make/lumvek_make.h"
#include "make/splat_tree.h"
#include "make/text_match.h"
#include "make/worker_pool.h"
#include "platform/output_file.h"
#include "points/point_model.h"
#include "points/point_prep.h"
#include "points/point_readers.h"

#ifdef _WIN32
#include <fcntl.h>
#include <stdlib.h>
#endif

namespace {

void usage(const char* program) {
    std::fprintf(stderr,
                 "Usage: %s [options] in... out.lv\n"
                 "Reads LAS and LAZ, PLY, XYZ/TXT/CSV and PTS point files into one model.\n"
                 "  --from las|ply|xyz|txt|csv|pts  the inputs' format, whatever their names say\n"
                 "  --columns x,y,z,...             what a text file's columns are (x y z r g b i nx ny nz skip)\n"
                 "  --intensity                     colour by intensity (grey) even where there is RGB\n"
                 "  --normals keep|estimate         keep the inputs' normals (default) or estimate them all\n"
                 "  --orient auto|up|sensor X,Y,Z   how estimated normals are turned (default auto)\n"
                 "  -k N                            neighbours of a point (default: the preparation's own)\n",
                 program);
}

struct Options {
    PointOptions points;
    std::vector<const char*> inputs;
    const char* output = nullptr;
};

// Options come first, then the inputs, with the output as the last name. A lone "-" counts as a
// name, and "--" ends the options so that a name after it may begin with a dash.
bool parseCommandLine(int argc, char** argv, Options* o) {
    int i = 1;
    for (; i < argc && argv[i][0] == '-' && argv[i][1] != 0; i++) {
        if (std::strcmp(argv[i], "--") == 0) {
            i++;
            break;
        }
        const int took = parsePointOption(argc, argv, i, "-k", &o->points);
        if (took < 0) return false;
        if (took == 0) {
            const bool hasValue = i + 1 < argc;
            std::fprintf(stderr, hasValue || argv[i][1] == 'h' ? "Unknown option %s.\n" : "The option %s needs a value.\n",
                         argv[i]);
            return false;
        }
        // took counts the arguments used, the option itself included, and the loop adds one more.
        // An option with one value has took 2, so i moves on by 1 here and 1 in the loop.
        i += took - 1;
    }
    // Two names are the least that work: one input and the output.
    if (argc - i < 2) {
        usage(argv[0]);
        return false;
    }
    for (; i < argc - 1; i++) o->inputs.push_back(argv[i]);
    o->output = argv[argc - 1];
    return true;
}

// Prints the preparation's stages as the other stages are printed; the
// duplicates dropped get a line of their own once the search has found them.
struct PrepProgress {
    bool duplicatesSaid = false;
};

// Called at the start and at the end of a stage. The start leaves its line open for "Done.", hence
// the flush, without which a long stage would show nothing while it runs.
void printPrepStage(void* context, const char* stage, bool done, const PointPrepReport& report) {
    PrepProgress* p = (PrepProgress*)context;
    if (!done) {
        std::printf("%s... ", stage);
    } else {
        std::printf("Done.\n");
        if (report.duplicates > 0 && !p->duplicatesSaid) {
            std::printf("Removed %zu duplicate points.\n", report.duplicates);
            p->duplicatesSaid = true;
        }
    }
    std::fflush(stdout);
}

}  // namespace

int lumvekPoints(int argc, char** argv) {
#ifdef _WIN32
    // Files opened without a stated mode are then binary on Windows, so line ends are not
    // translated.
    _fmode = _O_BINARY;
#endif
    std::printf("This is LumvekPoints version %s.\n", "1.0");
    std::fflush(stdout);
    if (argc < 2 || startsWithNoCase(argv[1], "-h") || startsWithNoCase(argv[1], "--h")) {
        usage(argv[0]);
        return 1;
    }
    Options o;
    if (!parseCommandLine(argc, argv, &o)) return 1;
    // An output named like a point file is most likely an input the user
    // meant to list, and would be replaced.
    bool laz = false;
    if (pointFormatOfName(o.output, &laz) != POINTS_BY_NAME) {
        std::fprintf(stderr, "The output %s is named like a point file; the last name is the .lv file to write. Nothing written.\n",
                     o.output);
        return 1;
    }
    // Checked before anything is read or written, so a refusal leaves the files as they were.
    for (const char* in : o.inputs)
        if (sameFile(in, o.output)) {
            std::fprintf(stderr, "The output %s is the input file %s; nothing written.\n", o.output, in);
            return 1;
        }

    const size_t inputCount = o.inputs.size();
    std::vector<PointCloud> clouds(inputCount);
    size_t total = 0;
    for (size_t n = 0; n < inputCount; n++) {
        std::printf("Reading %s... ", o.inputs[n]);
        std::fflush(stdout);
        std::string error;
        if (!readPoints(o.inputs[n], o.points.read, &clouds[n], &error)) {
            std::printf("\n");
            std::fflush(stdout);
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
        std::printf("%zu points... Done.\n", clouds[n].count);
        if (!clouds[n].notes.empty()) std::printf("%s", clouds[n].notes.c_str());
        std::fflush(stdout);
        total += clouds[n].count;
    }
    if (total == 0) {
        std::fprintf(stderr, "The inputs hold no points; nothing written.\n");
        return 1;
    }
    // The tree takes its count as an int, so a larger total would not survive the cast further
    // down.
    if (total > (size_t)INT_MAX) {
        std::fprintf(stderr, "%zu points are more than a model holds (%d); nothing written.\n", total, INT_MAX);
        return 1;
    }

    // One origin for the model: the centre of all inputs' box, to the metre,
    // taken off in double so that map coordinates keep their precision.
    PointModel model;
    for (const PointCloud& c : clouds) addToPointModel(&model, c);
    double origin[3];
    pointModelOrigin(model, origin);
    const bool keptNormals = pointModelKeepsNormals(model, o.points.prep.keepNormals);
    const bool colors = model.colors;
    const std::string comments = pointModelComments(model, origin);

    std::printf("Placing points... ");
    std::fflush(stdout);
    // Zeroed memory, so a field that placing leaves alone starts at 0. It comes from calloc and so
    // must go back through std::free.
    TreeNode* nodes = (TreeNode*)std::calloc(total, sizeof(TreeNode));
    if (!nodes) {
        std::fprintf(stderr, "Not enough memory for %zu points.\n", total);
        return 1;
    }
    size_t at = 0;
    for (PointCloud& c : clouds) {
        // Each cloud fills its own slice of nodes: with clouds of 3 and 5 points the second starts
        // at nodes + 3. The count is read before clear(), which comes last because the cloud has
        // no further use.
        placePoints(c, origin, o.points.preferIntensity, keptNormals, nodes + at, 0, c.count);
        at += c.count;
        c.clear();
    }
    std::printf("Done.\n");
    std::fflush(stdout);

    WorkerPool pool(threadCountFromEnvironment());
    PointPrepOptions prep = o.points.prep;
    // The sensor must be in the same shifted coordinates as the points. Subtracting in double
    // first keeps the fraction: 500010.26 less 500000 gives 10.26, while a float near 500000 moves
    // in steps of 1/32.
    prep.sensor = {(float)(o.points.sensor[0] - origin[0]), (float)(o.points.sensor[1] - origin[1]), (float)(o.points.sensor[2] - origin[2])};
    PrepProgress progress;
    prep.progress = printPrepStage;
    prep.progressContext = &progress;
    PointPrepReport report;
    if (!preparePoints(total, nodes, keptNormals, prep, &pool, &report)) {
        std::free(nodes);
        // Ends a stage line that may still be open, so the error starts on a line of its own.
        std::printf("\n");
        std::fprintf(stderr, "%s\n", report.error.empty() ? "Couldn't prepare the points." : report.error.c_str());
        return 1;
    }

    SplatTree tree((int)total, nodes, colors);
    tree.pool = &pool;
    MakeReport treeReport = printedMakeReport();
    tree.report = &treeReport;
    // The order is fixed: init, build, then write, each only when the one before succeeded.
    if (!tree.init()) return 1;
    if (!tree.build()) return 1;
    return tree.write(o.output, comments) ? 0 : 1;
}
