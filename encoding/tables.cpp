#include "tables.h"

#include <cassert>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

const ColorEntry* ColorTable = nullptr;
const Vec3f* NormalTable = nullptr;
const SphereEntry* SphereTable = nullptr;
const int16_t* SphereLookup = nullptr;

namespace {

// [m]: the smallest component whose cell index is m or more; padded with
// infinity so the search below needs no bounds test. Null until built, so
// that an encoder run before the tables reads nothing.
const int kCellStartSlots = 64;
float cellStartStorage[kCellStartSlots];
const float* cellStart = nullptr;

const float kInv255 = 0.003921569f;
const float kInv26 = 0.03846154f;
const float kInv13 = 0.07692308f;
const double kQuarterPi = 0.7853981633974483;
const double kFourOverPi = 1.2732395447351628;

// NaN-safe clamps: a non-number lands on the low bound, so no float-to-int
// conversion ever sees a value out of range.
inline double clampD(double v, double lo, double hi) {
    if (!(v >= lo)) return lo;
    return v > hi ? hi : v;
}

// The cell index of one remaining component: trunc((atan(a) * 4/pi + 1) * 26),
// the arc tangent clamped to -1..1, at most 51.
int normalCellOf(float a) {
    double t = clampD(std::atan((double)a) * kFourOverPi, -1, 1);
    int j = (int)((t + 1) * NORMAL_HALF_SIDE);
    return j > NORMAL_LAST_CELL ? NORMAL_LAST_CELL : j;
}

// Floats ordered as integers, for a bisection over every float in a range.
int32_t orderedBits(float f) {
    int32_t i;
    std::memcpy(&i, &f, 4);
    return i < 0 ? -(i & 0x7fffffff) : i;
}
float fromOrderedBits(int32_t i) {
    uint32_t u = i < 0 ? (uint32_t)(-i) | 0x80000000u : (uint32_t)i;
    float f;
    std::memcpy(&f, &u, 4);
    return f;
}

// The tables are a megabyte and every program needs them: without them it
// ends as it does whenever memory runs out, through its new-handler.
[[noreturn]] void outOfMemory() {
    if (std::new_handler handler = std::get_new_handler()) handler();
    std::abort();
}

void buildColorTable() {
    ColorEntry* t = (ColorEntry*)std::malloc(sizeof(ColorEntry) * COLOR_TABLE_SIZE);
    if (!t) outOfMemory();
    for (int r5 = 0; r5 < 32; r5++)
        for (int g6 = 0; g6 < 64; g6++)
            for (int b5 = 0; b5 < 32; b5++) {
                ColorEntry& e = t[colorCodeOf(r5, g6, b5)];
                e.r = (float)((r5 << 3 | r5 >> 2) * (double)kInv255);
                e.g = (float)((g6 << 2 | g6 >> 4) * (double)kInv255);
                e.b = (float)((b5 << 3 | b5 >> 2) * (double)kInv255);
            }
    ColorTable = t;
}

void buildNormalTable() {
    Vec3f* t = (Vec3f*)std::malloc(sizeof(Vec3f) * NORMAL_TABLE_SIZE);
    if (!t) outOfMemory();
    double w[NORMAL_CUBE_SIDE];
    for (int i = 0; i < NORMAL_CUBE_SIDE; i++)
        w[i] = clampD(std::tan(((i + 0.5) * (double)kInv26 - 1) * kQuarterPi), -1, 1);
    for (int j = 0; j < NORMAL_CUBE_SIDE; j++)
        for (int k = 0; k < NORMAL_CUBE_SIDE; k++) {
            double u = w[j], v = w[k];
            // Corner cells outside the unit disc are never produced by the
            // encoder; keep them finite anyway.
            double q = 1 - u * u - v * v;
            double s = q > 0 ? std::sqrt(q) : 0;
            Vec3f& px = t[normalCodeOf(0, j, k)];
            Vec3f& py = t[normalCodeOf(2, j, k)];
            Vec3f& pz = t[normalCodeOf(4, j, k)];
            px = {(float)s, (float)u, (float)v};
            py = {(float)v, (float)s, (float)u};
            pz = {(float)u, (float)v, (float)s};
            t[normalCodeOf(1, j, k)] = {-px.x, px.y, px.z};
            t[normalCodeOf(3, j, k)] = {py.x, -py.y, py.z};
            t[normalCodeOf(5, j, k)] = {pz.x, pz.y, -pz.z};
        }
    for (int c = NORMAL_CODES_USED; c < NORMAL_TABLE_SIZE; c++) t[c] = {0, 0, 1};
    // The cell index only grows with the component (the arc tangent is
    // correctly rounded, hence monotonic), so the encoder can compare against
    // the first float of every cell instead of taking two arc tangents.
    float* start = cellStartStorage;
    start[0] = -INFINITY;
    for (int m = NORMAL_CUBE_SIDE; m < kCellStartSlots; m++) start[m] = INFINITY;
    for (int m = 1; m < NORMAL_CUBE_SIDE; m++) {
        int32_t lo = orderedBits(-2.0f), hi = orderedBits(2.0f);  // cell 0 at lo, the last at hi
        while ((int64_t)hi - lo > 1) {
            int32_t mid = (int32_t)(((int64_t)lo + hi) / 2);
            if (normalCellOf(fromOrderedBits(mid)) >= m)
                hi = mid;
            else
                lo = mid;
        }
        start[m] = fromOrderedBits(hi);
    }
    cellStart = start;
    NormalTable = t;
}

void buildSphereTable() {
    SphereEntry* t = (SphereEntry*)std::calloc(SPHERE_TABLE_SIZE, sizeof(SphereEntry));
    int16_t* lookup = (int16_t*)std::malloc(sizeof(int16_t) * SPHERE_LOOKUP_SIZE);
    if (!t || !lookup) outOfMemory();
    for (int i = 0; i < SPHERE_LOOKUP_SIZE; i++) lookup[i] = -1;
    const double q = kInv13;
    const double s3 = (float)std::sqrt(3.0);
    int code = 0;
    for (int r = 1; r <= SPHERE_GRID; r++)
        for (int a = 0; a <= SPHERE_GRID - r; a++)
            for (int b = 0; b <= SPHERE_GRID - r; b++)
                for (int c = 0; c <= SPHERE_GRID - r; c++) {
                    double X = (r + 2 * a) * q - 1, Y = (r + 2 * b) * q - 1, Z = (r + 2 * c) * q - 1;
                    double R = r * q;
                    double reach = 1 + s3 * R;
                    if (reach * reach < X * X + Y * Y + Z * Z) continue;
                    t[code] = {(float)X, (float)Y, (float)Z, (float)R};
                    lookup[sphereLookupIndex(r, a, b, c)] = (int16_t)code;
                    code++;
                }
    SphereTable = t;
    SphereLookup = lookup;
}

// A cheap arc tangent (error below 0.005 rad, under a fifth of a cell) gives
// the cell or a neighbour; one comparison with the exact cell starts settles it.
inline int normalCellFast(float a) {
    if (!(a >= -1.0f)) return 0;  // also a non-number
    if (a > 1.0f) return NORMAL_LAST_CELL;
    float est = (a * (1 + 0.3476f * (1 - std::fabs(a))) + 1) * NORMAL_HALF_SIDE;
    int j = (int)est;
    if (j > NORMAL_LAST_CELL) j = NORMAL_LAST_CELL;
    return j - (a < cellStart[j]) + (a >= cellStart[j + 1]);
}

}  // namespace

