// LumvekChunk: builds one chunk mesh of a split into a hierarchy file with
// the preprocessor's own stages. The halo vertices (marked by the property
// lumvek_halo) shape the normals and splat sizes of the chunk's own vertices,
// exactly as in a build of the whole mesh, and are then dropped: they are
// another chunk's points. With -m only own vertices merge.
#pragma once
#include <string>

int lumvekChunk(int argc, char** argv);

// A hierarchy file of one comment fragment and no tree: what a chunk
// without points gives. The fragment is padded with zeros to the size of a
// tree header, the least a reader takes for a fragment.
bool writeCommentOnlyFile(const char* path, const std::string& comments);
