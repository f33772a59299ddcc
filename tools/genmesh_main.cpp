/*
 * Turns the command line into a GenMeshOptions, hands it with the output path to writeGenMesh, and
 * prints the vertex count or the reason for failure. Options and path may come in any order. The
 * exit status is 1 for bad usage or a failed write.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/out_of_memory.h"
#include "platform/output_file.h"
#include "tools/genmesh.h"

int main(int argc, char** argv) {
    exitWhenOutOfMemory("LumvekGenMesh");
    GenMeshOptions o;
    const char* path = nullptr;
    for (int i = 1; i < argc; i++) {
        // A flag that takes a value matches only when another argument follows, so a trailing "-n"
        // falls through to the usage text. The extra ++i consumes the value: in "-n 500 out.ply",
        // 500 is not taken for the path.
        if (!std::strcmp(argv[i], "-n") && i + 1 < argc)
            o.vertices = std::atoll(argv[++i]);
        else if (!std::strcmp(argv[i], "-c"))
            o.colors = true;
        else if (!std::strcmp(argv[i], "--strips"))
            o.strips = true;
        else if (!std::strcmp(argv[i], "--seed") && i + 1 < argc)
            o.seed = (uint32_t)std::strtoul(argv[++i], nullptr, 10);
        else if (!std::strcmp(argv[i], "--shape") && i + 1 < argc && genShapeFromName(argv[i + 1], &o.shape))
            i++;
        else if (argv[i][0] != '-' && !path)
            path = argv[i];
        else {
            // Clearing the path discards one already accepted, so "a.ply b.ply" or a misspelt
            // shape prints the usage and writes nothing.
            path = nullptr;
            break;
        }
    }
    if (!path) {
        std::fprintf(stderr,
                     "Usage: %s [-n vertices] [-c] [--strips] [--seed S] [--shape grid|torus|ball] out.ply\n"
                     "  -n        about this many vertices (default 250000)\n"
                     "  -c        give every vertex a colour\n"
                     "  --strips  triangle strips instead of faces\n"
                     "  --seed    varies the noise and the lumps (default 1)\n"
                     "  --shape   grid: a displaced height field over the unit square (default);\n"
                     "            torus: a closed lumpy ring, six times denser on one side than the other;\n"
                     "            ball: a closed lumpy ball, six times denser towards one corner\n"
                     "            than towards the opposite one\n",
                     argv[0]);
        return 1;
    }
    int64_t n = writeGenMesh(path, o);
    if (n < 0) {
        std::fprintf(stderr, "Couldn't write %s (%s)\n", path, systemReason(errno));
        return 1;
    }
    // Prints the returned count, which can exceed the one requested because of rounding up.
    std::printf("Wrote %lld vertices to %s\n", (long long)n, path);
    return 0;
}