void buildTables() {
    // A function's static is initialised once, also under threads.
    static const bool built = [] {
        buildColorTable();
        buildNormalTable();
        buildSphereTable();
        return true;
    }();
    (void)built;
}

int normalCell(float a) {
    assert(tablesBuilt());
    return normalCellFast(a);
}

int normalCellReference(float a) { return normalCellOf(a); }

float normalCellStart(int m) {
    assert(tablesBuilt() && m >= 1 && m <= NORMAL_LAST_CELL);
    return cellStart[m];
}

uint16_t encodeColor(uint8_t r, uint8_t g, uint8_t b) { return (uint16_t)colorCodeOf(r >> 3, g >> 2, b >> 3); }

int normalCodeFor(Vec3f n) {
    assert(tablesBuilt());
    float ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
    int face;
    float a, b;
    if (ax > ay && ax > az) {
        face = n.x > 0 ? 0 : 1;
        a = n.y, b = n.z;
    } else if (ax <= ay && ay > az) {
        face = n.y > 0 ? 2 : 3;
        a = n.z, b = n.x;
    } else {
        face = n.z > 0 ? 4 : 5;
        a = n.x, b = n.y;
    }
    int j = normalCellFast(a), k = normalCellFast(b);
    return normalCodeOf(face, j, k);
}

