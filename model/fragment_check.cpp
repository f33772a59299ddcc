/*
 * Validates a hierarchy file from its size and its fragment headers, and turns a failure into
 * text. A caller checks the size first, then calls checkFragmentHeader fragment by fragment,
 * moving on by the length it returns until no bytes remain. The functions share no state: the
 * FileCheck value carries the result to either of the two message functions.
 */
#include "model/fragment_check.h"

#include "encoding/format.h"

#include <cstring>

FileCheck checkFileSize(int64_t size) {
    if (size < 0) return CHECK_NOT_REGULAR;
    if (size == 0) return CHECK_EMPTY;
    if (size < LV_TREE_HEADER_SIZE) return CHECK_TOO_SHORT;
    return CHECK_OK;
}

FileCheck checkFragmentHeader(const uint8_t* header, uint64_t remaining, FragmentHeader* out) {
    // Even a comment fragment needs a tree header's worth of bytes.
    if (remaining < LV_TREE_HEADER_SIZE) return CHECK_NO_HEADER;
    // Magic comes before version, so a foreign file is reported as not Lumvek rather than as
    // another version. The size test above is what makes these fixed offsets readable.
    if (std::memcmp(header + LV_MAGIC_OFFSET, LV_MAGIC, 6) != 0) return CHECK_NOT_LUMVEK;
    if (std::memcmp(header + LV_VERSION_OFFSET, LV_MAGIC + 6, 2) != 0) return CHECK_OTHER_VERSION;
    const uint32_t len = readU32BE(header + LV_LENGTH_OFFSET);
    // A scan subtracts this length from the bytes left; the bound keeps that unsigned subtraction
    // from wrapping.
    if (len > remaining) return CHECK_TRUNCATED;
    const uint8_t flags = header[LV_FLAGS_OFFSET + 3];
    const bool comment = (flags & FLAG_COMMENT) != 0;
    // A length shorter than its own header would not even advance the scan.
    if (len < (comment ? (uint32_t)LV_COMMENT_HEADER_SIZE : (uint32_t)LV_TREE_HEADER_SIZE)) return CHECK_DAMAGED;
    // *out is written only once all tests have passed, so after a failure its contents must not be
    // used.
    out->length = len;
    out->comment = comment;
    out->pointCount = comment ? 0 : readU32BE(header + LV_POINTS_OFFSET);
    out->colors = !comment && (flags & FLAG_COLORS) != 0;
    return CHECK_OK;
}

std::string viewerCheckMessage(FileCheck check, const std::string& path) {
    switch (check) {
    case CHECK_OK: return std::string();
    case CHECK_CANNOT_OPEN:
    case CHECK_NOT_REGULAR:
    case CHECK_EMPTY: return "Couldn't open " + path;
    case CHECK_TOO_SHORT:
    case CHECK_NOT_LUMVEK: return path + " is not a Lumvek file";
    case CHECK_NO_HEADER: return "Couldn't read header of " + path;
    case CHECK_OTHER_VERSION: return path + " was made for a different version of Lumvek";
    case CHECK_TRUNCATED: return path + " is truncated";
    case CHECK_DAMAGED: return path + " is damaged";
    }
    // Reached only by a value outside the enum, since each enumerator returns above.
    return path + " is damaged";
}

const char* checkReason(FileCheck check) {
    switch (check) {
    case CHECK_OK: return "fine";
    case CHECK_CANNOT_OPEN: return "couldn't open it";
    case CHECK_NOT_REGULAR: return "not a regular file";
    case CHECK_EMPTY: return "empty file";
    case CHECK_TOO_SHORT: return "not a Lumvek file (shorter than a fragment header)";
    case CHECK_NO_HEADER: return "couldn't read a fragment header (stray bytes at the end)";
    case CHECK_NOT_LUMVEK: return "not a Lumvek file";
    case CHECK_OTHER_VERSION: return "made for a different version of Lumvek";
    case CHECK_TRUNCATED: return "truncated (a fragment runs past the end of the file)";
    case CHECK_DAMAGED: return "damaged (a fragment shorter than its own header)";
    }
    return "damaged";
}
