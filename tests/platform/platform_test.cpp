/*
 * Exercises the platform layer against the running system: clock, file mapping, guarded reads,
 * message hook and thread count. Files go under /tmp with the process id in their names, so
 * parallel runs don't collide. The mapping tests open a file, map it, close the handle and then
 * read through the view. Message handler, environment variable and affinity belong to the whole
 * process, so the tests that change them put back the handler and the affinity and leave the
 * variable unset.
 */
#include "platform/platform.h"
#include "platform/thread_count.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

TEST(Clock, IsMonotonicAndSleepsAboutAsAsked) {
    ASSERT_GT(clockFrequency(), 0);
    const int64_t a = clockCount();
    sleepMilliseconds(10);
    const int64_t b = clockCount();
    // The lower bound sits 1 ms under the 10 ms asked for, as slack for timer rounding; the upper
    // one is wide enough for a busy machine.
    EXPECT_GE(elapsedSeconds(a, b), 0.009f);
    EXPECT_LT(elapsedSeconds(a, b), 1.0f);
    EXPECT_EQ(elapsedSeconds(b, b), 0.0f);
}

TEST(Mapping, ShowsTheWholeFileUntilUnmapped) {
    const std::string path = "/tmp/lumvek_map_" + std::to_string(getpid());
    const char text[] = "0123456789abcdef";
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(text, 1, 16, f);
    std::fclose(f);

    FileHandle h = openFileRead(path.c_str(), FILE_RANDOM_ACCESS);
    ASSERT_NE(h, NO_FILE);
    int64_t size = 0;
    ASSERT_TRUE(fileSize(h, &size));
    EXPECT_EQ(size, 16);
    MappedView m = mapWholeFile(h, size);
    ASSERT_EQ(m.status, MAP_OK);
    // A mapping outlives both the descriptor and the file's name, so the bytes must still be
    // readable after the close and the unlink.
    closeFile(h);
    unlink(path.c_str());
    EXPECT_EQ(std::memcmp(m.data, text, 16), 0);
    unmapView(m.data, size);

    EXPECT_EQ(openFileRead("/nonexistent/file", FILE_PROBE), NO_FILE);
    FileHandle dir = openFileRead("/tmp", FILE_PROBE);
    ASSERT_NE(dir, NO_FILE);
    EXPECT_FALSE(fileSize(dir, &size)) << "a directory has no size to map";
    // A directory opens for reading but can't be mapped, which makes it an easy way to reach the
    // failure result: null data, a status other than MAP_OK and a system error code.
    m = mapWholeFile(dir, 4096);
    EXPECT_EQ(m.data, nullptr);
    EXPECT_NE(m.status, MAP_OK);
    EXPECT_NE(m.errorCode, 0);
    closeFile(dir);
}

namespace {

struct PageRead {
    // Volatile forces a real load from the page; without it the compiler could drop or move the
    // read that is meant to fault.
    const volatile uint8_t* at;
    int value;
};
void readPage(void* context) {
    PageRead* r = (PageRead*)context;
    r->value = *r->at;
}

}  // namespace

