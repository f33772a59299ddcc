#include "tools/genmesh.h"

#include "platform/output_file.h"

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

// A value in [-1, 1] from a hash.
double signedUnit(uint32_t h) { return (h & 0xffff) / 32767.5 - 1; }

struct Out {
    OutputFile* f;
    std::vector<uint8_t> buf;
    bool ok = true;
    void flush() {
        if (!buf.empty() && !writeOutputFile(f, buf.data(), buf.size())) ok = false;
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
    void point(double x, double y, double z) {
        f32((float)x);
        f32((float)y);
        f32((float)z);
    }
    // A colour channel from a value in [-1, 1].
    void channel(double v) { u8((uint8_t)(128 + 127 * (v < -1 ? -1 : v > 1 ? 1 : v))); }
};

// The sampling of a shape: patches of rows x cols vertex indices, each cell
// between four of them wound counter-clockwise when columns run to the right
// and rows upwards.
struct Patch {
    int64_t rows, cols;
};

// Opens the file and writes the header; null when it cannot be opened. The
// file appears under its name only when it is complete.
OutputFile* beginFile(const char* path, const char* shape, const GenMeshOptions& o, int64_t nv, const Patch* patches,
                int patchCount, Out* out) {
    OutputFile* f = openOutputFile(path);
    if (!f) return nullptr;
    out->f = f;
    int64_t cells = 0;
    for (int p = 0; p < patchCount; p++) cells += (patches[p].rows - 1) * (patches[p].cols - 1);
    char header[512];
    int len = std::snprintf(header, sizeof header,
                            "ply\nformat binary_big_endian 1.0\ncomment generated %s surface, seed %u\n"
                            "element vertex %lld\nproperty float x\nproperty float y\nproperty float z\n%s",
                            shape, o.seed, (long long)nv,
                            o.colors ? "property uchar diffuse_red\nproperty uchar diffuse_green\nproperty uchar diffuse_blue\n" : "");
    out->put(header, (size_t)len);
    if (o.strips)
        len = std::snprintf(header, sizeof header, "element tristrips 1\nproperty list int int vertex_indices\nend_header\n");
    else
        len = std::snprintf(header, sizeof header, "element face %lld\nproperty list uchar int vertex_indices\nend_header\n",
                            (long long)(2 * cells));
    out->put(header, (size_t)len);
    return f;
}

// Two triangles a cell, split along the diagonal from (r, c) to (r + 1, c + 1).
template <class Index>
void writeCells(Out& out, const Patch& p, Index index) {
    for (int64_t r = 0; r + 1 < p.rows; r++)
        for (int64_t c = 0; c + 1 < p.cols; c++) {
            uint32_t a = index(r, c), b = index(r, c + 1), d = index(r + 1, c + 1), e = index(r + 1, c);
            out.u8(3), out.u32(a), out.u32(b), out.u32(d);
            out.u8(3), out.u32(a), out.u32(d), out.u32(e);
        }
}

int64_t stripLength(const Patch& p) { return (p.rows - 1) * (2 * p.cols + 1); }

// One zig-zag strip a row of cells. Rows upper vertex first wind like the
// cells; the grid's strips start with the lower vertex and so wind the other
// way, which its files have always done.
template <class Index>
void writeStripRows(Out& out, const Patch& p, bool upperFirst, Index index) {
    for (int64_t r = 0; r + 1 < p.rows; r++) {
        for (int64_t c = 0; c < p.cols; c++) {
            out.u32(index(r + upperFirst, c));
            out.u32(index(r + !upperFirst, c));
        }
        out.u32(0xffffffffu);
    }
}

// The triangles of a patch, as cells or strip rows.
template <class Index>
void writePatch(Out& out, const Patch& p, const GenMeshOptions& o, bool upperFirst, Index index) {
    if (o.strips)
        writeStripRows(out, p, upperFirst, index);
    else
        writeCells(out, p, index);
}

// What comes before the patches' triangles: the length of the one strip list.
void beginTriangles(Out& out, const GenMeshOptions& o, const Patch* patches, int patchCount) {
    int64_t length = 0;
    for (int p = 0; p < patchCount; p++) length += stripLength(patches[p]);
    if (o.strips) out.u32((uint32_t)length);
}

int64_t finish(Out& out, OutputFile* f, int64_t nv) {
    out.flush();
    if (!out.ok) {
        discardOutputFile(f);
        return -1;
    }
    return commitOutputFile(f) ? nv : -1;
}

// sin and cos of 2 pi t: the nearest quarter turn taken off exactly, the rest
// (at most an eighth of a turn) by Taylor series. Only + - * of doubles, so
// the same bits everywhere, unlike the math library's.
void turn(double t, double* s, double* c) {
    // 1 / n! for n = 0 to 15.
    static const double inverseFactorial[16] = {
        1.0, 1.0, 1.0 / 2, 1.0 / 6, 1.0 / 24, 1.0 / 120, 1.0 / 720, 1.0 / 5040, 1.0 / 40320, 1.0 / 362880,
        1.0 / 3628800, 1.0 / 39916800, 1.0 / 479001600, 1.0 / 6227020800, 1.0 / 87178291200, 1.0 / 1307674368000};
    const double q = std::floor(4 * t + 0.5);
    const double a = (4 * t - q) * 1.5707963267948966, a2 = a * a;
    double sp = 0, cp = 0;  // sin a / a and cos a, by Horner's rule from the highest term
    for (int n = 7; n >= 0; n--) {
        const double sign = n % 2 ? -1 : 1;
        sp = sp * a2 + sign * inverseFactorial[2 * n + 1];
        cp = cp * a2 + sign * inverseFactorial[2 * n];
    }
    const double sa = a * sp, ca = cp;
    switch ((int)(q - 4 * std::floor(q / 4))) {
        case 0: *s = sa, *c = ca; break;
        case 1: *s = ca, *c = -sa; break;
        case 2: *s = -sa, *c = -ca; break;
        default: *s = -ca, *c = sa; break;
    }
}
double sinTurn(double t) {
    double s, c;
    turn(t, &s, &c);
    return s;
}

// A fraction of a turn moved so that samples evenly spaced in u crowd by a
// factor (1 + k) / (1 - k) more around u = 0 than around u = 1/2.
double crowd(double u, double k) { return u - k * sinTurn(u) / 6.283185307179586; }

// A smooth bump of height 1 at t = 1 falling to 0 at t = 1 - width.
double bump(double t, double width) {
    const double x = (1 - t) / width;
    return x >= 1 ? 0 : (1 - x) * (1 - x) * (1 + 2 * x);
}

// A ring of major radius 0.36 round the z axis with a tube of radius about
// 0.14 whose thickness varies in lumps. Vertex (i, j) at index i * nv + j lies
// at ring angle i / nu and tube angle j / nv turns, both crowded towards 0:
// the outside of the ring near the +x axis is dense, the inside near -x sparse.
int64_t writeTorus(const char* path, const GenMeshOptions& o) {
    const double R = 0.36, r0 = 0.14;
    const double n = (double)(o.vertices > 9 ? o.vertices : 9);
    int64_t nv = (int64_t)std::ceil(std::sqrt(n * r0 / R));
    if (nv < 3) nv = 3;
    int64_t nu = (int64_t)std::ceil(n / (double)nv);
    if (nu < 3) nu = 3;
    if (nu * nv > 0x7fffffff) return -1;
    const int64_t count = nu * nv;
    const Patch patch = {nv + 1, nu + 1};  // rows along the tube, columns round the ring; the last of each wraps
    Out out{nullptr, {}};
    OutputFile* f = beginFile(path, "torus", o, count, &patch, 1, &out);
    if (!f) return -1;
    const double ph = (hash(o.seed) & 1023) / 1024.0, ph2 = (hash(o.seed + 1) & 1023) / 1024.0;
    for (int64_t i = 0; i < nu; i++) {
        double sp, cp;
        const double u = crowd((double)i / nu, 0.65);
        turn(u, &sp, &cp);
        for (int64_t j = 0; j < nv; j++) {
            double st, ct;
            const double v = crowd((double)j / nv, 0.5);
            turn(v, &st, &ct);
            const double lumps =
                0.14 * sinTurn(3 * u + ph) * sinTurn(2 * v + 0.25) + 0.07 * sinTurn(7 * u + 2 * v + ph2);
            const double noise = signedUnit(hash((uint32_t)(i * nv + j) ^ o.seed * 0x9e3779b9u)) * 0.0006;
            const double r = r0 * (1 + lumps) + noise, ring = R + r * ct;
            const double x = ring * cp, y = ring * sp, z = r * st;
            out.point(x, y, z);
            if (o.colors) {
                out.channel(0.8 * sinTurn(2 * u + ph));
                out.channel(0.3 + 0.6 * ct);
                out.channel(6 * lumps);
            }
        }
    }
    beginTriangles(out, o, &patch, 1);
    writePatch(out, patch, o, true, [nu, nv](int64_t r, int64_t c) { return (uint32_t)((c % nu) * nv + r % nv); });
    return finish(out, f, count);
}

// A lumpy ball of radius about 0.5: the surface of a cube of k x k cells a
// side, blown up onto a sphere and pushed in and out by a few broad bumps.
// Each cube coordinate is squeezed towards +1, so the samples crowd towards
// the (+x, +y, +z) corner. Vertices are the cube's surface lattice points in
// order of z, then y, then x.
struct BallLattice {
    int64_t k;
    int64_t layer() const { return (k + 1) * (k + 1); }
    int64_t count() const { return 2 * layer() + (k - 1) * 4 * k; }
    uint32_t index(int64_t x, int64_t y, int64_t z) const {
        if (z == 0) return (uint32_t)(y * (k + 1) + x);
        if (z == k) return (uint32_t)(layer() + (k - 1) * 4 * k + y * (k + 1) + x);
        const int64_t base = layer() + (z - 1) * 4 * k;
        if (y == 0) return (uint32_t)(base + x);
        if (y == k) return (uint32_t)(base + (k + 1) + 2 * (k - 1) + x);
        return (uint32_t)(base + (k + 1) + 2 * (y - 1) + (x == k));
    }
};

// A cube coordinate in [-1, 1] squeezed towards +1, then spread nearly as
// evenly as the angles a tangent would give.
double ballCoordinate(double u) {
    const double w = u + 0.55 * (1 - u * u) / 2;
    auto tangentish = [](double x) {
        const double a = 0.7853981633974483 * x, a2 = a * a;
        return a * (1 + a2 * (1.0 / 3 + a2 * (2.0 / 15 + a2 * (17.0 / 315))));
    };
    return tangentish(w) / tangentish(1);
}

struct Bump {
    double dx, dy, dz, height, width;
};

int64_t writeBall(const char* path, const GenMeshOptions& o) {
    const double n = (double)(o.vertices > 8 ? o.vertices : 8);
    int64_t k = (int64_t)std::ceil(std::sqrt((n - 2) / 6));
    if (k < 1) k = 1;
    const BallLattice lattice{k};
    if (lattice.count() > 0x7fffffff) return -1;
    // Faces of the cube: a corner in units of k, and the column and row
    // directions, whose cross product points out.
    struct Face {
        int o[3], u[3], v[3];
    };
    const Face faces[6] = {
        {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}}, {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}},
        {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{0, 0, 0}, {0, 0, 1}, {0, 1, 0}},
        {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}}, {{0, 0, 0}, {1, 0, 0}, {0, 0, 1}},
    };
    Patch patches[6];
    for (Patch& p : patches) p = {k + 1, k + 1};
    Out out{nullptr, {}};
    OutputFile* f = beginFile(path, "ball", o, lattice.count(), patches, 6, &out);
    if (!f) return -1;
    Bump bumps[7];
    for (int b = 0; b < 7; b++) {
        const uint32_t h = hash(o.seed * 7 + (uint32_t)b + 0x51ed27u);
        double dx = signedUnit(h), dy = signedUnit(hash(h)), dz = signedUnit(hash(h ^ 0x2545f491u));
        const double len = std::sqrt(dx * dx + dy * dy + dz * dz) + 1e-9;
        bumps[b] = {dx / len, dy / len, dz / len, (b % 3 == 2 ? -0.12 : 0.16) * (0.7 + 0.3 * signedUnit(hash(h + 3))),
                    0.25 + 0.25 * (hash(h + 5) & 255) / 255.0};
    }
    for (int64_t z = 0; z <= k; z++)
        for (int64_t y = 0; y <= k; y++)
            // Rows through the inside of the cube have only their two ends.
            for (int64_t x = 0, step = z == 0 || z == k || y == 0 || y == k ? 1 : k; x <= k; x += step) {
                const double px = ballCoordinate(2.0 * x / k - 1), py = ballCoordinate(2.0 * y / k - 1),
                             pz = ballCoordinate(2.0 * z / k - 1);
                const double len = std::sqrt(px * px + py * py + pz * pz);
                const double dx = px / len, dy = py / len, dz = pz / len;
                double lumps = 0;
                for (const Bump& b : bumps) lumps += b.height * bump(dx * b.dx + dy * b.dy + dz * b.dz, b.width);
                lumps += 0.012 * sinTurn(2 * dx + dy) * sinTurn(1.5 * dz);
                const double noise = signedUnit(hash(lattice.index(x, y, z) ^ o.seed * 0x9e3779b9u)) * 0.0012;
                const double r = 0.45 * (1 + lumps) + noise;
                out.point(1.1 * r * dx, r * dy, 0.9 * r * dz);
                if (o.colors) {
                    out.channel(0.4 + 4 * lumps);
                    out.channel(0.2 + 0.5 * sinTurn(dx + dz));
                    out.channel(-0.2 + 0.6 * dy);
                }
            }
    beginTriangles(out, o, patches, 6);
    for (int p = 0; p < 6; p++) {
        const Face& face = faces[p];
        writePatch(out, patches[p], o, true, [&](int64_t r, int64_t c) {
            int64_t q[3];
            for (int a = 0; a < 3; a++) q[a] = face.o[a] * k + face.u[a] * c + face.v[a] * r;
            return lattice.index(q[0], q[1], q[2]);
        });
    }
    return finish(out, f, lattice.count());
}

}  // namespace

