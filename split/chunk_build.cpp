/*
 * Builds the hierarchy file of one chunk of a split model, from either a point chunk or a mesh
 * chunk. lumvekChunk checks the arguments and looks for the split's own header line to choose the
 * route. Both routes prepare the vertices together with the halo, the extra points around the
 * chunk that belong to its neighbours, then set the halo's use counts to 0 so that the tree leaves
 * them out. SplatTree then runs init, build and write in that order. A chunk with no usable point
 * of its own gets a file of comments only, and failures print a message and end with exit code 1.
 */
#include "split/chunk_build.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "encoding/format.h"
#include "make/lumvek_make.h"
#include "make/mesh_prep.h"
#include "make/ply_reader.h"
#include "make/splat_tree.h"
#include "make/text_match.h"
#include "make/worker_pool.h"
#include "platform/output_file.h"
#include "points/point_prep.h"
#include "split/point_split.h"

#include <cmath>
#include <cstdint>

#ifdef _WIN32
#include <fcntl.h>
#include <stdlib.h>
#endif

bool writeCommentOnlyFile(const char* path, const std::string& comments) {
    size_t length = LV_COMMENT_HEADER_SIZE + comments.size();
    // Pads to a multiple of 4: a length of 45 gets 3 bytes and becomes 48, while 48 stays as it
    // is. The result is then raised to at least the size of a tree header.
    length += (4 - length % 4) % 4;
    if (length < LV_TREE_HEADER_SIZE) length = LV_TREE_HEADER_SIZE;
    // The length is stored in a 32-bit header field, so a larger one could not be written down.
    if (length > 0xFFFFFFFFu) {
        std::fprintf(stderr, "Comments too long for a hierarchy file.\n");
        return false;
    }
    // Zero-filled, so the padding and the header fields not set below are written as 0.
    std::vector<uint8_t> bytes(length, 0);
    std::memcpy(bytes.data(), LV_MAGIC, 8);
    writeU32BE(bytes.data() + LV_LENGTH_OFFSET, (uint32_t)length);
    writeU32BE(bytes.data() + LV_FLAGS_OFFSET, FLAG_COMMENT);
    if (!comments.empty()) std::memcpy(bytes.data() + LV_COMMENT_TEXT_OFFSET, comments.data(), comments.size());
    OutputFile* out = openOutputFile(path);
    if (!out) {
        std::fprintf(stderr, "Couldn't open %s for writing. (%s)\n", path, systemReason(errno));
        return false;
    }
    if (!writeOutputFile(out, bytes.data(), bytes.size())) {
        discardOutputFile(out);
        std::fprintf(stderr, "Couldn't write %s. (%s)\n", path, systemReason(errno));
        return false;
    }
    if (!commitOutputFile(out)) {
        std::fprintf(stderr, "Couldn't write %s. (%s)\n", path, systemReason(errno));
        return false;
    }
    return true;
}

// The nodes come from calloc, hence free. The pointer is null once buildPointChunk has handed the
// nodes to the tree, and free then does nothing.
PointChunk::~PointChunk() { std::free(nodes); }

