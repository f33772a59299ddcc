#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/make/make_fixtures.h"

namespace {

// Every scan preprocesses, with and without merging, into a file that a
// reader walks completely: groups where the offsets say, every sphere code
// filled, as many leaves as points, the header comments carried over.
TEST(Scans, EveryScanPreprocessesIntoAWalkableFile) {
    std::vector<std::string> files = scanFiles(LUMVEK_SHARED_DATA);
    if (files.empty()) GTEST_SKIP() << "no scans in " << LUMVEK_SHARED_DATA;
    for (const std::string& ply : files) {
        std::string comments;
        float threshold = mergeThreshold(ply, &comments);
        ASSERT_GT(threshold, 0) << ply;
        uint64_t plainLeaves = 0;
        for (bool merge : {false, true}) {
            TempDir dir;
            std::vector<std::string> args = {ply, dir.file("out.lv")};
            if (merge) args.insert(args.begin(), {"-m", std::to_string(threshold)});
            RunResult r = runMake(args);
            ASSERT_EQ(r.status, 0) << ply << (merge ? " merged: " : ": ") << r.err;
            EXPECT_NE(r.out.find("Writing... Done.\n"), std::string::npos) << ply;
            WalkResult w = walkHierarchy(readFile(dir.file("out.lv")));
            ASSERT_TRUE(w.ok) << ply << (merge ? " merged: " : ": ") << w.error;
            EXPECT_EQ(w.trees, 1) << ply;
            EXPECT_EQ(w.comments, comments) << ply;
            EXPECT_EQ(w.leaves, w.pointCount) << ply;
            EXPECT_GT(w.leaves, 0u) << ply;
            if (!merge)
                plainLeaves = w.leaves;
            else
                EXPECT_LE(w.leaves, plainLeaves) << ply;
        }
    }
}

}  // namespace
