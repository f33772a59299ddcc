// The benchmarks' cloud: a lumpy torus, randomly sampled (a closed surface,
// as scans of objects are), the same points in every benchmark.
#pragma once
#include <cmath>
#include <cstddef>
#include <cstdint>

// Calls put(i, x, y, z, u, v) for each of count points; u and v are the
// point's angles around the ring and the tube.
template <class Put>
void lumpyTorus(size_t count, Put put) {
    uint64_t s = 12345;
    auto unit = [&]() {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return (double)(s >> 11) * (1.0 / 9007199254740992.0);
    };
    for (size_t i = 0; i < count; i++) {
        const double u = 2 * M_PI * unit(), v = 2 * M_PI * unit();
        const double r = 0.4 * (1 + 0.15 * std::sin(5 * u) * std::cos(3 * v));
        put(i, (float)((1 + r * std::cos(v)) * std::cos(u)), (float)((1 + r * std::cos(v)) * std::sin(u)),
            (float)(r * std::sin(v)), u, v);
    }
}
