#include "split/point_split.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "make/worker_pool.h"
#include "platform/output_file.h"
#include "platform/platform.h"
#include "points/neighbours.h"
#include "split/kd_cells.h"

namespace {

const int kMostChunks = 65535;
const size_t kPlaceBlock = 1 << 16;
// The spacing is measured on at most this many of the sample's points.
const size_t kSpacingSamples = 1 << 20;
// The halo is this many times the reach of the widest neighbourhood at the
// 99.9th percentile of the sample: points far sparser than most (at the
// edge of a scan, outliers) still find theirs inside it.
const double kHaloFactor = 2;
const size_t kMostChunkBuffers = 256 << 20;

void progress(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

inline bool finite3(const float* p) { return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]); }

// The box of each cell, infinite where no cut bounds it.
void cellBoxes(const KdCells& cells, int32_t link, double lo[3], double hi[3], std::vector<double>* boxes) {
    if (link < 0) {
        double* b = boxes->data() + 6 * (size_t)(-1 - link);
        for (int a = 0; a < 3; a++) b[a] = lo[a], b[3 + a] = hi[a];
        return;
    }
    const KdNode& n = cells.nodes[(size_t)link];
    const double keep = hi[n.axis];
    hi[n.axis] = n.cut;
    cellBoxes(cells, n.below, lo, hi, boxes);
    hi[n.axis] = keep;
    const double keepLo = lo[n.axis];
    lo[n.axis] = n.cut;
    cellBoxes(cells, n.above, lo, hi, boxes);
    lo[n.axis] = keepLo;
}

// The cells whose box grown by halo holds p (a position below a cut lies
// below it): a point within the halo of a cut goes both ways.
void cellsNear(const KdCells& cells, int32_t link, const float* p, double halo, std::vector<int>* out) {
    if (link < 0) {
        out->push_back(-1 - link);
        return;
    }
    const KdNode& n = cells.nodes[(size_t)link];
    const double v = p[n.axis];
    if (v <= (double)n.cut + halo) cellsNear(cells, n.below, p, halo, out);
    if (v >= (double)n.cut - halo) cellsNear(cells, n.above, p, halo, out);
}

struct PointSplit {
    const PointSplitJob& job;
    PointModel model;
    double origin[3] = {0, 0, 0};
    bool colors = false, normals = false;
    size_t total = 0;
    int chunks = 1;
    size_t recordSize = 12;
    std::string scratchPath;
    std::FILE* scratch = nullptr;
    std::vector<std::string> written;
    KdCells cells;
    std::vector<double> boxes;
    double halo = 0;
    // With the automatic orientation: the sample's points oriented as the
    // whole model is (x y z nx ny nz each), the reach of their
    // neighbourhoods and, for each chunk, those within that reach (or the
    // halo, the wider) of its cell.
    std::vector<float> reference;
    double referenceReach = 0;
    std::vector<std::vector<uint32_t>> referenceOf;
    float frame[6] = {INFINITY, INFINITY, INFINITY, -INFINITY, -INFINITY, -INFINITY};

    explicit PointSplit(const PointSplitJob& j) : job(j) {}
    ~PointSplit() {
        if (scratch) std::fclose(scratch);
        if (!scratchPath.empty()) std::remove(scratchPath.c_str());
    }
    std::string chunkName(int c) const {
        size_t digits = 4;
        for (int k = chunks - 1; k >= 10000; k /= 10) digits++;
        std::string number = std::to_string(c);
        if (number.size() < digits) number.insert(0, digits - number.size(), '0');
        return "chunk-" + number + ".ply";
    }
    std::string inside(const std::string& name) const { return job.outDir + "/" + name; }
};

