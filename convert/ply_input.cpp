// PLY in all three encodings, with any scalar types in any order. The header
// becomes a list of elements whose properties each have a role; the body is
// walked record by record in the header's order, storing the roles' values
// and stepping over everything else.
#include <cstring>
#include <string>
#include <vector>

#include "convert/readers.h"

namespace {

// The order is relied on: a Type indexes kTypeSize and kTypeName, and the integer types come first
// so that the range tables in readAsciiValue can stop at UINT32. NONE must stay 0, since as a
// countType it marks a scalar.
enum Type : uint8_t { NONE, INT8, UINT8, INT16, UINT16, INT32, UINT32, FLOAT32, FLOAT64 };
const size_t kTypeSize[] = {0, 1, 1, 2, 2, 4, 4, 4, 8};
const char* const kTypeName[] = {"", "char", "uchar", "short", "ushort", "int", "uint", "float", "double"};

// The word runs from b up to e and need not end in a null. On false, *type is left as it was.
bool typeFromName(const char* b, const char* e, Type* type) {
    static const struct {
        const char* name;
        Type type;
    } names[] = {{"char", INT8},     {"int8", INT8},       {"uchar", UINT8},    {"uint8", UINT8},
                 {"short", INT16},   {"int16", INT16},     {"ushort", UINT16},  {"uint16", UINT16},
                 {"int", INT32},     {"int32", INT32},     {"uint", UINT32},    {"uint32", UINT32},
                 {"float", FLOAT32}, {"float32", FLOAT32}, {"double", FLOAT64}, {"float64", FLOAT64}};
    for (const auto& n : names)
        if (wordIs(b, e, n.name)) {
            *type = n.type;
            return true;
        }
    return false;
}

// NONE counts as an integer too, so ask this only of a type the header has set.
bool isInteger(Type t) { return t != FLOAT32 && t != FLOAT64; }

// TEXU and TEXV are a vertex's texture coordinates; TEXCOORDS a face's
// list of them, u and v for each corner; TEXNUMBER a face's texture.
enum Role : uint8_t { SKIP, X, Y, Z, RED, GREEN, BLUE, CORNERS, STRIP, TEXU, TEXV, TEXCOORDS, TEXNUMBER, ROLES };
enum Encoding { ASCII, LITTLE, BIG };

// One property line of the header. countType decides how type is read: with NONE the record holds
// one value of type, otherwise a length of countType and then that many items of type.
struct Property {
    std::string name;
    Type type = NONE;       // of the value, or of a list's items
    Type countType = NONE;  // NONE for a scalar
    Role role = SKIP;
};

// The order of properties is the order of the values in a record, so it must stay that of the
// header lines. line lets a complaint made after the header has been read still point at the
// element's own line.
struct Element {
    std::string name;
    uint64_t count = 0;
    uint64_t line = 0;  // of its header line
    std::vector<Property> properties;
    // The fewest bytes a record can take: every list empty.
    uint64_t minimumSize(Encoding encoding) const {
        // In ASCII a value takes at least two bytes, a digit and the blank or newline after it. A
        // vertex of three floats counts 12 bytes in binary and 6 in ASCII; a face with only a
        // uchar list counts 1 and 2.
        uint64_t n = 0;
        for (const Property& p : properties)
            n += encoding == ASCII ? 2 : kTypeSize[p.countType != NONE ? p.countType : p.type];
        return n;
    }
};

// Puts the value together by shifts, so neither the machine's byte order nor the alignment of p
// matters. Bytes 01 02 give 0x0102 with BE and 0x0201 without. size may be at most 8.
template <bool BE>
uint64_t loadBits(const uint8_t* p, size_t size) {
    uint64_t v = 0;
    for (size_t i = 0; i < size; i++) v |= (uint64_t)p[BE ? i : size - 1 - i] << (8 * (size - 1 - i));
    return v;
}

// Each case narrows to the type's own width before taking the sign, so the top bit of the stored
// value decides it: the bytes FF FF are -1 as INT16 and 65535 as UINT16. The 64-bit result holds
// the whole range of UINT32.
template <bool BE>
int64_t loadInteger(const uint8_t* p, Type t) {
    switch (t) {
        case INT8: return (int8_t)p[0];
        case UINT8: return p[0];
        case INT16: return (int16_t)(uint16_t)loadBits<BE>(p, 2);
        case UINT16: return (uint16_t)loadBits<BE>(p, 2);
        case INT32: return (int32_t)(uint32_t)loadBits<BE>(p, 4);
        case UINT32: return (uint32_t)loadBits<BE>(p, 4);
        default: return 0;  // the header admits only integer types here
    }
}

template <bool BE>
float loadF32(const uint8_t* p) {
    uint32_t u = (uint32_t)loadBits<BE>(p, 4);
    float f;
    // Copies the bits; converting u instead would give the number that the bits spell as an
    // integer.
    std::memcpy(&f, &u, 4);
    return f;
}

// Widens any scalar type without loss. Colours and texture numbers need this, as a 32-bit integer
// may not fit a float.
template <bool BE>
double loadDouble(const uint8_t* p, Type t) {
    if (t == FLOAT32) return loadF32<BE>(p);
    if (t == FLOAT64) {
        uint64_t u = loadBits<BE>(p, 8);
        double d;
        std::memcpy(&d, &u, 8);
        return d;
    }
    return (double)loadInteger<BE>(p, t);
}

// A float's own bits, anything else rounded once: every integer type and
// every float fits a double exactly.
template <bool BE>
float loadFloat(const uint8_t* p, Type t) {
    return t == FLOAT32 ? loadF32<BE>(p) : (float)loadDouble<BE>(p, t);
}

// Bytes as they are, floats scaled from 0 to 1, other integers clamped.
uint8_t colorFrom(double v, Type t) {
    // An integer is clamped and not scaled, whatever its width: a ushort of 300 becomes 255, a
    // char of -5 becomes 0, and a uchar is unchanged. The tests come before the cast, which is
    // defined only for values that fit.
    if (!isInteger(t)) return colorByte(v);
    return v <= 0 ? 0 : v >= 255 ? 255 : (uint8_t)v;
}

// The state of one readPlyMesh call, handed to every step. The header fills encoding, vertexCount
// and haveVertices; the body relies on them and adds to the counters, which readPlyMesh turns into
// warnings at the end. The three pointers are borrowed.
struct Reader {
    Input* in = nullptr;
    ReadReport* report = nullptr;
    Mesh* mesh = nullptr;
    Encoding encoding = ASCII;
    uint64_t line = 0;  // of the last header or ASCII body line read
    // Taken from the header for all elements before any body is read, so an index can be checked
    // even when the faces come before the vertices in the file.
    uint64_t vertexCount = 0;
    bool haveVertices = false;
    uint64_t shortFaces = 0;  // faces of fewer than 3 corners
    uint64_t unmatchedUvs = 0;  // faces whose texcoord list does not match their corners
    bool faceUvs = false, faceTextures = false;  // the face element being read has texcoord, texnumber
    // ASCII records with values past their properties: how many, and the
    // first one's line, element, record and first extra value for the warning.
    uint64_t extraLines = 0, extraLine = 0, extraIndex = 0;
    // Points into the name of an Element, so the element list must stay unchanged until the final
    // warnings are written.
    const char* extraElement = "";
    std::string extraValue;

