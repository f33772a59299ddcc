// PNG and JPEG images written in memory, for the texture tests and seeds.
#pragma once
#include <cstdint>
#include <string>

// texels: rows top to bottom, channels (1 to 4) bytes a texel.
std::string pngImage(const uint8_t* texels, int width, int height, int channels);
std::string jpegImage(const uint8_t* texels, int width, int height, int channels, int quality);
