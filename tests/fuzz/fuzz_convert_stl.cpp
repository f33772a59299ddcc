// Fuzz target: LumvekConvert's STL reader on arbitrary bytes.
#include "tests/fuzz/convert_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    checkConversion(data, size, MeshFormat::Stl);
    return 0;
}
