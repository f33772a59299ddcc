#include "make/ply_reader.h"

#include "encoding/format.h"
#include "make/text_match.h"
#include "platform/large_memory.h"

#include <sys/stat.h>

#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const int kLineLimit = 255;  // at most 254 characters a read, newline kept
const size_t kBlock = 1 << 20;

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

    // Makes k contiguous bytes available at buffer + pos; false on a short file.
    bool need(size_t k) {
        if (end - pos >= k) return true;
        if (k > capacity) return false;
        std::memmove(buffer, buffer + pos, end - pos);
        end -= pos;
        pos = 0;
        while (end < k) {
            size_t got = std::fread(buffer + end, 1, capacity - end, file);
            if (got == 0) return false;
            end += got;
        }
        return true;
    }
    bool atEnd() { return pos == end && std::fgetc(file) == EOF; }
};

// Grows *array (of elemSize bytes each) to hold at least need elements, at
// most max; false when out of memory.
bool reserve(void** array, size_t* capacity, size_t need, size_t max, size_t elemSize) {
    if (need <= *capacity) return true;
    size_t grown = *capacity + *capacity / 2 + 1024;
    if (grown < need) grown = need;
    if (grown > max) grown = max;
    void* p = std::realloc(*array, grown * elemSize);
    if (!p) return false;
    prefaultArray((char*)p + *capacity * elemSize, (grown - *capacity) * elemSize);
    *array = p;
    *capacity = grown;
    return true;
}

enum Mode { NONE, FACES, STRIPS };

struct Reader {
    FILE* file = nullptr;
    char line[256];
    long long remaining = -1;  // body bytes after the header, -1 when unknown

    bool nextLine() { return std::fgets(line, kLineLimit, file) != nullptr; }
};

}  // namespace

