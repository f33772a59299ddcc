// The preprocessor's fast paths (carried coordinates, fused boxes, cheap
// normal cells, one arc cosine per leaf group, block output) must give the
// very bytes of a literal build over linked nodes. This file is that literal
// build, kept deliberately plain.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "encoding/format.h"
#include "make/mesh_prep.h"
#include "make/ply_reader.h"
#include "tests/make/make_fixtures.h"
#include "tools/genmesh.h"

namespace {

// A node whose kid slots fill from the front and are null after the last child, so a null kid[0]
// marks a leaf.
struct RNode {
    Vec3f c;
    float r;
    Vec3f n;
    float cone;
    RNode* kid[4];
    uint8_t rgb[3];
};

// Owns the nodes while the tree is built. The split functions only reorder the pointers in
// scratch; leaves and inner nodes stay where they are, which keeps every kid pointer valid.
struct RefTree {
    std::vector<RNode> leaves;
    // A deque, because push_back on it leaves the addresses of earlier elements valid, and parents
    // hold such addresses.
    std::deque<RNode> inner;
    std::vector<RNode*> scratch;
    bool colors = false;

    float coord(int i, int axis) const {
        const Vec3f& c = scratch[i]->c;
        return axis == 0 ? c.x : axis == 1 ? c.y : c.z;
    }

    // Partitions scratch[lo, hi) about the middle of its bounding box on the longest axis and
    // returns the start of the upper part. Both parts are non-empty, which the recursion relies on
    // to end. Needs at least two entries.
    int splitRange(int lo, int hi) {
        float mn[3], mx[3];
        for (int a = 0; a < 3; a++) mn[a] = mx[a] = coord(lo, a);
        for (int i = lo + 1; i < hi; i++)
            for (int a = 0; a < 3; a++) {
                float v = coord(i, a);
                if (v < mn[a])
                    mn[a] = v;
                else if (v > mx[a])
                    mx[a] = v;
            }
        float dx = mx[0] - mn[0], dy = mx[1] - mn[1], dz = mx[2] - mn[2];
        // With all centres equal no plane separates them, so the range is cut by count and nothing
        // moves.
        if (dx == 0 && dy == 0 && dz == 0) return (lo + hi) / 2;
        int axis;
        // Strict comparisons send ties to the later axis: extents 2, 2, 1 choose y, and 2, 1, 2
        // choose z.
        if (dx > dy)
            axis = dx > dz ? 0 : 2;
        else
            axis = dy > dz ? 1 : 2;
        // Taken in double so the middle of two neighbouring floats stays strictly between them.
        // Rounded to float it could equal the minimum and leave the lower part empty.
        double mid = ((double)mn[axis] + (double)mx[axis]) / 2;
        // The minimum lies below mid and the maximum does not, so both scans stop inside the
        // range; after a swap the exchanged entries do the same job. For x = 10, 0, 10.1, 10.2,
        // 10.3 mid is 5.15, the first two entries swap and the result is lo + 1.
        int i = lo, j = hi - 1;
        for (;;) {
            while (coord(i, axis) < mid) i++;
            while (coord(j, axis) >= mid) j--;
            if (j < i) return i;
            std::swap(scratch[i], scratch[j]);
        }
    }

