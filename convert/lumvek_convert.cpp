/*
 * Converts a mesh file to a PLY: lumvekConvert checks its arguments, opens the input, settles the
 * format from --from, else the extension, else the first bytes, and then reads the mesh, bakes its
 * colours and writes it. convertMemory does the read and the write alone, on bytes in memory. Both
 * go through readMesh, and the reason of a failure travels in the ReadReport's error. The output
 * file is committed only after the whole mesh was written, and discarded if reading, baking or
 * writing fails.
 */
#include "convert/lumvek_convert.h"

#include <cstdio>
#include <cstring>

#include "convert/ply_output.h"
#include "convert/readers.h"
#include "convert/texture_bake.h"
#include "platform/output_file.h"

#ifdef _WIN32
#include <fcntl.h>
#include <stdlib.h>
#endif

namespace {

const char* kUsage = "Usage: %s [--from ply|obj|stl] in.(ply|obj|stl) out.ply\n";

bool toOutputFile(void* context, const void* data, size_t size) {
    return writeOutputFile((OutputFile*)context, data, size);
}

bool toString(void* context, const void* data, size_t size) {
    ((std::string*)context)->append((const char*)data, size);
    return true;
}

}  // namespace

// *format is left as it was when the name is unknown.
bool meshFormatFromName(const char* name, MeshFormat* format) {
    const char* end = name + std::strlen(name);
    if (wordIsNoCase(name, end, "ply"))
        *format = MeshFormat::Ply;
    else if (wordIsNoCase(name, end, "obj"))
        *format = MeshFormat::Obj;
    else if (wordIsNoCase(name, end, "stl"))
        *format = MeshFormat::Stl;
    else
        return false;
    return true;
}

bool meshFormatOfPath(const char* path, MeshFormat* format) {
    const char* dot = std::strrchr(path, '.');
    // In "a.b/mesh" the last dot belongs to a folder: the slash after it means no extension.
    return dot && !std::strpbrk(dot, "/\\") && meshFormatFromName(dot + 1, format);
}

bool meshFormatOfContent(Input* in, MeshFormat* format) {
    // The result is not needed: a text file may be shorter than the 84 bytes of a binary STL's
    // header and count, and n tells how many came.
    inputNeed(in, 84);
    const uint8_t* p = in->data + in->pos;
    const size_t n = in->end - in->pos;
    // The text formats' words may follow a UTF-8 byte-order mark.
    const size_t mark = n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF ? 3 : 0;
    const uint8_t* text = p + mark;
    // The line end after the word keeps a text that begins with "plywood" from passing as PLY.
    if (n >= mark + 4 && !std::memcmp(text, "ply", 3) && (text[3] == '\n' || text[3] == '\r')) {
        *format = MeshFormat::Ply;
        return true;
    }
    const int64_t size = inputLeft(in);
    // A count of 12 needs 84 + 600 = 684 bytes. The 64-bit product can't overflow for any 32-bit
    // count, and an unknown size, -1, never matches.
    const bool binaryStl = n >= 84 && size == 84 + 50 * (int64_t)((uint32_t)p[80] | (uint32_t)p[81] << 8 |
                                                                  (uint32_t)p[82] << 16 | (uint32_t)p[83] << 24);
    if (binaryStl || (n >= mark + 5 && !std::memcmp(text, "solid", 5))) {
        *format = MeshFormat::Stl;
        return true;
    }
    // An OBJ file has no fixed first bytes, so it is not recognised here.
    return false;
}

bool readMesh(Input* in, MeshFormat format, ReadReport* report, Mesh* mesh) {
    bool ok = format == MeshFormat::Ply   ? readPlyMesh(in, report, mesh)
              : format == MeshFormat::Obj ? readObjMesh(in, report, mesh)
                                          : readStlMesh(in, report, mesh);
    // To a reader, both conditions look like an early end of the input, which it may accept or
    // blame on the file. The error is cleared first because failRead keeps an earlier one.
    if (in->outOfMemory) {
        report->error.clear();
        ok = failRead(report, "%s: out of memory while reading", report->name);
    } else if (in->failed) {
        report->error.clear();
        ok = failRead(report, "%s: read error", report->name);
    }
    if (!ok) endProgressLine(report);
    return ok;
}

