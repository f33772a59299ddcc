// A writer of point files for the tests: a given cloud in each input
// format and its variants, as bytes.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct TestCloud {
    std::vector<double> xyz;       // 3 a point
    std::vector<uint8_t> rgb;      // 3 a point, or empty
    std::vector<float> normals;    // 3 a point, or empty
    std::vector<uint16_t> intensity;  // 1 a point, or empty
    size_t size() const { return xyz.size() / 3; }
};

// n points on a grid of 1/8 steps from base, which every format stores
// exactly (float as long as base is below 2^20), with colours, unit-length
// axis normals and intensities up to maxIntensity when asked.
TestCloud gridCloud(int n, double base, bool colors, bool normals, int maxIntensity);

enum PlyEncoding { PLY_ASCII, PLY_LE, PLY_BE };
enum PlyColor { PLY_NO_COLOR, PLY_UCHAR, PLY_USHORT, PLY_FLOAT };
struct PlyVariant {
    PlyEncoding encoding = PLY_BE;
    bool doubles = false;    // x y z as double, else float
    PlyColor color = PLY_UCHAR;
    bool diffuse = false;    // diffuse_red..., else red...
    bool extra = true;       // an unknown property between the others, and a face element after
};
std::string plyFile(const TestCloud& c, const PlyVariant& v);

struct LasVariant {
    int minor = 2;           // 1.minor
    int format = 3;
    bool eightBitColor = false;  // colours stored as 0..255 in the 16-bit fields
    int extraBytes = 0;      // after the format's fields
    int vlrs = 1;            // variable length records before the points
    double scale = 0.125, offset[3] = {0, 0, 0};
    bool evlr = false;       // an extended VLR after the points (1.4)
    bool legacyCountZero = false;  // 1.4: only the 64-bit count is set
};
std::vector<uint8_t> lasFile(const TestCloud& c, const LasVariant& v);
// The LAZ twin of a LAS file of point formats 0 to 5 (its VLRs and EVLRs
// left out) whose chunks hold one point each: the raw record and an empty
// stream, under a chunk table. Every chunk decodes without the item
// decoders; a damaged count or table sends random bytes through them.
std::vector<uint8_t> lazOfOnePointChunks(const std::vector<uint8_t>& las);

enum TextHeader { TEXT_NO_NAMES, TEXT_NAMES, TEXT_SLASH_NAMES };
struct TextVariant {
    char separator = ' ';
    TextHeader header = TEXT_NO_NAMES;
    bool intensity = false;  // as a column (x y z i ...)
    bool crlf = false;
};
// The columns of the cloud: x y z [i] [r g b] [nx ny nz], all in the
// order of the defaults.
std::string textFile(const TestCloud& c, const TextVariant& v);
// PTS: a count line, x y z intensity [r g b].
std::string ptsFile(const TestCloud& c);
