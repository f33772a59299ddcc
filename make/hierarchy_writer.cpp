// Writes the tree breadth-first as quantized node records (their layout is
// in encoding/format.h). Each child is encoded against the sphere a reader
// will decode for its parent, so the quantization error does not grow down
// the tree.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "encoding/format.h"
#include "make/splat_tree.h"
#include "make/worker_pool.h"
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


// The groups, level by level in queue order. The groups of a level are cut
// into pieces of consecutive nodes; a first pass gives each piece where its
// bytes start and where its children enter the queue, so the pieces encode
// on any thread into their own place of a block, and the blocks go out in
// order. A group's offset word is the distance to the group of its first
// child with children: the rest of its own level plus the groups of the next
// level queued before that child.
struct PieceSums {
    uint64_t bytes;       // of the piece's groups
    uint64_t nextBytes;   // of the groups its children with children will have
    uint32_t nextCount;   // its children with children
};

const size_t kPieceNodes = 4096;
const size_t kLevelBlock = 16 << 20;

struct GroupWriter {
    SplatTree* tree;
    NodeLink* queue;
    int w;
    OutputFile* out;
    WorkerPool* pool;
    std::vector<PieceSums> sums;
    std::vector<uint8_t> block;
    bool ok;

    uint64_t groupSize(NodeLink pi, const TreeNode& p) const {
        return (uint64_t)(w * childCount(p)) + (hasGrandchildren(p) || pi == tree->root ? 4 : 0);
    }

    PieceSums measure(size_t a, size_t b) const {
        PieceSums r = {0, 0, 0};
        const TreeNode* v = tree->vertices;
        for (size_t h = a; h < b; h++) {
            if (h + kAhead < b) prefetchNode(&v[queue[h + kAhead]]);
            const TreeNode& p = v[queue[h]];
            r.bytes += groupSize(queue[h], p);
            if (!hasGrandchildren(p)) continue;
            for (int i = 0; i < childCount(p); i++) {
                const TreeNode& c = v[p.children[i]];
                if (childCount(c) == 0) continue;
                r.nextCount++;
                r.nextBytes += groupSize(p.children[i], c);
            }
        }
        return r;
    }

    // Encodes queue[a, b) into o and returns the end; toLevelEnd is the
    // distance from the first group to the end of the level, *nextBytes that
    // of the next level's groups queued before, *next where its children go
    // in the queue (both advanced).
    uint8_t* encode(size_t a, size_t b, uint8_t* o, uint64_t toLevelEnd, uint64_t* nextBytesAt, size_t* nextAt) {
        uint64_t nextBytes = *nextBytesAt;
        size_t next = *nextAt;
        TreeNode* v = tree->vertices;
        const bool colors = tree->hasColors;
        for (size_t h = a; h < b; h++) {
            if (h + 2 * kAhead < b) prefetchNode(&v[queue[h + 2 * kAhead]]);
            if (h + kAhead < b) {
                const TreeNode& ahead = v[queue[h + kAhead]];
                for (int i = 0; i < childCount(ahead); i++) prefetchNode(&v[ahead.children[i]]);
            }
            const NodeLink pi = queue[h];
            const TreeNode& p = v[pi];
            const int k = childCount(p);
            const uint64_t size = groupSize(pi, p);
            if (hasGrandchildren(p) || pi == tree->root) writeU32BE(o, (uint32_t)(toLevelEnd + nextBytes)), o += 4;
            toLevelEnd -= size;
            for (int i = 0; i < k; i++) {
                const NodeLink ci = p.children[i];
                TreeNode& c = v[ci];
                const int code = sphereCodeFor(p.center, p.radius, c.center, c.radius);
                decodeSphere(p.center, p.radius, code, &c.center, &c.radius);
                const int ck = childCount(c);
                const bool cgrand = hasGrandchildren(c);
                const RecordFields fields = {code,
                                             cgrand,
                                             ck > 0 ? ck - 1 : 0,
                                             normalCodeFor(c.normal),
                                             encodeCone(c.coneAngle),
                                             colors ? encodeColor(c.r, c.g, c.b) : 0};
                writeRecord(o, fields, colors);
                o += w;
                if (ck > 0) {
                    queue[next++] = ci;
                    nextBytes += groupSize(ci, c);
                }
            }
        }
        *nextBytesAt = nextBytes;
        *nextAt = next;
        return o;
    }

