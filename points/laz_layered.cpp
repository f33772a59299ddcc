// The layered compressor of LAS 1.4's point formats 6 to 10.
#include "points/laz_reader.h"

bool decodeLayeredChunk(const LazInfo&, const uint8_t*, size_t, uint64_t, uint8_t*, std::string* why) {
    *why = "the layered compression of point formats 6 to 10 is not read yet";
    return false;
}
