// Fixtures for the preprocessor's tests: PLY files built in memory, a
// temporary folder, an in-process run with captured output, and a reader
// that walks a hierarchy file completely.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "encoding/tables.h"
#include "make/make_report.h"

struct TempDir {
    std::string path;
    TempDir();
    ~TempDir();
    std::string file(const std::string& name) const { return path + "/" + name; }
};

std::string readFile(const std::string& path);
bool fileExists(const std::string& path);
void writeFile(const std::string& path, const std::string& bytes);

// Big-endian body bytes.
struct Bytes {
    std::string s;
    Bytes& u8(int v);
    Bytes& i32(int32_t v);
    Bytes& f32(float v);
    Bytes& vertex(float x, float y, float z) { return f32(x).f32(y).f32(z); }
    Bytes& face(int a, int b, int c) { return u8(3).i32(a).i32(b).i32(c); }
};

// A standard header: vertex x, y, z (+ colour), then faces.
std::string plyHeader(int vertices, int faces, bool colors = false, const std::string& comments = "");

struct RunResult {
    int status;
    std::string out, err;
};
// Runs a program's entry in this process with its output captured.
RunResult runProgram(int (*entry)(int, char**), const char* name, const std::vector<std::string>& args);
RunResult runMake(const std::vector<std::string>& args);

// A report that keeps the texts of the steps it is told as the programs
// print them: the stages' on out, warnings and errors on err.
struct KeptReport {
    MakeReport report;
    std::string out, err;
    KeptReport();
    KeptReport(const KeptReport&) = delete;
    KeptReport& operator=(const KeptReport&) = delete;
};

// What a reader following the file format finds in a hierarchy file.
struct WalkResult {
    bool ok = false;
    std::string error;
    std::string comments;
    int trees = 0;
    uint32_t pointCount = 0;       // of the last tree
    uint64_t leaves = 0;           // of the last tree
    uint64_t nodes = 0;
    bool colors = false;
    int rootChildren = 0;
    Vec3f rootCenter = {0, 0, 0};
    float rootRadius = 0;
    std::vector<Vec3f> leafCenters;  // decoded, in walk order
    std::vector<float> leafRadii;
};
WalkResult walkHierarchy(const std::string& bytes);

// The .ply files in folder (the shared scans), sorted; none when the
// folder is absent.
std::vector<std::string> scanFiles(const std::string& folder);
// The names in a folder but . and .., sorted; none when it cannot be read.
std::vector<std::string> filesIn(const std::string& dir);
// A merge threshold of almost a percent of the model's size; its header
// comments are added to *comments. 0 when the file cannot be read.
float mergeThreshold(const std::string& ply, std::string* comments);
