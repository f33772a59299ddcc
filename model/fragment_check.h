// The checks a hierarchy file passes before it is shown: its size, then each
// fragment header in turn. They look at headers only, never at nodes, and
// need neither a mapping nor OpenGL, so tools that read .lv files accept
// exactly what the viewer accepts.
#pragma once
#include <cstdint>
#include <string>

enum FileCheck {
    CHECK_OK,
    CHECK_CANNOT_OPEN,    // the file does not open
    CHECK_NOT_REGULAR,    // its size can't be learned: not a regular file
    CHECK_EMPTY,          // size 0
    CHECK_TOO_SHORT,      // shorter than one tree-fragment header
    CHECK_NO_HEADER,      // fewer header bytes left than a fragment needs
    CHECK_NOT_LUMVEK,     // wrong magic
    CHECK_OTHER_VERSION,  // wrong version
    CHECK_TRUNCATED,      // the fragment runs past the end of the file
    CHECK_DAMAGED,        // a length shorter than the fragment's own header
};

// Checks a file's size (a negative size: it could not be learned).
FileCheck checkFileSize(int64_t size);

struct FragmentHeader {
    uint32_t length;      // of the whole fragment, pad included
    uint32_t pointCount;  // 0 for a comment fragment
    bool comment;
    bool colors;
};

// Checks the fragment starting `remaining` bytes before the end of the file.
// `header` holds its first min(remaining, LV_TREE_HEADER_SIZE) bytes. On
// CHECK_OK *out describes it and the next fragment starts out->length bytes on.
FileCheck checkFragmentHeader(const uint8_t* header, uint64_t remaining, FragmentHeader* out);

// The viewer's message for a failed check of `path`.
std::string viewerCheckMessage(FileCheck check, const std::string& path);
// The same failure as a short reason, without the path: "truncated".
const char* checkReason(FileCheck check);
