// Open3D's normal estimation beside ours: Debian's python3-open3d, run
// through /usr/bin/python3 (which sees Debian's Python modules) on the
// points of a raw file of float x y z.
#pragma once
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

inline bool haveOpen3d() { return std::system("/usr/bin/python3 -c 'import open3d' >/dev/null 2>&1") == 0; }

// Seconds estimate_normals (its k-d tree included, no orientation) takes on
// the points of rawPath with k neighbours on the given threads; negative
// when Open3D is not installed or fails.
inline double open3dNormalSeconds(const std::string& rawPath, int threads, int k) {
    const std::string script =
        "import sys, time, numpy as np, open3d as o3d\n"
        "p = np.fromfile(sys.argv[1], dtype=np.float32).reshape(-1, 3).astype(np.float64)\n"
        "c = o3d.geometry.PointCloud(o3d.utility.Vector3dVector(p))\n"
        "t = time.perf_counter()\n"
        "c.estimate_normals(o3d.geometry.KDTreeSearchParamKNN(int(sys.argv[2])), fast_normal_computation=False)\n"
        "print(time.perf_counter() - t)\n";
    const std::string scriptPath = rawPath + ".py";
    FILE* f = std::fopen(scriptPath.c_str(), "w");
    if (!f) return -1;
    std::fputs(script.c_str(), f);
    std::fclose(f);
    const std::string command = "OMP_NUM_THREADS=" + std::to_string(threads) + " /usr/bin/python3 " + scriptPath + " " +
                                rawPath + " " + std::to_string(k) + " 2>/dev/null";
    FILE* p = popen(command.c_str(), "r");
    if (!p) return -1;
    double seconds = -1;
    if (std::fscanf(p, "%lf", &seconds) != 1) seconds = -1;
    if (pclose(p) != 0) seconds = -1;
    unlink(scriptPath.c_str());
    return seconds;
}
