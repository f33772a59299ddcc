// Writing a picture of the headless window as a PNG file.
#pragma once
#include "headless/headless_viewer.h"
#include "platform/output_file.h"

#include <string>

// Writes the image as 8-bit RGB, top row first, into `out` and commits it;
// the handle is gone afterwards either way. On failure `error` says why and
// nothing is left where the output was going.
bool writePng(OutputFile* out, const HeadlessImage& image, std::string* error);
