/*
 * Writes one Mesh to a stdio stream in any of six layouts, chosen by writeMeshVariant, which owns
 * the stream and judges success at the end. The PLY and OBJ writers first regroup the triangles
 * with polygons or strips, because PLY headers need the element counts before any data; the STL
 * writers go through the triangles directly. The individual writers return nothing: a failed write
 * stays recorded in the stream until writeMeshVariant looks. In the PLY writers, the order of the
 * data must match the properties declared in the header.
 */
#include "tools/mesh_variants.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Enough digits that text reads back as the same float or double.
const char* kFloat = "%.9g";
const char* kDouble = "%.17g";

// Puts numbers on the stream in a chosen byte order using shifts, so the result doesn't depend on
// the machine's own order.
struct Out {
    std::FILE* f;
    bool bigEndian;
    // Writes the low n bytes of v, with n at most 8. For v = 0x0102 and n = 2, the big-endian file
    // gets 01 02 and the little-endian one 02 01.
    void bytes(uint64_t v, int n) {
        uint8_t b[8];
        for (int i = 0; i < n; i++) b[bigEndian ? n - 1 - i : i] = (uint8_t)(v >> (8 * i));
        std::fwrite(b, 1, (size_t)n, f);
    }
    void f32(float v) {
        uint32_t u;
        std::memcpy(&u, &v, 4);
        bytes(u, 4);
    }
    void f64(double v) {
        uint64_t u;
        std::memcpy(&u, &v, 8);
        bytes(u, 8);
    }
};

// The three corner indices of triangle t, which must be below triangleCount.
const int32_t* tri(const Mesh& m, size_t t) { return m.triangles + 3 * t; }

// Faces as polygons: two triangles (a, b, c), (a, c, d) in a row become the
// quad (a, b, c, d), whose fan gives them back in order.
std::vector<std::vector<int32_t>> polygons(const Mesh& m) {
    std::vector<std::vector<int32_t>> faces;
    for (size_t t = 0; t < m.triangleCount; t++) {
        const int32_t* a = tri(m, t);
        // Triangles (0, 1, 2) and (0, 2, 3) share corner 0 and the edge 0-2, so they become 0 1 2
        // 3. The bound is tested first because the last triangle has no successor.
        if (t + 1 < m.triangleCount && tri(m, t + 1)[0] == a[0] && tri(m, t + 1)[1] == a[2]) {
            faces.push_back({a[0], a[1], a[2], tri(m, t + 1)[2]});
            // The second triangle is used up by the quad. A third one of the same fan starts a new
            // face, so no face has more than four corners.
            t++;
        } else {
            faces.push_back({a[0], a[1], a[2]});
        }
    }
    return faces;
}

// Triangles as strips: a triangle continues the strip when unpacking the
// strip with it appended gives it exactly, corners in the same order.
std::vector<std::vector<int32_t>> strips(const Mesh& m) {
    std::vector<std::vector<int32_t>> all;
    for (size_t t = 0; t < m.triangleCount; t++) {
        const int32_t* a = tri(m, t);
        if (!all.empty()) {
            std::vector<int32_t>& s = all.back();
            size_t n = s.size();
            // A strip starts with three entries and only grows, so both of these exist.
            int32_t twoBack = s[n - 2], previous = s[n - 1];
            // Every second triangle of a strip is unpacked with its first two corners swapped.
            // After 0 1 2, the triangle (2, 1, 3) fits and gives 0 1 2 3; the next must then begin
            // (2, 3), unswapped. A triangle with the same corners in rotated order starts a new
            // strip.
            bool odd = (n + 1) % 2 == 1;
            if (odd ? (a[0] == twoBack && a[1] == previous) : (a[0] == previous && a[1] == twoBack)) {
                s.push_back(a[2]);
                continue;
            }
        }
        all.push_back({a[0], a[1], a[2]});
    }
    return all;
}

void comments(std::FILE* f, const Mesh& m, const char* prefix) {
    for (const std::string& c : m.comments) std::fprintf(f, "%s%s\n", prefix, c.c_str());
}

