// What the inputs of one point model decide together: the origin taken off
// every position (the centre of all inputs' box, to the metre), whether the
// model has colour and keeps the inputs' normals, its comments; and the
// placing of one input's points as tree nodes in the model's coordinates.
// LumvekPoints and the split of a point model share these, so that a
// chunked build sees the very bits a single build does.
#pragma once
#include <string>

#include "make/tree_node.h"
#include "points/point_prep.h"
#include "points/point_readers.h"

struct PointModel {
    bool any = false;  // some input has points
    double min[3] = {0, 0, 0}, max[3] = {0, 0, 0};
    bool colors = false;       // some input has RGB or intensity
    bool normals = true;       // every input with points has normals
    bool someNormals = false;  // some input has normals
    std::string inputComments;  // the inputs' comments, less any origin of their own
};

// Folds one input (read, not yet placed) into the model.
void addToPointModel(PointModel* model, const PointCloud& cloud);

// The origin: the centre of the box, rounded to a metre.
void pointModelOrigin(const PointModel& model, double origin[3]);

// The model's comments: the origin line (lumvek_origin X Y Z), then the
// inputs' comments.
std::string pointModelComments(const PointModel& model, const double origin[3]);

// Whether the model keeps the inputs' normals: some input has them and
// they are not to be estimated. The points of an input without normals
// then get a zero normal, which the preparation estimates; said once here.
bool pointModelKeepsNormals(const PointModel& model, bool keepNormals);

// Whether an input gets its colour from its intensity.
inline bool greyFromIntensity(const PointCloud& c, bool preferIntensity) { return c.grey && (preferIntensity || !c.rgb); }

// The cloud's points as nodes: centre less the origin (in double,
// then to float), colour (RGB, grey from intensity, else mid grey) and, with
// keptNormals, the input's normal where it has normals; the rest zero.
// Points [first, first + n) of the cloud go to nodes[0, n).
void placePoints(const PointCloud& cloud, const double origin[3], bool preferIntensity, bool keptNormals, TreeNode* nodes,
                 size_t first, size_t n);

// The options of a point model's reading and preparation, as the programs
// that build one take them.
struct PointOptions {
    PointReadOptions read;
    PointPrepOptions prep;
    bool preferIntensity = false;
    double sensor[3] = {0, 0, 0};  // --orient sensor, in the inputs' coordinates
};

// Parses the point option at argv[i] (--from, --columns, --intensity,
// --normals, --orient, and the neighbour count under neighboursFlag): the
// words it took, 0 when argv[i] is none of them (or lacks its value), -1
// after saying on standard error what is wrong.
int parsePointOption(int argc, char** argv, int i, const char* neighboursFlag, PointOptions* o);
