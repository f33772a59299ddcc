// How the stages of a build tell what they do: each stage's start and end,
// each warning and each error go to a callback the caller gives, with the
// counts its text needs; the stages themselves print nothing.
#pragma once
#include <string>

enum MakeStage {
    MAKE_READ,            // opening the mesh and reading its header
    MAKE_READ_VERTICES,
    MAKE_READ_FACES,
    MAKE_READ_STRIPS,
    MAKE_UNPACK_STRIPS,
    MAKE_NO_FACES,        // the end of a mesh that declares no faces
    MAKE_NORMALS,
    MAKE_SIZES,
    MAKE_INIT,            // the tree's leaves
    MAKE_BUILD,
    MAKE_WRITE,
};

enum MakeStep {
    MAKE_STARTS,
    MAKE_ENDS,
    MAKE_WARNS,  // report.message: the warning
    MAKE_FAILS,  // report.message: a line of the error (a failure may add more than one)
};

struct MakeReport;

// Called on every step of a stage, at the moment it happens; the report's
// counts are up to date at each call.
typedef void (*MakeProgress)(void* context, MakeStage stage, MakeStep step, const MakeReport& report);

struct MakeReport {
    MakeProgress progress = nullptr;  // none when null
    void* progressContext = nullptr;

    const char* path = "";     // the mesh being read
    int vertexCount = 0;       // declared by the mesh's header
    int faceCount = 0;
    int stripTriangles = 0;    // the triangles the strips unpack to
    int removed = 0;           // vertices init left out
    std::string message;       // of the latest warning or error line
    std::string error;         // the lines of the failure, each with its newline; empty: none
    std::string warnings;      // all warnings so far, each with its newline
};

// The text a step stands for, as the programs print it: the stages' own on
// standard output, warnings and errors (with their newline) on standard error.
std::string makeStepText(MakeStage stage, MakeStep step, const MakeReport& report);
inline bool makeStepIsMessage(MakeStep step) { return step == MAKE_WARNS || step == MAKE_FAILS; }

// For the stages: tell a step (report may be null).
void reportStep(MakeReport* report, MakeStage stage, MakeStep step);
// Adds a line to the error (or the warnings) and tells it; returns false.
bool reportFailure(MakeReport* report, MakeStage stage, const char* format, ...)
#if defined(__MINGW32__)
    __attribute__((format(__MINGW_PRINTF_FORMAT, 3, 4)))
#elif defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;
void reportWarning(MakeReport* report, MakeStage stage, const char* text);