    const char* name() const { return report->name; }
};

// Takes the comment's text after "comment" and the one character after it,
// as LumvekMake does, so that its own files keep their comments exactly.
// "TextureFile NAME" names a texture, numbered in the order of the comments.
void takeComment(Reader* r, const char* keyword, const char* e) {
    // "comment" has 7 characters, so a bare keyword adds nothing, while "comment" and one blank
    // adds an empty comment.
    if (e - keyword <= 7) return;
    r->mesh->comments.emplace_back(keyword + 8, e);
    // Blanks inside the name are kept and only those around it are trimmed: "comment TextureFile
    // old wood.png" gives "old wood.png". A missing name still adds an empty one, which keeps the
    // numbers of the later textures in step with their comments.
    const char *p = keyword + 7, *wb, *we;
    if (nextWord(&p, e, &wb, &we) && wordIs(wb, we, "TextureFile")) {
        while (p < e && isBlank(*p)) p++;
        while (e > p && isBlank(e[-1])) e--;
        r->mesh->surface.materialNames.emplace_back(p, e);
        r->mesh->surface.plyTextures = true;
    }
}

// For faults in the line just read. Its result is returned as the caller's own failure.
bool headerFail(Reader* r, const char* what) {
    return failRead(r->report, "%s:%llu: %s", r->name(), (unsigned long long)r->line, what);
}

// Reads through the end_header line and leaves the input at the first byte of the body, where
// readElement goes on. Elements and properties are stored in file order and all get the role SKIP;
// assignRoles must run before the body is read.
bool readHeader(Reader* r, std::vector<Element>* elements) {
    const char *b, *e, *wb, *we;
    bool tooLong;
    r->line = 1;
    const char* p;
    skipByteOrderMark(r->in);
    // The comma expression sets p between reading the line and splitting it. "ply" must start in
    // the first column (wb != b) and be the only word of its line.
    if (!inputLine(r->in, &b, &e, &tooLong) || (p = b, !nextWord(&p, e, &wb, &we)) || wb != b ||
        !wordIs(wb, we, "ply") || nextWord(&p, e, &wb, &we))
        return failRead(r->report, "%s: not a PLY file (its first line is not \"ply\")", r->name());
    bool haveFormat = false;
    std::vector<std::pair<const char*, const char*>> words;
    for (;;) {
        // Counted before the read, so that an error names the line being read, even one that is
        // missing or too long.
        r->line++;
        if (!inputLine(r->in, &b, &e, &tooLong))
            return headerFail(r, tooLong ? "header line too long" : "the header has no end_header line");
        p = b;
        if (!nextWord(&p, e, &wb, &we)) continue;
        // Handled before the line is split into words, because a comment must keep its blanks as
        // written.
        if (wordIs(wb, we, "comment")) {
            takeComment(r, wb, e);
            continue;
        }
        if (wordIs(wb, we, "obj_info")) continue;
        if (wordIs(wb, we, "end_header")) break;
        // The loop below reuses wb and we, so the keyword's bounds are kept apart. The words point
        // into the line just read and are cleared for each line; what has to last is copied into
        // strings.
        const char *kb = wb, *ke = we;
        words.clear();
        while (nextWord(&p, e, &wb, &we)) words.emplace_back(wb, we);
        if (wordIs(kb, ke, "format")) {
            // A second format line is refused, since it could change the encoding. The version
            // word has to be there, but its value is not looked at.
            if (haveFormat || words.size() != 2) return headerFail(r, "bad format line");
            const auto& f = words[0];
            if (wordIs(f.first, f.second, "ascii"))
                r->encoding = ASCII;
            else if (wordIs(f.first, f.second, "binary_little_endian"))
                r->encoding = LITTLE;
            else if (wordIs(f.first, f.second, "binary_big_endian"))
                r->encoding = BIG;
            else
                return headerFail(r, ("unknown PLY format " + quoted(f.first, f.second)).c_str());
            haveFormat = true;
        } else if (wordIs(kb, ke, "element")) {
            int64_t count;
            if (words.size() != 2 || !parseInteger(words[1].first, words[1].second, &count) || count < 0)
                return headerFail(r, "bad element line");
            Element el;
            el.name.assign(words[0].first, words[0].second);
            el.count = (uint64_t)count;
            el.line = r->line;
            elements->push_back(el);
        } else if (wordIs(kb, ke, "property")) {
            // A property belongs to the latest element line, so there has to be one.
            if (elements->empty()) return headerFail(r, "property before any element");
            Property prop;
            // list also serves as an offset of 0 or 1 into words. "float x" has 0 + 1 + 1 = 2
            // words; "list uchar int vertex_indices" has 1 + 2 + 1 = 4, with the count type at
            // index 1, the item type at 2 and the name at 3.
            const bool list = !words.empty() && wordIs(words[0].first, words[0].second, "list");
            const size_t typeWords = list ? 2 : 1;
            if (words.size() != list + typeWords + 1) return headerFail(r, "bad property line");
            for (size_t t = 0; t < typeWords; t++)
                if (!typeFromName(words[list + t].first, words[list + t].second,
                                  t + 1 < typeWords ? &prop.countType : &prop.type))
                    return headerFail(
                        r, ("unknown property type " + quoted(words[list + t].first, words[list + t].second)).c_str());
            // loadInteger gives 0 for a float type, so a float length would read as an empty list
            // and leave the following values out of step.
            if (list && !isInteger(prop.countType)) return headerFail(r, "a list's length must be of an integer type");
            prop.name.assign(words.back().first, words.back().second);
            elements->back().properties.push_back(prop);
        } else {
            return headerFail(r, ("unknown header line " + quoted(b, e)).c_str());
        }
    }
    // encoding starts out as ASCII, so without this check a binary body with no format line would
    // be parsed as text.
    if (!haveFormat) return failRead(r->report, "%s: the header has no format line", r->name());
    return true;
}

// Gives the vertex, face and strip properties their roles; false when the
// mesh elements lack what they need.
bool assignRoles(Reader* r, std::vector<Element>* elements) {
    // Goes over every element before any body is read. It also makes the mesh's optional arrays,
    // whose presence later tells the vertex readers whether colours and texture coordinates are
    // wanted, so a role for one of these is given only together with its array.
    for (Element& el : *elements) {
        if (el.name == "vertex") {
            if (r->haveVertices)
                return failRead(r->report, "%s:%llu: a second vertex element", r->name(), (unsigned long long)el.line);
            r->haveVertices = true;
            r->vertexCount = el.count;
            // The property index for each of x, y, z, red, green and blue, or -1. It also settles
            // duplicates: the first property of a name takes the role and a later one stays SKIP.
            int found[7] = {-1, -1, -1, -1, -1, -1, -1};
            // diffuse_* first: a file with both kinds means those by LumvekMake's names.
            const char* const names[][3] = {{"x", "x", "x"},
                                            {"y", "y", "y"},
                                            {"z", "z", "z"},
                                            {"diffuse_red", "red", ""},
                                            {"diffuse_green", "green", ""},
                                            {"diffuse_blue", "blue", ""}};
            int colorSet = -1;
            // Column 0 is tried before column 1, and a set is taken only with three hits. A vertex
            // with diffuse_red alone and red, green and blue takes the plain names; one with only
            // red and green gets no colours, and both properties are stepped over.
            for (int set = 0; set < 2 && colorSet < 0; set++) {
                int hits = 0;
                for (int c = 0; c < 3; c++)
                    for (const Property& p : el.properties)
                        if (p.name == names[3 + c][set]) hits++;
                if (hits == 3) colorSet = set;
            }
            for (size_t i = 0; i < el.properties.size(); i++) {
                Property& p = el.properties[i];
                for (int role = 0; role < 6; role++) {
                    if (role >= 3 && colorSet < 0) break;
                    // Coordinates have one name each, in column 0; colours use the column of the
                    // chosen set.
                    if (p.name != names[role][role < 3 ? 0 : colorSet] || found[role] >= 0) continue;
                    if (p.countType != NONE)
                        return failRead(r->report, "%s:%llu: vertex property %s is a list", r->name(),
                                        (unsigned long long)el.line, p.name.c_str());
                    // Needs X to BLUE to be consecutive in Role and in the same order as the rows
                    // of names: row 4, green, gives X + 4, which is GREEN.
                    p.role = (Role)(X + role);
                    found[role] = (int)i;
                }
            }
            // Texture coordinates by either pair of names, scalars only.
            const char* const uvNames[][2] = {{"texture_u", "texture_v"}, {"s", "t"}};
            // Both halves of a pair have to be there, and the first complete pair wins: with
            // texture_u, texture_v, s and t all present, s and t stay SKIP.
            for (const auto& pair : uvNames) {
                Property *u = nullptr, *v = nullptr;
                for (Property& p : el.properties) {
                    if (!u && p.name == pair[0] && p.countType == NONE) u = &p;
                    if (!v && p.name == pair[1] && p.countType == NONE) v = &p;
                }
                if (u && v) {
                    u->role = TEXU;
                    v->role = TEXV;
                    if (!addTexcoords(r->mesh)) return failRead(r->report, "%s: out of memory", r->name());
                    break;
                }
            }
            for (int axis = 0; axis < 3; axis++)
                if (found[axis] < 0)
                    return failRead(r->report, "%s:%llu: the vertex element has no property %s", r->name(),
                                    (unsigned long long)el.line, names[axis][0]);
            // The colour array exists only when a full set was found; a null array means no
            // colours in startRecord and readFixedVertices.
            if (colorSet >= 0 && !addColors(r->mesh, 0, 0, 0))
                return failRead(r->report, "%s: out of memory", r->name());
            // Refused here, before readElement reserves room for the vertices.
            if (el.count > kMaxMeshCount)
                return failRead(r->report, "%s: %llu vertices: LumvekMake takes at most %llu", r->name(),
                                (unsigned long long)el.count, (unsigned long long)kMaxMeshCount);
        } else if (el.name == "face" || el.name == "tristrips") {
            // The first list with either name is taken. Any further one keeps SKIP and is stepped
            // over.
            Property* list = nullptr;
            for (Property& p : el.properties)
                if (!list && p.countType != NONE && (p.name == "vertex_indices" || p.name == "vertex_index")) list = &p;
            if (!list)
                return failRead(r->report, "%s:%llu: the %s element has no vertex_indices list", r->name(),
                                (unsigned long long)el.line, el.name.c_str());
            // Indices are read with loadInteger, which gives 0 for a float type, so float indices
            // would all point at vertex 0.
            if (!isInteger(list->type))
                return failRead(r->report, "%s:%llu: the %s element's vertex indices are not integers", r->name(),
                                (unsigned long long)el.line, el.name.c_str());
            list->role = el.name == "face" ? CORNERS : STRIP;
            // Only faces carry texture properties; on a strip element these names are stepped
            // over.
            if (el.name != "face") continue;
            for (Property& p : el.properties) {
                if (p.name == "texcoord" && p.countType != NONE && p.role == SKIP) p.role = TEXCOORDS;
                if (p.name == "texnumber" && p.countType == NONE && p.role == SKIP) p.role = TEXNUMBER;
            }
        }
    }
    if (!r->haveVertices) return failRead(r->report, "%s: the file has no vertex element", r->name());
    return true;
}

// Where a record's values go while its properties are walked: positions and
// colours of a vertex, the fan of a face, the run of a strip.
struct RecordState {
    // One state serves all records of an element. startRecord resets the outputs and starting
    // points, and startList resets k and run, so nothing of one list leaks into the next.
    uint64_t index = 0;  // of the record in its element
    float* position = nullptr;
    uint8_t* color = nullptr;
    float* uv = nullptr;
    size_t firstTriangle = 0;  // of a face: the triangles it makes start here
    size_t firstUv = 0;        // and its texture coordinates, as pairs
    int64_t corners = 0;
    int32_t texture = 0;
    // A face uses first and previous for its fan; a strip uses twoBack and previous, the last two
    // entries of its run.
    int32_t first = 0, previous = 0, twoBack = 0;
    int64_t k = 0;    // items of the list so far
    int64_t run = 0;  // strip entries since the last restart
};

const char* elementNoun(Role role) { return role == CORNERS ? "face" : "strip"; }

// One item of a face's or a strip's index list.
bool takeIndex(Reader* r, RecordState* s, Role role, int64_t v, Type type) {
    // A restart is -1, which as UINT32 arrives as 4294967295. Zeroing run is enough, because the
    // next two entries refill twoBack and previous before a third makes a triangle: 0 1 2 3 -1 4 5
    // 6 gives (0,1,2), (2,1,3) and (4,5,6). In a face, -1 is out of range.
    if (role == STRIP && (v == -1 || (type == UINT32 && v == 0xFFFFFFFFll))) {
        s->run = 0;
        s->k++;
        return true;
    }
    if (v < 0 || (uint64_t)v >= r->vertexCount) {
        // An ASCII record is found by its line; a binary body has no lines, so the record's index
        // is given.
        if (r->encoding == ASCII)
            return failRead(r->report, "%s:%llu: %s index %lld out of range (%llu vertices)", r->name(),
                            (unsigned long long)r->line, elementNoun(role), (long long)v,
                            (unsigned long long)r->vertexCount);
        return failRead(r->report, "%s: %s %llu: index %lld out of range (%llu vertices)", r->name(), elementNoun(role),
                        (unsigned long long)s->index, (long long)v, (unsigned long long)r->vertexCount);
    }
    int32_t i = (int32_t)v;
    bool ok = true;
    // The corners 5 6 7 8 give (5,6,7) and (5,7,8). The second corner only sets previous, so n
    // corners make n - 2 triangles and fewer than three make none.
    if (role == CORNERS) {
        // A polygon becomes the fan (first, previous, this), as LumvekMake makes it.
        if (s->k == 0)
            s->first = i;
        else if (s->k >= 2)
            ok = addTriangle(r->mesh, s->first, s->previous, i);
    } else {
        // Every third entry of a run and on makes a triangle; every other one
        // swaps its first two corners to keep the strip's winding.
        s->run++;
        if (s->run >= 3)
            ok = s->run & 1 ? addTriangle(r->mesh, s->twoBack, s->previous, i)
                            : addTriangle(r->mesh, s->previous, s->twoBack, i);
        // Moves the window along by one entry, and has to come before previous is overwritten
        // below.
        s->twoBack = s->previous;
    }
    s->previous = i;
    s->k++;
    if (!ok) return failRead(r->report, "%s: out of memory", r->name());
    // Checked after each triangle is added, so a file fails on the first one past the limit. The
    // quick path in readBinaryElement stops at the limit and leaves this error to be raised here.
    if (r->mesh->triangleCount > kMaxMeshCount)
        return failRead(r->report, "%s: more than %llu triangles: LumvekMake takes no more", r->name(),
                        (unsigned long long)kMaxMeshCount);
    return true;
}

// Called once before the items of a list. A texcoord list changes nothing, because endFace still
// needs the corner count when that list follows the indices. Short faces are counted here from the
// stated length, since they make no triangle that could be counted later.
void startList(Reader* r, RecordState* s, Role role, int64_t count) {
    if (role == TEXCOORDS) return;
    s->k = 0;
    s->run = 0;
    if (role == CORNERS) {
        s->corners = count;
        if (count < 3) r->shortFaces++;
    }
}

// One item of a list: a corner's index, or a texture coordinate.
bool takeItem(Reader* r, RecordState* s, Role role, int64_t v, float f, Type type) {
    // A texture coordinate uses only f, so callers pass 0 for v. That path gives true without
    // fail, which is why they ignore its result.
    if (role != TEXCOORDS) return takeIndex(r, s, role, v, type);
    r->mesh->surface.uvs.push_back(f);
    return true;
}

// The texture coordinates and texture of the face's triangles, in the
// order the fan made them.
void endFace(Reader* r, RecordState* s) {
    MeshSurface& surface = r->mesh->surface;
    // How many triangles this face added: 2 for a quad, 0 for a face of fewer than three corners,
    // for which nothing is appended below.
    const size_t made = r->mesh->triangleCount - s->firstTriangle;
    if (r->faceTextures) surface.materials.insert(surface.materials.end(), made, s->texture);
    if (!r->faceUvs) return;
    // firstUv counts pairs, which works because uvs has an even size at the start of each face: a
    // matched list adds whole pairs and any other is cut off again below.
    const size_t pairs = (surface.uvs.size() - 2 * s->firstUv) / 2;
    const bool matched = surface.uvs.size() % 2 == 0 && (int64_t)pairs == s->corners;
    // Three corners need 6 numbers; 5 or 8 do not match. The face keeps its triangles, but its
    // numbers are dropped so that the next face starts on a whole pair.
    if (!matched) {
        r->unmatchedUvs++;
        surface.uvs.resize(2 * s->firstUv);
    }
    const int32_t base = (int32_t)s->firstUv;
    // k is the corner that closes each triangle, so the pairs follow the fan's first, previous and
    // this. A quad whose pairs start at 10 gives (10,11,12) and (10,12,13). Either branch adds
    // three entries for each triangle, which keeps cornerUvs in step with the triangles.
    for (size_t k = 2; k < 2 + made; k++) {
        if (matched)
            surface.cornerUvs.insert(surface.cornerUvs.end(), {base, base + (int32_t)k - 1, base + (int32_t)k});
        else
            surface.cornerUvs.insert(surface.cornerUvs.end(), {-1, -1, -1});
    }
}

// The value comes in two forms: f for positions and texture coordinates, v for what has to be
// exact before it is clamped or cut to an integer. color and uv may be null, but then no property
// has a role that writes to them.
void takeScalar(RecordState* s, Role role, double v, float f, Type t) {
    switch (role) {
        case X: s->position[0] = f; break;
        case Y: s->position[1] = f; break;
        case Z: s->position[2] = f; break;
        case RED: s->color[0] = colorFrom(v, t); break;
        case GREEN: s->color[1] = colorFrom(v, t); break;
        case BLUE: s->color[2] = colorFrom(v, t); break;
        case TEXU: s->uv[0] = f; break;
        case TEXV: s->uv[1] = f; break;
        // The range is tested before the cast, which is undefined for a double that does not fit.
        // 2.7 becomes 2; a negative, a NaN or anything from 2147483647 up becomes -1.
        case TEXNUMBER: s->texture = v >= 0 && v < 2147483647.0 ? (int32_t)v : -1; break;
        // SKIP ends up here, so the ASCII reader can pass every scalar on without looking at its
        // role.
        default: break;
    }
}

// Positions the record's outputs before its properties are walked, making
// room for a vertex past those reserved; false when out of memory.
bool startRecord(Reader* r, RecordState* s, uint64_t i, bool vertex) {
    s->index = i;
    if (vertex) {
        if (i >= r->mesh->vertexCapacity && !reserveVertices(r->mesh, (size_t)i + 1))
            return failRead(r->report, "%s: out of memory", r->name());
        // Taken anew for each record and only after the reserve above, since growing the arrays
        // may move them.
        s->position = r->mesh->positions + 3 * i;
        s->color = r->mesh->colors ? r->mesh->colors + 3 * i : nullptr;
        s->uv = r->mesh->texcoords ? r->mesh->texcoords + 2 * i : nullptr;
    } else {
        // Where the mesh stands before this record. endFace takes the differences to find what the
        // record added.
        s->firstTriangle = r->mesh->triangleCount;
        s->firstUv = r->mesh->surface.uvs.size() / 2;
        s->corners = 0;
        s->texture = 0;
    }
    return true;
}

// One record, property by property: any layout. False with the report set.
template <bool BE>
bool readBinaryRecord(Reader* r, const Element& el, uint64_t i, bool vertex, RecordState* s) {
    Input* in = r->in;
    if (!startRecord(r, s, i, vertex)) return false;
    for (const Property& p : el.properties) {
        if (p.countType == NONE) {
            size_t size = kTypeSize[p.type];
            // The bytes are asked for before they are touched; when the file ends first, every
            // such check leads to the one message at the end.
            if (!inputNeed(in, size)) goto cut;
            if (p.role != SKIP) {
                const uint8_t* at = in->data + in->pos;
                float f = loadFloat<BE>(at, p.type);
                // Positions use only f, so they are spared a second decoding. The test relies on
                // every role that needs the double coming after Z in Role.
                takeScalar(s, p.role, p.role >= RED ? loadDouble<BE>(at, p.type) : f, f, p.type);
            }
            in->pos += size;
            continue;
        }
        if (!inputNeed(in, kTypeSize[p.countType])) goto cut;
        int64_t count = loadInteger<BE>(in->data + in->pos, p.countType);
        in->pos += kTypeSize[p.countType];
        // Only the signed count types can get here. Cast to unsigned, a negative length would turn
        // into a huge one.
        if (count < 0)
            return failRead(r->report, "%s: %s %llu: negative list length %lld", r->name(), el.name.c_str(),
                            (unsigned long long)i, (long long)count);
        const size_t size = kTypeSize[p.type];
        if (p.role == SKIP) {
            // Skipped as one block without decoding. The product is made in 64 bits: the longest
            // list, 4294967295 items of 8 bytes, still fits.
            if (!inputSkip(in, (uint64_t)count * size)) goto cut;
            continue;
        }
        startList(r, s, p.role, count);
        // Each item is asked for by itself, so a list may be longer than the window, and no memory
        // is set aside on the word of its length.
        for (int64_t k = 0; k < count; k++) {
            if (!inputNeed(in, size)) goto cut;
            const uint8_t* at = in->data + in->pos;
            if (p.role == TEXCOORDS)
                takeItem(r, s, p.role, 0, loadFloat<BE>(at, p.type), p.type);
            else if (!takeIndex(r, s, p.role, loadInteger<BE>(at, p.type), p.type))
                return false;
            in->pos += size;
        }
    }
    // Done after all properties, because texcoord and texnumber may stand on either side of the
    // index list.
    if (!vertex && (r->faceUvs || r->faceTextures)) endFace(r, s);
    return true;
cut:
    return failRead(r->report, "%s: the file ends in %s %llu of %llu", r->name(), el.name.c_str(),
                    (unsigned long long)i, (unsigned long long)el.count);
}

// Vertices of scalars only have records of one size: the window's whole
// records are decoded in one loop, each value at its offset.
template <bool BE>
bool readFixedVertices(Reader* r, const Element& el) {
    Input* in = r->in;
    // Offsets by role. x, y, z as float and red, green, blue as uchar give 0, 4, 8, 12, 13, 14 and
    // a size of 15. All SKIP properties share slot 0, which is not read, but they still add to
    // size. size is never 0, since x, y and z are required.
    size_t size = 0, offset[ROLES] = {0};
    Type type[ROLES] = {NONE};
    for (const Property& p : el.properties) {
        offset[p.role] = size;
        type[p.role] = p.type;
        size += kTypeSize[p.type];
    }
    const bool colors = r->mesh->colors != nullptr, uvs = r->mesh->texcoords != nullptr;
    for (uint64_t i = 0; i < el.count;) {
        // Makes sure of one whole record, so avail below is at least 1 and the loop moves on.
        if (!inputNeed(in, size))
            return failRead(r->report, "%s: the file ends in vertex %llu of %llu", r->name(), (unsigned long long)i,
                            (unsigned long long)el.count);
        if (i == r->mesh->vertexCapacity && !reserveVertices(r->mesh, (size_t)i + 1))
            return failRead(r->report, "%s: out of memory", r->name());
        // The batch is the least of three: whole records in the window, records left in the
        // element, and room in the arrays. 4096 bytes hold 273 records of 15 bytes; the odd byte
        // stays for the next round.
        uint64_t avail = (in->end - in->pos) / size;
        if (avail > el.count - i) avail = el.count - i;
        if (avail > r->mesh->vertexCapacity - i) avail = r->mesh->vertexCapacity - i;
        const uint8_t* p = in->data + in->pos;
        // Set again for every batch, as the reserve above may have moved the arrays.
        float* position = r->mesh->positions + 3 * i;
        uint8_t* color = colors ? r->mesh->colors + 3 * i : nullptr;
        float* uv = uvs ? r->mesh->texcoords + 2 * i : nullptr;
        for (uint64_t k = 0; k < avail; k++, p += size, position += 3) {
            // X + c, like RED + c below, relies on the three roles being consecutive in Role.
            for (int c = 0; c < 3; c++) position[c] = loadFloat<BE>(p + offset[X + c], type[X + c]);
            if (uvs) {
                uv[0] = loadFloat<BE>(p + offset[TEXU], type[TEXU]);
                uv[1] = loadFloat<BE>(p + offset[TEXV], type[TEXV]);
                uv += 2;
            }
            if (!colors) continue;
            for (int c = 0; c < 3; c++)
                color[c] = colorFrom(loadDouble<BE>(p + offset[RED + c], type[RED + c]), type[RED + c]);
            color += 3;
        }
        in->pos += (size_t)(avail * size);
        i += avail;
    }
    return true;
}

template <bool BE>
bool readBinaryElement(Reader* r, const Element& el, bool vertex) {
    // Chooses among three ways of reading: whole batches for vertices without lists, a short cut
    // for plain triangles, and readBinaryRecord for everything else.
    bool scalars = true;
    for (const Property& p : el.properties) scalars = scalars && p.countType == NONE;
    if (vertex && scalars) return readFixedVertices<BE>(r, el);
    Input* in = r->in;
    RecordState s;
    // There is a first property, because readElement returns before this for an element that has
    // none.
    const Property& only = el.properties[0];
    // Triangles of one-byte counts and four-byte indices, the usual faces,
    // are taken straight from the window; anything else in the same element,
    // and any index out of range, goes the general way.
    const bool plainFaces = el.properties.size() == 1 && only.role == CORNERS && kTypeSize[only.countType] == 1 &&
                            kTypeSize[only.type] == 4;
    const uint32_t limit = (uint32_t)r->vertexCount;
    Mesh* mesh = r->mesh;
    for (uint64_t i = 0; i < el.count; i++) {
        // 13 bytes are the count and three indices of 4 bytes. Near the end of the file that many
        // may be missing although the last record is whole, for example an empty face of one byte,
        // so a failed check only leads to the general way and is no error.
        if (plainFaces && inputNeed(in, 13) && mesh->triangleCount < kMaxMeshCount) {
            const uint8_t* p = in->data + in->pos;
            // Read as unsigned, so one comparison checks both ends: a stored -1 becomes
            // 4294967295, which is not below any limit.
            uint32_t a = (uint32_t)loadBits<BE>(p + 1, 4), b = (uint32_t)loadBits<BE>(p + 5, 4),
                     c = (uint32_t)loadBits<BE>(p + 9, 4);
            // The position moves only once the triangle is taken, so readBinaryRecord below starts
            // again from the first byte of the same record. With a single property there is
            // nothing for endFace to add.
            if (p[0] == 3 && a < limit && b < limit && c < limit) {
                if (!addTriangle(mesh, (int32_t)a, (int32_t)b, (int32_t)c))
                    return failRead(r->report, "%s: out of memory", r->name());
                in->pos += 13;
                continue;
            }
        }
        if (!readBinaryRecord<BE>(r, el, i, vertex, &s)) return false;
    }
    return true;
}

// Sets both *v and *f on success, so the caller can pass either on. The word has to be a valid
// value of its type even when its property is skipped.
bool readAsciiValue(Reader* r, const Element& el, const Property& p, Type type, const char* b, const char* e, double* v,
                    float* f) {
    bool ok, tooLarge = false;
    int64_t n = 0;
    if (type == FLOAT32) {
        // Parsed straight to a float; going through a double would round twice and could end on a
        // neighbouring value.
        ok = parseFloat(b, e, f, &tooLarge);
        *v = *f;
    } else if (type == FLOAT64) {
        ok = parseDouble(b, e, v, &tooLarge);
        *f = (float)*v;
    } else {
        // Indexed by Type; entry 0 stands for NONE. The float types, which lie past the end, were
        // dealt with above.
        static const int64_t lo[] = {0, -128, 0, -32768, 0, -2147483648ll, 0};
        static const int64_t hi[] = {0, 127, 255, 32767, 65535, 2147483647ll, 4294967295ll};
        ok = parseInteger(b, e, &n) && n >= lo[type] && n <= hi[type];
        *v = (double)n;
        *f = (float)*v;
    }
    // Only the float parsers can set tooLarge, so 300 for a uchar is reported as not a uchar.
    if (!ok)
        return failRead(r->report, "%s:%llu: %s is %s %s for %s %s", r->name(), (unsigned long long)r->line,
                        quoted(b, e).c_str(), tooLarge ? "beyond the range of" : "not a", kTypeName[type],
                        el.name.c_str(), p.name.c_str());
    return true;
}

// An ASCII record is one line: too few numbers fail on it; values past the
// properties, which some writers add, are left out with a warning.
bool readAsciiElement(Reader* r, const Element& el, bool vertex) {
    RecordState s;
    const char *b = nullptr, *e = nullptr, *wb, *we;
    for (uint64_t i = 0; i < el.count; i++) {
        bool tooLong;
        const char* p;
        do {  // blank lines hold no record
            r->line++;
            if (!inputLine(r->in, &b, &e, &tooLong)) {
                if (tooLong)
                    return failRead(r->report, "%s:%llu: line too long", r->name(), (unsigned long long)r->line);
                return failRead(r->report, "%s: the file ends in %s %llu of %llu", r->name(), el.name.c_str(),
                                (unsigned long long)i, (unsigned long long)el.count);
            }
            p = b;
        } while (!nextWord(&p, e, &wb, &we));
        if (!startRecord(r, &s, i, vertex)) return false;
        // Back to the start of the line, since the blank line test above has already used up its
        // first word.
        p = b;
        double v;
        float f;
        for (const Property& prop : el.properties) {
            if (!nextWord(&p, e, &wb, &we))
                return failRead(r->report, "%s:%llu: %s %llu has no value for %s", r->name(),
                                (unsigned long long)r->line, el.name.c_str(), (unsigned long long)i, prop.name.c_str());
            if (prop.countType == NONE) {
                if (!readAsciiValue(r, el, prop, prop.type, wb, we, &v, &f)) return false;
                takeScalar(&s, prop.role, v, f, prop.type);
                continue;
            }
            if (!readAsciiValue(r, el, prop, prop.countType, wb, we, &v, &f)) return false;
            if (v < 0)
                return failRead(r->report, "%s:%llu: negative list length %s", r->name(), (unsigned long long)r->line,
                                quoted(wb, we).c_str());
            // Exact, as count types have at most 32 bits and a double holds them all.
            int64_t n = (int64_t)v;
            startList(r, &s, prop.role, n);
            for (int64_t k = 0; k < n; k++) {
                // The items must be on the record's own line. A huge length fails at the first
                // missing item, and nothing has been allocated for it.
                if (!nextWord(&p, e, &wb, &we))
                    return failRead(r->report, "%s:%llu: %s %llu has %lld of the %lld items of %s", r->name(),
                                    (unsigned long long)r->line, el.name.c_str(), (unsigned long long)i, (long long)k,
                                    (long long)n, prop.name.c_str());
                if (!readAsciiValue(r, el, prop, prop.type, wb, we, &v, &f)) return false;
                if (prop.role == TEXCOORDS)
                    takeItem(r, &s, prop.role, 0, f, prop.type);
                else if (prop.role != SKIP && !takeIndex(r, &s, prop.role, (int64_t)v, prop.type))
                    return false;
            }
        }
        if (!vertex && (r->faceUvs || r->faceTextures)) endFace(r, &s);
        // The counter goes up for every line with a value to spare, but only the first such line
        // finds it at 0 and is remembered for the warning.
        if (nextWord(&p, e, &wb, &we) && r->extraLines++ == 0) {
            r->extraLine = r->line;
            r->extraElement = el.name.c_str();
            r->extraIndex = i;
            r->extraValue = quoted(wb, we);
        }
    }
    return true;
}

bool readElement(Reader* r, const Element& el) {
    if (el.properties.empty()) return true;  // nothing to read, however many
    bool vertex = el.name == "vertex";
    // Negative when the length of the input is not known, as for a stream; the size check and the
    // estimates from it are then left out.
    const int64_t left = inputLeft(r->in);
    // The check below allows one byte more than is left, because the last ASCII line may lack its
    // newline. Three lines of "0 0 0" need 18 bytes by this minimum, but 17 are enough: (17 + 1) /
    // 6 = 3.
    const uint64_t least = el.minimumSize(r->encoding);
    // A count the rest of the file cannot hold fails before any large allocation.
    if (left >= 0 && least > 0 && el.count > ((uint64_t)left + 1) / least)
        return failRead(r->report, "%s: %llu %s elements cannot fit in the %lld bytes left", r->name(),
                        (unsigned long long)el.count, el.name.c_str(), (long long)left);
    const bool mesh = vertex || el.name == "face" || el.name == "tristrips";
    if (vertex) {
        progressLine(r->report, " Reading %llu vertices... ", (unsigned long long)el.count);
        // Of a stream, room for more vertices is made as they come.
        if (!reserveVertices(r->mesh, reserveCount(el.count, left, least)))
            return failRead(r->report, "%s: out of memory", r->name());
    } else if (el.name == "face") {
        progressLine(r->report, " Reading %llu faces... ", (unsigned long long)el.count);
        // Room for the faces as triangles of the smallest size; polygons and
        // more faces than that grow the array as they come.
        uint64_t guess = el.count < kUnboundedReserve ? el.count : kUnboundedReserve;
        for (const Property& p : el.properties)
            if (p.role == CORNERS && left >= 0) {
                // The smallest triangle is an empty record plus three indices. With a uchar count
                // and int indices that is 1 + 12 = 13 bytes, so 1300 bytes left allow for 100
                // triangles; in ASCII "3 0 1 2" and its newline are 2 + 6 = 8.
                uint64_t triangles = (uint64_t)left / (least + 3 * (r->encoding == ASCII ? 2 : kTypeSize[p.type]));
                guess = el.count < triangles ? el.count : triangles;
            }
        if (guess > kMaxMeshCount) guess = kMaxMeshCount;
        // Counted on top of the triangles that earlier elements have made.
        if (!reserveTriangles(r->mesh, r->mesh->triangleCount + (size_t)guess))
            return failRead(r->report, "%s: out of memory", r->name());
    } else if (el.name == "tristrips") {
        progressLine(r->report, " Reading triangle strips... ");
    } else {
        progressLine(r->report, " Skipping %llu %s elements... ", (unsigned long long)el.count, el.name.c_str());
    }
    const size_t before = r->mesh->triangleCount;
    // A face element with texture coordinates or textures: the triangles
    // before it have none.
    r->faceUvs = r->faceTextures = false;
    MeshSurface& surface = r->mesh->surface;
    for (const Property& p : el.properties) {
        r->faceUvs = r->faceUvs || (el.name == "face" && p.role == TEXCOORDS);
        r->faceTextures = r->faceTextures || (el.name == "face" && p.role == TEXNUMBER);
    }
    // The triangles already made get entries first, so that those added by endFace line up with
    // their own triangles. After 4 strip triangles, cornerUvs starts as twelve times -1 and
    // materials as four times 0.
    if (r->faceUvs && surface.cornerUvs.empty()) surface.cornerUvs.assign(3 * before, -1);
    if (r->faceTextures && surface.materials.empty()) surface.materials.assign(before, 0);
    // The byte order is chosen once for the element, as a template argument, so the loaders need
    // no test for each value.
    bool ok = r->encoding == ASCII ? readAsciiElement(r, el, vertex)
              : r->encoding == BIG ? readBinaryElement<true>(r, el, vertex)
                                   : readBinaryElement<false>(r, el, vertex);
    if (!ok) return false;
    // Set only once every vertex has been read. Index checks do not depend on it, as they use the
    // count from the header.
    if (vertex) r->mesh->vertexCount = (size_t)el.count;
    // The number of triangles is shown only where it tells something new: for strips, and for
    // faces when polygons or short faces make it differ from the element's count.
    if (mesh && !vertex && (r->mesh->triangleCount - before != el.count || el.name == "tristrips"))
        progressLine(r->report, "%llu triangles... ", (unsigned long long)(r->mesh->triangleCount - before));
    progressLine(r->report, "Done.\n");
    return true;
}

}  // namespace

