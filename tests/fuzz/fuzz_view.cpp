// The view-file reader on hostile input: readViewFile must report at most
// sixteen numbers and leave the entries it does not supply untouched, and
// the camera must take any file as its home view.
#include "fuzz_target.h"

#include "render/camera.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = scratchFile("view.xf");
    if (!writeScratch(path, data, size)) std::abort();

    // A bit pattern no number in a file reads as.
    const uint32_t untouched = 0x7fc0dead;
    float matrix[16];
    for (float& m : matrix) std::memcpy(&m, &untouched, 4);
    const int count = readViewFile(path.c_str(), matrix);
    if (count < 0 || count > 16) std::abort();
    for (int i = count; i < 16; i++)
        if (std::memcmp(&matrix[i], &untouched, 4) != 0) std::abort();

    Camera camera;
    if (!camera.loadHome(path.c_str())) std::abort();
    camera.resetToHome();
    return 0;
}
