/*
 * Places each sample by closed-form formulas: a switch on the shape turns draws from one seeded
 * generator into a position and its exact unit normal, both in double and stored as float at the
 * same index of nodes and truth. The draws run in sequence through the loop, so adding, dropping
 * or reordering one changes the points that follow for the same seed.
 */
#include "tests/points/point_samples.h"

#include <cmath>

namespace {

// A generator of our own: the standard distributions differ between libraries.
struct Random {
    uint64_t s;
    explicit Random(uint32_t seed) : s(0x9E3779B97F4A7C15ull ^ seed) {}
    uint64_t next() {
        // The step is odd, so the state passes through all 2^64 values before it repeats; the
        // shifts and multiplications below scramble it without changing it.
        s += 0x9E3779B97F4A7C15ull;
        uint64_t z = s;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // The top 53 bits, as many as a double holds exactly, over 2^53: the largest result is 1 -
    // 2^-53, never 1.
    double unit() { return (double)(next() >> 11) * (1.0 / 9007199254740992.0); }  // [0, 1)
};

const double kPi = 3.14159265358979323846;

}  // namespace

const char* sampleShapeName(SampleShape shape) {
    switch (shape) {
        case SampleShape::Sphere: return "sphere";
        case SampleShape::Torus: return "torus";
        case SampleShape::NoisyPlane: return "noisy plane";
        case SampleShape::Terrain: return "terrain";
        case SampleShape::Lens: return "lens";
        case SampleShape::ScanLines: return "scan lines";
    }
    return "?";
}

SampledCloud sampleSurface(SampleShape shape, int count, uint32_t seed) {
    SampledCloud c;
    c.nodes.assign((size_t)count, TreeNode());
    c.truth.resize((size_t)count);
    Random rnd(seed);
    // Rounded up so that ring stays below 50: 150000 points give 3000 a ring, while 120 give 3 a
    // ring and leave the upper rings empty.
    const int rings = 50, perRing = (count + rings - 1) / rings;
    double ringStart = 0;
    for (int i = 0; i < count; i++) {
        double p[3] = {0, 0, 0}, n[3] = {0, 0, 1};
        switch (shape) {
            case SampleShape::Sphere: {
                // A sphere's band has an area proportional to its height, so a uniform z spreads
                // the points evenly.
                const double z = 2 * rnd.unit() - 1, a = 2 * kPi * rnd.unit(), r = std::sqrt(1 - z * z);
                n[0] = p[0] = r * std::cos(a), n[1] = p[1] = r * std::sin(a), n[2] = p[2] = z;
                break;
            }
            case SampleShape::Torus: {
                const double R = 1, r = 0.4;
                double u, v;
                // Area grows with the distance from the axis: rejection keeps it uniform.
                do {
                    // At the outer rim (v = 0) every draw passes, at the inner one (v = pi) 0.6 /
                    // 1.4, about 43 %.
                    u = 2 * kPi * rnd.unit();
                    v = 2 * kPi * rnd.unit();
                } while (rnd.unit() * (R + r) > R + r * std::cos(v));
                n[0] = std::cos(v) * std::cos(u), n[1] = std::cos(v) * std::sin(u), n[2] = std::sin(v);
                p[0] = (R + r * std::cos(v)) * std::cos(u), p[1] = (R + r * std::cos(v)) * std::sin(u), p[2] = r * std::sin(v);
                break;
            }
            case SampleShape::NoisyPlane: {
                const double spacing = 1 / std::sqrt((double)count);
                // Uniform noise of width w deviates by w / sqrt(12), here a tenth of the spacing.
                p[0] = rnd.unit(), p[1] = rnd.unit(), p[2] = (rnd.unit() - 0.5) * 0.2 * spacing * std::sqrt(3.0);
                n[0] = 0, n[1] = 0, n[2] = 1;
                break;
            }
            case SampleShape::Lens: {
                // Uniform on the sphere, then flattened: denser at the rim, as
                // a scan of a thin part's edge would be.
                const double half = 0.05;
                const double z = 2 * rnd.unit() - 1, a = 2 * kPi * rnd.unit(), r = std::sqrt(1 - z * z);
                p[0] = r * std::cos(a), p[1] = r * std::sin(a), p[2] = half * z;
                // The normal follows the gradient of x^2 + y^2 + (z / half)^2, that is (x, y, z /
                // half^2) before scaling.
                const double l = std::sqrt(p[0] * p[0] + p[1] * p[1] + (p[2] / (half * half)) * (p[2] / (half * half)));
                n[0] = p[0] / l, n[1] = p[1] / l, n[2] = p[2] / (half * half) / l;
                break;
            }
            case SampleShape::ScanLines: {
                const int ring = i / perRing, at = i % perRing;
                // Drawn once a ring and kept outside the loop for the ring's other points.
                if (at == 0) ringStart = 2 * kPi * rnd.unit();
                const double a = ringStart + 2 * kPi * at / perRing;
                n[0] = p[0] = std::cos(a), n[1] = p[1] = std::sin(a), n[2] = 0;
                p[2] = (ring + 0.5) / rings - 0.5;
                break;
            }
            case SampleShape::Terrain: {
                // Uniform in x and y: the hills are gentle, the area nearly so.
                const double x = 2 * rnd.unit() - 1, y = 2 * rnd.unit() - 1;
                p[0] = x, p[1] = y, p[2] = 0.1 * std::sin(3 * x) * std::cos(2 * y);
                // The height's slopes along x and y; (-dx, -dy, 1) is perpendicular to both
                // tangents and points up.
                const double dx = 0.3 * std::cos(3 * x) * std::cos(2 * y), dy = -0.2 * std::sin(3 * x) * std::sin(2 * y);
                const double l = std::sqrt(dx * dx + dy * dy + 1);
                n[0] = -dx / l, n[1] = -dy / l, n[2] = 1 / l;
                break;
            }
        }
        c.nodes[(size_t)i].center = {(float)p[0], (float)p[1], (float)p[2]};
        c.truth[(size_t)i] = {(float)n[0], (float)n[1], (float)n[2]};
    }
    return c;
}