// Header, roles, then the elements strictly in file order, since each body starts where the one
// before it ended. False leaves the mesh as far as it was filled; true may still come with
// warnings.
bool readPlyMesh(Input* in, ReadReport* report, Mesh* mesh) {
    Reader r;
    r.in = in;
    r.report = report;
    r.mesh = mesh;
    std::vector<Element> elements;
    if (!readHeader(&r, &elements) || !assignRoles(&r, &elements)) return false;
    for (const Element& el : elements)
        if (!readElement(&r, el)) return false;
    if (r.extraLines)
        warnRead(report,
                 "%s:%llu: %s %llu has more values than its properties: %s; ignored the extra values of %llu %s",
                 report->name, (unsigned long long)r.extraLine, r.extraElement, (unsigned long long)r.extraIndex,
                 r.extraValue.c_str(), (unsigned long long)r.extraLines, r.extraLines == 1 ? "line" : "lines");
    // Triangles after a face element with texture coordinates (a second
    // one, strips) have none.
    MeshSurface& surface = mesh->surface;
    // Fills up to three entries for each triangle, and one for each in materials below. Empty
    // lists stay empty, which means that no face element had such a property.
    if (!surface.cornerUvs.empty()) surface.cornerUvs.resize(3 * mesh->triangleCount, -1);
    if (!surface.materials.empty()) surface.materials.resize(mesh->triangleCount, 0);
    if (r.unmatchedUvs)
        warnRead(report, "%s: %llu faces have a texcoord list of other than two numbers per corner; they have none",
                 report->name, (unsigned long long)r.unmatchedUvs);
    if (r.shortFaces)
        warnRead(report, "%s: left out %llu faces of fewer than 3 corners", report->name,
                 (unsigned long long)r.shortFaces);
    if (r.encoding != ASCII) {
        int64_t left = inputLeft(in);
        // Bytes left over are worth a warning but no failure. Their number is given only when the
        // input knows its length.
        if (!inputAtEnd(in)) {
            if (left > 0)
                warnRead(report, "%s: ignored %lld bytes after the last element", report->name, (long long)left);
            else
                warnRead(report, "%s: ignored the bytes after the last element", report->name);
        }
    } else {
        const char *b, *e, *p, *wb, *we;
        bool tooLong;
        // Blank lines at the end pass without a word. The first line with text gives the one
        // warning and ends the search, and the line count carries on from the body so that its
        // number is right.
        while (inputLine(in, &b, &e, &tooLong)) {
            r.line++;
            p = b;
            if (nextWord(&p, e, &wb, &we)) {
                warnRead(report, "%s:%llu: ignored the lines after the last element", report->name,
                         (unsigned long long)r.line);
                break;
            }
        }
    }
    return true;
}
