// Joins hierarchy files into one: at most one comment fragment (the first
// input's that has one), then every tree fragment of every input in order.
// The viewer draws every tree fragment of a file, so chunks built apart make
// one model.
#pragma once
#include <cstdint>
#include <string>

// What one input brings, found by the viewer's acceptance checks.
struct JoinInput {
    int64_t size = 0;
    uint64_t treeFragments = 0;
    uint64_t treeBytes = 0;
    uint64_t points = 0;
    int64_t commentAt = -1;  // offset of its first comment fragment, -1 if none
    uint32_t commentLength = 0;
};

// Checks every fragment header of the file at path as the viewer does. False
// with *error = "<path>: <reason>" when the viewer would refuse it.
bool checkJoinInput(const char* path, JoinInput* input, std::string* error);

// The program: LumvekJoin [-l LIST] out.lv [in.lv...]; LIST holds one input
// path a line, joined after those of the command line. Exit status 0, or 1
// with a message on standard error and nothing written.
int lumvekJoin(int argc, char** argv);
