// Fuzz target: LumvekPoints on a LAS file of arbitrary bytes.
#include "fuzz_target.h"
#include "tests/fuzz/points_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    checkPointsRun(data, size, "in.las", {});
    return 0;
}
