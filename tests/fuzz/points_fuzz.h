// What the point-file fuzz targets share: the bytes become one input file
// of LumvekPoints, which must end with status 0 or 1; status 0 must leave a
// hierarchy file that opens.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

void checkPointsRun(const uint8_t* data, size_t size, const char* inputName, const std::vector<std::string>& options);