    // Makes the parent of two to four nodes. The order of the float operations decides the last
    // bits of the result, and the test compares bytes, so regrouping a sum or replacing a
    // multiplication by a division can break the match.
    RNode* combine(std::vector<RNode*> k) {
        inner.push_back(RNode{});
        RNode* n = &inner.back();
        Vec3f s = {0, 0, 0};
        for (size_t i = 0; i < k.size(); i++) {
            // The first centre is copied rather than added to zero, since 0 + -0.0 would lose the
            // sign of a negative zero.
            if (i == 0)
                s = k[0]->c;
            else
                s = {s.x + k[i]->c.x, s.y + k[i]->c.y, s.z + k[i]->c.z};
        }
        float f = k.size() == 2 ? 0.5f : k.size() == 3 ? 0.33333334f : 0.25f;
        n->c = {s.x * f, s.y * f, s.z * f};
        // The radius is the largest distance to a child's centre plus that child's radius, so the
        // sphere reaches around every child's sphere.
        for (size_t i = 0; i < k.size(); i++) {
            float dx = k[i]->c.x - n->c.x, dy = k[i]->c.y - n->c.y, dz = k[i]->c.z - n->c.z;
            float r = std::sqrt(dx * dx + dy * dy + dz * dz) + k[i]->r;
            if (i == 0 || r > n->r) n->r = r;
        }
        Vec3f m = k[0]->n;
        for (size_t i = 1; i < k.size(); i++) m = {m.x + k[i]->n.x, m.y + k[i]->n.y, m.z + k[i]->n.z};
        float len = std::sqrt(m.x * m.x + m.y * m.y + m.z * m.z);
        // Normals that cancel out have no direction to scale, so the node faces +z.
        if (len == 0)
            m = {0, 0, 1};
        else
            m = {m.x * (1 / len), m.y * (1 / len), m.z * (1 / len)};
        n->n = m;
        for (size_t i = 0; i < k.size(); i++) {
            float d = m.x * k[i]->n.x + m.y * k[i]->n.y + m.z * k[i]->n.z;
            // The lower clamp limits a child's deviation to a right angle; the upper one keeps a
            // dot product rounded past 1 from giving acos a NaN.
            if (d < 0) d = 0;
            if (d > 1) d = 1;
            float a = (float)std::acos((double)d) + k[i]->cone;
            if (i == 0 || a > n->cone) n->cone = a;
        }
        // The mean truncates: 10 and 11 give 10. Without colours rgb keeps its zeros.
        for (int ch = 0; ch < 3 && colors; ch++) {
            int sum = 0;
            for (RNode* c : k) sum += c->rgb[ch];
            n->rgb[ch] = (uint8_t)(sum / (int)k.size());
        }
        for (size_t i = 0; i < 4; i++) n->kid[i] = i < k.size() ? k[i] : nullptr;
        return n;
    }

    // A single leaf stands for itself, so no inner node ever has just one child.
    RNode* leafGroup(int lo, int hi) {
        if (hi - lo == 1) return scratch[lo];
        return combine(std::vector<RNode*>(scratch.begin() + lo, scratch.begin() + hi));
    }

