/*
 * Moves meshes between the readers' own types and plain vectors that tests can compare with ==.
 * Bytes in memory go through the converter's reader, a PLY file through LumvekMake's, and both end
 * as a PlainMesh, so the two results can be held against each other. toMesh goes the other way,
 * for code that takes a Mesh. PlainMesh holds copies, so it outlives the mesh it came from, while
 * a Mesh from toMesh is the caller's to free.
 */
#include "tests/convert/convert_fixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "make/ply_reader.h"

PlainMesh readBytes(MeshFormat format, const std::string& bytes) {
    Input in;
    openMemoryInput(&in, (const uint8_t*)bytes.data(), bytes.size());
    ReadReport report;
    report.name = "in";
    Mesh mesh;
    PlainMesh p;
    p.ok = readMesh(&in, format, &report, &mesh);
    p.error = report.error;
    p.warnings = report.warnings;
    if (p.ok) {
        p.positions.assign(mesh.positions, mesh.positions + 3 * mesh.vertexCount);
        if (mesh.colors) p.colors.assign(mesh.colors, mesh.colors + 3 * mesh.vertexCount);
        p.triangles.assign(mesh.triangles, mesh.triangles + 3 * mesh.triangleCount);
        p.comments = mesh.comments;
    }
    // Reached after a failed read too, so whatever the reader had allocated by then is released.
    freeMesh(&mesh);
    return p;
}

PlainMesh readWithLumvekMake(const std::string& path) {
    PlyMesh mesh;
    // readPly reports on the standard streams. Captured stderr becomes p.error, and stdout is
    // taken only to end its capture.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    PlainMesh p;
    p.ok = readPly(path.c_str(), &mesh);
    testing::internal::GetCapturedStdout();
    p.error = testing::internal::GetCapturedStderr();
    const TreeNode* v = mesh.vertices;
    for (int i = 0; i < mesh.vertexCount; i++) {
        p.positions.insert(p.positions.end(), {v[i].center.x, v[i].center.y, v[i].center.z});
        if (mesh.hasColors) p.colors.insert(p.colors.end(), {v[i].r, v[i].g, v[i].b});
    }
    for (int i = 0; i < mesh.triangleCount; i++)
        p.triangles.insert(p.triangles.end(), mesh.triangles[i].v, mesh.triangles[i].v + 3);
    // Each newline ends one comment: "a\nb\n" gives "a" and "b". Text after the last newline would
    // not be taken.
    for (size_t at = 0, nl; (nl = mesh.comments.find('\n', at)) != std::string::npos; at = nl + 1)
        p.comments.push_back(mesh.comments.substr(at, nl - at));
    return p;
}

Mesh toMesh(const PlainMesh& plain) {
    Mesh m;
    m.vertexCount = m.vertexCapacity = plain.positions.size() / 3;
    // The extra byte keeps the size above zero for an empty mesh, where malloc(0) may return null.
    m.positions = (float*)std::malloc(plain.positions.size() * sizeof(float) + 1);
    std::memcpy(m.positions, plain.positions.data(), plain.positions.size() * sizeof(float));
    if (!plain.colors.empty()) {
        m.colors = (uint8_t*)std::malloc(plain.colors.size());
        std::memcpy(m.colors, plain.colors.data(), plain.colors.size());
    }
    m.triangleCount = m.triangleCapacity = plain.triangles.size() / 3;
    m.triangles = (int32_t*)std::malloc(plain.triangles.size() * sizeof(int32_t) + 1);
    std::memcpy(m.triangles, plain.triangles.data(), plain.triangles.size() * sizeof(int32_t));
    m.comments = plain.comments;
    return m;
}

RunResult runConvert(const std::vector<std::string>& args) { return runProgram(lumvekConvert, "LumvekConvert", args); }

std::vector<uint32_t> bitsOf(const std::vector<float>& values) {
    std::vector<uint32_t> bits(values.size());
    // An empty vector's data() may be null, which memcpy must not get even for zero bytes.
    if (!values.empty()) std::memcpy(bits.data(), values.data(), values.size() * sizeof(float));
    return bits;
}
