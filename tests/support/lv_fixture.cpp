/*
 * Produces test fragments and takes them apart again. surfaceTree() samples a wavy surface and
 * groups the samples into a sphere tree, treeFragment() packs such a tree into big-endian words
 * and 4- or 6-byte node records, and readStoredTree() decodes those bytes into explicit nodes.
 * Packing is lossy, so the decoded spheres are the ones to compare a reader with, not the
 * fixture's own. Both tree builders call buildTables() first; the reader doesn't. The file helpers
 * at the end move whole byte strings to and from disk.
 */
#include "lv_fixture.h"

#include "encoding/format.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

namespace {

// Called with a node's children, this tells whether the node has grandchildren. That decides the
// node's flag bit and whether its child group starts with an offset word.
bool anyKids(const std::vector<FixtureNode>& nodes) {
    for (const FixtureNode& n : nodes)
        if (!n.kids.empty()) return true;
    return false;
}

// The length word stays zero here, since the resize of the callers' empty vector clears it; they
// fill it in once the padded size is known.
void putHeader(std::vector<uint8_t>& out, uint32_t points, uint32_t flags) {
    out.resize(20);
    std::memcpy(out.data(), LV_MAGIC, 8);
    writeU32BE(&out[LV_POINTS_OFFSET], points);
    writeU32BE(&out[LV_FLAGS_OFFSET], flags);
}

// Only leaves count as points. A leaf next to a node with three leaf children gives 1 + 3 = 4.
uint32_t countLeaves(const std::vector<FixtureNode>& nodes) {
    uint32_t n = 0;
    for (const FixtureNode& k : nodes) n += k.kids.empty() ? 1 : countLeaves(k.kids);
    return n;
}

}  // namespace

std::vector<uint8_t> treeFragment(const FixtureTree& tree) {
    buildTables();
    // A record takes 4 bytes for sphere, flags, normal and cone, and 2 more for a colour. The
    // reader must use the same width.
    const int W = tree.colors ? 6 : 4;
    std::vector<uint8_t> out;
    putHeader(out, countLeaves(tree.rootKids), tree.colors ? FLAG_COLORS : 0);
    out.resize(40);
    writeF32BE(&out[20], tree.rootCenter.x);
    writeF32BE(&out[24], tree.rootCenter.y);
    writeF32BE(&out[28], tree.rootCenter.z);
    writeF32BE(&out[32], tree.rootRadius);
    writeU32BE(&out[36], (uint32_t)tree.rootKids.size());
    if (tree.rootKids.empty()) return out;

    // Groups in breadth-first order: a group's children are queued behind
    // everything already queued. Offset words are filled in at the end.
    struct Group {
        const std::vector<FixtureNode>* nodes;
        // The parent's sphere as a reader decodes it, which the group's own spheres are encoded
        // against.
        Vec3f pc;
        float pr;
        bool offsetWord;
        // Byte position of the group in the output, known only when its turn comes in the loop
        // below.
        size_t pos;
        // Index in the queue of the first child group, or -1 when no node of the group has
        // children.
        int firstChild;
    };
    std::vector<Group> groups;
    groups.push_back({&tree.rootKids, tree.rootCenter, tree.rootRadius, true, 0, -1});
    // The queue grows while it is walked, so groups are reached by index: push_back may move them,
    // which would invalidate a reference.
    for (size_t i = 0; i < groups.size(); i++) {
        groups[i].pos = out.size();
        if (groups[i].offsetWord) out.resize(out.size() + 4);
        for (const FixtureNode& n : *groups[i].nodes) {
            // Each sphere is encoded against the decoded parent and then decoded itself to serve
            // as the parent of the next level. Rounding errors therefore don't pile up down the
            // tree.
            const int code = sphereCodeFor(groups[i].pc, groups[i].pr, n.c, n.r);
            Vec3f c;
            float r;
            decodeSphere(groups[i].pc, groups[i].pr, code, &c, &r);
            const bool g = anyKids(n.kids);
            // Two bits hold the number of children less one, with 0 for a leaf: 2, 3 and 4
            // children give 1, 2 and 3. A single child would read as a leaf, so nodes must not
            // have just one.
            const int childCode = n.kids.empty() ? 0 : (int)n.kids.size() - 1;
            // The first two bytes hold 13 bits of sphere code, the grandchild flag and the child
            // code. Code 100 with grandchildren and three children gives 100 >> 5 = 3 and then 4
            // << 3 | 4 | 2 = 38. The next two hold 14 bits of normal and 2 of cone.
            uint8_t rec[6] = {(uint8_t)(code >> 5), (uint8_t)((code & 31) << 3 | (g ? 4 : 0) | childCode),
                              (uint8_t)(n.normalCode >> 6), (uint8_t)((n.normalCode & 63) << 2 | n.cone),
                              (uint8_t)(n.color >> 8), (uint8_t)n.color};
            out.insert(out.end(), rec, rec + W);
            if (!n.kids.empty()) {
                // Only the first child group needs remembering: the others are queued right behind
                // it and so end up next to it in the output.
                if (groups[i].firstChild < 0) groups[i].firstChild = (int)groups.size();
                groups.push_back({&n.kids, c, r, g, 0, -1});
            }
        }
    }
    // An offset counts from the start of the group's own offset word. Without child groups it
    // points just past the group: three 4-byte leaves in the root give 4 + 3 * 4 = 16.
    for (const Group& g : groups)
        if (g.offsetWord)
            writeU32BE(&out[g.pos], (uint32_t)(g.firstChild >= 0 ? groups[g.firstChild].pos - g.pos
                                                                  : 4 + g.nodes->size() * W));
    while (out.size() % 4) out.push_back(0xEE);
    // The stored length includes the padding to a multiple of four.
    writeU32BE(&out[LV_LENGTH_OFFSET], (uint32_t)out.size());
    return out;
}

