// Reader of the accepted subset of binary big-endian PLY: float x, y, z,
// optional extra vertex properties (one of them may be the colour), and
// either triangle faces or one list of triangle strips.
#pragma once
#include <string>

#include "make/tree_node.h"

// On success the caller owns *vertices and *triangles (free()). On failure
// everything allocated here is released and a message is on standard error.
bool readPly(const char* path, int* vertexCount, TreeNode** vertices, int* triangleCount, Triangle** triangles,
             bool* hasColors, std::string* comments);