namespace {

// The header of a chunk point file: its lines up to end_header.
bool readHeaderLines(std::FILE* f, std::vector<std::string>* lines) {
    char line[4096];
    size_t bytes = 0;
    while (std::fgets(line, sizeof line, f)) {
        std::string text = line;
        bytes += text.size();
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        lines->push_back(text);
        // The file now stands at the first byte after the header, which is where preparePointChunk
        // goes on reading the binary points.
        if (text == "end_header") return true;
        // Gives up after 16 MiB, so that a large file without an end_header line is not read into
        // memory whole.
        if (bytes > (16 << 20)) return false;
    }
    return false;
}

// For each own point (halo[i] 0) the normal of its nearest reference point
// (x y z nx ny nz in reference) within reach, ties to the first; zero where
// none is that near. The references sit in cubic cells of the reach's
// size, so the nearest within reach lies in the 27 around a point's own.
void nearestReference(const std::vector<float>& reference, double reach, const TreeNode* nodes, const uint8_t* halo, size_t n,
                      WorkerPool* pool, Vec3f* out) {
    const size_t count = reference.size() / 6;
    // Returns with `out` untouched; the caller has filled it with zero vectors, which mean that no
    // reference was found.
    if (count == 0) return;
    double lo[3] = {INFINITY, INFINITY, INFINITY};
    for (size_t r = 0; r < count; r++)
        for (int a = 0; a < 3; a++) lo[a] = std::min(lo[a], (double)reference[6 * r + (size_t)a]);
    const double per = 1 / reach;
    struct Cell {
        int64_t x, y, z;
        bool operator==(const Cell& o) const { return x == o.x && y == o.y && z == o.z; }
    };
    // The products are taken unsigned, where wrapping is defined, so negative cell numbers hash
    // without trouble.
    struct CellHash {
        size_t operator()(const Cell& c) const {
            return (size_t)((uint64_t)c.x * 0x9E3779B97F4A7C15ull ^ (uint64_t)c.y * 0xC2B2AE3D27D4EB4Full ^
                            (uint64_t)c.z * 0x165667B19E3779F9ull);
        }
    };
    // Far beyond the references a point has none near: its cell is left
    // unlooked-for rather than overflowing the cell numbers.
    const double most = 1e15;
    // Numbers the cell of a point, counted from the lowest reference. With lo = 0 and a reach of
    // 0.5, a coordinate of 1.2 falls in cell 2 and one of -0.3 in cell -1; floor keeps the cells
    // below lo the same size as the others. The negated comparison also turns away NaN, which
    // compares false with everything.
    const auto cellOfPoint = [&](const float* p, Cell* c) {
        double v[3];
        for (int a = 0; a < 3; a++) {
            v[a] = std::floor(((double)p[a] - lo[a]) * per);
            if (!(std::fabs(v[a]) < most)) return false;
        }
        *c = {(int64_t)v[0], (int64_t)v[1], (int64_t)v[2]};
        return true;
    };
    // Filled on this thread before the tasks start. They only look cells up with find, which does
    // not insert, so they can share the map without a lock.
    std::unordered_map<Cell, std::vector<uint32_t>, CellHash> cells;
    for (size_t r = 0; r < count; r++) {
        Cell c;
        if (cellOfPoint(reference.data() + 6 * r, &c)) cells[c].push_back((uint32_t)r);
    }
    const double reach2 = reach * reach;
    // Four parts per thread, so that parts with many halo points or crowded cells even out. A part
    // ends where the next begins, so each out[i] is written by one task at most.
    const int parts = (pool ? pool->threads() : 1) * 4;
    runTasks(pool, parts, [&](int t) {
        for (size_t i = partBegin(0, n, t, parts), e = partBegin(0, n, t + 1, parts); i < e; i++) {
            if (halo[i]) continue;
            const float p[3] = {nodes[i].center.x, nodes[i].center.y, nodes[i].center.z};
            Cell c;
            if (!cellOfPoint(p, &c)) continue;
            // Starting at the squared reach with the largest index as "none" lets a reference
            // exactly at the reach still win through the tie rule below.
            double best = reach2;
            uint32_t nearest = 0xFFFFFFFFu;
            for (int64_t dx = -1; dx <= 1; dx++)
                for (int64_t dy = -1; dy <= 1; dy++)
                    for (int64_t dz = -1; dz <= 1; dz++) {
                        const auto at = cells.find(Cell{c.x + dx, c.y + dy, c.z + dz});
                        if (at == cells.end()) continue;
                        for (uint32_t r : at->second) {
                            const float* q = reference.data() + 6 * (size_t)r;
                            double d2 = 0;
                            for (int a = 0; a < 3; a++) d2 += ((double)p[a] - q[a]) * ((double)p[a] - q[a]);
                            // Cells are not visited in file order, so ties are settled by index:
                            // of two references equally far away, the lower one wins whatever the
                            // thread count.
                            if (d2 < best || (d2 == best && r < nearest)) best = d2, nearest = r;
                        }
                    }
            if (nearest == 0xFFFFFFFFu) continue;
            const float* q = reference.data() + 6 * (size_t)nearest;
            out[i] = {q[3], q[4], q[5]};
        }
    });
}

// Returns false so that a caller can set the message and leave in one statement.
bool failChunk(std::string* error, const char* path, const std::string& why) {
    *error = std::string(path) + ": " + why;
    return false;
}

}  // namespace

