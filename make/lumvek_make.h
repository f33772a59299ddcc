// The preprocessor's entry: command line, stages in order, exit status.
#pragma once

// Seconds spent in each stage of one run, for benchmarks.
struct StageTimes {
    double read, normals, merge, sizes, init, build, write;
};

int lumvekMake(int argc, char** argv, StageTimes* times = nullptr);
