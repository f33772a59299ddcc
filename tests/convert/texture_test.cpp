// Textured meshes through LumvekConvert: OBJ with MTL and PLY with texture
// coordinates, written here with their PNG textures, come out with the
// textures' colours at their vertices.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/convert/convert_fixtures.h"
#include "tests/support/image_write.h"

namespace {

using Rgb = std::vector<int>;
// Full or zero channels, so a blend with a neighbouring quarter or a tint shows up as a different
// number. The channels are ints so that differences can be taken without wrapping.
const Rgb kRed = {255, 0, 0}, kGreen = {0, 255, 0}, kBlue = {0, 0, 255}, kYellow = {255, 255, 0},
          kWhite = {255, 255, 255};

// 64 x 64 texels in four flat quarters, as texture coordinates see them
// (v up): red at the bottom left, green bottom right, blue top left, yellow
// top right. Image rows run top down.
std::vector<uint8_t> quarters() {
    std::vector<uint8_t> rgb(64 * 64 * 3);
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++) {
            // Row 0 is the top of the image, so rows from 32 on are the half with v below 0.5. The
            // coordinate (0.25, 0.25) lands at x = 16 and row (1 - 0.25) * 64 = 48, which is red.
            const Rgb& c = y >= 32 ? (x < 32 ? kRed : kGreen) : (x < 32 ? kBlue : kYellow);
            for (int k = 0; k < 3; k++) rgb[(y * 64 + x) * 3 + k] = (uint8_t)c[k];
        }
    return rgb;
}

// Black and white texels in turn: a vertex that takes one texel comes out
// black or white, one that averages its area grey.
std::vector<uint8_t> checkers() {
    std::vector<uint8_t> rgb(64 * 64 * 3);
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++)
            for (int k = 0; k < 3; k++) rgb[(y * 64 + x) * 3 + k] = (x + y) % 2 ? 255 : 0;
    return rgb;
}

std::string pngBytes(const std::vector<uint8_t>& rgb, int size) { return pngImage(rgb.data(), size, size, 3); }
std::string jpegBytes(const std::vector<uint8_t>& rgb, int size) { return jpegImage(rgb.data(), size, size, 3, 95); }

// A quad of four vertices, two triangles (0 1 2) and (0 2 3).
const char* kQuadPositions = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n";

// The outcome of one conversion. Empty colors mean either a failed run or a mesh without colours,
// so status has to be checked before colors says anything.
struct Baked {
    int status = -1;
    std::string err;
    std::vector<uint8_t> colors;
};

// Runs the converter on a mesh in dir and reads the vertex colours back from out.ply in the same
// directory. The output is read only after status 0, since a failed run need not leave a file to
// read.
Baked convert(const TempDir& dir, const std::string& in) {
    Baked b;
    const std::string out = dir.file("out.ply");
    RunResult r = runConvert({in, out});
    b.status = r.status;
    b.err = r.err;
    if (r.status == 0) b.colors = readWithLumvekMake(out).colors;
    return b;
}

// The three channels of one vertex, or an empty Rgb if the colours end before it: vertex 3 needs
// 12 bytes. An output that is too short then fails the caller's comparison instead of being read
// past its end.
Rgb colorOf(const Baked& b, int vertex) {
    if (b.colors.size() < 3 * (size_t)vertex + 3) return {};
    return {b.colors[3 * vertex], b.colors[3 * vertex + 1], b.colors[3 * vertex + 2]};
}

// One OBJ conversion. An empty warning is a strict demand, that nothing at all is written to the
// error output; any other text only has to occur somewhere in it.
struct Case {
    const char* name;
    std::string obj, mtl;
    std::vector<Rgb> expected;  // per vertex; empty: no colours at all
    const char* warning;        // a part of the warnings, or ""
};

