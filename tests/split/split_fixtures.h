// Fixtures of the split tests: running LumvekSplit and LumvekChunk in this
// process, reading a split's chunk meshes back, and the prepared vertices
// (normals, merging, splat sizes) of a mesh or a chunk.
#pragma once
#include <string>
#include <vector>

#include "make/tree_node.h"
#include "tests/make/make_fixtures.h"

RunResult runSplit(const std::vector<std::string>& args);
RunResult runChunk(const std::vector<std::string>& args);

// A mesh after the preprocessor's stages up to the splat sizes, as copies.
struct PreparedMesh {
    bool ok = false;
    std::vector<TreeNode> vertices;
    std::vector<Triangle> triangles;  // as merging left them
    std::vector<uint8_t> halo;        // the lumvek_halo marks; empty when absent
    std::string comments;
    bool colors = false;
};
// threads: the pool's size, 1 for none. threshold > 0 merges (the halo
// fixed when the mesh has marks).
PreparedMesh prepareMesh(const std::string& ply, int threads = 1, float threshold = 0);

// The chunk names chunks.txt lists, empty when it is missing.
std::vector<std::string> listedChunks(const std::string& dir);

// Splits ply into dir with the extra arguments and builds every chunk to
// <name>.lv (args for LumvekChunk first); false with a test failure when a
// step fails. *lvFiles: the hierarchy files.
bool splitAndBuild(const std::string& ply, const std::string& dir, const std::vector<std::string>& splitArgs,
                   const std::vector<std::string>& chunkArgs, std::vector<std::string>* lvFiles);
