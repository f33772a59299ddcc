// Malformed inputs: each gets its own message naming the file (and the line
// or element where that helps), status 1, and no output file, not even a
// temporary one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/convert/convert_fixtures.h"

namespace {

// Puts the least significant byte first whatever the machine's own order; each cast keeps the low
// eight bits, so 5 gives 05 00 00 00. The braces build the string from a list of four characters,
// so its zero bytes count and the length is always 4.
std::string le32(uint32_t v) { return std::string{(char)v, (char)(v >> 8), (char)(v >> 16), (char)(v >> 24)}; }

// A binary STL of `stored` triangles whose header claims `declared`.
std::string binaryStl(const std::string& header, uint32_t declared, uint32_t stored) {
    // The size comes to 80 + 4 + 50 * stored bytes and ignores `declared`, which is how a case
    // makes the two disagree: declared 5 and stored 4 give 284 bytes where the count calls for
    // 334.
    std::string s = header;
    // Pads a short header with zeros and would cut a longer one, so the count always lands at byte
    // 80.
    s.resize(80, '\0');
    s += le32(declared);
    // Twelve floats (a normal and three corners), then the two-byte attribute count: 50 bytes a
    // triangle, all zero.
    for (uint32_t t = 0; t < stored; t++) s += std::string(48, '\0') + std::string(2, '\0');
    return s;
}

const std::string kVertexLines = "element vertex 3\nproperty float x\nproperty float y\nproperty float z\n";
const std::string kFaceLines = "element face 1\nproperty list uchar int vertex_indices\nend_header\n";
// The bodies appended to this header must be big-endian too, or an index meant as 3 would be read
// as another number and its message would not match.
const std::string kBinary = "ply\nformat binary_big_endian 1.0\n";
const std::string kAscii = "ply\nformat ascii 1.0\n";
// Built from the constants above when the program starts. Constants in one source file are
// initialized in the order they are written, so this one has to stay below the three it joins.
const std::string kAsciiTriangle = kAscii + kVertexLines + kFaceLines;
// Three vertices of three floats, 36 bytes. The case that keeps only 20 of them ends inside the
// second vertex.
const std::string kTriangle = Bytes().vertex(0, 0, 0).vertex(1, 0, 0).vertex(0, 1, 0).s;
const std::string kObjVertices = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
const std::string kFacetStart = "solid a\nfacet normal 0 0 0\nouter loop\nvertex 0 0 0\n";

// To add a case, add a row: the loop below treats all rows alike and needs nothing else changed.
TEST(Malformed, EachInputGetsItsMessageAndNothingIsWritten) {
    const struct Case {
        // Printed with each failed check, since all cases share the same lines of the loop.
        const char* name;
        // The input's name in the temporary folder. No case passes --from, so the extension is
        // what the converter has to go by besides the content; in.dat gives it no help from the
        // name.
        const char* file;
        // May hold zero bytes. A row with zeros inside a literal passes the length as well,
        // because a string made from a bare literal ends at the first zero. Some literals are
        // split in two so that an escape doesn't swallow the next character: "\0" before a 1 would
        // read as "\01", and "\x7F" before an E as "\x7FE".
        std::string bytes;
        // A part of the error output, not all of it, so a row may give just the beginning of a
        // message. One that names the input starts with the bare file name; the loop puts the
        // folder in front.
        const char* message;
    } cases[] = {
        {"PLY cut in its vertices", "in.ply", kBinary + kVertexLines + kFaceLines + kTriangle.substr(0, 20),
         "in.ply: 3 vertex elements cannot fit in the 20 bytes left"},
        {"PLY cut in a face", "in.ply", kBinary + kVertexLines + kFaceLines + kTriangle + Bytes().u8(3).i32(0).i32(1).s,
         "in.ply: the file ends in face 0 of 1"},
        {"PLY with more faces than the file holds", "in.ply",
         kBinary + kVertexLines + "element face 1000\nproperty list uchar int vertex_indices\nend_header\n" +
             kTriangle + Bytes().face(0, 1, 2).s,
         "in.ply: 1000 face elements cannot fit in the 13 bytes left"},
        {"PLY with a negative count", "in.ply", kBinary + "element vertex -3\n", "in.ply:3: bad element line"},
        {"PLY with too many vertices for LumvekMake", "in.ply",
         kBinary + "element vertex 3000000000\nproperty float x\nproperty float y\nproperty float z\nend_header\n",
         "in.ply: 3000000000 vertices: LumvekMake takes at most 2147483647"},
        {"PLY index past the vertices", "in.ply",
         kBinary + kVertexLines + kFaceLines + kTriangle + Bytes().face(0, 1, 3).s,
         "in.ply: face 0: index 3 out of range (3 vertices)"},
        {"PLY negative index", "in.ply", kBinary + kVertexLines + kFaceLines + kTriangle + Bytes().face(0, -1, 2).s,
         "in.ply: face 0: index -1 out of range (3 vertices)"},
        {"PLY unknown type", "in.ply", kBinary + "element vertex 3\nproperty float16 x\n",
         "in.ply:4: unknown property type \"float16\""},
        {"PLY list of float length", "in.ply",
         kBinary + kVertexLines + "element face 1\nproperty list float int vertex_indices\n",
         "in.ply:8: a list's length must be of an integer type"},
        {"PLY float vertex indices", "in.ply",
         kBinary + kVertexLines + "element face 1\nproperty list uchar float vertex_indices\nend_header\n",
         "in.ply:7: the face element's vertex indices are not integers"},
        {"PLY without z", "in.ply", kBinary + "element vertex 3\nproperty float x\nproperty float y\nend_header\n",
         "in.ply:3: the vertex element has no property z"},
        {"PLY without vertices", "in.ply", kBinary + "end_header\n", "in.ply: the file has no vertex element"},
        {"not PLY", "in.ply", "plyx\n", "in.ply: not a PLY file (its first line is not \"ply\")"},
        {"PLY of an unknown format", "in.ply", "ply\nformat binary_middle_endian 1.0\n",
         "in.ply:2: unknown PLY format \"binary_middle_endian\""},
        {"PLY header without its end", "in.ply", kBinary + kVertexLines, "in.ply:7: the header has no end_header line"},
        {"ASCII PLY with a missing number", "in.ply", kAsciiTriangle + "0 0 0\n1 0\n0 1 0\n3 0 1 2\n",
         "in.ply:11: vertex 1 has no value for z"},
        {"ASCII PLY with a malformed number", "in.ply", kAsciiTriangle + "0 0 1.5.2\n1 0 0\n0 1 0\n3 0 1 2\n",
         "in.ply:10: \"1.5.2\" is not a float for vertex z"},
        {"ASCII PLY face with fewer indices than its count", "in.ply",
         kAsciiTriangle + "0 0 0\n1 0 0\n0 1 0\n3 0 1\n", "in.ply:13: face 0 has 2 of the 3 items of vertex_indices"},
        {"ASCII PLY with a bad value after extra values were ignored", "in.ply",
         kAscii + kVertexLines + "element face 2\nproperty list uchar int vertex_indices\nend_header\n" +
             "0 0 0 5\n1 0 0\n0 1 0\n3 0 1 2\n3 0 1 x\n",
         "in.ply:14: \"x\" is not a int for face vertex_indices"},
        {"ASCII PLY with a count too large for its type", "in.ply", kAsciiTriangle + "0 0 0\n1 0 0\n0 1 0\n300 0 1 2\n",
         "in.ply:13: \"300\" is not a uchar"},
        {"ASCII PLY index past the vertices", "in.ply", kAsciiTriangle + "0 0 0\n1 0 0\n0 1 0\n3 0 1 5\n",
         "in.ply:13: face index 5 out of range (3 vertices)"},
        {"ASCII PLY cut short", "in.ply",
         kAscii + kVertexLines +
             "element face 2\nproperty list uchar int vertex_indices\nend_header\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n",
         "in.ply: the file ends in face 1 of 2"},
        {"OBJ index past the vertices", "in.obj", kObjVertices + "f 1 2 4\n",
         "in.obj:4: face index 4 out of range (3 vertices)"},
        {"OBJ index counted back too far", "in.obj", kObjVertices + "f -1 -2 -4\n",
         "in.obj:4: face index -4 out of range (3 vertices so far)"},
        {"OBJ index 0", "in.obj", kObjVertices + "f 0 1 2\n",
         "in.obj:4: face index 0 out of range (3 vertices so far)"},
        {"OBJ texture index not a number", "in.obj", kObjVertices + "f 1/x 2 3\n", "in.obj:4: bad face corner \"1/x\""},
        {"OBJ corner of four fields", "in.obj", kObjVertices + "f 1/// 2 3\n", "in.obj:4: bad face corner \"1///\""},
        {"OBJ corner of an empty vertex", "in.obj", kObjVertices + "f 1 //1 3\n", "in.obj:4: bad face corner \"//1\""},
        {"OBJ bad corner in a continued face, at its first line", "in.obj", kObjVertices + "f 1 2 \\\n3x\n",
         "in.obj:4: bad face corner \"3x\""},
        {"OBJ lines counted through a continued vertex", "in.obj", "v 0 0 \\\n0\r\nv 1 0 0\nv 0 1 0\nf 1 2 4\n",
         "in.obj:5: face index 4 out of range (3 vertices)"},
        {"OBJ face cut by the end of the file after a backslash", "in.obj", kObjVertices + "f 1 2 \\",
         "in.obj:4: a face has 2 corners, fewer than 3"},
        {"OBJ vertex with a missing number", "in.obj", "v 1 2\n",
         "in.obj:1: a vertex has 3, 4 (with w) or 6 (with a colour) numbers, not 2"},
        {"OBJ vertex with a malformed number", "in.obj", "v 1 2 nope\n", "in.obj:1: not a number: \"nope\""},
        {"OBJ face of two corners", "in.obj", kObjVertices + "f 1 2\n", "in.obj:4: a face has 2 corners, fewer than 3"},
        {"binary STL with a wrong triangle count", "in.stl", binaryStl("mesh", 5, 4),
         "in.stl: a binary STL of 5 triangles has 334 bytes, not 284"},
        {"binary STL beginning with solid with a wrong triangle count", "in.stl", binaryStl("solid mesh", 5, 4),
         "in.stl: a binary STL of 5 triangles has 334 bytes, not 284"},
        {"ASCII STL cut in a facet", "in.stl", kFacetStart, "in.stl:4: expected vertex, found the end of the file"},
        {"ASCII STL with a malformed number", "in.stl", kFacetStart + "vertex 0 0 zero\n",
         "in.stl:5: not a number: \"zero\""},
        {"ASCII STL without its loop", "in.stl", "solid a\nfacet normal 0 0 0\nvertex 0 0 0\n",
         "in.stl:3: expected outer, found \"vertex\""},
        {"not STL", "in.stl", "hello",
         "in.stl: not an STL file: too short for a binary one and not beginning with \"solid\""},
        {"a format neither name nor content tells", "in.dat", "hello", "Can't tell the format of"},
        {"OBJ number beyond float's range", "in.obj", "v 3.5e38 0 0\n",
         "in.obj:1: a number beyond the range of float: \"3.5e38\""},
        {"OBJ negative number beyond float's range", "in.obj", kObjVertices + "v 0 -1e39 0\n",
         "in.obj:4: a number beyond the range of float: \"-1e39\""},
        {"ASCII PLY float beyond its range", "in.ply", kAsciiTriangle + "0 0 3.5e38\n1 0 0\n0 1 0\n3 0 1 2\n",
         "in.ply:10: \"3.5e38\" is beyond the range of float for vertex z"},
        {"ASCII PLY double beyond its range", "in.ply",
         kAscii + "element vertex 3\nproperty double x\nproperty float y\nproperty float z\n" + kFaceLines +
             "1e400 0 0\n1 0 0\n0 1 0\n3 0 1 2\n",
         "in.ply:10: \"1e400\" is beyond the range of double for vertex x"},
        {"ASCII STL number beyond float's range", "in.stl", kFacetStart + "vertex 0 0 3.5e38\n",
         "in.stl:5: a number beyond the range of float: \"3.5e38\""},
        // Files with nothing to convert, most of them no mesh at all.
        {"empty OBJ", "in.obj", "", "in.obj: no triangles to convert; LumvekMake needs a triangle mesh"},
        {"a script taken for an OBJ", "in.obj", "#!/bin/sh\necho hello\nexit 0\n",
         "in.obj: no triangles to convert; LumvekMake needs a triangle mesh"},
        {"OBJ of vertices only", "in.obj", kObjVertices, "in.obj: no triangles to convert"},
        {"UTF-16 text with its mark", "in.obj", std::string("\xFF\xFEv\0 \0" "1\0\n\0", 10),
         "in.obj is not an OBJ file (UTF-16 text; OBJ files are ASCII or UTF-8)"},
        {"UTF-16 text without a mark", "in.obj", std::string("v\0 \0" "1\0 \0" "2\0\n\0", 12),
         "in.obj is not an OBJ file (binary data)"},
        {"a gzip file taken for an OBJ", "in.obj", std::string("\x1F\x8B\x08\x00\x00\x00\x00\x00\x00\x03v 1", 13),
         "in.obj is not an OBJ file (binary data)"},
        {"a program taken for an OBJ", "in.obj", std::string("\x7F" "ELF\x02\x01\x01\x00\x00\x00\n", 11),
         "in.obj is not an OBJ file (binary data)"},
        {"binary data after valid lines", "in.obj", kObjVertices + "f 1 2 3\n" + std::string("v \0\n", 4),
         "in.obj is not an OBJ file (binary data)"},
        {"PLY of vertices only", "in.ply", kBinary + kVertexLines + "end_header\n" + kTriangle,
         "in.ply: no triangles to convert"},
        {"ASCII STL without facets", "in.stl", "solid a\nendsolid a\n", "in.stl: no triangles to convert"},
        {"binary STL of no triangles", "in.stl", binaryStl("empty", 0, 0), "in.stl: no triangles to convert"},
    };
    for (const Case& c : cases) {
        // A new folder for each case, so that the listing at the end shows this case's files and
        // no others.
        TempDir dir;
        const std::string in = dir.file(c.file), out = dir.file("out.ply");
        writeFile(in, c.bytes);
        RunResult r = runConvert({in, out});
        EXPECT_EQ(r.status, 1) << c.name;
        // The converter names the input by the path it was given. A first letter of i marks a
        // message that starts with "in.", so "in.ply:3: bad element line" is looked for as the
        // folder, a slash and that text. Any other message, such as "Can't tell the format of", is
        // looked for as it stands; a new one that starts with i for another reason would wrongly
        // get the folder.
        const std::string expected = c.message[0] == 'i' ? dir.path + "/" + c.message : std::string(c.message);
        EXPECT_NE(r.err.find(expected), std::string::npos) << c.name << ": " << r.err;
        // Compares the whole listing instead of asking for out.ply, so a leftover temporary file
        // fails the case whatever its name.
        EXPECT_EQ(filesIn(dir.path), std::vector<std::string>{c.file}) << c.name << ": something was written";
    }
}

// A failed conversion leaves an earlier output as it was, and a missing input
// or output folder is named.
TEST(Malformed, FailuresKeepAnEarlierOutputAndNameMissingFiles) {
    TempDir dir;
    const std::string in = dir.file("in.obj"), out = dir.file("out.ply");
    // Three vertices and an index of 4: the input opens, then fails while it is read.
    writeFile(in, kObjVertices + "f 1 2 4\n");
    // Not a PLY at all, just a text that any write to the output would change.
    writeFile(out, "earlier");
    EXPECT_EQ(runConvert({in, out}).status, 1);
    EXPECT_EQ(readFile(out), "earlier");
    RunResult missing = runConvert({dir.file("none.obj"), out});
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.err.find("Can't open " + dir.file("none.obj")), std::string::npos) << missing.err;
    // From here on the input is valid, so the next failure can come only from the output's folder,
    // which doesn't exist.
    writeFile(in, kObjVertices + "f 1 2 3\n");
    RunResult noFolder = runConvert({in, dir.file("no/out.ply")});
    EXPECT_EQ(noFolder.status, 1);
    EXPECT_NE(noFolder.err.find("Can't create " + dir.file("no/out.ply")), std::string::npos) << noFolder.err;
    // /dev/null reads as an empty file and has no extension, so the format has to be given.
    RunResult empty = runConvert({"--from", "obj", "/dev/null", out});
    EXPECT_EQ(empty.status, 1);
    EXPECT_NE(empty.err.find("/dev/null: no triangles to convert"), std::string::npos) << empty.err;
    // Checked again because the runs with the missing and the empty input were also aimed at this
    // output.
    EXPECT_EQ(readFile(out), "earlier");
    // Input and output are one file here, and a valid one, so the refusal can't be owed to its
    // content.
    RunResult same = runConvert({in, in});
    EXPECT_EQ(same.status, 1);
    // Only the end of the message is looked for, since the path comes before it.
    EXPECT_NE(same.err.find("is the input file; nothing written"), std::string::npos) << same.err;
}

}  // namespace