bool readInput(const PointSplitJob& job, size_t n, PointCloud* cloud, bool say) {
    if (say) {
        std::printf("Reading %s... ", job.inputs[n]);
        std::fflush(stdout);
    }
    std::string error;
    if (!readPoints(job.inputs[n], job.points.read, cloud, &error)) {
        if (say) std::printf("\n");
        std::fflush(stdout);
        std::fprintf(stderr, "%s\n", error.c_str());
        return false;
    }
    if (say) {
        std::printf("%zu points... Done.\n", cloud->count);
        if (!cloud->notes.empty()) std::printf("%s", cloud->notes.c_str());
        std::fflush(stdout);
    }
    return true;
}

// First pass: the model's box, colour and normals, one input at a time.
bool surveyInputs(PointSplit* s) {
    for (size_t n = 0; n < s->job.inputs.size(); n++) {
        PointCloud cloud;
        if (!readInput(s->job, n, &cloud, true)) return false;
        addToPointModel(&s->model, cloud);
        s->total += cloud.count;
    }
    if (s->total == 0) {
        std::fprintf(stderr, "The inputs hold no points; nothing written.\n");
        return false;
    }
    if (s->total > (size_t)INT_MAX) {
        std::fprintf(stderr, "%zu points are more than a model holds (%d); nothing written.\n", s->total, INT_MAX);
        return false;
    }
    pointModelOrigin(s->model, s->origin);
    s->colors = s->model.colors;
    s->normals = pointModelKeepsNormals(s->model, s->job.points.prep.keepNormals);
    s->recordSize = 12 + (s->normals ? 12 : 0) + (s->colors ? 3 : 0);
    if (s->job.chunks > 0) {
        s->chunks = s->job.chunks;
    } else {
        const long long k = ((long long)s->total + s->job.perChunk - 1) / s->job.perChunk;
        if (k > kMostChunks) {
            std::fprintf(stderr, "More than 65535 chunks at this many points a chunk.\n");
            return false;
        }
        s->chunks = k < 1 ? 1 : (int)k;
    }
    return true;
}

// A record: x y z, then nx ny nz where the model keeps normals, then r g b
// where it has colour; as the chunk files store them (little-endian).
void putRecord(const PointSplit& s, const TreeNode& n, uint8_t* p) {
    const float v[6] = {n.center.x, n.center.y, n.center.z, n.normal.x, n.normal.y, n.normal.z};
    std::memcpy(p, v, s.normals ? 24 : 12);
    if (s.colors) {
        uint8_t* c = p + (s.normals ? 24 : 12);
        c[0] = n.r, c[1] = n.g, c[2] = n.b;
    }
}

// Second pass: every point placed as LumvekPoints places it, into the
// scratch file in the model's order; the sample and the model's box of
// finite positions on the way.
bool placeInputs(PointSplit* s, std::vector<Vec3f>* sample) {
    s->scratchPath = s->inside(".points.spill");
    s->scratch = std::fopen(s->scratchPath.c_str(), "w+b");
    if (!s->scratch) {
        std::fprintf(stderr, "Couldn't make the scratch file %s\n", s->scratchPath.c_str());
        s->scratchPath.clear();
        return false;
    }
    if (std::remove(s->scratchPath.c_str()) == 0) s->scratchPath.clear();
    const size_t most = kdSampleBound(s->chunks);
    const uint64_t bound = s->total <= most ? (uint64_t)1 << 32 : ((uint64_t)most << 32) / s->total;
    std::vector<TreeNode> nodes(kPlaceBlock);
    std::vector<uint8_t> records(kPlaceBlock * s->recordSize);
    progress("Placing points... ");
    size_t index = 0;
    for (size_t n = 0; n < s->job.inputs.size(); n++) {
        PointCloud cloud;
        if (!readInput(s->job, n, &cloud, false)) return false;
        for (size_t first = 0; first < cloud.count; first += kPlaceBlock) {
            const size_t count = std::min(kPlaceBlock, cloud.count - first);
            std::memset((void*)nodes.data(), 0, sizeof(TreeNode) * count);
            placePoints(cloud, s->origin, s->job.points.preferIntensity, s->normals, nodes.data(), first, count);
            for (size_t i = 0; i < count; i++, index++) {
                const TreeNode& t = nodes[i];
                putRecord(*s, t, records.data() + i * s->recordSize);
                const float c[3] = {t.center.x, t.center.y, t.center.z};
                if (!finite3(c)) continue;
                for (int a = 0; a < 3; a++) {
                    s->frame[a] = std::min(s->frame[a], c[a]);
                    s->frame[3 + a] = std::max(s->frame[3 + a], c[a]);
                }
                if (scramble((uint32_t)index) < bound) sample->push_back(t.center);
            }
            if (std::fwrite(records.data(), s->recordSize, count, s->scratch) != count) {
                std::fprintf(stderr, "Couldn't write the scratch file in %s (is the disk full?)\n", s->job.outDir.c_str());
                return false;
            }
        }
    }
    if (index != s->total) {
        std::fprintf(stderr, "The inputs changed while they were split; nothing written.\n");
        return false;
    }
    if (std::fflush(s->scratch) != 0) {
        std::fprintf(stderr, "Couldn't write the scratch file in %s (is the disk full?)\n", s->job.outDir.c_str());
        return false;
    }
    progress("Done.\n");
    return true;
}

