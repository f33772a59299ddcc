// LumvekJoin on hostile inputs: the input is two files (its first two bytes
// give where the first ends). The checks must agree with the join: when
// both files pass, the join succeeds and its output passes too, holding all
// their tree fragments and points and at most one comment (padded when no
// tree follows it); when one fails,
// the join fails and leaves no output.
#include "fuzz_target.h"

#include "encoding/format.h"
#include "join/join_files.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = std::freopen("/dev/null", "w", stdout) != nullptr;
    (void)quiet;
    if (size < 2) return 0;
    size_t cut = (size_t)(data[0] << 8 | data[1]);
    data += 2;
    size -= 2;
    if (cut > size) cut = size;
    const std::string& a = scratchFile("join_a.lv");
    const std::string& b = scratchFile("join_b.lv");
    const std::string& out = scratchFile("join_out.lv");
    if (!writeScratch(a, data, cut) || !writeScratch(b, data + cut, size - cut)) std::abort();
    unlink(out.c_str());

    JoinInput ia, ib, io;
    std::string error;
    const bool good = checkJoinInput(a.c_str(), &ia, &error) && checkJoinInput(b.c_str(), &ib, &error);
    std::string a0 = "LumvekJoin", o = out, pa = a, pb = b;
    char* argv[] = {&a0[0], &o[0], &pa[0], &pb[0], nullptr};
    const int status = lumvekJoin(4, argv);
    if (status != (good ? 0 : 1)) std::abort();
    const bool written = access(out.c_str(), F_OK) == 0;
    if (written != good) std::abort();
    if (!good) return 0;
    if (!checkJoinInput(out.c_str(), &io, &error)) std::abort();
    if (io.treeFragments != ia.treeFragments + ib.treeFragments || io.points != ia.points + ib.points ||
        io.treeBytes != ia.treeBytes + ib.treeBytes)
        std::abort();
    const bool anyComment = ia.commentAt >= 0 || ib.commentAt >= 0;
    uint64_t commentBytes = anyComment ? (ia.commentAt >= 0 ? ia.commentLength : ib.commentLength) : 0;
    // A comment with no tree after it is padded to a tree header's size.
    if (anyComment && io.treeFragments == 0 && commentBytes < LV_TREE_HEADER_SIZE) commentBytes = LV_TREE_HEADER_SIZE;
    if ((io.commentAt >= 0) != anyComment || (uint64_t)io.size != io.treeBytes + commentBytes) std::abort();
    return 0;
}
