// What the readers make of small valid inputs: exact values of every type,
// colours, polygons, strips, comments, OBJ's corner forms and STL's weld.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "convert/ply_output.h"
#include "tests/convert/convert_fixtures.h"
#include "tools/genmesh.h"
#include "tools/mesh_variants.h"

namespace {

// Binary values in either byte order.
struct Bin {
    explicit Bin(bool bigEndian) : big(bigEndian) {}
    // Selects the order in which n() emits bytes. The host's own byte order plays no part, because
    // n() works on the value by shifts.
    bool big;
    // The bytes so far. They grow in call order with no padding, so a chain of calls spells out a
    // record exactly as it lies in the file.
    std::string s;
    // Appends the low size bytes of v and drops the rest. n(0x8000, 2) gives 80 00 when big and 00
    // 80 otherwise. A negative number is passed as its two's complement pattern: n(0xFD, 1) is the
    // char -3.
    Bin& n(uint64_t v, int size) {
        for (int i = 0; i < size; i++) s += (char)(uint8_t)(v >> (8 * (big ? size - 1 - i : i)));
        return *this;
    }
    Bin& f32(float v) {
        uint32_t u;
        // Copies the bit pattern without converting the value, so n() can order the bytes of a
        // float like those of an integer.
        std::memcpy(&u, &v, 4);
        return n(u, 4);
    }
    // Takes the pattern as an integer, so a NaN payload or a subnormal can be written out digit by
    // digit.
    Bin& f32bits(uint32_t u) { return n(u, 4); }
    // Writes the values back to back with no count in front; a list property needs its count
    // written first with n().
    Bin& floats(const std::vector<float>& values) {
        for (float v : values) f32(v);
        return *this;
    }
    Bin& f64(double v) {
        uint64_t u;
        std::memcpy(&u, &v, 8);
        return n(u, 8);
    }
};

// The inverse of the copy in f32(), for expected values that are clearer as bits: 0x3F800001 is
// the next float after 1.
float fromBits(uint32_t u) {
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

// The floats here are 1 and 1 + 2^-23, with their midpoint at 1 + 2^-24. The extra 2^-52 is the
// last bit of a double near 1. With it the value rounds up to 0x3F800001; without it the tie would
// go to the even neighbour, 1.
const double kAboveHalfway = 1.0 + std::ldexp(1.0, -24) + std::ldexp(1.0, -52);  // just past the midpoint of two floats
const std::vector<float> kFive = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 2, 2, 0};  // a square and a point off it
// Ends a header that declares exactly one face, so the body that goes with it must hold one face
// record.
const std::string kTriangleFaces = "element face 1\nproperty list uchar int vertex_indices\n";

// Builds a header up to the first byte of the body. The text in lines must end with a newline, or
// end_header would run into its last declaration.
std::string plyHead(const char* format, const std::string& lines) {
    return std::string("ply\nformat ") + format + " 1.0\n" + lines + "end_header\n";
}

struct Expected {
    // Not explicit and with defaults, so a case can give nested braces and stop early. Colours,
    // triangles and comments left out are expected to be empty, not ignored.
    Expected(std::vector<float> p, std::vector<uint8_t> c = {}, std::vector<int32_t> t = {},
             std::vector<std::string> k = {}, const char* w = nullptr)
        : positions(p), colors(c), triangles(t), comments(k), warning(w) {}
    std::vector<float> positions;
    std::vector<uint8_t> colors;
    std::vector<int32_t> triangles;
    std::vector<std::string> comments;
    // A piece of text the warnings must contain. Null means the warnings are not looked at, so a
    // case without one does not prove that the reader was silent.
    const char* warning;
};

struct Case {
    const char* name;
    MeshFormat format;
    // The whole input. Binary bodies contain zero bytes, so they are appended from a Bin's string
    // and never pass through a C string.
    std::string bytes;
    Expected want;
};

void check(const Case& c) {
    // Reads from memory, so no file is needed and the format comes from the case, not from a name.
    PlainMesh got = readBytes(c.format, c.bytes);
    // A failed ASSERT returns from check() alone. The caller's loop goes on, so one unreadable
    // case does not hide the results of those after it.
    ASSERT_TRUE(got.ok) << c.name << ": " << got.error;
    // Compared as bits because float equality is wrong here both ways: a NaN would differ from
    // itself, and -0 would pass for +0.
    EXPECT_EQ(bitsOf(got.positions), bitsOf(c.want.positions)) << c.name;
    EXPECT_EQ(got.colors, c.want.colors) << c.name;
    EXPECT_EQ(got.triangles, c.want.triangles) << c.name;
    EXPECT_EQ(got.comments, c.want.comments) << c.name;
    if (c.want.warning) {
        EXPECT_NE(got.warnings.find(c.want.warning), std::string::npos) << c.name << ": " << got.warnings;
    }
}

// The same cases for either byte order, with the same expected values. Each size given to n() must
// match the type declared in the header, since a binary body has no separators and one wrong width
// shifts everything after it. In the second case 4294967295 becomes 4294967296, because floats of
// that size lie 256 apart. In the last, 0.5 becomes 128, while 1.5 and -1 are clamped to 255 and
// 0.
std::vector<Case> typeCases(bool big) {
    // Must agree with the flag given to each Bin below, or the header would promise the other byte
    // order.
    const char* format = big ? "binary_big_endian" : "binary_little_endian";
    // In the strip case the first record is 0 1 2 3 4 -1 1 2 3. It gives 0 1 2, then 2 1 3 with
    // two corners swapped to keep the facing, then 2 3 4; after the restart, 1 2 3 has the first
    // winding again. The second record, 4 3 2 1, gives 4 3 2 and 2 3 1. In the face case five
    // corners give three triangles around corner 0, and the record of two corners gives none but
    // is counted in the warning.
    return {
        {"integer and double coordinates",
         MeshFormat::Ply,
         plyHead(format,
                 "element vertex 2\nproperty char x\nproperty ushort y\nproperty double z\nproperty uint8 pad\n") +
             Bin{big}.n(0xFD, 1).n(65535, 2).f64(0.1).n(9, 1).n(0x7F, 1).n(0, 2).f64(kAboveHalfway).n(9, 1).s,
         {{-3, 65535, (float)0.1, 127, 0, fromBits(0x3F800001)}}},
        {"32-bit integers, rounded once",
         MeshFormat::Ply,
         plyHead(format, "element vertex 1\nproperty int32 x\nproperty uint y\nproperty int16 z\n") +
             Bin{big}.n(0x80000000u, 4).n(4294967295u, 4).n(0x8000, 2).s,
         {{-2147483648.0f, 4294967296.0f, -32768}}},
        {"a list among the vertex properties",
         MeshFormat::Ply,
         plyHead(format,
                 "element vertex 2\nproperty float z\nproperty list uchar int neighbours\nproperty float y\n"
                 "property float x\n") +
             Bin{big}.f32(3).n(2, 1).n(1, 4).n(0, 4).f32(2).f32(1).f32(6).n(0, 1).f32(5).f32(4).s,
         {{1, 2, 3, 4, 5, 6}}},
        {"float bits pass through",
         MeshFormat::Ply,
         plyHead(format, "element vertex 1\nproperty float x\nproperty float32 y\nproperty float z\n") +
             Bin{big}.f32bits(0x7FC00001).f32bits(0x00000001).f32bits(0x80000000).s,
         {{fromBits(0x7FC00001), fromBits(0x00000001), -0.0f}}},
        {"faces of any count and index types, polygons as fans, short faces left out",
         MeshFormat::Ply,
         plyHead(
             format,
             "element vertex 5\nproperty float x\nproperty float y\nproperty float z\nelement face 3\nproperty short "
             "before\nproperty list ushort uint8 vertex_index\nproperty list uchar double after\n") +
             Bin{big}.floats(kFive).s +
             Bin{big}.n(7, 2).n(5, 2).n(0, 1).n(1, 1).n(2, 1).n(3, 1).n(4, 1).n(1, 1).f64(0.5).s +
             Bin{big}.n(7, 2).n(2, 2).n(0, 1).n(1, 1).n(0, 1).s +
             Bin{big}.n(7, 2).n(3, 2).n(4, 1).n(3, 1).n(2, 1).n(0, 1).s,
         {kFive, {}, {0, 1, 2, 0, 2, 3, 0, 3, 4, 4, 3, 2}, {}, "left out 1 faces"}},
        {"strips: the winding alternates, -1 restarts, and so does each record",
         MeshFormat::Ply,
         plyHead(format,
                 "element vertex 5\nproperty float x\nproperty float y\nproperty float z\nelement tristrips 2\n"
                 "property list int uint vertex_indices\n") +
             Bin{big}.floats(kFive).s +
             Bin{big}.n(9, 4).n(0, 4).n(1, 4).n(2, 4).n(3, 4).n(4, 4).n(0xFFFFFFFF, 4).n(1, 4).n(2, 4).n(3, 4).s +
             Bin{big}.n(4, 4).n(4, 4).n(3, 4).n(2, 4).n(1, 4).s,
         {kFive, {}, {0, 1, 2, 2, 1, 3, 2, 3, 4, 1, 2, 3, 4, 3, 2, 2, 3, 1}}},
        {"colours of bytes in any order, other elements skipped, faces before vertices",
         MeshFormat::Ply,
         plyHead(format, "element camera 1\nproperty list uchar float view\nproperty int id\n" + kTriangleFaces +
                             "element vertex 3\nproperty float x\nproperty float y\nproperty float z\nproperty uchar "
                             "diffuse_blue\nproperty uchar diffuse_red\nproperty uchar diffuse_green\n") +
             Bin{big}.n(2, 1).f32(1).f32(2).n(5, 4).n(3, 1).n(2, 4).n(0, 4).n(1, 4).s +
             Bin{big}.f32(0).f32(0).f32(0).n(3, 1).n(1, 1).n(2, 1).f32(1).f32(0).f32(0).n(6, 1).n(4, 1).n(5, 1).s +
             Bin{big}.f32(0).f32(1).f32(0).n(9, 1).n(7, 1).n(8, 1).s,
         {{0, 0, 0, 1, 0, 0, 0, 1, 0}, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {2, 0, 1}}},
        {"float colours from 0 to 1, clamped",
         MeshFormat::Ply,
         plyHead(format,
                 "element vertex 1\nproperty float x\nproperty float y\nproperty float z\nproperty float red\n"
                 "property double green\nproperty float blue\n") +
             Bin{big}.f32(0).f32(0).f32(0).f32(0.5f).f64(1.5).f32(-1).s,
         {{0, 0, 0}, {128, 255, 0}, {}}},
    };
}

TEST(Readers, BinaryPlyOfEveryTypeInBothByteOrders) {
    for (bool big : {false, true})
        for (const Case& c : typeCases(big)) {
            // Case names are the same in both passes, so a failure needs this to tell which byte
            // order it came from.
            SCOPED_TRACE(big ? "big-endian" : "little-endian");
            check(c);
        }
}

TEST(Readers, AsciiPlyCommentsAndColours) {
    // In the second case one separator after the word comment is removed, so a second space stays
    // in the text. A bare comment line and obj_info add nothing, and the blank line after the
    // header is not taken for a record. In the third, the red and green values are still read past
    // although the colours stay empty.
    const Case cases[] = {
        // Text is rounded once to the property's type: as a float the text
        // rounds up; as a double it is first the double halfway between two
        // floats, which then rounds to even.
        {"ASCII rounds once to the declared type",
         MeshFormat::Ply,
         plyHead("ascii", "element vertex 1\nproperty float x\nproperty double y\nproperty float z\n") +
             "1.00000005960464477539062500001 1.00000005960464477539062500001 -0\n",
         {{fromBits(0x3F800001), 1.0f, -0.0f}}},
        {"comments as LumvekMake takes them, line ends of either kind",
         MeshFormat::Ply,
         "ply\r\nformat ascii 1.0\r\ncomment  two spaces\r\ncomment\r\ncomment\tafter a tab\r\nobj_info dropped\r\n"
         "element vertex 1\r\nproperty float x\r\nproperty float y\r\nproperty float z\r\nproperty uchar red\r\n"
         "property uchar green\r\nproperty uchar blue\r\nend_header\r\n\r\n+1 2.5e1 -3 255 0 17\r\n",
         {{1, 25, -3}, {255, 0, 17}, {}, {" two spaces", "after a tab"}}},
        {"red and green without blue are no colour",
         MeshFormat::Ply,
         plyHead("ascii",
                 "element vertex 1\nproperty float x\nproperty float y\nproperty float z\nproperty uchar red\n"
                 "property uchar green\n") +
             "1 2 3 4 5\n",
         {{1, 2, 3}}},
    };
    for (const Case& c : cases) check(c);
}

TEST(Readers, ObjCornerFormsCommentsAndColours) {
    // OBJ counts vertices from 1 and the expected triangles count from 0, so f 1 2 3 becomes 0, 1,
    // 2.
    const std::string square = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n";
    // Negative corners count back from the latest vertex: after four vertices, -2 and -1 are the
    // third and fourth, so 1/1/1 -2 -1 gives 0, 2, 3. A lone # keeps an empty comment, unlike a
    // bare comment line in PLY. A fourth number on a v line is w, while six numbers are a position
    // and a colour. In that case the first and third vertices have no colour, which makes the
    // warning's count 2.
    const Case cases[] = {
        {"every corner form, counted back, a quad as a fan",
         MeshFormat::Obj,
         square + "vt 0 0\nvn 0 0 1\nf 1 2/1 3//1\nf 1/1/1 -2 -1\nf +1 2 3 4\n",
         {{0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, {}, {0, 1, 2, 0, 2, 3, 0, 1, 2, 0, 2, 3}}},
        {"comments only before the first statement",
         MeshFormat::Obj,
         "# one\n#two\n#\n\n" + square + "# later\nf 1 2 3\n",
         {{0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, {}, {0, 1, 2}, {"one", "two", ""}}},
        {"w dropped; vertices before the first colour are white",
         MeshFormat::Obj,
         "v 1 2 3 1\nv 4 5 6 0.5 1 0\nv 7 8 9\nf 1 2 3 # a face\n",
         {{1, 2, 3, 4, 5, 6, 7, 8, 9},
          {255, 255, 255, 128, 255, 0, 255, 255, 255},
          {0, 1, 2},
          {},
          "2 vertices without"}},
        {"faces may come before their vertices",
         MeshFormat::Obj,
         "f 1 2 3\nv 0 0 0\nv 1 0 0\nv 0 1 0\n",
         {{0, 0, 0, 1, 0, 0, 0, 1, 0}, {}, {0, 1, 2}}},
    };
    for (const Case& c : cases) check(c);
}

// What other exporters write: corners with empty trailing fields, and
// statements continued over several lines by a backslash at the end of each.
TEST(Readers, ObjOfOtherExporters) {
    const std::string square = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n";
    const std::vector<float> squarePositions = {0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0};
    // In these literals a doubled backslash and \n are one backslash before a line end. The break
    // must separate numbers: 2, backslash, 3 is two corners, not corner 23. A continued usemtl
    // takes the next line as its own, so f 1 2 3 vanishes and only 0, 2, 3 is left. In the CRLF
    // case the backslash after v 1 0 0 joins an empty line, which ends the statement without
    // adding a value.
    const Case cases[] = {
        {"empty trailing fields give the vertex alone",
         MeshFormat::Obj,
         square + "vt 0 0\nf 1// 2// 3//\nf 2/2/ 4/4/ 1/1/\nf 1/ 3/1/ 4//\n",
         {squarePositions, {}, {0, 1, 2, 1, 3, 0, 0, 2, 3}}},
        {"a face continued on the next line, the break a blank",
         MeshFormat::Obj,
         square + "f 1 2\\\n3\nf 1 \\\n\\\n  3 4\n",
         {squarePositions, {}, {0, 1, 2, 0, 2, 3}}},
        {"vertices continued over CRLF line ends",
         MeshFormat::Obj,
         "v 0 \\\r\n0 0\r\nv 1 0 0\\\r\n\r\nv 1 \\\r\n1\\\r\n 0\r\nf 1 2 3\r\n",
         {{0, 0, 0, 1, 0, 0, 1, 1, 0}, {}, {0, 1, 2}}},
        {"any statement continues: the face after a continued usemtl is part of it",
         MeshFormat::Obj,
         square + "usemtl stone \\\nf 1 2 3\nf 1 3 4\n",
         {squarePositions, {}, {0, 2, 3}}},
        {"a backslash at the end of the file, with a line end",
         MeshFormat::Obj,
         square + "f 1 2 3 \\\n",
         {squarePositions, {}, {0, 1, 2}}},
        {"a backslash at the end of the file, without one",
         MeshFormat::Obj,
         square + "f 1 2 3\\",
         {squarePositions, {}, {0, 1, 2}}},
        {"a comment line keeps its backslash and does not continue",
         MeshFormat::Obj,
         "# scans\\raw\\\n" + square + "f 1 2 3\n",
         {squarePositions, {}, {0, 1, 2}, {"scans\\raw\\"}}},
    };
    for (const Case& c : cases) check(c);
}

// Extra values at the end of an ASCII record are ignored with one warning
// for the whole file, naming the first line that has them.
TEST(Readers, AsciiPlyValuesPastTheProperties) {
    // Three of the six records have extra values: the second vertex and the first and last faces.
    // One of them also ends in CRLF, and the face between them has none, so it must not be
    // counted.
    const std::string bytes =
        plyHead("ascii",
                "element vertex 3\nproperty float x\nproperty float y\nproperty float z\nelement face 3\n"
                "property list uchar int vertex_indices\n") +
        "0 0 0\n1 0 0 9 junk\n0 1 0\n3 0 1 2 1 1\r\n3 2 1 0\n3 0 2 1 0.5 0.5 0.5\n";
    PlainMesh got = readBytes(MeshFormat::Ply, bytes);
    ASSERT_TRUE(got.ok) << got.error;
    EXPECT_EQ(got.positions, (std::vector<float>{0, 0, 0, 1, 0, 0, 0, 1, 0}));
    EXPECT_EQ(got.triangles, (std::vector<int32_t>{0, 1, 2, 2, 1, 0, 0, 2, 1}));
    const std::string warning =
        "in:11: vertex 1 has more values than its properties: \"9\"; ignored the extra values of 3 lines\n";
    EXPECT_EQ(got.warnings, warning);

    // One line alone, and the program prints the warning once on standard error.
    TempDir dir;
    writeFile(dir.file("in.ply"), plyHead("ascii",
                                          "element vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
                                          "element face 1\nproperty list uchar int vertex_indices\n") +
                                      "0 0 0\n1 0 0\n0 1 0\n3 0 1 2 255 0 0\n");
    RunResult r = runConvert({dir.file("in.ply"), dir.file("out.ply")});
    ASSERT_EQ(r.status, 0) << r.err;
    // Compares all of standard error instead of searching it, so a second copy of the warning or
    // any other message fails the test. With one line affected, the wording is singular.
    EXPECT_EQ(r.err, dir.file("in.ply") +
                         ":13: face 0 has more values than its properties: \"255\"; ignored the extra values of 1 "
                         "line\n");
    // LumvekMake reads the result, which shows that the extra values did not leak into the face
    // written out.
    EXPECT_EQ(readWithLumvekMake(dir.file("out.ply")).triangles, (std::vector<int32_t>{0, 1, 2}));
}

// Builds a binary STL in memory. Each inner vector holds nine floats, three corners of x, y and z.
std::string binaryStl(const char* header, const std::vector<std::vector<float>>& triangles) {
    std::string s = header;
    // The header has a fixed 80 bytes: shorter text is padded and longer text would be cut. The
    // expected comment has no trailing blanks, so the reader must strip this padding.
    s.resize(80, ' ');
    // Binary STL is little-endian, so there is no big-endian variant to test.
    Bin b{false};
    b.n(triangles.size(), 4);
    for (const std::vector<float>& t : triangles) {
        // The facet normal. With nine coordinates and the two bytes below, a triangle takes 50
        // bytes, so two triangles make a file of 80 + 4 + 100 = 184 bytes. That match between
        // count and size is what marks the file as binary.
        b.f32(0).f32(0).f32(1);
        for (float v : t) b.f32(v);
        b.n(0, 2);
    }
    return s + b.s;
}

TEST(Readers, StlWeldsExactlyEqualCorners) {
    // The float next to 1, which the text 1.00000012 in the first case rounds to. It is the
    // smallest possible difference above 1, so a weld with any tolerance would merge the two.
    const float after1 = std::nextafter(1.0f, 2.0f);
    // In the first case six corners become four vertices. The corner 0 1 -0 finds vertex 2, whose
    // +0 stays because the first occurrence is kept. In the second, welding reaches across solids:
    // the later triangle reuses vertices 0 and 2 and adds only 0 0 1 as vertex 4. The name of that
    // later solid does not become a comment.
    const Case cases[] = {
        {"shared corners become one vertex; +0 and -0 too; no tolerance",
         MeshFormat::Stl,
         "solid two\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nendloop\nendfacet\n"
         "facet normal 0 0 1\nouter loop\nvertex 0 1 -0\nvertex 1 -0 0\nvertex 1.00000012 1 "
         "0\nendloop\nendfacet\nendsolid two\n",
         {{0, 0, 0, 1, 0, 0, 0, 1, 0, after1, 1, 0}, {}, {0, 1, 2, 2, 1, 3}, {"two"}}},
        {"a loop of four corners is a fan; several solids, keywords in any case",
         MeshFormat::Stl,
         "solid\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 1 1 0\nvertex 0 1 "
         "0\nendloop\nendfacet\n"
         "endsolid\nSOLID b\nFACET NORMAL 0 0 1\nOUTER LOOP\nVERTEX 0 0 0\nVERTEX 1 1 0\nVERTEX 0 0 "
         "1\nENDLOOP\nENDFACET\nENDSOLID b\n",
         {{0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 1}, {}, {0, 1, 2, 0, 2, 3, 0, 2, 4}}},
        {"binary whose header begins with solid: the size decides",
         MeshFormat::Stl,
         binaryStl("solid but binary", {{0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 0, 1, 0, 0, 1, 1, 0}}),
         {{0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0}, {}, {0, 1, 2, 2, 1, 3}, {"solid but binary"}}},
    };
    for (const Case& c : cases) check(c);
}

// A UTF-8 byte-order mark before the first word is no part of it; a number
// too small for its type rounds to a zero of its sign.
TEST(Readers, ByteOrderMarksAndTinyNumbers) {
    const std::string mark = "\xEF\xBB\xBF";
    const std::vector<float> triangle = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    // The y property is a double and the others are floats, so one record covers the lower limits
    // of both types.
    const std::string asciiHead =
        plyHead("ascii", "element vertex 3\nproperty float x\nproperty double y\nproperty float z\n" + kTriangleFaces);
    // 1e-61 in plain digits, far below the smallest float but with no exponent to show it.
    const std::string tinyDigits = "0." + std::string(60, '0') + "1";
    // The smallest float is about 1.4e-45, so anything under half of that, about 7.006e-46, rounds
    // to zero. Hence 8e-46 becomes fromBits(1) while -7e-46 becomes -0. 1e-400 is too small even
    // for a double. The STL case also has a tiny normal, which must not make the file fail.
    const Case cases[] = {
        {"OBJ after a mark", MeshFormat::Obj, mark + "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n",
         {triangle, {}, {0, 1, 2}}},
        {"OBJ comment after a mark", MeshFormat::Obj, mark + "# scan\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n",
         {triangle, {}, {0, 1, 2}, {"scan"}}},
        {"ASCII STL after a mark", MeshFormat::Stl,
         mark + "solid a\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nendloop\n"
                "endfacet\nendsolid a\n",
         {triangle, {}, {0, 1, 2}, {"a"}}},
        {"ASCII PLY after a mark", MeshFormat::Ply, mark + asciiHead + "0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n",
         {triangle, {}, {0, 1, 2}}},
        {"OBJ numbers below float's range", MeshFormat::Obj,
         "v 1e-46 -1e-46 8e-46\nv 1 " + tinyDigits + " -" + tinyDigits + "e-9\nv 0 1 0\nf 1 2 3\n",
         {{0, -0.0f, fromBits(1), 1, 0, -0.0f, 0, 1, 0}, {}, {0, 1, 2}}},
        {"ASCII PLY numbers below float's and double's range", MeshFormat::Ply,
         asciiHead + "1e-46 1e-400 -7e-46\n1 0 0\n0 1 0\n3 0 1 2\n",
         {{0, 0, -0.0f, 1, 0, 0, 0, 1, 0}, {}, {0, 1, 2}}},
        {"ASCII STL numbers below float's range", MeshFormat::Stl,
         "solid\nfacet normal 1e-50 0 1\nouter loop\nvertex 1e-46 0 0\nvertex 1 -1e-46 0\nvertex 0 1 0\nendloop\n"
         "endfacet\nendsolid\n",
         {{0, 0, 0, 1, -0.0f, 0, 0, 1, 0}, {}, {0, 1, 2}}},
    };
    for (const Case& c : cases) check(c);
}

// The output is the subset byte for byte; a long comment becomes lines that
// LumvekMake reads whole, cut between UTF-8 characters.
TEST(Writer, SubsetBytesAndCommentLines) {
    PlainMesh plain;
    plain.positions = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    plain.colors = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    plain.triangles = {0, 1, 2};
    plain.comments = {"scan"};
    // The Mesh is released by hand with freeMesh() once the writer is done with it.
    Mesh mesh = toMesh(plain);
    std::string bytes, error;
    // The sink is a function and a context pointer. The lambda captures nothing and reaches the
    // string through its first argument, so the pieces are joined in the order the writer hands
    // them over.
    ASSERT_TRUE(writeSubsetPly(mesh,
                               {[](void* s, const void* d, size_t n) {
                                    ((std::string*)s)->append((const char*)d, n);
                                    return true;
                                },
                                &bytes},
                               &error));
    freeMesh(&mesh);
    // The expected body, built by hand: each vertex is its position followed at once by its three
    // colour bytes, and the face comes after all vertices.
    Bytes body;
    body.vertex(0, 0, 0).u8(1).u8(2).u8(3).vertex(1, 0, 0).u8(4).u8(5).u8(6).vertex(0, 1, 0).u8(7).u8(8).u8(9).face(
        0, 1, 2);
    EXPECT_EQ(bytes, plyHeader(3, 1, true, "comment scan\n") + body.s);

    const std::string e = "\xC3\xA9";  // two bytes of one character
    // A line holds at most 245 bytes of text, so 300 become 245 and 55. With 244 letters and a
    // two-byte character the limit falls inside the character, so the first line stops at 244 and
    // the character moves on whole. Empty text still gives one line. A tab is kept, but another
    // control character becomes a question mark.
    const struct {
        std::string text, lines;
    } comments[] = {
        {"", "comment \n"},
        {std::string(300, 'a'), "comment " + std::string(245, 'a') + "\ncomment " + std::string(55, 'a') + "\n"},
        {std::string(244, 'a') + e, "comment " + std::string(244, 'a') + "\ncomment " + e + "\n"},
        {"tab\tand\x01", "comment tab\tand?\n"},
    };
    for (const auto& c : comments) EXPECT_EQ(commentLines(c.text), c.lines) << c.text;
}

// The command line: its progress lines, the format from --from, from the
// name or from the content, and LumvekMake reading a long comment's lines.
TEST(Command, ProgressFormatsAndLongComments) {
    TempDir dir;
    // The comment is longer than two output lines can hold, and the four faces close a
    // tetrahedron.
    const std::string obj =
        "# " + std::string(600, 'c') + "\nv 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 1\nf 1 2 3\nf 1 2 4\nf 2 3 4\nf 1 3 4\n";
    // The .txt name says nothing about the format, so this run depends on --from.
    writeFile(dir.file("mesh.txt"), obj);
    RunResult r = runConvert({"--from", "obj", dir.file("mesh.txt"), dir.file("a.ply")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "This is LumvekConvert version 1.0.\nReading " + dir.file("mesh.txt") +
                         "...\n Reading vertices and faces... 4 vertices, 4 triangles... Done.\nWriting " +
                         dir.file("a.ply") + "... Done.\n");
    RunResult made = runMake({dir.file("a.ply"), dir.file("a.lv")});
    ASSERT_EQ(made.status, 0) << made.err;
    // 600 = 245 + 245 + 110. Every piece arrives in full, so LumvekMake cut none of the lines.
    EXPECT_EQ(walkHierarchy(readFile(dir.file("a.lv"))).comments,
              std::string(245, 'c') + "\n" + std::string(245, 'c') + "\n" + std::string(110, 'c') + "\n");

    // PLY data under a name that fits no format and without --from, so only the content can
    // decide.
    writeFile(dir.file("mesh.dat"), readFile(dir.file("a.ply")));
    r = runConvert({dir.file("mesh.dat"), dir.file("b.ply")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(" Reading 4 vertices... Done.\n Reading 4 faces... Done.\n"), std::string::npos) << r.out;
    // Converting the converter's own output changes nothing, which also means that comment lines
    // already cut are not cut again.
    EXPECT_EQ(readFile(dir.file("b.ply")), readFile(dir.file("a.ply")));
    // In turn: no arguments, no output name, an unknown format and an unknown option. Each must
    // end with status 1 and the usage text.
    for (const std::vector<std::string>& bad :
         std::vector<std::vector<std::string>>{{},
                                               {dir.file("a.ply")},
                                               {"--from", "dxf", dir.file("a.ply"), dir.file("c.ply")},
                                               {"-x", dir.file("a.ply"), dir.file("c.ply")}}) {
        RunResult u = runConvert(bad);
        EXPECT_EQ(u.status, 1);
        EXPECT_NE(u.err.find("Usage: LumvekConvert [--from ply|obj|stl] in.(ply|obj|stl) out.ply"), std::string::npos)
            << u.err;
    }
}

// The one-step script: any input format to the hierarchy LumvekMake makes of
// the original, with LumvekMake's options passed on.
TEST(Command, ScriptMakesTheHierarchyInOneStep) {
    TempDir dir;
    GenMeshOptions o;
    o.vertices = 2000;
    o.shape = GenShape::Ball;
    ASSERT_GT(writeGenMesh(dir.file("ball.ply").c_str(), o), 0);
    // The reference, made directly from the PLY. The -m value must be the same as in the script's
    // command below, or the two hierarchies could differ for that reason alone.
    ASSERT_EQ(runMake({"-m", "0.01", dir.file("ball.ply"), dir.file("expected.lv")}).status, 0);
    // The OBJ is written from the mesh as LumvekMake reads it, so both routes start from the same
    // vertices and faces.
    Mesh mesh = toMesh(readWithLumvekMake(dir.file("ball.ply")));
    ASSERT_TRUE(writeMeshVariant(dir.file("ball.obj").c_str(), mesh, MeshVariant::Obj));
    freeMesh(&mesh);
    // LUMVEK_BUILD is set for this one command and hands the build directory to the script. The
    // single quotes keep paths with blanks in one piece, so the paths themselves must not contain
    // a single quote.
    const std::string command = "LUMVEK_BUILD='" LUMVEK_BUILD_DIR "' bash '" LUMVEK_SOURCE_DIR
                                "/tools/mesh_to_lv.sh' -m 0.01 '" +
                                dir.file("ball.obj") + "' '" + dir.file("ball.lv") + "' > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    // A plain comparison inside EXPECT_TRUE, so a mismatch does not print two whole binary files.
    EXPECT_TRUE(readFile(dir.file("ball.lv")) == readFile(dir.file("expected.lv")));
    // Without arguments the script must report failure through its exit status; its message is
    // discarded.
    EXPECT_NE(std::system(("bash '" LUMVEK_SOURCE_DIR "/tools/mesh_to_lv.sh' 2> /dev/null")), 0);
}

}  // namespace