TEST(Texture, ObjMaterialsGiveTheirColoursToTheVertices) {
    // The options before the file name take different numbers of arguments, and all must be
    // stepped over to find the path. Kd must not tint the texture: 0.8 * 255 = 204 would miss the
    // 255 expected exactly.
    const std::string mtl =
        "newmtl quarters\nKd 0.8 0.8 0.8\nmap_Kd -s 1 1 1 -o 0 0 -bm 1 -clamp off tex/quarters.png\n";
    // Each coordinate is the centre of a quarter, 16 texels from its edges, so averaging around a
    // vertex has room before it meets another colour.
    const std::string uvs = "vt 0.25 0.25\nvt 0.75 0.25\nvt 0.75 0.75\nvt 0.25 0.75\n";
    // Expected values by hand: 1.25 and -0.75 both repeat to 0.25, and with four vt lines -4 is
    // the first. At the seam, red and green once each give 255 / 2, rounded to 128; counting
    // triangles would give red 170. Vertices 0 and 2 of the red and blue faces get 128, 0, 128
    // likewise. The unknown material adds no white to the vertices it shares with red faces. The
    // material gone has a red Kd, yet it does not stand in for the missing texture.
    const Case cases[] = {
        {"a corner in each quarter",
         std::string("mtllib m.mtl\n") + kQuadPositions + uvs + "usemtl quarters\nf 1/1 2/2 3/3\nf 1/1 3/3 4/4\n",
         mtl,
         {kRed, kGreen, kYellow, kBlue},
         ""},
        {"coordinates outside 0 to 1 repeat, relative indices",
         std::string("mtllib m.mtl\n") + kQuadPositions +
             "vt 1.25 -0.75\nvt 1.75 -0.75\nvt 1.75 -0.25\nvt 1.25 -0.25\nusemtl quarters\n"
             "f 1/-4 2/-3 3/-2\nf 1/-4 3/-2 4/-1\n",
         mtl,
         {kRed, kGreen, kYellow, kBlue},
         ""},
        // Vertex 1 has two triangles on the red side of a seam and one on the
        // green side: each side counts once.
        {"a seam takes the mean of its sides",
         std::string("mtllib m.mtl\n") + kQuadPositions + "v 0 -1 0\n" + uvs + "vt 0.625 0.25\nvt 0.75 0.125\n" +
             "usemtl quarters\nf 1/1 2/2 3/3\nf 1/1 3/3 4/4\nf 1/5 5/6 2/2\n",
         mtl,
         {{128, 128, 0}, kGreen, kYellow, kBlue, kGreen},
         ""},
        {"material colours without a texture, averaged over the faces",
         std::string("mtllib m.mtl\n") + kQuadPositions + "usemtl red\nf 1 2 3\nusemtl blue\nf 1 3 4\n",
         "newmtl red\nKd 1 0 0\nnewmtl blue\nKd 0 0 1\n",
         {{128, 0, 128}, kRed, {128, 0, 128}, kBlue},
         ""},
        {"faces of an unknown material keep their vertices white",
         std::string("mtllib m.mtl\n") + kQuadPositions + "usemtl red\nf 1 2 3\nusemtl none\nf 1 3 4\n",
         "newmtl red\nKd 1 0 0\n",
         {kRed, kRed, kRed, kWhite},
         "the material none is in no material library"},
        {"a missing texture leaves the mesh without colour",
         std::string("mtllib m.mtl\n") + kQuadPositions + uvs + "usemtl gone\nf 1/1 2/2 3/3\nf 1/1 3/3 4/4\n",
         "newmtl gone\nKd 1 0 0\nmap_Kd gone.png\n",
         {},
         "can't read the texture"},
        {"a missing material library leaves the mesh without colour",
         std::string("mtllib none.mtl\n") + kQuadPositions + uvs + "usemtl quarters\nf 1/1 2/2 3/3\nf 1/1 3/3 4/4\n",
         mtl,
         {},
         "can't read the material library"},
        {"a truncated PNG is a warning",
         std::string("mtllib m.mtl\n") + kQuadPositions + uvs + "usemtl cut\nf 1/1 2/2 3/3\nf 1/1 3/3 4/4\n",
         "newmtl cut\nmap_Kd cut.png\n",
         {},
         "a bad PNG image"},
        {"a truncated JPEG is a warning",
         std::string("mtllib m.mtl\n") + kQuadPositions + uvs + "usemtl cut\nf 1/1 2/2 3/3\nf 1/1 3/3 4/4\n",
         "newmtl cut\nmap_Kd cut.jpg\n",
         {},
         "a bad JPEG image"},
        {"a JPEG texture",
         std::string("mtllib m.mtl\n") + kQuadPositions + uvs + "usemtl jpeg\nf 1/1 2/2 3/3\nf 1/1 3/3 4/4\n",
         "newmtl jpeg\nmap_Kd quarters.jpg\n",
         {kRed, kGreen, kYellow, kBlue},
         ""},
    };
    // Every case gets the same set of images in a fresh directory, so only its OBJ and MTL text
    // decide which are read, and no output is left over from the case before.
    for (const Case& c : cases) {
        TempDir dir;
        mkdir(dir.file("tex").c_str(), 0755);
        const std::string png = pngBytes(quarters(), 64), jpeg = jpegBytes(quarters(), 64);
        writeFile(dir.file("tex/quarters.png"), png);
        writeFile(dir.file("quarters.jpg"), jpeg);
        // The cut files exist and can be opened, so they must fail in decoding, with another
        // message than the one for a texture that can't be read.
        writeFile(dir.file("cut.png"), png.substr(0, png.size() / 2));
        writeFile(dir.file("cut.jpg"), jpeg.substr(0, 200));
        writeFile(dir.file("m.mtl"), c.mtl);
        writeFile(dir.file("in.obj"), c.obj);
        const Baked b = convert(dir, dir.file("in.obj"));
        // Trouble with a texture or material library is only a warning: the geometry still
        // converts and the status stays 0.
        ASSERT_EQ(b.status, 0) << c.name << ": " << b.err;
        if (c.expected.empty()) {
            EXPECT_TRUE(b.colors.empty()) << c.name;
        } else {
            // JPEG's colours come back within a few steps of the flat ones.
            const int tolerance = c.obj.find("jpeg") != std::string::npos ? 8 : 0;
            // The tolerance depends on the word jpeg in the OBJ text, here the material's name; a
            // further JPEG case with expected colours needs that word too.
            for (size_t v = 0; v < c.expected.size(); v++) {
                const Rgb got = colorOf(b, (int)v);
                // Stops the test before got[k] would index an empty Rgb.
                ASSERT_EQ(got.size(), 3u) << c.name;
                for (int k = 0; k < 3; k++)
                    EXPECT_NEAR(got[k], c.expected[v][k], tolerance) << c.name << ", vertex " << v;
            }
        }
        if (*c.warning)
            EXPECT_NE(b.err.find(c.warning), std::string::npos) << c.name << ": " << b.err;
        else
            EXPECT_EQ(b.err, "") << c.name;
    }
}

