/*
 * Checks that an output file shows up at its target only on commit, and that discards, failures
 * and killed writers leave nothing behind. Each test works in its own temporary folder and then
 * looks at the contents, entry count, file modes or errno. A handle from openOutputFile is ended
 * once, by commitOutputFile or discardOutputFile, and writeWhole wraps that sequence. Steps that
 * would harm the test process, such as being killed or hitting a file-size limit, run in forked
 * children.
 */
#include "platform/output_file.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include <fstream>
#include <sstream>
#include <string>

namespace {

// Owns a temporary folder and removes it with all its contents when the test ends. Forked children
// leave through a signal or _exit, which run no destructors, so they do not delete the folder
// under the parent.
struct Folder {
    std::string path;
    Folder() {
        // mkdtemp replaces the X characters in place, so the template has to be a writable array.
        char tmpl[] = "/tmp/lumvek_out_XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~Folder() {
        std::string cmd = "rm -rf '" + path + "'";
        // ADD_FAILURE records the problem without returning, which an ASSERT could not do in a
        // destructor.
        if (system(cmd.c_str()) != 0) ADD_FAILURE() << "cleanup";
    }
    // Skips "." and ".." but counts other hidden names such as ".out.lv.tmp1", so a forgotten
    // temporary shows up in the number.
    int entries() const {
        int n = 0;
        DIR* d = opendir(path.c_str());
        while (dirent* e = readdir(d)) n += e->d_name[0] != '.' || (e->d_name[1] && e->d_name[1] != '.');
        closedir(d);
        return n;
    }
    // A missing file reads as an empty string, the same as an empty one.
    std::string read(const std::string& name) const {
        std::ifstream f(path + "/" + name, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
};

TEST(OutputFile, AppearsOnlyWhenCommitted) {
    Folder dir;
    std::string target = dir.path + "/out.lv";
    {
        // The inner block closes the stream, so "old" is on disk before the output is opened.
        std::ofstream old(target);
        old << "old";
    }
    OutputFile* f = openOutputFile(target.c_str());
    ASSERT_TRUE(f);
    ASSERT_TRUE(writeOutputFile(f, "new bytes", 9));
    // Written bytes must not be visible at the target yet; a reader sees the old file until the
    // commit.
    EXPECT_EQ(dir.read("out.lv"), "old");
    ASSERT_TRUE(commitOutputFile(f));
    EXPECT_EQ(dir.read("out.lv"), "new bytes");
    // A single entry means that the commit left no temporary beside the target.
    EXPECT_EQ(dir.entries(), 1);

    OutputFile* g = openOutputFile(target.c_str());
    ASSERT_TRUE(g);
    writeOutputFile(g, "partial", 7);
    discardOutputFile(g);
    EXPECT_EQ(dir.read("out.lv"), "new bytes");
    EXPECT_EQ(dir.entries(), 1);

    // Both bad targets, one in a missing folder and one that is itself a folder, are refused at
    // opening, before any bytes are written.
    EXPECT_EQ(openOutputFile((dir.path + "/no/such/folder/x.lv").c_str()), nullptr);
    EXPECT_EQ(openOutputFile(dir.path.c_str()), nullptr);
}

TEST(OutputFile, AKilledWriterLeavesNothing) {
    Folder dir;
    std::string target = dir.path + "/out.lv";
    pid_t pid = fork();
    if (pid == 0) {
        OutputFile* f = openOutputFile(target.c_str());
        if (f) writeOutputFile(f, "half a file", 11);
        // SIGKILL cannot be caught, so no cleanup code of the writer gets to run. The _exit is
        // reached only if the signal fails, and the WIFSIGNALED check below would then report it.
        raise(SIGKILL);
        _exit(0);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    ASSERT_TRUE(WIFSIGNALED(st));
    EXPECT_EQ(dir.entries(), 0);
}

// A failed write still needs a discard to end the handle. A commit ends it whatever it returns, so
// nothing follows it.
bool writeWhole(const std::string& path, const std::string& bytes) {
    OutputFile* f = openOutputFile(path.c_str());
    if (!f) return false;
    if (!writeOutputFile(f, bytes.data(), bytes.size())) {
        discardOutputFile(f);
        return false;
    }
    return commitOutputFile(f);
}

// Returns 0 if the path cannot be examined, which matches none of the file type tests. With follow
// false it describes a link itself rather than its target.
mode_t modeOf(const std::string& path, bool follow = true) {
    struct stat st;
    if ((follow ? stat(path.c_str(), &st) : lstat(path.c_str(), &st)) != 0) return 0;
    return st.st_mode;
}

TEST(OutputFile, ALinkIsFollowedAndStaysALink) {
    Folder dir;
    {
        std::ofstream old(dir.path + "/target.lv");
        old << "old";
    }
    // Relative link targets resolve from the folder that holds the link, not from the working
    // directory.
    ASSERT_EQ(symlink("target.lv", (dir.path + "/link.lv").c_str()), 0);
    ASSERT_EQ(symlink("link.lv", (dir.path + "/chain.lv").c_str()), 0);
    ASSERT_EQ(symlink("later.lv", (dir.path + "/dangling.lv").c_str()), 0);
    ASSERT_EQ(symlink("loop.lv", (dir.path + "/loop.lv").c_str()), 0);

    ASSERT_TRUE(writeWhole(dir.path + "/chain.lv", "through two links"));
    EXPECT_EQ(dir.read("target.lv"), "through two links");
    EXPECT_TRUE(S_ISLNK(modeOf(dir.path + "/link.lv", false)));
    EXPECT_TRUE(S_ISLNK(modeOf(dir.path + "/chain.lv", false)));

    // The link's target does not exist yet: the write has to create later.lv and leave the link
    // alone.
    ASSERT_TRUE(writeWhole(dir.path + "/dangling.lv", "new target"));
    EXPECT_EQ(dir.read("later.lv"), "new target");
    EXPECT_TRUE(S_ISLNK(modeOf(dir.path + "/dangling.lv", false)));

    EXPECT_EQ(openOutputFile((dir.path + "/loop.lv").c_str()), nullptr);
    // Six entries: target, later and the four links chain, link, dangling and loop. The refused
    // open of the loop added none.
    EXPECT_EQ(dir.entries(), 6);
}

TEST(OutputFile, AReplacedFileKeepsItsPermissions) {
    Folder dir;
    // 0444 has no write bit, yet the file must still be replaced; 0751 has execute bits that a
    // newly created file would not get by default.
    for (mode_t mode : {0444, 0600, 0751}) {
        const std::string path = dir.path + "/out.lv";
        {
            std::ofstream old(path);
            old << "old";
        }
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
        ASSERT_TRUE(writeWhole(path, "new"));
        EXPECT_EQ(dir.read("out.lv"), "new");
        EXPECT_EQ(modeOf(path) & 07777, mode);
    }
    // The mask can only be read by setting it, so it is put back at once. With a mask of 022, a
    // new file is expected to be 0644.
    const mode_t mask = umask(022);
    umask(mask);
    ASSERT_TRUE(writeWhole(dir.path + "/fresh.lv", "x"));
    EXPECT_EQ(modeOf(dir.path + "/fresh.lv") & 07777, 0666 & ~mask);
}

TEST(OutputFile, AFifoOrADeviceIsWrittenIntoNotReplaced) {
    Folder dir;
    const std::string fifo = dir.path + "/pipe.lv";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string received;
    // Opening a FIFO for writing normally waits for a reader, so the reader needs its own thread.
    // It finishes once the writer has closed its end.
    std::thread reader([&] {
        std::ifstream in(fifo, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        received = ss.str();
    });
    EXPECT_TRUE(writeWhole(fifo, "into the pipe"));
    // received belongs to the reader until the join; reading it earlier would be a data race.
    reader.join();
    EXPECT_EQ(received, "into the pipe");
    EXPECT_TRUE(S_ISFIFO(modeOf(fifo)));

    // A private node of the null device: only root may make one.
    const std::string device = dir.path + "/null.lv";
    // Device 1, 3 is the null device on Linux. Without the right to create it the test ends here
    // as skipped, after the FIFO checks have already run.
    if (mknod(device.c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0) GTEST_SKIP() << "mknod needs root";
    EXPECT_TRUE(writeWhole(device, "into the device"));
    EXPECT_TRUE(S_ISCHR(modeOf(device)));
    EXPECT_EQ(dir.entries(), 2);
}

TEST(OutputFile, SameFileSeesThroughSpellingsAndLinks) {
    Folder dir;
    const std::string a = dir.path + "/a.ply", b = dir.path + "/b.ply";
    // Both files hold the same bytes, so b can only be told apart by its identity and not by its
    // contents.
    for (const std::string& p : {a, b}) {
        std::ofstream f(p);
        f << "mesh";
    }
    ASSERT_EQ(symlink("a.ply", (dir.path + "/soft.ply").c_str()), 0);
    ASSERT_EQ(link(a.c_str(), (dir.path + "/hard.ply").c_str()), 0);
    const struct {
        std::string other;
        bool same;
    } cases[] = {
        {a, true},
        {dir.path + "/./a.ply", true},
        {dir.path + "/soft.ply", true},
        {dir.path + "/hard.ply", true},
        {b, false},
        {dir.path + "/missing.ply", false},
    };
    for (const auto& c : cases) EXPECT_EQ(sameFile(a.c_str(), c.other.c_str()), c.same) << c.other;
    // A path that does not exist is not the same file even as itself.
    EXPECT_FALSE(sameFile((dir.path + "/missing.ply").c_str(), (dir.path + "/missing.ply").c_str()));
}

}  // namespace

namespace {

// errno after each failing call is the system's reason, which the programs'
// messages give; a discard or a failed commit keeps the first failed
// write's reason.
TEST(OutputFile, AFailureLeavesTheSystemsReasonInErrno) {
    Folder dir;
    const struct {
        std::string path;
        int error;
    } opens[] = {
        {dir.path + "/no/such/folder/out", ENOENT},
        {dir.path, EISDIR},
    };
    for (const auto& c : opens) {
        // Cleared first so that a value left by the previous case cannot pass for this one.
        errno = 0;
        EXPECT_EQ(openOutputFile(c.path.c_str()), nullptr) << c.path;
        EXPECT_EQ(errno, c.error) << c.path << ": " << systemReason(errno);
    }
    for (bool commit : {false, true}) {
        fflush(stdout);
        const pid_t pid = fork();
        if (pid == 0) {
            // Writes past a file-size limit fail with EFBIG.
            struct rlimit lim = {1000, 1000};
            // The limit holds for the whole process, hence the child. Going past it also raises
            // SIGXFSZ, which kills by default; the parent would see that as a child that did not
            // exit normally.
            setrlimit(RLIMIT_FSIZE, &lim);
            OutputFile* f = openOutputFile((dir.path + "/big").c_str());
            const std::string bytes(5000, 'x');
            // Only 1000 of the 5000 bytes fit, so the write has to fail. The exit codes 2 to 5
            // tell the parent which step went wrong.
            if (!f || writeOutputFile(f, bytes.data(), bytes.size())) _exit(2);
            if (errno != EFBIG) _exit(3);
            errno = EBADF;  // anything the program did meanwhile
            // discardOutputFile gives no result to test, so the comma expression supplies false;
            // code 4 therefore means a commit that succeeded after a failed write. The next line
            // expects EFBIG back in place of the EBADF just set.
            if (commit ? commitOutputFile(f) : (discardOutputFile(f), false)) _exit(4);
            _exit(errno == EFBIG ? 0 : 5);
        }
        int st = 0;
        waitpid(pid, &st, 0);
        EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << (commit ? "commit" : "discard") << " status " << st;
    }
    EXPECT_EQ(dir.entries(), 0);
    EXPECT_EQ(std::string(systemReason(0)), "no reason given by the system");
}

}  // namespace

namespace {

// A killed run leaves its named temporary where the file system has no
// unnamed ones (.NAME.tmpPID.N.HOST). A later output for the same target
// removes those of this machine whose writer is gone, and nothing else.
TEST(OutputFile, StaleTemporariesOfGoneWritersGo) {
    Folder dir;
    char host[256] = {0};
    // The last byte is kept out of the call and stays zero, so the name is terminated even if it
    // is cut short.
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    // A process known gone: a child that has exited and been reaped.
    const pid_t gone = fork();
    if (gone == 0) _exit(0);
    ASSERT_GT(gone, 0);
    // Until it is reaped, an exited child still holds its process number and would look alive.
    waitpid(gone, nullptr, 0);
    const std::string g = std::to_string(gone), me = std::string(".") + host;
    // With writer 1234 on host h, the first name is ".out.lv.tmp1234.0.h" and must go. The one
    // ending in ".0.x.h" names host "x.h", so comparing only the end of the name would remove a
    // file of another machine.
    const struct {
        std::string name;
        bool stays;
    } cases[] = {
        {".out.lv.tmp" + g + ".0" + me, false},                                    // its writer is gone
        {".out.lv.tmp" + g + ".7" + me, false},                                    // another attempt's
        {".out.lv.tmp" + std::to_string(getppid()) + ".0" + me, true},             // its writer lives
        {".out.lv.tmp" + std::to_string(getpid()) + ".0" + me, true},              // ours, in flight
        {".out.lv.tmp" + g + ".0.another-" + std::string(host), true},             // another machine's
        {".out.lv.tmp" + g + ".0.x" + me, true},                                   // another machine's too
        {".out.lv.tmp" + g + ".0", true},                                          // no machine named
        {".other.lv.tmp" + g + ".0" + me, true},                                   // another target's
        {".out.lv.tmpx" + g + ".0" + me, true},                                    // not of our naming
        {"out.lv.tmp" + g + ".0" + me, true},                                      // not hidden: not ours
    };
    // The stream is a temporary object, so each file is closed at the end of the statement.
    for (const auto& c : cases) std::ofstream(dir.path + "/" + c.name) << "half a file";
    ASSERT_TRUE(writeWhole(dir.path + "/out.lv", "whole"));
    for (const auto& c : cases) {
        struct stat st;
        // stat succeeds only while the file exists, so its success is compared directly with the
        // expected outcome.
        EXPECT_EQ(stat((dir.path + "/" + c.name).c_str(), &st) == 0, c.stays) << c.name;
    }
    EXPECT_EQ(dir.read("out.lv"), "whole");
}

}  // namespace
