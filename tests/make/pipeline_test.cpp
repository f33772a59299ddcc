/*
 * Runs the mesh-to-hierarchy program end to end and checks its exit status, its console text and
 * the bytes it writes. A typical test builds a PLY file in memory, stores it in a TempDir, calls
 * runMake in this process, then reads words of the output at fixed offsets or lets walkHierarchy
 * follow the whole file. Tests that need a resource limit go through makeInChild instead, because
 * a lowered limit would otherwise stay on the test process; they read the messages back from
 * err.txt. After several of the failing runs strayFiles confirms that the folder holds just the
 * expected names.
 */
#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "encoding/format.h"
#include "make/lumvek_make.h"
#include "tests/make/make_fixtures.h"
#include "tests/support/address_space.h"
#include "tools/genmesh.h"

namespace {

// Five points: A far from a cluster of four, with faces that give each a
// splat radius. The tree is a root with A and a node of four leaves.
std::string fivePointPly(bool colors, const std::string& comments = "") {
    Bytes b;
    // Points 1 to 4 lie within about 0.72 of each other while point 0 is 10 away; this gap makes
    // the root split into one leaf and one inner node. Moving a point can change the tree and with
    // it the sizes and offsets that WorkedLayoutWithoutAndWithColours expects.
    const float pts[5][3] = {{0, 0, 0}, {10, 0, 0}, {10.5f, 0, 0}, {10, 0.5f, 0}, {10.5f, 0.5f, 0.1f}};
    for (int i = 0; i < 5; i++) {
        b.vertex(pts[i][0], pts[i][1], pts[i][2]);
        // The colour bytes belong directly behind their vertex's coordinates, as the header
        // declares them. The largest red is 40 * 4 = 160, so each value fits in a byte.
        if (colors) b.u8(40 * i).u8(200).u8(255 - 10 * i);
    }
    b.face(0, 1, 3).face(1, 2, 4).face(1, 4, 3).face(2, 4, 3);
    return plyHeader(5, 4, colors, comments) + b.s;
}

// A unit square covered twice, once along each diagonal, because the program refuses a mesh of
// fewer than four faces. The faces all wind the same way, so their normals add up instead of
// cancelling, and each corner gets a splat radius and stays as a leaf.
std::string squareMeshPly(const std::string& comments = "") {
    Bytes b;
    b.vertex(0, 0, 0).vertex(1, 0, 0).vertex(1, 1, 0).vertex(0, 1, 0);
    b.face(0, 1, 2).face(0, 2, 3).face(0, 1, 3).face(1, 2, 3);
    return plyHeader(4, 4, false, comments) + b.s;
}

// Reads the file word that starts at byte at. Only a pointer is handed on, not a length, so the
// caller must know that the word lies inside f.
uint32_t u32At(const std::string& f, size_t at) { return readU32BE((const uint8_t*)f.data() + at); }

// The console text is compared as a whole, so a changed space, stage name or stage order fails
// here. With no unused vertex, the tree stage prints no "Removed" part.
TEST(Pipeline, ConsoleProtocolOfASuccessfulRun) {
    TempDir dir;
    writeFile(dir.file("in.ply"), squareMeshPly());
    RunResult r = runMake({dir.file("in.ply"), dir.file("out.lv")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "This is LumvekMake version 1.0.\nReading " + dir.file("in.ply") +
                         "...\n Reading 4 vertices... Done.\n Reading 4 faces... Done.\nComputing normals... Done.\n"
                         "Computing splat sizes... Done.\nInitializing tree... Done.\nBuilding tree... Done.\n"
                         "Writing... Done.\n");
    WalkResult w = walkHierarchy(readFile(dir.file("out.lv")));
    EXPECT_TRUE(w.ok) << w.error;
    EXPECT_EQ(w.leaves, 4u);
}

// Without colours a record takes 4 bytes and the file 40 (header) + 12 (root group: a 4-byte word
// and 2 records) + 16 (4 leaf records, no word) = 68. With colours a record takes 6 bytes: 40 + 16
// + 24 = 80. The offset word is the size of the root group, which is the distance from byte 40 to
// the inner node's children.
TEST(Pipeline, WorkedLayoutWithoutAndWithColours) {
    struct Case {
        bool colors;
        uint32_t length, offsetWord, flags;
    } cases[] = {{false, 68, 12, 0}, {true, 80, 16, FLAG_COLORS}};
    for (const Case& c : cases) {
        TempDir dir;
        writeFile(dir.file("in.ply"), fivePointPly(c.colors));
        RunResult r = runMake({dir.file("in.ply"), dir.file("out.lv")});
        ASSERT_EQ(r.status, 0) << r.err;
        std::string f = readFile(dir.file("out.lv"));
        // This has to be an ASSERT: the reads below use fixed offsets and would run past the end
        // of a shorter file.
        ASSERT_EQ(f.size(), c.length);
        EXPECT_EQ(f.substr(0, 8), "Lumvek11");
        EXPECT_EQ(u32At(f, 8), c.length);
        EXPECT_EQ(u32At(f, 12), 5u);
        EXPECT_EQ(u32At(f, 16), c.flags);
        EXPECT_EQ(u32At(f, 36), 2u);
        EXPECT_EQ(u32At(f, 40), c.offsetWord);
        const size_t w = c.colors ? 6 : 4;
        // The records start at 44, behind the 40-byte header and the group's word at 40. The first
        // is point 0 as a leaf, code 0; the second is the inner node, whose code 3 goes with its
        // four children.
        const uint8_t* a = (const uint8_t*)f.data() + 44;
        EXPECT_EQ(recordChildCode(a), 0);
        EXPECT_EQ(recordGrandchildFlag(a), 0);
        EXPECT_EQ(recordChildCode(a + w), 3);
        EXPECT_EQ(recordGrandchildFlag(a + w), 0);
        // The four children follow the root's two records directly, at a + 2 * w, because a group
        // without grandchildren has no word of its own. Without colours that is byte 44 + 8 = 52,
        // which equals 40 + the offset word 12.
        for (int i = 0; i < 4; i++) EXPECT_EQ(recordChildCode(a + 2 * w + i * w), 0);
        WalkResult walk = walkHierarchy(f);
        EXPECT_TRUE(walk.ok) << walk.error;
        EXPECT_EQ(walk.colors, c.colors);
    }
}

// A comment fragment is 20 bytes of header and the text, padded to a multiple of 4. "abcd\n" gives
// 20 + 5 = 25, padded to 28; "abcdefg\n" gives exactly 28, so no terminator is added; "twelve
// bytes\n" gives 33, padded to 36.
TEST(Pipeline, CommentFragmentLengths) {
    struct Case {
        std::string headerComments, text;
        uint32_t length;
    } cases[] = {
        {"comment abcd\n", "abcd\n", 28},
        {"comment abcdefg\n", "abcdefg\n", 28},
        {"comment twelve bytes\n", "twelve bytes\n", 36},
    };
    for (const Case& c : cases) {
        TempDir dir;
        writeFile(dir.file("in.ply"), squareMeshPly(c.headerComments));
        RunResult r = runMake({dir.file("in.ply"), dir.file("out.lv")});
        ASSERT_EQ(r.status, 0);
        std::string f = readFile(dir.file("out.lv"));
        EXPECT_EQ(u32At(f, 8), c.length);
        // The fragment carries the comment flag alone; its length word is also the position where
        // the tree's own magic starts.
        EXPECT_EQ(u32At(f, 16), (uint32_t)FLAG_COMMENT);
        EXPECT_EQ(f.substr(20, c.text.size()), c.text);
        EXPECT_EQ(f.substr(c.length, 8), "Lumvek11");  // the tree follows
        WalkResult w = walkHierarchy(f);
        EXPECT_TRUE(w.ok) << w.error;
        EXPECT_EQ(w.comments, c.text);
    }
}

TEST(Pipeline, TreesOfFewerThanFivePointsCarryTheRootWord) {
    // Two of the six vertices are used by no face: three points remain.
    TempDir dir;
    Bytes b;
    b.vertex(0, 0, 0).vertex(1, 0, 0).vertex(0, 1, 0).vertex(7, 7, 7).vertex(8, 8, 8).vertex(9, 9, 9);
    // The faces name only vertices 0 to 2, so 3, 4 and 5 are dropped. One triangle is repeated to
    // reach the minimum of four faces; three copies wind one way and one the other, so the summed
    // normal does not cancel to zero.
    b.face(0, 1, 2).face(0, 2, 1).face(1, 2, 0).face(2, 0, 1);
    writeFile(dir.file("in.ply"), plyHeader(6, 4) + b.s);
    RunResult r = runMake({dir.file("in.ply"), dir.file("out.lv")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Initializing tree... Removed 3 vertices... Done.\n"), std::string::npos) << r.out;
    std::string f = readFile(dir.file("out.lv"));
    ASSERT_EQ(f.size(), 56u);  // 40 + word + 3 records
    EXPECT_EQ(u32At(f, 36), 3u);
    // A root whose children are all leaves still has the word, unlike an inner node of leaves.
    // With nothing behind the group to point at, it holds 4 + 3 * 4 = 16.
    EXPECT_EQ(u32At(f, 40), 16u);  // the group's own size
    WalkResult w = walkHierarchy(f);
    EXPECT_TRUE(w.ok) << w.error;
    EXPECT_EQ(w.leaves, 3u);
}

// Options are matched without regard to case. -m counts as an option only when a threshold and two
// file names follow; with three arguments it is taken as the input file's name, hence the message
// about "-m". Arguments beyond the output name are ignored.
TEST(Pipeline, CommandLineRules) {
    TempDir dir;
    writeFile(dir.file("in.ply"), squareMeshPly());
    const std::string usage = "Usage: LumvekMake [-m threshold] in.ply out.lv\n";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{}, 1, usage},
        {{dir.file("in.ply")}, 1, usage},
        {{"-help", dir.file("in.ply"), dir.file("o.lv")}, 1, usage},
        {{"-H", "x", "y"}, 1, usage},
        {{"--HELP", "x", "y", "z"}, 1, usage},
        {{"-m", "0.01", dir.file("in.ply")}, 1, "Can't open plyfile -m\nCouldn't read input file -m\n"},
        {{"-M", "abc", dir.file("in.ply"), dir.file("o.lv")}, 0, "Warning: the threshold abc is not a number; 0 is used.\n"},
        {{"-m", "0.01", dir.file("in.ply"), dir.file("o.lv"), "extra"}, 0, ""},
        {{dir.file("absent.ply"), dir.file("o.lv")}, 1,
         "Can't open plyfile " + dir.file("absent.ply") + "\nCouldn't read input file " + dir.file("absent.ply") + "\n"},
    };
    for (const Case& c : cases) {
        RunResult r = runMake(c.args);
        EXPECT_EQ(r.status, c.status) << (c.args.empty() ? "" : c.args[0]);
        EXPECT_EQ(r.err, c.err) << (c.args.empty() ? "" : c.args[0]);
        // The banner is 32 characters with its newline and comes first even when the run ends in
        // the usage text.
        EXPECT_EQ(r.out.substr(0, 32), "This is LumvekMake version 1.0.\n");
    }
}

// The limits apply to the counts in the file, not to what remains later: in the accepted case the
// faces use vertices 0 to 2 only, and the fourth vertex still counts towards the minimum of four.
TEST(Pipeline, MeshSizeChecks) {
    struct Case {
        int vertices, faces;
        int status;
        const char* err;
    } cases[] = {
        {3, 4, 1, "Ummm...  That's an awfully small mesh you've got there...\n"},
        {4, 3, 1, "Ummm... I need a *mesh* as input.  That means triangles 'n stuff...\n"},
        {4, 4, 0, ""},
    };
    for (const Case& c : cases) {
        TempDir dir;
        Bytes b;
        for (int i = 0; i < c.vertices; i++) b.vertex((float)(i & 1), (float)(i >> 1), 0);
        // Rotates the corners of one triangle: (0, 1, 2), (1, 2, 0), (2, 0, 1), then (0, 1, 2)
        // again. The winding stays the same, so the copies add to one normal.
        for (int i = 0; i < c.faces; i++) b.face(i % 3, (i + 1) % 3, (i + 2) % 3);
        writeFile(dir.file("in.ply"), plyHeader(c.vertices, c.faces) + b.s);
        RunResult r = runMake({dir.file("in.ply"), dir.file("out.lv")});
        EXPECT_EQ(r.status, c.status) << c.vertices << " " << c.faces;
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(fileExists(dir.file("out.lv")), c.status == 0);
    }
}

TEST(Pipeline, NoUsablePointWritesNothing) {
    TempDir dir;
    Bytes b;
    // Each vertex is used by three faces, but all of them lie on one point, so every enclosing
    // circle has radius 0. That, not lack of use, is why all four are removed.
    for (int i = 0; i < 4; i++) b.vertex(1, 1, 1);
    b.face(0, 1, 2).face(1, 2, 3).face(2, 3, 0).face(3, 0, 1);
    writeFile(dir.file("in.ply"), plyHeader(4, 4) + b.s);
    RunResult r = runMake({dir.file("in.ply"), dir.file("out.lv")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "No usable vertices left; nothing written.\n");
    const std::string tail = "Initializing tree... Removed 4 vertices... Done.\n";
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
    EXPECT_EQ(r.out.find("Building"), std::string::npos);
    EXPECT_FALSE(fileExists(dir.file("out.lv")));
}

// Names in a folder other than the given ones: no temporary may stay behind.
std::vector<std::string> strayFiles(const std::string& dir, const std::vector<std::string>& known) {
    // Names are compared whole, so a leftover such as out.lv with a suffix counts as stray even
    // when out.lv is known.
    std::vector<std::string> stray;
    DIR* d = opendir(dir.c_str());
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        bool isKnown = false;
        for (const std::string& k : known) isKnown |= n == k;
        if (!isKnown) stray.push_back(n);
    }
    closedir(d);
    return stray;
}

TEST(Pipeline, OutputThatCannotBeOpened) {
    TempDir dir;
    writeFile(dir.file("in.ply"), squareMeshPly());
    // The reasons are the system's error texts for a missing parent folder and for a path that is
    // itself a folder.
    const struct {
        std::string out;
        const char* reason;
    } cases[] = {{dir.file("missing/out.lv"), "No such file or directory"}, {dir.path, "Is a directory"}};
    for (const auto& c : cases) {
        const std::string& out = c.out;
        RunResult r = runMake({dir.file("in.ply"), out});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Couldn't open " + out + " for writing. (" + c.reason + ")\n");
        // The output is opened before the writing stage announces itself, so a failed open leaves
        // no "Writing" on standard output.
        EXPECT_EQ(r.out.find("Writing"), std::string::npos);
    }
    EXPECT_TRUE(strayFiles(dir.path, {"in.ply"}).empty());
}

TEST(Pipeline, OutputThatIsTheInputIsRefused) {
    TempDir dir;
    const std::string mesh = squareMeshPly();
    writeFile(dir.file("in.ply"), mesh);
    // The link's target is relative and resolves from the link's own folder. Neither link can be
    // told from another file by comparing path strings, and the hard link has no target to
    // resolve, so the check must depend on the identity of the file.
    ASSERT_EQ(symlink("in.ply", dir.file("link.ply").c_str()), 0);
    ASSERT_EQ(link(dir.file("in.ply").c_str(), dir.file("hard.ply").c_str()), 0);
    for (std::string out : {dir.file("in.ply"), dir.path + "/./in.ply", dir.file("link.ply"), dir.file("hard.ply")}) {
        RunResult r = runMake({dir.file("in.ply"), out});
        EXPECT_EQ(r.status, 1) << out;
        EXPECT_EQ(r.err, "The output " + out + " is the input file; nothing written.\n");
        EXPECT_EQ(r.out.find("Reading"), std::string::npos) << "refused before reading";
        EXPECT_EQ(readFile(dir.file("in.ply")), mesh) << out;
    }
    EXPECT_TRUE(strayFiles(dir.path, {"in.ply", "link.ply", "hard.ply"}).empty());
}

// Runs LumvekMake on dir's in.ply into out.lv in a child process under a
// resource limit, standard error into err.txt; the child's wait status.
int makeInChild(const TempDir& dir, int resource, rlim_t limit, const char* threads = nullptr) {
    // Text still buffered at the fork would exist in both processes and could be printed twice.
    fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        if (threads) setenv("LUMVEK_THREADS", threads, 1);
        // Soft and hard limit are set together, in the child only. The limit also covers what
        // follows, so with RLIMIT_FSIZE err.txt must stay below it too.
        struct rlimit lim = {limit, limit};
        setrlimit(resource, &lim);
        freopen("/dev/null", "w", stdout);
        freopen((dir.file("err.txt")).c_str(), "w", stderr);
        std::string a0 = "LumvekMake", in = dir.file("in.ply"), out = dir.file("out.lv");
        char* argv[] = {&a0[0], &in[0], &out[0], nullptr};
        int status = lumvekMake(3, argv);
        fflush(stderr);
        // Ends the child without the exit handlers it inherited from the test process. _exit does
        // not flush stdio either, hence the fflush before it.
        _exit(status);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    // This is the raw wait status: callers check WIFEXITED before they take the exit code from it.
    return st;
}

TEST(Pipeline, FailedWriteLeavesTheEarlierFileAndNoPartialOne) {
    TempDir dir;
    // A mesh whose hierarchy is larger than the file-size limit set below.
    Bytes b;
    // 40 * 40 = 1600 points at 4 bytes a record make at least 6400 bytes, well over the limit of
    // 2000.
    const int side = 40;
    for (int j = 0; j < side; j++)
        for (int i = 0; i < side; i++) b.vertex((float)i, (float)j, (float)((i * j) % 7) * 0.1f);
    for (int j = 0; j + 1 < side; j++)
        for (int i = 0; i + 1 < side; i++) {
            int a = j * side + i;
            b.face(a, a + 1, a + side + 1).face(a, a + side + 1, a + side);
        }
    writeFile(dir.file("in.ply"), plyHeader(side * side, 2 * (side - 1) * (side - 1)) + b.s);
    writeFile(dir.file("out.lv"), "earlier good file");
    const int st = makeInChild(dir, RLIMIT_FSIZE, 2000);
    // Exceeding RLIMIT_FSIZE raises SIGXFSZ, which kills a process by default. A normal exit shows
    // that the program gets the failed write as an error and can still report it and tidy up.
    ASSERT_TRUE(WIFEXITED(st)) << "killed by signal " << WTERMSIG(st);
    EXPECT_EQ(WEXITSTATUS(st), 1);
    EXPECT_EQ(readFile(dir.file("err.txt")), "Couldn't write " + dir.file("out.lv") + ". (File too large)\n");
    EXPECT_EQ(readFile(dir.file("out.lv")), "earlier good file");
    EXPECT_TRUE(strayFiles(dir.path, {"in.ply", "out.lv", "err.txt"}).empty());
}

TEST(Pipeline, RunningOutOfMemoryIsAMessageAndStatusOne) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers need more address space than the limits tried here";
#else
    TempDir dir;
    GenMeshOptions o;
    o.vertices = 400000;
    o.colors = true;
    ASSERT_GT(writeGenMesh(dir.file("in.ply").c_str(), o), 0);
    // Only some of the limits need to fail in the reader; the others may fail in a later stage
    // with a different text. The flag makes sure that the reader's message was seen at least once.
    // At 4 MB this is expected, as 400000 vertices of three floats alone take 4.8 million bytes.
    bool readerFailed = false;
    // Room for the reader's arrays, for them but not the tree, and none.
    for (size_t extra : {(size_t)4 << 20, (size_t)24 << 20, (size_t)30 << 20}) {
        // The limits are set for one thread's arrays; more threads add
        // stacks and heaps that would shift them.
        const int st = makeInChild(dir, RLIMIT_AS, addressSpaceInUse() + extra, "1");
        ASSERT_TRUE(WIFEXITED(st)) << "killed by signal " << WTERMSIG(st) << " with " << (extra >> 20) << " MB";
        EXPECT_EQ(WEXITSTATUS(st), 1) << (extra >> 20) << " MB";
        const std::string err = readFile(dir.file("err.txt"));
        EXPECT_NE(err.find("Not enough memory"), std::string::npos) << err;
        // Memory that is not there is no read error, and the reader says how much it asked for.
        EXPECT_EQ(err.find("Error reading plyfile."), std::string::npos) << err;
        if (err.find("to read the mesh") != std::string::npos) {
            readerFailed = true;
            EXPECT_NE(err.find("Not enough memory to read the mesh: it needed a block of "), std::string::npos) << err;
            EXPECT_NE(err.find(" MB.\n"), std::string::npos) << err;
        }
        // out.lv is not among the known names, so a partial or finished output fails the check as
        // well.
        EXPECT_TRUE(strayFiles(dir.path, {"in.ply", "err.txt"}).empty());
    }
    EXPECT_TRUE(readerFailed) << "the smallest room fails in the reader";
#endif
}

// Both runs share this process, so state left over from the first would show as a difference in
// the second.
TEST(Pipeline, SameInputSameBytes) {
    TempDir dir;
    writeFile(dir.file("in.ply"), fivePointPly(true, "comment again\n"));
    ASSERT_EQ(runMake({dir.file("in.ply"), dir.file("a.lv")}).status, 0);
    ASSERT_EQ(runMake({dir.file("in.ply"), dir.file("b.lv")}).status, 0);
    EXPECT_EQ(readFile(dir.file("a.lv")), readFile(dir.file("b.lv")));
}

}  // namespace

