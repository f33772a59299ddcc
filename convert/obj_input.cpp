// Wavefront OBJ, line by line: "v" positions (with an optional colour),
// "f" faces in any of the corner forms, and for the colour bake "vt"
// texture coordinates, "mtllib" and "usemtl"; everything else stepped over. The
// "#" lines before the first statement are the file's comments. A line
// ending in a backslash continues on the next one.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

#include "convert/readers.h"

namespace {

struct ObjReader {
    Input* in = nullptr;
    ReadReport* report = nullptr;
    Mesh* mesh = nullptr;
    uint64_t line = 0;         // the first line of the statement being read, for messages
    uint64_t lines = 0;        // lines read so far
    std::string joined;        // a statement continued over several lines, the breaks as blanks
    bool colored = false;      // some vertex so far had a colour
    uint64_t uncolored = 0;    // vertices without one
    int64_t highest = -1;      // the largest positive index of a face so far, from 0
    uint64_t highestLine = 0;  // and its line, for a message when it is out of range
    int32_t material = -1;     // of the last usemtl, an index of the surface's names
    bool uvs = false, materials = false;  // the surface's corner and material arrays are kept
    uint64_t badUvs = 0;       // vt statements that are not numbers
    uint64_t badCorners = 0;   // corners whose vt index is 0 or before the first

