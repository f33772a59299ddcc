#include "points/lumvek_points.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "make/splat_tree.h"
#include "make/text_match.h"
#include "make/worker_pool.h"
#include "platform/output_file.h"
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

bool isWord(const char* text, const char* word) { return std::strcmp(text, word) == 0; }

// "X,Y,Z" as three numbers.
bool parseTriple(const char* text, double v[3]) {
    const char* p = text;
    for (int k = 0; k < 3; k++) {
        const char* end = std::strchr(p, ',');
        if (k < 2 && !end) return false;
        if (k == 2) {
            if (end) return false;
            end = p + std::strlen(p);
        }
        char part[64];
        const size_t n = (size_t)(end - p);
        if (n == 0 || n >= sizeof part) return false;
        std::memcpy(part, p, n);
        part[n] = 0;
        float check;
        if (!parseDecimalFloat(part, &check)) return false;
        v[k] = std::strtod(part, nullptr);
        p = end + 1;
    }
    return true;
}

struct Options {
    PointReadOptions read;
    PointPrepOptions prep;
    bool preferIntensity = false;
    double sensor[3] = {0, 0, 0};
    std::vector<const char*> inputs;
    const char* output = nullptr;
};

bool parseCommandLine(int argc, char** argv, Options* o) {
    int i = 1;
    for (; i < argc && argv[i][0] == '-' && argv[i][1] != 0; i++) {
        const char* a = argv[i];
        const bool hasValue = i + 1 < argc;
        if (isWord(a, "--")) {
            i++;
            break;
        } else if (isWord(a, "--intensity")) {
            o->preferIntensity = true;
        } else if (isWord(a, "--from") && hasValue) {
            if (!pointFormatOfWord(argv[++i], &o->read.format)) {
                std::fprintf(stderr, "--from takes las, ply, xyz, txt, csv or pts, not %s.\n", argv[i]);
                return false;
            }
        } else if (isWord(a, "--columns") && hasValue) {
            o->read.columns = argv[++i];
        } else if (isWord(a, "--normals") && hasValue) {
            const char* v = argv[++i];
            if (isWord(v, "keep")) o->prep.keepNormals = true;
            else if (isWord(v, "estimate")) o->prep.keepNormals = false;
            else {
                std::fprintf(stderr, "--normals takes keep or estimate, not %s.\n", v);
                return false;
            }
        } else if (isWord(a, "--orient") && hasValue) {
            const char* v = argv[++i];
            if (isWord(v, "auto")) o->prep.orient = ORIENT_AUTO;
            else if (isWord(v, "up")) o->prep.orient = ORIENT_UP;
            else if (isWord(v, "sensor") && i + 1 < argc) {
                o->prep.orient = ORIENT_SENSOR;
                if (!parseTriple(argv[++i], o->sensor)) {
                    std::fprintf(stderr, "--orient sensor takes the scanner's position as X,Y,Z, not %s.\n", argv[i]);
                    return false;
                }
            } else {
                std::fprintf(stderr, "--orient takes auto, up or sensor X,Y,Z, not %s.\n", v);
                return false;
            }
        } else if (isWord(a, "-k") && hasValue) {
            char* end = nullptr;
            const long k = std::strtol(argv[++i], &end, 10);
            if (end == argv[i] || *end != 0 || k < 3 || k > 1000) {
                std::fprintf(stderr, "-k takes a whole number of neighbours from 3 to 1000, not %s.\n", argv[i]);
                return false;
            }
            o->prep.neighbours = (int)k;
        } else {
            std::fprintf(stderr, hasValue || a[1] == 'h' ? "Unknown option %s.\n" : "The option %s needs a value.\n", a);
            return false;
        }
    }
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

// Whether an input gets its colour from its intensity.
bool greyFromIntensity(const PointCloud& c, bool preferIntensity) { return c.grey && (preferIntensity || !c.rgb); }

}  // namespace

