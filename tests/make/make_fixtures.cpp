/*
 * Helpers for tests of the make program: they build PLY input byte by byte, run an entry point
 * inside the test process with its output captured, and check the hierarchy file it wrote.
 * walkHierarchy is the core; it re-derives the position of every group from the records alone and
 * compares that with the offsets stored in the file. The capturing helpers use GoogleTest's
 * process-wide capture, so none of them may be called while a capture is already running.
 */
#include "tests/make/make_fixtures.h"

#include <gtest/gtest.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <sstream>

#include "encoding/format.h"
#include "make/lumvek_make.h"
#include "make/ply_reader.h"

TempDir::TempDir() {
    char tmpl[] = "/tmp/lumvek_test_XXXXXX";
    char* p = mkdtemp(tmpl);
    // If no folder could be made, path is /tmp itself, which the prefix test in the destructor
    // keeps from being deleted.
    path = p ? p : "/tmp";
}

TempDir::~TempDir() {
    std::string cmd = "rm -rf '" + path + "'";
    if (path.rfind("/tmp/lumvek_test_", 0) == 0 && std::system(cmd.c_str()) != 0) std::fprintf(stderr, "cleanup failed\n");
}

// A file that can't be opened gives an empty string, the same as an empty file.
std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// True for folders too. A symbolic link is followed, so one with no target counts as absent.
bool fileExists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(bytes.data(), (std::streamsize)bytes.size());
}

// Keeps the low eight bits, so -1 becomes 0xFF. Like the other appenders it returns the object, so
// that calls can be chained.
Bytes& Bytes::u8(int v) {
    s.push_back((char)(uint8_t)v);
    return *this;
}
// Big-endian, to match the format line of plyHeader: 1 is appended as 00 00 00 01, and negative
// values go in as two's complement.
Bytes& Bytes::i32(int32_t v) {
    uint8_t b[4];
    writeU32BE(b, (uint32_t)v);
    s.append((const char*)b, 4);
    return *this;
}
Bytes& Bytes::f32(float v) {
    uint8_t b[4];
    writeF32BE(b, v);
    s.append((const char*)b, 4);
    return *this;
}

// The comments go in unchanged, so they must be whole header lines, each with its newline. The
// data that follows must fit the declared properties: 12 bytes a vertex, or 15 with colors, and 13
// for a triangle (a count byte and three 4-byte indices).
std::string plyHeader(int vertices, int faces, bool colors, const std::string& comments) {
    std::string h = "ply\nformat binary_big_endian 1.0\n" + comments + "element vertex " + std::to_string(vertices) +
                    "\nproperty float x\nproperty float y\nproperty float z\n";
    if (colors) h += "property uchar diffuse_red\nproperty uchar diffuse_green\nproperty uchar diffuse_blue\n";
    h += "element face " + std::to_string(faces) + "\nproperty list uchar int vertex_indices\nend_header\n";
    return h;
}

RunResult runProgram(int (*entry)(int, char**), const char* name, const std::vector<std::string>& args) {
    std::vector<std::string> copy = args;
    copy.insert(copy.begin(), name);
    std::vector<char*> argv;
    // These point into the strings of copy, which must not grow or change from here on; the entry
    // point gets writable text, as a real main does.
    for (std::string& a : copy) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int status = entry((int)copy.size(), argv.data());
    // Text still in the stdio buffers has to reach the redirected descriptors before the capture
    // ends.
    std::fflush(stdout);
    std::fflush(stderr);
    RunResult r;
    r.status = status;
    r.out = testing::internal::GetCapturedStdout();
    r.err = testing::internal::GetCapturedStderr();
    return r;
}

namespace {
int makeEntry(int argc, char** argv) { return lumvekMake(argc, argv); }
}  // namespace

RunResult runMake(const std::vector<std::string>& args) { return runProgram(makeEntry, "LumvekMake", args); }

namespace {

// A decoded sphere, against which the records of its children are decoded.
struct Parent {
    Vec3f c;
    float r;
};

}  // namespace

