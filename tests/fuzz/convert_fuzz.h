// What every converter fuzz target checks of an input: if the reader takes
// it, its conversion to the PLY subset converts again to the same bytes,
// which also proves every index in range and the header readable.
#pragma once
#include <cstdlib>
#include <string>

#include "convert/lumvek_convert.h"

inline void checkConversion(const uint8_t* data, size_t size, MeshFormat format) {
    std::string ply, again;
    ReadReport first, second;
    if (!convertMemory(data, size, format, &ply, &first)) return;
    if (!convertMemory((const uint8_t*)ply.data(), ply.size(), MeshFormat::Ply, &again, &second) || again != ply)
        std::abort();
}
