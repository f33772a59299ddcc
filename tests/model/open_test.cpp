/*
 * Drives SplatModel::open over files assembled from tree and comment fragments, some valid and
 * some damaged on purpose. The fixture swaps in a message handler that records warnings, so a test
 * can check both the returned model and the exact text reported. Successful opens are checked for
 * fragment positions, leaf count, bounds and info text. The last test puts a tree beyond 4 GiB and
 * compares its traversal with that of the same tree in memory.
 */
#include "encoding/format.h"
#include "gl_context.h"
#include "gl_view_readback.h"
#include "memory_model.h"
#include "recording_viewer.h"
#include "view_setup.h"
#include "lv_fixture.h"
#include "model/splat_model.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// One recorded call of the message handler. The strings are copied, so they do not depend on how
// long the caller's pointers stay valid.
struct Message {
    std::string text, caption;
    MessageStyle style;
};
// Shared by capture and the tests. SetUp empties it, and tests that count messages per file clear
// it again inside their loops.
std::vector<Message> messages;

void capture(const char* text, const char* caption, MessageStyle style) {
    messages.push_back({text, caption ? caption : "", style});
}

// Installs the recording handler for the length of one test. TearDown also runs after a failed
// ASSERT, so the earlier handler comes back and the listed files are removed in that case too.
struct Open : ::testing::Test {
    MessageFn previous = nullptr;
    std::vector<std::string> files;
    void SetUp() override {
        messages.clear();
        previous = setMessageHandler(capture);
    }
    void TearDown() override {
        setMessageHandler(previous);
        for (const std::string& f : files) unlink(f.c_str());
    }
    std::string file(const std::string& name, const std::vector<uint8_t>& bytes) {
        std::string p = tempPath(name);
        writeFile(p, bytes);
        files.push_back(p);
        return p;
    }
};

std::vector<uint8_t> cat(std::vector<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Builds a tree with five leaves: one directly below the root and four below an inner node. For
// centre 0 and radius 1, the single leaf is at x = 0.5 with radius 0.25. The inner node is at x =
// -0.5 with radius 0.5, and its kids sit at y = -0.1875, -0.0625, 0.0625 and 0.1875 with radius
// 0.0625, so neighbours just touch. The tests below rely on the count of five.
FixtureTree smallTree(Vec3f c, float r, bool colors) {
    FixtureTree t;
    t.rootCenter = c;
    t.rootRadius = r;
    t.colors = colors;
    FixtureNode leaf;
    leaf.c = {c.x + r / 2, c.y, c.z};
    leaf.r = r / 4;
    FixtureNode inner;
    inner.c = {c.x - r / 2, c.y, c.z};
    inner.r = r / 2;
    for (int i = 0; i < 4; i++) {
        FixtureNode k;
        k.c = {inner.c.x, inner.c.y + (i - 1.5f) * r / 8, c.z};
        k.r = r / 16;
        inner.kids.push_back(k);
    }
    t.rootKids = {leaf, inner};
    return t;
}

// Accepts null. release() comes before delete, since it is a member call on the model.
void release(SplatModel* m) {
    if (!m) return;
    m->release();
    delete m;
}

}  // namespace

TEST_F(Open, FirstOpenBuildsTheTablesEvenWhenItFails) {
    // The tables are global to the process, so this test says something only when no earlier test
    // has built them, as when it runs alone.
    if (SphereTable) GTEST_SKIP() << "the tables were built earlier in this process";
    EXPECT_EQ(SplatModel::open("/nonexistent/x.lv"), nullptr);
    EXPECT_NE(ColorTable, nullptr);
    EXPECT_NE(NormalTable, nullptr);
    EXPECT_NE(SphereTable, nullptr);
}