// Every n-th point of the sample as a node of nothing but its centre, at
// most `most` of them.
std::vector<TreeNode> sampleNodes(const std::vector<Vec3f>& sample, size_t most) {
    const size_t stride = (sample.size() + most - 1) / most;
    std::vector<TreeNode> nodes;
    for (size_t i = 0; i < sample.size(); i += stride) {
        TreeNode t;
        std::memset((void*)&t, 0, sizeof t);
        t.center = sample[i];
        nodes.push_back(t);
    }
    return nodes;
}

// The halo width: the distance to the farthest neighbour the widest search
// takes (k times the widening), measured on the sample, where it is the
// same share of the sample's neighbours as of the model's.
double haloFromSample(const PointSplit& s, const std::vector<Vec3f>& sample, WorkerPool* pool) {
    std::vector<TreeNode> nodes = sampleNodes(sample, kSpacingSamples);
    if (nodes.size() < 2) return 0;
    const int k = s.job.points.prep.neighbours > 0 ? s.job.points.prep.neighbours : kDefaultPointNeighbours;
    const double share = (double)nodes.size() / (double)s.total;
    const int wanted = (int)std::min<double>((double)nodes.size() - 1, std::max(1.0, std::ceil(kWidestPointLine * k * share)));
    PointGrid grid;
    size_t duplicates = 0;
    if (!buildPointGrid(nodes.size(), nodes.data(), wanted, pool, &grid, &duplicates)) return -1;
    if (grid.count < 2) return 0;
    std::vector<float> reach(grid.count, 0);
    if (!forEachNeighbourhood(grid, wanted, pool, [&](uint32_t i, const uint32_t*, const float* d2, int m) {
            reach[i] = m > 0 ? d2[m - 1] : 0;
        }))
        return -1;
    const size_t at = reach.size() - 1 - reach.size() / 1000;
    std::nth_element(reach.begin(), reach.begin() + (std::ptrdiff_t)at, reach.end());
    return kHaloFactor * std::sqrt((double)reach[at]);
}

