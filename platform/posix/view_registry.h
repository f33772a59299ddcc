// The mapped views the fault guard may jump out of, kept by mapWholeFile and
// unmapView.
#pragma once
#include <cstdint>

void registerView(const uint8_t* data, int64_t size);
void unregisterView(const uint8_t* data);