    bool fail(const char* what, const char* b, const char* e) {
        return failRead(report, "%s:%llu: %s %s", report->name, (unsigned long long)line, what, quoted(b, e).c_str());
    }
};

bool isComment(const char* b) { return *b == '#'; }

bool readVertex(ObjReader* r, const char* p, const char* e) {
    float v[7];
    int n = 0;
    const char *wb, *we;
    bool tooLarge = false;
    while (nextWord(&p, e, &wb, &we) && !isComment(wb)) {
        if (n == 7 || !parseFloat(wb, we, &v[n], &tooLarge))
            return r->fail(n == 7      ? "too many numbers in a vertex:"
                           : tooLarge ? "a number beyond the range of float:"
                                      : "not a number:",
                           wb, we);
        n++;
    }
    if (n != 3 && n != 4 && n != 6)
        return failRead(r->report, "%s:%llu: a vertex has 3, 4 (with w) or 6 (with a colour) numbers, not %d",
                        r->report->name, (unsigned long long)r->line, n);
    Mesh* m = r->mesh;
    if (m->vertexCount == kMaxMeshCount)
        return failRead(r->report, "%s:%llu: more than %llu vertices: LumvekMake takes no more", r->report->name,
                        (unsigned long long)r->line, (unsigned long long)kMaxMeshCount);
    if (m->vertexCount == m->vertexCapacity && !reserveVertices(m, m->vertexCount + 1))
        return failRead(r->report, "%s: out of memory", r->report->name);
    std::memcpy(m->positions + 3 * m->vertexCount, v, 3 * sizeof(float));
    if (n == 6 && !r->colored) {
        // Vertices before the first coloured one are white, as a viewer shows
        // an uncoloured surface.
        if (!addColors(m, 255, 255, 255)) return failRead(r->report, "%s: out of memory", r->report->name);
        r->colored = true;
    }
    if (n != 6) r->uncolored++;
    if (m->colors) {
        uint8_t* c = m->colors + 3 * m->vertexCount;
        for (int k = 0; k < 3; k++) c[k] = n == 6 ? colorByte(v[3 + k]) : 255;
    }
    m->vertexCount++;
    return true;
}

// "vt u [v [w]]": a bad one keeps its place in the numbering, without a value.
void readTexcoord(ObjReader* r, const char* p, const char* e) {
    float uv[2] = {0, 0};
    int n = 0;
    bool bad = false;
    const char *wb, *we;
    while (nextWord(&p, e, &wb, &we) && !isComment(wb) && n < 3) {
        float f;
        if (!parseFloat(wb, we, &f)) bad = true;
        if (n < 2) uv[n] = f;
        n++;
    }
    if (bad || n == 0) {
        r->badUvs++;
        uv[0] = uv[1] = NAN;
    }
    r->mesh->surface.uvs.insert(r->mesh->surface.uvs.end(), uv, uv + 2);
}

// The rest of a statement without the blanks around it.
std::string restOf(const char* p, const char* e) {
    while (p < e && isBlank(*p)) p++;
    while (e > p && isBlank(e[-1])) e--;
    return std::string(p, e);
}

void useMaterial(ObjReader* r, const char* p, const char* e) {
    MeshSurface& s = r->mesh->surface;
    const std::string name = restOf(p, e);
    if (!r->materials) s.materials.assign(r->mesh->triangleCount, -1);
    r->materials = true;
    auto at = std::find(s.materialNames.begin(), s.materialNames.end(), name);
    r->material = (int32_t)(at - s.materialNames.begin());
    if (at == s.materialNames.end()) s.materialNames.push_back(name);
}

// One corner: "v", "v/vt", "v//vn" or "v/vt/vn", each a non-zero integer,
// negative ones counting back from the last vertex so far. Exporters also
// write empty trailing fields ("v/", "v//", "v/vt/"). *uv is the texture
// coordinate's index from 0, -1 without one; a positive one is checked
// when all are known, as vertices are.
bool readCorner(ObjReader* r, const char* b, const char* e, int32_t* index, int64_t* uv) {
    const char* s = b + (*b == '+');
    int64_t v;
    std::from_chars_result got = std::from_chars(s, e, v);
    bool ok = got.ec == std::errc() && s < e;
    const char* p = got.ptr;
    // The normal index is not kept, but must be a number or empty.
    *uv = -1;
    for (int slash = 0; ok && p < e && slash < 2; slash++) {
        if (*p != '/') {
            ok = false;
            break;
        }
        p++;
        if (p == e || *p == '/') continue;
        int64_t t;
        const char* q = p + (*p == '+');
        std::from_chars_result part = std::from_chars(q, e, t);
        ok = part.ec == std::errc();
        p = part.ptr;
        if (ok && slash == 0) {
            const int64_t uvCount = (int64_t)(r->mesh->surface.uvs.size() / 2);
            if (t < 0) t += uvCount;
            else t--;
            if (t < 0 || t >= (int64_t)kMaxMeshCount) r->badCorners++;
            else *uv = t;
        }
    }
    if (!ok || p != e) return r->fail("bad face corner", b, e);
    const int64_t count = (int64_t)r->mesh->vertexCount;
    const int64_t written = v;
    if (v < 0)
        v += count;
    else if (v > 0 && --v > r->highest) {
        // A vertex may come after the faces that use it: a positive index is
        // checked when all vertices are known.
        r->highest = v;
        r->highestLine = r->line;
    }
    if (written == 0 || v < 0 || v >= (int64_t)kMaxMeshCount)
        return failRead(r->report, "%s:%llu: face index %lld out of range (%llu vertices so far)", r->report->name,
                        (unsigned long long)r->line, (long long)written, (unsigned long long)count);
    *index = (int32_t)v;
    return true;
}

bool readFace(ObjReader* r, const char* p, const char* e) {
    const char *wb, *we;
    int32_t first = 0, previous = 0;
    int64_t firstUv = -1, previousUv = -1;
    int corners = 0;
    MeshSurface& s = r->mesh->surface;
    while (nextWord(&p, e, &wb, &we) && !isComment(wb)) {
        int32_t i = 0;
        int64_t uv;
        if (!readCorner(r, wb, we, &i, &uv)) return false;
        if (uv >= 0 && !r->uvs) {
            s.cornerUvs.assign(3 * r->mesh->triangleCount, -1);
            r->uvs = true;
        }
        if (corners == 0) {
            first = i;
            firstUv = uv;
        } else if (corners >= 2) {  // a polygon becomes a fan
            if (!addTriangle(r->mesh, first, previous, i))
                return failRead(r->report, "%s: out of memory", r->report->name);
            if (r->uvs)
                s.cornerUvs.insert(s.cornerUvs.end(), {(int32_t)firstUv, (int32_t)previousUv, (int32_t)uv});
            if (r->materials) s.materials.push_back(r->material);
        }
        previous = i;
        previousUv = uv;
        corners++;
    }
    if (corners < 3)
        return failRead(r->report, "%s:%llu: a face has %d corners, fewer than 3", r->report->name,
                        (unsigned long long)r->line, corners);
    if (r->mesh->triangleCount > kMaxMeshCount)
        return failRead(r->report, "%s: more than %llu triangles: LumvekMake takes no more", r->report->name,
                        (unsigned long long)kMaxMeshCount);
    return true;
}

bool endsInBackslash(const char* b, const char* e) { return e > b && e[-1] == '\\'; }

// The next statement in [*b, *e): one line, or the lines a backslash at the
// end of each joins, without the backslashes. A comment line ends where its
// line does, backslash or not. False at the end of the input or when
// *tooLong.
bool nextStatement(ObjReader* r, const char** b, const char** e, bool* tooLong) {
    if (!inputLine(r->in, b, e, tooLong)) return false;
    r->line = ++r->lines;
    const char *p = *b, *wb, *we;
    if (!endsInBackslash(*b, *e) || !nextWord(&p, *e, &wb, &we) || isComment(wb)) return true;
    // The window moves when the next line is read: the statement is copied out.
    r->joined.assign(*b, *e - 1);
    const char *lb, *le;
    bool more = true;
    while (more && inputLine(r->in, &lb, &le, tooLong)) {
        if (r->joined.size() + (size_t)(le - lb) > kMaxLineLength) {
            *tooLong = true;
            return false;
        }
        r->lines++;
        more = endsInBackslash(lb, le);
        r->joined += ' ';
        r->joined.append(lb, more ? le - 1 : le);
    }
    if (*tooLong) return false;
    *b = r->joined.data();
    *e = *b + r->joined.size();
    return true;
}

}  // namespace