bool isPointChunk(const char* path) {
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    std::vector<std::string> lines;
    // The result is ignored on purpose of the split: a header that breaks off after the chunk line
    // still counts as a point chunk, and preparePointChunk then rejects it with a proper message.
    readHeaderLines(f, &lines);
    std::fclose(f);
    for (const std::string& l : lines)
        if (l.compare(0, 26, "comment lumvek_chunk_prep ") == 0) return true;
    return false;
}

// Reads the header, the points and the optional references, prepares the points, then checks that
// the halo was wide enough for their neighbours. It adds to the counts and comments already in
// `chunk` and overwrites its nodes, so it needs a fresh one. After a failure the chunk may be half
// filled; its destructor frees the nodes.
bool preparePointChunk(const char* path, WorkerPool* pool, PointChunk* chunk, std::string* error) {
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return failChunk(error, path, std::string("couldn't open it (") + systemReason(errno) + ")");
    std::vector<std::string> lines;
    const bool whole = readHeaderLines(f, &lines);
    PointChunkInfo info;
    int seen = 0;
    long long count = -1, references = -1;
    std::vector<std::string> properties, referenceProperties;
    bool inReference = false;
    bool little = false;
    for (const std::string& l : lines) {
        if (l.compare(0, 8, "comment ") == 0) {
            bool malformed = false;
            if (parsePointChunkLine(l.substr(8), &info, &malformed)) {
                if (malformed) {
                    std::fclose(f);
                    return failChunk(error, path, "malformed line \"" + l + "\"");
                }
                // One bit for each kind of chunk line. The check below asks for bits 1, 2 and 4
                // together, and for bit 8 exactly when the file has a reference element.
                seen |= l.compare(8, 18, "lumvek_chunk_prep ") == 0    ? 1
                        : l.compare(8, 19, "lumvek_chunk_frame ") == 0 ? 2
                        : l.compare(8, 18, "lumvek_chunk_cell ") == 0  ? 4
                                                                       : 8;
            } else {
                // Comments that are not the split's own are kept, without the leading keyword, for
                // the output file.
                chunk->comments += l.substr(8) + "\n";
            }
        } else if (l == "format binary_little_endian 1.0") {
            little = true;
        } else if (l.compare(0, 15, "element vertex ") == 0 && count < 0 && references < 0) {
            // The reference element is accepted only after the vertex element, because the data is
            // read in that order below.
            count = std::atoll(l.c_str() + 15);
        } else if (l.compare(0, 25, "element lumvek_reference ") == 0 && count >= 0 && references < 0) {
            references = std::atoll(l.c_str() + 25);
            inReference = true;
        } else if (l.compare(0, 8, "element ") == 0) {
            count = -1;  // no other element is the split's
        } else if (l.compare(0, 9, "property ") == 0) {
            (inReference ? referenceProperties : properties).push_back(l.substr(9));
        }
    }
    const std::vector<std::string> plain = {"float x", "float y", "float z"};
    std::vector<std::string> expect = plain;
    bool normals = false, colors = false;
    // Runs at most once and works as a bounds-checked test of whether the fourth property is the
    // first normal component.
    for (size_t at = 3; at < properties.size() && properties[at] == "float nx"; at = properties.size()) normals = true;
    if (normals) expect.insert(expect.end(), {"float nx", "float ny", "float nz"});
    // expect.size() is 3 or 6 here, the place where colors would begin. The full list is compared
    // below, so an incomplete group or an additional property is rejected.
    if (properties.size() > expect.size() && properties[expect.size()] == "uchar red") {
        colors = true;
        expect.insert(expect.end(), {"uchar red", "uchar green", "uchar blue"});
    }
    expect.push_back("uchar lumvek_halo");
    const std::vector<std::string> oriented = {"float x", "float y", "float z", "float nx", "float ny", "float nz"};
    const bool referenced = references >= 0;
    // Counts stop at 0x7FFFFFFF because the tree takes its number of points as an int.
    if (!whole || !little || (seen & 7) != 7 || count < 0 || count > 0x7FFFFFFF || properties != expect ||
        referenced != ((seen & 8) != 0) || references > 0x7FFFFFFF || (referenced && referenceProperties != oriented)) {
        std::fclose(f);
        return failChunk(error, path, "not a chunk point file of the split (its header is not what the split writes)");
    }
    // Bytes per point: 28 with normals and colors, 16 with colors only, 13 with neither. The final
    // byte is the halo mark.
    const size_t n = (size_t)count, size = 12 + (normals ? 12 : 0) + (colors ? 3 : 0) + 1;
    chunk->count = n;
    chunk->colors = colors;
    // calloc leaves the fields that the file does not supply at zero. At least one node is
    // requested, so a null pointer means a lack of memory even for an empty chunk.
    chunk->nodes = (TreeNode*)std::calloc(n > 0 ? n : 1, sizeof(TreeNode));
    std::vector<uint8_t> halo(n), record(size);
    if (!chunk->nodes) {
        std::fclose(f);
        return failChunk(error, path, "not enough memory for its points");
    }
    for (size_t i = 0; i < n; i++) {
        if (std::fread(record.data(), 1, size, f) != size) {
            std::fclose(f);
            return failChunk(error, path, "the file ends inside point " + std::to_string(i));
        }
        TreeNode& t = chunk->nodes[i];
        // The bytes are copied unchanged, so the file's little-endian floats are taken as the
        // machine's own.
        std::memcpy(&t.center, record.data(), 12);
        if (normals) std::memcpy(&t.normal, record.data() + 12, 12);
        const uint8_t* c = record.data() + 12 + (normals ? 12 : 0);
        if (colors) t.r = c[0], t.g = c[1], t.b = c[2];
        else t.r = t.g = t.b = 128;
        halo[i] = c[colors ? 3 : 0];
        // Counted before the preparation, so duplicates and points with non-finite coordinates are
        // still included in this number.
        chunk->own += halo[i] == 0;
    }
    // Read in blocks, so that a count the file does not hold costs no memory.
    std::vector<float> reference;
    // Takes up to 65536 references of 24 bytes at a time: 100000 of them arrive as 65536 and then
    // 34464.
    for (size_t done = 0; referenced && done < (size_t)references;) {
        const size_t block = std::min<size_t>((size_t)references - done, 1 << 16);
        reference.resize(6 * (done + block));
        if (std::fread(reference.data() + 6 * done, 24, block, f) != block) {
            std::fclose(f);
            return failChunk(error, path, "the file ends inside its reference points");
        }
        done += block;
    }
    std::fclose(f);
    std::vector<Vec3f> votes;
    // The references vote only when the orientation is automatic; otherwise they are read and left
    // unused.
    if (referenced && info.prep.orient == ORIENT_AUTO) {
        votes.assign(n, Vec3f{0, 0, 0});
        nearestReference(reference, info.referenceReach, chunk->nodes, halo.data(), n, pool, votes.data());
    }

    std::vector<float> reach(n);
    PointPrepOptions prep = info.prep;
    prep.tieFrame = info.frame;
    // prep holds plain pointers to `reach` and `votes`, so both vectors must keep their size and
    // outlive the call of preparePoints.
    prep.reach = reach.data();
    if (!votes.empty()) prep.referenceNormals = votes.data();
    PointPrepReport report;
    if (!preparePoints(n, chunk->nodes, normals, prep, pool, &report)) return failChunk(error, path, report.error);

    // A neighbour nearer than the edge of the halo is in the chunk; rounding
    // of the squared distances is far below the margin.
    const bool everyPoint = (long long)n == info.modelPoints;
    double widest = 0;
    size_t beyond = 0, first = 0;
    for (size_t i = 0; i < n; i++) {
        TreeNode& t = chunk->nodes[i];
        if (halo[i]) {
            // Done only after preparePoints, so that the halo points could serve as neighbours
            // before they are dropped.
            t.prep.useCount = 0;
            continue;
        }
        if (t.prep.useCount == 0) {
            // Left out as a duplicate, or as off the finite range.
            chunk->duplicates += std::isfinite(t.center.x) && std::isfinite(t.center.y) && std::isfinite(t.center.z);
            continue;
        }
        if (everyPoint) continue;
        const float p[3] = {t.center.x, t.center.y, t.center.z};
        // The distance from the point to the nearest face of the cell widened by the halo. An
        // infinite bound has nothing beyond it and does not count. With a lower bound of 0, a halo
        // of 2 and a point at 1, the edge is 3 away.
        double edge = INFINITY;
        for (int a = 0; a < 3; a++) {
            if (std::isfinite(info.lo[a])) edge = std::min(edge, (double)p[a] - (info.lo[a] - info.halo));
            if (std::isfinite(info.hi[a])) edge = std::min(edge, (info.hi[a] + info.halo) - (double)p[a]);
        }
        // reach holds squared distances, hence the root.
        const double need = std::sqrt((double)reach[i]) * (1 + 1e-5) + 1e-30;
        if (need < edge) continue;
        if (beyond++ == 0) first = i;
        // The halo width that would just have been enough. Continuing the example, a need of 3.5
        // against an edge of 3 gives 2 + 3.5 - 3 = 2.5, and the message suggests a quarter more.
        // The loop goes on after the first such point so that the widest need is reported.
        widest = std::max(widest, info.halo + need - edge);
    }
    if (beyond > 0) {
        const TreeNode& t = chunk->nodes[first];
        char text[400];
        // An infinite reach makes the widest need infinite, and then no halo width can be
        // suggested.
        if (std::isfinite(widest))
            std::snprintf(text, sizeof text,
                          "the neighbours of %zu of its points (the first at %.9g %.9g %.9g) may lie beyond the halo "
                          "(%.6g wide); split again with --halo %.3g or more",
                          beyond, t.center.x, t.center.y, t.center.z, info.halo, widest * 1.25);
        else
            std::snprintf(text, sizeof text,
                          "%zu of its points (the first at %.9g %.9g %.9g) found fewer neighbours in the chunk than they "
                          "look for; split into fewer chunks",
                          beyond, t.center.x, t.center.y, t.center.z);
        return failChunk(error, path, text);
    }
    return true;
}

