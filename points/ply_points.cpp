// PLY point clouds in every encoding (ascii, binary little- and big-endian):
// the vertex element's x y z (any numeric type), optional nx ny nz, colours
// (red green blue or diffuse_*) and intensity. Other properties are passed
// over, and so are the other elements (faces among them).
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "make/text_match.h"
#include "platform/file_system.h"
#include "points/point_read_support.h"

namespace {

// Turns a PLY header into a table of elements with typed properties, then reads the body by it
// into a point cloud. Header names become a PlyType and a Role, and those two steer the rest: the
// type says how many bytes to take and how to decode them, the role where the number is stored.
// Text and binary bodies take separate paths through readPlyPoints, but both bring a value to a
// double and hand it to store. The header must be complete and its roles settled before the body
// is read, since store writes to optional arrays on the strength of the role alone.
enum PlyType { T_NONE, T_I8, T_U8, T_I16, T_U16, T_I32, T_U32, T_F32, T_F64 };
// The order matters: store subtracts the first role of a group to get a component number, and
// readPlyPoints tests groups as ranges and sizes its tally by ROLE_I, which must stay last.
enum Role { ROLE_SKIP, ROLE_X, ROLE_Y, ROLE_Z, ROLE_NX, ROLE_NY, ROLE_NZ, ROLE_R, ROLE_G, ROLE_B, ROLE_I };
enum Encoding { ENC_ASCII, ENC_LE, ENC_BE };

// Indexed by PlyType, so both must change together. T_NONE takes no bytes.
const int kTypeBytes[] = {0, 1, 1, 2, 2, 4, 4, 4, 8};

struct Property {
    PlyType type = T_NONE;
    PlyType countType = T_NONE;  // a list's count; T_NONE for a single value
    // Leaves ROLE_SKIP only for single values of the vertex element. A list never gets a role,
    // whatever its name, and the body loops count on that.
    Role role = ROLE_SKIP;
};

struct Element {
    std::string name;
    unsigned long long count = 0;
    Property properties[64];
    int propertyCount = 0;
    // Set by the first list property. Without lists each binary record has the same size, so it
    // can be skipped or read as one block; with them it must be walked property by property.
    bool hasLists = false;
    // The exact size of a binary record without lists, and the least size of one with them. Three
    // floats and a list counted by a uchar give 4 + 4 + 4 + 1 = 13.
    size_t fixedBytes() const {
        size_t n = 0;
        // A list counts with its count alone, as it may be empty.
        for (int i = 0; i < propertyCount; i++)
            n += (size_t)kTypeBytes[properties[i].countType != T_NONE ? properties[i].countType : properties[i].type];
        return n;
    }
};

// Matches the word from b up to e, ignoring case, against both spellings of each type. An unknown
// word gives T_NONE, which the header parser turns into an error.
PlyType typeOf(const char* b, const char* e) {
    const struct {
        const char* name;
        PlyType type;
    } types[] = {{"char", T_I8},    {"int8", T_I8},    {"uchar", T_U8},  {"uint8", T_U8},    {"short", T_I16},
                 {"int16", T_I16},  {"ushort", T_U16}, {"uint16", T_U16}, {"int", T_I32},    {"int32", T_I32},
                 {"uint", T_U32},   {"uint32", T_U32}, {"float", T_F32}, {"float32", T_F32}, {"double", T_F64},
                 {"float64", T_F64}};
    for (const auto& t : types)
        if (sameWordNoCase(b, e, t.name)) return t.type;
    return T_NONE;
}

// An unknown name is no error, as its values are merely passed over. Since red and diffuse_red
// share a role, a vertex element with both is refused as having a property twice.
Role roleOf(const char* b, const char* e) {
    const struct {
        const char* name;
        Role role;
    } roles[] = {{"x", ROLE_X},          {"y", ROLE_Y},           {"z", ROLE_Z},           {"nx", ROLE_NX},
                 {"ny", ROLE_NY},        {"nz", ROLE_NZ},         {"red", ROLE_R},         {"green", ROLE_G},
                 {"blue", ROLE_B},       {"diffuse_red", ROLE_R}, {"diffuse_green", ROLE_G}, {"diffuse_blue", ROLE_B},
                 {"intensity", ROLE_I}};
    for (const auto& r : roles)
        if (sameWordNoCase(b, e, r.name)) return r.role;
    return ROLE_SKIP;
}

// One binary value as a double.
double loadValue(const uint8_t* p, PlyType type, bool bigEndian) {
    uint8_t v[8];
    const int n = kTypeBytes[type];
    // Brings the bytes into little-endian order, so the decoding below needs one form only.
    // Big-endian 01 02 becomes 02 01, which loadLe16 reads as 258.
    for (int i = 0; i < n; i++) v[i] = bigEndian ? p[n - 1 - i] : p[i];
    switch (type) {
        // The signed cases cast to the signed type of the same width before widening, so that a
        // byte of 0xFF gives -1 and not 255.
        case T_I8: return (double)(int8_t)v[0];
        case T_U8: return (double)v[0];
        case T_I16: return (double)(int16_t)loadLe16(v);
        case T_U16: return (double)loadLe16(v);
        case T_I32: return (double)(int32_t)loadLe32(v);
        case T_U32: return (double)loadLe32(v);
        case T_F32: {
            const uint32_t bits = loadLe32(v);
            float f;
            // Copies the bit pattern, as reading the integer through a float pointer would break
            // the aliasing rules.
            std::memcpy(&f, &bits, 4);
            return (double)f;
        }
        case T_F64: return loadLeDouble(v);
        case T_NONE: break;
    }
    return 0;
}

// A colour value as 0..255 by its type: bytes as they are, 16-bit values by
// their high byte, floating point as 0..1.
uint8_t colorByte(double v, PlyType type) {
    if (type == T_F32 || type == T_F64) v *= 255;
    else if (type == T_I16 || type == T_U16) v = std::floor(v / 256);
    if (!(v > 0)) return 0;  // NaN too
    // Values are clamped before the cast, as converting a double outside the byte's range is
    // undefined. A float 0.5 arrives as 127.5 and gives 128.
    return v >= 255 ? 255 : (uint8_t)(v + 0.5);
}

// Stores one vertex property's value where its role says.
void store(CloudBuilder* out, size_t i, const Property& p, double v) {
    PointCloud* c = out->cloud;
    switch (p.role) {
        case ROLE_X:
        case ROLE_Y:
        // The role's distance from ROLE_X is the component, so z of point 2 goes to 3 * 2 + 2 = 8.
        // Normals and colours below work the same way.
        case ROLE_Z: c->xyz[3 * i + (p.role - ROLE_X)] = v; break;
        case ROLE_NX:
        case ROLE_NY:
        case ROLE_NZ: c->normals[3 * i + (p.role - ROLE_NX)] = (float)v; break;
        case ROLE_R:
        case ROLE_G:
        case ROLE_B: c->rgb[3 * i + (p.role - ROLE_R)] = colorByte(v, p.type); break;
        case ROLE_I: out->intensity[i] = (float)v; break;
        case ROLE_SKIP: break;
    }
}

}  // namespace