// The text follows the 20-byte header directly and is padded with zeros, which the length
// includes: 5 characters make 25 bytes, stored as 28.
std::vector<uint8_t> commentFragment(const std::string& text) {
    std::vector<uint8_t> out;
    putHeader(out, 0, FLAG_COMMENT);
    out.insert(out.end(), text.begin(), text.end());
    while (out.size() % 4) out.push_back(0);
    writeU32BE(&out[LV_LENGTH_OFFSET], (uint32_t)out.size());
    return out;
}

namespace {

struct Sample {
    Vec3f p, n;
    int color;
};

float dist(Vec3f a, Vec3f b) {
    float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

FixtureNode buildNode(std::vector<Sample>& s, size_t lo, size_t hi, float leafRadius, std::mt19937& rng);

// Median split along the longest axis of the range's box.
size_t splitAt(std::vector<Sample>& s, size_t lo, size_t hi) {
    // The box starts from the first sample, so the range must not be empty.
    Vec3f mn = s[lo].p, mx = s[lo].p;
    for (size_t i = lo; i < hi; i++) {
        mn = {std::min(mn.x, s[i].p.x), std::min(mn.y, s[i].p.y), std::min(mn.z, s[i].p.z)};
        mx = {std::max(mx.x, s[i].p.x), std::max(mx.y, s[i].p.y), std::max(mx.z, s[i].p.z)};
    }
    float ex = mx.x - mn.x, ey = mx.y - mn.y, ez = mx.z - mn.z;
    int axis = ex >= ey && ex >= ez ? 0 : ey >= ez ? 1 : 2;
    size_t mid = (lo + hi) / 2;
    // Only the halves matter, not the order within them, so a partial sort is enough. It reorders
    // the samples in place, but never outside [lo, hi).
    std::nth_element(s.begin() + lo, s.begin() + mid, s.begin() + hi, [axis](const Sample& a, const Sample& b) {
        return axis == 0 ? a.p.x < b.p.x : axis == 1 ? a.p.y < b.p.y : a.p.z < b.p.z;
    });
    return mid;
}

// Builds the node over samples [lo, hi), which must not be empty. A single sample becomes a leaf;
// a longer range is divided into parts that recurse, each reordering only its own samples.
FixtureNode buildNode(std::vector<Sample>& s, size_t lo, size_t hi, float leafRadius, std::mt19937& rng) {
    FixtureNode node;
    if (hi - lo == 1) {
        node.c = s[lo].p;
        node.r = leafRadius;
        // The record has 14 bits for the normal, so the two low bits of the encoded value are
        // dropped here and for inner nodes.
        node.normalCode = encodeNormal(s[lo].n) >> 2;
        // A leaf has no spread of normals to encode, so its cone code is drawn at random. The
        // result depends on the order in which leaves are built.
        node.cone = (int)(rng() % 4);
        node.color = s[lo].color;
        return node;
    }
    std::vector<std::pair<size_t, size_t>> parts;
    if (hi - lo <= 4) {
        for (size_t i = lo; i < hi; i++) parts.push_back({i, i + 1});
    } else {
        // Two rounds of halving give four parts: five samples split into 2 and 3, and then into 1,
        // 1, 1 and 2.
        size_t b = splitAt(s, lo, hi);
        for (auto half : {std::make_pair(lo, b), std::make_pair(b, hi)}) {
            if (half.second - half.first >= 2) {
                size_t m = splitAt(s, half.first, half.second);
                parts.push_back({half.first, m});
                parts.push_back({m, half.second});
            } else {
                parts.push_back(half);
            }
        }
    }
    Vec3f mn = s[lo].p, mx = s[lo].p, nsum = {0, 0, 0};
    for (size_t i = lo; i < hi; i++) {
        mn = {std::min(mn.x, s[i].p.x), std::min(mn.y, s[i].p.y), std::min(mn.z, s[i].p.z)};
        mx = {std::max(mx.x, s[i].p.x), std::max(mx.y, s[i].p.y), std::max(mx.z, s[i].p.z)};
        nsum = {nsum.x + s[i].n.x, nsum.y + s[i].n.y, nsum.z + s[i].n.z};
    }
    node.c = {(mn.x + mx.x) / 2, (mn.y + mx.y) / 2, (mn.z + mx.z) / 2};
    node.r = 0;
    // The radius reaches around each leaf's whole sphere, not just its centre.
    for (size_t i = lo; i < hi; i++) node.r = std::max(node.r, dist(node.c, s[i].p) + leafRadius);
    float nl = std::sqrt(nsum.x * nsum.x + nsum.y * nsum.y + nsum.z * nsum.z);
    // Normals that cancel out have no mean direction, so +z stands in and the division by zero is
    // avoided.
    Vec3f n = nl > 0 ? Vec3f{nsum.x / nl, nsum.y / nl, nsum.z / nl} : Vec3f{0, 0, 1};
    float widest = 0;
    for (size_t i = lo; i < hi; i++) {
        float d = n.x * s[i].n.x + n.y * s[i].n.y + n.z * s[i].n.z;
        // Rounding can push the dot product of unit vectors just past 1, where acos gives NaN;
        // hence the clamp.
        widest = std::max(widest, std::acos(std::max(-1.0f, std::min(1.0f, d))));
    }
    node.normalCode = encodeNormal(n) >> 2;
    node.cone = encodeCone(widest);
    node.color = s[lo].color;
    for (auto part : parts) node.kids.push_back(buildNode(s, part.first, part.second, leafRadius, rng));
    return node;
}

}  // namespace

// The root's own sphere goes to the tree and its children become the root group, so at least two
// points are needed for a group with any nodes. The seed fixes positions, colours and leaf cones.
FixtureTree surfaceTree(int points, bool colors, unsigned seed) {
    buildTables();
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-1, 1);
    std::vector<Sample> s(points);
    for (Sample& p : s) {
        float x = u(rng), y = u(rng);
        p.p = {x, y, 0.25f * std::sin(3 * x) * std::cos(2 * y)};
        // The normal of a height field z(x, y) is (-dz/dx, -dz/dy, 1), here from the derivatives
        // of the height in the line above.
        Vec3f n = {-0.75f * std::cos(3 * x) * std::cos(2 * y), 0.5f * std::sin(3 * x) * std::sin(2 * y), 1};
        float l = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
        p.n = {n.x / l, n.y / l, n.z / l};
        // Drawing a colour advances the generator, so the same seed gives different positions with
        // and without colours from the second point on.
        p.color = colors ? (int)(rng() & 0xFFFF) : 0;
    }
    // The square's area of 4 shared among the points gives each a cell of side 2 / sqrt(points),
    // 0.02 for 10000. With that as radius, neighbouring leaves overlap on average.
    const float leafRadius = 2.0f / std::sqrt((float)points);
    FixtureNode root = buildNode(s, 0, s.size(), leafRadius, rng);
    FixtureTree t;
    t.rootCenter = root.c;
    t.rootRadius = root.r;
    t.colors = colors;
    t.rootKids = root.kids;
    return t;
}

