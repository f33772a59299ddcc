/*
 * Splits space into cells holding roughly equal shares of a point sample, by recursive cuts across
 * the longest side. Cells are numbered from the below side up, and a link is either a node index
 * or, when negative, a cell.
 */
#include "split/kd_cells.h"

#include <algorithm>
#include <cmath>

namespace {

float coord(const Vec3f& v, int axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; }

// Cells [firstCell, firstCell + count) over sample[lo, hi); returns the link
// to the subtree.
int32_t cutRange(std::vector<Vec3f>& s, size_t lo, size_t hi, int firstCell, int count, KdCells* cells) {
    // Cell 0 becomes -1 and cell 3 becomes -4, so a cell never looks like node 0.
    if (count == 1) return -1 - firstCell;
    float mn[3] = {INFINITY, INFINITY, INFINITY}, mx[3] = {-INFINITY, -INFINITY, -INFINITY};
    for (size_t i = lo; i < hi; i++)
        for (int a = 0; a < 3; a++) {
            const float c = coord(s[i], a);
            mn[a] = std::min(mn[a], c);
            mx[a] = std::max(mx[a], c);
        }
    int axis = 0;
    for (int a = 1; a < 3; a++)
        if (mx[a] - mn[a] > mx[axis] - mn[axis]) axis = a;
    const int lower = count / 2;
    // Without samples every position goes below: the upper cells stay empty.
    float cut = INFINITY;
    size_t mid = lo;
    if (hi > lo) {
        // The cut follows the share of cells, not the middle: 100 samples for 5 cells give lower =
        // 2 and rank 40.
        const size_t rank = lo + (hi - lo) * (size_t)lower / (size_t)count;
        auto less = [axis](const Vec3f& a, const Vec3f& b) { return coord(a, axis) < coord(b, axis); };
        std::nth_element(s.begin() + (std::ptrdiff_t)lo, s.begin() + (std::ptrdiff_t)rank, s.begin() + (std::ptrdiff_t)hi, less);
        cut = coord(s[rank], axis);
        // Samples equal to the cut all go above: 1, 2, 2, 2 for two cells cuts at 2 and leaves one
        // below.
        mid = (size_t)(std::partition(s.begin() + (std::ptrdiff_t)lo, s.begin() + (std::ptrdiff_t)hi,
                                      [axis, cut](const Vec3f& v) { return coord(v, axis) < cut; }) -
                       s.begin());
    }
    const size_t node = cells->nodes.size();
    cells->nodes.push_back({axis, cut, 0, 0});
    const int32_t below = cutRange(s, lo, mid, firstCell, lower, cells);
    const int32_t above = cutRange(s, mid, hi, firstCell + lower, count - lower, cells);
    // Set by index after the recursion, as its push_back calls may move the nodes.
    cells->nodes[node].below = below;
    cells->nodes[node].above = above;
    return (int32_t)node;
}

}  // namespace

// Reorders the caller's sample. A count below 1 becomes 1, and one cell leaves the node list
// empty.
void buildKdCells(std::vector<Vec3f>* sample, int cellCount, KdCells* cells) {
    cells->nodes.clear();
    cells->cellCount = cellCount > 1 ? cellCount : 1;
    cutRange(*sample, 0, sample->size(), 0, cells->cellCount, cells);
}
