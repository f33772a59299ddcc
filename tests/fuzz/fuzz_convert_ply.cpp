// Fuzz target: LumvekConvert's PLY reader on arbitrary bytes.
#include "tests/fuzz/convert_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    checkConversion(data, size, MeshFormat::Ply);
    return 0;
}
