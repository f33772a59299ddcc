// Writes the tree breadth-first as quantized node records (their layout is
// in encoding/format.h). Each child is encoded against the sphere a reader
// will decode for its parent, so the quantization error does not grow down
// the tree.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "encoding/format.h"
#include "make/splat_tree.h"
#include "make/make_report.h"
#include "make/worker_pool.h"
#include "platform/output_file.h"

namespace {

const size_t kOutBlock = 4 << 20;
const size_t kBlockSlack = 64;  // a cache line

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

// The groups, level by level in queue order. The top levels go out as one
// thread walks them, until a level holds enough nodes with children for the
// threads; each of those nodes then roots a part whose levels are encoded on
// any thread into its own buffer. Level k of the whole tree below that point
// is level k of every part, in part order, so the buffers go out level by
// level. A group's offset word is the distance to the group of its first
// child with children: a part writes it as if it were alone, and it is
// corrected once the lengths of all parts' levels are known.

// A part's level of this many bytes goes out from the part's own buffer.
const size_t kDirectBytes = 256 << 10;

// A part's bytes, its levels one after the other.
struct PartBytes {
    uint8_t* bytes = nullptr;
    size_t size = 0, capacity = 0;
    std::vector<uint32_t> levelEnd;   // of the bytes of each level
    std::vector<uint32_t> words;      // where its offset words are
    std::vector<uint32_t> wordsEnd;   // of each level's words
    std::vector<uint64_t> levelAt;    // where each level starts in the fragment
    bool ok = true;

    PartBytes() = default;
    PartBytes(const PartBytes&) = delete;
    PartBytes& operator=(const PartBytes&) = delete;
    ~PartBytes() { std::free(bytes); }

    // Room for n more bytes; realloc of a large block moves pages, not bytes.
    uint8_t* grow(size_t n) {
        if (size + n > capacity) {
            size_t c = capacity + capacity / 2;
            if (c < size + n) c = size + n;
            uint8_t* b = (uint8_t*)std::realloc(bytes, c);
            if (!b) return nullptr;
            bytes = b, capacity = c;
        }
        return bytes + size;
    }
};

struct GroupWriter {
    SplatTree* tree;
    int w;
    OutputFile* out;
    WorkerPool* pool;
    uint8_t* block;  // kOutBlock + kBlockSlack bytes
    bool ok;
    uint64_t fileStart;  // where the tree fragment starts in the file

    // Where in the block bytes bound for file offset fileAt start: the
    // system copies several times faster into its file cache when they sit
    // at the same place in a cache line as in the file.
    size_t blockStart(uint64_t fileAt) const { return (size_t)((fileAt - (uint64_t)(uintptr_t)block) % kBlockSlack); }

    uint64_t groupSize(NodeLink pi, const TreeNode& p) const {
        return (uint64_t)(w * childCount(p)) + (hasGrandchildren(p) || pi == tree->root ? 4 : 0);
    }