std::string chunkHeader(const PointSplit& s, int c, size_t points) {
    std::string h = "ply\nformat binary_little_endian 1.0\n";
    const std::string comments = pointModelComments(s.model, s.origin);
    for (size_t at = 0; at < comments.size();) {
        size_t end = comments.find('\n', at);
        if (end == std::string::npos) end = comments.size();
        h += "comment " + comments.substr(at, end - at) + "\n";
        at = end + 1;
    }
    PointChunkInfo info;
    info.prep = s.job.points.prep;
    info.prep.sensor = {(float)(s.job.points.sensor[0] - s.origin[0]), (float)(s.job.points.sensor[1] - s.origin[1]),
                        (float)(s.job.points.sensor[2] - s.origin[2])};
    std::memcpy(info.frame, s.frame, sizeof info.frame);
    for (int a = 0; a < 3; a++) {
        info.lo[a] = s.boxes[6 * (size_t)c + (size_t)a];
        info.hi[a] = s.boxes[6 * (size_t)c + 3 + (size_t)a];
    }
    info.halo = s.halo;
    info.modelPoints = (long long)s.total;
    info.referenceReach = s.referenceReach;
    h += pointChunkLines(info);
    h += "element vertex " + std::to_string(points) + "\n";
    h += "property float x\nproperty float y\nproperty float z\n";
    if (s.normals) h += "property float nx\nproperty float ny\nproperty float nz\n";
    if (s.colors) h += "property uchar red\nproperty uchar green\nproperty uchar blue\n";
    h += "property uchar lumvek_halo\n";
    if (!s.referenceOf.empty()) {
        h += "element lumvek_reference " + std::to_string(s.referenceOf[(size_t)c].size()) + "\n";
        h += "property float x\nproperty float y\nproperty float z\nproperty float nx\nproperty float ny\nproperty float nz\n";
    }
    h += "end_header\n";
    return h;
}

// Third pass, twice over the scratch file: each chunk's count of points,
// then its points, in the model's order, through a buffer of its own.
bool writeChunks(PointSplit* s) {
    const size_t size = s->recordSize;
    std::vector<uint8_t> block(kPlaceBlock * size);
    std::vector<int> near;
    const auto forEachPoint = [&](auto visit) {
        if (std::fseek(s->scratch, 0, SEEK_SET) != 0) return false;
        for (size_t done = 0; done < s->total;) {
            const size_t n = std::min(kPlaceBlock, s->total - done);
            if (std::fread(block.data(), size, n, s->scratch) != n) return false;
            for (size_t i = 0; i < n; i++) {
                const uint8_t* p = block.data() + i * size;
                float pos[3];
                std::memcpy(pos, p, 12);
                const int own = cellOf(s->cells, pos);
                near.clear();
                if (finite3(pos)) cellsNear(s->cells, s->cells.nodes.empty() ? -1 : 0, pos, s->halo, &near);
                if (std::find(near.begin(), near.end(), own) == near.end()) near.push_back(own);
                for (int c : near) visit(c, p, c != own);
            }
            done += n;
        }
        return true;
    };
    progress("Counting the chunks' points... ");
    std::vector<size_t> counts((size_t)s->chunks, 0), own((size_t)s->chunks, 0);
    if (!forEachPoint([&](int c, const uint8_t*, bool halo) {
            counts[(size_t)c]++;
            own[(size_t)c] += !halo;
        })) {
        std::fprintf(stderr, "Couldn't read the scratch file in %s\n", s->job.outDir.c_str());
        return false;
    }
    for (int c = 0; c < s->chunks; c++)
        if (counts[(size_t)c] > (size_t)INT_MAX) {
            std::fprintf(stderr, "Chunk %s is too large; use more chunks.\n", s->chunkName(c).c_str());
            return false;
        }
    progress("Done.\n");
    char text[96];
    std::snprintf(text, sizeof text, "Writing %d chunks... ", s->chunks);
    progress(text);
    for (int c = 0; c < s->chunks; c++) {
        const std::string path = s->inside(s->chunkName(c));
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) {
            std::fprintf(stderr, "Couldn't open %s for writing. (%s)\n", path.c_str(), systemReason(errno));
            return false;
        }
        s->written.push_back(path);
        const std::string header = chunkHeader(*s, c, counts[(size_t)c]);
        const bool ok = std::fwrite(header.data(), 1, header.size(), f) == header.size();
        if (std::fclose(f) != 0 || !ok) {
            std::fprintf(stderr, "Couldn't write %s (is the disk full?)\n", path.c_str());
            return false;
        }
    }
    const size_t bufferBytes = std::max<size_t>(4096, std::min<size_t>(1 << 20, kMostChunkBuffers / (size_t)s->chunks));
    std::vector<std::vector<uint8_t>> buffers((size_t)s->chunks);
    bool wrote = true;
    const auto flush = [&](int c) {
        std::vector<uint8_t>& b = buffers[(size_t)c];
        if (b.empty() || !wrote) return;
        const std::string path = s->inside(s->chunkName(c));
        std::FILE* f = std::fopen(path.c_str(), "ab");
        wrote = f && std::fwrite(b.data(), 1, b.size(), f) == b.size();
        if (f && std::fclose(f) != 0) wrote = false;
        b.clear();
    };
    const bool read = forEachPoint([&](int c, const uint8_t* p, bool halo) {
        std::vector<uint8_t>& b = buffers[(size_t)c];
        if (b.size() + size + 1 > bufferBytes) flush(c);
        b.insert(b.end(), p, p + size);
        b.push_back(halo ? 1 : 0);
    });
    for (int c = 0; c < s->chunks; c++) flush(c);
    for (size_t c = 0; c < s->referenceOf.size() && wrote; c++) {
        std::vector<uint8_t>& b = buffers[c];
        for (uint32_t r : s->referenceOf[c]) {
            const uint8_t* p = (const uint8_t*)(s->reference.data() + 6 * (size_t)r);
            b.insert(b.end(), p, p + 24);
        }
        flush((int)c);
    }
    if (!read || !wrote) {
        std::fprintf(stderr, read ? "Couldn't write the chunks in %s (is the disk full?)\n" : "Couldn't read the scratch file in %s\n",
                     s->job.outDir.c_str());
        return false;
    }
    progress("Done.\n");
    for (int c = 0; c < s->chunks; c++)
        std::printf(" %s: %zu points, %zu halo\n", s->chunkName(c).c_str(), own[(size_t)c], counts[(size_t)c] - own[(size_t)c]);
    std::fflush(stdout);
    return true;
}

