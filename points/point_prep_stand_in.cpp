// Stands in for the preparation of points until it is written: keeps given
// normals (else +Z), gives every point one radius from the cloud's extent
// and point count, and keeps every point.
#include <cmath>

#include "points/point_prep.h"

bool preparePoints(size_t count, TreeNode* nodes, bool hasNormals, const PointPrepOptions& options, WorkerPool*,
                   PointPrepReport* report) {
    float mn[3] = {INFINITY, INFINITY, INFINITY}, mx[3] = {-INFINITY, -INFINITY, -INFINITY};
    for (size_t i = 0; i < count; i++) {
        const float c[3] = {nodes[i].center.x, nodes[i].center.y, nodes[i].center.z};
        for (int k = 0; k < 3; k++) mn[k] = std::fmin(mn[k], c[k]), mx[k] = std::fmax(mx[k], c[k]);
    }
    float extent = 0;
    for (int k = 0; k < 3; k++) extent = std::fmax(extent, mx[k] - mn[k]);
    const float radius = count > 0 && extent > 0 ? extent / std::sqrt((float)count) : 1.0f;
    const bool keep = hasNormals && options.keepNormals;
    for (size_t i = 0; i < count; i++) {
        TreeNode& n = nodes[i];
        if (!keep || (n.normal.x == 0 && n.normal.y == 0 && n.normal.z == 0)) {
            n.normal = {0, 0, 1};
            if (report) report->estimated++;
        }
        n.radius = radius;
        n.prep.useCount = 1;
        n.prep.representative = 0;
    }
    return true;
}
