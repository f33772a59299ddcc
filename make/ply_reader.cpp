#include "make/ply_reader.h"

#include "encoding/format.h"
#include "make/make_report.h"
#include "make/text_match.h"
#include "make/worker_pool.h"
#include "platform/file_read_at.h"
#include "platform/large_memory.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

void PlyMesh::clear() {
    std::free(vertices);
    std::free(triangles);
    vertices = nullptr;
    triangles = nullptr;
    vertexCount = triangleCount = 0;
    hasColors = false;
    comments.clear();
    prep = MeshPrepState();
}

TreeNode* PlyMesh::takeVertices() {
    TreeNode* v = vertices;
    vertices = nullptr;
    return v;
}

Triangle* PlyMesh::takeTriangles() {
    Triangle* t = triangles;
    triangles = nullptr;
    return t;
}

namespace {

const size_t kBlock = 1 << 20;
// Of a stream of unknown length an array starts at this many elements and
// grows as they arrive.
const size_t kStreamStart = 1 << 20;
const size_t kFaceBytes = 13;  // corner count, then three indices
// With threads the body comes in larger blocks, decoded in pieces of at
// least this many records (8 MB: still two pieces a thread at 4 threads).
const size_t kPoolBlock = 8 << 20;
const size_t kPieceRecords = 1 << 16;
// A thread's share of a block read from a regular file is at least this.
const size_t kReadPiece = 1 << 20;

// Pieces of at least kPieceRecords for n records; 1 without a pool.
int piecesFor(WorkerPool* pool, size_t n) {
    if (!pool || pool->threads() == 1) return 1;
    size_t k = n / kPieceRecords;
    const size_t most = (size_t)pool->threads() * 2;
    return k < 1 ? 1 : k > most ? (int)most : (int)k;
}

// Maps the pages of a new block, on all threads when it is large: a page's
// first write costs the most in reading the body.
void prefaultOn(WorkerPool* pool, char* p, size_t bytes) {
    const int pieces = pool && bytes >= ((size_t)8 << 20) ? pool->threads() : 1;
    runTasks(pool, pieces, [&](int i) {
        const size_t a = partBegin(0, bytes, i, pieces) & ~(size_t)0xFFFFF,
                     b = i + 1 == pieces ? bytes : partBegin(0, bytes, i + 1, pieces) & ~(size_t)0xFFFFF;
        prefaultArray(p + a, b - a);
    });
}

const char* skipSpace(const char* s) {
    while (std::isspace((unsigned char)*s)) s++;
    return s;
}

// Matches "<word1> <word2> %d": literal words compared exactly, any white
// space (none included) around them. 1: matched, 0: no match, -1: the number
// does not fit an int.
int matchCountLine(const char* line, const char* word1, const char* word2, int* count) {
    const char* s = skipSpace(line);
    size_t n1 = std::strlen(word1), n2 = std::strlen(word2);
    if (std::strncmp(s, word1, n1) != 0) return 0;
    s = skipSpace(s + n1);
    if (std::strncmp(s, word2, n2) != 0) return 0;
    s = skipSpace(s + n2);
    bool negative = false;
    if (*s == '+' || *s == '-') negative = *s++ == '-';
    if (!std::isdigit((unsigned char)*s)) return 0;
    long long v = 0;
    bool overflow = false;
    for (; std::isdigit((unsigned char)*s); s++) {
        v = v * 10 + (*s - '0');
        if (v > (long long)INT_MAX + 1) overflow = true, v = (long long)INT_MAX + 1;
    }
    if (negative) v = -v;
    if (overflow || v > INT_MAX || v < INT_MIN) return -1;
    *count = (int)v;
    return 1;
}

// Large-block reader over the file that also holds the header; the body is
// decoded straight out of the block.
struct BlockReader {
    FILE* file;
    uint8_t* buffer;
    size_t capacity, pos, end;
    // Of a regular file the block is read at this place, in pieces on the
    // pool; a stream (-1) is read in order.
    long long filePos;
    WorkerPool* pool;

