/*
 * Combines several point clouds into one model and reads the command-line options for doing so.
 * Every input has to go through addToPointModel before pointModelOrigin is asked, because each one
 * can still widen the box and so move the origin. placePoints then subtracts that same origin from
 * each cloud's points, and pointModelComments records it so that the original coordinates can be
 * recovered.
 */
#include "points/point_model.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "make/text_match.h"

void addToPointModel(PointModel* m, const PointCloud& c) {
    // An empty input leaves the box and flags alone, so its lack of normals does not count against
    // the model; its comments are still taken.
    if (c.count > 0) {
        for (int k = 0; k < 3; k++) {
            // Until some input has had points the zeros in the box mean nothing, so the first such
            // input replaces them.
            m->min[k] = !m->any || c.min[k] < m->min[k] ? c.min[k] : m->min[k];
            m->max[k] = !m->any || c.max[k] > m->max[k] ? c.max[k] : m->max[k];
        }
        m->any = true;
        if (c.rgb || c.grey) m->colors = true;
        if (c.normals) m->someNormals = true;
        else m->normals = false;
    }
    for (size_t at = 0; at < c.comments.size();) {
        size_t end = c.comments.find('\n', at);
        end = end == std::string::npos ? c.comments.size() : end + 1;
        // 14 is the length of the quoted prefix. An input's own origin line is dropped because
        // pointModelComments writes a new one for the whole model.
        if (c.comments.compare(at, 14, "lumvek_origin ") != 0) m->inputComments.append(c.comments, at, end - at);
        at = end;
    }
}

void pointModelOrigin(const PointModel& m, double origin[3]) {
    // Halving before adding avoids overflow for huge coordinates. A box from 100.2 to 103.4 has
    // its centre at 101.8, giving 102.
    for (int k = 0; k < 3; k++) origin[k] = std::round(0.5 * m.min[k] + 0.5 * m.max[k]);
}

std::string pointModelComments(const PointModel& m, const double origin[3]) {
    char line[128];
    // 17 significant digits bring back exactly the same double. Three numbers of at most 24
    // characters fit the buffer with room to spare.
    std::snprintf(line, sizeof line, "lumvek_origin %.17g %.17g %.17g\n", origin[0], origin[1], origin[2]);
    return line + m.inputComments;
}

bool pointModelKeepsNormals(const PointModel& m, bool keepNormals) {
    if (!m.someNormals || !keepNormals) return false;
    // Reached only when some inputs have normals and others do not. It prints on each call, so ask
    // once per model.
    if (!m.normals) std::printf("Some inputs have no normals: the normals of their points are estimated.\n");
    return true;
}

void placePoints(const PointCloud& c, const double origin[3], bool preferIntensity, bool keptNormals, TreeNode* nodes,
                 size_t first, size_t count) {
    const bool grey = greyFromIntensity(c, preferIntensity);
    for (size_t i = first; i < first + count; i++) {
        TreeNode& n = nodes[i - first];
        const double* p = c.xyz + 3 * i;
        // The subtraction has to happen in double: near 500000 a float moves in steps of 1/32,
        // while the small difference keeps far finer detail.
        n.center = {(float)(p[0] - origin[0]), (float)(p[1] - origin[1]), (float)(p[2] - origin[2])};
        if (grey) n.r = n.g = n.b = c.grey[i];
        else if (c.rgb) n.r = c.rgb[3 * i], n.g = c.rgb[3 * i + 1], n.b = c.rgb[3 * i + 2];
        else n.r = n.g = n.b = 128;
        // Otherwise the node's normal is not touched and keeps what the caller put there.
        if (keptNormals && c.normals) n.normal = {c.normals[3 * i], c.normals[3 * i + 1], c.normals[3 * i + 2]};
    }
}

namespace {

bool isWord(const char* text, const char* word) { return std::strcmp(text, word) == 0; }

// "X,Y,Z" as three numbers.
bool parseTriple(const char* text, double v[3]) {
    const char* p = text;
    for (int k = 0; k < 3; k++) {
        const char* end = std::strchr(p, ',');
        // The first two numbers need a comma after them and the third must have none, so both
        // "1,2" and "1,2,3,4" are refused.
        if (k < 2 && !end) return false;
        if (k == 2) {
            if (end) return false;
            end = p + std::strlen(p);
        }
        // The number is copied out because the parsers need a terminated string; 63 characters is
        // the longest taken.
        char part[64];
        const size_t n = (size_t)(end - p);
        if (n == 0 || n >= sizeof part) return false;
        std::memcpy(part, p, n);
        part[n] = 0;
        float check;
        if (!parseDecimalFloat(part, &check)) return false;
        // The float above serves only as a check of the spelling. Reading again as double keeps
        // the digits of large coordinates.
        v[k] = std::strtod(part, nullptr);
        p = end + 1;
    }
    return true;
}

}  // namespace

int parsePointOption(int argc, char** argv, int i, const char* neighboursFlag, PointOptions* o) {
    const char* a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (isWord(a, "--intensity")) {
        o->preferIntensity = true;
        return 1;
    }
    // Every option below reads argv[i + 1], so this test has to stand before them and after
    // --intensity, which takes no value.
    if (!hasValue) return 0;
    if (isWord(a, "--from")) {
        if (!pointFormatOfWord(argv[i + 1], &o->read.format)) {
            std::fprintf(stderr, "--from takes las, ply, xyz, txt, csv or pts, not %s.\n", argv[i + 1]);
            return -1;
        }
        return 2;
    }
    if (isWord(a, "--columns")) {
        // Taken as it stands; nothing about the column text is checked here.
        o->read.columns = argv[i + 1];
        return 2;
    }
    if (isWord(a, "--normals")) {
        const char* v = argv[i + 1];
        if (isWord(v, "keep")) o->prep.keepNormals = true;
        else if (isWord(v, "estimate")) o->prep.keepNormals = false;
        else {
            std::fprintf(stderr, "--normals takes keep or estimate, not %s.\n", v);
            return -1;
        }
        return 2;
    }
    if (isWord(a, "--orient")) {
        const char* v = argv[i + 1];
        if (isWord(v, "auto")) o->prep.orient = ORIENT_AUTO;
        else if (isWord(v, "up")) o->prep.orient = ORIENT_UP;
        else if (isWord(v, "sensor") && i + 2 < argc) {
            o->prep.orient = ORIENT_SENSOR;
            if (!parseTriple(argv[i + 2], o->sensor)) {
                std::fprintf(stderr, "--orient sensor takes the scanner's position as X,Y,Z, not %s.\n", argv[i + 2]);
                return -1;
            }
            // Three words: the option, "sensor" and the position. With no position after it,
            // "sensor" falls through to the error below.
            return 3;
        } else {
            std::fprintf(stderr, "--orient takes auto, up or sensor X,Y,Z, not %s.\n", v);
            return -1;
        }
        return 2;
    }
    if (isWord(a, neighboursFlag)) {
        char* end = nullptr;
        const long k = std::strtol(argv[i + 1], &end, 10);
        // Refuses text without digits, trailing characters as in "12x", and numbers out of range.
        // strtol clamps an overflowing number to the limits of long, which the range test also
        // catches, so the cast to int below loses nothing.
        if (end == argv[i + 1] || *end != 0 || k < 3 || k > 1000) {
            std::fprintf(stderr, "%s takes a whole number of neighbours from 3 to 1000, not %s.\n", neighboursFlag, argv[i + 1]);
            return -1;
        }
        o->prep.neighbours = (int)k;
        return 2;
    }
    return 0;
}