int lumvekPoints(int argc, char** argv) {
#ifdef _WIN32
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
        if (!readPoints(o.inputs[n], o.read, &clouds[n], &error)) {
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
    if (total > (size_t)INT_MAX) {
        std::fprintf(stderr, "%zu points are more than a model holds (%d); nothing written.\n", total, INT_MAX);
        return 1;
    }

    // One origin for the model: the centre of all inputs' box, to the metre,
    // taken off in double so that map coordinates keep their precision.
    double mn[3], mx[3], origin[3];
    bool first = true;
    bool colors = false, normals = true, someNormals = false;
    for (const PointCloud& c : clouds) {
        if (c.count == 0) continue;
        for (int k = 0; k < 3; k++) {
            mn[k] = first || c.min[k] < mn[k] ? c.min[k] : mn[k];
            mx[k] = first || c.max[k] > mx[k] ? c.max[k] : mx[k];
        }
        first = false;
        if (c.rgb || c.grey) colors = true;
        if (c.normals) someNormals = true;
        else normals = false;
    }
    for (int k = 0; k < 3; k++) origin[k] = std::round(0.5 * mn[k] + 0.5 * mx[k]);
    if (someNormals && !normals && o.prep.keepNormals)
        std::printf("Some inputs have no normals: the normals of all points are estimated.\n");
    const bool keptNormals = normals && o.prep.keepNormals;

    std::string comments;
    char line[128];
    std::snprintf(line, sizeof line, "lumvek_origin %.17g %.17g %.17g\n", origin[0], origin[1], origin[2]);
    comments += line;
    // The inputs' comments come through, but not an origin of their own.
    for (const PointCloud& c : clouds)
        for (size_t at = 0; at < c.comments.size();) {
            size_t end = c.comments.find('\n', at);
            end = end == std::string::npos ? c.comments.size() : end + 1;
            if (c.comments.compare(at, 14, "lumvek_origin ") != 0) comments.append(c.comments, at, end - at);
            at = end;
        }

    std::printf("Placing points... ");
    std::fflush(stdout);
    TreeNode* nodes = (TreeNode*)std::calloc(total, sizeof(TreeNode));
    if (!nodes) {
        std::fprintf(stderr, "Not enough memory for %zu points.\n", total);
        return 1;
    }
    size_t at = 0;
    for (PointCloud& c : clouds) {
        const bool grey = greyFromIntensity(c, o.preferIntensity);
        for (size_t i = 0; i < c.count; i++, at++) {
            TreeNode& n = nodes[at];
            const double* p = c.xyz + 3 * i;
            n.center = {(float)(p[0] - origin[0]), (float)(p[1] - origin[1]), (float)(p[2] - origin[2])};
            if (grey) n.r = n.g = n.b = c.grey[i];
            else if (c.rgb) n.r = c.rgb[3 * i], n.g = c.rgb[3 * i + 1], n.b = c.rgb[3 * i + 2];
            else n.r = n.g = n.b = 128;
            if (keptNormals) n.normal = {c.normals[3 * i], c.normals[3 * i + 1], c.normals[3 * i + 2]};
        }
        c.clear();
    }
    std::printf("Done.\n");
    std::fflush(stdout);

    WorkerPool pool(threadCountFromEnvironment());
    PointPrepOptions prep = o.prep;
    prep.sensor = {(float)(o.sensor[0] - origin[0]), (float)(o.sensor[1] - origin[1]), (float)(o.sensor[2] - origin[2])};
    PrepProgress progress;
    prep.progress = printPrepStage;
    prep.progressContext = &progress;
    PointPrepReport report;
    if (!preparePoints(total, nodes, keptNormals, prep, &pool, &report)) {
        std::free(nodes);
        std::printf("\n");
        std::fprintf(stderr, "%s\n", report.error.empty() ? "Couldn't prepare the points." : report.error.c_str());
        return 1;
    }

    SplatTree tree((int)total, nodes, colors);
    tree.pool = &pool;
    if (!tree.init()) return 1;
    if (!tree.build()) return 1;
    return tree.write(o.output, comments) ? 0 : 1;
}
