#include "points/point_prep.h"

#include <cmath>
#include <cstdlib>
#include <vector>

#include "encoding/vec3.h"
#include "make/worker_pool.h"
#include "points/neighbours.h"
#include "points/point_normals.h"
#include "points/point_orient.h"
#include "points/point_sizes.h"

namespace {

const int kDefaultNeighbours = kDefaultPointNeighbours;
// The graph the orientation walks: the nearest 6, about the ring around a
// point on a surface; more adds edges across thin parts.
const int kGraphDegree = 6;
const int kWidestLine = kWidestPointLine;

// Tells the options' progress callback, if any, of a stage.
struct Stage {
    const PointPrepOptions& options;
    const PointPrepReport& report;
    const char* text;
    Stage(const PointPrepOptions& o, const PointPrepReport& r, const char* t) : options(o), report(r), text(t) {
        if (options.progress) options.progress(options.progressContext, text, false, report);
    }
    void done() const {
        if (options.progress) options.progress(options.progressContext, text, true, report);
    }
};

inline float dotOf(Vec3f a, Vec3f b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

}  // namespace

bool preparePoints(size_t count, TreeNode* nodes, bool hasNormals, const PointPrepOptions& options, WorkerPool* pool,
                   PointPrepReport* report) {
    *report = PointPrepReport();
    if (count >= 0xFFFFFFFFu) {
        report->error = "too many points for one model";
        return false;
    }
    const int k = options.neighbours > 0 ? options.neighbours : kDefaultNeighbours;
    // Of a cloud with normals, a point whose normal is zero has none given
    // (its input had none, or its reader found it not finite): its normal
    // is estimated, and only the estimated ones are oriented.
    const bool keep = hasNormals && options.keepNormals;
    size_t given = 0;
    if (keep)
        for (size_t i = 0; i < count; i++) {
            const Vec3f n = nodes[i].normal;
            if (n.x != 0 || n.y != 0 || n.z != 0) given++;
        }
    const bool estimate = given < count;
    // Some given, some estimated: which is which, in grid order.
    const bool mixed = given > 0 && estimate;
    const bool autoOrient = estimate && options.orient == ORIENT_AUTO;

    PointGrid grid;
    const Stage neighbours(options, *report, "Finding neighbours");
    if (!buildPointGrid(count, nodes, k, pool, &grid, &report->duplicates, options.tieFrame)) {
        report->error = "not enough memory for the neighbour search";
        return false;
    }
    neighbours.done();
    float* reach = options.reach;
    if (reach)
        for (size_t i = 0; i < count; i++) reach[i] = 0;
    if (!estimate) Stage(options, *report, "Keeping the input's normals").done();
    uint8_t* fixed = nullptr;
    if (mixed) {
        fixed = (uint8_t*)std::malloc(grid.count > 0 ? grid.count : 1);
        if (!fixed) {
            report->error = "not enough memory for the normals";
            return false;
        }
    }
    // The graph the orientation walks, in grid order.
    uint32_t* graph = nullptr;
    if (autoOrient) {
        graph = (uint32_t*)std::malloc(sizeof(uint32_t) * kGraphDegree * (grid.count > 0 ? grid.count : 1));
        if (!graph) {
            std::free(fixed);
            report->error = "not enough memory for the orientation";
            return false;
        }
    }
    const int threads = pool ? pool->threads() : 1;
    // Normals and sizes come from the same neighbourhoods, found once.
    const Stage sizes(options, *report, estimate ? "Computing normals and splat sizes" : "Computing splat sizes");
    // Marks of the points whose neighbourhood lies along a line, each set by
    // the thread of its point alone; gathered after each pass in grid order,
    // which the next pass then walks as the grid lies in memory.
    uint8_t* lineMark = estimate ? (uint8_t*)std::calloc(grid.count > 0 ? grid.count : 1, 1) : nullptr;
    if (estimate && !lineMark) {
        std::free(graph);
        std::free(fixed);
        report->error = "not enough memory for the neighbour search";
        return false;
    }
    std::vector<uint32_t> lines;
    const bool ran = forEachNeighbourhood(grid, k, pool, [&](uint32_t i, const uint32_t* nb, const float* d2, int m) {
        TreeNode& node = nodes[grid.original[i]];
        const Vec3f p = grid.pos[i];
        Vec3f n;
        const bool own = keep && (node.normal.x != 0 || node.normal.y != 0 || node.normal.z != 0);
        if (mixed) fixed[i] = own;
        if (!own) {
            bool line = false;
            n = pcaNormal(p, grid.pos, nb, m, &line);
            if (line) lineMark[i] = 1;
        } else {
            n = unitOr001(node.normal);
        }
        node.radius = splatRadius(p, n, grid.pos, nb, d2, m);
        if (reach) reach[grid.original[i]] = m < k ? INFINITY : d2[m - 1];
        if (autoOrient) {
            for (int j = 0; j < kGraphDegree; j++) graph[(size_t)i * kGraphDegree + (size_t)j] = j < m ? nb[j] : NO_NEIGHBOUR;
        }
        node.normal = n;
    });
    // Wider neighbourhoods for those: the normal from the first that spans a
    // plane (else the widest), the size again from the k nearest, which
    // come first. Each point's result depends on it alone, not on the order.
    if (ran && lineMark)
        for (size_t i = 0; i < grid.count; i++)
            if (lineMark[i]) lines.push_back((uint32_t)i);
    bool widened = ran;
    for (int wide = 2 * k; widened && !lines.empty() && wide <= kWidestLine * k; wide *= 2) {
        const bool widest = 2 * wide > kWidestLine * k;
        widened = forEachNeighbourhood(grid, wide, pool, [&](uint32_t i, const uint32_t* nb, const float* d2, int m) {
            bool line = false;
            const Vec3f n = pcaNormal(grid.pos[i], grid.pos, nb, m, &line);
            if (line && !widest) return;  // marked still
            lineMark[i] = 0;
            if (reach) reach[grid.original[i]] = m < wide ? INFINITY : d2[m - 1];
            TreeNode& node = nodes[grid.original[i]];
            node.radius = splatRadius(grid.pos[i], n, grid.pos, nb, d2, m < k ? m : k);
            node.normal = n;
        }, lines.data(), lines.size());
        size_t still = 0;
        for (uint32_t i : lines)
            if (lineMark[i]) lines[still++] = i;
        lines.resize(still);
    }
    std::free(lineMark);
    std::vector<uint32_t>().swap(lines);
    if (!ran || !widened) {
        std::free(graph);
        std::free(fixed);
        report->error = "not enough memory for the neighbour search";
        return false;
    }
    if (estimate) report->estimated = grid.count;
    if (mixed)
        for (size_t i = 0; i < grid.count; i++) report->estimated -= fixed[i];
    sizes.done();
    if (!estimate) return true;

    const Stage orienting(options, *report, "Orienting normals");
    if (autoOrient) {
        // Of the grid only the order is left to use: the orientation reads
        // the nodes, and is the preparation's peak of memory.
        std::free(grid.pos);
        std::free(grid.cellKey);
        std::free(grid.cellStart);
        std::free(grid.hash);
        grid.pos = nullptr;
        grid.cellKey = nullptr;
        grid.cellStart = nullptr;
        grid.hash = nullptr;
        grid.cellCount = 0;
        const bool oriented = orientOverGraph(grid.count, nodes, grid.original, graph, kGraphDegree, fixed,
                                              &report->flipped, options.referenceNormals);
        std::free(graph);
        std::free(fixed);
        if (!oriented) {
            report->error = "not enough memory for the orientation";
            return false;
        }
        orienting.done();
        return true;
    }
    // Towards +Z or the sensor: each point alone, on the threads.
    const int parts = threads * 4;
    std::vector<size_t> flipped((size_t)parts, 0);
    runTasks(pool, parts, [&](int t) {
        for (size_t i = partBegin(0, grid.count, t, parts), e = partBegin(0, grid.count, t + 1, parts); i < e; i++) {
            if (fixed && fixed[i]) continue;
            TreeNode& node = nodes[grid.original[i]];
            const Vec3f toward = options.orient == ORIENT_UP ? Vec3f{0, 0, 1} : sub(options.sensor, node.center);
            if (dotOf(node.normal, toward) < 0) {
                node.normal = {-node.normal.x, -node.normal.y, -node.normal.z};
                flipped[(size_t)t]++;
            }
        }
    });
    std::free(fixed);
    for (size_t f : flipped) report->flipped += f;
    orienting.done();
    return true;
}
