// Inputs of unknown size, read from a pipe by LumvekConvert in a child
// process under an address-space limit: the memory taken follows the data,
// not the counts a header declares, and running out of it while reading is
// said as such.
#include <gtest/gtest.h>
#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/convert/convert_fixtures.h"
#include "tests/support/address_space.h"

namespace {

[[maybe_unused]] std::string le32(uint32_t v) { return std::string{(char)v, (char)(v >> 8), (char)(v >> 16), (char)(v >> 24)}; }

// Started with LUMVEK_CONVERT_CHILD set, this program is the child of
// convertPipeInChild: before any test, in a fresh heap, it limits its
// address space to what it uses now and the bytes the variable gives, and
// runs LumvekConvert --from LUMVEK_CONVERT_FROM /dev/stdin LUMVEK_CONVERT_OUT.
[[maybe_unused]] const bool kChildRun = [] {
    const char* extra = std::getenv("LUMVEK_CONVERT_CHILD");
    if (!extra) return false;
    alarm(60);  // a reader that loops instead of failing ends here
    // Large blocks mapped and unmapped one by one, so that the limit counts
    // what the reader holds.
    mallopt(M_MMAP_THRESHOLD, 64 * 1024);
    const rlim_t limit = addressSpaceInUse() + std::strtoull(extra, nullptr, 10);
    struct rlimit lim = {limit, limit};
    setrlimit(RLIMIT_AS, &lim);
    std::string a0 = "LumvekConvert", from = "--from", f = std::getenv("LUMVEK_CONVERT_FROM"), in = "/dev/stdin",
                out = std::getenv("LUMVEK_CONVERT_OUT");
    char* argv[] = {&a0[0], &from[0], &f[0], &in[0], &out[0], nullptr};
    const int status = lumvekConvert(5, argv);
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(status);
}();

struct ChildResult {
    int waitStatus = 0;
    std::string err;
};

// LumvekConvert --from format /dev/stdin dir/out.ply in a child whose
// address space may grow by `extra` bytes, with `bytes` written to its
// standard input through a pipe.
[[maybe_unused]] ChildResult convertPipeInChild(const TempDir& dir, const char* format, const std::string& bytes,
                                                size_t extra) {
    int fds[2];
    ChildResult result;
    if (pipe(fds) != 0) return result;
    std::fflush(stdout);
    std::fflush(stderr);
    const std::string extraText = std::to_string(extra), out = dir.file("out.ply"), err = dir.file("err.txt");
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[0], 0);
        close(fds[0]);
        close(fds[1]);
        if (!freopen("/dev/null", "w", stdout) || !freopen(err.c_str(), "w", stderr)) _exit(99);
        setenv("LUMVEK_CONVERT_CHILD", extraText.c_str(), 1);
        setenv("LUMVEK_CONVERT_FROM", format, 1);
        setenv("LUMVEK_CONVERT_OUT", out.c_str(), 1);
        execl("/proc/self/exe", "convert_tests", (char*)nullptr);
        _exit(98);
    }
    close(fds[0]);
    // The child may stop reading early; its end of the pipe then closes.
    void (*previous)(int) = signal(SIGPIPE, SIG_IGN);
    for (size_t at = 0; at < bytes.size();) {
        const ssize_t n = write(fds[1], bytes.data() + at, bytes.size() - at);
        if (n <= 0) break;
        at += (size_t)n;
    }
    close(fds[1]);
    signal(SIGPIPE, previous);
    waitpid(pid, &result.waitStatus, 0);
    result.err = readFile(err);
    return result;
}

[[maybe_unused]] void expectFailure(const TempDir& dir, const ChildResult& r, const std::string& message, const char* name) {
    ASSERT_TRUE(WIFEXITED(r.waitStatus)) << name << ": killed by signal " << WTERMSIG(r.waitStatus);
    EXPECT_EQ(WEXITSTATUS(r.waitStatus), 1) << name;
    EXPECT_EQ(r.err, "/dev/stdin: " + message + "\n") << name;
    EXPECT_EQ(filesIn(dir.path), std::vector<std::string>{"err.txt"}) << name << ": something was written";
}