bool writeNames(const PointSplit& s) {
    std::string text;
    for (int c = 0; c < s.chunks; c++) text += s.chunkName(c) + "\n";
    if (s.job.reportPath) {
        std::FILE* r = std::fopen(s.job.reportPath, "w");
        const bool ok = r && std::fputs(text.c_str(), r) >= 0;
        if (!r || std::fclose(r) != 0 || !ok) {
            std::fprintf(stderr, "Couldn't write %s. (%s)\n", s.job.reportPath, systemReason(errno));
            return false;
        }
    }
    const std::string path = s.inside("chunks.txt");
    std::FILE* f = std::fopen(path.c_str(), "w");
    const bool ok = f && std::fputs(text.c_str(), f) >= 0;
    if (!f || std::fclose(f) != 0 || !ok) {
        std::fprintf(stderr, "Couldn't write %s. (%s)\n", path.c_str(), systemReason(errno));
        std::remove(path.c_str());
        return false;
    }
    return true;
}

// True when a file the split would write is an input, however spelt; says so.
bool writesOverInput(const PointSplit& s) {
    std::vector<std::string> outputs = {s.inside("chunks.txt"), s.inside(".points.spill")};
    for (int c = 0; c < s.chunks; c++) outputs.push_back(s.inside(s.chunkName(c)));
    for (const char* in : s.job.inputs)
        for (const std::string& out : outputs)
            if (sameFile(in, out.c_str())) {
                std::fprintf(stderr, "The output %s is the input file; nothing written.\n", out.c_str());
                return true;
            }
    return false;
}

