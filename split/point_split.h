// The split of a point model (one or more point files) into chunk point
// files that build independently into the model's tree fragments. The
// model's origin, colour and normals are decided over all inputs as
// LumvekPoints decides them; the inputs are read one at a time. Each chunk
// file (binary PLY, vertices only) holds, in the model's order, the points
// of its k-d cell and, marked by the property lumvek_halo, every other
// point within the halo width of the cell: the neighbours its own points'
// normals and sizes come from. Its comments carry the model's (the origin
// line first) and, on lines that begin with lumvek_chunk_, what the chunk
// build needs: the preparation's options, the model's box (which orders
// ties between neighbours), the cell and the halo width. With the automatic
// orientation an element lumvek_reference follows the vertices: the
// reference points near the cell, oriented over the whole model's sample,
// which the chunk's parts take their signs from.
#pragma once
#include <string>
#include <vector>

#include "points/point_model.h"

struct PointSplitJob {
    std::vector<const char*> inputs;
    std::string outDir;
    int chunks = 0;        // 0: from perChunk
    long long perChunk = 4000000;
    double halo = 0;       // 0: from the points' spacing
    float haloText = 0;    // --halo as given
    PointOptions points;
    const char* reportPath = nullptr;  // -r: each chunk's name once it is complete
    // With --orient auto, the sample's points oriented as the whole model
    // (the reference each chunk's parts agree with): at most this many.
    size_t mostReference = 1 << 20;
};

// The program's work, messages printed; false when it failed (nothing left
// written).
bool splitPoints(const PointSplitJob& job);

// What a chunk file's lumvek_chunk_ lines say.
struct PointChunkInfo {
    PointPrepOptions prep;       // neighbours, keepNormals, orient, sensor (model coordinates)
    float frame[6] = {0, 0, 0, 0, 0, 0};
    double lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};  // the cell, infinite where open
    double halo = 0;
    long long modelPoints = 0;   // points of the whole model
    // Where positive, the file's element lumvek_reference holds reference
    // points (x y z nx ny nz floats) oriented over the whole model, and every
    // point of the cell has its nearest within this distance.
    double referenceReach = 0;
};

// The lumvek_chunk_ lines of a chunk file's comments, each without "comment ".
std::string pointChunkLines(const PointChunkInfo& info);
// Parses one of them into *info; false when it is none (or malformed).
bool parsePointChunkLine(const std::string& line, PointChunkInfo* info, bool* malformed);