TEST_F(Open, RejectsBadFilesWithTheirMessage) {
    const std::vector<uint8_t> tree = treeFragment(smallTree({0, 0, 0}, 1, false));
    const std::vector<uint8_t> comment = commentFragment("a comment\n");
    // Returns a changed copy and leaves the original fragment intact for the other cases. The
    // bytes written must fit inside the vector, as nothing is appended.
    auto with = [](std::vector<uint8_t> b, size_t at, std::vector<uint8_t> bytes) {
        for (size_t i = 0; i < bytes.size(); i++) b[at + i] = bytes[i];
        return b;
    };
    // Changes only the length the header claims, not the number of bytes present, so the two can
    // be made to disagree.
    auto lengthSet = [&](std::vector<uint8_t> b, uint32_t len) {
        writeU32BE(&b[LV_LENGTH_OFFSET], len);
        return b;
    };
    // The message depends on where the fault lies: 39 bytes alone are "not a Lumvek file", while
    // 39 bytes left after a good tree give "Couldn't read header of". A claimed length beyond the
    // end of the file is "truncated", and one too small for its kind of fragment is "damaged". A
    // length of zero matters especially, as it would not move a walk on to the next fragment.
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        const char* prefix;  // message = prefix + path + suffix
        const char* suffix;
    } cases[] = {
        {"empty", {}, "Couldn't open ", ""},
        {"short", std::vector<uint8_t>(tree.begin(), tree.begin() + 39), "", " is not a Lumvek file"},
        {"stray1", cat({comment, tree, {0}}), "Couldn't read header of ", ""},
        {"stray39", cat({tree, std::vector<uint8_t>(39, 7)}), "Couldn't read header of ", ""},
        {"magic", with(tree, 0, {'l'}), "", " is not a Lumvek file"},
        {"magic2", cat({tree, with(tree, 5, {'x'})}), "", " is not a Lumvek file"},
        {"version", with(tree, 6, {'1', '0'}), "", " was made for a different version of Lumvek"},
        {"truncated", lengthSet(tree, (uint32_t)tree.size() + 4), "", " is truncated"},
        {"huge", lengthSet(tree, 0xFFFFFFFFu), "", " is truncated"},
        {"zero", lengthSet(tree, 0), "", " is damaged"},
        {"shorttree", lengthSet(tree, 36), "", " is damaged"},
        {"shortcomment", cat({lengthSet(comment, 12), tree}), "", " is damaged"},
        // Every fragment needs 40 bytes of room, a comment too.
        {"lastcomment", cat({tree, comment}), "Couldn't read header of ", ""},
    };
    for (const Case& c : cases) {
        messages.clear();
        const std::string p = file(c.name, c.bytes);
        EXPECT_EQ(SplatModel::open(p.c_str()), nullptr) << c.name;
        // A rejected file must be reported once, not once per fragment or per check.
        ASSERT_EQ(messages.size(), 1u) << c.name;
        EXPECT_EQ(messages[0].text, c.prefix + p + c.suffix) << c.name;
        EXPECT_EQ(messages[0].caption, "Lumvek");
        EXPECT_EQ(messages[0].style, MESSAGE_WARNING);
    }
}

TEST_F(Open, MissingFilesAndDirectoriesCannotBeOpened) {
    // The first path does not exist; the second exists but is a directory. Both must end in the
    // same message.
    for (const char* p : {"/nonexistent/model.lv", "/tmp"}) {
        messages.clear();
        EXPECT_EQ(SplatModel::open(p), nullptr);
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].text, std::string("Couldn't open ") + p);
    }
}

