// The Windows image copy: a bottom-up 32-bit image (bytes blue, green, red,
// unused) put unscaled at the top-left of a device context. The shell calls
// it from the image-copy handler it installs for its window.
#pragma once
#include <cstdint>

// `deviceContext` is the window's HDC, passed untyped so that this header
// needs no system header.
void copyImageToDeviceContext(void* deviceContext, const uint8_t* pixels, int width, int height);