uint16_t encodeNormal(Vec3f n) { return (uint16_t)(normalCodeFor(n) << 2); }

namespace {

// floor(v) clamped to 0..12 and ceil(v) clamped to 1..13, exact, without a
// library call or a branch; a non-number lands on the low bound. Only builds
// without SSE2 use them.
const double kGridSteps = SPHERE_GRID, kLastStep = SPHERE_GRID - 1;
[[maybe_unused]] inline int floorClamped(double v) {
    v = v >= 0 ? v : 0;
    v = v < kLastStep ? v : kLastStep;
    return (int)v;
}
[[maybe_unused]] inline int ceilClamped(double v) {
    v = v > 1 ? v : 1;
    v = v < kGridSteps ? v : kGridSteps;
    int t = (int)v;
    return t + (t < v);
}

// The filled cell of size s or more nearest the box centre that contains the
// box [L, H] on every axis; size 13 at the origin always qualifies.
int nearestEnclosingCell(int size, const int L[3], const int H[3]) {
    for (int s = size; s <= SPHERE_GRID; s++) {
        int from[3], to[3];
        for (int ax = 0; ax < 3; ax++) {
            from[ax] = H[ax] - s > 0 ? H[ax] - s : 0;
            to[ax] = L[ax] < SPHERE_GRID - s ? L[ax] : SPHERE_GRID - s;
        }
        int best = -1, bestDist = 0;
        for (int z = from[2]; z <= to[2]; z++)
            for (int y = from[1]; y <= to[1]; y++)
                for (int x = from[0]; x <= to[0]; x++) {
                    int code = SphereLookup[sphereLookupIndex(s, x, y, z)];
                    if (code < 0) continue;
                    int ex = 2 * x + s - L[0] - H[0], ey = 2 * y + s - L[1] - H[1], ez = 2 * z + s - L[2] - H[2];
                    int d = ex * ex + ey * ey + ez * ez;
                    if (best < 0 || d < bestDist) best = code, bestDist = d;
                }
        if (best >= 0) return best;
    }
    return SPHERE_TABLE_FILLED - 1;
}

}  // namespace