TEST_F(Open, CommentsFormTheInfoText) {
    const std::vector<uint8_t> tree = treeFragment(smallTree({1, 2, 3}, 2, false));
    struct Case {
        std::vector<uint8_t> bytes;
        std::string comments;
    } cases[] = {
        {cat({commentFragment(""), tree}), ""},
        {cat({commentFragment("hello"), tree}), "hello"},                    // 28 bytes, 3 pad zeros
        {cat({commentFragment("line one\nline 2\n"), tree}), "line one\nline 2\n"},
        {cat({tree, commentFragment("after\n"), commentFragment("a last comment of twenty bytes\n")}),
         "after\na last comment of twenty bytes\n"},
    };
    // The 28 bytes are 20 ahead of the text, 5 of text and 3 of padding.
    EXPECT_EQ(commentFragment("hello").size(), 28u);
    for (const Case& c : cases) {
        const std::string p = file("info", c.bytes);
        SplatModel* m = SplatModel::open(p.c_str());
        ASSERT_NE(m, nullptr);
        EXPECT_TRUE(messages.empty());
        // No newline is put after the comments, so "hello" runs straight into the count as "hello5
        // leaf points". The padding zeros must not appear in the text.
        EXPECT_EQ(m->infoText, "File " + p + "\n" + c.comments + "5 leaf points\n");
        EXPECT_EQ(m->fileName, p);
        ASSERT_EQ(m->treeFragments.size(), 1u);
        EXPECT_EQ(m->threshold, 50.0f);
        EXPECT_EQ(m->savedThreshold, 50.0f);
        release(m);
    }
}

TEST_F(Open, SeveralTreeFragmentsAreListedAndBounded) {
    const std::vector<uint8_t> a = treeFragment(smallTree({0, 0, 0}, 1, false));
    std::vector<uint8_t> b = treeFragment(smallTree({10, -2, 4}, 3, true));
    b[LV_FLAGS_OFFSET + 3] |= 0xF0;  // unused flag bits are ignored
    b[LV_FLAGS_OFFSET] = 0x55;
    const std::string p = file("two", cat({a, commentFragment("c\n"), b}));
    SplatModel* m = SplatModel::open(p.c_str());
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->treeFragments.size(), 2u);
    EXPECT_EQ(m->treeFragments[0], m->mappedData);
    // The comment in between takes 24 bytes: 20 ahead of the text, 2 of text and 2 of padding.
    EXPECT_EQ(m->treeFragments[1], m->mappedData + a.size() + 24);
    EXPECT_EQ(m->leafPointCount, 10);
    EXPECT_EQ(m->fileSize, (int64_t)(a.size() + 24 + b.size()));
    // Box from (-1, -5, -1) to (13, 1, 7).
    EXPECT_EQ(m->center.x, 6.0f);
    EXPECT_EQ(m->center.y, -2.0f);
    EXPECT_EQ(m->center.z, 3.0f);
    // The radius is half the box's diagonal. The sides are 14, 6 and 8, so it is half the root of
    // 296, about 8.6. The sum is done in double and narrowed last, because the comparison is
    // exact.
    EXPECT_EQ(m->radius, (float)(0.5 * std::sqrt(14.0 * 14 + 6 * 6 + 8 * 8)));
    EXPECT_EQ(m->infoText, "File " + p + "\nc\n10 leaf points\n");

    // A second model may be open at the same time.
    SplatModel* second = SplatModel::open(p.c_str());
    ASSERT_NE(second, nullptr);
    // Each model has a mapping of its own, so releasing the second leaves the first usable.
    EXPECT_NE(second->mappedData, m->mappedData);
    release(second);
    release(m);
}

TEST_F(Open, OneTreeIsBoundedByTheBoxAroundItsRoot) {
    const std::string p = file("one", treeFragment(smallTree({1, 2, 3}, 2, false)));
    SplatModel* m = SplatModel::open(p.c_str());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->center.x, 1.0f);
    EXPECT_EQ(m->center.z, 3.0f);
    // Half the diagonal of a cube with side 2r is r times the root of 3, here about 3.46 and not
    // the root's own radius of 2.
    EXPECT_FLOAT_EQ(m->radius, std::sqrt(3.0f) * 2);
    release(m);
}

