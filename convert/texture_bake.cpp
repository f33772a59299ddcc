#include "convert/texture_bake.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "convert/input.h"
#include "convert/readers.h"
#include "convert/texture_image.h"

namespace {

// A texture and its box-filtered halvings, down to one texel.
struct Pyramid {
    std::string path;
    std::vector<TextureImage> levels;
};

struct Material {
    bool kd = false;  // has a colour of its own
    float color[3] = {1, 1, 1};
    std::string map;   // map_Kd, as resolved; empty: none
    int texture = -1;  // of the pyramids; -1 when it has none or it failed to read
};

bool isAbsolute(const std::string& p) {
    return !p.empty() && (p[0] == '/' || p[0] == '\\' || (p.size() > 1 && p[1] == ':'));
}

std::string folderOf(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The named file relative to folder. Exporters on Windows write backslashes,
// which name no folder elsewhere: when the name as written does not exist,
// the one with slashes does.
std::string resolve(const std::string& folder, const std::string& name) {
    std::string path = isAbsolute(name) ? name : folder + name;
#ifndef _WIN32
    if (name.find('\\') != std::string::npos) {
        std::FILE* f = std::fopen(path.c_str(), "rb");
        if (f) {
            std::fclose(f);
        } else {
            std::string slashed = path;
            std::replace(slashed.begin(), slashed.end(), '\\', '/');
            f = std::fopen(slashed.c_str(), "rb");
            if (f) {
                std::fclose(f);
                return slashed;
            }
        }
    }
#endif
    return path;
}

std::string trimmed(const char* p, const char* e) {
    while (p < e && isBlank(*p)) p++;
    while (e > p && isBlank(e[-1])) e--;
    return std::string(p, e);
}

// The file name of a map_Kd statement, after its options: each option takes
// a fixed number of words, except -o, -s and -t, which take one to three
// numbers. The name is the rest of the line, blanks and all.
std::string mapFileName(const char* p, const char* e) {
    static const struct {
        const char* name;
        int words;  // -1: one to three numbers
    } options[] = {{"-blendu", 1}, {"-blendv", 1},  {"-bm", 1},     {"-boost", 1}, {"-cc", 1},
                   {"-clamp", 1},  {"-imfchan", 1}, {"-texres", 1}, {"-type", 1},  {"-mm", 2},
                   {"-o", -1},     {"-s", -1},      {"-t", -1}};
    const char *wb, *we;
    for (;;) {
        const char* before = p;
        if (!nextWord(&p, e, &wb, &we)) return std::string();
        int words = 0;
        bool option = false;
        for (const auto& o : options)
            if (wordIs(wb, we, o.name)) {
                words = o.words;
                option = true;
            }
        if (!option) return trimmed(before, e);
        if (words > 0) {
            for (int k = 0; k < words; k++)
                if (!nextWord(&p, e, &wb, &we)) return std::string();
            continue;
        }
        for (int k = 0; k < 3; k++) {
            const char* at = p;
            double unused;
            if (!nextWord(&p, e, &wb, &we)) return std::string();
            if (!parseDouble(wb, we, &unused)) {
                p = at;
                break;
            }
        }
    }
}

// The materials of the mesh's names from its OBJ material libraries; a
// library that cannot be read is a warning.
void readLibraries(const Mesh& mesh, const std::string& folder, ReadReport* report, std::vector<Material>* materials) {
    const MeshSurface& s = mesh.surface;
    std::vector<bool> defined(s.materialNames.size(), false);
    for (const std::string& line : s.libraries) {
        // "mtllib a.mtl b.mtl" names several; a name with blanks is one.
        std::vector<std::string> names;
        const std::string whole = resolve(folder, line);
        std::FILE* probe = std::fopen(whole.c_str(), "rb");
        if (probe) {
            std::fclose(probe);
            names.push_back(line);
        } else {
            const char *p = line.data(), *e = p + line.size(), *wb, *we;
            while (nextWord(&p, e, &wb, &we)) names.emplace_back(wb, we);
        }
        for (const std::string& name : names) {
            const std::string path = resolve(folder, name);
            Input in;
            std::string error;
            if (!openInput(&in, path.c_str(), &error)) {
                warnRead(report, "%s: can't read the material library %s (%s); its materials have no colour",
                         report->name, path.c_str(), error.c_str());
                continue;
            }
            const std::string libraryFolder = folderOf(path);
            Material* current = nullptr;
            const char *b, *e, *p, *wb, *we;
            bool tooLong = false;
            skipByteOrderMark(&in);
            while (inputLine(&in, &b, &e, &tooLong)) {
                p = b;
                if (!nextWord(&p, e, &wb, &we)) continue;
                if (wordIs(wb, we, "newmtl")) {
                    const std::string m = trimmed(p, e);
                    auto at = std::find(s.materialNames.begin(), s.materialNames.end(), m);
                    const size_t i = (size_t)(at - s.materialNames.begin());
                    // The first definition of a name stands, as in the libraries' order.
                    current = at == s.materialNames.end() || defined[i] ? nullptr : &(*materials)[i];
                    if (current) defined[i] = true;
                } else if (current && wordIs(wb, we, "Kd")) {
                    float c[3];
                    int n = 0;
                    while (n < 3 && nextWord(&p, e, &wb, &we) && parseFloat(wb, we, &c[n])) n++;
                    if (n == 1) c[1] = c[2] = c[0];  // "Kd r": a grey
                    if (n == 1 || n == 3) {
                        current->kd = true;
                        std::memcpy(current->color, c, sizeof c);
                    }
                } else if (current && wordIs(wb, we, "map_Kd")) {
                    const std::string file = mapFileName(p, e);
                    if (!file.empty()) current->map = resolve(libraryFolder, file);
                }
            }
            if (in.failed || tooLong)
                warnRead(report, "%s: can't read all of the material library %s", report->name, path.c_str());
            closeInput(&in);
        }
    }
    for (size_t i = 0; i < defined.size(); i++)
        if (!defined[i])
            warnRead(report, "%s: the material %s is in no material library; its faces have no colour", report->name,
                     s.materialNames[i].c_str());
}

void buildPyramid(Pyramid* p) {
    for (;;) {
        const TextureImage& a = p->levels.back();
        if (a.width == 1 && a.height == 1) return;
        TextureImage b;
        b.width = (a.width + 1) / 2;
        b.height = (a.height + 1) / 2;
        b.rgb.resize((size_t)b.width * b.height * 3);
        for (int y = 0; y < b.height; y++)
            for (int x = 0; x < b.width; x++) {
                // An odd edge's last texel stands for the two it would halve.
                const int x0 = 2 * x, y0 = 2 * y;
                const int x1 = std::min(x0 + 1, a.width - 1), y1 = std::min(y0 + 1, a.height - 1);
                for (int c = 0; c < 3; c++) {
                    const unsigned sum =
                        a.rgb[((size_t)y0 * a.width + x0) * 3 + c] + a.rgb[((size_t)y0 * a.width + x1) * 3 + c] +
                        a.rgb[((size_t)y1 * a.width + x0) * 3 + c] + a.rgb[((size_t)y1 * a.width + x1) * 3 + c];
                    b.rgb[((size_t)y * b.width + x) * 3 + c] = (uint8_t)((sum + 2) / 4);
                }
            }
        p->levels.push_back(std::move(b));
    }
}

// Bilinear at one level, the coordinates repeating outside [0, 1] and v
// running up from the image's last row, as OBJ and PLY writers mean them.
void sampleLevel(const TextureImage& t, double u, double v, double rgb[3]) {
    const double x = (u - std::floor(u)) * t.width - 0.5, y = (1 - (v - std::floor(v))) * t.height - 0.5;
    const double fx = std::floor(x), fy = std::floor(y);
    const double ax = x - fx, ay = y - fy;
    auto wrap = [](double i, int n) { return (int)(((int64_t)i % n + n) % n); };
    const int x0 = wrap(fx, t.width), x1 = wrap(fx + 1, t.width), y0 = wrap(fy, t.height), y1 = wrap(fy + 1, t.height);
    for (int c = 0; c < 3; c++) {
        const double top =
            (1 - ax) * t.rgb[((size_t)y0 * t.width + x0) * 3 + c] + ax * t.rgb[((size_t)y0 * t.width + x1) * 3 + c];
        const double bottom =
            (1 - ax) * t.rgb[((size_t)y1 * t.width + x0) * 3 + c] + ax * t.rgb[((size_t)y1 * t.width + x1) * 3 + c];
        rgb[c] = (1 - ay) * top + ay * bottom;
    }
}

struct Corner {
    uint64_t corner;  // triangle * 3 + which
    int texture;
    float u, v;
};

}  // namespace

bool bakeSurfaceColors(Mesh* mesh, const char* meshPath, ReadReport* report) {
    const MeshSurface& s = mesh->surface;
    // An OBJ's usemtl names without a library say nothing of colour.
    if (s.materialNames.empty() || (!s.plyTextures && s.libraries.empty())) {
        if (mesh->texcoords || !s.cornerUvs.empty())
            warnRead(report, "%s: texture coordinates, but no texture named; left without texture colour",
                     report->name);
        return true;
    }
    progressLine(report, " Baking the surface's colour into the vertices...\n");
    const std::string folder = folderOf(meshPath);
    std::vector<Material> materials(s.materialNames.size());
    if (s.plyTextures) {
        for (size_t i = 0; i < materials.size(); i++) materials[i].map = resolve(folder, s.materialNames[i]);
    } else {
        readLibraries(*mesh, folder, report, &materials);
    }
    std::vector<Pyramid> pyramids;
    for (Material& m : materials) {
        if (m.map.empty()) continue;
        for (size_t i = 0; i < pyramids.size() && m.texture < 0; i++)
            if (pyramids[i].path == m.map) m.texture = (int)i;
        if (m.texture >= 0) continue;
        Pyramid p;
        p.path = m.map;
        p.levels.emplace_back();
        std::string error;
        if (!readTextureImage(m.map.c_str(), &p.levels[0], &error)) {
            warnRead(report, "%s: can't read the texture %s (%s); its faces have no colour", report->name,
                     m.map.c_str(), error.c_str());
            continue;
        }
        progressLine(report, "  Texture %s: %d x %d texels.\n", m.map.c_str(), p.levels[0].width, p.levels[0].height);
        buildPyramid(&p);
        m.texture = (int)pyramids.size();
        pyramids.push_back(std::move(p));
    }

    // The corners that colour their vertex, by vertex: a textured one with a
    // texture coordinate, or one of a material with a colour and no texture
    // map (a material whose texture failed colours nothing; its Kd is
    // usually the grey the texture is multiplied with, not the surface's).
    const size_t triangles = mesh->triangleCount, vertices = mesh->vertexCount;
    auto materialOf = [&](size_t t) -> int {
        const int m = s.materials.empty() ? (s.plyTextures ? 0 : -1) : s.materials[t];
        return m >= 0 && (size_t)m < materials.size() ? m : -1;
    };
    auto uvOf = [&](uint64_t c, float* u, float* v) {
        const float* uv = nullptr;
        if (mesh->texcoords) {
            uv = mesh->texcoords + 2 * (size_t)mesh->triangles[c];
        } else if (!s.cornerUvs.empty() && s.cornerUvs[c] >= 0) {
            uv = s.uvs.data() + 2 * (size_t)s.cornerUvs[c];
        }
        if (!uv || !std::isfinite(uv[0]) || !std::isfinite(uv[1])) return false;
        *u = uv[0];
        *v = uv[1];
        return true;
    };
    std::vector<uint64_t> start(vertices + 1, 0);
    auto colours = [&](uint64_t c) {
        const int m = materialOf(c / 3);
        if (m < 0) return false;
        const Material& mat = materials[m];
        float u, v;
        return mat.texture >= 0 ? uvOf(c, &u, &v) : mat.map.empty() && mat.kd;
    };
    for (uint64_t c = 0; c < 3 * triangles; c++)
        if (colours(c)) start[(size_t)mesh->triangles[c] + 1]++;
    for (size_t i = 0; i < vertices; i++) start[i + 1] += start[i];
    if (start[vertices] == 0) {
        progressLine(report, " No face has a colour to bake.\n");
        return true;
    }
    std::vector<uint64_t> corners((size_t)start[vertices]);
    {
        std::vector<uint64_t> next(start.begin(), start.end() - 1);
        for (uint64_t c = 0; c < 3 * triangles; c++)
            if (colours(c)) corners[(size_t)next[(size_t)mesh->triangles[c]]++] = c;
    }
    if (!mesh->colors && !addColors(mesh, 255, 255, 255)) return failRead(report, "%s: out of memory", report->name);

    std::vector<Corner> group;
    uint64_t coloured = 0;
    for (size_t vertex = 0; vertex < vertices; vertex++) {
        if (start[vertex] == start[vertex + 1]) continue;
        coloured++;
        group.clear();
        double kd[3] = {0, 0, 0};
        int kdCount = 0;
        for (uint64_t i = start[vertex]; i < start[vertex + 1]; i++) {
            const uint64_t c = corners[(size_t)i];
            const Material& mat = materials[materialOf(c / 3)];
            Corner k;
            k.corner = c;
            k.texture = mat.texture;
            if (k.texture >= 0 && uvOf(c, &k.u, &k.v)) {
                group.push_back(k);
            } else if (k.texture < 0) {
                for (int j = 0; j < 3; j++) kd[j] += mat.color[j];
                kdCount++;
            }
        }
        double rgb[3] = {0, 0, 0};
        if (group.empty()) {
            for (int j = 0; j < 3; j++) rgb[j] = kd[j] / kdCount * 255;
        } else {
            // Each texture coordinate of the vertex once: a seam's sides count
            // alike however many triangles each has.
            std::sort(group.begin(), group.end(), [](const Corner& a, const Corner& b) {
                if (a.texture != b.texture) return a.texture < b.texture;
                if (a.u != b.u) return a.u < b.u;
                if (a.v != b.v) return a.v < b.v;
                return a.corner < b.corner;
            });
            int samples = 0;
            for (size_t g = 0; g < group.size();) {
                size_t h = g;
                const Pyramid& p = pyramids[group[g].texture];
                const double w = p.levels[0].width, ht = p.levels[0].height;
                // The vertex's share of its triangles reaches halfway along
                // its edges each way: a box about one mean edge wide, in
                // texels, around the coordinate. A single texel aliases on a
                // mesh denser than its texture; the level whose texels are
                // about that wide, sampled bilinearly, averages that box at a
                // fixed cost however large it is.
                double length = 0;
                int edges = 0;
                while (h < group.size() && group[h].texture == group[g].texture && group[h].u == group[g].u &&
                       group[h].v == group[g].v) {
                    const uint64_t t = group[h].corner / 3 * 3;
                    for (uint64_t o = t; o < t + 3; o++) {
                        float u, v;
                        if (o == group[h].corner || !uvOf(o, &u, &v)) continue;
                        const double du = (u - group[g].u) * w, dv = (v - group[g].v) * ht;
                        length += std::sqrt(du * du + dv * dv);
                        edges++;
                    }
                    h++;
                }
                int level = 0;
                if (edges > 0) {
                    const double wide = length / edges;
                    while (level + 1 < (int)p.levels.size() && std::ldexp(1.0, level + 1) <= wide) level++;
                }
                double sample[3];
                sampleLevel(p.levels[(size_t)level], group[g].u, group[g].v, sample);
                for (int j = 0; j < 3; j++) rgb[j] += sample[j];
                samples++;
                g = h;
            }
            for (int j = 0; j < 3; j++) rgb[j] /= samples;
        }
        for (int j = 0; j < 3; j++) mesh->colors[3 * vertex + j] = colorByte(rgb[j] / 255);
    }
    progressLine(report, " Coloured %llu of %llu vertices.\n", (unsigned long long)coloured,
                 (unsigned long long)vertices);
    return true;
}
