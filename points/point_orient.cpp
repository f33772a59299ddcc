#include "points/point_orient.h"

#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

// Steps of the edge weights: of the angle between the normals, which
// 1 - |cos| would crowd into the first step on a smooth surface.
const int kSteps = 1024;

// A part whose normals' mean is at least this long faces one way as a whole.
const double kOpenShare = 0.5;
// ... and faces up or down when the mean's upward part is at least this.
const double kUpShare = 0.25;
// A part follows its reference normals only where they agree with it, or
// disagree, by this share of the votes' weight (three quarters against one):
// where a reference too sparse for a thin part bridges its sides, half the
// part agrees and half does not, and the part's own shape decides instead.
const double kClearAgreement = 0.5;

inline float dot3(Vec3f a, Vec3f b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

inline int stepOf(Vec3f a, Vec3f b) {
    const float w = 1 - std::fabs(dot3(a, b));
    const int s = (int)(std::sqrt(w > 0 ? w : 0) * (float)(kSteps - 1));
    return s < kSteps - 1 ? s : kSteps - 1;
}

struct Reach {
    uint32_t to, from;
};

}  // namespace

bool orientOverGraph(size_t count, TreeNode* nodes, const uint32_t* order, const uint32_t* graph, int degree,
                     const uint8_t* fixed, size_t* flipped, const Vec3f* reference) {
    *flipped = 0;
    // The graph undirected: the reversed edges in compressed rows. An edge
    // whose reverse is in the graph already is left out: offered a second
    // time from the same point it would change nothing, and most edges of a
    // surface's neighbour graph go both ways.
    uint32_t* start = (uint32_t*)std::calloc(count + 1, sizeof(uint32_t));
    if (!start) return false;
    const size_t edges = count * (size_t)degree;
    auto oneWay = [&](size_t i) {
        const uint32_t to = graph[i];
        if (to == NO_NEIGHBOUR) return false;
        const uint32_t from = (uint32_t)(i / (size_t)degree);
        const uint32_t* row = graph + (size_t)to * (size_t)degree;
        for (int j = 0; j < degree; j++)
            if (row[j] == from) return false;
        return true;
    };
    for (size_t i = 0; i < edges; i++)
        if (oneWay(i)) start[graph[i] + 1]++;
    for (size_t i = 0; i < count; i++) start[i + 1] += start[i];
    uint32_t* reversed = (uint32_t*)std::malloc(sizeof(uint32_t) * (start[count] > 0 ? start[count] : 1));
    if (!reversed) {
        std::free(start);
        return false;
    }
    // Filled in index order; start[j] ends as row j's end, then moves back.
    for (size_t i = 0; i < edges; i++)
        if (oneWay(i)) reversed[start[graph[i]]++] = (uint32_t)(i / (size_t)degree);
    for (size_t i = count; i > 0; i--) start[i] = start[i - 1];
    start[0] = 0;

    // Per point: 0 not reached, 1 reached, 2 reached and its normal turned.
    std::vector<uint8_t> state(count, 0);
    // The smoothest step a point waits in: a point is queued again only on
    // a smoother edge, which bounds the queue.
    std::vector<uint16_t> waiting(count, (uint16_t)kSteps);
    // The points of the part being walked; sized once, as one part may hold them all.
    std::vector<uint32_t> part;
    part.reserve(count);
    std::vector<std::vector<Reach>> steps((size_t)kSteps);
    double sum[3], centre[3];
    // From the seeds queued in steps[0], every point they reach, into part.
    auto walk = [&]() {
        part.clear();
        for (int a = 0; a < 3; a++) sum[a] = centre[a] = 0;
        // Smoothest step first; within a step the latest edge first.
        int lowest = 0;
        for (;;) {
            while (lowest < kSteps && steps[(size_t)lowest].empty()) lowest++;
            if (lowest == kSteps) break;
            const Reach e = steps[(size_t)lowest].back();
            steps[(size_t)lowest].pop_back();
            if (state[e.to]) continue;
            Vec3f& n = nodes[order[e.to]].normal;
            state[e.to] = 1;
            if (e.to != e.from && dot3(nodes[order[e.from]].normal, n) < 0) {
                n = {-n.x, -n.y, -n.z};
                state[e.to] = 2;
            }
            part.push_back(e.to);
            sum[0] += n.x, sum[1] += n.y, sum[2] += n.z;
            const Vec3f p = nodes[order[e.to]].center;
            centre[0] += p.x, centre[1] += p.y, centre[2] += p.z;
            auto offer = [&](uint32_t t) {
                // A fixed point is a seed of its own, reached from no other.
                if (t == NO_NEIGHBOUR || state[t] || (fixed && fixed[t])) return;
                const int s = stepOf(n, nodes[order[t]].normal);
                if (s >= waiting[t]) return;
                waiting[t] = (uint16_t)s;
                steps[(size_t)s].push_back({t, e.to});
                if (s < lowest) lowest = s;
            };
            for (int j = 0; j < degree; j++) offer(graph[(size_t)e.to * (size_t)degree + (size_t)j]);
            for (uint32_t r = start[e.to]; r < start[e.to + 1]; r++) offer(reversed[r]);
        }
    };
    // The fixed points all at once: their parts take the sign from them and
    // are not turned afterwards.
    if (fixed) {
        for (size_t i = 0; i < count; i++)
            if (fixed[i]) steps[0].push_back({(uint32_t)i, (uint32_t)i});
        walk();
        for (uint32_t i : part)
            if (state[i] == 2) (*flipped)++;
    }
    for (size_t seed = 0; seed < count; seed++) {
        if (state[seed]) continue;
        steps[0].push_back({(uint32_t)seed, (uint32_t)seed});
        walk();
        const double size = (double)part.size();
        for (int a = 0; a < 3; a++) sum[a] /= size, centre[a] /= size;
        const double share = std::sqrt(sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]);
        double agree = 0, weight = 0;
        if (reference)
            for (uint32_t i : part) {
                const double d = dot3(nodes[order[i]].normal, reference[order[i]]);
                agree += d;
                weight += std::fabs(d);
            }
        bool turn;
        if (weight > 0 && std::fabs(agree) >= kClearAgreement * weight) {
            turn = agree < 0;
        } else if (share >= kOpenShare && std::fabs(sum[2]) >= kUpShare) {
            turn = sum[2] < 0;
        } else {
            size_t outward = 0, inward = 0;
            for (uint32_t i : part) {
                const Vec3f p = nodes[order[i]].center, n = nodes[order[i]].normal;
                const double d = ((double)p.x - centre[0]) * n.x + ((double)p.y - centre[1]) * n.y +
                                 ((double)p.z - centre[2]) * n.z;
                if (d > 0) outward++;
                if (d < 0) inward++;
            }
            turn = inward > outward || (inward == outward && sum[2] < 0);
        }
        for (uint32_t i : part) {
            if (turn) {
                Vec3f& n = nodes[order[i]].normal;
                n = {-n.x, -n.y, -n.z};
            }
            if ((state[i] == 2) != turn) (*flipped)++;
        }
    }
    std::free(reversed);
    std::free(start);
    return true;
}
