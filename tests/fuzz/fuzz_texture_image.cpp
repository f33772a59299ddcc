// Fuzz target: LumvekConvert's PNG and JPEG decoder on arbitrary bytes. An
// image it takes has all its texels; one it refuses says why.
#include <cstdlib>
#include <string>

#include "convert/texture_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TextureImage image;
    std::string error;
    // Small images only: the limit is checked before the decoder allocates.
    if (!decodeTextureImage(data, size, (uint64_t)1 << 22, &image, &error)) {
        if (error.empty()) std::abort();
        return 0;
    }
    if (image.width <= 0 || image.height <= 0 || image.rgb.size() != (size_t)image.width * image.height * 3)
        std::abort();
    return 0;
}
