#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <unistd.h>

TEST(Clock, IsMonotonicAndSleepsAboutAsAsked) {
    ASSERT_GT(clockFrequency(), 0);
    const int64_t a = clockCount();
    sleepMilliseconds(10);
    const int64_t b = clockCount();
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
    closeFile(h);
    unlink(path.c_str());
    EXPECT_EQ(std::memcmp(m.data, text, 16), 0);
    unmapView(m.data, size);

    EXPECT_EQ(openFileRead("/nonexistent/file", FILE_PROBE), NO_FILE);
    FileHandle dir = openFileRead("/tmp", FILE_PROBE);
    ASSERT_NE(dir, NO_FILE);
    EXPECT_FALSE(fileSize(dir, &size)) << "a directory has no size to map";
    m = mapWholeFile(dir, 4096);
    EXPECT_EQ(m.data, nullptr);
    EXPECT_NE(m.status, MAP_OK);
    EXPECT_NE(m.errorCode, 0);
    closeFile(dir);
}

namespace {
std::string lastText;
void capture(const char* text, const char*, MessageStyle) { lastText = text; }
}  // namespace

TEST(Messages, AShellHandlerReplacesTheDefault) {
    MessageFn previous = setMessageHandler(capture);
    showMessage("hello", "Lumvek", MESSAGE_WARNING);
    EXPECT_EQ(lastText, "hello");
    EXPECT_EQ(setMessageHandler(previous), capture);
    lastText.clear();
    showMessage("to standard error", nullptr, MESSAGE_PLAIN);
    EXPECT_EQ(lastText, "");
}
