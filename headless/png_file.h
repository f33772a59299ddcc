// Writing a picture of the headless window as a PNG file.
#pragma once
#include "headless/headless_viewer.h"

#include <string>

// Writes the image as 8-bit RGB, top row first. On failure `error` says why
// and no complete file is left behind.
bool writePng(const char* path, const HeadlessImage& image, std::string* error);