namespace {

// Damaged input files end with status 0 or 1 and never crash or read out of
// bounds (the sanitizer build checks the latter): bytes of the header and the
// body overwritten, lines cut, counts changed.
TEST(Pipeline, RandomlyDamagedFilesFailCleanly) {
    TempDir dir;
    Bytes b;
    const int side = 12;
    for (int j = 0; j < side; j++)
        for (int i = 0; i < side; i++) b.vertex((float)i, (float)j, (float)((i + j) % 3)).u8(i * 20).u8(j * 20).u8(7);
    for (int j = 0; j + 1 < side; j++)
        for (int i = 0; i + 1 < side; i++) {
            int a = j * side + i;
            b.face(a, a + 1, a + side + 1).face(a, a + side + 1, a + side);
        }
    const std::string good = plyHeader(side * side, 2 * (side - 1) * (side - 1), true, "comment damaged\n") + b.s;
    const size_t headerEnd = good.find("end_header\n") + 11;
    // A fixed seed and a small generator of its own repeat the same damage on every run, so a
    // reported round can be reproduced. The unsigned product wraps by design, and the shift drops
    // the low bits, which vary least in such a generator.
    uint32_t seed = 12345;
    auto rnd = [&](uint32_t n) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % n;
    };
    for (int round = 0; round < 300; round++) {
        std::string bad = good;
        const int kind = round % 4;
        if (kind == 0) {
            // Positions are drawn from the header only; the next kind draws from headerEnd on, so
            // the body is damaged while the header still parses.
            for (int k = 0; k < 3; k++) bad[rnd((uint32_t)headerEnd)] = (char)rnd(256);
        } else if (kind == 1) {
            for (int k = 0; k < 8; k++) bad[headerEnd + rnd((uint32_t)(bad.size() - headerEnd))] = (char)rnd(256);
        } else if (kind == 2) {
            // The new length is 0 to size - 1, so at least one byte is lost and the cut may fall
            // in the header or the body.
            bad.resize(rnd((uint32_t)bad.size()));
        } else {
            // A count in the header replaced by another number.
            const char* key = rnd(2) ? "element vertex " : "element face ";
            size_t at = bad.find(key) + std::strlen(key);
            size_t end = bad.find('\n', at);
            // The values cover zero, a negative, the largest 32-bit int, a number beyond 32 bits
            // and the program's minimum of 4 with 3 just below it. 144 is the true vertex count,
            // which leaves the file intact, but as a face count it is less than the 242 present.
            const char* counts[] = {"0", "1", "-1", "2147483647", "99999999999", "144", "4", "3"};
            bad.replace(at, end - at, counts[rnd(8)]);
        }
        writeFile(dir.file("bad.ply"), bad);
        RunResult r = runMake({dir.file("bad.ply"), dir.file("bad.lv")});
        ASSERT_TRUE(r.status == 0 || r.status == 1) << round;
        if (r.status == 0) {
            // Read only after status 0, because a failed round may leave bad.lv from an earlier
            // one.
            WalkResult w = walkHierarchy(readFile(dir.file("bad.lv")));
            EXPECT_TRUE(w.ok) << round << ": " << w.error;
        }
    }
}

}  // namespace

