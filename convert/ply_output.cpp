/*
 * Serialises a mesh as a text header followed by packed big-endian records, vertices first and
 * then faces. The header goes to the sink in one write of its own, while the records pass through
 * a BlockWriter that passes them on in large blocks. A failed block write latches in the writer's
 * ok, which ends the record loops and becomes the false result with its message.
 */
#include "convert/ply_output.h"

#include <cstdint>
#include <cstring>

#include "convert/readers.h"
#include "encoding/format.h"

namespace {

const size_t kChunk = (size_t)1 << 20;

// Collects records into a block and hands it to the sink when full.
struct BlockWriter {
    ByteSink sink;
    uint8_t* block;
    size_t capacity;
    size_t used = 0;
    bool ok = true;
    // The returned pointer is good only until the next reserve, which may flush and start the
    // block again, so fill all n bytes first. n must not exceed capacity; flush empties the block
    // even after a failure, which keeps the pointer inside it.
    uint8_t* reserve(size_t n) {
        if (used + n > capacity) flush();
        uint8_t* p = block + used;
        used += n;
        return p;
    }
    void flush() {
        if (ok && used) ok = sink.write(sink.context, block, used);
        used = 0;
    }
};

}  // namespace

std::string commentLines(const std::string& text) {
    std::string lines;
    size_t at = 0;
    do {
        size_t n = text.size() - at;
        if (n > kCommentText) {
            // text[at + n] is the first byte left for the next line, and the cut moves back while
            // that is a UTF-8 continuation byte. A two-byte character at offsets 244 and 245 thus
            // goes whole to the next line and this one takes 244 bytes. Stopping at 1 keeps at
            // advancing through a run of stray continuation bytes.
            n = kCommentText;
            while (n > 1 && ((uint8_t)text[at + n] & 0xC0) == 0x80) n--;
        }
        lines += "comment ";
        for (size_t i = at; i < at + n; i++) {
            char c = text[i];
            lines += (c == '\t' || (uint8_t)c >= 32) && c != 127 ? c : '?';  // a line break would end the header
        }
        lines += '\n';
        at += n;
    } while (at < text.size());
    return lines;
}

bool writeSubsetPly(const Mesh& mesh, ByteSink sink, std::string* error) {
    if (mesh.vertexCount > kMaxMeshCount || mesh.triangleCount > kMaxMeshCount) {
        *error = "The mesh is too large for LumvekMake: at most 2147483647 vertices and as many triangles";
        return false;
    }
    std::string header = "ply\nformat binary_big_endian 1.0\n";
    for (const std::string& c : mesh.comments) header += commentLines(c);
    header += "element vertex " + std::to_string(mesh.vertexCount) +
              "\nproperty float x\nproperty float y\nproperty float z\n";
    if (mesh.colors)
        header += "property uchar diffuse_red\nproperty uchar diffuse_green\nproperty uchar diffuse_blue\n";
    header +=
        "element face " + std::to_string(mesh.triangleCount) + "\nproperty list uchar int vertex_indices\nend_header\n";
    if (!sink.write(sink.context, header.data(), header.size())) {
        *error = "write failed";
        return false;
    }
    const size_t vertexSize = mesh.colors ? 15 : 12;
    // No larger than the body: small meshes, the fuzz targets' above all,
    // need not clear a whole block.
    const size_t body = mesh.vertexCount * vertexSize + mesh.triangleCount * 13;
    // The 16 extra bytes leave room for a record and give an empty mesh a block whose first byte
    // can be addressed.
    std::string block(body < kChunk ? body + 16 : kChunk, '\0');
    BlockWriter out = {sink, (uint8_t*)&block[0], block.size()};
    for (size_t i = 0; i < mesh.vertexCount && out.ok; i++) {
        uint8_t* p = out.reserve(vertexSize);
        for (int k = 0; k < 3; k++) writeF32BE(p + 4 * k, mesh.positions[3 * i + k]);
        if (mesh.colors) std::memcpy(p + 12, mesh.colors + 3 * i, 3);
    }
    for (size_t t = 0; t < mesh.triangleCount && out.ok; t++) {
        uint8_t* p = out.reserve(13);
        p[0] = 3;
        for (int k = 0; k < 3; k++) writeU32BE(p + 1 + 4 * k, (uint32_t)mesh.triangles[3 * t + k]);
    }
    // Sends the last partial block; out.ok is final only after this, as this write can fail too.
    out.flush();
    if (!out.ok) *error = "write failed";
    return out.ok;
}