// The letters in order give the sequence of the channels, which the vertex loop of the caller has
// to follow.
void colorHeader(std::FILE* f, const char* type, const char* prefix, const char* order) {
    for (const char* c = order; *c; c++)
        std::fprintf(f, "property %s %s%s\n", type, prefix, *c == 'r' ? "red" : *c == 'g' ? "green" : "blue");
}

// Scales a byte to 0 to 1, so 51 becomes 0.2. Callers check m.colors first, as it may be null.
float channel(const Mesh& m, size_t i, int k) { return (float)m.colors[3 * i + k] / 255.0f; }

void writeAsciiPly(std::FILE* f, const Mesh& m) {
    std::vector<std::vector<int32_t>> faces = polygons(m);
    std::fprintf(f, "ply\nformat ascii 1.0\n");
    comments(f, m, "comment ");
    std::fprintf(f, "obj_info written for a round trip\nelement vertex %zu\n", m.vertexCount);
    std::fprintf(f, "property double z\nproperty float nx\nproperty float x\nproperty int quality\nproperty float y\n");
    if (m.colors) colorHeader(f, "float", "", "rgb");
    std::fprintf(f, "element face %zu\nproperty uchar flags\nproperty list uint int vertex_index\n", faces.size());
    std::fprintf(
        f,
        "property list uchar float texcoord\nelement edge 1\nproperty int vertex1\nproperty int vertex2\nend_header\n");
    for (size_t i = 0; i < m.vertexCount; i++) {
        const float* p = m.positions + 3 * i;
        std::fprintf(f, kDouble, (double)p[2]);
        std::fprintf(f, " 0.5 ");
        std::fprintf(f, kFloat, p[0]);
        // Runs from -500 to 499 and starts over, so readers meet negative integers in a property
        // they have to skip.
        std::fprintf(f, " %d ", (int)(i % 1000) - 500);
        std::fprintf(f, kFloat, p[1]);
        // Testing m.colors in the loop condition leaves the channels out exactly when the header
        // did.
        for (int k = 0; m.colors && k < 3; k++) {
            std::fputc(' ', f);
            std::fprintf(f, kFloat, channel(m, i, k));
        }
        std::fputc('\n', f);
    }
    for (const std::vector<int32_t>& face : faces) {
        // The 7 is the flags value, which comes before the index list as declared.
        std::fprintf(f, "7 %zu", face.size());
        for (int32_t v : face) std::fprintf(f, " %d", v);
        // A texcoord list of two floats, one with an exponent, follows the indices on the same
        // line.
        std::fprintf(f, " 2 0.25 -1e-3\n");
    }
    std::fprintf(f, "0 1\n");
}

void writeLittleEndianPly(std::FILE* f, const Mesh& m) {
    std::vector<std::vector<int32_t>> all = strips(m);
    // Records of up to 16 strips each, restarted by -1 within a record.
    std::vector<std::vector<int32_t>> records;
    // The -1 goes before each strip except the first of a record, so no record begins or ends with
    // one. With 17 strips, the first record holds 16 strips and 15 separators, the second a single
    // strip.
    for (size_t s = 0; s < all.size(); s++) {
        if (s % 16 == 0)
            records.emplace_back();
        else
            records.back().push_back(-1);
        records.back().insert(records.back().end(), all[s].begin(), all[s].end());
    }
    std::fprintf(f, "ply\nformat binary_little_endian 1.0\n");
    comments(f, m, "comment ");
    std::fprintf(f, "element material 2\nproperty uint8 ambient_red\nproperty list uint8 int32 ids\n");
    std::fprintf(f,
                 "element vertex %zu\nproperty float32 y\nproperty float32 x\nproperty int16 s\nproperty float32 z\n",
                 m.vertexCount);
    if (m.colors) colorHeader(f, "uint8", "diffuse_", "bgr");
    std::fprintf(
        f,
        "property float64 confidence\nelement tristrips %zu\nproperty list uint32 int32 vertex_indices\nend_header\n",
        records.size());
    Out o = {f, false};
    // The two material rows take 1 + 1 + 3 * 4 = 14 bytes each, so a reader must step over 28
    // bytes to reach the vertices.
    for (int k = 0; k < 2; k++) {
        o.bytes(200, 1);
        o.bytes(3, 1);
        for (int i = 0; i < 3; i++) o.bytes((uint64_t)(k * 3 + i), 4);
    }
    for (size_t i = 0; i < m.vertexCount; i++) {
        const float* p = m.positions + 3 * i;
        o.f32(p[1]);
        o.f32(p[0]);
        // Only the low 16 bits are kept; declared as int16, they read back as negative from vertex
        // 32768 on.
        o.bytes((uint64_t)(i & 0xFFFF), 2);
        o.f32(p[2]);
        // Counts down because the header declares the channels as bgr.
        for (int k = 2; m.colors && k >= 0; k--) o.bytes(m.colors[3 * i + k], 1);
        o.f64(0.25 * (double)(i % 5));
    }
    for (const std::vector<int32_t>& r : records) {
        // The length counts the -1 separators as well as the indices.
        o.bytes(r.size(), 4);
        for (int32_t v : r) o.bytes((uint32_t)v, 4);
    }
}

