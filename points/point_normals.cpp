#include "points/point_normals.h"

#include <cmath>

namespace {

// Below this share of the largest spread the second marks a line. Of the
// 16 nearest of a random sample of a surface 0.4 % are under a fifth and
// 0.006 % under a tenth (whose wider search then costs little); the points
// of one scan line, bent by the surface and its noise, give a few
// hundredths.
const double kLineShare = 0.1;

}  // namespace

Vec3f pcaNormal(Vec3f p, const Vec3f* pos, const uint32_t* neighbours, int m, bool* alongALine) {
    bool lineDummy;
    bool& line = alongALine ? *alongALine : lineDummy;
    line = m == 1;
    if (m < 2) return {0, 0, 1};
    // Offsets from p in double keep the covariance exact enough far from the origin.
    double s[3] = {0, 0, 0}, ss[6] = {0, 0, 0, 0, 0, 0};
    for (int j = 0; j < m; j++) {
        const Vec3f q = pos[neighbours[j]];
        const double d[3] = {(double)q.x - p.x, (double)q.y - p.y, (double)q.z - p.z};
        s[0] += d[0], s[1] += d[1], s[2] += d[2];
        ss[0] += d[0] * d[0], ss[1] += d[0] * d[1], ss[2] += d[0] * d[2];
        ss[3] += d[1] * d[1], ss[4] += d[1] * d[2], ss[5] += d[2] * d[2];
    }
    const double n = m + 1;  // p itself adds zero offsets
    const double mx = s[0] / n, my = s[1] / n, mz = s[2] / n;
    double a = ss[0] / n - mx * mx, b = ss[1] / n - mx * my, c = ss[2] / n - mx * mz;
    double d = ss[3] / n - my * my, e = ss[4] / n - my * mz, f = ss[5] / n - mz * mz;
    // Scaled to unit trace, so that the tolerances below are relative.
    const double trace = a + d + f;
    if (!(trace > 0) || !std::isfinite(trace)) return {0, 0, 1};
    a /= trace, b /= trace, c /= trace, d /= trace, e /= trace, f /= trace;

    // Smallest eigenvalue of [[a b c] [b d e] [c e f]] in closed form.
    const double q = (a + d + f) / 3;
    const double p1 = b * b + c * c + e * e;
    const double p2 = (a - q) * (a - q) + (d - q) * (d - q) + (f - q) * (f - q) + 2 * p1;
    const double pp = std::sqrt(p2 / 6);
    if (!(pp > 1e-12)) return {0, 0, 1};
    const double B[6] = {(a - q) / pp, b / pp, c / pp, (d - q) / pp, e / pp, (f - q) / pp};
    const double detB = B[0] * (B[3] * B[5] - B[4] * B[4]) - B[1] * (B[1] * B[5] - B[4] * B[2]) +
                        B[2] * (B[1] * B[4] - B[3] * B[2]);
    double r = detB / 2;
    r = r < -1 ? -1 : r > 1 ? 1 : r;
    const double phi = std::acos(r) / 3;
    const double lambda = q + 2 * pp * std::cos(phi + 2.0943951023931957);  // + 2 pi / 3: the smallest
    const double largest = q + 2 * pp * std::cos(phi), middle = 3 * q - largest - lambda;
    line = middle < kLineShare * largest;

    // The eigenvector is orthogonal to the rows of A - lambda I: the largest
    // cross product of two rows is the best conditioned.
    const double r0[3] = {a - lambda, b, c}, r1[3] = {b, d - lambda, e}, r2[3] = {c, e, f - lambda};
    auto crossOf = [](const double* u, const double* v, double* out) {
        out[0] = u[1] * v[2] - u[2] * v[1];
        out[1] = u[2] * v[0] - u[0] * v[2];
        out[2] = u[0] * v[1] - u[1] * v[0];
        return out[0] * out[0] + out[1] * out[1] + out[2] * out[2];
    };
    double c01[3], c02[3], c12[3];
    const double l01 = crossOf(r0, r1, c01), l02 = crossOf(r0, r2, c02), l12 = crossOf(r1, r2, c12);
    const double* best = c01;
    double len = l01;
    if (l02 > len) best = c02, len = l02;
    if (l12 > len) best = c12, len = l12;
    // All rows parallel: two eigenvalues are the smallest, the points lie on a line.
    if (!(len > 1e-18)) {
        line = true;
        return {0, 0, 1};
    }
    const double inv = 1 / std::sqrt(len);
    return {(float)(best[0] * inv), (float)(best[1] * inv), (float)(best[2] * inv)};
}