    // Makes k contiguous bytes available at buffer + pos; false on a short file.
    bool need(size_t k) {
        if (end - pos >= k) return true;
        if (k > capacity) return false;
        std::memmove(buffer, buffer + pos, end - pos);
        end -= pos;
        pos = 0;
        while (end < k) {
            const long long got = filePos >= 0 ? readAt(buffer + end, capacity - end)
                                               : (long long)std::fread(buffer + end, 1, capacity - end, file);
            if (got <= 0) return false;
            end += (size_t)got;
        }
        return true;
    }
    // Reads size bytes at filePos, on all threads when there are many: one
    // thread alone copies out of the system's file cache far slower than
    // the memory allows. The pieces count up to the first short one.
    long long readAt(uint8_t* to, size_t size) {
        const int pieces = pool && pool->threads() > 1 && size >= 2 * kReadPiece
                               ? (int)std::min((size_t)pool->threads(), size / kReadPiece)
                               : 1;
        long long got[64];
        const int n = pieces < 64 ? pieces : 64;
        runTasks(pool, n, [&](int q) {
            const size_t a = partBegin(0, size, q, n), b = partBegin(0, size, q + 1, n);
            got[q] = readFileAt(file, (uint64_t)filePos + a, to + a, b - a);
        });
        long long total = 0;
        for (int q = 0; q < n; q++) {
            if (got[q] < 0) return -1;
            total += got[q];
            if ((size_t)got[q] < partBegin(0, size, q + 1, n) - partBegin(0, size, q, n)) break;
        }
        filePos += total;
        return total;
    }
    // Whole records of size bytes available now, at most limit; 0 on a short file.
    size_t records(size_t size, size_t limit) {
        if (!need(size)) return 0;
        size_t n = (end - pos) / size;
        return n < limit ? n : limit;
    }
    bool atEnd() {
        if (pos != end) return false;
        if (filePos < 0) return std::fgetc(file) == EOF;
        uint8_t byte;
        return readFileAt(file, (uint64_t)filePos, &byte, 1) == 0;
    }
};

// Says that the reader ran out of memory and how much it asked for, and
// notes it, so that it is not called a read error as well.
void reportNoMemory(size_t bytes, bool* noted, MakeReport* report) {
    reportFailure(report, MAKE_READ, "Not enough memory to read the mesh: it needed a block of %.1f MB.",
                  (double)bytes / 1e6);
    if (noted) *noted = true;
}

// A malloc'd array that grows as elements arrive and frees itself unless
// released.
template <class T>
struct GrowingArray {
    T* data = nullptr;
    size_t capacity = 0;
    WorkerPool* pool = nullptr;
    bool* outOfMemory = nullptr;  // set when an allocation fails
    MakeReport* report = nullptr;  // told when an allocation fails

    explicit GrowingArray(WorkerPool* p = nullptr, bool* noMemory = nullptr, MakeReport* r = nullptr)
        : pool(p), outOfMemory(noMemory), report(r) {}
    GrowingArray(const GrowingArray&) = delete;
    GrowingArray& operator=(const GrowingArray&) = delete;
    ~GrowingArray() { std::free(data); }

    // Grows to hold at least need elements, at most max; false when out of
    // memory.
    bool reserve(size_t need, size_t max) {
        if (need <= capacity) return true;
        size_t grown = capacity + capacity / 2 + 1024;
        if (grown < need) grown = need;
        if (grown > max) grown = max;
        void* p = std::realloc(data, grown * sizeof(T));
        if (!p) {
            reportNoMemory(grown * sizeof(T), outOfMemory, report);
            return false;
        }
        adviseLargePages(p, grown * sizeof(T));
        prefaultOn(pool, (char*)p + capacity * sizeof(T), (grown - capacity) * sizeof(T));
        data = (T*)p;
        capacity = grown;
        return true;
    }
    // A first size for count elements, which a stream may not hold.
    bool reserveFirst(size_t count, size_t max, bool sizeKnown) {
        return reserve(sizeKnown || count < kStreamStart ? count : kStreamStart, max);
    }
    T* release() {
        T* p = data;
        data = nullptr;
        capacity = 0;
        return p;
    }
};

// The faces' destination: the growing array, or, with blocks, an array of
// fixed size that is handed on whenever it is full.
struct TriangleOut {
    GrowingArray<Triangle>* tris;
    const TriangleBlocks* blocks;
    TreeNode* vertices;
    int vertexCount;
    size_t handed = 0;  // triangles handed on before those in the array
    bool stopped = false;