// Walks the groups breadth-first exactly as the layout prescribes and
// checks every offset, flag and code on the way.
WalkResult walkHierarchy(const std::string& file) {
    buildTables();
    WalkResult w;
    const uint8_t* data = (const uint8_t*)file.data();
    const size_t size = file.size();
    size_t h = 0;
    // Returns what was gathered so far along with the error. The offset named is the start of the
    // current fragment, not of the record that failed.
    auto fail = [&](const std::string& why) {
        w.ok = false;
        w.error = why + " at fragment offset " + std::to_string(h);
        return w;
    };
    while (h < size) {
        // A tree needs its 40-byte header, a comment only 20 bytes. Byte 19 is the last of the
        // big-endian flags word at 16, so the comment flag is tested before the whole header is
        // known to be there.
        if (size - h < 40 && !(size - h >= 20 && data[h + 19] & FLAG_COMMENT)) return fail("short fragment");
        if (std::memcmp(data + h, LV_MAGIC, 8) != 0) return fail("bad magic");
        const uint32_t len = readU32BE(data + h + 8), flags = readU32BE(data + h + 16);
        if (len % 4 != 0) return fail("length not a multiple of 4");
        // Compared with the bytes left rather than by adding to h, so a huge length can't wrap
        // around. The minimum lengths checked below make every pass of the loop advance.
        if (len > size - h) return fail("length past the end");
        if (flags & FLAG_COMMENT) {
            if (len < 20) return fail("short comment");
            const char* text = (const char*)data + h + 20;
            // The text ends at the first zero or at the fragment's end. With a length of 28 and
            // five characters, bytes 25 to 27 must be zero padding.
            size_t t = strnlen(text, len - 20);
            w.comments.append(text, t);
            for (size_t k = 20 + t; k < len; k++)
                if (data[h + k] != 0) return fail("comment pad not zero");
            h += len;
            continue;
        }
        if (len < 40) return fail("short tree");
        w.trees++;
        w.colors = flags & FLAG_COLORS;
        const size_t W = w.colors ? 6 : 4;
        w.pointCount = readU32BE(data + h + 12);
        w.rootCenter = {readF32BE(data + h + 20), readF32BE(data + h + 24), readF32BE(data + h + 28)};
        w.rootRadius = readF32BE(data + h + 32);
        w.rootChildren = (int)readU32BE(data + h + 36);
        // Reset for each tree, so these describe the last one in the file, while trees and
        // comments add up over all fragments.
        w.leaves = 0;
        w.nodes = 0;
        w.leafCenters.clear();
        w.leafRadii.clear();
        const size_t end = h + len;
        if (w.rootChildren > 4) return fail("too many root children");
        if (w.rootChildren == 0) {
            // The root is itself the only point here; its sphere is in the header fields and is
            // not added to the leaf lists.
            w.leaves = 1;
            if (len != 40) return fail("single point with a body");
            h += len;
            continue;
        }
        // Queue of groups: position, record count, whether it has an offset
        // word, and the decoded parent sphere.
        struct Group {
            size_t pos;
            int count;
            bool word;
            Parent parent;
        };
        std::deque<Group> queue;
        queue.push_back({h + 40, w.rootChildren, true, {w.rootCenter, w.rootRadius}});
        size_t expected = h + 40;  // groups follow each other without gaps
        while (!queue.empty()) {
            Group g = queue.front();
            queue.pop_front();
            // Groups leave the queue in breadth-first order, so each must start where the previous
            // one ended. A wrong offset word is caught here, before anything is read through it.
            if (g.pos != expected) return fail("group not where the layout says");
            // Three records take 3 * 4 + 4 = 16 bytes with an offset word and no colors, or 22
            // with colors.
            const size_t groupSize = g.count * W + (g.word ? 4 : 0);
            if (g.pos + groupSize > end) return fail("group past the fragment end");
            size_t c = 0, rec = g.pos;
            if (g.word) {
                // The offset counts from the start of this group, and c then runs over the child
                // groups of its records in turn.
                c = g.pos + readU32BE(data + g.pos);
                rec += 4;
            }
            bool anyGrandchild = false;
            for (int i = 0; i < g.count; i++, rec += W) {
                const uint8_t* r = data + rec;
                const int code = recordSphereCode(r);
                if (code >= SPHERE_TABLE_FILLED) return fail("sphere code " + std::to_string(code) + " not filled");
                Parent self;
                decodeSphere(g.parent.c, g.parent.r, code, &self.c, &self.r);
                w.nodes++;
                const int k = recordChildCode(r);
                const bool grand = recordGrandchildFlag(r);
                if (k == 0) {
                    if (grand) return fail("leaf with grandchild flag");
                    w.leaves++;
                    w.leafCenters.push_back(self.c);
                    w.leafRadii.push_back(self.r);
                    continue;
                }
                if (!g.word) return fail("children without an offset word");
                anyGrandchild = true;
                // A child code k above zero means k + 1 children, since a single child is not
                // expressible. The grandchild flag says whether that group starts with an offset
                // word: with k = 2, the flag set and 4-byte records, c moves on by 3 * 4 + 4 = 16.
                queue.push_back({c, k + 1, grand, self});
                c += (size_t)(k + 1) * W + (grand ? 4 : 0);
            }
            // Only the root's group may carry a word with no children below.
            if (g.word && !anyGrandchild && g.pos != h + 40) return fail("offset word without children");
            expected = g.pos + groupSize;
        }
        const size_t body = expected - h;
        // body includes the header and is rounded up to a multiple of 4: a colored root group of
        // three gives 40 + 22 = 62, so the length must be 64.
        if ((body + 3) / 4 * 4 != len) return fail("length does not match the groups");
        if (w.leaves != w.pointCount) return fail("leaf count differs from pointCount");
        h += len;
    }
    w.ok = true;
    return w;
}

