#include "tools/genmesh.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

uint32_t hash(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352du;
    x ^= x >> 15;
    x *= 0x846ca68bu;
    x ^= x >> 16;
    return x;
}

struct Out {
    FILE* f;
    std::vector<uint8_t> buf;
    bool ok = true;
    void flush() {
        if (!buf.empty() && std::fwrite(buf.data(), 1, buf.size(), f) != buf.size()) ok = false;
        buf.clear();
    }
    void put(const void* p, size_t n) {
        const uint8_t* b = (const uint8_t*)p;
        buf.insert(buf.end(), b, b + n);
        if (buf.size() >= (1u << 22)) flush();
    }
    void u8(uint8_t v) { put(&v, 1); }
    void u32(uint32_t v) {
        uint8_t b[4] = {(uint8_t)(v >> 24), (uint8_t)(v >> 16), (uint8_t)(v >> 8), (uint8_t)v};
        put(b, 4);
    }
    void f32(float v) {
        uint32_t u;
        std::memcpy(&u, &v, 4);
        u32(u);
    }
};

}  // namespace

int64_t writeGridMesh(const char* path, const GenMeshOptions& o) {
    int64_t side = (int64_t)std::ceil(std::sqrt((double)(o.vertices > 4 ? o.vertices : 4)));
    if (side * side > 0x7fffffff) return -1;
    const int64_t nv = side * side, cells = (side - 1) * (side - 1);
    FILE* f = std::fopen(path, "wb");
    if (!f) return -1;
    Out out{f, {}};
    char header[512];
    int len = std::snprintf(header, sizeof header,
                            "ply\nformat binary_big_endian 1.0\ncomment generated grid surface, seed %u\n"
                            "element vertex %lld\nproperty float x\nproperty float y\nproperty float z\n%s",
                            o.seed, (long long)nv,
                            o.colors ? "property uchar diffuse_red\nproperty uchar diffuse_green\nproperty uchar diffuse_blue\n" : "");
    out.put(header, (size_t)len);
    if (o.strips)
        len = std::snprintf(header, sizeof header, "element tristrips 1\nproperty list int int vertex_indices\nend_header\n");
    else
        len = std::snprintf(header, sizeof header, "element face %lld\nproperty list uchar int vertex_indices\nend_header\n",
                            (long long)(2 * cells));
    out.put(header, (size_t)len);

    // A unit square displaced by a few waves and a little per-vertex noise,
    // like a scanned relief.
    const double step = 1.0 / (double)(side - 1);
    const double ph = (hash(o.seed) & 1023) / 1024.0 * 6.283;
    for (int64_t j = 0; j < side; j++)
        for (int64_t i = 0; i < side; i++) {
            double x = i * step, y = j * step;
            double noise = ((hash((uint32_t)(j * side + i) ^ o.seed * 0x9e3779b9u) & 0xffff) / 65535.0 - 0.5) * 0.002;
            double z = 0.08 * std::sin(9 * x + ph) * std::cos(7 * y) + 0.03 * std::sin(31 * x * y + ph) + noise;
            out.f32((float)(x - 0.5));
            out.f32((float)(y - 0.5));
            out.f32((float)z);
            if (o.colors) {
                out.u8((uint8_t)(128 + 127 * std::sin(5 * x)));
                out.u8((uint8_t)(128 + 127 * std::cos(4 * y)));
                out.u8((uint8_t)(128 + 127 * std::tanh(10 * z)));
            }
        }
    if (o.strips) {
        // Rows of zig-zag strips: v(j, i), v(j + 1, i), ...
        out.u32((uint32_t)((side - 1) * (2 * side + 1)));
        for (int64_t j = 0; j + 1 < side; j++) {
            for (int64_t i = 0; i < side; i++) {
                out.u32((uint32_t)(j * side + i));
                out.u32((uint32_t)((j + 1) * side + i));
            }
            out.u32(0xffffffffu);
        }
    } else {
        for (int64_t j = 0; j + 1 < side; j++)
            for (int64_t i = 0; i + 1 < side; i++) {
                uint32_t a = (uint32_t)(j * side + i), b = a + 1, c = a + (uint32_t)side, d = c + 1;
                out.u8(3), out.u32(a), out.u32(b), out.u32(d);
                out.u8(3), out.u32(a), out.u32(d), out.u32(c);
            }
    }
    out.flush();
    bool ok = out.ok && std::fclose(f) == 0;
    return ok ? nv : -1;
}
