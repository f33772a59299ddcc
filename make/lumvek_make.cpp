/*
 * Turns a PLY mesh into an output file, stage by stage. The threshold picks one of two paths. At
 * zero or below, normals and splat sizes accumulate in the read callback, block by block; above
 * zero, the triangles stay in memory and normals, merging and sizes run over them in turn. Both
 * paths then hand the vertices to the tree, which is initialized, built and written. The exit
 * status is 0 only when the write succeeds.
 */
#include "make/lumvek_make.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "make/mesh_prep.h"
#include "make/ply_reader.h"
#include "make/splat_tree.h"
#include "make/text_match.h"
#include "make/worker_pool.h"
#include "platform/output_file.h"

#ifdef _WIN32
#include <fcntl.h>
#include <stdlib.h>
#endif

namespace {

// Each lap charges the time since the previous lap to one field, so laps must follow the order of
// the stages. A null times still restarts the clock but stores nothing.
struct StageClock {
    StageTimes* times;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    void lap(double StageTimes::*field) {
        auto now = std::chrono::steady_clock::now();
        if (times) times->*field = std::chrono::duration<double>(now - start).count();
        start = now;
    }
};

}  // namespace

void printMakeStep(void*, MakeStage stage, MakeStep step, const MakeReport& report) {
    const std::string text = makeStepText(stage, step, report);
    if (makeStepIsMessage(step)) {
        std::fputs(text.c_str(), stderr);
        return;
    }
    std::fputs(text.c_str(), stdout);
    // Start texts end without a newline, as in "Building tree... ", so a line-buffered terminal
    // could hold them back until the stage had finished.
    std::fflush(stdout);
}

int lumvekMake(int argc, char** argv, StageTimes* times) {
#ifdef _WIN32
    _fmode = _O_BINARY;
#endif
    std::printf("This is LumvekMake version %s.\n", "1.0");
    std::fflush(stdout);
    if (argc < 3 || startsWithNoCase(argv[1], "-h") || startsWithNoCase(argv[1], "--h")) {
        std::fprintf(stderr, "Usage: %s [-m threshold] in.ply out.lv\n", argv[0]);
        return 1;
    }
    float threshold = 0;
    const char* inPath = argv[1];
    const char* outPath = argv[2];
    if (argc >= 5 && startsWithNoCase(argv[1], "-m")) {
        // Text that is not a number gives 0, as it always has; now it says so.
        if (!parseDecimalFloat(argv[2], &threshold)) {
            std::fprintf(stderr, "Warning: the threshold %s is not a number; 0 is used.\n", argv[2]);
            threshold = 0;
        }
        inPath = argv[3];
        outPath = argv[4];
    }
    // Written through a temporary and a rename, an output that is the input
    // would replace the user's mesh.
    if (sameFile(inPath, outPath)) {
        std::fprintf(stderr, "The output %s is the input file; nothing written.\n", outPath);
        return 1;
    }

    // Declared before the tree, so it is destroyed after it; the tree and the block callback refer
    // to this pool and don't own it.
    WorkerPool pool(threadCountFromEnvironment());
    StageClock clock = {times};
    MakeReport report = printedMakeReport();
    PlyMesh mesh;
    // Without merging, the triangles are taken in blocks as they are read:
    // the mesh's largest array is never held.
    const bool streamed = threshold <= 0;
    const TriangleBlocks blocks = [&pool](TreeNode* vertices, int vertexCount, const Triangle* triangles, int count) {
        addTriangleBlock(vertexCount, vertices, count, triangles, &pool);
        return true;
    };
    if (!readPly(inPath, &mesh, &pool, nullptr, streamed ? &blocks : nullptr, &report)) {
        std::fprintf(stderr, "Couldn't read input file %s\n", inPath);
        return 1;
    }
    clock.lap(&StageTimes::read);
    if (mesh.vertexCount < 4) {
        std::fprintf(stderr, "Ummm...  That's an awfully small mesh you've got there...\n");
        return 1;
    }
    if (mesh.triangleCount < 4) {
        std::fprintf(stderr, "Ummm... I need a *mesh* as input.  That means triangles 'n stuff...\n");
        return 1;
    }

    // addTriangleBlock reports no steps, so the texts are printed here. The work on normals and
    // sizes counts as read time, and the three laps below come out near zero.
    if (streamed) {
        // Done while reading; the stages' texts stay as they were.
        std::printf("Computing normals... Done.\n");
        clock.lap(&StageTimes::normals);
        clock.lap(&StageTimes::merge);
        std::printf("Computing splat sizes... Done.\n");
        std::fflush(stdout);
        clock.lap(&StageTimes::sizes);
    } else {
        MeshPrepState* prep = &mesh.prep;
        // Normals come first because merging sums them into each representative; sizes come last
        // because merging moves centers and rewrites the triangles' indices.
        computeNormals(mesh.vertexCount, mesh.vertices, mesh.triangleCount, mesh.triangles, &pool, prep, &report);
        clock.lap(&StageTimes::normals);
        // Fails only when the array of color sums can't be allocated, so a mesh without colors
        // gets past this.
        if (!mergeVertices(mesh.vertexCount, mesh.vertices, mesh.triangleCount, mesh.triangles, mesh.hasColors, threshold,
                           &pool, nullptr, prep)) {
            std::fprintf(stderr, "Not enough memory to merge vertices.\n");
            return 1;
        }
        clock.lap(&StageTimes::merge);
        computeSplatSizes(mesh.vertexCount, mesh.vertices, mesh.triangleCount, mesh.triangles, &pool, prep, &report);
        clock.lap(&StageTimes::sizes);
    }

    SplatTree tree(mesh.vertexCount, mesh.takeVertices(), mesh.hasColors);
    tree.pool = &pool;
    tree.report = &report;
    // The triangles, if held, are done with.
    if (!tree.init(mesh.takeTriangles())) return 1;
    clock.lap(&StageTimes::init);
    if (!tree.build()) return 1;
    clock.lap(&StageTimes::build);
    // Kept in a variable so that the timings are stored even after a failed write.
    const bool written = tree.write(outPath, mesh.comments);
    clock.lap(&StageTimes::write);
    if (times) times->code = tree.codeSeconds;
    return written ? 0 : 1;
}
