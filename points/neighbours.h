// k-nearest-neighbour search over a point cloud: the points sorted along a
// Morton curve and bucketed in a uniform grid of cubic cells, searched cell
// by cell on all threads. The neighbours of a point are the k nearest, ties
// broken by the smaller index, so the result depends on the points alone and
// never on the thread count.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>

#include "encoding/tables.h"

struct WorkerPool;
struct TreeNode;

struct PointGrid {
    size_t count = 0;             // distinct points, in Morton order
    Vec3f* pos = nullptr;          // their positions
    uint32_t* original = nullptr;  // their indices in the input
    size_t cellCount = 0;
    uint64_t* cellKey = nullptr;    // Morton code of each occupied cell, ascending
    uint32_t* cellStart = nullptr;  // cellCount + 1 bounds into pos
    uint32_t* hash = nullptr;       // open-addressing table of cell indices, or ~0
    size_t hashMask = 0;
    int level = 0;            // cells per axis: 2^level
    Vec3f origin = {0, 0, 0};
    float cellSize = 0;
    double cellsPerUnit = 0;  // the cell of a point: floor((p - origin) * cellsPerUnit)

    PointGrid() = default;
    PointGrid(const PointGrid&) = delete;
    PointGrid& operator=(const PointGrid&) = delete;
    ~PointGrid() { release(); }
    void release();
};

// Sorts nodes[0, count)'s centres into the grid. Of points with the same
// position bits the first in input order is kept: the others get
// prep.useCount 0 (and are counted in *duplicates), the kept ones 1. Cells
// are sized so that an average one holds about k / 4 points, so that the
// k nearest of most points lie in the 3 x 3 x 3 cells around their own.
// A point off the finite range gets prep.useCount 0 too and stays out of
// the grid. frame (min x y z, max x y z), where given, is the box the Morton
// order is taken in instead of the points' own; it holds every point. False
// when memory runs out.
bool buildPointGrid(size_t count, TreeNode* nodes, int k, WorkerPool* pool, PointGrid* grid, size_t* duplicates,
                    const float* frame = nullptr);

// Calls visit(i, neighbours, squaredDistances, m) for every point i of the
// grid (Morton order index) with its m = min(k, count - 1) nearest other
// points (grid indices), nearest first. Calls for different points may run
// at the same time on different threads; the arrays are valid during the
// call only. With only, just for the onlyCount points listed there (grid
// indices). False when memory runs out.
typedef std::function<void(uint32_t i, const uint32_t* neighbours, const float* squaredDistances, int m)> NeighbourVisit;
bool forEachNeighbourhood(const PointGrid& grid, int k, WorkerPool* pool, const NeighbourVisit& visit,
                          const uint32_t* only = nullptr, size_t onlyCount = 0);