// Parses the header, checks it, passes over the elements before the vertices and reads the
// vertices. Comments and notes are added to the cloud along the way, before the body is known to
// be readable.
bool readPlyPoints(std::FILE* file, const char* path, PointCloud* cloud, std::string* error) {
    LineReader lines(file);
    if (lines.in.failed) return failRead(error, "%s: not enough memory to read it.", path);
    const char *b, *e;
    Fields f;
    if (!lines.next(&b, &e) || !sameWordNoCase(b, e, "ply")) return failRead(error, "%s is not a PLY file.", path);
    Encoding encoding = ENC_ASCII;
    bool formatSeen = false;
    // Elements up to and with the vertex element; what follows it is never read.
    Element elements[16];
    // vertexAt stays -1 until the vertex element is met. From then on no element is added, so the
    // vertex element remains the last in the table.
    int elementCount = 0, vertexAt = -1;
    bool pastVertex = false;  // an element after the vertices has begun
    std::string otherElements;
    for (;;) {
        if (!lines.next(&b, &e)) return failRead(error, "%s: the PLY header has no end_header.", path);
        splitFields(b, e, &f);
        if (f.count == 0) continue;
        const size_t line = lines.number;
        if (sameWordNoCase(f.b[0], f.e[0], "end_header")) break;
        if (sameWordNoCase(f.b[0], f.e[0], "comment")) {
            // The 7 is the length of "comment". Only one blank after it is dropped, so further
            // indentation survives, and a bare "comment" adds an empty line.
            const char* text = f.b[0] + 7;
            if (text < e && (*text == ' ' || *text == '\t')) text++;
            cloud->comments.append(text, (size_t)(e - text));
            cloud->comments += '\n';
        } else if (sameWordNoCase(f.b[0], f.e[0], "obj_info")) {
        } else if (sameWordNoCase(f.b[0], f.e[0], "format")) {
            if (f.count < 2) return failRead(error, "%s line %zu: the format line names no format.", path, line);
            if (sameWordNoCase(f.b[1], f.e[1], "ascii")) encoding = ENC_ASCII;
            else if (sameWordNoCase(f.b[1], f.e[1], "binary_little_endian")) encoding = ENC_LE;
            else if (sameWordNoCase(f.b[1], f.e[1], "binary_big_endian")) encoding = ENC_BE;
            else return failRead(error, "%s line %zu: unknown PLY format \"%.*s\".", path, line, (int)(f.e[1] - f.b[1]), f.b[1]);
            formatSeen = true;
        } else if (sameWordNoCase(f.b[0], f.e[0], "element")) {
            if (f.count != 3) return failRead(error, "%s line %zu: an element line is \"element name count\".", path, line);
            unsigned long long n = 0;
            for (const char* p = f.b[2]; p < f.e[2]; p++) {
                // The limit leaves room for one more digit: at most (2^64 - 10) / 10 before the
                // step, n * 10 + 9 still fits. A sign, a decimal point or a count too large gets
                // the same error.
                if (*p < '0' || *p > '9' || n > (~0ull - 9) / 10)
                    return failRead(error, "%s line %zu: the element count is not a whole number.", path, line);
                n = n * 10 + (unsigned)(*p - '0');
            }
            if (vertexAt >= 0) {
                // After the vertices: named in the note, never read.
                pastVertex = true;
                if (n > 0) otherElements += (otherElements.empty() ? "" : ", ") + std::string(f.b[1], f.e[1]);
                continue;
            }
            if (elementCount == 16) return failRead(error, "%s line %zu: too many elements before the vertices.", path, line);
            Element& el = elements[elementCount++];
            el.name.assign(f.b[1], f.e[1]);
            el.count = n;
            if (el.name == "vertex") vertexAt = elementCount - 1;
            else if (n > 0) otherElements += (otherElements.empty() ? "" : ", ") + el.name;
        } else if (sameWordNoCase(f.b[0], f.e[0], "property")) {
            if (elementCount == 0) return failRead(error, "%s line %zu: a property before any element.", path, line);
            // Such an element was not added to the table, so elementCount - 1 is still the vertex
            // element, which would otherwise take on these properties.
            if (pastVertex) continue;  // of an element after the vertices
            Element& el = elements[elementCount - 1];
            if (el.propertyCount == 64) return failRead(error, "%s line %zu: too many properties.", path, line);
            Property& p = el.properties[el.propertyCount];
            if (f.count == 5 && sameWordNoCase(f.b[1], f.e[1], "list")) {
                p.countType = typeOf(f.b[2], f.e[2]);
                p.type = typeOf(f.b[3], f.e[3]);
                // A floating-point count is refused here, so the body only meets list counts of
                // integer types.
                if (p.countType == T_NONE || p.countType == T_F32 || p.countType == T_F64 || p.type == T_NONE)
                    return failRead(error, "%s line %zu: a list property with types that are not known.", path, line);
                el.hasLists = true;
            } else if (f.count == 3) {
                p.type = typeOf(f.b[1], f.e[1]);
                if (p.type == T_NONE)
                    return failRead(error, "%s line %zu: unknown property type \"%.*s\".", path, line, (int)(f.e[1] - f.b[1]),
                                    f.b[1]);
                // An x in another element keeps ROLE_SKIP and so cannot be taken for a coordinate.
                if (vertexAt == elementCount - 1) p.role = roleOf(f.b[2], f.e[2]);
            } else {
                return failRead(error, "%s line %zu: a property line is \"property type name\" or \"property list count-type type name\".",
                                path, line);
            }
            el.propertyCount++;
        } else {
            return failRead(error, "%s line %zu: \"%.*s\" is not a PLY header keyword.", path, line, (int)(f.e[0] - f.b[0]),
                            f.b[0]);
        }
    }
    if (lines.tooLong) return failRead(error, "%s: a PLY header line is too long.", path);
    if (!formatSeen) return failRead(error, "%s: the PLY header has no format line.", path);
    if (vertexAt < 0) return failRead(error, "%s: the PLY file has no vertex element.", path);
    Element& vertex = elements[vertexAt];
    // Tallies single-valued properties by role. ROLE_SKIP is counted too but not tested, so there
    // may be many properties without a use.
    int seen[ROLE_I + 1] = {};
    for (int i = 0; i < vertex.propertyCount; i++)
        if (vertex.properties[i].countType == T_NONE) seen[vertex.properties[i].role]++;
    for (int r = ROLE_X; r <= ROLE_I; r++)
        if (seen[r] > 1) return failRead(error, "%s: a vertex property appears twice.", path);
    if (!seen[ROLE_X] || !seen[ROLE_Y] || !seen[ROLE_Z]) return failRead(error, "%s: the vertices have no x, y and z.", path);
    CloudBuilder out(cloud);
    out.withNormals = seen[ROLE_NX] && seen[ROLE_NY] && seen[ROLE_NZ];
    out.withRgb = seen[ROLE_R] && seen[ROLE_G] && seen[ROLE_B];
    out.withIntensity = seen[ROLE_I] != 0;
    // Part of a colour or a normal is no use: passed over.
    for (int i = 0; i < vertex.propertyCount; i++) {
        // Changes the property itself, so that both body readers pass it over and store never
        // writes to normals or colours that the builder was told to leave out.
        Role& r = vertex.properties[i].role;
        if ((r >= ROLE_NX && r <= ROLE_NZ && !out.withNormals) || (r >= ROLE_R && r <= ROLE_B && !out.withRgb)) r = ROLE_SKIP;
    }
    if (!otherElements.empty())
        cloud->notes += std::string(path) + ": the elements other than vertex (" + otherElements + ") are ignored.\n";

    // The body is read through the header's own reader, which may already hold bytes from beyond
    // end_header. Reading from file directly would miss those.
    BlockReader& in = lines.in;
    if (encoding == ENC_ASCII) {
        // One element a line.
        for (int el = 0; el < vertexAt; el++)
            for (unsigned long long k = 0; k < elements[el].count; k++)
                if (!lines.next(&b, &e))
                    return failRead(error, "%s: the file ends in the %s element.", path, elements[el].name.c_str());
        for (unsigned long long k = 0; k < vertex.count; k++) {
            if (!lines.next(&b, &e)) {
                if (lines.tooLong) return failRead(error, "%s line %zu: the line is too long.", path, lines.number + 1);
                return failRead(error, "%s: the file ends after %llu of its %llu vertices.", path, k, vertex.count);
            }
            splitFields(b, e, &f);
            // The text form doesn't tell its vertex count by its size, so the cloud grows by one
            // point a line, and push hands out the index.
            const size_t i = out.push(error, path);
            if (i == SIZE_MAX) return false;
            // The next field to use. It runs across the properties instead of following p, as a
            // list takes up its count and a varying number of items.
            int at = 0;
            for (int p = 0; p < vertex.propertyCount; p++) {
                const Property& prop = vertex.properties[p];
                double v;
                int items = 1;
                if (prop.countType != T_NONE) {
                    // The count is checked before the cast to int: NaN fails the comparison with
                    // its floor, and infinity the upper limit.
                    if (at >= f.count || at >= Fields::kMax || !parseDecimal(f.b[at], f.e[at], &v) || v < 0 || v != std::floor(v) ||
                        v > Fields::kMax)
                        return failRead(error, "%s line %zu: a list count that is not usable.", path, lines.number);
                    at++;
                    items = (int)v;
                }
                for (int n = 0; n < items; n++, at++) {
                    if (at >= f.count || at >= Fields::kMax)
                        return failRead(error, "%s line %zu: vertex %llu has too few values.", path, lines.number, k + 1);
                    // List items only have to be there; their text isn't parsed. A single value
                    // without a role still has to be a number.
                    if (prop.role == ROLE_SKIP && prop.countType != T_NONE) continue;
                    if (!parseDecimal(f.b[at], f.e[at], &v))
                        return failRead(error, "%s line %zu: \"%.*s\" is not a number.", path, lines.number,
                                        (int)(f.e[at] - f.b[at]), f.b[at]);
                    if (prop.countType == T_NONE) store(&out, i, prop, v);
                }
            }
            // Fields left over are an error too, since they mean that the line doesn't match the
            // header.
            if (at != f.count)
                return failRead(error, "%s line %zu: vertex %llu has %d values, its properties %d.", path, lines.number, k + 1,
                                f.count, at);
        }
        return out.finish(error, path, "vertex");
    }

    const bool bigEndian = encoding == ENC_BE;
    // Elements before the vertices are passed over record by record when
    // they hold lists, else in one step.
    for (int el = 0; el < vertexAt; el++) {
        const Element& skip = elements[el];
        for (unsigned long long k = 0; k < skip.count; k++) {
            if (!skip.hasLists) {
                // Dividing first keeps the product from overflowing, and the + 1 avoids a division
                // by zero for an element without properties. The whole element goes in this one
                // step, hence the break below.
                if (skip.count > ~0ull / (skip.fixedBytes() + 1) || !in.skip(skip.count * skip.fixedBytes()))
                    return failRead(error, "%s: the file ends in the %s element.", path, skip.name.c_str());
                break;
            }
            for (int p = 0; p < skip.propertyCount; p++) {
                const Property& prop = skip.properties[p];
                uint64_t bytes = (uint64_t)kTypeBytes[prop.type];
                if (prop.countType != T_NONE) {
                    if (!in.need((size_t)kTypeBytes[prop.countType]))
                        return failRead(error, "%s: the file ends in %s %llu.", path, skip.name.c_str(), k + 1);
                    const double n = loadValue(in.data(), prop.countType, bigEndian);
                    in.take((size_t)kTypeBytes[prop.countType]);
                    if (n < 0) return failRead(error, "%s: %s %llu has a negative list count.", path, skip.name.c_str(), k + 1);
                    // A count of 3 with 4-byte items skips 12 bytes. For a single value, bytes
                    // stays the size of its type.
                    bytes *= (uint64_t)n;
                }
                if (!in.skip(bytes)) return failRead(error, "%s: the file ends in %s %llu.", path, skip.name.c_str(), k + 1);
            }
        }
    }
    // Nothing is allocated for more vertices than the rest of the file holds.
    const size_t minBytes = vertex.fixedBytes() > 0 ? vertex.fixedBytes() : 1;
    {
        // Where the file itself stands: the bytes used so far plus those buffered but not yet
        // used. The position must be put back here after measuring the size, or the next refill
        // would continue from the wrong place.
        const int64_t there = (int64_t)(in.consumed + in.available());
        int64_t size = -1;
        if (std::fseek(file, 0, SEEK_END) == 0) size = tellFile(file);
        if (size < 0 || !seekFile(file, there)) return failRead(error, "%s: couldn't read it.", path);
        const uint64_t rest = size > (int64_t)in.consumed ? (uint64_t)(size - (int64_t)in.consumed) : 0;
        // With 100 bytes left and 12 a vertex, 8 fit, so a header count of 10 fails with vertex 9
        // named. With lists this is only a lower bound, and the loop below still checks each read.
        if (vertex.count > rest / minBytes)
            return failRead(error, "%s: the file ends in vertex %llu of the %llu its header counts.", path,
                            (unsigned long long)(rest / minBytes) + 1, vertex.count);
    }
    if (!out.reserve((size_t)vertex.count, error, path)) return false;
    cloud->count = (size_t)vertex.count;
    for (unsigned long long k = 0; k < vertex.count; k++) {
        const size_t i = (size_t)k;
        if (!vertex.hasLists) {
            // The usual case: one fixed-size record.
            if (!in.need(minBytes))
                return failRead(error, "%s: the file ends in vertex %llu of %llu.", path, k + 1, vertex.count);
            const uint8_t* r = in.data();
            for (int p = 0; p < vertex.propertyCount; p++) {
                const Property& prop = vertex.properties[p];
                if (prop.role != ROLE_SKIP) store(&out, i, prop, loadValue(r, prop.type, bigEndian));
                // Moves on for passed-over properties as well, as the next one starts after them.
                r += kTypeBytes[prop.type];
            }
            in.take(minBytes);
            continue;
        }
        for (int p = 0; p < vertex.propertyCount; p++) {
            const Property& prop = vertex.properties[p];
            const size_t size = (size_t)kTypeBytes[prop.type];
            // A list among the vertex properties is never stored: its count is read only to know
            // how many bytes to skip.
            if (prop.countType != T_NONE) {
                if (!in.need((size_t)kTypeBytes[prop.countType]))
                    return failRead(error, "%s: the file ends in vertex %llu of %llu.", path, k + 1, vertex.count);
                const double n = loadValue(in.data(), prop.countType, bigEndian);
                in.take((size_t)kTypeBytes[prop.countType]);
                if (n < 0) return failRead(error, "%s: vertex %llu has a negative list count.", path, k + 1);
                if (!in.skip((uint64_t)n * size))
                    return failRead(error, "%s: the file ends in vertex %llu of %llu.", path, k + 1, vertex.count);
                continue;
            }
            // Each value is asked for on its own, because the record's full length isn't known
            // until its lists have been met.
            if (!in.need(size)) return failRead(error, "%s: the file ends in vertex %llu of %llu.", path, k + 1, vertex.count);
            if (prop.role != ROLE_SKIP) store(&out, i, prop, loadValue(in.data(), prop.type, bigEndian));
            in.take(size);
        }
    }
    return out.finish(error, path, "vertex");
}
