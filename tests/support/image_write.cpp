// The writer's implementation, compiled once. Its JPEG encoder shifts
// negative values left, which the build files let pass in this file only.
#include "image_write.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

namespace {

void append(void* context, void* data, int size) { ((std::string*)context)->append((const char*)data, (size_t)size); }

}  // namespace

std::string pngImage(const uint8_t* texels, int width, int height, int channels) {
    std::string out;
    stbi_write_png_to_func(append, &out, width, height, channels, texels, width * channels);
    return out;
}

std::string jpegImage(const uint8_t* texels, int width, int height, int channels, int quality) {
    std::string out;
    stbi_write_jpg_to_func(append, &out, width, height, channels, texels, quality);
    return out;
}