TEST(Stream, HeaderCountsBeyondTheDataTakeLittleMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers need more address space than the limit set here";
#else
    const std::string xyz = "property float x\nproperty float y\nproperty float z\n";
    const std::string faces = "property list uchar int vertex_indices\n";
    const std::string triangle = Bytes().vertex(0, 0, 0).vertex(1, 0, 0).vertex(0, 1, 0).s;
    std::string stl = "claims more than it has";
    stl.resize(80, '\0');
    stl += le32(100000000) + std::string(3 * 50, '\0');
    const struct Case {
        const char* name;
        const char* format;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"binary STL of 3 triangles claiming 100 M", "stl", stl, "the file ends in triangle 3 of 100000000"},
        {"binary PLY of 3 vertices claiming 200 M", "ply",
         "ply\nformat binary_big_endian 1.0\nelement vertex 200000000\n" + xyz + "end_header\n" + triangle,
         "the file ends in vertex 3 of 200000000"},
        {"binary PLY of vertices of several types claiming 200 M", "ply",
         "ply\nformat binary_big_endian 1.0\nelement vertex 200000000\n" + xyz +
             "property list uchar int neighbours\nend_header\n" + Bytes().vertex(0, 0, 0).u8(0).s,
         "the file ends in vertex 1 of 200000000"},
        {"ASCII PLY of 3 vertices claiming 200 M", "ply",
         "ply\nformat ascii 1.0\nelement vertex 200000000\n" + xyz + "end_header\n0 0 0\n1 0 0\n0 1 0\n",
         "the file ends in vertex 3 of 200000000"},
        {"binary PLY of 1 face claiming 2000 M", "ply",
         "ply\nformat binary_big_endian 1.0\nelement vertex 3\n" + xyz + "element face 2000000000\n" + faces +
             "end_header\n" + triangle + Bytes().face(0, 1, 2).s,
         "the file ends in face 1 of 2000000000"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        // Far less than any of the declared counts would take.
        expectFailure(dir, convertPipeInChild(dir, c.format, c.bytes, (size_t)32 << 20), c.message, c.name);
    }
#endif
}

TEST(Stream, RunningOutOfMemoryWhileReadingSaysSo) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers need more address space than the limit set here";
#else
    TempDir dir;
    // A line of 12 MB: the window that holds it doubles to 16 MB while the
    // 8 MB one is still held, past the 18 MB the child may add.
    const std::string line = "# " + std::string((size_t)12 << 20, 'x') + "\n";
    expectFailure(dir, convertPipeInChild(dir, "obj", line, (size_t)18 << 20), "out of memory while reading",
                  "a long line");
#endif
}

// The same streams with the data they declare convert as a file would.
TEST(Stream, StreamsThatHoldWhatTheyDeclareConvert) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers need more address space than the limit set here";
#else
    // Enough vertices that the arrays grow several times past their first room.
    const int n = 200000;
    std::string ply = "ply\nformat binary_big_endian 1.0\nelement vertex " + std::to_string(n) +
                      "\nproperty float x\nproperty float y\nproperty float z\nelement face " +
                      std::to_string(n - 2) + "\nproperty list uchar int vertex_indices\nend_header\n";
    Bytes body;
    for (int i = 0; i < n; i++) body.vertex((float)i, (float)(i % 2), 0);
    for (int i = 0; i + 2 < n; i++) body.face(i, i + 1, i + 2);
    ply += body.s;
    TempDir dir;
    ChildResult r = convertPipeInChild(dir, "ply", ply, (size_t)64 << 20);
    ASSERT_TRUE(WIFEXITED(r.waitStatus)) << "killed by signal " << WTERMSIG(r.waitStatus);
    ASSERT_EQ(WEXITSTATUS(r.waitStatus), 0) << r.err;
    writeFile(dir.file("in.ply"), ply);
    PlainMesh piped = readWithLumvekMake(dir.file("out.ply"));
    ASSERT_EQ(runConvert({dir.file("in.ply"), dir.file("file.ply")}).status, 0);
    EXPECT_EQ(readFile(dir.file("out.ply")), readFile(dir.file("file.ply")));
    EXPECT_EQ(piped.triangles.size(), (size_t)3 * (n - 2));
#endif
}

}  // namespace
