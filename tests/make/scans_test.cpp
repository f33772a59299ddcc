#include <gtest/gtest.h>
#include <dirent.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "make/ply_reader.h"
#include "tests/make/make_fixtures.h"

namespace {

std::vector<std::string> scanFiles() {
    std::vector<std::string> files;
    DIR* d = opendir(LUMVEK_SHARED_DATA);
    if (!d) return files;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n.size() > 4 && n.substr(n.size() - 4) == ".ply") files.push_back(std::string(LUMVEK_SHARED_DATA) + "/" + n);
    }
    closedir(d);
    std::sort(files.begin(), files.end());
    return files;
}

// A merge threshold of almost a percent of the model's size.
float mergeThreshold(const std::string& ply, std::string* comments) {
    PlyMesh mesh;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    bool ok = readPly(ply.c_str(), &mesh);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    *comments += mesh.comments;
    if (!ok) return 0;
    const int nv = mesh.vertexCount;
    const TreeNode* v = mesh.vertices;
    Vec3f mn = v[0].center, mx = v[0].center;
    for (int i = 1; i < nv; i++) {
        mn = {std::fmin(mn.x, v[i].center.x), std::fmin(mn.y, v[i].center.y), std::fmin(mn.z, v[i].center.z)};
        mx = {std::fmax(mx.x, v[i].center.x), std::fmax(mx.y, v[i].center.y), std::fmax(mx.z, v[i].center.z)};
    }
    float dx = mx.x - mn.x, dy = mx.y - mn.y, dz = mx.z - mn.z;
    return 0.008f * std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Every scan preprocesses, with and without merging, into a file that a
// reader walks completely: groups where the offsets say, every sphere code
// filled, as many leaves as points, the header comments carried over.
TEST(Scans, EveryScanPreprocessesIntoAWalkableFile) {
    std::vector<std::string> files = scanFiles();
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