TEST(Mapping, AViewOfAShrunkFileTurnsToZerosInsteadOfFaulting) {
    const std::string path = "/tmp/lumvek_shrink_" + std::to_string(getpid());
    const long page = sysconf(_SC_PAGESIZE);
    {
        std::string bytes((size_t)page * 3, 'x');
        FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    FileHandle h = openFileRead(path.c_str(), FILE_RANDOM_ACCESS);
    ASSERT_NE(h, NO_FILE);
    MappedView m = mapWholeFile(h, page * 3);
    ASSERT_EQ(m.status, MAP_OK);
    closeFile(h);

    // One address lies in the first page, the other in the third: with 4096-byte pages, offsets 10
    // and 8202.
    PageRead inside = {m.data + 10, 0}, beyond = {m.data + 2 * page + 10, 0};
    EXPECT_TRUE(runGuardingViews(readPage, &inside));
    EXPECT_EQ(inside.value, 'x');
    // Cutting the file to one page leaves the view's second and third pages with nothing behind
    // them, so touching those raises a signal.
    ASSERT_EQ(truncate(path.c_str(), page), 0);
    EXPECT_FALSE(runGuardingViews(readPage, &beyond)) << "the page past the end faulted";
    EXPECT_EQ(beyond.value, 0);
    // The whole view reads as zeros from then on, without faulting again.
    EXPECT_TRUE(runGuardingViews(readPage, &inside));
    // Byte 10 is still in the shortened file as 'x'; reading 0 shows that the fault replaced the
    // view as a whole, not just the missing pages.
    EXPECT_EQ(inside.value, 0);
    EXPECT_TRUE(runGuardingViews(readPage, &beyond));
    unmapView(m.data, page * 3);

    // A fault outside every view is as fatal as ever.
    int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // Mapped directly rather than through mapWholeFile, so the guard doesn't know this range.
    void* raw = mmap(nullptr, (size_t)page * 3, PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);
    ASSERT_NE(raw, MAP_FAILED);
    // The fault has to kill a process, so a child takes it. Reaching _exit(0) means the signal was
    // swallowed, and _exit keeps the child from running the parent's exit handlers.
    pid_t child = fork();
    if (child == 0) {
        PageRead stray = {(const uint8_t*)raw + 2 * page, 0};
        runGuardingViews(readPage, &stray);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status)) << "a stray fault went unnoticed";
    munmap(raw, (size_t)page * 3);
    unlink(path.c_str());
}

namespace {
// The handler signature has no context argument, so the captured text goes through a global.
std::string lastText;
void capture(const char* text, const char*, MessageStyle) { lastText = text; }
}  // namespace

TEST(Messages, AShellHandlerReplacesTheDefault) {
    MessageFn previous = setMessageHandler(capture);
    showMessage("hello", "Lumvek", MESSAGE_WARNING);
    EXPECT_EQ(lastText, "hello");
    EXPECT_EQ(setMessageHandler(previous), capture);
    // Emptied first, so that text left by the earlier message can't hide a call to the removed
    // handler.
    lastText.clear();
    showMessage("to standard error", nullptr, MESSAGE_PLAIN);
    EXPECT_EQ(lastText, "");
}

// The default follows the processors this process may run on (taskset, a
// Slurm allocation), not the machine's count; LUMVEK_THREADS still wins.
TEST(ThreadCount, FollowsTheAffinityUnlessTheVariableSaysOtherwise) {
    cpu_set_t original;
    ASSERT_EQ(sched_getaffinity(0, sizeof original, &original), 0);
    std::vector<int> allowed;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &original)) allowed.push_back(cpu);
    ASSERT_FALSE(allowed.empty());
    unsetenv("LUMVEK_THREADS");
    EXPECT_EQ(threadCountFromEnvironment(), (int)allowed.size());

    // A machine or allocation with a single processor can't be narrowed to two, so the expectation
    // drops to one.
    const int two = allowed.size() >= 2 ? 2 : 1;
    cpu_set_t narrow;
    CPU_ZERO(&narrow);
    for (int i = 0; i < two; ++i) CPU_SET(allowed[i], &narrow);
    ASSERT_EQ(sched_setaffinity(0, sizeof narrow, &narrow), 0);
    // Empty, zero, negative or partly numeric text falls back to the affinity count; 300 is held
    // to 256.
    const struct {
        const char* variable;
        int threads;
    } cases[] = {
        {nullptr, two}, {"", two}, {"0", two}, {"-3", two}, {"4x", two},
        {"5", 5},       {"1", 1},  {"300", 256},
    };
    for (const auto& c : cases) {
        if (c.variable)
            setenv("LUMVEK_THREADS", c.variable, 1);
        else
            unsetenv("LUMVEK_THREADS");
        EXPECT_EQ(threadCountFromEnvironment(), c.threads) << (c.variable ? c.variable : "(unset)");
    }
    unsetenv("LUMVEK_THREADS");
    EXPECT_EQ(sched_setaffinity(0, sizeof original, &original), 0);
}