TEST_F(Open, OnlyCommentsGiveAnEmptyModel) {
    // The last comment needs 20 characters to reach the 40 bytes of room a fragment must have; the
    // "a\n" before it takes only 24 but has enough file behind it.
    const std::string p = file("comments", cat({commentFragment("a\n"), commentFragment(std::string(20, 'z'))}));
    SplatModel* m = SplatModel::open(p.c_str());
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(m->treeFragments.empty());
    EXPECT_EQ(m->leafPointCount, 0);
    EXPECT_EQ(m->center.x, 0.0f);
    EXPECT_EQ(m->center.y, 0.0f);
    // Without trees the centre is the origin, but the radius is about 5.7e33, not zero. Code that
    // scales by the radius must expect this.
    EXPECT_FLOAT_EQ(m->radius, (float)(std::sqrt(3.0) * 3.3e33f));
    EXPECT_EQ(m->infoText, "File " + p + "\na\n" + std::string(20, 'z') + "0 leaf points\n");
    release(m);
}

// Sizes beyond 32 bits: a tree fragment placed past 4 GiB, behind two large
// comment fragments that are holes in a sparse file.
TEST_F(Open, FilesLargerThanFourGibibytesOpenInFull) {
    const std::string p = tempPath("large.lv");
    files.push_back(p);
    // This is 2^31 + 64, so one length already exceeds a signed 32-bit value. Two of them make
    // 2^32 + 128, which would wrap to 128 if the offset were kept in 32 bits.
    const uint32_t big = 0x80000000u + 64;
    std::vector<uint8_t> comment = commentFragment("");
    writeU32BE(&comment[LV_LENGTH_OFFSET], big);
    const std::vector<uint8_t> tree = treeFragment(smallTree({0, 0, 0}, 1, false));
    int fd = ::open(p.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    // Only the first 20 bytes of each comment are written. The rest stays a hole that reads as
    // zeros, so the comments add no text.
    bool ok = pwrite(fd, comment.data(), 20, 0) == 20 && pwrite(fd, comment.data(), 20, big) == 20 &&
              pwrite(fd, tree.data(), tree.size(), 2 * (off_t)big) == (ssize_t)tree.size();
    close(fd);
    struct stat s;
    // st_blocks counts the space really allocated, in units of 512 bytes. More than 16 MiB means
    // that the file system did not keep the holes.
    if (!ok || stat(p.c_str(), &s) != 0 || s.st_blocks * 512 > (1 << 24))
        GTEST_SKIP() << "no room for a sparse file of 4 GiB in " << p;

    SplatModel* m = SplatModel::open(p.c_str());
    ASSERT_NE(m, nullptr) << (messages.empty() ? "" : messages[0].text);
    EXPECT_EQ(m->fileSize, 2 * (int64_t)big + (int64_t)tree.size());
    ASSERT_EQ(m->treeFragments.size(), 1u);
    EXPECT_EQ(m->treeFragments[0] - m->mappedData, 2 * (int64_t)big);
    EXPECT_EQ(m->leafPointCount, 5);
    EXPECT_FLOAT_EQ(m->radius, std::sqrt(3.0f));

    // The walk past 4 GiB draws what the same tree draws anywhere else.
    OffscreenGL gl;
    ASSERT_TRUE(gl.ok());
    RecordingViewer viewer;
    applyView({"whole", {0, 0, 3}, {0, 0, 0}, 640, 480, true});
    m->threshold = 1;
    m->traverse(viewFromGL(), viewer, viewer.walk);
    // Copied before the list is cleared, since the second traversal records into the same viewer.
    const std::vector<SplatCall> far = viewer.calls;
    viewer.calls.clear();
    MemoryModel near;
    near.add(tree);
    near.model.threshold = 1;
    near.model.traverse(viewFromGL(), viewer, viewer.walk);
    // One call for each leaf; without this check two empty lists would also compare equal.
    EXPECT_EQ(far.size(), 5u);
    EXPECT_TRUE(far == viewer.calls);
    release(m);
}