// The sample oriented as the single build orients the whole model: a
// sub-sample of at most job.mostReference points (a million by default: a
// closed surface of a million points orients as the whole does, and a
// chunk's lookup of its nearest stays cheap) prepared with the model's
// options, one decision per connected part over the whole model. Each
// chunk's parts then take their sign from it (see the chunk build). False
// when memory runs out.
bool orientReference(PointSplit* s, const std::vector<Vec3f>& sample, WorkerPool* pool) {
    std::vector<TreeNode> nodes = sampleNodes(sample, std::max<size_t>(1, s->job.mostReference));
    std::vector<float> reach(nodes.size(), 0);
    PointPrepOptions prep = s->job.points.prep;
    prep.orient = ORIENT_AUTO;
    prep.tieFrame = s->frame;
    prep.reach = reach.data();
    PointPrepReport report;
    if (!preparePoints(nodes.size(), nodes.data(), false, prep, pool, &report)) return false;
    std::vector<float> kept;
    for (size_t i = 0; i < nodes.size(); i++) {
        const TreeNode& t = nodes[i];
        if (!t.prep.useCount) continue;
        s->reference.insert(s->reference.end(), {t.center.x, t.center.y, t.center.z, t.normal.x, t.normal.y, t.normal.z});
        kept.push_back(reach[i]);
    }
    if (kept.empty()) return true;
    // Nearly every point of the model has a reference point within the
    // reach of the references' own neighbourhoods at the 99.9th percentile.
    const size_t at = kept.size() - 1 - kept.size() / 1000;
    std::nth_element(kept.begin(), kept.begin() + (std::ptrdiff_t)at, kept.end());
    s->referenceReach = std::sqrt((double)kept[at]);
    if (!(s->referenceReach > 0) || !std::isfinite(s->referenceReach)) {
        // Fewer points than a neighbourhood, or all at one place: every
        // reference is near enough, the model's box across.
        double d = 0;
        for (int a = 0; a < 3; a++) d += ((double)s->frame[3 + a] - s->frame[a]) * ((double)s->frame[3 + a] - s->frame[a]);
        s->referenceReach = d > 0 ? 2 * std::sqrt(d) : 1;
    }
    return true;
}

// Each chunk's reference points: those within the reach, or the halo if
// wider, of its cell, in the sample's order.
void placeReference(PointSplit* s) {
    s->referenceOf.assign((size_t)s->chunks, {});
    const double margin = std::max(s->halo, s->referenceReach);
    std::vector<int> near;
    for (size_t r = 0; 6 * r < s->reference.size(); r++) {
        near.clear();
        cellsNear(s->cells, s->cells.nodes.empty() ? -1 : 0, s->reference.data() + 6 * r, margin, &near);
        for (int c : near) s->referenceOf[(size_t)c].push_back((uint32_t)r);
    }
}

bool run(PointSplit* s) {
    if (!surveyInputs(s) || writesOverInput(*s)) return false;
    // The list appears last: while it is missing the split is not done.
    std::remove(s->inside("chunks.txt").c_str());
    std::vector<Vec3f> sample;
    if (!placeInputs(s, &sample)) return false;
    WorkerPool pool(threadCountFromEnvironment());
    progress("Measuring the spacing... ");
    s->halo = s->job.halo > 0 ? s->job.halo : haloFromSample(*s, sample, &pool);
    if (s->halo < 0) {
        std::fprintf(stderr, "Not enough memory to measure the points' spacing.\n");
        return false;
    }
    std::printf("halo %.6g... Done.\n", s->halo);
    // Kept normals are not oriented: then no chunk needs the reference.
    const bool reference = s->job.points.prep.orient == ORIENT_AUTO && !s->normals;
    if (reference) {
        progress("Orienting the reference points... ");
        if (!orientReference(s, sample, &pool)) {
            std::fprintf(stderr, "Not enough memory to orient the reference points.\n");
            return false;
        }
        std::printf("%zu points, reach %.6g... Done.\n", s->reference.size() / 6, s->referenceReach);
    }
    buildKdCells(&sample, s->chunks, &s->cells);
    std::vector<Vec3f>().swap(sample);
    s->boxes.assign(6 * (size_t)s->chunks, 0);
    double lo[3] = {-INFINITY, -INFINITY, -INFINITY}, hi[3] = {INFINITY, INFINITY, INFINITY};
    cellBoxes(s->cells, s->cells.nodes.empty() ? -1 : 0, lo, hi, &s->boxes);
    if (reference) placeReference(s);
    return writeChunks(s) && writeNames(*s);
}