namespace {

struct Reader {
    const uint8_t* base;
    int W;

    // Decodes the group at pos; `cursor` walks its nodes' child groups.
    std::vector<StoredNode> group(size_t pos, int count, bool offsetWord, Vec3f pc, float pr) {
        std::vector<StoredNode> nodes(count);
        if (count == 0) return nodes;  // no group at all
        size_t records = offsetWord ? pos + 4 : pos;
        // The offset counts from the group's start. A group without the word has no child groups,
        // so its cursor goes unused.
        size_t cursor = offsetWord ? pos + readU32BE(base + pos) : 0;
        for (int i = 0; i < count; i++) {
            const uint8_t* rec = base + records + (size_t)i * W;
            StoredNode& n = nodes[i];
            decodeSphere(pc, pr, recordSphereCode(rec), &n.c, &n.r);
            n.normalCode = recordNormalCode(rec);
            n.cone = recordConeCode(rec);
            // Without colours there is no colour code to read, and -1 marks that.
            n.color = W == 6 ? recordColorCode(rec) : -1;
            int kids = recordChildCode(rec) ? recordChildCode(rec) + 1 : 0;
            n.g = kids && recordGrandchildFlag(rec);
            if (kids) {
                n.kids = group(cursor, kids, n.g, n.c, n.r);
                // Child groups lie one after another in node order, so the next one starts where
                // this one ends: three 4-byte records with an offset word take 16 bytes.
                cursor += (size_t)kids * W + (n.g ? 4 : 0);
            }
        }
        return nodes;
    }
};

}  // namespace

// Needs a complete tree fragment: the root group is read at byte 40, and its node count comes from
// the word before it.
std::vector<StoredNode> readStoredTree(const uint8_t* f, Vec3f* rootCenter, float* rootRadius) {
    *rootCenter = {readF32BE(f + 20), readF32BE(f + 24), readF32BE(f + 28)};
    *rootRadius = readF32BE(f + 32);
    Reader r{f, (f[19] & FLAG_COLORS) ? 6 : 4};
    return r.group(40, (int)readU32BE(f + 36), true, *rootCenter, *rootRadius);
}

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return;
    // Opening the file has already emptied it, so empty input still leaves an empty file. A file
    // that can't be opened is passed over silently.
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

void writeFile(const std::string& path, const std::string& text) {
    writeFile(path, std::vector<uint8_t>(text.begin(), text.end()));
}

std::string readFile(const std::string& path) {
    std::string bytes;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return bytes;
    char block[65536];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, f)) > 0) bytes.append(block, n);
    std::fclose(f);
    return bytes;
}

// The process id keeps test programs that run at the same time apart. Only the name is made;
// nothing is created or removed.
std::string tempPath(const std::string& name) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/lumvek_" + std::to_string(getpid()) + "_" + name;
}