    // One thread needs no first pass: a level's bytes are those its parents
    // gave the children they queued. Blocks hold as many nodes as surely fit.
    uint64_t writeLevelsInOrder() {
        size_t a = 0, b = 1;
        queue[0] = tree->root;
        uint64_t total = 0, levelBytes = groupSize(tree->root, tree->vertices[tree->root]);
        const size_t nodesPerBlock = kLevelBlock / (size_t)(4 * w + 4);
        block.resize(kLevelBlock);
        while (a < b && ok) {
            uint64_t nextBytes = 0;
            size_t next = b;
            uint64_t toLevelEnd = levelBytes;
            for (size_t lo = a; lo < b && ok; lo += nodesPerBlock) {
                const size_t hi = lo + nodesPerBlock < b ? lo + nodesPerBlock : b;
                const size_t bytes = (size_t)(encode(lo, hi, block.data(), toLevelEnd, &nextBytes, &next) - block.data());
                ok = writeOutputFile(out, block.data(), bytes);
                toLevelEnd -= bytes;
            }
            total += levelBytes;
            levelBytes = nextBytes;
            a = b;
            b = next;
        }
        return total;
    }

    // Returns the bytes of all groups.
    uint64_t writeLevels() {
        if (!pool || pool->threads() == 1) return writeLevelsInOrder();
        size_t a = 0, b = 1;
        queue[0] = tree->root;
        uint64_t total = 0;
        while (a < b && ok) {
            const size_t pieces = (b - a + kPieceNodes - 1) / kPieceNodes;
            sums.resize(pieces);
            runTasks(pool, (int)pieces, [&](int q) {
                const size_t lo = a + (size_t)q * kPieceNodes;
                sums[(size_t)q] = measure(lo, lo + kPieceNodes < b ? lo + kPieceNodes : b);
            });
            uint64_t levelBytes = 0;
            size_t next = b;
            for (const PieceSums& q : sums) levelBytes += q.bytes, next += q.nextCount;
            // Blocks of whole pieces, the first piece of a block whatever its size.
            uint64_t before = 0, nextBefore = 0;
            size_t nextAt = b;
            for (size_t q0 = 0; q0 < pieces && ok;) {
                size_t q1 = q0;
                uint64_t bytes = 0;
                while (q1 < pieces && (q1 == q0 || bytes + sums[q1].bytes <= kLevelBlock)) bytes += sums[q1++].bytes;
                if (block.size() < bytes) block.resize((size_t)bytes);
                runTasks(pool, (int)(q1 - q0), [&](int i) {
                    uint64_t at = 0, nb = nextBefore;
                    size_t nq = nextAt;
                    for (size_t q = q0; q < q0 + (size_t)i; q++) at += sums[q].bytes, nb += sums[q].nextBytes, nq += sums[q].nextCount;
                    const size_t lo = a + (q0 + (size_t)i) * kPieceNodes;
                    encode(lo, lo + kPieceNodes < b ? lo + kPieceNodes : b, block.data() + at, levelBytes - before - at, &nb, &nq);
                });
                ok = writeOutputFile(out, block.data(), (size_t)bytes);
                for (size_t q = q0; q < q1; q++) nextBefore += sums[q].nextBytes, nextAt += sums[q].nextCount;
                before += bytes;
                q0 = q1;
            }
            total += levelBytes;
            a = b;
            b = next;
        }
        return total;
    }
};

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
    // The groups of a level go out in blocks of pieces; the rest of the file through bw.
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
        bw.flush();
        GroupWriter gw = {this, queue, w, out, pool, {}, {}, true};
        written += gw.writeLevels();
        if (!gw.ok) bw.ok = false;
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