bool readObjMesh(Input* in, ReadReport* report, Mesh* mesh) {
    ObjReader r;
    r.in = in;
    r.report = report;
    r.mesh = mesh;
    progressLine(report, " Reading vertices and faces... ");
    skipByteOrderMark(in);
    inputNeed(in, 2);
    if (in->end - in->pos >= 2 && ((in->data[in->pos] == 0xFF && in->data[in->pos + 1] == 0xFE) ||
                                   (in->data[in->pos] == 0xFE && in->data[in->pos + 1] == 0xFF)))
        return failRead(report, "%s is not an OBJ file (UTF-16 text; OBJ files are ASCII or UTF-8)", report->name);
    bool statements = false, tooLong;
    const char *b, *e, *wb, *we;
    while (nextStatement(&r, &b, &e, &tooLong)) {
        // Text has no zero bytes; programs, archives and models have many.
        if (std::find(b, e, '\0') != e)
            return failRead(report, "%s is not an OBJ file (binary data)", report->name);
        const char* p = b;
        if (!nextWord(&p, e, &wb, &we)) continue;
        if (isComment(wb)) {
            if (!statements) {
                const char* text = wb + 1;
                if (text < e && isBlank(*text)) text++;
                mesh->comments.emplace_back(text, e);
            }
            continue;
        }
        statements = true;
        if (wordIs(wb, we, "v")) {
            if (!readVertex(&r, p, e)) return false;
        } else if (wordIs(wb, we, "f")) {
            if (!readFace(&r, p, e)) return false;
        } else if (wordIs(wb, we, "vt")) {
            readTexcoord(&r, p, e);
        } else if (wordIs(wb, we, "usemtl")) {
            useMaterial(&r, p, e);
        } else if (wordIs(wb, we, "mtllib")) {
            mesh->surface.libraries.push_back(restOf(p, e));
        }
    }
    if (tooLong) return failRead(report, "%s:%llu: line too long", report->name, (unsigned long long)r.lines + 1);
    if (r.highest >= (int64_t)mesh->vertexCount)
        return failRead(report, "%s:%llu: face index %lld out of range (%llu vertices)", report->name,
                        (unsigned long long)r.highestLine, (long long)r.highest + 1,
                        (unsigned long long)mesh->vertexCount);
    // Texture coordinates a corner names but the file lacks leave it without one.
    const int32_t uvCount = (int32_t)std::min(mesh->surface.uvs.size() / 2, kMaxMeshCount);
    for (int32_t& uv : mesh->surface.cornerUvs)
        if (uv >= uvCount) {
            uv = -1;
            r.badCorners++;
        }
    if (r.badUvs)
        warnRead(report, "%s: %llu texture coordinates (vt) are not numbers; their corners have none", report->name,
                 (unsigned long long)r.badUvs);
    if (r.badCorners)
        warnRead(report, "%s: %llu face corners name a texture coordinate the file does not have; they have none",
                 report->name, (unsigned long long)r.badCorners);
    if (r.colored && r.uncolored)
        warnRead(report, "%s: %llu vertices without a colour are white", report->name, (unsigned long long)r.uncolored);
    progressLine(report, "%llu vertices, %llu triangles... Done.\n", (unsigned long long)mesh->vertexCount,
                 (unsigned long long)mesh->triangleCount);
    return true;
}