    // Encodes the groups of queue[a, b) into o and returns the end;
    // toLevelEnd is the distance from the first group to the end of the
    // level, *nextBytes that of the next level's groups queued before, *next
    // where its children go in the queue (both advanced). words, when given,
    // collects where the offset words are, counted from base.
    uint8_t* encode(NodeLink* queue, size_t a, size_t b, uint8_t* o, uint64_t toLevelEnd, uint64_t* nextBytesAt, size_t* nextAt,
                    std::vector<uint32_t>* words = nullptr, const uint8_t* base = nullptr) {
        uint64_t nextBytes = *nextBytesAt;
        size_t next = *nextAt;
        const SplatTree& t = *tree;
        const bool colors = tree->hasColors;
        // The queue holds inner nodes only.
        for (size_t h = a; h < b; h++) {
            if (h + 2 * kAhead < b) prefetchNode(&t.innerNode(queue[h + 2 * kAhead]));
            if (h + kAhead < b) {
                const TreeNode& ahead = t.innerNode(queue[h + kAhead]);
                for (int i = 0; i < childCount(ahead); i++) {
                    const NodeLink l = ahead.children[i];
                    if (t.isLeafLink(l))
                        prefetchNode(&t.leafCodes[l]);
                    else
                        prefetchNode(&t.innerNode(l));
                }
            }
            const NodeLink pi = queue[h];
            const TreeNode& p = t.innerNode(pi);
            const int k = childCount(p);
            const uint64_t size = groupSize(pi, p);
            if (hasGrandchildren(p) || pi == tree->root) {
                if (words) words->push_back((uint32_t)(o - base));
                writeU32BE(o, (uint32_t)(toLevelEnd + nextBytes)), o += 4;
            }
            toLevelEnd -= size;
            for (int i = 0; i < k; i++) {
                const NodeLink ci = p.children[i];
                if (t.isLeafLink(ci)) {
                    // A leaf's record stays clean: nothing is written back.
                    const LeafCodes& c = t.leafCodes[ci];
                    const RecordFields fields = {sphereCodeFor(p.center, p.radius, c.center, c.radius),
                                                 false,
                                                 0,
                                                 c.normalCode,
                                                 encodeCone(0),
                                                 c.colorCode};
                    writeRecord(o, fields, colors);
                    o += w;
                    continue;
                }
                TreeNode& c = t.innerNode(ci);
                const int code = sphereCodeFor(p.center, p.radius, c.center, c.radius);
                const int ck = childCount(c);
                // Only a node's children are encoded against its decoded
                // sphere; a leaf's record stays clean, which saves the
                // memory traffic of writing most of the tree back.
                if (ck > 0) decodeSphere(p.center, p.radius, code, &c.center, &c.radius);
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

    // The levels below one node, as if it were the root of a tree.
    void encodePart(NodeLink top, PartBytes* part) {
        std::vector<NodeLink> queue(1, top);
        size_t a = 0, b = 1;
        uint64_t levelBytes = groupSize(top, tree->innerNode(top));
        while (a < b) {
            // A group of k children queues at most k of them.
            queue.resize(b + 4 * (b - a));
            uint8_t* o = part->grow((size_t)levelBytes);
            if (!o) {
                part->ok = false;
                return;
            }
            uint64_t nextBytes = 0;
            size_t next = b;
            encode(queue.data(), a, b, o, levelBytes, &nextBytes, &next, &part->words, part->bytes);
            part->size += (size_t)levelBytes;
            part->levelEnd.push_back((uint32_t)part->size);
            part->wordsEnd.push_back((uint32_t)part->words.size());
            levelBytes = nextBytes;
            a = b;
            b = next;
        }
    }

    // Returns the bytes of all groups.
    uint64_t writeLevels() {
        const int threads = pool ? pool->threads() : 1;
        // Enough parts for the threads to share, and parts small enough that
        // each one's nodes stay in the cache while its levels are walked.
        size_t partsWanted = (size_t)(16 * threads);
        if (partsWanted < (size_t)tree->pointCount / 8192) partsWanted = (size_t)tree->pointCount / 8192;

        // The top levels on this thread. Blocks hold as many nodes as surely fit.
        std::vector<NodeLink> queue(1, tree->root);
        size_t a = 0, b = 1;
        uint64_t total = 0, levelBytes = groupSize(tree->root, tree->innerNode(tree->root));
        const size_t nodesPerBlock = kOutBlock / (size_t)(4 * w + 4);
        while (a < b && b - a < partsWanted && ok) {
            queue.resize(b + 4 * (b - a));
            uint64_t nextBytes = 0;
            size_t next = b;
            uint64_t toLevelEnd = levelBytes;
            for (size_t lo = a; lo < b && ok; lo += nodesPerBlock) {
                const size_t hi = lo + nodesPerBlock < b ? lo + nodesPerBlock : b;
                const size_t bytes = (size_t)(encode(queue.data(), lo, hi, block, toLevelEnd, &nextBytes, &next) - block);
                ok = writeOutputFile(out, block, bytes);
                toLevelEnd -= bytes;
            }
            total += levelBytes;
            levelBytes = nextBytes;
            a = b;
            b = next;
        }
        if (a >= b || !ok) return total;

        // Each node of the level roots a part.
        const size_t partCount = b - a;
        const auto start = std::chrono::steady_clock::now();
        std::vector<PartBytes> parts(partCount);
        runTasks(pool, (int)partCount, [&](int i) { encodePart(queue[a + (size_t)i], &parts[(size_t)i]); });
        tree->codeSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        size_t levels = 0;
        for (const PartBytes& p : parts) {
            if (!p.ok) ok = false;
            levels = p.levelEnd.size() > levels ? p.levelEnd.size() : levels;
        }
        if (!ok) return total;

        // Where each part's levels start in the fragment.
        uint64_t at = LV_TREE_HEADER_SIZE + total;
        for (size_t k = 0; k < levels; k++)
            for (PartBytes& p : parts) {
                if (k >= p.levelEnd.size()) continue;
                const uint32_t from = k > 0 ? p.levelEnd[k - 1] : 0;
                p.levelAt.push_back(at);
                at += p.levelEnd[k] - from;
            }
        // A part's offset word at x in its level k points at y in its level
        // k + 1 and holds the distance as if the part were alone: (length of
        // level k - x) + y. The other parts' bytes in between are the
        // difference of the levels' starts less that length. Each part's
        // words are corrected on the threads, before the levels go out.
        runTasks(pool, (int)partCount, [&](int i) {
            PartBytes& p = parts[(size_t)i];
            for (size_t k = 0; k + 1 < p.levelEnd.size(); k++) {
                const uint32_t from = k > 0 ? p.levelEnd[k - 1] : 0;
                const uint32_t add = (uint32_t)(p.levelAt[k + 1] - p.levelAt[k] - (p.levelEnd[k] - from));
                for (uint32_t j = k > 0 ? p.wordsEnd[k - 1] : 0; j < p.wordsEnd[k]; j++) {
                    uint8_t* word = p.bytes + p.words[j];
                    writeU32BE(word, readU32BE(word) + add);
                }
            }
        });
        // The levels go out in order, in blocks.
        uint64_t fileAt = fileStart + LV_TREE_HEADER_SIZE + total;
        size_t used = 0, base = blockStart(fileAt);
        for (size_t k = 0; k < levels && ok; k++)
            for (PartBytes& p : parts) {
                if (k >= p.levelEnd.size()) continue;
                const uint32_t from = k > 0 ? p.levelEnd[k - 1] : 0;
                const size_t n = p.levelEnd[k] - from;
                // Large levels go out from where they are; small ones are gathered.
                if ((used + n > kOutBlock || n >= kDirectBytes) && used > 0) {
                    ok = ok && writeOutputFile(out, block + base, used);
                    fileAt += used;
                    used = 0;
                    base = blockStart(fileAt);
                }
                if (n >= kDirectBytes) {
                    ok = ok && writeOutputFile(out, p.bytes + from, n);
                    fileAt += n;
                    base = blockStart(fileAt);
                    continue;
                }
                std::memcpy(block + base + used, p.bytes + from, n);
                used += n;
            }
        if (used > 0) ok = ok && writeOutputFile(out, block + base, used);
        return at - LV_TREE_HEADER_SIZE;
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
    const TreeNode top = nodeAt(root);
    packLeaves();
    const int rootChildren = childCount(top);
    // The root's group always starts with its offset word, also when all its
    // children are leaves, so readers find it at the same place in every tree.
    const bool rootWordAdded = rootChildren > 0 && !hasGrandchildren(top);
    const uint64_t treeGroups = groupBytes + (rootWordAdded ? 4 : 0);
    const uint64_t t = comments.size();
    const uint32_t commentPad = (uint32_t)((4 - t % 4) % 4);
    uint32_t treeLength;
    if (!treeFragmentLength(treeGroups, 0xFFFFFFFFu, &treeLength) || LV_COMMENT_HEADER_SIZE + t + commentPad > 0xFFFFFFFFu)
        return reportFailure(report, MAKE_WRITE, "Tree too large for a hierarchy file (its fragments are limited to 4 GiB).");

    OutputFile* out = openOutputFile(path);
    if (!out) return reportFailure(report, MAKE_WRITE, "Couldn't open %s for writing. (%s)", path, systemReason(errno));
    reserveOutputFile(out, (t > 0 ? LV_COMMENT_HEADER_SIZE + t + commentPad : 0) + (uint64_t)treeLength);
    reportStep(report, MAKE_WRITE, MAKE_STARTS);
    BlockWriter bw = {out, (uint8_t*)std::malloc(kOutBlock + kBlockSlack), 0, true};
    // The groups go out in blocks of their own; the rest of the file through bw.
    if (!bw.buffer) {
        discardOutputFile(out);
        return reportFailure(report, MAKE_WRITE, "Couldn't write %s. (%s)", path, systemReason(errno));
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
        GroupWriter gw = {this, w, out, pool, bw.buffer, true, t > 0 ? LV_COMMENT_HEADER_SIZE + t + commentPad : 0};
        written += gw.writeLevels();
        if (!gw.ok) bw.ok = false;
    }
    const size_t pad = (size_t)(treeLength - written);
    std::memset(bw.reserve(pad), 0, pad);
    bw.flush();
    std::free(bw.buffer);
    if (!bw.ok || !commitOutputFile(out)) {
        if (!bw.ok) discardOutputFile(out);
        return reportFailure(report, MAKE_WRITE, "Couldn't write %s. (%s)", path, systemReason(errno));
    }
    reportStep(report, MAKE_WRITE, MAKE_ENDS);
    return true;
}