    // Room for one more triangle at t (which may become 0).
    bool room(size_t* t, size_t max) {
        if (*t < tris->capacity) return true;
        if (!blocks) return handed + *t < max && tris->reserve(*t + 1, max);
        if (!flush(t)) return false;
        return true;
    }
    bool flush(size_t* t) {
        if (blocks && *t > 0) {
            if (!(*blocks)(vertices, vertexCount, tris->data, (int)*t)) return stopped = true, false;
            handed += *t;
            *t = 0;
        }
        return true;
    }
};

// Triangles a block holds when they are handed on: 6 MB, little beside the
// vertices of a small mesh, and few enough blocks that the threads seldom
// wait for each other (measured against 3 and 12 MB).
const size_t kTriangleBlock = 1 << 19;

// The sized type names of PLY and the classic names they stand for: each is
// read exactly as its twin, sizes, colours and refusals alike.
const char* const kSizedTypes[][2] = {
    {"int8", "char"},   {"uint8", "uchar"},   {"int16", "short"},   {"uint16", "ushort"},
    {"int32", "int"},   {"uint32", "uint"},   {"float32", "float"}, {"float64", "double"},
};

bool equalsNoCase(const char* word, size_t n, const char* name) {
    return std::strlen(name) == n && startsWithNoCase(word, name);
}

// line with the sized type names of a property line replaced by their
// classic twins, everything else (spacing, case, the property name) as it
// stands; other lines as they are.
void classicTypes(const std::string& line, std::string* out) {
    out->clear();
    const char* s = line.c_str();
    int word = 0;
    bool list = false;
    while (*s) {
        const char* blank = s;
        while (*s && std::isspace((unsigned char)*s)) s++;
        out->append(blank, (size_t)(s - blank));
        const char* w = s;
        while (*s && !std::isspace((unsigned char)*s)) s++;
        const size_t n = (size_t)(s - w);
        if (n == 0) break;
        word++;
        if (word == 1 && !equalsNoCase(w, n, "property")) {
            *out = line.c_str();
            return;
        }
        if (word == 2) list = equalsNoCase(w, n, "list");
        const bool typeWord = list ? word == 3 || word == 4 : word == 2;
        const char* twin = nullptr;
        if (typeWord)
            for (const auto& t : kSizedTypes)
                if (equalsNoCase(w, n, t[0])) twin = t[1];
        if (twin)
            out->append(twin);
        else
            out->append(w, n);
    }
}

// The header's state: the open file and the line at hand. Closes the file.
struct PlyFile {
    FILE* file = nullptr;
    // The line at hand as read, its newline kept, whatever its length; and
    // as matched, with classic type names. Read as C strings, so a NUL ends
    // either.
    std::string read, typed;
    const char* line = "";

    PlyFile() = default;
    PlyFile(const PlyFile&) = delete;
    PlyFile& operator=(const PlyFile&) = delete;
    ~PlyFile() {
        if (file) std::fclose(file);
    }

    bool nextLine() {
        read.clear();
        int c;
        while ((c = std::getc(file)) != EOF) {
            read.push_back((char)c);
            if (c == '\n') break;
        }
        classicTypes(read, &typed);
        line = read.c_str();
        return !read.empty();
    }
    bool nextLineStartsWith(const char* keyword) { return nextLine() && startsWithNoCase(typed.c_str(), keyword); }
};

// The body's state, which its parts share: the block reader over the rest
// of the file and the size of that rest. Frees the block. Kept apart from
// PlyFile and its line buffers, so that the body loops can keep the block
// reader's fields in registers.
struct PlyBody {
    BlockReader in = {};
    long long remaining = -1;  // body bytes after the header, -1 when unknown
    WorkerPool* pool = nullptr;
    bool outOfMemory = false;  // a failure was an allocation's, already reported
    MakeReport* report = nullptr;

