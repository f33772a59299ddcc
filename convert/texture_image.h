// Texture images for the colour bake: PNG and JPEG decoded to 8-bit RGB.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct TextureImage {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;  // rows top to bottom, three bytes a texel
};

// The most texels an image may have: a 32768-square texture is the largest
// photogrammetry tools write.
const uint64_t kMaxTexturePixels = (uint64_t)1 << 30;

// Decodes a PNG or JPEG image of at most maxPixels texels (grey and alpha
// dropped to RGB, 16-bit channels to 8); false with the reason otherwise.
bool decodeTextureImage(const uint8_t* data, size_t size, uint64_t maxPixels, TextureImage* image,
                        std::string* error);
// The file at path, read whole and decoded; false with the reason.
bool readTextureImage(const char* path, TextureImage* image, std::string* error);
