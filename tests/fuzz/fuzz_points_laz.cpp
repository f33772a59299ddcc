// Fuzz target: LumvekPoints on a LAZ file of arbitrary bytes.
#include "fuzz_target.h"
#include "tests/fuzz/points_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    checkPointsRun(data, size, "in.laz", {});
    return 0;
}