    PlyBody() = default;
    PlyBody(const PlyBody&) = delete;
    PlyBody& operator=(const PlyBody&) = delete;
    ~PlyBody() { std::free(in.buffer); }

    bool sizeKnown() const { return remaining >= 0; }
    // Whether count elements of size bytes may be in the body.
    bool mayHold(long long count, long long size) const { return remaining < 0 || count * size <= remaining; }
};

// Opens the file and checks its first two lines; a failure prints its own
// message only.
bool openPly(const char* path, PlyFile* f, MakeReport* report) {
    struct stat st;
    if (stat(path, &st) == 0 && S_ISDIR(st.st_mode)) return reportFailure(report, MAKE_READ, "Can't open plyfile %s", path);
    f->file = std::fopen(path, "rb");
    if (!f->file) return reportFailure(report, MAKE_READ, "Can't open plyfile %s", path);
    if (report) report->path = path;
    reportStep(report, MAKE_READ, MAKE_STARTS);
    if (!f->nextLine() || std::strncmp(f->line, "ply", 3) != 0) return reportFailure(report, MAKE_READ, "Not a ply file.");
    if (!f->nextLine()) return reportFailure(report, MAKE_READ, "Error reading plyfile.");
    if (!startsWithNoCase(f->line, "format binary_big_endian 1.0"))
        return reportFailure(report, MAKE_READ, "Can only read binary big-endian ply files.");
    return true;
}

// Comments, then the vertex count.
bool readVertexElement(PlyFile* f, PlyLayout* layout, std::string* comments, MakeReport* report) {
    for (;;) {
        if (!f->nextLine()) return false;
        if (startsWithNoCase(f->line, "obj_info")) continue;
        if (startsWithNoCase(f->line, "comment")) {
            if (std::strlen(f->line) > 8) comments->append(f->line + 8);
            layout->commentLines.append(f->line);
            continue;
        }
        int m = matchCountLine(f->line, "element", "vertex", &layout->vertexCount);
        if (m == 0) return reportFailure(report, MAKE_READ, "Expected \"element vertex\"");
        return m > 0 && layout->vertexCount >= 0;
    }
}

// Whether line declares a property named name: the name is the last word.
bool declaresName(const char* line, const char* name) {
    size_t n = std::strlen(line);
    while (n > 0 && std::isspace((unsigned char)line[n - 1])) n--;
    const size_t k = std::strlen(name);
    return n > k && std::strncmp(line + n - k, name, k) == 0 && std::isspace((unsigned char)line[n - k - 1]);
}

// x, y and z, then the extra properties; leaves the first line after them
// at hand.
bool readVertexProperties(PlyFile* f, PlyLayout* layout, const char* markName, MakeReport* report) {
    for (const char* axis : {"x", "y", "z"}) {
        const std::string want = std::string("property float ") + axis;
        if (!f->nextLine()) return false;
        if (!startsWithNoCase(f->typed.c_str(), want.c_str()))
            return reportFailure(report, MAKE_READ, "Expected \"%s\"", want.c_str());
    }
    for (;;) {
        if (!f->nextLine()) return false;
        const char* line = f->typed.c_str();
        if (!startsWithNoCase(line, "property")) return true;
        size_t size;
        if (startsWithNoCase(line, "property char") || startsWithNoCase(line, "property uchar"))
            size = 1;
        else if (startsWithNoCase(line, "property int") || startsWithNoCase(line, "property uint") ||
                 startsWithNoCase(line, "property float"))
            size = 4;
        else
            return reportFailure(report, MAKE_READ, "Unsupported vertex property: %s", f->line);
        if (startsWithNoCase(line, "property uchar diffuse_red")) {
            layout->colors = true;
            layout->colorOffset = layout->extraBytes;
        }
        if (markName && startsWithNoCase(line, "property uchar") && declaresName(line, markName))
            layout->markOffset = (long long)layout->extraBytes;
        layout->extraProperties.append(f->line);
        layout->extraBytes += size;
    }
}

// The faces or strips element, if any, from the line at hand; then the end of
// the header.
bool readConnectivityElement(PlyFile* f, PlyLayout* layout, MakeReport* report) {
    int m = matchCountLine(f->line, "element", "face", &layout->faceCount);
    if (m != 0) {
        if (m < 0 || layout->faceCount < 0) return false;
        layout->mode = PLY_FACES;
        if (!f->nextLineStartsWith("property list uchar int vertex_indices") || !f->nextLine()) return false;
    } else if (startsWithNoCase(f->line, "element tristrips 1")) {
        layout->mode = PLY_STRIPS;
        if (!f->nextLineStartsWith("property list int int vertex_indices") || !f->nextLine()) return false;
    }
    if (!startsWithNoCase(f->line, "end_header")) return reportFailure(report, MAKE_READ, "Expected \"end_header\"");
    return true;
}

bool readHeader(PlyFile* f, PlyLayout* layout, std::string* comments, const char* markName, MakeReport* report) {
    return readVertexElement(f, layout, comments, report) && readVertexProperties(f, layout, markName, report) &&
           readConnectivityElement(f, layout, report);
}

// The body's size, when the file has one, and the block reader over it.
bool startBody(FILE* file, const PlyLayout& layout, PlyBody* body) {
    struct stat fs;
    long headerEnd = std::ftell(file);
    const bool regular = fstat(fileno(file), &fs) == 0 && S_ISREG(fs.st_mode) && headerEnd >= 0;
    if (regular) body->remaining = (long long)fs.st_size - headerEnd;
    const size_t vertexSize = layout.vertexSize();
    const size_t blockSize = body->pool && body->pool->threads() > 1 ? kPoolBlock : kBlock;
    size_t capacity = vertexSize * 2 > blockSize ? vertexSize * 2 : blockSize;
    uint8_t* block = (uint8_t*)std::malloc(capacity);
    if (!block) {
        reportNoMemory(capacity, &body->outOfMemory, body->report);
        return false;
    }
    body->in = {file, block, capacity, 0, 0, regular ? (long long)headerEnd : -1, body->pool};
    return true;
}

// Where a vertex record keeps its colour. The two bytes after the red one
// are green and blue; bytes past the end of the record read as 0.
struct ColorPlace {
    bool present;
    size_t offset;  // from the record's start
    bool green, blue;
};

// Decodes count vertex records of size bytes from p.
inline void decodeVertices(const uint8_t* p, size_t count, size_t size, ColorPlace color, TreeNode* out) {
    for (size_t k = 0; k < count; k++, p += size) {
        TreeNode& v = out[k];
        v.center = {readF32BE(p), readF32BE(p + 4), readF32BE(p + 8)};
        // Here, where the record is written anyway, instead of in a pass of
        // its own over every vertex.
        v.radius = 0;
        v.normal = {0, 0, 0};
        v.prep = {0, 0};
        if (color.present) {
            const uint8_t* c = p + color.offset;
            v.r = c[0];
            v.g = color.green ? c[1] : 0;
            v.b = color.blue ? c[2] : 0;
        }
    }
}

// marks: when the layout has a mark property, its byte of each vertex.
bool readVertices(PlyBody* body, const PlyLayout& layout, GrowingArray<TreeNode>* verts, uint8_t* marks) {
    const int nv = layout.vertexCount;
    const size_t vertexSize = layout.vertexSize();
    if (body->report) body->report->vertexCount = nv;
    reportStep(body->report, MAKE_READ_VERTICES, MAKE_STARTS);
    // A declared count the file cannot hold fails before any large allocation.
    if (!body->mayHold(nv, (long long)vertexSize)) return false;
    const size_t max = (size_t)nv + 1;
    if (!verts->reserveFirst(max, max, body->sizeKnown())) return false;
    const ColorPlace color = {layout.colors, 12 + layout.colorOffset, layout.colorOffset + 1 < layout.extraBytes,
                              layout.colorOffset + 2 < layout.extraBytes};
    BlockReader& in = body->in;
    for (int i = 0; i < nv;) {
        const size_t avail = in.records(vertexSize, (size_t)(nv - i));
        if (avail == 0 || !verts->reserve((size_t)i + avail, max)) return false;
        const int pieces = piecesFor(body->pool, avail);
        const uint8_t* from = in.buffer + in.pos;
        TreeNode* to = verts->data + i;
        runTasks(body->pool, pieces, [&](int q) {
            const size_t a = partBegin(0, avail, q, pieces), b = partBegin(0, avail, q + 1, pieces);
            decodeVertices(from + a * vertexSize, b - a, vertexSize, color, to + a);
        });
        if (marks)
            for (size_t k = 0; k < avail; k++) marks[(size_t)i + k] = from[k * vertexSize + 12 + (size_t)layout.markOffset];
        i += (int)avail;
        in.pos += avail * vertexSize;
    }
    reportStep(body->report, MAKE_READ_VERTICES, MAKE_ENDS);
    return true;
}

// One triangle for every entry that ends a run of three or more; all of a
// strip's triangles get the same orientation.
bool unpackStrips(const int32_t* strip, int32_t n, GrowingArray<Triangle>* tris, size_t* count, MakeReport* report) {
    long long total = 0;
    int run = 0;
    for (int32_t i = 0; i < n; i++) {
        run = strip[i] == -1 ? 0 : run + 1;
        if (run >= 3) total++;
    }
    const int nt = (int)total;  // at most n - 2
    if (report) report->stripTriangles = nt;
    reportStep(report, MAKE_UNPACK_STRIPS, MAKE_STARTS);
    const size_t size = (size_t)(nt > 0 ? nt : 1);
    if (!tris->reserve(size, size)) return false;
    Triangle* out = tris->data;
    run = 0;
    int t = 0;
    for (int32_t b = 0; b < n; b++) {
        run = strip[b] == -1 ? 0 : run + 1;
        if (run < 3) continue;
        if (run & 1)
            out[t++] = {{strip[b - 2], strip[b - 1], strip[b]}};
        else
            out[t++] = {{strip[b - 1], strip[b - 2], strip[b]}};
    }
    *count = (size_t)nt;
    reportStep(report, MAKE_UNPACK_STRIPS, MAKE_ENDS);
    return true;
}

bool readStrips(PlyBody* body, int nv, GrowingArray<Triangle>* tris, size_t* count) {
    reportStep(body->report, MAKE_READ_STRIPS, MAKE_STARTS);
    BlockReader& in = body->in;
    if (!in.need(4)) return false;
    const int32_t n = (int32_t)readU32BE(in.buffer + in.pos);
    in.pos += 4;
    if (n < 0 || !body->mayHold(n, 4)) return false;
    GrowingArray<int32_t> strip(nullptr, &body->outOfMemory, body->report);
    const size_t max = (size_t)n + 1;
    if (!strip.reserveFirst(max, max, body->sizeKnown())) return false;
    for (int32_t i = 0; i < n;) {
        const size_t avail = in.records(4, (size_t)(n - i));
        if (avail == 0 || !strip.reserve((size_t)i + avail, max)) return false;
        const uint8_t* p = in.buffer + in.pos;
        int32_t* out = strip.data;
        for (size_t k = 0; k < avail; k++, i++, p += 4) {
            int32_t e = (int32_t)readU32BE(p);
            if (e < -1 || e >= nv) return false;
            out[i] = e;
        }
        in.pos += avail * 4;
    }
    reportStep(body->report, MAKE_READ_STRIPS, MAKE_ENDS);
    *count = 0;
    return n < 4 || unpackStrips(strip.data, n, tris, count, body->report);
}

// Decodes up to n faces from p while they are triangles into out; false at
// an index out of range. *done: the faces decoded.
inline bool decodeTriangles(const uint8_t* p, size_t n, uint32_t limit, Triangle* out, size_t* done) {
    size_t k = 0;
    for (; k < n && p[0] == 3; k++, p += kFaceBytes) {
        const uint32_t a = readU32BE(p + 1), b = readU32BE(p + 5), c = readU32BE(p + 9);
        if (a >= limit || b >= limit || c >= limit) return false;
        out[k] = {{(int32_t)a, (int32_t)b, (int32_t)c}};
    }
    *done = k;
    return true;
}

// decodeTriangles in pieces. Each piece stops where the one-thread loop
// would, had it got there; the first piece that stops decides for all.
bool decodeTrianglesOn(WorkerPool* pool, const uint8_t* p, size_t n, uint32_t limit, Triangle* out, size_t* done) {
    const int pieces = piecesFor(pool, n);
    if (pieces == 1) return decodeTriangles(p, n, limit, out, done);
    struct PieceResult {
        bool ok;
        size_t done;
    } results[512];
    runTasks(pool, pieces, [&](int q) {
        const size_t a = partBegin(0, n, q, pieces), b = partBegin(0, n, q + 1, pieces);
        results[q].ok = decodeTriangles(p + a * kFaceBytes, b - a, limit, out + a, &results[q].done);
    });
    size_t total = 0;
    for (int q = 0; q < pieces; q++) {
        const size_t size = partBegin(0, n, q + 1, pieces) - partBegin(0, n, q, pieces);
        if (!results[q].ok) return false;
        total += results[q].done;
        if (results[q].done < size) break;
    }
    *done = total;
    return true;
}

bool readFaces(PlyBody* body, const PlyLayout& layout, TriangleOut* dest, size_t* count) {
    GrowingArray<Triangle>* tris = dest->tris;
    const int declared = layout.faceCount;
    if (body->report) body->report->faceCount = declared;
    reportStep(body->report, MAKE_READ_FACES, MAKE_STARTS);
    // Faces need at least one byte each; polygons may add triangles, so the
    // array grows when it must.
    size_t first = (size_t)declared;
    if (body->sizeKnown() && (long long)first > body->remaining / (long long)kFaceBytes + 1)
        first = (size_t)(body->remaining / (long long)kFaceBytes + 1);
    if (!body->sizeKnown() && first > kStreamStart) first = kStreamStart;
    const size_t max = (size_t)INT_MAX;
    if (dest->blocks && first > kTriangleBlock) first = kTriangleBlock;
    if (!tris->reserve(first > 0 ? first : 1, dest->blocks ? first : max)) return false;
    const uint32_t limit = (uint32_t)layout.vertexCount;
    BlockReader& in = body->in;
    size_t t = 0;
    for (int face = 0; face < declared; face++) {
        // The common case first: the triangles that stand whole in the block
        // and fit the array.
        size_t n = (in.end - in.pos) / kFaceBytes, done;
        if (n > (size_t)(declared - face)) n = (size_t)(declared - face);
        if (n > tris->capacity - t) n = tris->capacity - t;
        if (!decodeTrianglesOn(body->pool, in.buffer + in.pos, n, limit, tris->data + t, &done)) return false;
        t += done;
        in.pos += done * kFaceBytes;
        face += (int)done;
        if (face == declared) break;
        if (done == n && t == tris->capacity && dest->blocks) {
            // The block is full: hand it on and go on with the fast path.
            if (!dest->flush(&t)) return false;
            face--;
            continue;
        }
        // One face by the general path. A short final face may still be a
        // valid polygon of fewer corners.
        if (!in.need(kFaceBytes) && !in.need(1)) return false;
        const uint8_t* p = in.buffer + in.pos;
        const int corners = p[0];
        if (corners == 3) {
            if (in.end - in.pos < kFaceBytes) return false;
            uint32_t a = readU32BE(p + 1), b = readU32BE(p + 5), c = readU32BE(p + 9);
            if (a >= limit || b >= limit || c >= limit) return false;
            if (!dest->room(&t, max)) return false;
            tris->data[t++] = {{(int32_t)a, (int32_t)b, (int32_t)c}};
            in.pos += kFaceBytes;
            continue;
        }
        reportWarning(body->report, MAKE_READ_FACES, "Non-triangle found in mesh.");
        in.pos += 1;
        if (!in.need((size_t)corners * 4)) return false;
        p = in.buffer + in.pos;
        for (int k = 0; k < corners; k++)
            if (readU32BE(p + 4 * k) >= limit) return false;
        // A polygon becomes the fan (i0, ik, ik+1).
        for (int k = 1; k + 1 < corners; k++) {
            if (dest->handed + t >= max) return false;
            if (!dest->room(&t, max)) return false;
            tris->data[t++] = {{(int32_t)readU32BE(p), (int32_t)readU32BE(p + 4 * k), (int32_t)readU32BE(p + 4 * k + 4)}};
        }
        in.pos += (size_t)corners * 4;
    }
    *count = dest->handed + t;
    if (!dest->flush(&t)) return false;
    reportStep(body->report, MAKE_READ_FACES, MAKE_ENDS);
    return true;
}

bool readConnectivity(PlyBody* body, const PlyLayout& layout, TriangleOut* dest, size_t* count) {
    *count = 0;
    switch (layout.mode) {
        case PLY_FACES:
            return readFaces(body, layout, dest, count);
        case PLY_STRIPS: {
            // Strips are unpacked whole, then handed on as one block.
            size_t t = 0;
            if (!readStrips(body, layout.vertexCount, dest->tris, count)) return false;
            t = *count;
            return dest->flush(&t);
        }
        case PLY_NO_FACES:
            break;
    }
    reportStep(body->report, MAKE_NO_FACES, MAKE_STARTS);
    reportStep(body->report, MAKE_NO_FACES, MAKE_ENDS);
    return true;
}

}  // namespace

