// Fuzz target: LumvekPoints on a text point file. The first byte picks the
// reading: XYZ by its columns, PTS, or text with --columns and --intensity;
// the rest is the file.
#include "fuzz_target.h"
#include "tests/fuzz/points_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    switch (data[0] % 3) {
        case 0: checkPointsRun(data + 1, size - 1, "in.xyz", {}); break;
        case 1: checkPointsRun(data + 1, size - 1, "in.pts", {}); break;
        default: checkPointsRun(data + 1, size - 1, "in.csv", {"--columns", "z,x,y,skip,r,g,b,i", "--intensity"}); break;
    }
    return 0;
}