void writeBigEndianPly(std::FILE* f, const Mesh& m) {
    std::vector<std::vector<int32_t>> faces = polygons(m);
    std::fprintf(f, "ply\nformat binary_big_endian 1.0\n");
    comments(f, m, "comment ");
    std::fprintf(f, "element face %zu\nproperty list int uint vertex_indices\n", faces.size());
    std::fprintf(f, "element vertex %zu\nproperty double x\nproperty double y\nproperty double z\n", m.vertexCount);
    if (m.colors) colorHeader(f, "float", "", "rgb");
    std::fprintf(f, "property uchar alpha\nend_header\n");
    Out o = {f, true};
    // Faces come before the vertices here, so their indices refer to points the reader hasn't
    // reached yet.
    for (const std::vector<int32_t>& face : faces) {
        o.bytes(face.size(), 4);
        for (int32_t v : face) o.bytes((uint32_t)v, 4);
    }
    for (size_t i = 0; i < m.vertexCount; i++) {
        // Widening a float to double is exact, so narrowing it again gives the same position.
        for (int k = 0; k < 3; k++) o.f64(m.positions[3 * i + k]);
        for (int k = 0; m.colors && k < 3; k++) o.f32(channel(m, i, k));
        o.bytes(255, 1);
    }
}

// Corners in every form OBJ has, in turn, and now and then counted back
// from the last vertex.
void writeObj(std::FILE* f, const Mesh& m) {
    comments(f, m, "# ");
    std::fprintf(f, "mtllib scan.mtl\no scan\n");
    for (size_t i = 0; i < m.vertexCount; i++) {
        const float* p = m.positions + 3 * i;
        std::fprintf(f, "v");
        for (int k = 0; k < 3; k++) {
            std::fputc(' ', f);
            std::fprintf(f, kFloat, p[k]);
        }
        for (int k = 0; m.colors && k < 3; k++) {
            std::fputc(' ', f);
            std::fprintf(f, kFloat, channel(m, i, k));
        }
        std::fputc('\n', f);
    }
    // One texture coordinate and one normal are enough, since the corners below that name either
    // use number 1.
    std::fprintf(f, "vt 0.5 0.5\nvn 0 0 1\ng part\nusemtl skin\ns off\n");
    std::vector<std::vector<int32_t>> faces = polygons(m);
    for (size_t n = 0; n < faces.size(); n++) {
        std::fputc('f', f);
        for (int32_t v : faces[n]) {
            // The form changes by face, not by corner. OBJ counts from 1, hence v + 1; the
            // negative form counts back from the latest vertex, so with 10 vertices index 9
            // becomes -1 and index 0 becomes -10. That works because all the vertices were written
            // before the faces.
            switch (n % 5) {
                case 0: std::fprintf(f, " %d", v + 1); break;
                case 1: std::fprintf(f, " %d/1", v + 1); break;
                case 2: std::fprintf(f, " %d//1", v + 1); break;
                case 3: std::fprintf(f, " %d/1/1", v + 1); break;
                default: std::fprintf(f, " %lld", (long long)v - (long long)m.vertexCount); break;
            }
        }
        std::fputc('\n', f);
    }
}