// PLY's texture coordinates per vertex, under either pair of names, and per
// face, in ASCII and binary; the texture named relative to the mesh.
TEST(Texture, PlyTextureCoordinatesGiveTheTexturesColours) {
    const std::string positions[] = {"0 0 0", "1 0 0", "1 1 0", "0 1 0"};
    // The same quad and quarter centres as in the OBJ test, so the expected colours are the same
    // four.
    const float uvs[][2] = {{0.25f, 0.25f}, {0.75f, 0.25f}, {0.75f, 0.75f}, {0.25f, 0.75f}};
    // Builds a header for four vertices and two faces. The property text is put in as given, and
    // its order fixes the order in which the data after the header must be written.
    auto header = [](const char* format, const std::string& texture, const std::string& vertexProps,
                     const std::string& faceProps) {
        return std::string("ply\nformat ") + format + " 1.0\ncomment TextureFile " + texture +
               "\nelement vertex 4\nproperty float x\nproperty float y\nproperty float z\n" + vertexProps +
               "element face 2\n" + faceProps + "end_header\n";
    };
    std::string asciiVertex =
        header("ascii", "tex/quarters.png", "property float texture_u\nproperty float texture_v\n",
               "property list uchar int vertex_indices\n");
    for (int i = 0; i < 4; i++)
        asciiVertex += positions[i] + " " + std::to_string(uvs[i][0]) + " " + std::to_string(uvs[i][1]) + "\n";
    asciiVertex += "3 0 1 2\n3 0 2 3\n";
    // Per face, the list before the indices; a quad's fan as one face.
    std::string asciiFace = header("ascii", "tex/quarters.png", "",
                                   "property list uchar float texcoord\nproperty list uchar int vertex_indices\n");
    // The header declares two faces, but this mesh has a single quad; 14 is the length of the text
    // replaced.
    asciiFace.replace(asciiFace.find("element face 2"), 14, "element face 1");
    for (int i = 0; i < 4; i++) asciiFace += positions[i] + "\n";
    // The first count is of floats, not corners: 8 for four u, v pairs, then 4 indices.
    asciiFace += "8 0.25 0.25 0.75 0.25 0.75 0.75 0.25 0.75 4 0 1 2 3\n";
    std::string binary = header("binary_little_endian", "tex/quarters.png", "property float s\nproperty float t\n",
                                "property list uchar int vertex_indices\n");
    for (int i = 0; i < 4; i++) {
        // The two conditions rebuild the corners of positions: i = 2 gives 1 1 0 with 0.75 0.75.
        // The floats are appended as they lie in memory, which matches the header on a
        // little-endian machine.
        const float v[5] = {(float)(i == 1 || i == 2), (float)(i >= 2), 0, uvs[i][0], uvs[i][1]};
        binary.append((const char*)v, sizeof v);
    }
    const int32_t faces[][3] = {{0, 1, 2}, {0, 2, 3}};
    for (const auto& f : faces) {
        // The list's length as its one uchar, followed by three 4-byte indices without padding.
        binary += '\3';
        binary.append((const char*)f, sizeof f);
    }
    std::string binaryFace = header("binary_little_endian", "tex/quarters.png", "",
                                    "property list uchar int vertex_indices\nproperty list uchar float texcoord\n");
    for (int i = 0; i < 4; i++) {
        const float v[3] = {(float)(i == 1 || i == 2), (float)(i >= 2), 0};
        binaryFace.append((const char*)v, sizeof v);
    }
    const int corners[][3] = {{0, 1, 2}, {0, 2, 3}};
    for (const auto& f : corners) {
        binaryFace += '\3';
        binaryFace.append((const char*)f, sizeof f);
        // Six floats, a u, v pair for each of three corners. Here the coordinates follow the
        // indices, the reverse of the ASCII mesh, so both orders of the lists are read.
        binaryFace += '\6';
        for (int k : f) binaryFace.append((const char*)uvs[k], sizeof uvs[k]);
    }
    std::string missing = asciiVertex;
    // Only the name in the header changes; the coordinates stay valid, so the missing image alone
    // must take the colours away.
    missing.replace(missing.find("tex/quarters.png"), 16, "nothing.png");
    const struct {
        const char* name;
        std::string ply;
        bool colored;
    } cases[] = {
        {"ASCII, texture_u and texture_v", asciiVertex, true},
        {"ASCII, texcoord lists of a polygon", asciiFace, true},
        {"binary, s and t", binary, true},
        {"binary, texcoord lists", binaryFace, true},
        {"a missing texture", missing, false},
    };
    for (const auto& c : cases) {
        TempDir dir;
        mkdir(dir.file("tex").c_str(), 0755);
        writeFile(dir.file("tex/quarters.png"), pngBytes(quarters(), 64));
        writeFile(dir.file("in.ply"), c.ply);
        const Baked b = convert(dir, dir.file("in.ply"));
        ASSERT_EQ(b.status, 0) << c.name << ": " << b.err;
        if (!c.colored) {
            EXPECT_TRUE(b.colors.empty()) << c.name;
            // The full path in the message shows that the name was resolved against the mesh's
            // directory.
            EXPECT_NE(b.err.find("can't read the texture " + dir.file("nothing.png")), std::string::npos) << b.err;
            continue;
        }
        EXPECT_EQ(b.err, "") << c.name;
        const Rgb expected[] = {kRed, kGreen, kYellow, kBlue};
        for (int v = 0; v < 4; v++) EXPECT_EQ(colorOf(b, v), expected[v]) << c.name << ", vertex " << v;
    }
}

