/*
 * Feeds hand-built binary ply files to readPly and compares the mesh, the progress output and the
 * error text with expected values. Most tests join a text header with a big-endian body and go
 * through readBytes, which writes a temporary file, reads it and copies the result into a PlyRead;
 * the checks for an absent path, a directory and a named pipe call readPly directly. Record sizes
 * matter throughout: a wrong size for one vertex or face shifts what follows, so tests often look
 * at the last vertex or the last index.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "make/ply_reader.h"
#include "make/worker_pool.h"
#include "tests/make/make_fixtures.h"

namespace {

// Copy of one read's outcome that outlives the mesh and the temporary file. The counts, colour
// flag and comments are taken whether or not the read worked, but verts and tris are filled only
// on success, so a test must check ok before indexing into them.
struct PlyRead {
    bool ok;
    // Text the reader told its report. A read that worked can still leave warnings in err.
    std::string out, err;
    int nv = 0, nt = 0;
    bool colors = false;
    std::string comments;
    std::vector<TreeNode> verts;
    std::vector<Triangle> tris;
};

// Writes the bytes to a temporary file and reads it through readPly, on the given pool or without
// one. Besides what the caller checks, a call also expects that nothing reached stdout or stderr
// and that the report holds an error exactly when the read failed.
PlyRead readBytes(const std::string& bytes, WorkerPool* pool = nullptr) {
    TempDir dir;
    std::string path = dir.file("in.ply");
    writeFile(path, bytes);
    PlyRead r;
    PlyMesh mesh;
    KeptReport kept;
    // The reader tells its report and prints nothing itself.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    r.ok = readPly(path.c_str(), &mesh, pool, nullptr, nullptr, &kept.report);
    // Fetching the text also ends the capture. gtest prints its failures to stdout, so stdout has
    // to be restored before an expectation can show anything.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    r.out = kept.out;
    r.err = kept.err;
    // A failure always says why; a read that worked has no error.
    EXPECT_EQ(r.ok, kept.report.error.empty()) << kept.report.error;
    r.nv = mesh.vertexCount;
    r.nt = mesh.triangleCount;
    r.colors = mesh.hasColors;
    r.comments = mesh.comments;
    if (r.ok) {
        // The mesh is local to this call, so its arrays are copied out while it still exists.
        r.verts.assign(mesh.vertices, mesh.vertices + r.nv);
        r.tris.assign(mesh.triangles, mesh.triangles + r.nt);
    }
    return r;
}

// Four vertices of a unit square and two faces.
std::string squareBody() {
    Bytes b;
    // Twelve bytes a vertex and thirteen a face, one count byte and three 4-byte indices, make 48
    // + 26 = 74 bytes. The cut-off cases below depend on this layout.
    b.vertex(0, 0, 0).vertex(1, 0, 0).vertex(1, 1, 0).vertex(0, 1, 0);
    b.face(0, 1, 2).face(0, 2, 3);
    return b.s;
}

// Stops after the position properties, without end_header, so that a test can append more vertex
// properties, a face or strip element, or end_header alone.
const char* kVertexHeader = "ply\nformat binary_big_endian 1.0\nelement vertex 4\nproperty float x\nproperty float y\nproperty float z\n";
// Also closes the header, so the body bytes must follow directly.
const char* kFaceLines = "element face 2\nproperty list uchar int vertex_indices\nend_header\n";

// A wrong property line is first named as not expected or unsupported and then followed by the
// general error; bad counts, lists, indices or lengths give the general error alone. An
// unsupported property is quoted with its own newline, hence the blank line before the last
// message. The cut bodies stop inside a record: 30 bytes end in the third vertex, which takes
// bytes 24 to 35, and 73 of 74 bytes lack the end of the last index.
TEST(PlyReader, FailureMessages) {
    const std::string vh = kVertexHeader, body = squareBody();
    struct Case {
        const char* name;
        std::string bytes;
        const char* err;
    } cases[] = {
        {"empty file", "", "Not a ply file.\n"},
        {"not ply", "PLY\n", "Not a ply file.\n"},
        {"second line missing", "ply\n", "Error reading plyfile.\n"},
        {"ascii", "ply\nformat ascii 1.0\n", "Can only read binary big-endian ply files.\n"},
        {"little endian", "ply\nformat binary_little_endian 1.0\n", "Can only read binary big-endian ply files.\n"},
        {"face element first", "ply\nformat binary_big_endian 1.0\nelement face 2\n",
         "Expected \"element vertex\"\nError reading plyfile.\n"},
        {"header ends after comments", "ply\nformat binary_big_endian 1.0\ncomment a\n", "Error reading plyfile.\n"},
        {"y missing", "ply\nformat binary_big_endian 1.0\nelement vertex 4\nproperty float x\nproperty float z\n",
         "Expected \"property float y\"\nError reading plyfile.\n"},
        {"x as double", "ply\nformat binary_big_endian 1.0\nelement vertex 4\nproperty double x\n",
         "Expected \"property float x\"\nError reading plyfile.\n"},
        {"double extra", vh + "property double q\n" + kFaceLines,
         "Unsupported vertex property: property double q\n\nError reading plyfile.\n"},
        {"vertex list", vh + "property list uchar int q\n" + kFaceLines,
         "Unsupported vertex property: property list uchar int q\n\nError reading plyfile.\n"},
        {"wrong face list", vh + "element face 2\nproperty list int int vertex_indices\nend_header\n",
         "Error reading plyfile.\n"},
        {"wrong strip list", vh + "element tristrips 1\nproperty list uchar int vertex_indices\nend_header\n",
         "Error reading plyfile.\n"},
        {"no end_header", vh + "element face 2\nproperty list uchar int vertex_indices\nend\n",
         "Expected \"end_header\"\nError reading plyfile.\n"},
        {"header cut", vh + "element face 2\n", "Error reading plyfile.\n"},
        {"body cut in vertices", vh + kFaceLines + body.substr(0, 30), "Error reading plyfile.\n"},
        {"body cut in faces", vh + kFaceLines + body.substr(0, body.size() - 1), "Error reading plyfile.\n"},
        {"negative vertices", "ply\nformat binary_big_endian 1.0\nelement vertex -4\n", "Error reading plyfile.\n"},
        {"vertex count overflow", "ply\nformat binary_big_endian 1.0\nelement vertex 99999999999\n",
         "Error reading plyfile.\n"},
        {"negative faces", vh + "element face -2\n", "Error reading plyfile.\n"},
        {"absurd vertex count", "ply\nformat binary_big_endian 1.0\nelement vertex 2147483647\nproperty float x\nproperty "
                                "float y\nproperty float z\nend_header\n" + std::string(40, '\0'),
         "Error reading plyfile.\n"},
        {"absurd face count", vh + "element face 2147483647\nproperty list uchar int vertex_indices\nend_header\n" + body,
         "Error reading plyfile.\n"},
        {"index out of range", vh + kFaceLines + Bytes().vertex(0, 0, 0).vertex(1, 0, 0).vertex(1, 1, 0).vertex(0, 1, 0).face(0, 1, 4).face(0, 2, 3).s,
         "Error reading plyfile.\n"},
        {"negative index", vh + kFaceLines + Bytes().vertex(0, 0, 0).vertex(1, 0, 0).vertex(1, 1, 0).vertex(0, 1, 0).face(0, -1, 2).face(0, 2, 3).s,
         "Error reading plyfile.\n"},
        {"negative strip count", vh + "element tristrips 1\nproperty list int int vertex_indices\nend_header\n" +
                                     Bytes().vertex(0, 0, 0).vertex(1, 0, 0).vertex(1, 1, 0).vertex(0, 1, 0).i32(-3).s,
         "Error reading plyfile.\n"},
        {"strip entry out of range", vh + "element tristrips 1\nproperty list int int vertex_indices\nend_header\n" +
                                         Bytes().vertex(0, 0, 0).vertex(1, 0, 0).vertex(1, 1, 0).vertex(0, 1, 0).i32(4).i32(0).i32(1).i32(-2).i32(3).s,
         "Error reading plyfile.\n"},
        {"absurd strip count", vh + "element tristrips 1\nproperty list int int vertex_indices\nend_header\n" +
                                   Bytes().vertex(0, 0, 0).vertex(1, 0, 0).vertex(1, 1, 0).vertex(0, 1, 0).i32(0x7fffffff).s,
         "Error reading plyfile.\n"},
    };
    for (const Case& c : cases) {
        PlyRead r = readBytes(c.bytes);
        EXPECT_FALSE(r.ok) << c.name;
        // The text is compared whole, so an additional warning fails the case too.
        EXPECT_EQ(r.err, c.err) << c.name;
    }
}

TEST(PlyReader, ReadsFacesAndProgress) {
    PlyRead r = readBytes(std::string(kVertexHeader) + kFaceLines + squareBody());
    ASSERT_TRUE(r.ok) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find(" Reading 4 vertices... Done.\n Reading 2 faces... Done.\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.nv, 4);
    ASSERT_EQ(r.nt, 2);
    // Vertex 2 is (1, 1, 0), and the index checked below is the final 4 bytes of the body, so byte
    // order and record sizes must both be right for these values to come out.
    EXPECT_EQ(r.verts[2].center.x, 1.0f);
    EXPECT_EQ(r.verts[2].center.y, 1.0f);
    EXPECT_EQ(r.tris[1].v[2], 3);
    EXPECT_FALSE(r.colors);
}

TEST(PlyReader, HeaderVariants) {
    // Comments are collected with their newlines, obj_info skipped, keywords
    // matched by prefix without regard to case, the count line with any spacing.
    std::string h =
        "ply\nformat binary_big_endian 1.0\ncomment first\nobj_info ignored\ncomment\ncomment  two\n"
        "element   vertex\t4\nPROPERTY FLOAT X\nproperty float y\nproperty float z\n"
        "property float nx\nproperty uint q\nproperty char c\n" + std::string(kFaceLines);
    // The extra properties add 4 + 4 + 1 = 9 bytes, so a vertex takes 21 bytes and vertex 3 starts
    // at byte 63. Skipping the wrong amount for one of them would spoil its x.
    Bytes b;
    for (int i = 0; i < 4; i++) b.vertex((float)i, 0, 0).f32(0.5f).i32(7).u8(1);
    b.face(0, 1, 2).face(0, 2, 3);
    PlyRead r = readBytes(h + b.s);
    ASSERT_TRUE(r.ok) << r.err;
    // One blank after the keyword is dropped and the rest kept, so the double blank leaves " two".
    // The bare comment line adds nothing, not even a newline.
    EXPECT_EQ(r.comments, "first\n two\n");
    EXPECT_EQ(r.verts[3].center.x, 3.0f);
    EXPECT_EQ(r.nt, 2);
}

// Lines of any length, around the length one read of a short buffer holds:
// each comment reaches the text whole, and nothing of a line is read as the
// next one.
TEST(PlyReader, HeaderLinesOfAnyLength) {
    for (size_t length : {200, 253, 254, 255, 256, 300, 5000, 100000}) {  // of each long line, newline aside
        SCOPED_TRACE(length);
        // The subtraction makes the whole line exactly length characters: "comment " is 8 and
        // "/tail" 5, hence 13. The tail would be lost, or read as a line of its own, if the line
        // were cut.
        const std::string text = std::string(length - 13, 'c') + "/tail";
        // "property uchar " is 15 characters and the leading p one more, hence 16. A length below
        // 16 would wrap the unsigned subtraction.
        const std::string name = "p" + std::string(length - 16, 'n');
        std::string h = "ply\nformat binary_big_endian 1.0\ncomment " + text + "\nobj_info " +
                        std::string(length - 9, 'o') + "\ncomment short\nelement vertex 4\nproperty float x\n"
                        "property float y\nproperty float z\nproperty uchar " + name + "\n" + kFaceLines;
        Bytes b;
        for (int i = 0; i < 4; i++) b.vertex((float)i, 0, 0).u8(9);
        b.face(0, 1, 2).face(0, 2, 3);
        PlyRead r = readBytes(h + b.s);
        // An error can quote a header line, here up to 100000 characters long, so only its start
        // is printed.
        ASSERT_TRUE(r.ok) << r.err.substr(0, 200);
        EXPECT_EQ(r.err, "");
        // The short comment stands after the long obj_info line, so it also shows that the end of
        // a skipped line is found.
        EXPECT_EQ(r.comments, text + "\nshort\n");
        EXPECT_EQ(r.verts[3].center.x, 3.0f);
        EXPECT_EQ(r.nt, 2);
    }
}

// Each sized type name reads as its classic twin: the same sizes, the same
// colours, the same face and strip lists, the same refusals and messages.
TEST(PlyReader, SizedTypeNamesReadAsTheirClassicTwins) {
    // Begins with a newline because the quoted property line already ends in one and the message
    // adds another.
    const char* kUnsupported = "\nError reading plyfile.\n";
    // One set of vertex properties in both spellings. The extra bytes must match the size of the
    // declared properties, since one body is read under both headers.
    struct Case {
        const char* name;
        std::string sized, classic;  // the vertex property lines
        std::vector<int> extra;      // bytes after x, y, z
        int red;                     // of vertex 1; -1: no colours
        std::string err;             // of a refusal; empty: read
    } cases[] = {
        {"uint8", "property uint8 quality\n", "property uchar quality\n", {5}, -1, ""},
        {"int8", "property int8 q\n", "property char q\n", {5}, -1, ""},
        {"int32, uint32, float32", "property int32 a\nproperty uint32 b\nproperty float32 c\n",
         "property int a\nproperty uint b\nproperty float c\n", std::vector<int>(12, 1), -1, ""},
        {"float32 positions", "", "", {}, -1, ""},
        {"uint8 colours",
         "property float32 w\nproperty uint8 diffuse_red\nproperty uint8 diffuse_green\nproperty uint8 diffuse_blue\n",
         "property float w\nproperty uchar diffuse_red\nproperty uchar diffuse_green\nproperty uchar diffuse_blue\n",
         {0, 0, 0, 0, 40, 50, 60}, 40, ""},
        {"any case, a tab after the type", "Property Int8\tq\nPROPERTY UINT8 DIFFUSE_RED\n",
         "Property char\tq\nPROPERTY uchar DIFFUSE_RED\n", {70, 80}, 80, ""},
        {"a type word that only begins with a sized name", "property uint8x q\n", "property uintx q\n", {1, 2, 3, 4}, -1, ""},
        {"int16", "property int16 q\n", "property short q\n", {1, 2}, -1,
         std::string("Unsupported vertex property: property int16 q\n") + kUnsupported},
        {"uint16", "property uint16 q\n", "property ushort q\n", {1, 2}, -1,
         std::string("Unsupported vertex property: property uint16 q\n") + kUnsupported},
        {"float64", "property float64 q\n", "property double q\n", std::vector<int>(8, 1), -1,
         std::string("Unsupported vertex property: property float64 q\n") + kUnsupported},
        {"two blanks before the type", "property  uint8 q\n", "property  uchar q\n", {1}, -1,
         std::string("Unsupported vertex property: property  uint8 q\n") + kUnsupported},
        {"sized vertex list", "property list uint8 int32 q\n", "property list uchar int q\n", {}, -1,
         std::string("Unsupported vertex property: property list uint8 int32 q\n") + kUnsupported},
    };
    // With one body under both headers, a difference in size or offset shows up in the vertices.
    // In the uint8x case the four extra bytes stand for a uint, as only that prefix matches;
    // taking the word for uint8 would skip one byte and put vertex 3 in the wrong place.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string xyz = "property float x\nproperty float y\nproperty float z\n";
        // Only the case without extra properties spells the positions with sized names, one of
        // them in capitals.
        const std::string sizedXyz = c.sized.empty() ? "property float32 x\nproperty FLOAT32 y\nproperty float32 z\n" : xyz;
        Bytes b;
        for (int i = 0; i < 4; i++) {
            b.vertex((float)i, (float)(i / 2), 0);
            for (int e : c.extra) b.u8(e);
        }
        b.face(0, 1, 2).face(0, 2, 3);
        const std::string head = "ply\nformat binary_big_endian 1.0\nelement vertex 4\n";
        const PlyRead sized = readBytes(head + sizedXyz + c.sized + kFaceLines + b.s);
        const PlyRead classic = readBytes(head + xyz + c.classic + kFaceLines + b.s);
        EXPECT_EQ(classic.ok, c.err.empty()) << classic.err;
        EXPECT_EQ(sized.err, c.err);
        // A refused read has no vertices to look at. For the classic spelling only the outcome is
        // checked, because its message quotes other type names.
        if (!c.err.empty()) {
            EXPECT_FALSE(sized.ok);
            continue;
        }
        ASSERT_TRUE(sized.ok);
        ASSERT_EQ(sized.nv, 4);
        EXPECT_EQ(sized.verts[3].center.x, 3.0f);
        // Integer division in the body gives vertex 3 the y value 3 / 2 = 1.
        EXPECT_EQ(sized.verts[3].center.y, 1.0f);
        EXPECT_EQ(sized.colors, c.red >= 0);
        if (c.red >= 0) {
            EXPECT_EQ(sized.verts[1].r, c.red);
        }
        // Compared with the classic read instead of fixed values, which also covers green and blue
        // where they aren't declared.
        for (int i = 0; i < 4; i++) {
            EXPECT_EQ(sized.verts[i].r, classic.verts[i].r);
            EXPECT_EQ(sized.verts[i].g, classic.verts[i].g);
            EXPECT_EQ(sized.verts[i].b, classic.verts[i].b);
        }
        ASSERT_EQ(sized.nt, 2);
        EXPECT_EQ(sized.tris[1].v[2], 3);
    }

    // A position in float64 is refused as one in double.
    const PlyRead x64 = readBytes("ply\nformat binary_big_endian 1.0\nelement vertex 4\nproperty float64 x\n");
    EXPECT_EQ(x64.err, "Expected \"property float x\"\nError reading plyfile.\n");
}

// The face and strip lists with sized names, alone or beside classic ones.
TEST(PlyReader, ListsWithSizedTypeNames) {
    Bytes square;
    square.vertex(0, 0, 0).vertex(1, 0, 0).vertex(1, 1, 0).vertex(0, 1, 0);
    // Copied before the faces are added, so both bodies share the vertices and differ only in
    // connectivity.
    Bytes strip = square;
    strip.i32(4).i32(0).i32(1).i32(2).i32(3);
    // The strip 0 1 2 3 unpacks to the same two triangles, (0, 1, 2) and (2, 1, 3), so one set of
    // checks serves both bodies.
    square.face(0, 1, 2).face(2, 1, 3);
    struct Case {
        std::string lines;
        // A reference, so the bodies must be complete before the table is used and must outlive
        // it.
        const Bytes& body;
        bool ok;
    } cases[] = {
        {"element face 2\nproperty list uint8 int32 vertex_indices\n", square, true},
        {"element face 2\nproperty list uint8 int vertex_indices\n", square, true},
        {"element face 2\nproperty list UCHAR INT32 vertex_indices\n", square, true},
        {"element face 2\nproperty list uint8 uint32 vertex_indices\n", square, false},  // as uchar uint
        {"element face 2\nproperty list uint8 int16 vertex_indices\n", square, false},
        {"element tristrips 1\nproperty list int32 int32 vertex_indices\n", strip, true},
        {"element tristrips 1\nproperty list int int32 vertex_indices\n", strip, true},
        {"element tristrips 1\nproperty list uint32 int32 vertex_indices\n", strip, false},  // as uint int
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        PlyRead r = readBytes(kVertexHeader + c.lines + "end_header\n" + c.body.s);
        ASSERT_EQ(r.ok, c.ok) << r.err;
        // A refused list type gives the general error alone, without naming the offending line.
        if (!c.ok) {
            EXPECT_EQ(r.err, "Error reading plyfile.\n");
            continue;
        }
        ASSERT_EQ(r.nt, 2);
        EXPECT_EQ(r.tris[1].v[0], 2);
        EXPECT_EQ(r.tris[1].v[2], 3);
    }
}

TEST(PlyReader, ColoursAtTheirOffset) {
    struct Case {
        const char* props;
        std::vector<int> extra;  // bytes after x, y, z
        int r, g, b;
    } cases[] = {
        {"property uchar diffuse_red\nproperty uchar diffuse_green\nproperty uchar diffuse_blue\n", {10, 20, 30}, 10, 20, 30},
        // Confidence float first: colour offset 4.
        {"property float confidence\nproperty uchar diffuse_red\nproperty uchar diffuse_green\nproperty uchar diffuse_blue\n",
         {0, 0, 0, 0, 40, 50, 60}, 40, 50, 60},
        // Green and blue are the two bytes after red, whatever they are.
        {"property uchar diffuse_red\nproperty float w\n", {7, 8, 9, 10, 11}, 7, 8, 9},
        // Red is the last byte of the record: the missing bytes read as 0.
        {"property float w\nproperty uchar diffuse_red\n", {1, 2, 3, 4, 99}, 99, 0, 0},
    };
    for (const Case& c : cases) {
        std::string h = std::string(kVertexHeader) + c.props + kFaceLines;
        Bytes b;
        for (int i = 0; i < 4; i++) {
            b.vertex((float)i, (float)(i / 2), 0);
            for (int e : c.extra) b.u8(e);
        }
        b.face(0, 1, 2).face(0, 2, 3);
        PlyRead r = readBytes(h + b.s);
        ASSERT_TRUE(r.ok) << c.props << r.err;
        EXPECT_TRUE(r.colors);
        // Vertex 1 is checked because another record follows it. In the last case the byte after
        // red 99 belongs to vertex 2, whose x of 2.0 begins with 0x40, so a read past the record
        // would give green 64 instead of 0.
        EXPECT_EQ(r.verts[1].r, c.r) << c.props;
        EXPECT_EQ(r.verts[1].g, c.g) << c.props;
        EXPECT_EQ(r.verts[1].b, c.b) << c.props;
        // The last vertex confirms the record size, for example 12 + 7 = 19 bytes in the second
        // case.
        EXPECT_EQ(r.verts[3].center.x, 3.0f) << c.props;
    }
}

TEST(PlyReader, WideVerticesAreReadNotRejected) {
    // 300 extra bytes a vertex: more than a header line holds.
    std::string h = kVertexHeader;
    // 75 floats make a record of 12 + 300 = 312 bytes.
    for (int i = 0; i < 75; i++) h += "property float p" + std::to_string(i) + "\n";
    h += kFaceLines;
    Bytes b;
    for (int i = 0; i < 4; i++) {
        b.vertex((float)i, 1, 2);
        // The filler differs from the positions, so a position read from inside it is noticed.
        for (int k = 0; k < 75; k++) b.f32(-1);
    }
    b.face(0, 1, 2).face(0, 2, 3);
    PlyRead r = readBytes(h + b.s);
    ASSERT_TRUE(r.ok) << r.err;
    EXPECT_EQ(r.verts[3].center.x, 3.0f);
    EXPECT_EQ(r.verts[3].center.z, 2.0f);
}

TEST(PlyReader, StripsUnpackWithOneOrientation) {
    // Changes the shared header's vertex count from 4 to 7; with 4 the indices 4 to 6 would be
    // refused as out of range.
    std::string h = std::string(kVertexHeader).replace(std::string(kVertexHeader).find("vertex 4"), 8, "vertex 7") +
                    "element tristrips 1\nproperty list int int vertex_indices\nend_header\n";
    Bytes b;
    for (int i = 0; i < 7; i++) b.vertex((float)i, 0, 0);
    // The count includes the -1 that separates the two strips, so seven indices need eight
    // entries.
    b.i32(8);
    for (int e : {0, 1, 2, 3, -1, 4, 5, 6}) b.i32(e);
    PlyRead r = readBytes(h + b.s);
    ASSERT_TRUE(r.ok) << r.err;
    EXPECT_NE(r.out.find(" Reading triangle strips... Done.\nUnpacking triangle strips... 3 triangles... Done.\n"),
              std::string::npos)
        << r.out;
    ASSERT_EQ(r.nt, 3);
    // The second triangle of a strip is turned around: entries 1, 2, 3 come out as (2, 1, 3) to
    // keep the winding of the first. After the -1 the alternation starts afresh, so 4, 5, 6 stays
    // as it is.
    const int want[3][3] = {{0, 1, 2}, {2, 1, 3}, {4, 5, 6}};
    for (int t = 0; t < 3; t++)
        for (int k = 0; k < 3; k++) EXPECT_EQ(r.tris[t].v[k], want[t][k]) << t << " " << k;

    // Three entries: no unpacking, no triangle.
    Bytes c;
    for (int i = 0; i < 7; i++) c.vertex((float)i, 0, 0);
    c.i32(3).i32(0).i32(1).i32(2);
    PlyRead s = readBytes(h + c.s);
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(s.nt, 0);
    EXPECT_EQ(s.out.find("Unpacking"), std::string::npos);
}

// A face that isn't a triangle gives one warning and the read goes on. The segment yields no
// triangle, but its two indices must still be consumed, or the next face would be read 8 bytes too
// early.
TEST(PlyReader, PolygonsBecomeFansAndKeepTheBodyAligned) {
    std::string h = std::string(kVertexHeader) + "element face 3\nproperty list uchar int vertex_indices\nend_header\n";
    Bytes b;
    b.vertex(0, 0, 0).vertex(1, 0, 0).vertex(1, 1, 0).vertex(0, 1, 0);
    b.u8(4).i32(0).i32(1).i32(2).i32(3);  // quad: two triangles
    b.u8(2).i32(1).i32(2);                // segment: none
    b.face(3, 2, 1);
    PlyRead r = readBytes(h + b.s);
    ASSERT_TRUE(r.ok) << r.err;
    EXPECT_EQ(r.err, "Non-triangle found in mesh.\nNon-triangle found in mesh.\n");
    ASSERT_EQ(r.nt, 3);
    // The quad 0 1 2 3 fans out from its first corner into (0, 1, 2) and (0, 2, 3).
    const int want[3][3] = {{0, 1, 2}, {0, 2, 3}, {3, 2, 1}};
    for (int t = 0; t < 3; t++)
        for (int k = 0; k < 3; k++) EXPECT_EQ(r.tris[t].v[k], want[t][k]);
}

// A body of several read blocks: triangles run on across the block ends,
// polygons now and then fall back to the general path, and every face lands
// in order.
// On a pool the body comes in blocks of 16 MiB, each read in pieces: the
// faces run past the first block.
TEST(PlyReader, FacesAcrossBlocksWithPolygonsBetween) {
    // At 13 bytes each the faces come to 18.2 million bytes, above the 16777216 of one 16 MiB
    // block. A much smaller count would no longer reach the block end.
    const int faces = 1400000;  // about 18 MB of faces
    std::string h = std::string(kVertexHeader) + "element face " + std::to_string(faces) +
                    "\nproperty list uchar int vertex_indices\nend_header\n";
    Bytes b;
    b.vertex(0, 0, 0).vertex(1, 0, 0).vertex(1, 1, 0).vertex(0, 1, 0);
    std::vector<Triangle> want;
    int polygons = 0;
    for (int f = 0; f < faces; f++) {
        // Faces 5, 7924, 15843 and so on become quads, 177 in total, so 1400177 triangles are
        // expected. The last quad is face 1393749, which leaves more than 6000 plain triangles at
        // the end for the damaged copy below.
        if (f % 7919 == 5) {
            b.u8(4).i32(f % 4).i32((f + 1) % 4).i32((f + 2) % 4).i32((f + 3) % 4);
            want.push_back({{f % 4, (f + 1) % 4, (f + 2) % 4}});
            want.push_back({{f % 4, (f + 2) % 4, (f + 3) % 4}});
            polygons++;
        } else {
            // The pattern repeats only after 64 faces, so a face that lands in a neighbour's place
            // is noticed. Some triangles name a vertex twice, as face 0 does with (0, 0, 0), and
            // must be kept.
            b.face(f % 4, (f / 4) % 4, (f / 16) % 4);
            want.push_back({{f % 4, (f / 4) % 4, (f / 16) % 4}});
        }
    }
    std::string warnings;
    for (int i = 0; i < polygons; i++) warnings += "Non-triangle found in mesh.\n";
    // The same body with one index out of range far into it fails.
    std::string bad = h + b.s;
    const size_t at = bad.size() - 13 * 1000 + 1;  // the first index of a triangle
    // Guards the arithmetic above: the byte before the index must be a triangle's count, which
    // holds because no quad lies within the last 1000 faces.
    ASSERT_EQ(bad[at - 1], 3);
    // Overwrites the high byte of a big-endian index, which becomes at least 0x7f000000, far past
    // the four vertices.
    bad[at] = 0x7f;
    WorkerPool pool(4);
    // The cast gives the braced list a single element type. Both ways of reading must give the
    // same triangles, warnings and failure.
    for (WorkerPool* p : {(WorkerPool*)nullptr, &pool}) {
        PlyRead r = readBytes(h + b.s, p);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.err, warnings);
        ASSERT_EQ(r.nt, (int)want.size());
        // ASSERT stops at the first mismatch; a shifted read would otherwise report a failure for
        // a huge number of triangles.
        for (size_t t = 0; t < want.size(); t++)
            for (int k = 0; k < 3; k++) ASSERT_EQ(r.tris[t].v[k], want[t].v[k]) << t << " " << k;
        PlyRead e = readBytes(bad, p);
        EXPECT_FALSE(e.ok);
        // The quads lie before the damaged face, so their warnings come out in full ahead of the
        // error, on the pool too.
        EXPECT_EQ(e.err, warnings + "Error reading plyfile.\n");
    }
}

TEST(PlyReader, NoConnectivityAndTrailingBytes) {
    Bytes b;
    b.vertex(0, 0, 0).vertex(1, 0, 0).vertex(1, 1, 0).vertex(0, 1, 0);
    PlyRead r = readBytes(std::string(kVertexHeader) + "end_header\n" + b.s);
    ASSERT_TRUE(r.ok);
    // With no face or strip element the closing "Done." follows the vertices directly, and the
    // read is good with zero triangles.
    EXPECT_NE(r.out.find(" Reading 4 vertices... Done.\nDone.\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.nt, 0);

    WorkerPool pool(4);
    for (WorkerPool* p : {(WorkerPool*)nullptr, &pool}) {
        // Surplus bytes are only warned about and the read still succeeds. The same file without
        // them, read below, must leave no warning.
        PlyRead g = readBytes(std::string(kVertexHeader) + kFaceLines + squareBody() + "xyz", p);
        ASSERT_TRUE(g.ok);
        EXPECT_EQ(g.err, "Warning: ignored excess garbage at end of ply file.\n");
        EXPECT_EQ(readBytes(std::string(kVertexHeader) + kFaceLines + squareBody(), p).err, "");
    }
}

// The directory case matters because Linux lets a directory be opened for reading and fails only
// when data is read. It must be reported as a file that can't be opened, just like the absent one.
TEST(PlyReader, MissingFileAndDirectory) {
    TempDir dir;
    struct Case {
        std::string path;
    } cases[] = {{dir.file("absent.ply")}, {dir.path}};
    for (const Case& c : cases) {
        PlyMesh mesh;
        KeptReport kept;
        bool ok = readPly(c.path.c_str(), &mesh, nullptr, nullptr, nullptr, &kept.report);
        EXPECT_FALSE(ok);
        EXPECT_EQ(kept.err, "Can't open plyfile " + c.path + "\n");
        EXPECT_EQ(kept.report.error, kept.err);
        // No progress may be told for a file that didn't open.
        EXPECT_EQ(kept.out, "");
    }
}

}  // namespace

namespace {

// A stream gives no size to check counts against: reading must still fail
// at the end of the data without reserving memory for the declared count.
TEST(PlyReader, AbsurdCountsFromAStream) {
    // The declared counts are 2147483647, also written 0x7fffffff, the largest 32-bit int, with
    // little data behind them: 100 bytes hold eight whole vertices, the square has two faces, and
    // the strip has one entry.
    const std::string heads[] = {
        "ply\nformat binary_big_endian 1.0\nelement vertex 2147483647\nproperty float x\nproperty float y\nproperty "
        "float z\nend_header\n" + std::string(100, '\1'),
        std::string(kVertexHeader) + "element face 2147483647\nproperty list uchar int vertex_indices\nend_header\n" +
            squareBody(),
        std::string(kVertexHeader) + "element tristrips 1\nproperty list int int vertex_indices\nend_header\n" +
            Bytes().vertex(0, 0, 0).vertex(1, 0, 0).vertex(1, 1, 0).vertex(0, 1, 0).i32(0x7fffffff).i32(0).s,
    };
    for (const std::string& bytes : heads) {
        TempDir dir;
        std::string fifo = dir.file("stream.ply");
        // Asserted before the thread starts, since leaving the test with a joinable thread would
        // terminate the program.
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        // Opening a named pipe blocks until its other end is opened, so the writing needs its own
        // thread. Closing the pipe gives the reader its end of data.
        std::thread writer([&] {
            FILE* f = std::fopen(fifo.c_str(), "wb");
            if (!f) return;
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        });
        PlyMesh mesh;
        KeptReport kept;
        bool ok = readPly(fifo.c_str(), &mesh, nullptr, nullptr, nullptr, &kept.report);
        // Joined before the checks, while the bytes and the path that the thread uses by reference
        // still exist.
        writer.join();
        EXPECT_FALSE(ok);
        EXPECT_EQ(kept.err, "Error reading plyfile.\n");
    }
}

}  // namespace
