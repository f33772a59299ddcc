/*
 * Runs the mesh splitter on generated and hand-made PLY inputs and checks what it leaves on disk.
 * Most cases write an input into a temporary folder, run the split in this process, then read back
 * the chunks that chunks.txt lists. checkSplit is the central check: it rebuilds the map from
 * chunk vertices to input vertices by position and compares ownership, halo and triangles with the
 * input. Other tests compare whole output folders byte by byte, or look at the exit status, the
 * error text and the files left after a refusal or failure. Tests that need a resource limit fork
 * a child, so the limit never binds the test process itself.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <map>
#include <tuple>

#include "encoding/format.h"
#include "make/ply_reader.h"
#include "split/mesh_split.h"
#include "tests/split/split_fixtures.h"
#include "tools/genmesh.h"

namespace {

typedef std::tuple<uint32_t, uint32_t, uint32_t> PositionKey;

// Relies on Vec3f starting with three 4-byte floats, since 12 bytes are copied straight out of it.
PositionKey keyOf(const Vec3f& p) {
    uint32_t k[3];
    std::memcpy(k, &p, 12);
    return PositionKey(k[0], k[1], k[2]);
}

// Returns mesh itself on success and null on failure, so a call can stand inside ASSERT_TRUE. Both
// captures end before the return, because gtest allows one capture per stream at a time and a
// later one would abort.
PlyMesh* readQuietly(const std::string& path, PlyMesh* mesh, PlyVertexMarks* marks = nullptr) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const bool ok = readPly(path.c_str(), mesh, nullptr, marks);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    return ok ? mesh : nullptr;
}

// Checks a finished split of ply against the input: every vertex is own in
// exactly one chunk, own vertices come first and in input order, the halo
// is exactly the other chunks' vertices the chunk's triangles use, and a
// chunk's triangles are the input triangles with an own corner, in order.
void checkSplit(const std::string& ply, const std::string& dir, int expectChunks) {
    // The ASSERT macros return from this function only, so after a fatal failure here the calling
    // test still goes on with its next statement.
    PlyMesh in;
    ASSERT_TRUE(readQuietly(ply, &in));
    std::map<PositionKey, int> indexOf;
    // Two vertices at one position would share an entry and the later index would win, so the size
    // check below turns such an input into a failure instead of a wrong mapping.
    for (int i = 0; i < in.vertexCount; i++) indexOf[keyOf(in.vertices[i].center)] = i;
    ASSERT_EQ((int)indexOf.size(), in.vertexCount) << "the check needs distinct positions";

    const std::vector<std::string> names = listedChunks(dir);
    ASSERT_EQ((int)names.size(), expectChunks);
    // The input vertex's owning chunk, -1 until one claims it. The first pass over the chunks
    // fills it completely, because the triangle pass must know the owners in every chunk.
    std::vector<int> ownerOf((size_t)in.vertexCount, -1);
    // For each chunk, the input index of each local vertex, in the order the chunk stores them;
    // the triangle check translates corners through it.
    std::vector<std::vector<int>> localToInput(names.size());
    std::vector<PlyMesh> chunks(names.size());
    for (size_t c = 0; c < names.size(); c++) {
        PlyVertexMarks marks;
        // The property to read the marks from, so it has to be set before the read.
        marks.name = "lumvek_halo";
        ASSERT_TRUE(readQuietly(dir + "/" + names[c], &chunks[c], &marks)) << names[c];
        const PlyMesh& m = chunks[c];
        EXPECT_EQ(m.comments, in.comments);
        EXPECT_EQ(m.hasColors, in.hasColors);
        // A chunk without vertices may leave the marks null; otherwise they are indexed below and
        // must exist.
        ASSERT_TRUE(m.vertexCount == 0 || marks.values);
        // The input index of the previous vertex in the current run. -1 lets input vertex 0 pass
        // the strict comparison.
        int last = -1;
        bool inHalo = false;
        for (int k = 0; k < m.vertexCount; k++) {
            const TreeNode& v = m.vertices[k];
            auto found = indexOf.find(keyOf(v.center));
            ASSERT_NE(found, indexOf.end()) << names[c] << " vertex " << k;
            const int g = found->second;
            localToInput[c].push_back(g);
            ASSERT_LE(marks.values[k], 1);
            // The first marked vertex opens the halo, and the order check starts again there: own
            // vertices 4, 9 followed by halo 2, 7 are valid, though 2 comes after 9.
            if (marks.values[k] && !inHalo) inHalo = true, last = -1;
            // inHalo is never cleared within a chunk, so an unmarked vertex after a marked one
            // fails here.
            ASSERT_EQ(marks.values[k] != 0, inHalo) << "own vertices come first";
            // Strictly greater also rules out the same input vertex twice within the own run or
            // within the halo run.
            EXPECT_GT(g, last) << "input order";
            last = g;
            if (in.hasColors) {
                EXPECT_EQ(v.r, in.vertices[g].r);
                EXPECT_EQ(v.g, in.vertices[g].g);
                EXPECT_EQ(v.b, in.vertices[g].b);
            }
            if (!inHalo) {
                EXPECT_EQ(ownerOf[(size_t)g], -1) << "owned twice";
                ownerOf[(size_t)g] = (int)c;
            }
        }
    }
    // Together with the check for a second owner this makes ownership a partition: no vertex is
    // lost and none is shared.
    for (int g = 0; g < in.vertexCount; g++) ASSERT_NE(ownerOf[(size_t)g], -1) << "vertex " << g << " has no chunk";

    for (size_t c = 0; c < names.size(); c++) {
        const PlyMesh& m = chunks[c];
        // The local vertices that some triangle of this chunk names.
        std::vector<bool> used((size_t)m.vertexCount, false);
        // Position in the chunk's own triangle list. It advances only when an input triangle
        // touches the chunk, so both lists are walked in step and a missing, extra or reordered
        // triangle shows as a mismatch.
        int t = 0;
        for (int i = 0; i < in.triangleCount; i++) {
            const int32_t* v = in.triangles[i].v;
            // A triangle belongs to each chunk that owns one of its corners, so one whose corners
            // lie in three chunks is expected in all three.
            if (ownerOf[(size_t)v[0]] != (int)c && ownerOf[(size_t)v[1]] != (int)c && ownerOf[(size_t)v[2]] != (int)c) continue;
            ASSERT_LT(t, m.triangleCount) << names[c] << " misses triangle " << i;
            for (int k = 0; k < 3; k++) {
                const int local = m.triangles[t].v[k];
                // Corners are compared position by position, so a rotated or flipped triangle
                // fails too, not only one with wrong vertices.
                ASSERT_EQ(localToInput[c][(size_t)local], v[k]) << names[c] << " triangle " << t;
                used[(size_t)local] = true;
            }
            t++;
        }
        // Triangles left over at the chunk's end, after the last one the input accounts for.
        EXPECT_EQ(t, m.triangleCount) << names[c];
        // An own vertex may be unused, since the input can hold vertices that no face names; a
        // halo vertex has no reason to be in the chunk unless a triangle needs it.
        for (int k = 0; k < m.vertexCount; k++)
            EXPECT_TRUE(ownerOf[(size_t)localToInput[c][(size_t)k]] == (int)c || used[(size_t)k]) << "unused halo";
    }
}

TEST(Split, ChunksHoldOwnVerticesTheirHaloAndEveryTouchingTriangleInOrder) {
    struct Case {
        const char* name;
        GenShape shape;
        int64_t vertices;
        bool colors, strips;
        std::vector<std::string> args;
        // The expected number of chunks; 0 means it follows from the -n budget and the vertex
        // count.
        int chunks;
    } cases[] = {
        {"grid, one chunk", GenShape::Grid, 3000, false, false, {"-k", "1"}, 1},
        {"grid with colours", GenShape::Grid, 20000, true, false, {"-k", "5"}, 5},
        {"torus strips", GenShape::Torus, 20000, false, true, {"-k", "8"}, 8},
        {"ball from the budget", GenShape::Ball, 20000, true, false, {"-n", "3000"}, 0},
        {"more than 256 chunks", GenShape::Torus, 30000, true, false, {"-k", "300"}, 300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        GenMeshOptions o;
        o.vertices = c.vertices;
        o.colors = c.colors;
        o.strips = c.strips;
        o.shape = c.shape;
        // The generator returns the count it really wrote, and the budget case works out its
        // chunks from that count rather than from the requested one.
        const int64_t n = writeGenMesh(dir.file("in.ply").c_str(), o);
        ASSERT_GT(n, 0);
        std::vector<std::string> args = c.args;
        args.push_back(dir.file("in.ply"));
        args.push_back(dir.file("out"));
        const RunResult r = runSplit(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        // Rounds up, as a budget is the most a chunk should own: for 20000 vertices, (20000 +
        // 2999) / 3000 gives 7 chunks.
        checkSplit(dir.file("in.ply"), dir.file("out"), c.chunks ? c.chunks : (int)((n + 2999) / 3000));
        // The one extra file is chunks.txt itself; a scratch file left behind would make the
        // counts differ.
        EXPECT_EQ(filesIn(dir.file("out")).size(), listedChunks(dir.file("out")).size() + 1) << "no scratch left";
    }
}

TEST(Split, ChunksHoldAboutEqualVertexCounts) {
    struct Case {
        const char* name;
        GenShape shape;
        int64_t vertices;
        std::vector<std::string> args;
        int chunks;
    } cases[] = {
        // The ball lists its vertices in pairs: a sample of every other
        // vertex (its size at -M 16) would cut after one of each pair.
        {"ball, sparse sample", GenShape::Ball, 300000, {"-M", "16", "-k", "37"}, 37},
        {"torus, uneven density", GenShape::Torus, 200000, {"-k", "10"}, 10},
        {"grid, not a power of two", GenShape::Grid, 200000, {"-k", "7"}, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        GenMeshOptions o;
        o.vertices = c.vertices;
        o.shape = c.shape;
        ASSERT_GT(writeGenMesh(dir.file("in.ply").c_str(), o), 0);
        std::vector<std::string> args = c.args;
        args.push_back(dir.file("in.ply"));
        args.push_back(dir.file("out"));
        ASSERT_EQ(runSplit(args).status, 0);
        // Start values that the first chunk replaces on both sides.
        int least = INT_MAX, most = 0;
        for (const std::string& name : listedChunks(dir.file("out"))) {
            PlyMesh m;
            PlyVertexMarks marks;
            marks.name = "lumvek_halo";
            ASSERT_TRUE(readQuietly(dir.file("out/" + name), &m, &marks));
            int own = 0;
            // Counts only unmarked vertices. The halo depends on how long a chunk's border is, so
            // it is kept out of the balance.
            for (int i = 0; i < m.vertexCount; i++) own += marks.values[i] == 0;
            least = std::min(least, own);
            most = std::max(most, own);
        }
        // The largest chunk may own less than 15 percent more than the smallest: with a smallest
        // of 8000, the largest must stay below 9200.
        EXPECT_LT(most, least * 1.15) << least << " to " << most;
    }
}

// A hand-made mesh with comments, extra properties around the colour, a
// quad, and a vertex no face uses. sized: the properties by their sized type
// names, and a comment longer than a short line buffer.
std::string oddMeshHeader(bool sized) {
    // Both headers describe the same record layout, as float32 is as wide as float and int32 as
    // int, so one body serves them both.
    if (sized)
        return "ply\nformat binary_big_endian 1.0\ncomment first words\nobj_info not carried\ncomment " +
               std::string(600, 'w') + "\ncomment  second\nelement vertex 7\nproperty float32 x\nproperty float32 y\n"
               "property float32 z\nproperty float32 confidence\nproperty uint8 diffuse_red\nproperty uint8 diffuse_green\n"
               "property uint8 diffuse_blue\nproperty int32 label\nelement face 4\nproperty list uint8 int32 vertex_indices\n"
               "end_header\n";
    return "ply\nformat binary_big_endian 1.0\ncomment first words\nobj_info not carried\ncomment  second\n"
           "element vertex 7\nproperty float x\nproperty float y\nproperty float z\nproperty float confidence\n"
           "property uchar diffuse_red\nproperty uchar diffuse_green\nproperty uchar diffuse_blue\nproperty int label\n"
           "element face 4\nproperty list uchar int vertex_indices\nend_header\n";
}

// Vertices 0 to 5 form a grid of three by two, and vertex 6 at (9, 9) is the one no face uses. z
// grows with the index, so positions stay distinct as checkSplit requires. The header's face count
// is 4, but the quad yields two triangles, so the mesh has five.
std::string oddMeshPly(bool sized = false) {
    Bytes b;
    const float p[7][2] = {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}, {9, 9}};
    for (int i = 0; i < 7; i++) b.vertex(p[i][0], p[i][1], 0.1f * (float)i).f32(0.5f * (float)i).u8(10 * i).u8(20 * i).u8(30 * i).i32(-i);
    b.face(0, 1, 4).face(0, 4, 3);
    b.u8(4).i32(1).i32(2).i32(5).i32(4);  // a quad: two triangles
    b.face(2, 5, 4);
    return oddMeshHeader(sized) + b.s;
}

// The chunk header repeats the input's comment and property lines as they
// stand; the sized names split as their classic twins do.
TEST(Split, HeaderCarriesCommentsAndPropertiesAndRecordsVerbatim) {
    // The expected lines show where the output departs from the input: x, y, z and the face list
    // come out under their classic type names, while the other properties keep the names they had.
    // The obj_info line is not expected in either case.
    struct Case {
        bool sized;
        std::string comments, properties, faceList;  // as each chunk's header holds them
    } cases[] = {
        {false, "comment first words\ncomment  second\n",
         "property float x\nproperty float y\nproperty float z\nproperty float confidence\n"
         "property uchar diffuse_red\nproperty uchar diffuse_green\nproperty uchar diffuse_blue\nproperty int label\n",
         "property list uchar int vertex_indices\n"},
        {true, "comment first words\ncomment " + std::string(600, 'w') + "\ncomment  second\n",
         "property float x\nproperty float y\nproperty float z\nproperty float32 confidence\n"
         "property uint8 diffuse_red\nproperty uint8 diffuse_green\nproperty uint8 diffuse_blue\nproperty int32 label\n",
         "property list uchar int vertex_indices\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sized ? "sized names" : "classic names");
        TempDir dir;
        const std::string in = oddMeshPly(c.sized);
        writeFile(dir.file("in.ply"), in);
        const RunResult r = runSplit({"-k", "2", dir.file("in.ply"), dir.file("out")});
        ASSERT_EQ(r.status, 0) << r.err;
        // Compared whole, so the note about the one quad must appear exactly once and nothing else
        // may be printed.
        EXPECT_EQ(r.err, "Non-triangle found in mesh.\n");
        checkSplit(dir.file("in.ply"), dir.file("out"), 2);
        // 12 bytes of position, 4 of confidence, 3 of colour and 4 of label make 23. The 11 is the
        // length of end_header with its newline, which puts inBody on the first vertex record.
        const size_t recordSize = 12 + 4 + 3 + 4, inBody = in.find("end_header\n") + 11;
        for (const std::string& name : listedChunks(dir.file("out"))) {
            const std::string f = readFile(dir.file("out/" + name));
            const size_t end = f.find("end_header\n") + 11;
            const std::string header = f.substr(0, end);
            // 15 is the length of the text searched for, and stoi stops at the newline after the
            // number.
            const size_t vertices = (size_t)std::stoi(header.substr(header.find("element vertex ") + 15));
            // The tail is cut from the chunk's own header because the face count varies by chunk;
            // the lines after that count are compared separately below.
            const std::string faces = header.substr(header.find("element face "));
            EXPECT_EQ(header, "ply\nformat binary_big_endian 1.0\n" + c.comments + "element vertex " +
                                  std::to_string(vertices) + "\n" + c.properties + "property uchar lumvek_halo\n" + faces);
            EXPECT_EQ(faces.substr(faces.find('\n')), "\n" + c.faceList + "end_header\n");
            // Each record is an input record and its mark.
            for (size_t k = 0; k < vertices; k++) {
                // A chunk's record is 24 bytes, the input's 23 and then the mark, so record k
                // starts at end + k * 24 and the mark is left out of the comparison.
                const std::string rec = f.substr(end + k * (recordSize + 1), recordSize);
                bool found = false;
                // Any of the seven input records will do here; checkSplit has already matched the
                // positions and their order.
                for (size_t g = 0; g < 7; g++) found |= in.compare(inBody + g * recordSize, recordSize, rec) == 0;
                EXPECT_TRUE(found) << name << " record " << k;
            }
        }
    }
}

// Every file of a finished split, by name.
std::map<std::string, std::string> splitFiles(const std::string& dir) {
    // chunks.txt is among them, so comparing two such maps covers the list as well as the chunks.
    std::map<std::string, std::string> files;
    for (const std::string& n : filesIn(dir)) files[n] = readFile(dir + "/" + n);
    return files;
}

TEST(Split, SameBytesWhateverTheMemoryLimitOrThreadCount) {
    TempDir dir;
    GenMeshOptions o;
    o.vertices = 800000;
    o.colors = true;
    o.shape = GenShape::Torus;
    ASSERT_GT(writeGenMesh(dir.file("in.ply").c_str(), o), 0);
    ASSERT_EQ(runSplit({"-k", "6", "-M", "4096", dir.file("in.ply"), dir.file("ref")}).status, 0);
    const std::map<std::string, std::string> ref = splitFiles(dir.file("ref"));
    // Six chunks and the list.
    ASSERT_EQ(ref.size(), 7u);
    struct Case {
        const char* memory;   // -M, or null for the default
        const char* threads;  // LUMVEK_THREADS, or null for all
    } cases[] = {
        // 16 to 64 MiB once sampled fewer positions than larger bounds;
        // 16 also forces small spill blocks, 20 on three threads takes the
        // passes in many rounds with most streams through the scratch file.
        {"16", nullptr}, {"32", nullptr}, {"64", nullptr}, {"128", nullptr},
        {nullptr, "1"},  {"20", "3"},     {"16", "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("-M ") + (c.memory ? c.memory : "default") + ", threads " + (c.threads ? c.threads : "all"));
        TempDir out;
        // The split runs in this process, so the variable has to be set here. It is removed right
        // after the run and before the assertion, so that a failing case does not pass its thread
        // count on to later tests.
        if (c.threads) setenv("LUMVEK_THREADS", c.threads, 1);
        std::vector<std::string> args = {"-k", "6"};
        if (c.memory) args.insert(args.end(), {"-M", c.memory});
        args.insert(args.end(), {dir.file("in.ply"), out.file("s")});
        const RunResult r = runSplit(args);
        unsetenv("LUMVEK_THREADS");
        ASSERT_EQ(r.status, 0) << r.err;
        const std::map<std::string, std::string> got = splitFiles(out.file("s"));
        ASSERT_EQ(got.size(), ref.size());
        // Compared inside EXPECT_TRUE because EXPECT_EQ would print both files in full on a
        // difference.
        for (const auto& f : ref) EXPECT_TRUE(got.at(f.first) == f.second) << f.first << " differs";
    }
    // Checking the reference alone is enough: the other runs were compared with it byte by byte.
    checkSplit(dir.file("in.ply"), dir.file("ref"), 6);
}

TEST(Split, NamesWidenPastTenThousandChunksAndARerunReplacesTheList) {
    TempDir dir;
    GenMeshOptions o;
    o.vertices = 12000;
    ASSERT_GT(writeGenMesh(dir.file("in.ply").c_str(), o), 0);
    // The last of 10001 chunks has index 10000, which needs five digits, and the width then
    // applies to all names, so the first becomes chunk-00000.
    ASSERT_EQ(runSplit({"-k", "10001", dir.file("in.ply"), dir.file("out")}).status, 0);
    std::vector<std::string> names = listedChunks(dir.file("out"));
    ASSERT_EQ(names.size(), 10001u);
    EXPECT_EQ(names.front(), "chunk-00000.ply");
    EXPECT_EQ(names.back(), "chunk-10000.ply");
    // The same folder again, this time with a trailing slash. With three chunks the names return
    // to four digits, so the list can only be right if it was written anew.
    ASSERT_EQ(runSplit({"-k", "3", dir.file("in.ply"), dir.file("out/")}).status, 0);
    // Neither new nor deeper exists yet, so the split has to make the whole path.
    ASSERT_EQ(runSplit({"-k", "2", dir.file("in.ply"), dir.file("new/deeper/out")}).status, 0);
    EXPECT_EQ(listedChunks(dir.file("new/deeper/out")).size(), 2u);
    names = listedChunks(dir.file("out"));
    EXPECT_EQ(names, (std::vector<std::string>{"chunk-0000.ply", "chunk-0001.ply", "chunk-0002.ply"}));
    checkSplit(dir.file("in.ply"), dir.file("out"), 3);
}

// Lays the vertices out three to a row and raises z by 0.01 for each, so vertex 4 sits at (1, 1,
// 0.04). The face indices are written unchecked, which lets callers build meshes with bad ones.
std::string smallMesh(int vertices, const std::vector<std::array<int, 3>>& faces) {
    Bytes b;
    for (int i = 0; i < vertices; i++) b.vertex((float)(i % 3), (float)(i / 3), 0.01f * (float)i);
    for (const auto& f : faces) b.face(f[0], f[1], f[2]);
    return plyHeader(vertices, (int)faces.size()) + b.s;
}

// Six vertices, two to a row, and a single list of strip entries preceded by its length. A strip
// of n entries gives n - 2 triangles, so five entries make three triangles and six make four.
std::string stripMesh(const std::vector<int>& entries) {
    std::string h =
        "ply\nformat binary_big_endian 1.0\nelement vertex 6\nproperty float x\nproperty float y\nproperty float z\n"
        "element tristrips 1\nproperty list int int vertex_indices\nend_header\n";
    Bytes b;
    for (int i = 0; i < 6; i++) b.vertex((float)(i % 2), (float)(i / 2), 0);
    b.i32((int)entries.size());
    for (int e : entries) b.i32(e);
    return h + b.s;
}

// The triangles before a polygon are sorted in blocks on threads, the rest
// one by one: a polygon anywhere must come out as its fan, in order.
TEST(Split, PolygonsAmongTrianglesBecomeFansInOrder) {
    // 59 by 59 cells, 3481 in all, so the last cell has index 3480.
    const int side = 60;
    struct Case {
        const char* name;
        std::vector<int> quads;  // grid cells written as one quad
    } cases[] = {
        {"a quad first", {0}},
        {"quads in later blocks", {1500, 2900, 3300}},
        {"a quad last", {(side - 1) * (side - 1) - 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Bytes b;
        for (int i = 0; i < side * side; i++) b.vertex((float)(i % side), (float)(i / side), 0.001f * (float)(i % 7));
        int faces = 0;
        for (int cell = 0; cell < (side - 1) * (side - 1); cell++) {
            // The cell's first corner. A row has one cell fewer than vertices, hence the two
            // divisors: cell 60 is the second cell of the second row, and 60 / 59 * 60 + 60 % 59
            // gives vertex 61.
            const int v = cell / (side - 1) * side + cell % (side - 1);
            if (std::find(c.quads.begin(), c.quads.end(), cell) != c.quads.end()) {
                // Corners run around the cell, so a fan from the first one gives the same two
                // triangles, in the same order, as the branch for plain cells writes.
                b.u8(4).i32(v).i32(v + 1).i32(v + side + 1).i32(v + side);
                faces++;
                continue;
            }
            b.face(v, v + 1, v + side + 1).face(v, v + side + 1, v + side);
            faces += 2;
        }
        writeFile(dir.file("in.ply"), plyHeader(side * side, faces) + b.s);
        // One run on four threads and one on a single thread. The first is checked against the
        // input, then the second must match it file by file.
        setenv("LUMVEK_THREADS", "4", 1);
        const RunResult r = runSplit({"-k", "5", "-M", "16", dir.file("in.ply"), dir.file("a")});
        setenv("LUMVEK_THREADS", "1", 1);
        ASSERT_EQ(runSplit({"-k", "5", "-M", "16", dir.file("in.ply"), dir.file("b")}).status, 0);
        unsetenv("LUMVEK_THREADS");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("Non-triangle found in mesh."), std::string::npos) << r.err;
        checkSplit(dir.file("in.ply"), dir.file("a"), 5);
        for (const std::string& n : listedChunks(dir.file("a")))
            EXPECT_EQ(readFile(dir.file("a/" + n)), readFile(dir.file("b/" + n))) << n;
    }
}

TEST(Split, BadInputIsNamedAndLeavesNoChunks) {
    // The accepted mesh that the bad ones are derived from: six vertices and four triangles.
    // Taking one triangle away is already refused, as a case below shows.
    const std::vector<std::array<int, 3>> four = {{{0, 1, 3}}, {{1, 4, 3}}, {{1, 2, 4}}, {{2, 5, 4}}};
    const std::string good = smallMesh(6, four);
    // The cut inputs stop inside a record. 40 bytes of vertices are three records of 12 and 4
    // bytes of the fourth; a face is 13 bytes, so dropping 5 ends inside the last one. For the
    // long strip list, the final 16 bytes, a count and three entries, are replaced by a count of
    // 0x7f000000 with nothing after it.
    struct Case {
        const char* name;
        std::string bytes;  // empty: no input file
        const char* message;
    } cases[] = {
        {"missing", "", "Can't open plyfile"},
        {"not a ply", "hello\n", "Not a ply file."},
        {"ascii", "ply\nformat ascii 1.0\n", "Can only read binary big-endian ply files."},
        {"bad property", "ply\nformat binary_big_endian 1.0\nelement vertex 1\nproperty float x\nproperty float y\n"
                         "property float z\nproperty double w\nend_header\n", "Unsupported vertex property"},
        {"index out of range", smallMesh(6, {{{0, 1, 3}}, {{1, 4, 3}}, {{1, 2, 6}}, {{2, 5, 4}}}), "names a vertex that does not exist"},
        {"negative index", smallMesh(6, {{{0, 1, 3}}, {{1, -1, 3}}, {{1, 2, 4}}, {{2, 5, 4}}}), "names a vertex that does not exist"},
        {"ends inside the vertices", good.substr(0, good.find("end_header\n") + 11 + 40), "ends inside the vertices"},
        {"ends inside the faces", good.substr(0, good.size() - 5), "ends inside the faces"},
        {"strip index out of range", stripMesh({0, 1, 2, 3, 4, 6}), "a strip names a vertex that does not exist"},
        {"strip list too long", stripMesh({0, 1, 2}).substr(0, stripMesh({0, 1, 2}).size() - 16) + std::string("\x7f\0\0\0", 4),
         "ends inside the strips"},
        {"too few vertices", smallMesh(3, {{{0, 1, 2}}, {{0, 1, 2}}, {{0, 1, 2}}, {{0, 1, 2}}}), "awfully small mesh"},
        {"too few triangles", smallMesh(6, {{{0, 1, 3}}, {{1, 4, 3}}, {{1, 2, 4}}}), "I need a *mesh*"},
        {"too few strip triangles", stripMesh({0, 1, 2, 3, 4}), "I need a *mesh*"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        if (!c.bytes.empty()) writeFile(dir.file("in.ply"), c.bytes);
        // The folder and a list exist beforehand, so the run also shows what happens to an earlier
        // result when the new input is bad.
        mkdir(dir.file("out").c_str(), 0755);
        writeFile(dir.file("out/chunks.txt"), "chunk-0000.ply\n");  // an earlier split's list
        const RunResult r = runSplit({"-k", "2", dir.file("in.ply"), dir.file("out")});
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // The message must also say which file it is about.
        EXPECT_NE(r.err.find(dir.file("in.ply")), std::string::npos) << r.err;
        const std::vector<std::string> left = filesIn(dir.file("out"));
        // The earlier list goes once the input is found readable.
        EXPECT_TRUE(left.empty() || left == std::vector<std::string>{"chunks.txt"}) << left.size() << " files left";
    }
    // Control run: without it, the refusals above could come from the base mesh instead of from
    // what was changed in it. It also runs without options, on the defaults.
    TempDir dir;
    writeFile(dir.file("in.ply"), good);
    ASSERT_EQ(runSplit({dir.file("in.ply"), dir.file("out")}).status, 0) << "the good mesh splits";
}

TEST(Split, CommandLineRules) {
    TempDir dir;
    writeFile(dir.file("in.ply"), smallMesh(6, {{{0, 1, 3}}, {{1, 4, 3}}, {{1, 2, 4}}, {{2, 5, 4}}}));
    // An ordinary file, used below where a folder is expected.
    writeFile(dir.file("file"), "x");
    // Arguments that must give the usage text: too few or too many names, an unknown option, a
    // number with trailing letters, and values just outside a range, such as -M 15, where 16 is
    // accepted in other tests.
    const std::vector<std::vector<std::string>> bad = {
        {},
        {dir.file("in.ply")},
        {"-k", "0", dir.file("in.ply"), dir.file("out")},
        {"-k", "65536", dir.file("in.ply"), dir.file("out")},
        {"-k", "3x", dir.file("in.ply"), dir.file("out")},
        {"-n", "0", dir.file("in.ply"), dir.file("out")},
        {"-M", "15", dir.file("in.ply"), dir.file("out")},
        {"-q", "1", dir.file("in.ply"), dir.file("out")},
        {dir.file("in.ply"), dir.file("out"), "extra"},
    };
    for (const auto& args : bad) {
        const RunResult r = runSplit(args);
        EXPECT_EQ(r.status, 1) << args.size();
        // rfind with start 0 can match only at the very beginning, so the usage text has to come
        // first in the output.
        EXPECT_EQ(r.err.rfind("Usage: LumvekSplit", 0), 0u) << r.err;
    }
    const RunResult r = runSplit({dir.file("in.ply"), dir.file("file")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Couldn't make the folder " + dir.file("file")), std::string::npos) << r.err;
    EXPECT_EQ(runSplit({"-k", "2", "-n", "5", "-M", "64", dir.file("in.ply"), dir.file("out")}).status, 0);
    EXPECT_EQ(listedChunks(dir.file("out")).size(), 2u) << "-k wins over -n";

    // -r names every chunk once, in the order they were finished.
    ASSERT_EQ(runSplit({"-k", "3", "-r", dir.file("ready.txt"), dir.file("in.ply"), dir.file("out")}).status, 0);
    std::vector<std::string> ready;
    const std::string text = readFile(dir.file("ready.txt"));
    // Takes only names that end in a newline, so a last line cut short would be missing from ready
    // and fail the comparison.
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        ready.push_back(text.substr(at, end - at));
    // Chunks may finish in any order. The names have equal width, so sorting them gives the order
    // of their numbers, which is that of chunks.txt.
    std::sort(ready.begin(), ready.end());
    EXPECT_EQ(ready, listedChunks(dir.file("out")));
    // The path goes through an ordinary file, so opening it fails with "Not a directory".
    const RunResult unwritable = runSplit({"-r", dir.file("file/ready.txt"), dir.file("in.ply"), dir.file("out")});
    EXPECT_EQ(unwritable.status, 1);
    EXPECT_NE(unwritable.err.find("Couldn't open " + dir.file("file/ready.txt") + " for writing. (Not a directory)\n"),
              std::string::npos)
        << unwritable.err;
    EXPECT_FALSE(fileExists(dir.file("file/ready.txt")));

    // A report that cannot be written fails the split: jobs waiting on it
    // would never hear of the chunks.
    mkdir(dir.file("gone").c_str(), 0755);
    // /dev/full opens normally but fails each write with "No space left on device", so the error
    // can only show up once the report is written, not when it is opened.
    const RunResult full = runSplit({"-k", "3", "-r", "/dev/full", dir.file("in.ply"), dir.file("gone")});
    EXPECT_EQ(full.status, 1);
    EXPECT_NE(full.err.find("Couldn't write /dev/full. (No space left on device)\n"), std::string::npos) << full.err;
    EXPECT_TRUE(filesIn(dir.file("gone")).empty());
}

// A backslash is a folder separator on Windows only: elsewhere it is part
// of a name, never trimmed, and makes no folder of what comes before it.
TEST(Split, ABackslashIsPartOfANameOutsideWindows) {
    // In these literals two backslashes stand for one. The last case ends in a backslash and a
    // slash: only the slash is a separator, so the folder's name keeps its backslash.
    const struct {
        const char* outdir;
        const char* folder;  // where the chunks go
        std::vector<std::string> entries;  // the test folder's, sorted
    } cases[] = {
        {"out\\", "out\\", {"in.ply", "out\\"}},
        {"a\\b", "a\\b", {"a\\b", "in.ply"}},
        {"c\\d/e\\", "c\\d/e\\", {"c\\d", "in.ply"}},
        {"f\\/", "f\\", {"f\\", "in.ply"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.outdir);
        TempDir dir;
        writeFile(dir.file("in.ply"), smallMesh(6, {{{0, 1, 3}}, {{1, 4, 3}}, {{1, 2, 4}}, {{2, 5, 4}}}));
        const RunResult r = runSplit({"-k", "2", dir.file("in.ply"), dir.file(c.outdir)});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(listedChunks(dir.file(c.folder)).size(), 2u);
        // Lists the test's own folder: if a backslash had been taken for a separator, an
        // additional or differently named entry would show here.
        std::vector<std::string> entries = filesIn(dir.path);
        std::sort(entries.begin(), entries.end());
        EXPECT_EQ(entries, c.entries);
    }
}

// An output that is the input, however spelt, is refused before anything
// is written: the input keeps its bytes and no chunk or list appears.
TEST(Split, AnOutputThatIsTheInputIsRefused) {
    const std::string mesh = smallMesh(6, {{{0, 1, 3}}, {{1, 4, 3}}, {{1, 2, 4}}, {{2, 5, 4}}});
    struct Case {
        const char* name;
        const char* input;  // where the mesh is, in the test's folder
        // The letter before the colon picks the kind of link; the path starts after these two
        // characters.
        const char* link;   // a name made a symbolic ("s:") or hard ("h:") link to it, or null
        std::vector<std::string> args;
        const char* output;  // the output named in the message
    } cases[] = {
        {"a chunk's name", "out/chunk-0000.ply", nullptr, {"-k", "2", "%out/chunk-0000.ply", "%out"}, "out/chunk-0000.ply"},
        {"a later chunk's name", "out/chunk-0002.ply", nullptr, {"-k", "3", "%out/chunk-0002.ply", "%out/"}, "out/chunk-0002.ply"},
        {"the list's name", "out/chunks.txt", nullptr, {"-k", "2", "%out/chunks.txt", "%out"}, "out/chunks.txt"},
        {"a scratch file's name", "out/.chunks.spill", nullptr, {"-k", "2", "%out/.chunks.spill", "%out"}, "out/.chunks.spill"},
        {"another scratch file's", "out/.chunks.spill3", nullptr, {"-k", "2", "%out/.chunks.spill3", "%out"}, "out/.chunks.spill3"},
        {"a chunk linked to the input", "in.ply", "s:out/chunk-0001.ply", {"-k", "2", "%in.ply", "%out"}, "out/chunk-0001.ply"},
        {"a chunk hard-linked to the input", "in.ply", "h:out/chunk-0000.ply", {"-k", "2", "%in.ply", "%out"}, "out/chunk-0000.ply"},
        {"the report", "victim.ply", nullptr, {"-r", "%victim.ply", "%victim.ply", "%out"}, "victim.ply"},
        {"the report spelt otherwise", "victim.ply", "s:alias.ply", {"-r", "%./alias.ply", "%victim.ply", "%out"}, "./alias.ply"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        mkdir(dir.file("out").c_str(), 0755);
        writeFile(dir.file(c.input), mesh);
        if (c.link) {
            const std::string to = dir.file(c.link + 2);
            // symlink and link both take the existing file first and the new name second.
            ASSERT_EQ(c.link[0] == 's' ? symlink(dir.file(c.input).c_str(), to.c_str()) : link(dir.file(c.input).c_str(), to.c_str()), 0);
        }
        std::vector<std::string> args;  // %: a name in the test's folder
        // The temporary folder's path is known only at run time, so the table marks such names
        // with % and they are completed here; options and numbers pass through as they are.
        for (const std::string& a : c.args) args.push_back(a[0] == '%' ? dir.file(a.substr(1)) : a);
        const RunResult r = runSplit(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("The output " + dir.file(c.output) + " is the input file; nothing written."), std::string::npos)
            << r.err;
        // A report or chunk opened for writing would already have emptied the file, so unchanged
        // bytes show that the refusal came first.
        EXPECT_EQ(readFile(dir.file(c.input)), mesh);
        // Only what the test put there may remain: the input or the link. substr(4) drops "out/",
        // so "out/chunks.txt" becomes "chunks.txt". Names outside that folder turn into fragments,
        // such as "ly" from "in.ply", which match no output name; they must be at least four
        // characters long, or substr throws.
        for (const std::string& f : filesIn(dir.file("out")))
            EXPECT_TRUE(f == std::string(c.input).substr(4) || (c.link && f == std::string(c.link + 2).substr(4))) << f;
    }
}

// Runs the split in a child under a resource limit; its wait status.
int splitInChild(const TempDir& dir, int resource, rlim_t limit,
                 std::vector<std::string> args = {"-k", "4", "-M", "16", "in.ply", "out"}) {
    // Text still buffered here would be copied into the child and could be printed twice.
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        // Soft and hard limit alike. The hard one can't be raised again without privilege, which
        // is why it is set only after the fork.
        struct rlimit lim = {limit, limit};
        setrlimit(resource, &lim);
        if (!freopen("/dev/null", "w", stdout) || !freopen(dir.file("err.txt").c_str(), "w", stderr)) _exit(3);
        args.insert(args.begin(), "LumvekSplit");
        std::vector<char*> argv;
        for (std::string& a : args) {
            // The two placeholder names become paths in the test's folder; other arguments are
            // used as given.
            if (a == "in.ply" || a == "out") a = dir.file(a);
            // argv points into the strings of args, so args must not grow or change after this
            // loop. The program name was inserted before it for that reason.
            argv.push_back(&a[0]);
        }
        argv.push_back(nullptr);
        const int status = lumvekSplit((int)args.size(), argv.data());
        fflush(stderr);
        // _exit skips the exit handlers and stream buffers inherited from the test process, so
        // stderr has to be flushed by hand first.
        _exit(status);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    return st;
}

// The program in a process of its own (this one's threads have made the
// allocator's arenas already) under an address-space limit; its exit status.
int splitProgramUnderLimit(const TempDir& dir, rlim_t bytes, const std::vector<std::string>& args) {
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        struct rlimit lim = {bytes, bytes};
        // The limit survives execv, so it covers the new program from its start, including the
        // loading of its libraries.
        setrlimit(RLIMIT_AS, &lim);
        if (!freopen("/dev/null", "w", stdout) || !freopen(dir.file("err.txt").c_str(), "w", stderr)) _exit(3);
        std::vector<std::string> all = {LUMVEK_SPLIT_PROGRAM};
        all.insert(all.end(), args.begin(), args.end());
        // Pointers into all, which therefore has to be complete before they are taken.
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only when execv fails. 3 and 4 set a failed preparation apart from the split's
        // own status 1.
        _exit(4);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    // A child killed by a signal yields 128 plus its number, as shells report it: signal 9 gives
    // 137, which a caller expecting 0 sees as a failure.
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// The default bound fits what the address-space limit leaves, after the
// vertex map, the sample, the threads' stacks and the allocator's arenas;
// the chunks stay the same.
TEST(Split, DefaultMemoryFitsTheAddressSpaceLimit) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's shadow memory needs more address space than any limit here";
#endif
    TempDir dir;
    GenMeshOptions o;
    o.vertices = 3000000;
    ASSERT_GT(writeGenMesh(dir.file("in.ply").c_str(), o), 0);
    // Fixes the thread count for the reference and, through the inherited environment, for the
    // limited runs, so the address space taken by stacks and arenas does not depend on the
    // machine's cores.
    setenv("LUMVEK_THREADS", "4", 1);
    ASSERT_EQ(runSplit({"-k", "4", "-M", "4096", dir.file("in.ply"), dir.file("ref")}).status, 0);
    const std::map<std::string, std::string> ref = splitFiles(dir.file("ref"));
    for (rlim_t mib : {800, 400, 250, 160}) {
        // ulimit -v counts in KiB, so 800 MiB shows as 819200, while the call below needs bytes
        // and shifts by 20.
        SCOPED_TRACE("ulimit -v " + std::to_string(mib << 10));
        const std::string out = dir.file("out" + std::to_string(mib));
        // No -M here, so the program has to choose its bound from the limit itself; the reference
        // was made with a bound of 4096.
        EXPECT_EQ(splitProgramUnderLimit(dir, mib << 20, {"-k", "4", dir.file("in.ply"), out}), 0)
            << readFile(dir.file("err.txt"));
        const std::map<std::string, std::string> got = splitFiles(out);
        ASSERT_EQ(got.size(), ref.size());
        for (const auto& f : ref) EXPECT_TRUE(got.at(f.first) == f.second) << f.first << " differs";
    }
    unsetenv("LUMVEK_THREADS");
}

TEST(Split, WriteFailuresLeaveNoListNoChunkAndNoScratch) {
    TempDir dir;
    GenMeshOptions o;
    o.vertices = 400000;
    ASSERT_GT(writeGenMesh(dir.file("in.ply").c_str(), o), 0);
    // A file-size limit: the scratch file outgrows it first (at -M 16 only
    // 4 MiB of it stays in memory).
    const int st = splitInChild(dir, RLIMIT_FSIZE, 200000);
    // A write beyond RLIMIT_FSIZE raises SIGXFSZ, which by default kills the process. The split
    // has to survive that and end with a status of its own to be able to clean up.
    ASSERT_TRUE(WIFEXITED(st)) << "killed by signal " << WTERMSIG(st);
    EXPECT_EQ(WEXITSTATUS(st), 1);
    const std::string err = readFile(dir.file("err.txt"));
    EXPECT_NE(err.find("Couldn't write the scratch file in " + dir.file("out") + " (is the disk full?)"), std::string::npos) << err;
    EXPECT_NE(err.find(dir.file("in.ply")), std::string::npos) << err;
    EXPECT_TRUE(filesIn(dir.file("out")).empty());

    // A chunk that cannot be made: the chunks before it go too.
    mkdir(dir.file("out/chunk-0002.ply").c_str(), 0755);
    const RunResult r = runSplit({"-k", "4", dir.file("in.ply"), dir.file("out")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Couldn't open " + dir.file("out/chunk-0002.ply") + " for writing. (Is a directory)\n"),
              std::string::npos)
        << r.err;
    // The blocking folder must still be there, and it must be alone: no chunk-0000, no chunk-0001,
    // no list and no scratch file.
    EXPECT_EQ(filesIn(dir.file("out")), std::vector<std::string>{"chunk-0002.ply"});
}

}  // namespace
