// Writes the tree breadth-first as quantized node records (their layout is
// in encoding/format.h). Each child is encoded against the sphere a reader
// will decode for its parent, so the quantization error does not grow down
// the tree.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "encoding/format.h"
#include "make/splat_tree.h"
#include "platform/output_file.h"

namespace {

const size_t kOutBlock = 4 << 20;

// Records are encoded into one large block that goes out whole.
struct BlockWriter {
    OutputFile* file;
    uint8_t* buffer;
    size_t used;
    bool ok;

    uint8_t* reserve(size_t n) {
        if (used + n > kOutBlock) flush();
        uint8_t* p = buffer + used;
        used += n;
        return p;
    }
    void flush() {
        if (ok && used) ok = writeOutputFile(file, buffer, used);
        used = 0;
    }
    void u32(uint32_t v) { writeU32BE(reserve(4), v); }
    void f32(float v) { writeF32BE(reserve(4), v); }
    void bytes(const void* p, size_t n) {
        while (n > 0) {
            size_t room = kOutBlock - used;
            if (room == 0) flush(), room = kOutBlock;
            size_t k = n < room ? n : room;
            std::memcpy(reserve(k), p, k);
            p = (const uint8_t*)p + k;
            n -= k;
        }
    }
    void fragmentHeader(uint32_t length, uint32_t points, uint32_t flags) {
        bytes(LV_MAGIC, 8);
        u32(length);
        u32(points);
        u32(flags);
    }
};

// How far ahead in the queue the writer fetches records: nodes of one level
// lie far apart in memory.
const size_t kAhead = 8;

}  // namespace

bool treeFragmentLength(uint64_t groupBytes, uint64_t limit, uint32_t* length) {
    uint64_t len = LV_TREE_HEADER_SIZE + groupBytes;
    len += (4 - len % 4) % 4;
    if (len > limit) return false;
    *length = (uint32_t)len;
    return true;
}

bool SplatTree::write(const char* path, const std::string& comments) {
    const int w = hasColors ? LV_COLOR_RECORD_SIZE : LV_RECORD_SIZE;
    const TreeNode& top = vertices[root];
    const int rootChildren = childCount(top);
    // The root's group always starts with its offset word, also when all its
    // children are leaves, so readers find it at the same place in every tree.
    const bool rootWordAdded = rootChildren > 0 && !hasGrandchildren(top);
    const uint64_t treeGroups = groupBytes + (rootWordAdded ? 4 : 0);
    const uint64_t t = comments.size();
    const uint32_t commentPad = (uint32_t)((4 - t % 4) % 4);
    uint32_t treeLength;
    if (!treeFragmentLength(treeGroups, 0xFFFFFFFFu, &treeLength) || LV_COMMENT_HEADER_SIZE + t + commentPad > 0xFFFFFFFFu) {
        std::fprintf(stderr, "Tree too large for a hierarchy file (its fragments are limited to 4 GiB).\n");
        return false;
    }

    OutputFile* out = openOutputFile(path);
    if (!out) {
        std::fprintf(stderr, "Couldn't open %s for writing.\n", path);
        return false;
    }
    std::printf("Writing... ");
    std::fflush(stdout);
    BlockWriter bw = {out, (uint8_t*)std::malloc(kOutBlock), 0, true};
    NodeLink* queue = (NodeLink*)std::malloc(sizeof(NodeLink) * (nodeCount - (uint32_t)pointCount + 1));
    if (!bw.buffer || !queue) {
        std::free(bw.buffer);
        std::free(queue);
        discardOutputFile(out);
        std::fprintf(stderr, "Couldn't write %s.\n", path);
        return false;
    }

    if (t > 0) {
        bw.fragmentHeader((uint32_t)(LV_COMMENT_HEADER_SIZE + t + commentPad), 0, FLAG_COMMENT);
        bw.bytes(comments.data(), t);
        std::memset(bw.reserve(commentPad), 0, commentPad);
    }

    bw.fragmentHeader(treeLength, (uint32_t)pointCount, hasColors ? FLAG_COLORS : 0);
    bw.f32(top.center.x);
    bw.f32(top.center.y);
    bw.f32(top.center.z);
    bw.f32(top.radius);
    bw.u32((uint32_t)rootChildren);

    uint64_t written = LV_TREE_HEADER_SIZE;
    if (rootChildren > 0) {
        size_t head = 0, tail = 0;
        queue[tail++] = root;
        uint64_t u = (uint64_t)(w * rootChildren + 4);
        while (head < tail) {
            if (head + 2 * kAhead < tail) prefetchNode(&vertices[queue[head + 2 * kAhead]]);
            if (head + kAhead < tail) {
                const TreeNode& ahead = vertices[queue[head + kAhead]];
                for (int i = 0; i < childCount(ahead); i++) prefetchNode(&vertices[ahead.children[i]]);
            }
            const NodeLink pi = queue[head++];
            TreeNode& p = vertices[pi];
            const int k = childCount(p);
            const bool grand = hasGrandchildren(p);
            const uint64_t size = (uint64_t)(w * k) + (grand || pi == root ? 4 : 0);
            if (grand || pi == root) bw.u32((uint32_t)u);
            u -= size;
            written += size;
            for (int i = 0; i < k; i++) {
                const NodeLink ci = p.children[i];
                TreeNode& c = vertices[ci];
                const int code = sphereCodeFor(p.center, p.radius, c.center, c.radius);
                decodeSphere(p.center, p.radius, code, &c.center, &c.radius);
                const int ck = childCount(c);
                const bool cgrand = hasGrandchildren(c);
                const RecordFields fields = {code,
                                             cgrand,
                                             ck > 0 ? ck - 1 : 0,
                                             normalCodeFor(c.normal),
                                             encodeCone(c.coneAngle),
                                             hasColors ? encodeColor(c.r, c.g, c.b) : 0};
                writeRecord(bw.reserve((size_t)w), fields, hasColors);
                if (ck > 0) {
                    queue[tail++] = ci;
                    u += (uint64_t)(w * ck) + (cgrand ? 4 : 0);
                }
            }
        }
    }
    const size_t pad = (size_t)(treeLength - written);
    std::memset(bw.reserve(pad), 0, pad);
    bw.flush();
    std::free(bw.buffer);
    std::free(queue);
    if (!bw.ok || !commitOutputFile(out)) {
        if (!bw.ok) discardOutputFile(out);
        std::fprintf(stderr, "Couldn't write %s.\n", path);
        return false;
    }
    std::printf("Done.\n");
    std::fflush(stdout);
    return true;
}