// A dense mesh over a texture of alternating texels: each vertex's area
// covers several texels, whose mean is grey, where one texel is black or
// white.
TEST(Texture, AVertexTakesTheMeanOfItsArea) {
    TempDir dir;
    writeFile(dir.file("checkers.png"), pngBytes(checkers(), 64));
    writeFile(dir.file("m.mtl"), "newmtl c\nmap_Kd checkers.png\n");
    const int n = 9;  // vertices a side, 8 texels apart
    std::string obj = "mtllib m.mtl\nusemtl c\n";
    for (int y = 0; y < n; y++)
        for (int x = 0; x < n; x++) {
            // The vt below falls on texel column 8x and image row 63 - 8y, with 64.5 / 64 at the
            // far edge repeating to the first texel. An even column plus an odd row is odd, so a
            // single texel would make every vertex white.
            obj += "v " + std::to_string(x) + " " + std::to_string(y) + " 0\n";
            // At texel centres, where a single texel would decide.
            obj += "vt " + std::to_string((8 * x + 0.5) / 64) + " " + std::to_string((8 * y + 0.5) / 64) + "\n";
        }
    for (int y = 0; y + 1 < n; y++)
        for (int x = 0; x + 1 < n; x++) {
            // OBJ counts from 1, and each v has its vt beside it, so one number serves for both.
            // The first quad is 1, 2, 11, 10.
            const int a = y * n + x + 1, b = a + 1, c = a + n + 1, d = a + n;
            obj += "f " + std::to_string(a) + "/" + std::to_string(a) + " " + std::to_string(b) + "/" +
                   std::to_string(b) + " " + std::to_string(c) + "/" + std::to_string(c) + " " + std::to_string(d) +
                   "/" + std::to_string(d) + "\n";
        }
    writeFile(dir.file("in.obj"), obj);
    const Baked b = convert(dir, dir.file("in.obj"));
    ASSERT_EQ(b.status, 0) << b.err;
    // Without this check, a mesh that came back without colours would pass the loop below
    // untested. The count is 3 * 81 = 243.
    ASSERT_EQ(b.colors.size(), 3u * n * n);
    // The mean of 0 and 255 is 127.5; the margin of 2 leaves room for uneven counts of black and
    // white, while a single texel would be off by 127 or more.
    for (size_t i = 0; i < b.colors.size(); i++) EXPECT_NEAR(b.colors[i], 128, 2) << "vertex " << i / 3;
}

}  // namespace
