#include "points/point_orient.h"

#include <cmath>
#include <cstdlib>
#include <queue>
#include <vector>

namespace {

struct Edge {
    float weight;
    uint32_t to, from;
    // std::priority_queue keeps the largest on top: the order is reversed,
    // the index breaks ties so that the tree is the same on every run.
    bool operator<(const Edge& o) const {
        if (weight != o.weight) return weight > o.weight;
        if (to != o.to) return to > o.to;
        return from > o.from;
    }
};

inline float dot3(Vec3f a, Vec3f b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// A part whose normals' mean is at least this long faces one way as a whole.
const double kOpenShare = 0.5;
// ... and faces up or down when the mean's upward part is at least this.
const double kUpShare = 0.25;

}  // namespace

bool orientOverGraph(size_t count, const Vec3f* pos, Vec3f* normals, const uint32_t* graph, int degree) {
    // The graph undirected: the reversed edges in compressed rows.
    uint32_t* start = (uint32_t*)std::calloc(count + 1, sizeof(uint32_t));
    uint32_t* order = (uint32_t*)std::malloc(sizeof(uint32_t) * (count > 0 ? count : 1));
    if (!start || !order) {
        std::free(start);
        std::free(order);
        return false;
    }
    for (size_t i = 0; i < count * (size_t)degree; i++)
        if (graph[i] != NO_NEIGHBOUR) start[graph[i] + 1]++;
    for (size_t i = 0; i < count; i++) start[i + 1] += start[i];
    uint32_t* reversed = (uint32_t*)std::malloc(sizeof(uint32_t) * (start[count] > 0 ? start[count] : 1));
    if (!reversed) {
        std::free(start);
        std::free(order);
        return false;
    }
    // Filled in index order, so each row is ascending; start[j] ends as row j's end.
    for (size_t i = 0; i < count; i++)
        for (int j = 0; j < degree; j++) {
            const uint32_t t = graph[i * (size_t)degree + (size_t)j];
            if (t != NO_NEIGHBOUR) reversed[start[t]++] = (uint32_t)i;
        }
    for (size_t i = count; i > 0; i--) start[i] = start[i - 1];
    start[0] = 0;

    std::vector<uint8_t> visited(count, 0);
    std::priority_queue<Edge> heap;
    size_t placed = 0;
    for (size_t seed = 0; seed < count; seed++) {
        if (visited[seed]) continue;
        const size_t first = placed;
        heap.push({0, (uint32_t)seed, (uint32_t)seed});
        double sum[3] = {0, 0, 0}, centre[3] = {0, 0, 0};
        while (!heap.empty()) {
            const Edge e = heap.top();
            heap.pop();
            if (visited[e.to]) continue;
            visited[e.to] = 1;
            order[placed++] = e.to;
            Vec3f& n = normals[e.to];
            if (e.to != e.from && dot3(normals[e.from], n) < 0) n = {-n.x, -n.y, -n.z};
            sum[0] += n.x, sum[1] += n.y, sum[2] += n.z;
            const Vec3f p = pos[e.to];
            centre[0] += p.x, centre[1] += p.y, centre[2] += p.z;
            auto reach = [&](uint32_t t) {
                if (t == NO_NEIGHBOUR || visited[t]) return;
                heap.push({1 - std::fabs(dot3(n, normals[t])), t, e.to});
            };
            for (int j = 0; j < degree; j++) reach(graph[(size_t)e.to * (size_t)degree + (size_t)j]);
            for (uint32_t r = start[e.to]; r < start[e.to + 1]; r++) reach(reversed[r]);
        }
        const double size = (double)(placed - first);
        for (int a = 0; a < 3; a++) sum[a] /= size, centre[a] /= size;
        const double share = std::sqrt(sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]);
        bool turn;
        if (share >= kOpenShare && std::fabs(sum[2]) >= kUpShare) {
            turn = sum[2] < 0;
        } else {
            size_t outward = 0, inward = 0;
            for (size_t k = first; k < placed; k++) {
                const Vec3f p = pos[order[k]], n = normals[order[k]];
                const double d = ((double)p.x - centre[0]) * n.x + ((double)p.y - centre[1]) * n.y +
                                 ((double)p.z - centre[2]) * n.z;
                if (d > 0) outward++;
                if (d < 0) inward++;
            }
            turn = inward > outward || (inward == outward && sum[2] < 0);
        }
        if (turn)
            for (size_t k = first; k < placed; k++) {
                Vec3f& n = normals[order[k]];
                n = {-n.x, -n.y, -n.z};
            }
    }
    std::free(reversed);
    std::free(start);
    std::free(order);
    return true;
}