int sphereCodeFor(Vec3f P, float Pr, Vec3f C, float Cr) {
    assert(tablesBuilt());
    int lo[3], hi[3], L[3], H[3];
#if defined(__SSE2__) || defined(_M_X64)
    // Two lanes of doubles: the same operations as the scalar form below, so
    // the same bits, with half the divisions.
    const __m128d pr = _mm_set1_pd(Pr), half = _mm_set1_pd(0.5), grid = _mm_set1_pd(SPHERE_GRID);
    const __m128d qxy = _mm_div_pd(_mm_sub_pd(_mm_set_pd(C.y, C.x), _mm_set_pd(P.y, P.x)), pr);
    const __m128d qzr = _mm_div_pd(_mm_sub_pd(_mm_set_pd(Cr, C.z), _mm_set_pd(0, P.z)), pr);
    // o = ((c - p) / r + 1) / 2 per axis and h = cr / r / 2, each rounded to float.
    const __m128 oxy = _mm_cvtpd_ps(_mm_mul_pd(_mm_add_pd(qxy, _mm_set1_pd(1)), half));
    const __m128 ozh = _mm_cvtpd_ps(_mm_mul_pd(_mm_add_pd(qzr, _mm_set_pd(0, 1)), half));
    const __m128d dxy = _mm_cvtps_pd(oxy), dzh = _mm_cvtps_pd(ozh);
    const __m128d hh = _mm_unpackhi_pd(dzh, dzh), dzz = _mm_unpacklo_pd(dzh, dzh);
    // floor of the low ends clamped to 0..12, ceil of the high ends to 1..13;
    // max and min put a non-number on the low bound.
    const __m128d lastStep = _mm_set1_pd(SPHERE_GRID - 1);
    __m128d lxy = _mm_mul_pd(_mm_sub_pd(dxy, hh), grid), lz = _mm_mul_pd(_mm_sub_pd(dzz, hh), grid);
    __m128d uxy = _mm_mul_pd(_mm_add_pd(dxy, hh), grid), uz = _mm_mul_pd(_mm_add_pd(dzz, hh), grid);
    lxy = _mm_min_pd(_mm_max_pd(lxy, _mm_setzero_pd()), lastStep);
    lz = _mm_min_pd(_mm_max_pd(lz, _mm_setzero_pd()), lastStep);
    uxy = _mm_min_pd(_mm_max_pd(uxy, _mm_set1_pd(1)), grid);
    uz = _mm_min_pd(_mm_max_pd(uz, _mm_set1_pd(1)), grid);
    double lv[2], uv[2], lzv[2], uzv[2];
    _mm_storeu_pd(lv, lxy), _mm_storeu_pd(uv, uxy), _mm_storeu_pd(lzv, lz), _mm_storeu_pd(uzv, uz);
    const double low[3] = {lv[0], lv[1], lzv[0]}, high[3] = {uv[0], uv[1], uzv[0]};
    for (int ax = 0; ax < 3; ax++) {
        L[ax] = lo[ax] = (int)low[ax];
        int t = (int)high[ax];
        H[ax] = hi[ax] = t + (t < high[ax]);
    }
#else
    const double pc[3] = {P.x, P.y, P.z}, cc[3] = {C.x, C.y, C.z};
    const float h = (float)((double)Cr / Pr * 0.5);
    for (int ax = 0; ax < 3; ax++) {
        float o = (float)(((cc[ax] - pc[ax]) / Pr + 1) * 0.5);
        L[ax] = lo[ax] = floorClamped(((double)o - h) * SPHERE_GRID);
        H[ax] = hi[ax] = ceilClamped(((double)o + h) * SPHERE_GRID);
    }
#endif
    // Branch-free: the extents of a child against its parent are unpredictable.
    const int e0 = hi[0] - lo[0], e1 = hi[1] - lo[1], e2 = hi[2] - lo[2];
    int size = e0 > e1 ? e0 : e1;
    size = size > e2 ? size : e2;
    size = size > 1 ? size : 1;
    lo[0] -= (e0 < size) & (lo[0] > 0);
    lo[1] -= (e1 < size) & (lo[1] > 0);
    lo[2] -= (e2 < size) & (lo[2] > 0);
    int code = SphereLookup[sphereLookupIndex(size, lo[0], lo[1], lo[2])];
    return code >= 0 ? code : nearestEnclosingCell(size, L, H);
}

uint16_t encodeSphere(Vec3f P, float Pr, Vec3f C, float Cr) {
    return (uint16_t)(sphereCodeFor(P, Pr, C, Cr) << 3);
}

int encodeCone(float angle) {
    if (angle == 0) return 0;  // every leaf
    double s = angle > 1.5f ? (double)0.999f : std::sin((double)angle);
    // A cone that is not a number bounds nothing.
    if (!(s >= 0)) return angle >= 0 ? 0 : 3;
    return (int)clampD(4 * std::sqrt(s), 0, 3);
}