bool convertMemory(const uint8_t* data, size_t size, MeshFormat format, std::string* ply, ReadReport* report) {
    // A memory input owns no file or block, so it needs no closeInput.
    Input in;
    openMemoryInput(&in, data, size);
    Mesh mesh;
    bool ok = readMesh(&in, format, report, &mesh) && writeSubsetPly(mesh, {toString, ply}, &report->error);
    freeMesh(&mesh);
    return ok;
}

int lumvekConvert(int argc, char** argv) {
#ifdef _WIN32
    _fmode = _O_BINARY;
#endif
    std::printf("This is LumvekConvert version %s.\n", "1.0");
    std::fflush(stdout);
    const char* paths[2] = {nullptr, nullptr};
    int pathCount = 0;
    bool formatGiven = false, usage = false;
    MeshFormat format = MeshFormat::Ply;
    for (int i = 1; i < argc && !usage; i++) {
        // A "--from" with nothing after it falls to the next test and shows the usage; a lone "-"
        // is taken as a path.
        if (!std::strcmp(argv[i], "--from") && i + 1 < argc)
            usage = !(formatGiven = meshFormatFromName(argv[++i], &format));
        else if (argv[i][0] == '-' && argv[i][1] != 0)
            usage = true;
        else if (pathCount < 2)
            paths[pathCount++] = argv[i];
        else
            usage = true;
    }
    if (usage || pathCount != 2) {
        std::fprintf(stderr, kUsage, argv[0]);
        return 1;
    }
    const char *inPath = paths[0], *outPath = paths[1];
    // Written through a temporary and a rename, an output that is the input
    // would replace the user's mesh.
    if (sameFile(inPath, outPath)) {
        std::fprintf(stderr, "The output %s is the input file; nothing written.\n", outPath);
        return 1;
    }
    Input in;
    std::string error;
    if (!openInput(&in, inPath, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    // Looking at the content does not move the position, so the reader still starts at the first
    // byte.
    if (!formatGiven && !meshFormatOfPath(inPath, &format) && !meshFormatOfContent(&in, &format)) {
        std::fprintf(stderr, "Can't tell the format of %s; name it with --from ply, obj or stl.\n", inPath);
        closeInput(&in);
        return 1;
    }
    // Opened first, so that an output that cannot be written fails before a long read.
    OutputFile* out = openOutputFile(outPath);
    if (!out) {
        std::fprintf(stderr, "Can't create %s\n", outPath);
        closeInput(&in);
        return 1;
    }
    std::printf("Reading %s...\n", inPath);
    std::fflush(stdout);
    ReadReport report;
    report.name = inPath;
    report.progress = stdout;
    Mesh mesh;
    bool ok = readMesh(&in, format, &report, &mesh);
    closeInput(&in);
    // A file of another kind often reads as an OBJ or a PLY of nothing.
    if (ok && mesh.triangleCount == 0)
        ok = failRead(&report, "%s: no triangles to convert; LumvekMake needs a triangle mesh", inPath);
    if (ok) ok = bakeSurfaceColors(&mesh, inPath, &report);
    std::fputs(report.warnings.c_str(), stderr);
    if (ok) {
        std::printf("Writing %s... ", outPath);
        std::fflush(stdout);
        ok = writeSubsetPly(mesh, {toOutputFile, out}, &report.error);
        if (!ok) {
            report.error = "Can't write " + std::string(outPath) + ": " + report.error;
        } else {
            ok = commitOutputFile(out);  // frees the handle either way
            // Otherwise the discard below would be given a freed handle.
            out = nullptr;
            if (!ok) report.error = std::string("Can't write ") + outPath;
        }
        // Ends the "Writing" line on failure too, so that the error starts its own line.
        std::printf(ok ? "Done.\n" : "\n");
        std::fflush(stdout);
    }
    if (out) discardOutputFile(out);
    freeMesh(&mesh);
    if (!ok) {
        std::fprintf(stderr, "%s\n", report.error.c_str());
        return 1;
    }
    return 0;
}
