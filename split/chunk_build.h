// LumvekChunk: builds one chunk mesh of a split into a hierarchy file with
// the preprocessor's own stages. The halo vertices (marked by the property
// lumvek_halo) shape the normals and splat sizes of the chunk's own vertices,
// exactly as in a build of the whole mesh, and are then dropped: they are
// another chunk's points. With -m only own vertices merge.
//
// A chunk of a point model (the split's chunk point file, told by its
// lumvek_chunk_ comments) is prepared as LumvekPoints prepares the whole
// model: its halo points give its own points their neighbours, which must
// all lie inside the halo for the result to be the single build's; the
// build checks that they do and fails where not. With the automatic
// orientation each connected part of the chunk turns to agree with the
// reference points the file carries (the nearest to each own point).
#pragma once
#include <cstddef>
#include <string>

#include "make/tree_node.h"

struct WorkerPool;

int lumvekChunk(int argc, char** argv);

// A hierarchy file of one comment fragment and no tree: what a chunk
// without points gives. The fragment is padded with zeros to the size of a
// tree header, the least a reader takes for a fragment.
bool writeCommentOnlyFile(const char* path, const std::string& comments);

// A prepared chunk of a point model: every point of the file (own ones with
// prep.useCount as the single build gives it, halo ones with 0).
struct PointChunk {
    size_t count = 0, own = 0;
    TreeNode* nodes = nullptr;  // malloc'd
    bool colors = false;
    std::string comments;  // the model's, for the tree fragment
    size_t duplicates = 0;
    PointChunk() = default;
    PointChunk(const PointChunk&) = delete;
    PointChunk& operator=(const PointChunk&) = delete;
    ~PointChunk();
};

// Whether the file is a chunk of a point model (by its header).
bool isPointChunk(const char* path);

// Reads and prepares the chunk point file. False with *error, which names
// the file, when it is unreadable or a neighbour of an own point may lie
// beyond the halo.
bool preparePointChunk(const char* path, WorkerPool* pool, PointChunk* chunk, std::string* error);
