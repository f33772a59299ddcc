// One hierarchy file mapped read-only, checked fragment header by fragment
// header, with its bounding sphere, info text and detail threshold. Nodes are
// never copied out of the mapping: the traversal and the depth probe decode
// them in place, frame after frame.
#pragma once
#include "encoding/tables.h"
#include "model/model_bytes.h"
#include "platform/platform.h"
#include "render/view.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

class FrameHost;
struct WalkContext;

// A slice of a frame that lasts until the frame is done.
const float UNLIMITED_SLICE = std::numeric_limits<float>::infinity();

// Larger than any coordinate or distance in a model: where the searches for
// a smallest value start (the bounding box, the depth probe's nearest hit).
const float BEYOND_ANY_MODEL = 3.3e33f;

struct SplatModel {
    // Where the file's bytes are; null only for a model put together in
    // memory, whose bytes are all there.
    std::unique_ptr<ModelBytes> bytes;
    const uint8_t* mappedData = nullptr;  // the mapped file, null unless all bytes are there
    int64_t fileSize = 0;                 // the full size, so files above 2 GiB work
    std::vector<const uint8_t*> treeFragments;  // first byte of each tree fragment, file order
    std::string fileName;                       // as passed to open
    std::string infoText;
    Vec3f center = {0, 0, 0};
    float radius = 0;
    int64_t leafPointCount = 0;
    float threshold = 50.0f;  // pixels, always within 1 .. 50
    float savedThreshold = 50.0f;
    // Set when a walk found the file shorter than its mapping (it was
    // truncated or rewritten while shown): the model can't be walked again.
    bool fileChanged = false;

    // Maps and checks the file. On failure the user has been told why and
    // nothing stays open. The caller owns the result: release, then delete.
    static SplatModel* open(const char* path);
    // The same over bytes that may still be arriving (ResidentRanges): the
    // fragment headers and comments must be there; the walks draw what
    // else is and list what they would have read in WalkContext::wanted.
    static SplatModel* open(std::unique_ptr<ModelBytes> bytes, const char* name);
    void release();

    void resetThreshold();
    // threshold *= sqrt(factor), clamped to 1 .. 50 (a non-number gives 1).
    void scaleThreshold(float factor);
    bool canRefine() const;
    bool isCoarsest() const;
    void saveThreshold();
    // One refinement step: 50, 34, 23, 16, 11, 7, 4, 2, 1.
    void refineThreshold();
    void restoreThreshold();

    // Walks every tree fragment from `view` and hands the selected nodes to
    // the host's drawSplat, beginning its method with the same view, in the
    // walk state and scratch of `walk`. True when the host asked to abandon
    // the frame, or the file changed under it. (model/traverse.cpp)
    bool traverse(const View& view, FrameHost& host, WalkContext& walk);
    // The same frame in slices of time. beginTraverse sets up the walk and
    // begins the method, starting the first slice; each continueTraverse
    // walks on from where the last one left off until the frame is done
    // (true) or sliceSeconds of the slice have passed (false, at a time
    // check: every 256 group visits). The picture and splat count are those
    // of traverse. The frame's time, which pollAbort is given, is the sum of
    // its slices, and a resumed slice first asks pollAbort, so that input
    // that came between slices is judged as if it had come during the frame.
    // endTraverse ends the method and returns what traverse returns; ended
    // before the walk is done, the frame is given up. A walk on several
    // threads runs to its end in its first slice. Nothing may change the
    // model or the host's method between beginTraverse and endTraverse.
    void beginTraverse(const View& view, FrameHost& host, WalkContext& walk);
    bool continueTraverse(WalkContext& walk, float sliceSeconds);
    bool endTraverse(WalkContext& walk);
    // Distance along the viewing ray of `view` through a pixel (window
    // coordinates) to the nearest surface node, or 0 when the ray meets none
    // (or the file changed under it).
    // (model/probe_depth.cpp)
    float probeDepth(const View& view, int screenX, int screenY, float tolerancePixels, WalkContext& walk);
};

// The view and walk state shared by the traversal and the depth probe of
// one viewer, rewritten by each of its traversals and probes.
struct TraversalState {
    Vec3f eyePoint;
    float depthPlane[4];
    float sidePlanes[4][4];  // top, bottom, right, left; unit normals, positive inside
    float focalPixels;       // pixels covered by one unit at depth 1
    int32_t viewWidth, viewHeight;
    float thresholdPixels;
    int recordSize;  // 4, or 6 with colours
    bool fragmentHasColors;
    bool aborted;
    uint32_t groupVisitCount;  // never reset
    int64_t traversalStart;
    int walkThreads;  // threads the last traversal's walk ran on
};

// What a walk on several threads keeps from frame to frame (model/traverse.cpp).
struct ParallelWalk;
void deleteParallelWalk(ParallelWalk* p);
struct ParallelWalkFree {
    void operator()(ParallelWalk* p) const { deleteParallelWalk(p); }
};

// A traversal under way, where a frame walked in slices leaves off
// (model/traverse.cpp).
struct FrameWalk;
void deleteFrameWalk(FrameWalk* f);
struct FrameWalkFree {
    void operator()(FrameWalk* f) const { deleteFrameWalk(f); }
};

// Everything a viewer's walks change: the state the traversal and the probe
// share, the traversal under way and the scratch of a walk on several
// threads, each made by the first traversal that needs it.
struct WalkContext {
    TraversalState state = {};
    // The child groups the last traversal would have read but whose bytes
    // had not arrived, nearest to the eye first: it drew their parent nodes
    // as if the threshold had stopped it there.
    std::vector<ByteRange> wanted;
    std::unique_ptr<FrameWalk, FrameWalkFree> frame;
    std::unique_ptr<ParallelWalk, ParallelWalkFree> parallel;
};
