// The preprocessor's entry: command line, stages in order, exit status.
#pragma once

// Seconds spent in each stage of one run, for benchmarks. code is the part
// of write that encodes the records (on all threads); the rest lays them out
// and writes them.
struct StageTimes {
    double read, normals, merge, sizes, init, build, write, code;
};

int lumvekMake(int argc, char** argv, StageTimes* times = nullptr);