    // Splits twice to get up to four children. A side of four or fewer after the first split
    // becomes one child through leafGroup, while a larger side is split again and gives two. Five
    // points cut 1 and 4 give a root with a leaf and a group of four. Needs a non-empty range.
    RNode* buildRange(int lo, int hi) {
        if (hi - lo <= 4) return leafGroup(lo, hi);
        int b = splitRange(lo, hi);
        bool bigL = b - lo > 4, bigR = hi - b > 4;
        if (bigL && bigR) {
            // Both second splits stay within their own side of b, so neither disturbs the other's
            // order.
            int p = splitRange(lo, b), q = splitRange(b, hi);
            return combine({buildRange(lo, p), buildRange(p, b), buildRange(b, q), buildRange(q, hi)});
        }
        if (bigL) {
            int p = splitRange(lo, b);
            return combine({buildRange(lo, p), buildRange(p, b), leafGroup(b, hi)});
        }
        if (bigR) {
            int q = splitRange(b, hi);
            return combine({leafGroup(lo, b), buildRange(b, q), buildRange(q, hi)});
        }
        return combine({leafGroup(lo, b), leafGroup(b, hi)});
    }
};

int kids(const RNode* n) {
    int k = 0;
    while (k < 4 && n->kid[k]) k++;
    return k;
}
// True when some child has children of its own. Such a group needs an offset word, because there
// are further groups to point to.
bool grand(const RNode* n) {
    for (int i = 0; i < kids(n); i++)
        if (n->kid[i]->kid[0]) return true;
    return false;
}

// Finds the table code for a child's sphere within its parent's. The parent's bounding cube is cut
// into 13 cells a side, and the child's box is rounded outwards to whole cells. With a unit parent
// at the origin and a child of radius 0.25 at (0.5, 0, 0), h is 0.125, x spans cells 8 to 12, and
// y and z span 4 to 9.
int refSphereCode(Vec3f P, float Pr, Vec3f C, float Cr) {
    double pc[3] = {P.x, P.y, P.z}, cc[3] = {C.x, C.y, C.z};
    float h = (float)((double)Cr / Pr * 0.5);
    int lo[3], hi[3], L[3], H[3], size = 0;
    for (int a = 0; a < 3; a++) {
        float o = (float)(((cc[a] - pc[a]) / Pr + 1) * 0.5);
        double f = std::floor(((double)o - h) * 13), c = std::ceil(((double)o + h) * 13);
        lo[a] = (int)std::fmin(12, std::fmax(0, f));
        hi[a] = (int)std::fmin(13, std::fmax(1, c));
        // The unshifted box is kept for the search below, as lo may move next.
        L[a] = lo[a], H[a] = hi[a];
        size = std::max(size, hi[a] - lo[a]);
    }
    // A box that falls exactly on a cell boundary has equal floor and ceiling, so it is given one
    // cell.
    if (size == 0) size = 1;
    // The table holds cubes, so sides shorter than size start one cell lower, unless already at 0.
    // In the example size is 5 and x moves from 8 to 7.
    for (int a = 0; a < 3; a++)
        if (hi[a] - lo[a] < size && lo[a] > 0) lo[a]--;
    // The size varies fastest, then x, y and z. The example reads entry 4 + 13 * 7 + 169 * 4 +
    // 2197 * 4 = 9559.
    int code = SphereLookup[(size - 1) + 13 * lo[0] + 169 * lo[1] + 2197 * lo[2]];
    if (code >= 0) return code;
    // Without an entry for that cube, tries every cube that covers the box and stays in the grid,
    // smallest size first. The loop bounds keep x at most L and x + s at least H.
    for (int s = size; s <= 13; s++) {
        int best = -1, bestD = 0;
        for (int z = std::max(0, H[2] - s); z <= std::min(L[2], 13 - s); z++)
            for (int y = std::max(0, H[1] - s); y <= std::min(L[1], 13 - s); y++)
                for (int x = std::max(0, H[0] - s); x <= std::min(L[0], 13 - s); x++) {
                    int c = SphereLookup[(s - 1) + 13 * x + 169 * y + 2197 * z];
                    if (c < 0) continue;
                    // Squared distance between the centres of cube and box, with each offset
                    // doubled to stay in integers. The strict comparison lets the first cube in z,
                    // y, x order win a tie.
                    int d = (2 * x + s - L[0] - H[0]) * (2 * x + s - L[0] - H[0]) +
                            (2 * y + s - L[1] - H[1]) * (2 * y + s - L[1] - H[1]) +
                            (2 * z + s - L[2] - H[2]) * (2 * z + s - L[2] - H[2]);
                    if (best < 0 || d < bestD) best = c, bestD = d;
                }
        if (best >= 0) return best;
    }
    return -1;
}

// Picks a cube face from the largest component and a cell in a 52 by 52 grid on it. Codes end at 5
// * 2704 + 51 * 52 + 51 = 16223, which fits the 14 bits the record has for them.
int refNormalCode(Vec3f n) {
    float ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
    int face;
    float a, b;
    // Ties with z go to z, and a tie of x and y above z goes to y.
    if (ax > ay && ax > az)
        face = n.x > 0 ? 0 : 1, a = n.y, b = n.z;
    else if (ax > ay && ax <= az)
        face = n.z > 0 ? 4 : 5, a = n.x, b = n.y;
    else if (ax <= ay && ay > az)
        face = n.y > 0 ? 2 : 3, a = n.z, b = n.x;
    else
        face = n.z > 0 ? 4 : 5, a = n.x, b = n.y;
    // The factor maps atan(1) to 1, so components from -1 to 1 spread over the same range.
    double ta = std::fmin(1, std::fmax(-1, std::atan((double)a) * 1.2732395447351628));
    double tb = std::fmin(1, std::fmax(-1, std::atan((double)b) * 1.2732395447351628));
    // A value of 1 would land on step 52, hence the cap at 51. The normal (0, 0, 1) gives face 4,
    // j = k = 26 and code 12194.
    int j = std::min(51, (int)((ta + 1) * 26)), k = std::min(51, (int)((tb + 1) * 26));
    return face * 2704 + j * 52 + k;
}

// Gives 0 to 3, which fits two bits. Angles above 1.5 use 0.999, which keeps the result below 4
// and keeps sin from turning negative on very wide cones. An angle of 0.3 gives 2.
int refCone(float angle) {
    double s = angle > 1.5 ? (double)0.999f : std::sin((double)angle);
    return (int)(4 * std::sqrt(s));
}

void put32(std::string* o, uint32_t v) {
    uint8_t b[4];
    writeU32BE(b, v);
    o->append((const char*)b, 4);
}

// Bytes of all groups below n: w for each child, plus an offset word where a group has
// grandchildren. The word the root carries regardless is added by the caller.
uint64_t groupBytes(const RNode* n, int w) {
    if (!n->kid[0]) return 0;
    uint64_t s = (uint64_t)(w * kids(n) + (grand(n) ? 4 : 0));
    for (int i = 0; i < kids(n); i++) s += groupBytes(n->kid[i], w);
    return s;
}

// Reads, prepares and builds like the preprocessor, then writes literally.
std::string referenceFile(const std::string& ply, float threshold) {
    PlyMesh mesh;
    // Keeps the progress messages of the preparation steps out of the test's output.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    bool ok = readPly(ply.c_str(), &mesh);
    const int nv = mesh.vertexCount, nt = mesh.triangleCount;
    TreeNode* v = mesh.vertices;
    Triangle* t = mesh.triangles;
    const bool colors = mesh.hasColors;
    const std::string& comments = mesh.comments;
    if (ok) {
        computeNormals(nv, v, nt, t);
        mergeVertices(nv, v, nt, t, colors, threshold);
        computeSplatSizes(nv, v, nt, t);
    }
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    if (!ok) return "";
    buildTables();
    RefTree tree;
    tree.colors = colors;
    for (int i = 0; i < nv; i++) {
        const TreeNode& s = v[i];
        bool finite = std::isfinite(s.center.x) && std::isfinite(s.center.y) && std::isfinite(s.center.z);
        // Vertices that no face uses, or whose size or position is zero-sized or not finite, get
        // no leaf.
        if (s.prep.useCount == 0 || s.radius == 0 || !std::isfinite(s.radius) || !finite) continue;
        RNode n = {};
        n.c = s.center;
        n.r = s.radius;
        float len = std::sqrt(s.normal.x * s.normal.x + s.normal.y * s.normal.y + s.normal.z * s.normal.z);
        n.n = len == 0 ? Vec3f{0, 0, 1} : Vec3f{s.normal.x * (1 / len), s.normal.y * (1 / len), s.normal.z * (1 / len)};
        n.rgb[0] = s.r, n.rgb[1] = s.g, n.rgb[2] = s.b;
        tree.leaves.push_back(n);
    }
    // Pointers are taken only once leaves is complete, because a growing vector would move its
    // elements.
    for (RNode& n : tree.leaves) tree.scratch.push_back(&n);
    RNode* root = tree.buildRange(0, (int)tree.scratch.size());

    const int w = colors ? 6 : 4;
    std::string out;
    if (!comments.empty()) {
        // Comments form a fragment of their own ahead of the tree, padded to a multiple of four:
        // 10 bytes get 2 of padding and a length of 20 + 12 = 32.
        size_t pad = (4 - comments.size() % 4) % 4;
        out += "Lumvek11";
        put32(&out, (uint32_t)(20 + comments.size() + pad));
        put32(&out, 0);
        put32(&out, 2);
        out += comments + std::string(pad, '\0');
    }
    const int rk = kids(root);
    // A root with children has an offset word even when all of them are leaves.
    uint64_t body = groupBytes(root, w) + (rk > 0 && !grand(root) ? 4 : 0);
    uint64_t len = 40 + body;
    // Three coloured leaves need 40 + 4 + 18 = 62 bytes and are padded to 64.
    len += (4 - len % 4) % 4;
    const size_t start = out.size();
    out += "Lumvek11";
    put32(&out, (uint32_t)len);
    put32(&out, (uint32_t)tree.leaves.size());
    put32(&out, colors ? 1 : 0);
    for (float f : {root->c.x, root->c.y, root->c.z, root->r}) {
        uint8_t b[4];
        writeF32BE(b, f);
        out.append((const char*)b, 4);
    }
    put32(&out, (uint32_t)rk);
    if (rk > 0) {
        std::deque<RNode*> q = {root};
        // Groups are written breadth first. On taking a group from the queue, u is the distance
        // from its start to the end of all queued groups, which is where its first child group
        // will go. Subtracting S moves the reference to the next group, and each queued child adds
        // its own size.
        uint32_t u = (uint32_t)(w * rk + 4);
        while (!q.empty()) {
            RNode* p = q.front();
            q.pop_front();
            bool isRoot = p == root;
            uint32_t S = (uint32_t)(w * kids(p) + (grand(p) || isRoot ? 4 : 0));
            if (grand(p) || isRoot) put32(&out, u);
            u -= S;
            for (int i = 0; i < kids(p); i++) {
                RNode* c = p->kid[i];
                int code = refSphereCode(p->c, p->r, c->c, c->r);
                const SphereEntry& e = SphereTable[code];
                // The child takes on the decoded sphere before its own children are coded. They
                // are then measured against the sphere a reader will have, so rounding does not
                // build up down the tree. This relies on parents being handled before their
                // children.
                c->c = {(float)((double)p->c.x + (double)p->r * e.dx), (float)((double)p->c.y + (double)p->r * e.dy),
                        (float)((double)p->c.z + (double)p->r * e.dz)};
                c->r = (float)((double)p->r * e.r);
                int k = kids(c);
                uint8_t rec[6];
                rec[0] = (uint8_t)(code >> 5);
                // The low bits hold the child count less one, with 0 for a leaf, which is
                // unambiguous as no node has one child. Code 100 with three leaf children gives
                // the bytes 3 and 34.
                rec[1] = (uint8_t)(((code << 3) & 0xFF) | (k ? k - 1 : 0) | (grand(c) ? 4 : 0));
                int nc = refNormalCode(c->n);
                rec[2] = (uint8_t)(nc >> 6);
                rec[3] = (uint8_t)(((nc << 2) & 0xFF) | refCone(c->cone));
                int col = (c->rgb[0] >> 3) << 11 | (c->rgb[1] >> 2) << 5 | (c->rgb[2] >> 3);
                rec[4] = (uint8_t)(col >> 8);
                rec[5] = (uint8_t)col;
                // Without colours w is 4 and the two colour bytes are left out.
                out.append((const char*)rec, (size_t)w);
                if (k) {
                    q.push_back(c);
                    u += (uint32_t)(w * k + (grand(c) ? 4 : 0));
                }
            }
        }
    }
    out.resize(start + len, '\0');
    return out;
}

void expectSameAsReference(const std::string& ply, float threshold, const char* what) {
    TempDir dir;
    std::vector<std::string> args = {ply, dir.file("out.lv")};
    // std::to_string keeps six decimals, so the reference below parses the same text back to work
    // with the very threshold the program receives.
    if (threshold > 0) args.insert(args.begin(), {"-m", std::to_string(threshold)});
    RunResult r = runMake(args);
    ASSERT_EQ(r.status, 0) << what << r.err;
    std::string fast = readFile(dir.file("out.lv"));
    std::string ref = referenceFile(ply, threshold > 0 ? (float)std::atof(std::to_string(threshold).c_str()) : 0);
    // Equal sizes are asserted first, as the scan below indexes both strings by the length of one.
    ASSERT_EQ(fast.size(), ref.size()) << what;
    size_t first = 0;
    while (first < fast.size() && fast[first] == ref[first]) first++;
    EXPECT_EQ(first, fast.size()) << what << ": first difference at byte " << first;
}

// Height fields, and closed shapes sampled unevenly, whose short edges a
// threshold merges on the dense side only.
TEST(Reference, GeneratedSurfacesMatchTheLiteralBuild) {
    struct Case {
        const char* name;
        GenShape shape;
        int64_t vertices;
        bool colors, strips;
        float threshold;
    } cases[] = {
        {"plain", GenShape::Grid, 20000, false, false, 0},
        {"colours", GenShape::Grid, 20000, true, false, 0},
        {"strips and colours", GenShape::Grid, 15000, true, true, 0},
        {"merged with colours", GenShape::Grid, 20000, true, false, 0.012f},
        {"torus", GenShape::Torus, 15000, false, false, 0},
        {"torus, strips and colours", GenShape::Torus, 12000, true, true, 0},
        {"torus merged on its dense side", GenShape::Torus, 15000, false, true, 0.008f},
        {"ball with colours", GenShape::Ball, 15000, true, false, 0},
        {"ball merged on its dense side, with colours", GenShape::Ball, 15000, true, false, 0.008f},
    };
    for (const Case& c : cases) {
        TempDir dir;
        GenMeshOptions o;
        o.vertices = c.vertices;
        o.colors = c.colors;
        o.strips = c.strips;
        o.seed = 11;
        o.shape = c.shape;
        ASSERT_GT(writeGenMesh(dir.file("g.ply").c_str(), o), 0);
        expectSameAsReference(dir.file("g.ply"), c.threshold, c.name);
    }
}

TEST(Reference, ScansMatchTheLiteralBuild) {
    const std::string data = LUMVEK_SHARED_DATA;
    const char* files[] = {"bunny_zipper.ply", "horse_conf_color.ply", "laurana50k_color.ply", "hippo_strips.ply"};
    int found = 0;
    for (const char* f : files) {
        std::string path = data + "/" + f;
        // Scans are optional test data: absent ones are passed over, and the test is skipped when
        // none is there.
        if (!fileExists(path)) continue;
        found++;
        expectSameAsReference(path, 0, f);
    }
    if (found == 0) GTEST_SKIP() << "no scans in " << data;
    expectSameAsReference(data + "/bunny_zipper.ply", 0.002f, "bunny merged");
}

}  // namespace
