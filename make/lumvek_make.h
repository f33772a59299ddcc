// The preprocessor's entry: command line, stages in order, exit status.
#pragma once
#include "make/make_report.h"

// Seconds spent in each stage of one run, for benchmarks. code is the part
// of write that encodes the records (on all threads); the rest lays them out
// and writes them.
struct StageTimes {
    double read, normals, merge, sizes, init, build, write, code;
};

int lumvekMake(int argc, char** argv, StageTimes* times = nullptr);

// How the programs that build trees print the stages' steps: progress on
// standard output, shown at once; warnings and errors on standard error.
void printMakeStep(void* context, MakeStage stage, MakeStep step, const MakeReport& report);
// A report that prints as it goes.
inline MakeReport printedMakeReport() {
    MakeReport r;
    r.progress = printMakeStep;
    return r;
}