void writeAsciiStl(std::FILE* f, const Mesh& m) {
    // Two solids in one file, the second in capitals, as some writers do.
    const size_t half = m.triangleCount / 2;
    for (int part = 0; part < 2; part++) {
        const bool upper = part == 1;
        std::fprintf(f, upper ? "SOLID part2\n" : "solid scan\n");
        // Five triangles split into two and three. A single one leaves the first solid empty.
        for (size_t t = part ? half : 0; t < (part ? m.triangleCount : half); t++) {
            // The normals are fixed values, not computed from the corners.
            std::fprintf(f, upper ? "FACET NORMAL 0 0 1\n OUTER LOOP\n" : "  facet normal 0 0 0\n    outer loop\n");
            for (int k = 0; k < 3; k++) {
                const float* p = m.positions + 3 * (size_t)tri(m, t)[k];
                std::fprintf(f, upper ? "  VERTEX" : "      vertex");
                for (int c = 0; c < 3; c++) {
                    std::fputc(' ', f);
                    std::fprintf(f, kFloat, p[c]);
                }
                std::fputc('\n', f);
            }
            std::fprintf(f, upper ? " ENDLOOP\nENDFACET\n" : "    endloop\n  endfacet\n");
        }
        std::fprintf(f, upper ? "ENDSOLID part2\n" : "endsolid scan\n");
    }
}

void writeBinaryStl(std::FILE* f, const Mesh& m) {
    // A header that begins like an ASCII file: only the size tells.
    char header[80];
    // Spaces fill the header beyond the text, which is copied without its terminating zero.
    std::memset(header, ' ', sizeof header);
    const char* text = "solid scan written as binary";
    std::memcpy(header, text, std::strlen(text));
    std::fwrite(header, 1, sizeof header, f);
    Out o = {f, false};
    // With the 80-byte header and this count, the file is 84 + 50 * triangleCount bytes long: 12
    // for the normal, 36 for the corners and 2 for the attribute field per triangle. Two triangles
    // make 184 bytes.
    o.bytes(m.triangleCount, 4);
    for (size_t t = 0; t < m.triangleCount; t++) {
        for (int k = 0; k < 3; k++) o.f32(0);
        for (int k = 0; k < 3; k++)
            for (int c = 0; c < 3; c++) o.f32(m.positions[3 * (size_t)tri(m, t)[k] + c]);
        o.bytes(0, 2);
    }
}

}  // namespace

const char* meshVariantSuffix(MeshVariant variant) {
    switch (variant) {
        case MeshVariant::AsciiPly: return "ascii.ply";
        case MeshVariant::LittleEndianPly: return "le.ply";
        case MeshVariant::BigEndianPly: return "be.ply";
        case MeshVariant::Obj: return "obj";
        case MeshVariant::AsciiStl: return "ascii.stl";
        default: return "binary.stl";
    }
}

bool meshVariantIsStl(MeshVariant variant) {
    return variant == MeshVariant::AsciiStl || variant == MeshVariant::BinaryStl;
}

bool writeMeshVariant(const char* path, const Mesh& mesh, MeshVariant variant) {
    // Binary mode keeps the C library from translating line ends, which would corrupt the binary
    // variants on Windows.
    std::FILE* f = std::fopen(path, "wb");
    if (!f) return false;
    std::vector<char> buffer((size_t)1 << 20);
    // Has to come before any other operation on the stream. The stream uses the vector's memory
    // until fclose, so the vector must outlive that call.
    std::setvbuf(f, buffer.data(), _IOFBF, buffer.size());
    switch (variant) {
        case MeshVariant::AsciiPly: writeAsciiPly(f, mesh); break;
        case MeshVariant::LittleEndianPly: writeLittleEndianPly(f, mesh); break;
        case MeshVariant::BigEndianPly: writeBigEndianPly(f, mesh); break;
        case MeshVariant::Obj: writeObj(f, mesh); break;
        case MeshVariant::AsciiStl: writeAsciiStl(f, mesh); break;
        case MeshVariant::BinaryStl: writeBinaryStl(f, mesh); break;
    }
    // The error flag has to be read while the stream is still open. Closing flushes the last
    // buffered bytes and can itself fail; fclose stands first in the condition so that it runs
    // even after an earlier error.
    bool ok = !std::ferror(f);
    return std::fclose(f) == 0 && ok;
}
