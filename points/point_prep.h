// Turns a point cloud into oriented, sized points for the tree: the k
// nearest neighbours of every point give its normal (principal component
// analysis of the neighbourhood), its orientation and its splat radius.
// The point-cloud form of what make/mesh_prep does for triangle meshes: it
// fills the same TreeNode fields, so the tree and the writer don't know
// which they got.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "make/tree_node.h"

struct WorkerPool;

// 16 neighbours: the plane fitted through 17 points averages out a scanner's
// range noise (a few millimetres on points a centimetre or two apart) and
// still spans only about 2.3 point spacings, so edges and thin parts keep
// their shape; the Voronoi cell that gives the splat size is closed by the
// nearest 8 to 12 of them.
const int kDefaultPointNeighbours = 16;
// A neighbourhood along a line (a scan line much denser than the lines are
// apart) is widened up to this many times k, doubling, until it spans a
// plane: 8 reaches across lines 16 times farther apart than their points.
const int kWidestPointLine = 8;

enum PointOrient {
    ORIENT_AUTO,    // consistent over the neighbour graph, each part then outward or up
    ORIENT_UP,      // towards +Z (airborne scans, terrain)
    ORIENT_SENSOR,  // towards PointPrepOptions::sensor (a scanner's position)
};

struct PointPrepReport;

// Told each stage's text ("Finding neighbours", ...) when the stage starts
// (done false) and when it ends (done true); the report's counts are up to
// date at each call.
typedef void (*PointPrepProgress)(void* context, const char* stage, bool done, const PointPrepReport& report);

struct PointPrepOptions {
    int neighbours = 0;  // k; 0 for the default
    bool keepNormals = true;  // keep the normals the input has (false: estimate them all)
    PointOrient orient = ORIENT_AUTO;
    Vec3f sensor = {0, 0, 0};  // in the model's coordinates (origin subtracted)
    // The box whose Morton order breaks ties between neighbours at the same
    // distance (min x y z, max x y z), or null for the points' own box. A
    // chunk of a model given the model's box, with its points in the model's
    // order, finds each point's neighbours as the whole model does.
    const float* tieFrame = nullptr;
    // Where given, reach[i] is set to the squared distance from node i to
    // the farthest neighbour its normal or size used, or infinity when it
    // found fewer than it looked for (the cloud is that small); 0 for a
    // point left out (a duplicate).
    float* reach = nullptr;
    // Where given, with the automatic orientation, each connected part of
    // the graph turns as a whole to agree with these normals (indexed as the
    // nodes): the sign of the sum over its points of normal . reference
    // decides where the votes are clear, a zero reference giving no vote; a
    // part without clear votes is turned by its own shape. A chunk of a
    // model passes the orientation of the whole model's sample here, so
    // that its pieces of a closed surface face as the whole does.
    const Vec3f* referenceNormals = nullptr;
    PointPrepProgress progress = nullptr;  // none when null
    void* progressContext = nullptr;
};

// What a preparation did, for the progress lines and the tests.
struct PointPrepReport {
    size_t duplicates = 0;   // points at the position of an earlier one, dropped
    size_t estimated = 0;    // normals estimated
    size_t flipped = 0;      // normals turned by the orientation
    std::string error;       // why it failed, when it did
};

// nodes[0, count): center and colour set, normal set where hasNormals (else
// zero), radius and prep zero. With hasNormals (and keepNormals) a point's
// normal is kept, made unit length, and only a point whose normal is zero,
// which stands for none given, gets one estimated; the orientation turns
// only the estimated ones (ORIENT_AUTO walks from the given ones as they
// are). Sets every node's normal (unit length), radius and prep.useCount
// (1 for a point the tree keeps, 0 for a duplicate, which the tree then
// drops). The result is the same bits whatever the pool's
// thread count. False (with report->error) when memory runs out.
bool preparePoints(size_t count, TreeNode* nodes, bool hasNormals, const PointPrepOptions& options, WorkerPool* pool,
                   PointPrepReport* report);
