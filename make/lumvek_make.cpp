#include "make/lumvek_make.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "make/mesh_prep.h"
#include "make/ply_reader.h"
#include "make/splat_tree.h"
#include "make/text_match.h"

#ifdef _WIN32
#include <fcntl.h>
#include <stdlib.h>
#endif

namespace {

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
        threshold = (float)std::atof(argv[2]);
        inPath = argv[3];
        outPath = argv[4];
    }

    StageClock clock = {times};
    int vertexCount, triangleCount;
    TreeNode* vertices;
    Triangle* triangles;
    bool hasColors;
    std::string comments;
    if (!readPly(inPath, &vertexCount, &vertices, &triangleCount, &triangles, &hasColors, &comments)) {
        std::fprintf(stderr, "Couldn't read input file %s\n", inPath);
        return 1;
    }
    clock.lap(&StageTimes::read);
    int status = 1;
    if (vertexCount < 4) {
        std::fprintf(stderr, "Ummm...  That's an awfully small mesh you've got there...\n");
        std::free(vertices);
        std::free(triangles);
        return 1;
    }
    if (triangleCount < 4) {
        std::fprintf(stderr, "Ummm... I need a *mesh* as input.  That means triangles 'n stuff...\n");
        std::free(vertices);
        std::free(triangles);
        return 1;
    }

    computeNormals(vertexCount, vertices, triangleCount, triangles);
    clock.lap(&StageTimes::normals);
    if (!mergeVertices(vertexCount, vertices, triangleCount, triangles, hasColors, threshold)) {
        std::fprintf(stderr, "Not enough memory to merge vertices.\n");
        std::free(vertices);
        std::free(triangles);
        return 1;
    }
    clock.lap(&StageTimes::merge);
    computeSplatSizes(vertexCount, vertices, triangleCount, triangles);
    clock.lap(&StageTimes::sizes);

    // The triangles are done with; their block becomes the tree's scratch.
    SplatTree tree(vertexCount, vertices, hasColors);
    if (!tree.init()) {
        std::free(triangles);
    } else {
        clock.lap(&StageTimes::init);
        if (tree.build(triangles, sizeof(Triangle) * (size_t)triangleCount)) {
            clock.lap(&StageTimes::build);
            if (tree.write(outPath, comments)) status = 0;
            clock.lap(&StageTimes::write);
        }
    }
    std::free(tree.vertices);
    return status;
}