bool readPly(const char* path, int* vertexCount, TreeNode** vertices, int* triangleCount, Triangle** triangles,
             bool* hasColors, std::string* comments) {
    *hasColors = false;
    *vertexCount = 0;
    *triangleCount = 0;
    *vertices = nullptr;
    *triangles = nullptr;

    Reader rd;
    struct stat st;
    if (stat(path, &st) == 0 && S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "Can't open plyfile %s\n", path);
        return false;
    }
    rd.file = std::fopen(path, "rb");
    if (!rd.file) {
        std::fprintf(stderr, "Can't open plyfile %s\n", path);
        return false;
    }
    std::printf("Reading %s...\n", path);
    std::fflush(stdout);

    if (!rd.nextLine() || std::strncmp(rd.line, "ply", 3) != 0) {
        std::fclose(rd.file);
        std::fprintf(stderr, "Not a ply file.\n");
        return false;
    }
    if (!rd.nextLine()) {
        std::fclose(rd.file);
        std::fprintf(stderr, "Error reading plyfile.\n");
        return false;
    }
    if (!startsWithNoCase(rd.line, "format binary_big_endian 1.0")) {
        std::fclose(rd.file);
        std::fprintf(stderr, "Can only read binary big-endian ply files.\n");
        return false;
    }

    TreeNode* verts = nullptr;
    Triangle* tris = nullptr;
    int32_t* strip = nullptr;
    uint8_t* block = nullptr;
    int nv = 0, nt = 0;
    bool colors = false;
    size_t extraBytes = 0, colorOffset = 0;
    Mode mode = NONE;
    int declaredFaces = 0;
    BlockReader in = {};

    // Header.
    for (;;) {
        if (!rd.nextLine()) goto fail;
        if (startsWithNoCase(rd.line, "obj_info")) continue;
        if (startsWithNoCase(rd.line, "comment")) {
            if (std::strlen(rd.line) > 8) comments->append(rd.line + 8);
            continue;
        }
        int m = matchCountLine(rd.line, "element", "vertex", &nv);
        if (m == 0) {
            std::fprintf(stderr, "Expected \"element vertex\"\n");
            goto fail;
        }
        if (m < 0 || nv < 0) goto fail;
        break;
    }
    for (const char* axis : {"x", "y", "z"}) {
        char want[32];
        std::snprintf(want, sizeof want, "property float %s", axis);
        if (!rd.nextLine()) goto fail;
        if (!startsWithNoCase(rd.line, want)) {
            std::fprintf(stderr, "Expected \"%s\"\n", want);
            goto fail;
        }
    }
    for (;;) {
        if (!rd.nextLine()) goto fail;
        if (!startsWithNoCase(rd.line, "property")) break;
        size_t size;
        if (startsWithNoCase(rd.line, "property char") || startsWithNoCase(rd.line, "property uchar"))
            size = 1;
        else if (startsWithNoCase(rd.line, "property int") || startsWithNoCase(rd.line, "property uint") ||
                 startsWithNoCase(rd.line, "property float"))
            size = 4;
        else {
            std::fprintf(stderr, "Unsupported vertex property: %s\n", rd.line);
            goto fail;
        }
        if (startsWithNoCase(rd.line, "property uchar diffuse_red")) {
            colors = true;
            colorOffset = extraBytes;
        }
        extraBytes += size;
    }
    {
        int m = matchCountLine(rd.line, "element", "face", &declaredFaces);
        if (m != 0) {
            if (m < 0 || declaredFaces < 0) goto fail;
            mode = FACES;
            if (!rd.nextLine() || !startsWithNoCase(rd.line, "property list uchar int vertex_indices")) goto fail;
            if (!rd.nextLine()) goto fail;
        } else if (startsWithNoCase(rd.line, "element tristrips 1")) {
            mode = STRIPS;
            if (!rd.nextLine() || !startsWithNoCase(rd.line, "property list int int vertex_indices")) goto fail;
            if (!rd.nextLine()) goto fail;
        }
    }
    if (!startsWithNoCase(rd.line, "end_header")) {
        std::fprintf(stderr, "Expected \"end_header\"\n");
        goto fail;
    }
    *hasColors = colors;

    {
        struct stat fs;
        long headerEnd = std::ftell(rd.file);
        if (fstat(fileno(rd.file), &fs) == 0 && S_ISREG(fs.st_mode) && headerEnd >= 0)
            rd.remaining = (long long)fs.st_size - headerEnd;
    }
    {
        const size_t vertexSize = 12 + extraBytes;
        size_t capacity = vertexSize * 2 > kBlock ? vertexSize * 2 : kBlock;
        block = (uint8_t*)std::malloc(capacity);
        if (!block) goto fail;
        in = {rd.file, block, capacity, 0, 0};

        std::printf(" Reading %d vertices... ", nv);
        std::fflush(stdout);
        // A declared count the file cannot hold fails before any large allocation.
        if (rd.remaining >= 0 && (long long)nv * (long long)vertexSize > rd.remaining) goto fail;
        // Of a stream of unknown length the array grows as vertices arrive.
        size_t vertexCapacity = 0;
        if (!reserve((void**)&verts, &vertexCapacity, rd.remaining >= 0 || nv < (1 << 20) ? (size_t)nv + 1 : (1 << 20),
                     (size_t)nv + 1, sizeof(TreeNode)))
            goto fail;
        const bool colorInRecord = colors && colorOffset + 2 < extraBytes;
        for (int i = 0; i < nv;) {
            if (!in.need(vertexSize)) goto fail;
            size_t avail = (in.end - in.pos) / vertexSize;
            if (avail > (size_t)(nv - i)) avail = (size_t)(nv - i);
            if (!reserve((void**)&verts, &vertexCapacity, (size_t)i + avail, (size_t)nv + 1, sizeof(TreeNode))) goto fail;
            const uint8_t* p = in.buffer + in.pos;
            for (size_t k = 0; k < avail; k++, i++, p += vertexSize) {
                TreeNode& v = verts[i];
                v.center = {readF32BE(p), readF32BE(p + 4), readF32BE(p + 8)};
                if (colors) {
                    // The two bytes after the red one are green and blue; bytes
                    // past the end of the record read as 0.
                    const uint8_t* c = p + 12 + colorOffset;
                    v.r = c[0];
                    v.g = colorInRecord || colorOffset + 1 < extraBytes ? c[1] : 0;
                    v.b = colorInRecord ? c[2] : 0;
                }
            }
            in.pos += avail * vertexSize;
        }
        std::printf("Done.\n");
        std::fflush(stdout);

        if (mode == STRIPS) {
            std::printf(" Reading triangle strips... ");
            std::fflush(stdout);
            if (!in.need(4)) goto fail;
            int32_t n = (int32_t)readU32BE(in.buffer + in.pos);
            in.pos += 4;
            if (n < 0) goto fail;
            if (rd.remaining >= 0 && (long long)n * 4 > rd.remaining) goto fail;
            size_t stripCapacity = 0;
            const size_t stripMax = (size_t)n + 1;
            if (!reserve((void**)&strip, &stripCapacity, rd.remaining >= 0 || n < (1 << 20) ? stripMax : (1 << 20), stripMax,
                         sizeof(int32_t)))
                goto fail;
            for (int32_t i = 0; i < n;) {
                if (!in.need(4)) goto fail;
                size_t avail = (in.end - in.pos) / 4;
                if (avail > (size_t)(n - i)) avail = (size_t)(n - i);
                if (!reserve((void**)&strip, &stripCapacity, (size_t)i + avail, stripMax, sizeof(int32_t))) goto fail;
                const uint8_t* p = in.buffer + in.pos;
                for (size_t k = 0; k < avail; k++, i++, p += 4) {
                    int32_t e = (int32_t)readU32BE(p);
                    if (e < -1 || e >= nv) goto fail;
                    strip[i] = e;
                }
                in.pos += avail * 4;
            }
            std::printf("Done.\n");
            std::fflush(stdout);
            if (n >= 4) {
                std::printf("Unpacking triangle strips... ");
                std::fflush(stdout);
                long long count = 0;
                int run = 0;
                for (int32_t i = 0; i < n; i++) {
                    run = strip[i] == -1 ? 0 : run + 1;
                    if (run >= 3) count++;
                }
                nt = (int)count;  // at most n - 2
                std::printf("%d triangles... ", nt);
                std::fflush(stdout);
                tris = (Triangle*)std::malloc(sizeof(Triangle) * (size_t)(nt > 0 ? nt : 1));
                if (!tris) goto fail;
                prefaultArray(tris, sizeof(Triangle) * (size_t)nt);
                run = 0;
                int t = 0;
                for (int32_t b = 0; b < n; b++) {
                    run = strip[b] == -1 ? 0 : run + 1;
                    if (run < 3) continue;
                    if (run & 1)
                        tris[t++] = {{strip[b - 2], strip[b - 1], strip[b]}};
                    else
                        tris[t++] = {{strip[b - 1], strip[b - 2], strip[b]}};
                }
                std::printf("Done.\n");
                std::fflush(stdout);
            }
            std::free(strip);
            strip = nullptr;
        } else if (mode == FACES) {
            std::printf(" Reading %d faces... ", declaredFaces);
            std::fflush(stdout);
            // Faces need at least one byte each; polygons may add triangles, so
            // the array grows when it must.
            size_t capacity3 = (size_t)declaredFaces;
            if (rd.remaining >= 0 && (long long)capacity3 > rd.remaining / 13 + 1) capacity3 = (size_t)(rd.remaining / 13 + 1);
            if (rd.remaining < 0 && capacity3 > (1 << 20)) capacity3 = 1 << 20;
            size_t cap = 0;
            if (!reserve((void**)&tris, &cap, capacity3 > 0 ? capacity3 : 1, (size_t)INT_MAX, sizeof(Triangle))) goto fail;
            const uint32_t limit = (uint32_t)nv;
            size_t t = 0;
            for (int f = 0; f < declaredFaces; f++) {
                if (!in.need(13)) {
                    // A short final face may still be a valid polygon of fewer
                    // corners; fall back to the general path.
                    if (!in.need(1)) goto fail;
                }
                const uint8_t* p = in.buffer + in.pos;
                int corners = p[0];
                if (corners == 3) {
                    if (in.end - in.pos < 13) goto fail;
                    uint32_t a = readU32BE(p + 1), b = readU32BE(p + 5), c = readU32BE(p + 9);
                    if (a >= limit || b >= limit || c >= limit) goto fail;
                    if (t == cap && !reserve((void**)&tris, &cap, t + 1, (size_t)INT_MAX, sizeof(Triangle))) goto fail;
                    tris[t++] = {{(int32_t)a, (int32_t)b, (int32_t)c}};
                    in.pos += 13;
                    continue;
                }
                std::fprintf(stderr, "Non-triangle found in mesh.\n");
                in.pos += 1;
                if (!in.need((size_t)corners * 4)) goto fail;
                p = in.buffer + in.pos;
                for (int k = 0; k < corners; k++)
                    if (readU32BE(p + 4 * k) >= limit) goto fail;
                // A polygon becomes the fan (i0, ik, ik+1).
                for (int k = 1; k + 1 < corners; k++) {
                    if (t >= (size_t)INT_MAX) goto fail;
                    if (t == cap && !reserve((void**)&tris, &cap, t + 1, (size_t)INT_MAX, sizeof(Triangle))) goto fail;
                    tris[t++] = {{(int32_t)readU32BE(p), (int32_t)readU32BE(p + 4 * k), (int32_t)readU32BE(p + 4 * k + 4)}};
                }
                in.pos += (size_t)corners * 4;
            }
            nt = (int)t;
            std::printf("Done.\n");
            std::fflush(stdout);
        } else {
            std::printf("Done.\n");
            std::fflush(stdout);
        }
    }

    if (!in.atEnd()) std::fprintf(stderr, "Warning: ignored excess garbage at end of ply file.\n");
    std::fclose(rd.file);
    std::free(block);
    *vertexCount = nv;
    *vertices = verts;
    *triangleCount = nt;
    *triangles = tris;
    return true;

fail:
    std::fclose(rd.file);
    std::fprintf(stderr, "Error reading plyfile.\n");
    std::free(verts);
    std::free(tris);
    std::free(strip);
    std::free(block);
    *hasColors = false;
    return false;
}