std::vector<std::string> filesIn(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        closedir(d);
    }
    // readdir promises no order; sorting makes the result repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> scanFiles(const std::string& folder) {
    std::vector<std::string> files;
    DIR* d = opendir(folder.c_str());
    if (!d) return files;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        // The suffix is case-sensitive, and a name that is just ".ply" is left out. Unlike
        // filesIn, this returns paths with the folder in front.
        if (n.size() > 4 && n.substr(n.size() - 4) == ".ply") files.push_back(folder + "/" + n);
    }
    closedir(d);
    std::sort(files.begin(), files.end());
    return files;
}

// A merge threshold of almost a percent of the model's size.
float mergeThreshold(const std::string& ply, std::string* comments) {
    PlyMesh mesh;
    // Captured only to keep the reader's messages out of the test log; the text is dropped.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    bool ok = readPly(ply.c_str(), &mesh);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    *comments += mesh.comments;
    // Zero tells the caller that the file could not be read; comments gathered up to then have
    // been appended all the same.
    if (!ok) return 0;
    const int nv = mesh.vertexCount;
    const TreeNode* v = mesh.vertices;
    Vec3f mn = v[0].center, mx = v[0].center;
    for (int i = 1; i < nv; i++) {
        mn = {std::fmin(mn.x, v[i].center.x), std::fmin(mn.y, v[i].center.y), std::fmin(mn.z, v[i].center.z)};
        mx = {std::fmax(mx.x, v[i].center.x), std::fmax(mx.y, v[i].center.y), std::fmax(mx.z, v[i].center.z)};
    }
    float dx = mx.x - mn.x, dy = mx.y - mn.y, dz = mx.z - mn.z;
    // The size is the diagonal of the bounding box: a box of 3 by 4 by 12 has a diagonal of 13 and
    // gives 0.104.
    return 0.008f * std::sqrt(dx * dx + dy * dy + dz * dz);
}

KeptReport::KeptReport() {
    // The report holds this object's address, so it must not be used for progress after the object
    // is gone.
    report.progressContext = this;
    // The lambda captures nothing, so that it can serve as a plain function pointer; the object
    // comes back through context.
    report.progress = [](void* context, MakeStage stage, MakeStep step, const MakeReport& r) {
        KeptReport* k = (KeptReport*)context;
        (makeStepIsMessage(step) ? k->err : k->out) += makeStepText(stage, step, r);
    };
}
