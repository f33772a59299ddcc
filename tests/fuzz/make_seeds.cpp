// Writes the seed corpora of the fuzz targets into <dir>/make, <dir>/split,
// <dir>/model, <dir>/view, <dir>/join and <dir>/texture_image: small
// generated meshes, the hierarchy files LumvekMake makes of them, the tests'
// hand-built trees, pairs of files to join, a few view files, and small PNG
// and JPEG images; and small point files of each format into
// <dir>/points_las, <dir>/points_laz, <dir>/points_ply and <dir>/points_text
// (LAZ: files of one-point chunks, and the shared simple.laz and
// simple.copc.laz when present).
#include "image_write.h"
#include "lv_fixture.h"
#include "make/lumvek_make.h"
#include "tests/points/point_files.h"
#include "tools/genmesh.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> bytesOf(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// The file is read back because writeFile gives no result used here; only the length is compared,
// which shows a missing or short file.
bool writeSeed(const std::string& path, const std::vector<uint8_t>& bytes) {
    writeFile(path, bytes);
    return readFile(path).size() == bytes.size();
}

// The mesh with its header's type names sized (float32, uint8, int32) and a
// comment longer than a short line buffer.
std::string sizedVariant(const std::string& ply) {
    const size_t end = ply.find("end_header\n");
    std::string header = ply.substr(0, end);
    const char* names[][2] = {{" float ", " float32 "}, {" uchar ", " uint8 "}, {" int ", " int32 "}};
    for (const auto& n : names)
        for (size_t at = header.find(n[0]); at != std::string::npos; at = header.find(n[0], at + 1))
            header.replace(at, std::strlen(n[0]), n[1]);
    header.insert(header.find("\n", 4) + 1, "comment " + std::string(300, 'c') + "\n");
    return header + ply.substr(end);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "Usage: %s folder\n", argv[0]);
        return 1;
    }
    const std::string dir = argv[1];
    for (const char* sub : {"", "/make", "/split", "/model", "/view", "/join", "/texture_image", "/points_las", "/points_laz", "/points_ply",
                            "/points_text"})
        mkdir((dir + sub).c_str(), 0755);
    bool ok = true;

    struct Mesh {
        const char* name;
        GenMeshOptions options;
        uint8_t mergeByte;  // the make target's first byte
    } meshes[] = {
        {"grid16", {16, false, false, 1}, 0},
        {"grid25c", {25, true, false, 2}, 0},
        {"strips36", {36, false, true, 3}, 0},
        {"strips64c", {64, true, true, 4}, 0},
        {"grid100-merged", {100, false, false, 5}, 150},
        {"grid144c-merged", {144, true, false, 6}, 60},
    };
    const std::string ply = tempPath("seed.ply"), lv = tempPath("seed.lv");
    for (const Mesh& m : meshes) {
        if (writeGridMesh(ply.c_str(), m.options) < 0) return 1;
        std::vector<uint8_t> input(1, m.mergeByte);
        const std::string text = readFile(ply);
        const std::vector<uint8_t> mesh = bytesOf(text);
        input.insert(input.end(), mesh.begin(), mesh.end());
        ok = writeSeed(dir + "/make/" + m.name, input) && ok;
        std::vector<uint8_t> sized(1, m.mergeByte);
        const std::vector<uint8_t> sizedMesh = bytesOf(sizedVariant(text));
        sized.insert(sized.end(), sizedMesh.begin(), sizedMesh.end());
        ok = writeSeed(dir + "/make/" + m.name + "-sized", sized) && ok;
        // The split's first byte is the chunk count less one.
        input[0] = sized[0] = (uint8_t)(m.options.vertices % 5);
        ok = writeSeed(dir + "/split/" + m.name, input) && ok;
        ok = writeSeed(dir + "/split/" + m.name + "-sized", sized) && ok;

        std::string threshold = std::to_string(m.mergeByte / 2048.0);
        const char* args[] = {"LumvekMake", "-m", threshold.c_str(), ply.c_str(), lv.c_str()};
        if (lumvekMake(5, (char**)args) != 0) return 1;
        ok = writeSeed(dir + "/model/" + m.name + ".lv", bytesOf(readFile(lv))) && ok;
    }
    unlink(ply.c_str());
    unlink(lv.c_str());

    // Hand-built trees: several fragments, colours, and a comment between.
    const std::vector<uint8_t> plainTree = treeFragment(surfaceTree(40, false, 7));
    const std::vector<uint8_t> colorTree = treeFragment(surfaceTree(30, true, 8));
    const std::vector<uint8_t> comment = commentFragment("fuzz seed\n");
    std::vector<uint8_t> joined = plainTree;
    joined.insert(joined.end(), comment.begin(), comment.end());
    joined.insert(joined.end(), colorTree.begin(), colorTree.end());
    ok = writeSeed(dir + "/model/fixture-plain.lv", plainTree) && ok;
    ok = writeSeed(dir + "/model/fixture-joined.lv", joined) && ok;

    // The join's two files: two bytes with the first one's length, then both.
    auto joinSeed = [&](const std::string& name, const std::vector<uint8_t>& first, const std::vector<uint8_t>& second) {
        std::vector<uint8_t> seed = {(uint8_t)(first.size() >> 8), (uint8_t)first.size()};
        seed.insert(seed.end(), first.begin(), first.end());
        seed.insert(seed.end(), second.begin(), second.end());
        return writeSeed(dir + "/join/" + name, seed);
    };
    std::vector<uint8_t> commentAndTree = comment;
    commentAndTree.insert(commentAndTree.end(), plainTree.begin(), plainTree.end());
    ok = joinSeed("comment-tree+colours", commentAndTree, colorTree) && ok;
    ok = joinSeed("tree+joined", plainTree, joined) && ok;
    ok = joinSeed("colours+truncated", colorTree, std::vector<uint8_t>(plainTree.begin(), plainTree.end() - 5)) && ok;

    const char* views[][2] = {
        {"identity", "1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1\n"},
        {"turned", "0.866025 0 0.5 0.1\n0 1 0 -0.2\n-0.5 0 0.866025 3.5\n0 0 0 1\n"},
        {"exponents", "1e0 -0.0 0 1.5e-3\n0 1 0 0\n0 0 1 -2E+1\n0 0 0 1\n"},
        {"partial", "0 1 0 0\n-1 0 0\n"},
    };
    for (const auto& v : views) ok = writeSeed(dir + "/view/" + v[0], bytesOf(v[1])) && ok;
    // Images of each kind the decoder takes: grey, grey and alpha, RGB and
    // RGBA PNG, and baseline JPEG of colour and of grey, of odd sizes.
    for (int channels = 1; channels <= 4; channels++) {
        const int w = 5 + channels, h = 3 + 2 * channels;
        std::vector<uint8_t> texels((size_t)w * h * channels);
        for (size_t i = 0; i < texels.size(); i++) texels[i] = (uint8_t)(i * 37 + channels * 11);
        ok = writeSeed(dir + "/texture_image/png" + std::to_string(channels),
                       bytesOf(pngImage(texels.data(), w, h, channels))) && ok;
        if (channels == 1 || channels == 3)
            ok = writeSeed(dir + "/texture_image/jpeg" + std::to_string(channels),
                           bytesOf(jpegImage(texels.data(), w, h, channels, 50 + 10 * channels))) && ok;
    }

    const TestCloud cloud = gridCloud(40, 1000, true, true, 4095), bare = gridCloud(40, 500000, false, false, 0);
    const struct {
        const char* name;
        int minor, format;
        bool eightBit, evlr;
        int extra;
    } lases[] = {{"las10-f1", 0, 1, false, false, 0}, {"las12-f3", 2, 3, false, false, 2},
                 {"las12-f2-8bit", 2, 2, true, false, 0}, {"las14-f7-evlr", 4, 7, false, true, 0},
                 {"las14-f10", 4, 10, true, false, 3}};
    for (const auto& l : lases) {
        LasVariant v;
        v.minor = l.minor, v.format = l.format, v.eightBitColor = l.eightBit, v.evlr = l.evlr, v.extraBytes = l.extra;
        ok = writeSeed(dir + "/points_las/" + l.name, lasFile(cloud, v)) && ok;
        if (l.format <= 5) ok = writeSeed(dir + "/points_laz/" + l.name, lazOfOnePointChunks(lasFile(bare, v))) && ok;
    }
    // A real stream of the point, GPS time and RGB items when the shared
    // files are there: the first 100 points of simple.laz's chunk as a
    // point-wise stream, small enough for the fuzzer's inputs.
    const std::string real = readFile(std::string(LUMVEK_SHARED_DATA) + "/lidar/simple.laz");
    const size_t vlr = real.find("laszip encoded");
    if (real.size() > 4000 && vlr != std::string::npos) {
        uint32_t start;
        std::memcpy(&start, real.data() + 96, 4);
        std::string seed = real.substr(0, start) + real.substr(start + 8, 2500);
        const uint32_t count = 100;
        const uint16_t pointwise = 1;
        std::memcpy(&seed[107], &count, 4);
        std::memcpy(&seed[vlr - 2 + 54], &pointwise, 2);
        ok = writeSeed(dir + "/points_laz/simple-100", bytesOf(seed)) && ok;
    }
    // The layered chunks of LAS 1.4 when the shared COPC file is there.
    const std::string copc = readFile(std::string(LUMVEK_SHARED_DATA) + "/lidar/simple.copc.laz");
    if (!copc.empty()) ok = writeSeed(dir + "/points_laz/simple-copc", bytesOf(copc)) && ok;
    const struct {
        const char* name;
        PlyEncoding encoding;
        bool doubles;
        PlyColor color;
    } plys[] = {{"ascii-uchar", PLY_ASCII, false, PLY_UCHAR}, {"le-double-float", PLY_LE, true, PLY_FLOAT},
                {"be-ushort", PLY_BE, false, PLY_USHORT}};
    for (const auto& p : plys) {
        PlyVariant v;
        v.encoding = p.encoding, v.doubles = p.doubles, v.color = p.color;
        ok = writeSeed(dir + "/points_ply/" + p.name, bytesOf(plyFile(cloud, v))) && ok;
    }
    TextVariant names;
    names.header = TEXT_SLASH_NAMES;
    names.separator = ',';
    TextVariant intensity;
    intensity.intensity = true;
    intensity.separator = ';';
    const std::pair<const char*, std::string> texts[] = {
        {"xyz-plain", std::string(1, '\0') + textFile(bare, TextVariant())},
        {"xyz-names", std::string(1, '\0') + textFile(cloud, names)},
        {"xyz-intensity", std::string(1, '\0') + textFile(gridCloud(40, 10, true, false, 255), intensity)},
        {"pts", std::string(1, '\1') + ptsFile(gridCloud(40, 10, true, false, 4095))},
        {"columns", std::string(1, '\2') + "1,2,3,q,10,20,30,7\n4,5,6,q,40,50,60,8\n7,8,9,q,70,80,90,9\n1,1,1,q,0,0,0,0\n"},
    };
    for (const auto& t : texts) ok = writeSeed(dir + "/points_text/" + t.first, bytesOf(t.second)) && ok;
    if (!ok) std::fprintf(stderr, "Couldn't write the seeds in %s\n", dir.c_str());
    return ok ? 0 : 1;
}