namespace {

int buildPointChunk(const char* inPath, const char* outPath, WorkerPool* pool) {
    PointChunk chunk;
    std::string error;
    std::printf("Preparing the points of %s... ", inPath);
    std::fflush(stdout);
    if (!preparePointChunk(inPath, pool, &chunk, &error)) {
        std::printf("\n");
        std::fflush(stdout);
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    std::printf("%zu points, %zu halo... Done.\n", chunk.own, chunk.count - chunk.own);
    if (chunk.duplicates > 0) std::printf("Removed %zu duplicate points.\n", chunk.duplicates);
    size_t points = 0;
    // Halo points and duplicates have a use count of 0 by now, so this can be 0 although the file
    // holds points.
    for (size_t i = 0; i < chunk.count; i++) points += isUsablePoint(chunk.nodes[i]);
    if (points == 0) {
        std::printf("No points of its own; writing the comments only... ");
        if (!writeCommentOnlyFile(outPath, chunk.comments)) return 1;
        std::printf("Done.\n");
        std::fflush(stdout);
        return 0;
    }
    TreeNode* nodes = chunk.nodes;
    // The tree now has the nodes; clearing the pointer keeps the chunk's destructor from freeing
    // them a second time.
    chunk.nodes = nullptr;
    SplatTree tree((int)chunk.count, nodes, chunk.colors);
    tree.pool = pool;
    MakeReport report = printedMakeReport();
    tree.report = &report;
    if (!tree.init()) return 1;
    if (!tree.build()) return 1;
    return tree.write(outPath, chunk.comments) ? 0 : 1;
}

}  // namespace

int lumvekChunk(int argc, char** argv) {
#ifdef _WIN32
    // Makes binary the default mode for files opened without one, so that line ends are not
    // translated. It has to be set before the first file is opened.
    _fmode = _O_BINARY;
#endif
    std::printf("This is LumvekChunk version %s.\n", "1.0");
    std::fflush(stdout);
    float threshold = 0;
    const char* inPath = nullptr;
    const char* outPath = nullptr;
    // In the short form a first argument that starts with a dash is not taken for a path and leads
    // to the usage text.
    if (argc == 3 && argv[1][0] != '-') {
        inPath = argv[1];
        outPath = argv[2];
    } else if (argc == 5 && startsWithNoCase(argv[1], "-m")) {
        if (!parseDecimalFloat(argv[2], &threshold)) {
            std::fprintf(stderr, "The threshold %s is not a decimal number.\n", argv[2]);
            return 1;
        }
        inPath = argv[3];
        outPath = argv[4];
    } else {
        std::fprintf(stderr, "Usage: %s [-m threshold] chunk.ply chunk.lv\n", argc > 0 ? argv[0] : "LumvekChunk");
        return 1;
    }
    if (sameFile(inPath, outPath)) {
        std::fprintf(stderr, "The output %s is the input file; nothing written.\n", outPath);
        return 1;
    }

    WorkerPool pool(threadCountFromEnvironment());
    if (isPointChunk(inPath)) {
        // A threshold of 0 given explicitly is the same as none and passes.
        if (threshold != 0) {
            std::fprintf(stderr, "%s is a chunk of points: -m (merging vertices) applies to meshes only.\n", inPath);
            return 1;
        }
        return buildPointChunk(inPath, outPath, &pool);
    }
    PlyMesh mesh;
    PlyVertexMarks halo;
    // Asks the reader for the vertex property that marks the halo. Without it `values` may be
    // null, and the vertices then all count as the chunk's own.
    halo.name = "lumvek_halo";
    MakeReport report = printedMakeReport();
    if (!readPly(inPath, &mesh, &pool, &halo, nullptr, &report)) {
        std::fprintf(stderr, "Couldn't read input file %s\n", inPath);
        return 1;
    }
    // Normals, merging and sizes run over the whole chunk, halo included, so that vertices near
    // its border are prepared with the triangles around them.
    computeNormals(mesh.vertexCount, mesh.vertices, mesh.triangleCount, mesh.triangles, &pool, &mesh.prep, &report);
    if (!mergeVertices(mesh.vertexCount, mesh.vertices, mesh.triangleCount, mesh.triangles, mesh.hasColors, threshold,
                       &pool, halo.values, &mesh.prep)) {
        std::fprintf(stderr, "%s: not enough memory to merge vertices.\n", inPath);
        return 1;
    }
    computeSplatSizes(mesh.vertexCount, mesh.vertices, mesh.triangleCount, mesh.triangles, &pool, &mesh.prep, &report);
    // The halo's points belong to the chunks that own them: unused here, the
    // tree leaves them out.
    int points = 0;
    for (int i = 0; i < mesh.vertexCount; i++) {
        TreeNode& v = mesh.vertices[i];
        // The marks are looked up by vertex index, so the steps above must not renumber the
        // vertices. Setting the count any earlier would take the halo out of those steps.
        if (halo.values && halo.values[i]) v.prep.useCount = 0;
        points += isUsablePoint(v);
    }
    if (points == 0) {
        std::printf("No points of its own; writing the comments only... ");
        const bool written = writeCommentOnlyFile(outPath, mesh.comments);
        if (!written) return 1;
        std::printf("Done.\n");
        std::fflush(stdout);
        return 0;
    }

    SplatTree tree(mesh.vertexCount, mesh.takeVertices(), mesh.hasColors);
    tree.pool = &pool;
    tree.report = &report;
    // The triangles are not needed after the sizes, so their block is handed to the tree together
    // with its size in bytes.
    if (!tree.init(mesh.takeTriangles(), sizeof(Triangle) * (size_t)mesh.triangleCount)) return 1;
    if (!tree.build()) return 1;
    return tree.write(outPath, mesh.comments) ? 0 : 1;
}
