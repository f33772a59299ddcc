/*
 * Sorts a path into a kind of scan by its extension alone, except for PLY, whose header is read to
 * tell a mesh from points. Every call for a PLY path opens the file again, as no answer is kept.
 * The pattern list for dialogs is separate from the comparisons in scanKindOf, so a new extension
 * must go into both.
 */
#include "linux/scan_files.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

namespace {

const char* const kPatterns[] = {"*.lv",  "*.ply", "*.obj", "*.stl", "*.las", "*.laz",
                                 "*.xyz", "*.txt", "*.pts", "*.csv", nullptr};

std::string extensionOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    // A dot before the last slash belongs to a folder: "/a.b/c" has its dot at 2 and its slash at
    // 4, so no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::string();
    return path.substr(dot + 1);
}

// A PLY header names its elements with counts; a mesh has faces (or
// strips) and at least one of them.
bool plyHasFaces(const std::string& path, bool* hasFaces) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    char line[1024];
    bool ok = false;
    *hasFaces = false;
    // The limit ends the search in a large file without end_header, which then fails like an
    // unreadable one.
    for (int n = 0; n < 10000 && std::fgets(line, sizeof line, f); n++) {
        if (std::strncmp(line, "end_header", 10) == 0) {
            ok = true;
            break;
        }
        char element[64];
        long long count = 0;
        if (std::sscanf(line, "element %63s %lld", element, &count) == 2 && count > 0 &&
            (std::strcmp(element, "face") == 0 || std::strcmp(element, "tristrips") == 0))
            *hasFaces = true;
    }
    std::fclose(f);
    return ok;
}

}  // namespace

ScanKind scanKindOf(const std::string& path) {
    const std::string ext = extensionOf(path);
    const char* e = ext.c_str();
    if (strcasecmp(e, "lv") == 0) return ScanKind::Model;
    if (strcasecmp(e, "obj") == 0 || strcasecmp(e, "stl") == 0) return ScanKind::Mesh;
    for (const char* points : {"las", "laz", "xyz", "txt", "pts", "csv"})
        if (strcasecmp(e, points) == 0) return ScanKind::Points;
    if (strcasecmp(e, "ply") == 0) {
        bool faces = false;
        return !plyHasFaces(path, &faces) || faces ? ScanKind::Mesh : ScanKind::Points;
    }
    return ScanKind::Unknown;
}

const char* const* scanFilePatterns() { return kPatterns; }