const char* orientWord(PointOrient o) { return o == ORIENT_UP ? "up" : o == ORIENT_SENSOR ? "sensor" : "auto"; }

}  // namespace

bool splitPoints(const PointSplitJob& job) {
    PointSplit s(job);
    if (run(&s)) return true;
    for (const std::string& path : s.written) std::remove(path.c_str());
    return false;
}

std::string pointChunkLines(const PointChunkInfo& i) {
    char text[512];
    std::string out;
    std::snprintf(text, sizeof text, "comment lumvek_chunk_prep k %d normals %s orient %s sensor %.9g %.9g %.9g\n",
                  i.prep.neighbours, i.prep.keepNormals ? "keep" : "estimate", orientWord(i.prep.orient), i.prep.sensor.x,
                  i.prep.sensor.y, i.prep.sensor.z);
    out += text;
    std::snprintf(text, sizeof text, "comment lumvek_chunk_frame %.9g %.9g %.9g %.9g %.9g %.9g\n", i.frame[0], i.frame[1],
                  i.frame[2], i.frame[3], i.frame[4], i.frame[5]);
    out += text;
    std::snprintf(text, sizeof text, "comment lumvek_chunk_cell %.17g %.17g %.17g %.17g %.17g %.17g halo %.17g points %lld\n",
                  i.lo[0], i.lo[1], i.lo[2], i.hi[0], i.hi[1], i.hi[2], i.halo, i.modelPoints);
    out += text;
    if (i.referenceReach > 0) {
        std::snprintf(text, sizeof text, "comment lumvek_chunk_reference reach %.17g\n", i.referenceReach);
        out += text;
    }
    return out;
}

bool parsePointChunkLine(const std::string& line, PointChunkInfo* info, bool* malformed) {
    *malformed = false;
    if (line.compare(0, 13, "lumvek_chunk_") != 0) return false;
    char normals[16], orient[16];
    int used = 0;
    if (std::sscanf(line.c_str(), "lumvek_chunk_prep k %d normals %15s orient %15s sensor %f %f %f%n", &info->prep.neighbours,
                    normals, orient, &info->prep.sensor.x, &info->prep.sensor.y, &info->prep.sensor.z, &used) == 6) {
        info->prep.keepNormals = std::strcmp(normals, "keep") == 0;
        info->prep.orient = std::strcmp(orient, "up") == 0       ? ORIENT_UP
                            : std::strcmp(orient, "sensor") == 0 ? ORIENT_SENSOR
                                                                 : ORIENT_AUTO;
        *malformed = info->prep.neighbours < 0 || (size_t)used != line.size();
        return true;
    }
    float* f = info->frame;
    if (std::sscanf(line.c_str(), "lumvek_chunk_frame %f %f %f %f %f %f%n", f, f + 1, f + 2, f + 3, f + 4, f + 5, &used) == 6) {
        *malformed = (size_t)used != line.size();
        return true;
    }
    if (std::sscanf(line.c_str(), "lumvek_chunk_cell %lf %lf %lf %lf %lf %lf halo %lf points %lld%n", info->lo, info->lo + 1,
                    info->lo + 2, info->hi, info->hi + 1, info->hi + 2, &info->halo, &info->modelPoints, &used) == 8) {
        *malformed = (size_t)used != line.size() || !(info->halo >= 0);
        return true;
    }
    if (std::sscanf(line.c_str(), "lumvek_chunk_reference reach %lf%n", &info->referenceReach, &used) == 1) {
        *malformed = (size_t)used != line.size() || !(info->referenceReach > 0);
        return true;
    }
    *malformed = true;
    return true;
}