namespace {

// -m is read as a decimal number only; anything else is "not a number",
// which gives 0 (no merging) as documented, now with a warning.
TEST(Pipeline, AThresholdThatIsNotADecimalNumberWarnsAndGivesZero) {
    TempDir dir;
    GenMeshOptions o;
    o.vertices = 3000;
    ASSERT_GT(writeGenMesh(dir.file("in.ply").c_str(), o), 0);
    ASSERT_EQ(runMake({"-m", "0", dir.file("in.ply"), dir.file("zero.lv")}).status, 0);
    ASSERT_EQ(runMake({"-m", "0.02", dir.file("in.ply"), dir.file("merged.lv")}).status, 0);
    // Without this difference the comparisons below could not tell a threshold that was used from
    // one that was dropped.
    ASSERT_NE(readFile(dir.file("zero.lv")), readFile(dir.file("merged.lv"))) << "the mesh must show merging";
    // strtod alone would accept the hexadecimal forms, inf, nan and the leading space, and would
    // stop quietly before the x of 0.02x, so these rows hold the stricter rule in place. -5 is a
    // valid number and gives no warning, yet it merges nothing, like 0.
    const struct {
        const char* text;
        bool number;
        const char* same;  // the build it equals
    } cases[] = {
        {"abc", false, "zero.lv"},   {"0x10", false, "zero.lv"}, {"0X1p-6", false, "zero.lv"},
        {"inf", false, "zero.lv"},   {"nan", false, "zero.lv"},  {"1e999", false, "zero.lv"},
        {"", false, "zero.lv"},      {"0.02x", false, "zero.lv"}, {" 0.02", false, "zero.lv"},
        {"0.02", true, "merged.lv"}, {"2e-2", true, "merged.lv"}, {"+.020", true, "merged.lv"},
        {"-5", true, "zero.lv"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("-m '") + c.text + "'");
        const RunResult r = runMake({"-m", c.text, dir.file("in.ply"), dir.file("out.lv")});
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string warning = std::string("Warning: the threshold ") + c.text + " is not a number; 0 is used.\n";
        EXPECT_EQ(r.err, c.number ? "" : warning);
        // Compared inside EXPECT_TRUE so that a mismatch does not print two binary files.
        EXPECT_TRUE(readFile(dir.file("out.lv")) == readFile(dir.file(c.same)));
    }
}

}  // namespace
