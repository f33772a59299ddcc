/*
 * Tests LumvekJoin by running its entry point on small hierarchy files in a temporary folder, then
 * comparing the status, the exact error text and the bytes on disk. Inputs come from two sources:
 * real files built by LumvekMake from a generated grid, and fragments put together by hand where a
 * test needs exact lengths, flags or damage. Failure tests also look at what is left behind: an
 * earlier output must keep its bytes, and no temporary may stay in the folder. Two tests call the
 * input scan directly, to see its counts or to check that a joined file is itself valid input.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "encoding/format.h"
#include "join/join_files.h"
#include "make/lumvek_make.h"
#include "model/splat_model.h"
#include "platform/platform.h"
#include "tests/make/make_fixtures.h"
#include "tools/genmesh.h"

namespace {

// The arguments are in command-line order without the program name: options, then the output, then
// the inputs.
RunResult runJoin(const std::vector<std::string>& args) { return runProgram(lumvekJoin, "LumvekJoin", args); }

// A hierarchy file made by LumvekMake from a generated grid, with the given
// PLY comment lines (each "comment <text>\n").
std::string makeLv(const TempDir& dir, const std::string& name, int64_t vertices, bool colors,
                   const std::string& comments) {
    GenMeshOptions o;
    o.vertices = vertices;
    o.colors = colors;
    // The seed depends on the length of the name alone: "a.lv" and "b.lv" both get 4, so tests
    // tell their files apart by vertex count and colours.
    o.seed = (uint32_t)name.size();
    const std::string ply = dir.file(name + ".ply"), lv = dir.file(name);
    // EXPECT, not ASSERT: the fatal form returns without a value and won't compile in a function
    // that returns a string.
    EXPECT_GT(writeGridMesh(ply.c_str(), o), 0);
    if (!comments.empty()) {
        // The generator's header starts with "ply\nformat ...\n": comments go after it.
        std::string mesh = readFile(ply);
        const size_t at = mesh.find('\n', mesh.find("format")) + 1;
        mesh.insert(at, comments);
        writeFile(ply, mesh);
    }
    RunResult r = runMake({ply, lv});
    EXPECT_EQ(r.status, 0) << r.err;
    // Tests that compare the folder's whole listing count on the mesh being gone.
    unlink(ply.c_str());
    return lv;
}

// The fragments of a file in order: (is comment, bytes).
std::vector<std::pair<bool, std::string>> fragmentsOf(const std::string& file) {
    std::vector<std::pair<bool, std::string>> out;
    // A fragment's length is read from its bytes 8 to 11, so a whole 20-byte header must fit
    // first.
    for (size_t at = 0; at + 20 <= file.size();) {
        const uint32_t len = readU32BE((const uint8_t*)file.data() + at + 8);
        // A length under 20 can't be stepped over (zero would loop for ever). Damage ends the list
        // quietly here, so callers check the number of fragments themselves.
        if (len < 20 || at + len > file.size()) break;
        // The flags are a big-endian word at bytes 16 to 19, so the low flag bits are in byte 19.
        out.push_back({((uint8_t)file[at + 19] & FLAG_COMMENT) != 0, file.substr(at, len)});
        at += len;
    }
    return out;
}

// The 20-byte fragment header: 8 bytes of magic and three 32-bit words. The length counts the
// header too. Nothing is checked, so that tests can pass lengths and magics that don't fit the
// bytes that follow.
std::string header(uint32_t length, uint32_t points, uint32_t flags, const char* magic = "Lumvek11") {
    Bytes b;
    b.s.append(magic, 8);
    b.i32((int32_t)length).i32((int32_t)points).i32((int32_t)flags);
    return b.s;
}

// A valid one-point tree fragment (40 bytes, root without children).
std::string onePointTree() {
    Bytes b;
    b.s = header(40, 1, 0);
    // Five 4-byte values after the 20-byte header make up the 40 bytes the header claims.
    b.f32(0).f32(0).f32(0).f32(1).i32(0);
    return b.s;
}

// Joins a file without colours and one with colours, each holding one comment and one tree, and
// checks the result both as bytes and as a model the viewer opens.
TEST(Join, TreesOfAllInputsOpenAsOneModel) {
    TempDir dir;
    const std::string a = makeLv(dir, "a.lv", 3000, false, "comment scanned twice\n");
    const std::string b = makeLv(dir, "b.lv", 5000, true, "comment other scan\n");
    RunResult r = runJoin({dir.file("ab.lv"), a, b});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");

    // The output is a's comment, then a's and b's trees, byte for byte.
    const auto fa = fragmentsOf(readFile(a)), fb = fragmentsOf(readFile(b));
    const auto joined = fragmentsOf(readFile(dir.file("ab.lv")));
    // Fatal checks, because the lines below index into these lists.
    ASSERT_EQ(fa.size(), 2u);
    ASSERT_EQ(fb.size(), 2u);
    ASSERT_EQ(joined.size(), 3u);
    EXPECT_EQ(joined[0], fa[0]);
    EXPECT_EQ(joined[1], fa[1]);
    EXPECT_EQ(joined[2], fb[1]);
    // fragmentsOf stops silently at bytes it can't follow; the equal total size rules out anything
    // extra after the last tree.
    EXPECT_EQ(readFile(dir.file("ab.lv")).size(), fa[0].second.size() + fa[1].second.size() + fb[1].second.size());

    // The viewer takes both trees, each with its own record size.
    SplatModel* ma = SplatModel::open(a.c_str());
    SplatModel* mb = SplatModel::open(b.c_str());
    SplatModel* m = SplatModel::open(dir.file("ab.lv").c_str());
    ASSERT_TRUE(ma && mb && m);
    EXPECT_EQ(m->leafPointCount, ma->leafPointCount + mb->leafPointCount);
    ASSERT_EQ(m->treeFragments.size(), 2u);
    // Colours are flagged per tree, so a's tree must stay without the flag while b's keeps it in
    // the same file.
    EXPECT_EQ(m->treeFragments[0][LV_FLAGS_OFFSET + 3] & FLAG_COLORS, 0);
    EXPECT_EQ(m->treeFragments[1][LV_FLAGS_OFFSET + 3] & FLAG_COLORS, FLAG_COLORS);
    EXPECT_NE(m->infoText.find("scanned twice\n"), std::string::npos);
    EXPECT_EQ(m->infoText.find("other scan"), std::string::npos);
    for (SplatModel* x : {ma, mb, m}) {
        x->release();
        delete x;
    }
    // Both trees walk completely where the layout says.
    WalkResult w = walkHierarchy(readFile(dir.file("ab.lv")));
    EXPECT_TRUE(w.ok) << w.error;
    EXPECT_EQ(w.trees, 2);
}

// The first comment found in input order moves to the front of the output, and all other comments
// are dropped, those of the same file included. Trees keep their order.
TEST(Join, CommentOfTheFirstInputThatHasOneOnly) {
    TempDir dir;
    writeFile(dir.file("tree.lv"), onePointTree());
    Bytes c1, c2;
    // 40 bytes each: a fragment at the end of a file needs a tree header's room.
    c1.s = header(40, 0, FLAG_COMMENT) + "first comment line.\n";
    c2.s = header(40, 0, FLAG_COMMENT) + "other comment line.\n";
    // A comment-only file with two comments, then a tree between comments.
    writeFile(dir.file("comments.lv"), c1.s + c2.s);
    // Its comment lies between two trees, so a join that starts with this file must find the
    // comment past the first tree and still write it first.
    writeFile(dir.file("mixed.lv"), onePointTree() + c2.s + onePointTree());
    // A short comment is fine before a tree; alone it is padded to 40 bytes.
    const std::string shortComment = header(24, 0, FLAG_COMMENT) + "shrt";
    writeFile(dir.file("short.lv"), shortComment + c2.s);
    // In the first case tree.lv has no comment, so c1 from comments.lv leads; then come one tree
    // from tree.lv, none from comments.lv and two from mixed.lv. In the last case the 24-byte
    // comment gets 16 zero bytes, and its header's length changes from 24 to 40 to match.
    struct Case {
        std::vector<std::string> inputs;
        std::string expected;
    } cases[] = {
        {{"tree.lv", "comments.lv", "mixed.lv"}, c1.s + onePointTree() + onePointTree() + onePointTree()},
        {{"mixed.lv", "comments.lv"}, c2.s + onePointTree() + onePointTree()},
        {{"comments.lv"}, c1.s},
        {{"tree.lv", "tree.lv"}, onePointTree() + onePointTree()},
        {{"short.lv", "tree.lv"}, shortComment + onePointTree()},
        {{"short.lv"}, header(40, 0, FLAG_COMMENT) + "shrt" + std::string(16, '\0')},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {dir.file("out.lv")};
        for (const std::string& in : c.inputs) args.push_back(dir.file(in));
        RunResult r = runJoin(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(readFile(dir.file("out.lv")), c.expected) << c.inputs[0];
        // The output must pass the same check as an input, so that joined files can be joined
        // again.
        std::string error;
        JoinInput joined;
        EXPECT_TRUE(checkJoinInput(dir.file("out.lv").c_str(), &joined, &error)) << error;
    }
}

// Covers one kind of bad input per case and expects the exact reason, with the byte offset of the
// fragment at fault where there is one.
TEST(Join, BadInputIsNamedAndNothingWritten) {
    TempDir dir;
    const std::string tree = onePointTree();
    mkdir(dir.file("folder.lv").c_str(), 0755);
    // An ordinary open of a FIFO for reading waits for a writer, so a join that opened it that way
    // would hang here.
    mkfifo(dir.file("fifo.lv").c_str(), 0644);
    // Empty bytes mean that no file is written for the case; "-" stands for a file of zero length.
    // Where a valid tree comes first, the fault is at byte 40. In truncated.lv the second header
    // claims 44 bytes but 40 are there: 40 + 44 = 84 runs past the file's 80.
    struct Case {
        const char* name;
        std::string bytes;  // not written for the missing file, the folder and the FIFO
        const char* reason;
    } cases[] = {
        {"missing.lv", "", "couldn't open it"},
        {"folder.lv", "", "not a regular file"},
        {"fifo.lv", "", "not a regular file"},
        {"empty.lv", "-", "empty file"},
        {"short.lv", tree.substr(0, 39), "not a Lumvek file (shorter than a fragment header)"},
        {"magic.lv", header(40, 1, 0, "Lumvex11") + tree.substr(20), "not a Lumvek file at byte 0"},
        {"version.lv", tree + header(40, 1, 0, "Lumvek10") + tree.substr(20),
         "made for a different version of Lumvek at byte 40"},
        {"truncated.lv", tree + header(44, 1, 0) + tree.substr(20), "truncated (a fragment runs past the end of the file) at byte 40"},
        {"stray.lv", tree + "abc", "couldn't read a fragment header (stray bytes at the end) at byte 40"},
        {"zero.lv", header(0, 1, 0) + tree.substr(20), "damaged (a fragment shorter than its own header) at byte 0"},
        {"shortcomment.lv", header(16, 0, FLAG_COMMENT) + std::string(24, '\0'),
         "damaged (a fragment shorter than its own header) at byte 0"},
    };
    writeFile(dir.file("good.lv"), tree);
    // An output from before, which a failed join must leave as it was.
    writeFile(dir.file("out.lv"), "earlier output");
    for (const Case& c : cases) {
        if (!c.bytes.empty()) writeFile(dir.file(c.name), c.bytes == "-" ? std::string() : c.bytes);
        // Bad in second place: every input is checked before anything is written.
        RunResult r = runJoin({dir.file("out.lv"), dir.file("good.lv"), dir.file(c.name), dir.file("good.lv")});
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.err, dir.file(c.name) + ": " + c.reason + "\nNothing written.\n");
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(readFile(dir.file("out.lv")), "earlier output") << c.name;
    }
    // Looks at the folder once after all cases, since a temporary left by one of them would still
    // be there.
    std::vector<std::string> left = filesIn(dir.path);
    for (const std::string& n : left) EXPECT_EQ(n.find(".tmp"), std::string::npos) << n;
}

TEST(Join, OffsetsBeyondFourGiB) {
    // Two nearly 4 GiB fragments of a sparse file, then a bad header: its
    // offset is only right when the scan counts in 64 bits.
    TempDir dir;
    const std::string path = dir.file("big.lv");
    // The length is 4294967280, so the third header is at 8589934560. Cut to 32 bits that offset
    // would be 4294967264, and the error text would show it.
    const uint32_t len = 0xFFFFFFF0u;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    // The header and the 20 bytes of a one-point tree are real; the rest of each fragment is a
    // hole in the file that takes no disk space.
    const std::string h = header(len, 1, 0) + onePointTree().substr(20);
    // Widened before the doubling, which would overflow in 32 bits.
    const off_t second = (off_t)len, bad = 2 * (off_t)len;
    const bool made = pwrite(fd, h.data(), h.size(), 0) == (ssize_t)h.size() &&
                      pwrite(fd, h.data(), h.size(), second) == (ssize_t)h.size() &&
                      pwrite(fd, "Lumvek10", 8, bad) == 8 && ftruncate(fd, bad + 40) == 0;
    close(fd);
    if (!made) GTEST_SKIP() << "this file system can't hold a sparse 8 GiB file";
    JoinInput in;
    std::string error;
    EXPECT_FALSE(checkJoinInput(path.c_str(), &in, &error));
    EXPECT_EQ(error, path + ": made for a different version of Lumvek at byte 8589934560");
    // Without the bad header the file is accepted, counted in 64 bits.
    fd = open(path.c_str(), O_WRONLY);
    // Cuts the file just before the bad header, leaving two whole fragments. The assertion also
    // catches a failed open.
    ASSERT_EQ(ftruncate(fd, bad), 0);
    close(fd);
    EXPECT_TRUE(checkJoinInput(path.c_str(), &in, &error)) << error;
    // The same JoinInput went through the failed scan above, so these exact counts also show that
    // nothing from it is added in.
    EXPECT_EQ(in.treeFragments, 2u);
    EXPECT_EQ(in.treeBytes, 2 * (uint64_t)len);
    EXPECT_EQ(in.size, (int64_t)bad);
}

// Covers an output in a folder that doesn't exist, an output that is a folder, an output that is
// its own input, and a command line without inputs. Each gives status 1 and one exact message.
TEST(Join, OutputThatCannotBeWritten) {
    TempDir dir;
    writeFile(dir.file("a.lv"), onePointTree());
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{dir.file("no/such/folder.lv"), dir.file("a.lv")},
         "Couldn't open " + dir.file("no/such/folder.lv") + " for writing. (No such file or directory)\n"},
        {{dir.path, dir.file("a.lv")}, "Couldn't open " + dir.path + " for writing. (Is a directory)\n"},
        {{dir.file("a.lv"), dir.file("a.lv")}, "The output " + dir.file("a.lv") + " is the input file " + dir.file("a.lv") + "; nothing written.\n"},
        {{dir.file("out.lv")}, "Usage: LumvekJoin [-l LIST] out.lv [in.lv...]\n"},
    };
    for (const Case& c : cases) {
        RunResult r = runJoin(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(readFile(dir.file("a.lv")), onePointTree());
    // The full listing shows that neither an output nor a temporary was created beside the input.
    EXPECT_EQ(filesIn(dir.path), std::vector<std::string>{"a.lv"});
}

// The output replaces its target by a rename: any input, however spelt, is
// refused before anything is written.
TEST(Join, AnOutputThatIsAnyInputIsRefused) {
    TempDir dir;
    writeFile(dir.file("a.lv"), onePointTree());
    writeFile(dir.file("b.lv"), onePointTree());
    // The symbolic link has another path that leads to b.lv, and the hard link is a second name of
    // the same file. Comparing path strings would miss both.
    ASSERT_EQ(symlink(dir.file("b.lv").c_str(), dir.file("link.lv").c_str()), 0);
    ASSERT_EQ(link(dir.file("b.lv").c_str(), dir.file("hard.lv").c_str()), 0);
    // The message must name the output and the matching input as they were given: with hard.lv
    // among the inputs and b.lv as the output, it says that b.lv is the input file hard.lv.
    const struct {
        std::string out, input;  // the output, and the input it is
        std::vector<std::string> inputs;
    } cases[] = {
        {dir.file("b.lv"), dir.file("b.lv"), {dir.file("a.lv"), dir.file("b.lv")}},
        {dir.path + "/./b.lv", dir.file("b.lv"), {dir.file("a.lv"), dir.file("a.lv"), dir.file("b.lv")}},
        {dir.file("link.lv"), dir.file("b.lv"), {dir.file("a.lv"), dir.file("b.lv")}},
        {dir.file("b.lv"), dir.file("hard.lv"), {dir.file("a.lv"), dir.file("hard.lv")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out);
        std::vector<std::string> args = {c.out};
        args.insert(args.end(), c.inputs.begin(), c.inputs.end());
        const RunResult r = runJoin(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "The output " + c.out + " is the input file " + c.input + "; nothing written.\n");
        EXPECT_EQ(readFile(dir.file("b.lv")), onePointTree());
    }
    // The four are a.lv, b.lv and the two links.
    EXPECT_EQ(filesIn(dir.path).size(), 4u) << "no temporary left";
}

// -l LIST: the inputs one a line, after those of the command line, each
// line a path as it stands; the bytes are those of the same inputs given as
// arguments.
TEST(Join, InputsFromAList) {
    TempDir dir;
    const std::string a = makeLv(dir, "a.lv", 3000, false, "comment a\n");
    // The spaces in the name would break a reader that splits or trims the list's lines.
    const std::string b = makeLv(dir, " b c.lv", 2000, true, "");
    const std::string c = makeLv(dir, "c.lv", 1000, false, "");
    // Made from arguments alone; each successful case below must give these same bytes.
    RunResult ref = runJoin({dir.file("ref.lv"), a, b, c});
    ASSERT_EQ(ref.status, 0) << ref.err;
    const std::string reference = readFile(dir.file("ref.lv"));
    const std::string list = dir.file("list.txt"), out = dir.file("out.lv");
    const std::string usage = "Usage: LumvekJoin [-l LIST] out.lv [in.lv...]\n";
    // The order shows in "list after the arguments": a is on the command line, b and c are in the
    // list, and the result must equal a, b, c. An empty err accepts any text, as for "-l without a
    // list".
    struct Case {
        const char* what;
        std::string list;  // the list file's bytes
        std::vector<std::string> args;
        int status;
        std::string err;  // how standard error starts when status is 1
    } cases[] = {
        {"all from the list", a + "\n" + b + "\n" + c + "\n", {"-l", list, out}, 0, ""},
        {"last line without a newline", a + "\n" + b + "\n" + c, {"-l", list, out}, 0, ""},
        {"list after the arguments", b + "\n" + c + "\n", {"-l", list, out, a}, 0, ""},
        {"after --", a + "\n" + b + "\n" + c + "\n", {"-l", list, "--", out}, 0, ""},
        {"an empty line", a + "\n\n" + b + "\n", {"-l", list, out}, 1,
         list + ": line 2 of the list is empty\nNothing written.\n"},
        {"a missing input named", a + "\n" + dir.file("none.lv") + "\n", {"-l", list, out}, 1,
         dir.file("none.lv") + ": "},
        {"no list", "", {"-l", dir.file("none.txt"), out}, 1,
         dir.file("none.txt") + ": couldn't open the list (No such file or directory)\nNothing written.\n"},
        {"an empty list and no inputs", "", {"-l", list, out}, 1, usage},
        {"-l without a list", "", {out, "-l"}, 1, ""},
        {"-l twice", a + "\n", {"-l", list, "-l", list, out}, 1, usage},
        {"the list as the output", a + "\n", {"-l", list, list}, 1,
         "The output " + list + " is the list " + list + "; nothing written.\n"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Written afresh for each case, even where the arguments name another list or none.
        writeFile(list, k.list);
        // Without this, the output of an earlier case could satisfy a success or spoil the check
        // that a failure writes nothing.
        unlink(out.c_str());
        RunResult r = runJoin(k.args);
        EXPECT_EQ(r.status, k.status) << r.err;
        if (k.status == 0) {
            EXPECT_EQ(readFile(out), reference);
        } else {
            // Compares just the start, so a case may give the beginning of a message and leave the
            // rest open.
            EXPECT_EQ(r.err.substr(0, k.err.size()), k.err);
            struct stat st;
            EXPECT_NE(stat(out.c_str(), &st), 0);
            // Matters most where the list is also the output: it must be refused before being
            // overwritten.
            EXPECT_EQ(readFile(list), k.list);
        }
    }
}

TEST(Join, DiskFullLeavesNoOutputAndNoTemporary) {
    TempDir dir;
    // Joined with itself below, this must come to more than the 30000-byte limit, or the write
    // would succeed and the test fail.
    const std::string a = makeLv(dir, "a.lv", 20000, false, "comment x\n");
    writeFile(dir.file("out.lv"), "earlier output");
    // A file-size limit stands in for a full disk: writes past it fail.
    fflush(stdout);
    // The limit applies to a whole process, and an ordinary process can't raise its hard limit
    // again, so the join runs in a child and the other tests keep theirs.
    pid_t pid = fork();
    if (pid == 0) {
        struct rlimit lim = {30000, 30000};
        // A write past this limit also sends SIGXFSZ, which kills a process by default. The parent
        // therefore checks for a normal exit before it reads the status.
        setrlimit(RLIMIT_FSIZE, &lim);
        freopen("/dev/null", "w", stdout);
        freopen(dir.file("err.txt").c_str(), "w", stderr);
        std::string a0 = "LumvekJoin", out = dir.file("out.lv"), in = a;
        // Four arguments and the closing null; the same input is given twice.
        char* argv[] = {&a0[0], &out[0], &in[0], &in[0], nullptr};
        const int status = lumvekJoin(4, argv);
        fflush(stderr);
        // Ends the child here, so that it doesn't go on as a second test runner or run the
        // parent's exit handlers. _exit doesn't flush stdio, hence the flush before it.
        _exit(status);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    ASSERT_TRUE(WIFEXITED(st)) << "killed by signal " << WTERMSIG(st);
    EXPECT_EQ(WEXITSTATUS(st), 1);
    EXPECT_EQ(readFile(dir.file("err.txt")), "Couldn't write " + dir.file("out.lv") + ". (File too large)\n");
    EXPECT_EQ(readFile(dir.file("out.lv")), "earlier output");
    // err.txt is the child's redirected standard error; a leftover temporary would show as a
    // fourth name.
    EXPECT_EQ(filesIn(dir.path), (std::vector<std::string>{"a.lv", "err.txt", "out.lv"}));
}

}  // namespace