int64_t writeGridMesh(const char* path, const GenMeshOptions& o) {
    int64_t side = (int64_t)std::ceil(std::sqrt((double)(o.vertices > 4 ? o.vertices : 4)));
    if (side * side > 0x7fffffff) return -1;
    const int64_t nv = side * side;
    const Patch patch = {side, side};
    Out out{nullptr, {}};
    OutputFile* f = beginFile(path, "grid", o, nv, &patch, 1, &out);
    if (!f) return -1;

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
    beginTriangles(out, o, &patch, 1);
    writePatch(out, patch, o, false, [side](int64_t r, int64_t c) { return (uint32_t)(r * side + c); });
    return finish(out, f, nv);
}

int64_t writeGenMesh(const char* path, const GenMeshOptions& o) {
    switch (o.shape) {
        case GenShape::Torus: return writeTorus(path, o);
        case GenShape::Ball: return writeBall(path, o);
        default: return writeGridMesh(path, o);
    }
}

bool genShapeFromName(const char* name, GenShape* shape) {
    for (GenShape s : {GenShape::Grid, GenShape::Torus, GenShape::Ball})
        if (!std::strcmp(name, genShapeName(s))) return *shape = s, true;
    return false;
}

const char* genShapeName(GenShape shape) {
    return shape == GenShape::Torus ? "torus" : shape == GenShape::Ball ? "ball" : "grid";
}
