// STL, binary or ASCII, its triangles' corners welded into shared vertices
// as they stream in. A file is binary when its size is the one its triangle
// count implies, whatever its header says; otherwise text beginning with
// "solid" is ASCII.
#include <cstring>

#include "convert/readers.h"
#include "convert/weld.h"

namespace {

// The header is 80 bytes of text and a 4-byte count. A triangle is a 12-byte normal, three corners
// of 12 bytes each and 2 bytes that are skipped: 12 + 36 + 2 = 50.
const size_t kBinaryHeader = 84, kBinaryTriangle = 50;

// Built byte by byte, so neither the host's byte order nor the alignment of p matters. The casts
// come before the shifts because a byte of 128 or more shifted by 24 would not fit an int.
uint32_t loadU32LE(const uint8_t* p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

float loadF32LE(const uint8_t* p) {
    uint32_t u = loadU32LE(p);
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

// An exact, lower-case test of the first five letters after any blanks; n - i cannot wrap because
// i stops at n.
bool startsWithSolid(const uint8_t* p, size_t n) {
    size_t i = 0;
    while (i < n && isBlank((char)p[i])) i++;
    return n - i >= 5 && std::memcmp(p + i, "solid", 5) == 0;
}

// A binary header is padded with zero bytes, and the triangle count of any
// file below 16 million triangles has one.
bool looksLikeText(const uint8_t* p, size_t n) {
    // Bytes of 127 and above pass, so a name in UTF-8 or a byte order mark still counts as text.
    for (size_t i = 0; i < n; i++)
        if (p[i] < 32 && p[i] != '\n' && p[i] != '\r' && p[i] != '\t' && p[i] != '\f' && p[i] != '\v') return false;
    return true;
}

// Adds the triangle whose corners are the three points at p.
bool addCorners(Welder* w, Mesh* mesh, const float p[9], ReadReport* report) {
    // 64 bits wide so that a negative result can signal failure beside the full range of indices.
    int64_t v[3];
    for (int k = 0; k < 3; k++)
        if ((v[k] = weldCorner(w, mesh, p + 3 * k)) < 0) {
            // weldCorner's negative result does not say why it failed; a vertex count at the limit
            // tells that case from a lack of memory.
            if (mesh->vertexCount == kMaxMeshCount)
                return failRead(report, "%s: more than %llu vertices: LumvekMake takes no more", report->name,
                                (unsigned long long)kMaxMeshCount);
            return failRead(report, "%s: out of memory", report->name);
        }
    if (mesh->triangleCount == kMaxMeshCount)
        return failRead(report, "%s: more than %llu triangles: LumvekMake takes no more", report->name,
                        (unsigned long long)kMaxMeshCount);
    if (!addTriangle(mesh, (int32_t)v[0], (int32_t)v[1], (int32_t)v[2]))
        return failRead(report, "%s: out of memory", report->name);
    return true;
}

// The header's text up to its first zero byte, without trailing blanks.
void takeHeaderText(Mesh* mesh, const uint8_t* h) {
    // The copy ends at the first byte outside 32 to 126, not just at a zero, and at 80 at the
    // latest, where the triangle count begins.
    size_t n = 0;
    while (n < 80 && h[n] >= 32 && h[n] < 127) n++;
    while (n > 0 && h[n - 1] == ' ') n--;
    if (n > 0) mesh->comments.emplace_back((const char*)h, n);
}

// Needs the 84 header bytes already buffered at in->pos, which readStlMesh has made sure of.
bool readBinary(Input* in, ReadReport* report, Mesh* mesh, Welder* w) {
    const uint32_t count = loadU32LE(in->data + in->pos + 80);
    takeHeaderText(mesh, in->data + in->pos);
    in->pos += kBinaryHeader;
    progressLine(report, " Reading %lu triangles, welding their corners... ", (unsigned long)count);
    // Closed meshes have about half as many vertices as triangles. Of a
    // stream only the data tells how many there are: the arrays grow.
    const size_t room = reserveCount(count, inputLeft(in), kBinaryTriangle);
    // The + 1 keeps the request above zero for a file of no triangles; 1000 triangles make room
    // for 501 vertices.
    if (!reserveTriangles(mesh, room) || !startWeld(w, room / 2 + 1) || !reserveVertices(mesh, room / 2 + 1))
        return failRead(report, "%s: out of memory", report->name);
    float corners[9];
    for (uint32_t t = 0; t < count;) {
        if (!inputNeed(in, kBinaryTriangle))
            return failRead(report, "%s: the file ends in triangle %lu of %lu", report->name, (unsigned long)t,
                            (unsigned long)count);
        // Takes all the whole triangles now buffered in one go; inputNeed has just ensured at
        // least one.
        size_t avail = (in->end - in->pos) / kBinaryTriangle;
        // Without this cap, bytes after the last declared triangle would be read as triangles, and
        // the check for leftover bytes below would miss them.
        if (avail > count - t) avail = count - t;
        const uint8_t* p = in->data + in->pos;
        for (size_t k = 0; k < avail; k++, p += kBinaryTriangle) {
            for (int c = 0; c < 9; c++) corners[c] = loadF32LE(p + 12 + 4 * c);  // after the facet normal
            if (!addCorners(w, mesh, corners, report)) return false;
        }
        in->pos += avail * kBinaryTriangle;
        t += (uint32_t)avail;
    }
    if (!inputAtEnd(in)) warnRead(report, "%s: ignored the bytes after the last triangle", report->name);
    return true;
}

// Words of an ASCII file across its lines, with the line of the last one.
struct Words {
    Input* in;
    ReadReport* report;
    // What is left of the current line. Both start null, an empty range, so the first next()
    // fetches a line.
    const char *p = nullptr, *e = nullptr;
    const char *b = nullptr, *we = nullptr;  // the last word
    // Raised once a line has been read, so it is the 1-based number of the line that b and we come
    // from.
    uint64_t line = 0;
    // Set when next() fails, for unexpected() to choose its message by.
    bool tooLong = false, atEnd = false;

    bool next() {
        while (!nextWord(&p, e, &b, &we)) {
            if (!inputLine(in, &p, &e, &tooLong)) {
                atEnd = !tooLong;
                return false;
            }
            line++;
        }
        return true;
    }
    // The rest of the current line, trimmed.
    std::string restOfLine() {
        while (p < e && isBlank(*p)) p++;
        const char* end = e;
        while (end > p && isBlank(end[-1])) end--;
        std::string s(p, end);
        // Uses up the line, so the next word comes from the following one.
        p = e;
        return s;
    }
    bool unexpected(const char* wanted) {
        // The line that was too long has not been counted yet, hence the + 1.
        if (tooLong) return failRead(report, "%s:%llu: line too long", report->name, (unsigned long long)line + 1);
        return failRead(report, "%s:%llu: expected %s, found %s", report->name, (unsigned long long)line, wanted,
                        atEnd ? "the end of the file" : quoted(b, we).c_str());
    }
    // Case is ignored, so "FACET" passes for "facet". A missing word and a wrong one both end in
    // unexpected().
    bool expect(const char* keyword) { return (next() && wordIsNoCase(b, we, keyword)) || unexpected(keyword); }
    bool number(float* v) {
        if (!next()) return unexpected("a number");
        bool tooLarge;
        if (!parseFloat(b, we, v, &tooLarge))
            return failRead(report, "%s:%llu: %s %s", report->name, (unsigned long long)line,
                            tooLarge ? "a number beyond the range of float:" : "not a number:", quoted(b, we).c_str());
        return true;
    }
};

bool readAscii(Input* in, ReadReport* report, Mesh* mesh, Welder* w) {
    progressLine(report, " Reading triangles, welding their corners... ");
    // ASCII STL declares no triangle count, so the welder starts with a fixed size of 65536.
    if (!startWeld(w, 1 << 16)) return failRead(report, "%s: out of memory", report->name);
    Words words = {in, report};
    if (!words.expect("solid")) return false;
    // Only the first solid's name becomes a comment; the names of later solids are skipped.
    std::string name = words.restOfLine();
    if (!name.empty()) mesh->comments.push_back(name);
    float corners[9], unused;
    for (;;) {
        if (!words.next()) return words.unexpected("facet or endsolid");
        if (wordIsNoCase(words.b, words.we, "endsolid")) {
            // Drops the name that may follow endsolid, which would otherwise be read as the next
            // keyword.
            words.restOfLine();
            // Some writers put several solids in one file.
            if (!words.next()) break;
            if (!wordIsNoCase(words.b, words.we, "solid")) return words.unexpected("solid or the end of the file");
            words.restOfLine();
            continue;
        }
        if (!wordIsNoCase(words.b, words.we, "facet")) return words.unexpected("facet or endsolid");
        // The facet normal must parse as three numbers but is then dropped; the mesh gets only
        // corners.
        if (!words.expect("normal") || !words.number(&unused) || !words.number(&unused) || !words.number(&unused) ||
            !words.expect("outer") || !words.expect("loop"))
            return false;
        // A loop of more than three corners becomes a fan.
        int n = 0;
        for (;;) {
            if (!words.next()) return words.unexpected(n < 3 ? "vertex" : "vertex or endloop");
            // Accepted only after three corners; an earlier endloop is reported as a missing
            // vertex.
            if (n >= 3 && wordIsNoCase(words.b, words.we, "endloop")) break;
            if (!wordIsNoCase(words.b, words.we, "vertex"))
                return words.unexpected(n < 3 ? "vertex" : "vertex or endloop");
            // Corners 0 to 2 fill their own slots and each later one overwrites slot 2.
            float* c = corners + 3 * (n < 3 ? n : 2);
            if (!words.number(c) || !words.number(c + 1) || !words.number(c + 2)) return false;
            if (++n >= 3 && !addCorners(w, mesh, corners, report)) return false;
            // Keeps the first corner and moves the newest into slot 1. For a loop A B C D, ABC is
            // added, C moves to slot 1, D lands in slot 2 and ACD is added.
            if (n >= 3) std::memcpy(corners + 3, corners + 6, 3 * sizeof(float));
        }
        if (!words.expect("endfacet")) return false;
    }
    return true;
}

}  // namespace

bool readStlMesh(Input* in, ReadReport* report, Mesh* mesh) {
    // Falling short of 84 bytes is no failure yet, as a tiny ASCII file can be shorter.
    const bool full = inputNeed(in, kBinaryHeader);
    const size_t have = in->end - in->pos;
    const uint8_t* head = in->data + in->pos;
    const size_t mark = have >= 3 && head[0] == 0xEF && head[1] == 0xBB && head[2] == 0xBF ? 3 : 0;
    const bool solid = startsWithSolid(head + mark, have - mark);
    const int64_t size = inputLeft(in);
    bool binary = false;
    if (full) {
        // Computed in 64 bits because a large count times 50 overflows 32. A count of 12 implies
        // 84 + 600 = 684 bytes.
        const uint64_t implied = kBinaryHeader + (uint64_t)loadU32LE(head + 80) * kBinaryTriangle;
        // Tested before the text, so a binary file whose header begins with "solid" is still read
        // as binary.
        if (size >= 0 && (uint64_t)size == implied)
            binary = true;
        else if (!solid || !looksLikeText(head, have < 512 ? have : 512)) {
            if (size >= 0)
                return failRead(report, "%s: a binary STL of %lu triangles has %llu bytes, not %lld", report->name,
                                (unsigned long)loadU32LE(head + 80), (unsigned long long)implied, (long long)size);
            binary = true;  // of a stream only the end tells
        }
    } else if (!solid) {
        return failRead(report, "%s: not an STL file: too short for a binary one and not beginning with \"solid\"",
                        report->name);
    }
    // Only for text, whose first word must be "solid"; binary offsets count from the file's first
    // byte.
    if (!binary) skipByteOrderMark(in);
    Welder w;
    bool ok = binary ? readBinary(in, report, mesh, &w) : readAscii(in, report, mesh, &w);
    // Runs before the result is looked at, so the welder is released on failure too.
    endWeld(&w);
    if (!ok) return false;
    progressLine(report, "%llu triangles, %llu vertices... Done.\n", (unsigned long long)mesh->triangleCount,
                 (unsigned long long)mesh->vertexCount);
    return true;
}
