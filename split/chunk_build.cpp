#include "split/chunk_build.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "encoding/format.h"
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

bool writeCommentOnlyFile(const char* path, const std::string& comments) {
    size_t length = LV_COMMENT_HEADER_SIZE + comments.size();
    length += (4 - length % 4) % 4;
    if (length < LV_TREE_HEADER_SIZE) length = LV_TREE_HEADER_SIZE;
    if (length > 0xFFFFFFFFu) {
        std::fprintf(stderr, "Comments too long for a hierarchy file.\n");
        return false;
    }
    std::vector<uint8_t> bytes(length, 0);
    std::memcpy(bytes.data(), LV_MAGIC, 8);
    writeU32BE(bytes.data() + LV_LENGTH_OFFSET, (uint32_t)length);
    writeU32BE(bytes.data() + LV_FLAGS_OFFSET, FLAG_COMMENT);
    if (!comments.empty()) std::memcpy(bytes.data() + LV_COMMENT_TEXT_OFFSET, comments.data(), comments.size());
    OutputFile* out = openOutputFile(path);
    if (!out) {
        std::fprintf(stderr, "Couldn't open %s for writing. (%s)\n", path, systemReason(errno));
        return false;
    }
    if (!writeOutputFile(out, bytes.data(), bytes.size())) {
        discardOutputFile(out);
        std::fprintf(stderr, "Couldn't write %s. (%s)\n", path, systemReason(errno));
        return false;
    }
    if (!commitOutputFile(out)) {
        std::fprintf(stderr, "Couldn't write %s. (%s)\n", path, systemReason(errno));
        return false;
    }
    return true;
}

int lumvekChunk(int argc, char** argv) {
#ifdef _WIN32
    _fmode = _O_BINARY;
#endif
    std::printf("This is LumvekChunk version %s.\n", "1.0");
    std::fflush(stdout);
    float threshold = 0;
    const char* inPath = nullptr;
    const char* outPath = nullptr;
    if (argc == 3 && argv[1][0] != '-') {
        inPath = argv[1];
        outPath = argv[2];
    } else if (argc == 5 && startsWithNoCase(argv[1], "-m")) {
        if (!parseDecimalFloat(argv[2], &threshold)) {
            std::fprintf(stderr, "The threshold %s is not a decimal number.\n", argv[2]);
            return 1;
        }
        inPath = argv[3];
        outPath = argv[4];
    } else {
        std::fprintf(stderr, "Usage: %s [-m threshold] chunk.ply chunk.lv\n", argc > 0 ? argv[0] : "LumvekChunk");
        return 1;
    }
    if (sameFile(inPath, outPath)) {
        std::fprintf(stderr, "The output %s is the input file; nothing written.\n", outPath);
        return 1;
    }

    WorkerPool pool(threadCountFromEnvironment());
    PlyMesh mesh;
    PlyVertexMarks halo;
    halo.name = "lumvek_halo";
    if (!readPly(inPath, &mesh, &pool, &halo)) {
        std::fprintf(stderr, "Couldn't read input file %s\n", inPath);
        return 1;
    }
    const bool useNoted = computeNormals(mesh.vertexCount, mesh.vertices, mesh.triangleCount, mesh.triangles, &pool, true);
    if (!mergeVertices(mesh.vertexCount, mesh.vertices, mesh.triangleCount, mesh.triangles, mesh.hasColors, threshold,
                       &pool, halo.values, useNoted)) {
        std::fprintf(stderr, "%s: not enough memory to merge vertices.\n", inPath);
        return 1;
    }
    computeSplatSizes(mesh.vertexCount, mesh.vertices, mesh.triangleCount, mesh.triangles, &pool,
                      marksLeftForSizes(useNoted, threshold));
    // The halo's points belong to the chunks that own them: unused here, the
    // tree leaves them out.
    int points = 0;
    for (int i = 0; i < mesh.vertexCount; i++) {
        TreeNode& v = mesh.vertices[i];
        if (halo.values && halo.values[i]) v.prep.useCount = 0;
        points += isUsablePoint(v);
    }
    if (points == 0) {
        std::printf("No points of its own; writing the comments only... ");
        const bool written = writeCommentOnlyFile(outPath, mesh.comments);
        if (!written) return 1;
        std::printf("Done.\n");
        std::fflush(stdout);
        return 0;
    }

    SplatTree tree(mesh.vertexCount, mesh.takeVertices(), mesh.hasColors);
    tree.pool = &pool;
    if (!tree.init(mesh.takeTriangles(), sizeof(Triangle) * (size_t)mesh.triangleCount)) return 1;
    if (!tree.build()) return 1;
    return tree.write(outPath, mesh.comments) ? 0 : 1;
}
