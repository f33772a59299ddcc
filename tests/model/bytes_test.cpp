// The bytes of a model still arriving: the ranges there as pieces come in,
// in any order, overlapping or not, and opening once the headers are there.
#include "encoding/format.h"
#include "lv_fixture.h"
#include "model/model_bytes.h"
#include "model/splat_model.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

namespace {

// Collects what capture receives; the test empties it before installing the handler.
std::vector<std::string> messages;
void capture(const char* text, const char*, MessageStyle) { messages.push_back(text); }

}  // namespace

// Each case adds its pieces in the order listed and expects a sorted list with touching or
// overlapping pieces joined. In "overlapping", 5 to 15, 0 to 6 and 14 to 24 become the single
// range 0 to 24.
TEST(ResidentRanges, MergesWhatArrivesAndHoldsOnlyWhatIsThere) {
    const struct {
        const char* name;
        std::vector<ByteRange> added;
        std::vector<ByteRange> ranges;
    } cases[] = {
        {"nothing", {}, {}},
        {"apart", {{10, 5}, {0, 3}}, {{0, 3}, {10, 5}}},
        {"touching", {{0, 4}, {8, 4}, {4, 4}}, {{0, 12}}},
        {"overlapping", {{5, 10}, {0, 6}, {14, 10}}, {{0, 24}}},
        {"inside one", {{0, 50}, {10, 5}}, {{0, 50}}},
        {"spanning several", {{10, 2}, {20, 2}, {30, 2}, {5, 40}}, {{5, 40}}},
        {"up to the end", {{90, 10}}, {{90, 10}}},
    };
    std::vector<uint8_t> source(100);
    // Stepping by 7 gives all 100 positions different values modulo 256, so a byte stored at the
    // wrong offset is noticed.
    for (size_t i = 0; i < source.size(); i++) source[i] = (uint8_t)(i * 7 + 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResidentRanges r(100);
        // The pointer passed is to the piece's own first byte, not to the start of the file.
        for (const ByteRange& a : c.added) ASSERT_TRUE(r.add(a.offset, source.data() + a.offset, a.length));
        ASSERT_EQ(r.ranges().size(), c.ranges.size());
        for (size_t i = 0; i < c.ranges.size(); i++) {
            EXPECT_EQ(r.ranges()[i].offset, c.ranges[i].offset);
            EXPECT_EQ(r.ranges()[i].length, c.ranges[i].length);
        }
        // Byte by byte: there exactly where a range is, with the bytes given.
        for (uint64_t at = 0; at < 100; at++) {
            bool inside = false;
            // Ranges are half open: {10, 5} covers 10 to 14, and 15 is outside.
            for (const ByteRange& e : c.ranges) inside |= at >= e.offset && at < e.offset + e.length;
            EXPECT_EQ(r.holds(at, 1), inside) << at;
            if (inside) {
                EXPECT_EQ(r.data()[at], source[at]) << at;
            }
        }
        for (const ByteRange& e : c.ranges) {
            EXPECT_TRUE(r.holds(e.offset, e.length));
            // The expected ranges do not touch, so one byte more reaches either a gap or the end
            // of the file, as with 90 + 11 = 101.
            EXPECT_FALSE(r.holds(e.offset, e.length + 1));
            // At offset 0 there is no byte before, and the unsigned subtraction would wrap round.
            if (e.offset) {
                EXPECT_FALSE(r.holds(e.offset - 1, 2));
            }
        }
    }
}

TEST(ResidentRanges, RefusesRangesOutsideTheFile) {
    ResidentRanges r(100);
    const uint8_t byte = 0;
    // Offset 100 is one past the last byte of a 100-byte file.
    EXPECT_FALSE(r.add(100, &byte, 1));
    // These sums wrap in 64 bits: UINT64_MAX + 2 gives 1 and 50 + UINT64_MAX gives 49. A plain
    // test of offset + length against the size would accept both.
    EXPECT_FALSE(r.add(UINT64_MAX, &byte, 2));
    EXPECT_FALSE(r.add(50, &byte, UINT64_MAX));
    EXPECT_TRUE(r.ranges().empty());
    EXPECT_FALSE(r.holds(UINT64_MAX, 2));
    EXPECT_FALSE(r.holds(99, 2));
}

TEST(ArrivingModel, OpensOnceItsFragmentHeadersAreThere) {
    const std::string path = tempPath("arriving-front.lv");
    const std::vector<uint8_t> all = treeFragment(surfaceTree(2000, false, 7));
    writeFile(path, all);
    messages.clear();
    const MessageFn previous = setMessageHandler(capture);
    // Nothing, one byte short of a header, and exactly one header. Only the last may open, which
    // leaves two messages from the two failures.
    for (size_t prefix : {(size_t)0, (size_t)LV_TREE_HEADER_SIZE - 1, (size_t)LV_TREE_HEADER_SIZE}) {
        std::unique_ptr<ResidentRanges> bytes(new ResidentRanges((int64_t)all.size()));
        bytes->add(0, all.data(), prefix);
        // Ownership of the bytes passes to open, so a new object is built for each prefix.
        SplatModel* m = SplatModel::open(std::move(bytes), path.c_str());
        EXPECT_EQ(m != nullptr, prefix == LV_TREE_HEADER_SIZE) << prefix;
        if (m) {
            EXPECT_EQ(m->mappedData, nullptr) << "nothing may read the file's front from a mapping";
            EXPECT_EQ(m->fileSize, (int64_t)all.size());
            m->release();
        }
        delete m;
    }
    // The handler is restored and the file removed before the ASSERT, which leaves the test at
    // once if it fails.
    setMessageHandler(previous);
    unlink(path.c_str());
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], path + " has not arrived far enough to be shown");
}