bool readPly(const char* path, PlyMesh* mesh, WorkerPool* pool, PlyVertexMarks* marks, const TriangleBlocks* blocks,
             MakeReport* report) {
    mesh->clear();
    if (marks) {
        std::free(marks->values);
        marks->values = nullptr;
    }
    PlyFile f;
    if (!openPly(path, &f, report)) return false;
    PlyLayout layout;
    PlyBody body;
    body.pool = pool;
    body.report = report;
    GrowingArray<TreeNode> verts(pool, &body.outOfMemory, report);
    GrowingArray<Triangle> tris(pool, &body.outOfMemory, report);
    GrowingArray<uint8_t> markBytes(nullptr, &body.outOfMemory, report);
    size_t triangleCount = 0;
    bool ok = readHeader(&f, &layout, &mesh->comments, marks ? marks->name : nullptr, report) &&
              startBody(f.file, layout, &body);
    const bool marked = ok && marks && layout.markOffset >= 0;
    if (marked) {
        const size_t n = (size_t)layout.vertexCount + 1;
        ok = body.mayHold(layout.vertexCount, (long long)layout.vertexSize()) && markBytes.reserve(n, n);
    }
    TriangleOut dest = {&tris, blocks, nullptr, layout.vertexCount};
    if (ok) ok = readVertices(&body, layout, &verts, marked ? markBytes.data : nullptr);
    dest.vertices = verts.data;
    if (!ok || !readConnectivity(&body, layout, &dest, &triangleCount)) {
        if (!body.outOfMemory && !dest.stopped) reportFailure(report, MAKE_READ, "Error reading plyfile.");
        mesh->clear();
        return false;
    }
    if (!body.in.atEnd()) reportWarning(report, MAKE_READ, "Warning: ignored excess garbage at end of ply file.");
    mesh->vertexCount = layout.vertexCount;
    mesh->vertices = verts.release();
    mesh->triangleCount = (int)triangleCount;
    mesh->triangles = blocks ? nullptr : tris.release();
    mesh->hasColors = layout.colors;
    mesh->prep = MeshPrepState::cleared();
    if (marked) marks->values = markBytes.release();
    reportStep(report, MAKE_READ, MAKE_ENDS);
    return true;
}

std::FILE* openPlyHeader(const char* path, PlyLayout* layout, std::string* comments, MakeReport* report) {
    *layout = PlyLayout();
    comments->clear();
    PlyFile f;
    if (!openPly(path, &f, report)) return nullptr;
    if (!readHeader(&f, layout, comments, nullptr, report)) {
        reportFailure(report, MAKE_READ, "Error reading plyfile.");
        comments->clear();
        return nullptr;
    }
    std::FILE* file = f.file;
    f.file = nullptr;
    return file;
}
