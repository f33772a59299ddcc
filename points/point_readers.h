// Readers of point files: PLY (vertices only), LAS and LAZ, and
// text (XYZ, TXT, CSV and PTS). Each fills a PointCloud with absolute
// positions in double; the program subtracts the model's origin later.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

enum PointFormat { POINTS_BY_NAME, POINTS_PLY, POINTS_LAS, POINTS_TEXT, POINTS_PTS };

// A cloud as read, owning its arrays (malloc'd, freed with it). Optional
// arrays are null when the file has no such values.
struct PointCloud {
    size_t count = 0;
    double* xyz = nullptr;      // 3 a point
    uint8_t* rgb = nullptr;     // 3 a point
    float* normals = nullptr;   // 3 a point, as given (not normalised)
    uint8_t* grey = nullptr;    // the intensity scaled to 0..255 over the file's range
    double min[3] = {0, 0, 0}, max[3] = {0, 0, 0};  // bounds of xyz (count > 0)
    std::string comments;       // a PLY header's comment texts, each with its newline
    std::string notes;          // what the reader passed over, one line each, for the user

    PointCloud() = default;
    PointCloud(const PointCloud&) = delete;
    PointCloud& operator=(const PointCloud&) = delete;
    ~PointCloud() { clear(); }
    void clear();
};

struct PointReadOptions {
    PointFormat format = POINTS_BY_NAME;
    // Meanings of a text file's columns, comma-separated (x, y, z, r, g, b,
    // i, nx, ny, nz; anything else is skipped); null: the names line or the
    // default for the column count.
    const char* columns = nullptr;
    // Threads of the readers that use several (LAZ); 0: LUMVEK_THREADS or
    // every processor.
    int threads = 0;
};

// Reads path into *cloud (emptied first). False with *error naming the file
// and, where one is to blame, the record or line.
bool readPoints(const char* path, const PointReadOptions& options, PointCloud* cloud, std::string* error);

// The format a name's extension stands for (case ignored); POINTS_BY_NAME
// when it stands for none. *laz: the extension is .laz.
PointFormat pointFormatOfName(const char* path, bool* laz);
// "las", "ply", "xyz", "txt", "csv", "pts" as given to --from.
bool pointFormatOfWord(const char* word, PointFormat* format);

// The readers of each format, for readPoints and the tests: the file is
// open at its start.
bool readPlyPoints(std::FILE* file, const char* path, PointCloud* cloud, std::string* error);
// LAS reads LAZ too (compressed LAS), which readLazPoints reads on threads.
bool readLasPoints(std::FILE* file, const char* path, PointCloud* cloud, std::string* error, int threads = 0);
bool readLazPoints(std::FILE* file, const char* path, const PointReadOptions& options, PointCloud* cloud,
                   std::string* error);
bool readTextPoints(std::FILE* file, const char* path, const char* columns, PointCloud* cloud, std::string* error);
bool readPtsPoints(std::FILE* file, const char* path, PointCloud* cloud, std::string* error);
