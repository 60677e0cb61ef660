// Bilateral grid: grid sizing, splat, blur, slice and the small vector and histogram helpers.
#include "filters/bilateral_grid.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include <immintrin.h>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include "filters/edgescratch.h"
#include "foundation/OVLog.h"
#include "foundation/OVWideLanes.h"

namespace {

// Value clamped to [0, 1]; not-a-number gives 0 so that it cannot address cells outside the grid.
inline float clampUnit(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

// round(q) clamped to lo..hi in float before the integer conversion, so that infinities and huge quotients are
// safe; not-a-number counts as lo.
int roundedCells(float q, int lo, int hi) {
    const float n = std::round(q);
    if (!(n >= float(lo))) return lo + 1;
    if (n > float(hi)) return hi + 1;
    return int(n) + 1;
}

// Grid coordinate of a position: the base cell and the fraction towards the next one. The position is limited
// to the last cell, the base cell to the one before it (the last cell gives that cell with fraction 1).
struct AxisCoord {
    int base;
    float frac;
};
inline AxisCoord axisCoord(float pos, int cells) {
    pos = std::min(pos, float(cells - 1));
    pos = std::max(pos, 0.0f);
    const float b = std::floor(std::min(pos, float(cells - 2)));
    return AxisCoord{int(b), pos - b};
}

size_t layerCells(const dt_bilateral_t* b) { return size_t(b->cells_x) * size_t(b->cells_y); }
size_t gridCells(const dt_bilateral_t* b) { return layerCells(b) * size_t(b->cells_z); }

// Per-column (or per-row) coordinates; positions are index * reciprocal (or index / step for the slice that adds
// to its output).
std::vector<AxisCoord> axisTable(int count, float step, int cells, bool divide) {
    std::vector<AxisCoord> t(size_t(std::max(count, 0)));
    const float inv = 1.0f / step;
    for (int i = 0; i < count; ++i) t[size_t(i)] = axisCoord(divide ? float(i) / step : float(i) * inv, cells);
    return t;
}

// First index whose base is >= v (tables are non-decreasing).
size_t firstAtLeast(const std::vector<AxisCoord>& t, int v) {
    return size_t(std::partition_point(t.begin(), t.end(), [v](const AxisCoord& c) { return c.base < v; }) - t.begin());
}

// The two runs below eight positions at a time, on processors that have the wider vectors (the same operations
// lane by lane). Return the number of positions done.
OV_WIDE size_t binomialRunWide(float* out, const float* m2, const float* m1, const float* c, const float* p1,
                               const float* p2, size_t n) {
    const __m256 k0 = _mm256_set1_ps(0.375f), k1 = _mm256_set1_ps(0.25f), k2 = _mm256_set1_ps(0.0625f);
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 a = _mm256_mul_ps(k0, _mm256_loadu_ps(c + i));
        const __m256 b = _mm256_mul_ps(k1, _mm256_add_ps(_mm256_loadu_ps(m1 + i), _mm256_loadu_ps(p1 + i)));
        const __m256 d = _mm256_mul_ps(k2, _mm256_add_ps(_mm256_loadu_ps(m2 + i), _mm256_loadu_ps(p2 + i)));
        _mm256_storeu_ps(out + i, _mm256_add_ps(_mm256_add_ps(a, b), d));
    }
    return i;
}

OV_WIDE size_t derivativeRunWide(float* out, const float* m2, const float* m1, const float* p1, const float* p2,
                                 size_t n) {
    const __m256 k1 = _mm256_set1_ps(0.25f), k2 = _mm256_set1_ps(0.125f);
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 b = _mm256_mul_ps(k1, _mm256_sub_ps(_mm256_loadu_ps(p1 + i), _mm256_loadu_ps(m1 + i)));
        const __m256 d = _mm256_mul_ps(k2, _mm256_sub_ps(_mm256_loadu_ps(p2 + i), _mm256_loadu_ps(m2 + i)));
        _mm256_storeu_ps(out + i, _mm256_add_ps(b, d));
    }
    return i;
}

// The binomial 1 4 6 4 1 / 16 across n positions, zeros outside: out = 0.375 c + 0.25 (m1 + p1) + 0.0625 (m2 + p2)
// where m2, m1, c, p1, p2 are the values two before, one before, at, one after and two after each position.
void binomialRun(float* out, const float* m2, const float* m1, const float* c, const float* p1, const float* p2,
                 size_t n) {
    const __m128 k0 = _mm_set1_ps(0.375f), k1 = _mm_set1_ps(0.25f), k2 = _mm_set1_ps(0.0625f);
    size_t i = ov::OVWideLanes() ? binomialRunWide(out, m2, m1, c, p1, p2, n) : 0;
    for (; i + 4 <= n; i += 4) {
        const __m128 a = _mm_mul_ps(k0, _mm_loadu_ps(c + i));
        const __m128 b = _mm_mul_ps(k1, _mm_add_ps(_mm_loadu_ps(m1 + i), _mm_loadu_ps(p1 + i)));
        const __m128 d = _mm_mul_ps(k2, _mm_add_ps(_mm_loadu_ps(m2 + i), _mm_loadu_ps(p2 + i)));
        _mm_storeu_ps(out + i, _mm_add_ps(_mm_add_ps(a, b), d));
    }
    for (; i < n; ++i) out[i] = 0.375f * c[i] + 0.25f * (m1[i] + p1[i]) + 0.0625f * (m2[i] + p2[i]);
}

// The smoothed derivative across n positions: out = 0.25 (p1 - m1) + 0.125 (p2 - m2).
void derivativeRun(float* out, const float* m2, const float* m1, const float* p1, const float* p2, size_t n) {
    const __m128 k1 = _mm_set1_ps(0.25f), k2 = _mm_set1_ps(0.125f);
    size_t i = ov::OVWideLanes() ? derivativeRunWide(out, m2, m1, p1, p2, n) : 0;
    for (; i + 4 <= n; i += 4) {
        const __m128 b = _mm_mul_ps(k1, _mm_sub_ps(_mm_loadu_ps(p1 + i), _mm_loadu_ps(m1 + i)));
        const __m128 d = _mm_mul_ps(k2, _mm_sub_ps(_mm_loadu_ps(p2 + i), _mm_loadu_ps(m2 + i)));
        _mm_storeu_ps(out + i, _mm_add_ps(b, d));
    }
    for (; i < n; ++i) out[i] = 0.25f * (p1[i] - m1[i]) + 0.125f * (p2[i] - m2[i]);
}

// The binomial along one line of n floats (out and in distinct), zeros beyond both ends.
void binomialLine(float* out, const float* in, size_t n) {
    auto u = [&](long k) { return k < 0 || k >= long(n) ? 0.0f : in[k]; };
    auto edge = [&](long k) {
        out[k] = 0.375f * u(k) + 0.25f * (u(k - 1) + u(k + 1)) + 0.0625f * (u(k - 2) + u(k + 2));
    };
    if (n < 5) {
        for (long k = 0; k < long(n); ++k) edge(k);
        return;
    }
    edge(0);
    edge(1);
    binomialRun(out + 2, in, in + 1, in + 2, in + 3, in + 4, n - 4);
    edge(long(n) - 2);
    edge(long(n) - 1);
}

// Where the cells are: cell (x, y, z) at cells + (y - firstRow) * rowStride + z * layerStride + x. The record's
// grid has rowStride cells_x and layerStride cells_x * cells_y; a band of grid rows held with each row's layers
// together has rowStride cells_z * columns and layerStride columns.
// With ring > 0 the rows are kept in a ring of that many rows instead: row y at cells + (y % ring) * rowStride
// (firstRow 0), so that a row stays where it is while the band moves on.
struct CellView {
    float* cells;
    size_t rowStride, layerStride;
    int firstRow;
    size_t ring = 0;
    float* row(int y) const {
        if (ring) return cells + (size_t(y) % ring) * rowStride;
        return cells + ptrdiff_t(y - firstRow) * ptrdiff_t(rowStride);
    }
};
CellView wholeGrid(const dt_bilateral_t* b) { return CellView{b->grid, size_t(b->cells_x), layerCells(b), 0}; }

// Trilinear interpolation of the cells at (ax, ay, az), corners in the order x fastest, then y, then z, each
// weight (wx * wy) * wz.
inline float interpolate(const CellView& v, AxisCoord ax, AxisCoord ay, AxisCoord az) {
    const size_t cx = v.rowStride, layer = v.layerStride;
    const float* c = v.row(ay.base) + size_t(ax.base) + layer * size_t(az.base);
    const float x0 = 1.0f - ax.frac, x1 = ax.frac;
    const float y0 = 1.0f - ay.frac, y1 = ay.frac;
    const float z0 = 1.0f - az.frac, z1 = az.frac;
    float d = ((x0 * y0) * z0) * c[0];
    d += ((x1 * y0) * z0) * c[1];
    d += ((x0 * y1) * z0) * c[cx];
    d += ((x1 * y1) * z0) * c[cx + 1];
    d += ((x0 * y0) * z1) * c[layer];
    d += ((x1 * y0) * z1) * c[layer + 1];
    d += ((x0 * y1) * z1) * c[layer + cx];
    d += ((x1 * y1) * z1) * c[layer + cx + 1];
    return d;
}

// The plain slice of one row four pixels at a time: the same operations lane by lane, the cells gathered by hand.
// xb and xf are the columns' base cells and fractions. Returns the number of pixels done (a multiple of four).
size_t sliceFour(const CellView& v, int cz, const float* src, float* dst, size_t w, const int32_t* xb, const float* xf,
                 AxisCoord ay, float norm, float invR) {
    const size_t cx = v.rowStride, layer = v.layerStride;
    const float* g = v.row(ay.base);
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
    const __m128 lastZ = _mm_set1_ps(float(cz - 1)), baseMax = _mm_set1_ps(float(cz - 2));
    const __m128 vinv = _mm_set1_ps(invR), vnorm = _mm_set1_ps(norm);
    const __m128 wy0 = _mm_set1_ps(1.0f - ay.frac), wy1 = _mm_set1_ps(ay.frac);
    const __m128i vlayer = _mm_set1_epi32(int(layer));
    const size_t off[8] = {0, 1, cx, cx + 1, layer, layer + 1, layer + cx, layer + cx + 1};
    size_t i = 0;
    for (; i + 4 <= w; i += 4) {
        const __m128 v = _mm_loadu_ps(src + i);
        const __m128 L = _mm_and_ps(_mm_min_ps(v, one), _mm_cmpgt_ps(v, zero));  // clampUnit, NaN -> 0
        const __m128 pos = _mm_max_ps(_mm_min_ps(_mm_mul_ps(L, vinv), lastZ), zero);
        const __m128 zb = _mm_floor_ps(_mm_min_ps(pos, baseMax));
        const __m128 wz1 = _mm_sub_ps(pos, zb), wz0 = _mm_sub_ps(one, wz1);
        const __m128 wx1 = _mm_loadu_ps(xf + i);
        const __m128 wx0 = _mm_sub_ps(one, wx1);
        // Offsets of the four base cells: column + layer * z (both small enough for 32 bits).
        alignas(16) int32_t o[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(o),
                        _mm_add_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(xb + i)),
                                      _mm_mullo_epi32(_mm_cvttps_epi32(zb), vlayer)));
        const float* c[4] = {g + o[0], g + o[1], g + o[2], g + o[3]};
        const __m128 a[4] = {_mm_mul_ps(wx0, wy0), _mm_mul_ps(wx1, wy0), _mm_mul_ps(wx0, wy1), _mm_mul_ps(wx1, wy1)};
        __m128 D = zero;
#pragma GCC unroll 8
        for (int k = 0; k < 8; ++k) {
            const __m128 wgt = _mm_mul_ps(a[k & 3], k < 4 ? wz0 : wz1);
            const __m128 cell = _mm_setr_ps(c[0][off[k]], c[1][off[k]], c[2][off[k]], c[3][off[k]]);
            D = k == 0 ? _mm_mul_ps(wgt, cell) : _mm_add_ps(D, _mm_mul_ps(wgt, cell));
        }
        _mm_storeu_ps(dst + i, _mm_max_ps(_mm_add_ps(L, _mm_mul_ps(vnorm, D)), zero));
    }
    return i;
}

// The plain slice (multiplying by the reciprocals) of n pixels of one row: xb and xf are their columns' base
// cells and fractions. Four at a time, then the rest one by one.
void sliceSegment(const CellView& v, int cz, const int32_t* xb, const float* xf, AxisCoord ay, const float* src,
                  float* dst, size_t n, float norm, float invR) {
    for (size_t i = sliceFour(v, cz, src, dst, n, xb, xf, ay, norm, invR); i < n; ++i) {
        const float L = clampUnit(src[i]);
        const AxisCoord az = axisCoord(L * invR, cz);
        const float D = interpolate(v, AxisCoord{xb[i], xf[i]}, ay, az);
        dst[i] = std::max(0.0f, L + norm * D);
    }
}

// The slice that adds to its output, which divides by the steps where the plain slice multiplies.
void sliceToOutput(const dt_bilateral_t* b, const float* in, float* out, float detail) {
    if (!b || !b->grid || !in || !out || b->width <= 0 || b->height <= 0) return;
    const float norm = (detail * b->range_step) * -0.04f;
    const size_t w = size_t(b->width);
    const CellView cells = wholeGrid(b);
    const auto xs = axisTable(b->width, b->spatial_step, b->cells_x, true);
    const auto ys = axisTable(b->height, b->spatial_step, b->cells_y, true);
    tbb::parallel_for(tbb::blocked_range<size_t>(0, size_t(b->height)), [&](const tbb::blocked_range<size_t>& r) {
        for (size_t j = r.begin(); j < r.end(); ++j) {
            const float* src = in + j * w;
            float* dst = out + j * w;
            for (size_t i = 0; i < w; ++i) {
                const float L = clampUnit(src[i]);
                const AxisCoord az = axisCoord(L / b->range_step, b->cells_z);
                const float D = interpolate(cells, xs[i], ys[j], az);
                dst[i] = std::max(0.0f, dst[i] + norm * D);
            }
        }
    });
}

// Cells a splat into a zeroed grid can reach: columns [0, x) and rows [0, y), the base cells of the last column
// and row plus one (coordinates only grow with the pixel index). The blur spreads them by two cells more.
struct Reach {
    size_t x, y;
};
Reach splatReach(const dt_bilateral_t* b) {
    if (b->width <= 0 || b->height <= 0) return Reach{0, 0};
    const float inv = 1.0f / b->spatial_step;
    const AxisCoord lx = axisCoord(float(b->width - 1) * inv, b->cells_x);
    const AxisCoord ly = axisCoord(float(b->height - 1) * inv, b->cells_y);
    return Reach{size_t(lx.base) + 2, size_t(ly.base) + 2};
}

// The splat's coordinates: per column and per row (multiplying by the reciprocal), and the columns' fractions.
struct SplatAxes {
    std::vector<AxisCoord> xs, ys;
    std::vector<float> xFrac;
    explicit SplatAxes(const dt_bilateral_t* b)
        : xs(axisTable(b->width, b->spatial_step, b->cells_x, false)),
          ys(axisTable(b->height, b->spatial_step, b->cells_y, false)),
          xFrac(xs.size()) {
        for (size_t i = 0; i < xs.size(); ++i) xFrac[i] = xs[i].frac;
    }
};

// Adds pixels [i0, i1) of row j (src[k] holds pixel i0 + k) to those of their cells that lie in grid rows
// [Y0, Y1) and columns [X0, X1), each cell's additions in pixel order.
void splatSegment(const dt_bilateral_t* b, const CellView& v, const SplatAxes& axes, size_t j, const float* src,
                  size_t i0, size_t i1, int X0, int X1, int Y0, int Y1) {
    const size_t layer = v.layerStride;
    const float invR = 1.0f / b->range_step;
    const float unit = 100.0f / (b->spatial_step * b->spatial_step);
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f), vunit = _mm_set1_ps(unit);
    const __m128 lastZ = _mm_set1_ps(float(b->cells_z - 1)), baseMax = _mm_set1_ps(float(b->cells_z - 2));
    const __m128 vinv = _mm_set1_ps(invR);
    const AxisCoord ay = axes.ys[j];
    const int y0 = ay.base;
    const bool lower = y0 >= Y0, upper = y0 + 1 < Y1;
    const __m128 wy0 = _mm_set1_ps(1.0f - ay.frac), wy1 = _mm_set1_ps(ay.frac);
    float* rowCells = v.row(y0);
    const ptrdiff_t cx = v.row(y0 + 1) - rowCells;  // from a cell to the one below it
    const AxisCoord* xs = axes.xs.data();
    const float* xFrac = axes.xFrac.data();

    const ptrdiff_t off[4] = {0, 1, cx, cx + 1};
    // When every cell four pixels reach is the task's (no check a pixel), a pixel's eight cells are held as two
    // vectors of corners while the next pixels fall on the same cells (several pixels a cell), the additions
    // made there in the same order, and put back when a pixel moves on.
    float* held = nullptr;
    __m128 heldLo = _mm_setzero_ps(), heldHi = _mm_setzero_ps();
    // Loaded cell by cell: a cell a pixel before has just put back as part of a pair is then read from that
    // store directly (a load straddling two stores, or half of one, would wait for them to reach the cache).
    auto pairs = [cx](const float* c) { return _mm_setr_ps(c[0], c[1], c[cx], c[cx + 1]); };
    // Cells (x, y), (x, y + 1) of h put back, (x + 1, ...) moved into their place and (x + 2, ...) taken in.
    auto shiftRight = [cx](__m128& h, float* at) {
        _mm_store_ss(at, h);
        _mm_store_ss(at + cx, _mm_movehl_ps(h, h));
        const __m128 next = _mm_unpacklo_ps(_mm_load_ss(at + 2), _mm_load_ss(at + cx + 2));
        h = _mm_unpacklo_ps(_mm_shuffle_ps(h, h, _MM_SHUFFLE(3, 1, 3, 1)), next);
    };
    auto storePairs = [cx](float* at, __m128 h) {
        _mm_storel_pi(reinterpret_cast<__m64*>(at), h);
        _mm_storeh_pi(reinterpret_cast<__m64*>(at + cx), h);
    };
    auto putBack = [&] {
        if (!held) return;
        storePairs(held, heldLo);
        storePairs(held + layer, heldHi);
    };
    for (size_t i = i0; i < i1; i += 4) {
        const size_t n = std::min<size_t>(4, i1 - i);
        __m128 v, wx1;
        if (n == 4) {
            v = _mm_loadu_ps(src + (i - i0));
            wx1 = _mm_loadu_ps(xFrac + i);
        } else {
            alignas(16) float tv[4] = {0, 0, 0, 0}, tf[4] = {0, 0, 0, 0};
            for (size_t l = 0; l < n; ++l) {
                tv[l] = src[i - i0 + l];
                tf[l] = xFrac[i + l];
            }
            v = _mm_load_ps(tv);
            wx1 = _mm_load_ps(tf);
        }
        // The scalar axisCoord(clampUnit(v) * invR, cz), lane by lane.
        const __m128 L = _mm_and_ps(_mm_min_ps(v, one), _mm_cmpgt_ps(v, zero));
        const __m128 pos = _mm_max_ps(_mm_min_ps(_mm_mul_ps(L, vinv), lastZ), zero);
        const __m128 zb = _mm_floor_ps(_mm_min_ps(pos, baseMax));
        const __m128 wz1 = _mm_sub_ps(pos, zb), wz0 = _mm_sub_ps(one, wz1);
        const __m128 wx0 = _mm_sub_ps(one, wx1);
        const __m128 a0 = _mm_mul_ps(wx0, wy0), a1 = _mm_mul_ps(wx1, wy0), a2 = _mm_mul_ps(wx0, wy1),
                     a3 = _mm_mul_ps(wx1, wy1);
        // Contributions ((wx * wy) * wz) * unit, corner by corner across the four pixels, then turned into four
        // corners a pixel: corners (x0, y0), (x0 + 1, y0), (x0, y0 + 1), (x0 + 1, y0 + 1) at z in lo, at z + 1 in hi.
        __m128 p0 = _mm_mul_ps(_mm_mul_ps(a0, wz0), vunit), p1 = _mm_mul_ps(_mm_mul_ps(a1, wz0), vunit);
        __m128 p2 = _mm_mul_ps(_mm_mul_ps(a2, wz0), vunit), p3 = _mm_mul_ps(_mm_mul_ps(a3, wz0), vunit);
        __m128 q0 = _mm_mul_ps(_mm_mul_ps(a0, wz1), vunit), q1 = _mm_mul_ps(_mm_mul_ps(a1, wz1), vunit);
        __m128 q2 = _mm_mul_ps(_mm_mul_ps(a2, wz1), vunit), q3 = _mm_mul_ps(_mm_mul_ps(a3, wz1), vunit);
        _MM_TRANSPOSE4_PS(p0, p1, p2, p3);
        _MM_TRANSPOSE4_PS(q0, q1, q2, q3);
        alignas(16) float lo[4][4], hi[4][4];
        _mm_store_ps(lo[0], p0), _mm_store_ps(lo[1], p1), _mm_store_ps(lo[2], p2), _mm_store_ps(lo[3], p3);
        _mm_store_ps(hi[0], q0), _mm_store_ps(hi[1], q1), _mm_store_ps(hi[2], q2), _mm_store_ps(hi[3], q3);
        alignas(16) int32_t zi[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(zi), _mm_cvttps_epi32(zb));
        if (lower && upper && xs[i].base >= X0 && xs[i + n - 1].base + 1 < X1) {
            const __m128 lov[4] = {p0, p1, p2, p3}, hiv[4] = {q0, q1, q2, q3};
#pragma GCC unroll 4
            for (size_t l = 0; l < n; ++l) {
                float* c = rowCells + layer * size_t(zi[l]) + size_t(xs[i + l].base);
                if (held && c == held + 1) {
                    // The next column in the same layers: the held left column is final for this row (bases
                    // only grow along it) and goes back; the right one stays held as the new left one.
                    shiftRight(heldLo, held);
                    shiftRight(heldHi, held + layer);
                    held = c;
                } else if (c != held) {
                    putBack();
                    held = c;
                    heldLo = pairs(c);
                    heldHi = pairs(c + layer);
                }
                heldLo = _mm_add_ps(heldLo, lov[l]);
                heldHi = _mm_add_ps(heldHi, hiv[l]);
            }
            continue;
        }
        putBack();
        held = nullptr;
        for (size_t l = 0; l < n; ++l) {
            const int x0 = xs[i + l].base;
            float* c = rowCells + layer * size_t(zi[l]) + size_t(x0);
            const bool left = x0 >= X0, right = x0 + 1 < X1;
            const bool own[4] = {lower && left, lower && right, upper && left, upper && right};
            for (int k = 0; k < 4; ++k)
                if (own[k]) {
                    c[off[k]] += lo[l][k];
                    c[ptrdiff_t(layer) + off[k]] += hi[l][k];
                }
        }
    }
    putBack();
}

// The splat in parallel without locks: each task owns a block of grid rows and columns and adds, in image order,
// the contributions of the pixels that reach them, so every cell sees the same additions in the same order as a
// serial pixel-by-pixel splat. Pixels on a block's edge are read by both neighbours. The block sizes follow from
// the grid alone (smaller blocks for small grids, so that there is work for several threads), never from the
// number of threads. rowSegment(j, i0, i1, scratch) returns pixels [i0, i1) of row j, in scratch or elsewhere.
template <class RowSegment>
void splatBlocks(dt_bilateral_t* b, RowSegment&& rowSegment) {
    if (!b || !b->grid || b->width <= 0 || b->height <= 0) return;
    const Reach reach = splatReach(b);
    const SplatAxes axes(b);
    const CellView cells = wholeGrid(b);
    const int reachX = int(reach.x), reachY = int(reach.y);
    auto blocks = [](int cells, int size) { return (cells + size - 1) / size; };
    int rows = std::min(8, reachY), columns = std::min(256, reachX);
    while (blocks(reachY, rows) * blocks(reachX, columns) < 32) {
        if (columns > 2 && (blocks(reachX, columns) <= blocks(reachY, rows) || rows <= 2)) columns = (columns + 1) / 2;
        else if (rows > 2) rows = (rows + 1) / 2;
        else break;
    }
    const int yBlocks = blocks(reachY, rows), xBlocks = blocks(reachX, columns);
    tbb::parallel_for(
        tbb::blocked_range<size_t>(0, size_t(yBlocks) * size_t(xBlocks), 1), [&](const tbb::blocked_range<size_t>& r) {
            std::vector<float> scratch;
            for (size_t t = r.begin(); t < r.end(); ++t) {
                const int Y0 = int(t / size_t(xBlocks)) * rows, Y1 = std::min(reachY, Y0 + rows);
                const int X0 = int(t % size_t(xBlocks)) * columns, X1 = std::min(reachX, X0 + columns);
                const size_t j0 = firstAtLeast(axes.ys, Y0 - 1), j1 = firstAtLeast(axes.ys, Y1);
                const size_t i0 = firstAtLeast(axes.xs, X0 - 1), i1 = firstAtLeast(axes.xs, X1);
                if (i0 >= i1) continue;
                for (size_t j = j0; j < j1; ++j)
                    splatSegment(b, cells, axes, j, rowSegment(j, i0, i1, scratch), i0, i1, X0, X1, Y0, Y1);
            }
        });
}

// The binomial along y and the derivative along z, fused with the binomial along x, over rows [0, yN) and
// columns [0, xN) of the grid; cells outside stay as they are. Original rows at or beyond yLive are taken as
// zero without being read, as are cells beyond xN: the caller guarantees they are. With yN = yLive = cells_y and
// xN = cells_x this is the blur of the whole grid.
void blurCells(dt_bilateral_t* b, size_t xN, size_t yN, size_t yLive) {
    const size_t cx = size_t(b->cells_x), cy = size_t(b->cells_y), cz = size_t(b->cells_z);
    if (xN == 0 || yN == 0) return;
    float* grid = b->grid;
    auto row = [&](size_t y, size_t z) { return grid + cx * (y + cy * z); };

    // The three passes run fused, band by band of grid rows: a band's rows and the two rows on either side are
    // read once (x pass on the way in), the y pass and the z pass run in cache, and the band is written back
    // in place. Chunks of bands run in parallel; the rows just outside each chunk are saved before any chunk
    // writes, and inside a chunk the x-passed rows above a band are carried over from the band before.
    constexpr size_t kBand = 4;
    const size_t lineFloats = cz * xN;  // one grid row across all z, as kept here
    size_t chunks = std::min<size_t>(64, (yN + 3 * kBand - 1) / (3 * kBand));
    // saved[c]: original rows chunkStart[c] - 2 .. chunkStart[c] + 1 (those that exist), all z. Without memory
    // for them the grid is done as one chunk, which needs none (and gives the same cells).
    ov::edgescratch::Array<float> saved(chunks * 4 * lineFloats);
    if (!saved) chunks = 1;
    std::vector<size_t> chunkStart(chunks + 1);
    for (size_t c = 0; c <= chunks; ++c) chunkStart[c] = yN * c / chunks;
    tbb::parallel_for(size_t(1), chunks, [&](size_t c) {
        for (size_t k = 0; k < 4; ++k) {
            const long y = long(chunkStart[c]) - 2 + long(k);
            if (y < 0 || y >= long(std::min(yN, yLive))) continue;
            for (size_t z = 0; z < cz; ++z)
                std::memcpy(&saved[(c * 4 + k) * lineFloats + z * xN], row(size_t(y), z), xN * sizeof(float));
        }
    });

    tbb::parallel_for(tbb::blocked_range<size_t>(0, chunks, 1), [&](const tbb::blocked_range<size_t>& r) {
        std::vector<float> lx((kBand + 4) * lineFloats), ly(kBand * lineFloats);
        const std::vector<float> zeros(xN, 0.0f);
        for (size_t c = r.begin(); c < r.end(); ++c) {
            const size_t C0 = chunkStart[c], C1 = chunkStart[c + 1];
            // The original row y (all z), wherever it is kept now, x-passed into lx slot s.
            auto loadRow = [&](long y, size_t s) {
                float* dst = &lx[s * lineFloats];
                if (y < 0 || y >= long(cy) || y >= long(yLive)) {
                    std::fill(dst, dst + lineFloats, 0.0f);
                    return;
                }
                const float* src;
                size_t stride;
                if (y < long(C0)) {
                    src = &saved[(c * 4 + size_t(y - (long(C0) - 2))) * lineFloats];
                    stride = xN;
                } else if (y >= long(C1) && y < long(yN)) {
                    src = &saved[((c + 1) * 4 + size_t(y - (long(C1) - 2))) * lineFloats];
                    stride = xN;
                } else {  // inside the chunk, or below every row that is written
                    src = row(size_t(y), 0);
                    stride = cx * cy;
                }
                for (size_t z = 0; z < cz; ++z) binomialLine(dst + z * xN, src + z * stride, xN);
            };
            for (size_t y0 = C0; y0 < C1; y0 += kBand) {
                const size_t y1 = std::min(C1, y0 + kBand), n = y1 - y0;
                // lx slots 0 .. n + 3 hold rows y0 - 2 .. y1 + 1.
                if (y0 == C0) {
                    loadRow(long(y0) - 2, 0);
                    loadRow(long(y0) - 1, 1);
                } else {  // rows y0 - 2 and y0 - 1 were slots kBand and kBand + 1 of the band before
                    std::memmove(&lx[0], &lx[kBand * lineFloats], 2 * lineFloats * sizeof(float));
                }
                for (size_t k = 0; k < n + 2; ++k) loadRow(long(y0 + k), k + 2);
                // y pass into ly.
                for (size_t k = 0; k < n; ++k)
                    for (size_t z = 0; z < cz; ++z) {
                        auto at = [&](size_t s) { return &lx[s * lineFloats + z * xN]; };
                        binomialRun(&ly[(k * cz + z) * xN], at(k), at(k + 1), at(k + 2), at(k + 3), at(k + 4), xN);
                    }
                // z pass back into the grid.
                for (size_t k = 0; k < n; ++k)
                    for (size_t z = 0; z < cz; ++z) {
                        auto at = [&](long zz) {
                            return zz < 0 || zz >= long(cz) ? zeros.data() : &ly[(k * cz + size_t(zz)) * xN];
                        };
                        derivativeRun(row(y0 + k, z), at(long(z) - 2), at(long(z) - 1), at(long(z) + 1),
                                      at(long(z) + 2), xN);
                    }
            }
        }
    });
}

// The record of a grid for a width x height plane (width and height not negative), without its cells.
dt_bilateral_t gridShape(int width, int height, float sigma_s, float sigma_r) {
    dt_bilateral_t b{};
    b.width = width;
    b.height = height;
    b.cells_x = roundedCells(float(width) / sigma_s, 4, 900);
    b.cells_y = roundedCells(float(height) / sigma_s, 4, 900);
    b.cells_z = roundedCells(1.0f / sigma_r, 4, 50);
    b.spatial_step = std::max(float(height) / float(b.cells_y - 1), float(width) / float(b.cells_x - 1));
    b.range_step = 1.0f / float(b.cells_z - 1);
    // A zero-sized plane still gets a valid (empty-density) grid; its step must not be 0.
    if (!(b.spatial_step > 0.0f)) b.spatial_step = 1.0f;
    b.grid = nullptr;
    return b;
}

// Layers a row of pixels splats into, block by block of B cells along x: layers[k] gets the bits of the layers
// from the base layer of the lowest value among the pixels that reach block k to the layer above the base layer of
// the highest (every layer those pixels add to, and perhaps some between). first[k] .. last[k] are those pixels.
void splatLayers(const float* src, const size_t* first, const size_t* last, size_t nBlocks, float invR, int cz,
                 uint64_t* layers) {
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
    for (size_t k = 0; k < nBlocks; ++k) {
        const size_t i0 = first[k], i1 = last[k];
        if (i0 >= i1) {
            layers[k] = 0;
            continue;
        }
        __m128 lo = _mm_set1_ps(1.0f), hi = zero;
        size_t i = i0;
        for (; i + 4 <= i1; i += 4) {
            const __m128 v = _mm_loadu_ps(src + i);
            const __m128 L = _mm_and_ps(_mm_min_ps(v, one), _mm_cmpgt_ps(v, zero));  // clampUnit
            lo = _mm_min_ps(lo, L);
            hi = _mm_max_ps(hi, L);
        }
        alignas(16) float l4[4], h4[4];
        _mm_store_ps(l4, lo);
        _mm_store_ps(h4, hi);
        float mn = std::min(std::min(l4[0], l4[1]), std::min(l4[2], l4[3]));
        float mx = std::max(std::max(h4[0], h4[1]), std::max(h4[2], h4[3]));
        for (; i < i1; ++i) {
            const float L = clampUnit(src[i]);
            mn = std::min(mn, L);
            mx = std::max(mx, L);
        }
        const int z0 = axisCoord(mn * invR, cz).base, z1 = axisCoord(mx * invR, cz).base + 1;
        layers[k] = (z1 >= 63 ? ~uint64_t(0) : (uint64_t(2) << z1) - 1) & ~((uint64_t(1) << z0) - 1);
    }
}

// fn(b0, b1) for every run of consecutive set bits [b0, b1) of m, lowest first.
template <class Fn>
void forEachRun(uint64_t m, Fn&& fn) {
    while (m) {
        const int b0 = __builtin_ctzll(m);
        const uint64_t rest = ~(m >> b0);
        const int b1 = rest ? b0 + __builtin_ctzll(rest) : 64;
        fn(size_t(b0), size_t(b1));
        if (b1 >= 64) return;
        m &= ~((uint64_t(1) << b1) - 1);
    }
}

// The binomial along a line of n floats (zeros beyond both ends) at positions [c0, c1) only: out[k] from
// in[k - 2 .. k + 2], the value binomialLine gives there.
void binomialSpan(float* out, const float* in, size_t n, size_t c0, size_t c1) {
    auto u = [&](long k) { return k < 0 || k >= long(n) ? 0.0f : in[k]; };
    auto edge = [&](size_t k) {
        const long q = long(k);
        out[k] = 0.375f * u(q) + 0.25f * (u(q - 1) + u(q + 1)) + 0.0625f * (u(q - 2) + u(q + 2));
    };
    const size_t m0 = std::min(c1, std::max<size_t>(c0, 2));
    const size_t m1 = n >= 2 ? std::max(m0, std::min(c1, n - 2)) : m0;
    for (size_t k = c0; k < m0; ++k) edge(k);
    if (m0 < m1) binomialRun(out + m0, in + m0 - 2, in + m0 - 1, in + m0, in + m0 + 1, in + m0 + 2, m1 - m0);
    for (size_t k = m1; k < c1; ++k) edge(k);
}

// The grid worked band by band of grid rows (see bilateralGridGrayBands). The pixel rows are shared out by their
// base grid row in chunks of consecutive base rows, one task a chunk (the chunks follow from the grid alone). A
// chunk walks down its rows in steps of a few rows, holding only the grid rows a step needs (its own, the two
// above it and the three below) with all their layers in a ring of rows: it splats into the rows it has not held
// yet the pixels that reach them, keeps the rows it held already, blurs along x the new rows, blurs along y and z
// its own rows and the one below, and slices the pixel rows based in its rows. Every cell the slice reads gets
// the additions and passes the whole grid would give it.
// The cells are never negative, so a cell whose inputs are all +0 comes out of every pass as +0. Each line (row
// and layer) keeps masks of its blocks of cells along x: those the splat reached, those the x pass can make
// non-zero (one block more on either side) and those that may hold something (to be cleared before the next
// splat). Only those blocks are worked. The blurred cells are made only in the blocks of the layers the splat
// reached: the slice of a pixel reads exactly the eight cells its splat added to (even with weight 0), so it
// reads no other.
// rowOf(j, scratch) gives input row j whole: in scratch (width floats) or wherever it already is.
// The shape of the work for one plane: the grid's coordinates, the chunks and the scratch a chunk needs.
struct BandPlan {
    static constexpr int kStep = 8;
    // Rows R0 .. R1 - 1 of a step and the partly splatted row R1: at most kStep + 6 rows.
    static constexpr size_t kRing = kStep + 8;
    static constexpr size_t outRows = kStep + 1;
    dt_bilateral_t shape;
    Reach reach;
    size_t w, cz, xN;
    int yLive;
    SplatAxes axes;
    std::vector<int32_t> xBase;
    float norm, invR;
    size_t baseRows, chunkRows, chunks, line, rowFloats, B, nBlocks;
    uint64_t allBlocks;
    std::vector<size_t> blockFirst, blockLast;
    size_t maskWords, perChunk;

    BandPlan(int width, int height, float sigma_s, float sigma_r)
        : shape(gridShape(width, height, sigma_s, sigma_r)), reach(splatReach(&shape)), axes(&shape) {
        const dt_bilateral_t* b = &shape;
        w = size_t(width);
        cz = size_t(b->cells_z);
        xN = std::min(size_t(b->cells_x), reach.x + 2);
        yLive = int(std::min(size_t(b->cells_y), reach.y));
        xBase.resize(w);
        for (size_t i = 0; i < w; ++i) xBase[i] = axes.xs[i].base;
        norm = (-1.0f * b->range_step) * -0.04f;
        invR = 1.0f / b->range_step;
        // Base rows of the pixel rows run from 0 to reach.y - 2 (below yLive - 1, so every row a slice reads is
        // one a splat can reach).
        baseRows = reach.y - 1;
        chunkRows = std::max<size_t>(kStep, (baseRows + 15) / 16);
        chunks = (baseRows + chunkRows - 1) / chunkRows;
        line = xN;
        rowFloats = cz * xN;
        // Blocks of B cells along x, at most 64 a line; a block is wider than the two cells a pass reaches.
        B = std::max<size_t>(32, ((line + 63) / 64 + 7) / 8 * 8);
        nBlocks = (line + B - 1) / B;
        allBlocks = nBlocks >= 64 ? ~uint64_t(0) : (uint64_t(1) << nBlocks) - 1;
        // The pixels whose cells reach block k: those based from the cell before it to its last cell.
        blockFirst.resize(nBlocks);
        blockLast.resize(nBlocks);
        for (size_t k = 0; k < nBlocks; ++k) {
            blockFirst[k] = firstAtLeast(axes.xs, int(k * B) - 1);
            blockLast[k] = firstAtLeast(axes.xs, int((k + 1) * B));
        }
        maskWords = (3 * kRing + 1) * cz;  // a ring row's three masks a layer, and T's layers'
        perChunk = (2 * maskWords + (kRing + outRows) * rowFloats + cz * line + 2 * line + w + 15) / 16 * 16;
    }

    // Whether another plan's chunks work the same cells in the same way (so that their scratch is alike).
    bool sameWork(const BandPlan& o) const {
        return w == o.w && shape.height == o.shape.height && shape.spatial_step == o.shape.spatial_step &&
               shape.range_step == o.shape.range_step && cz == o.cz && xN == o.xN && yLive == o.yLive;
    }
    int chunkFirst(size_t c) const { return int(c * chunkRows); }
    int chunkEnd(size_t c) const { return int(std::min(baseRows, (c + 1) * chunkRows)); }
    // Pixel rows chunk c writes, and those it reads.
    size_t writesFrom(size_t c) const { return firstAtLeast(axes.ys, chunkFirst(c)); }
    size_t writesTo(size_t c) const { return firstAtLeast(axes.ys, chunkEnd(c)); }
    size_t readsFrom(size_t c) const { return firstAtLeast(axes.ys, std::max(0, chunkFirst(c) - 2) - 1); }
    size_t readsTo(size_t c) const { return firstAtLeast(axes.ys, std::min(yLive, chunkEnd(c) + 3)); }

    // Chunk c with the slot of scratch at base (set up first when fresh is true).
    template <class RowOf>
    void chunk(size_t c, float* const base, char& fresh, RowOf&& rowOf, float* out) const;
};

// Slots of scratch lent to the chunks that run at once: each running chunk holds one. A slot is set up by the
// first chunk that has it (its masks then say which cells the next chunk must clear), so what the memory held
// before is of no consequence.
class BandSlots {
public:
    BandSlots(float* scratch, size_t count, size_t perChunk)
        : scratch_(scratch), perChunk_(perChunk), free_(count), fresh_(count, 1) {
        for (size_t k = 0; k < count; ++k) free_[k] = count - 1 - k;
    }
    // fn(base, fresh) with a slot held for the call.
    template <class Fn>
    void with(Fn&& fn) {
        size_t slot;
        {
            const std::lock_guard<std::mutex> lock(lending_);
            slot = free_.back();
            free_.pop_back();
        }
        fn(scratch_ + slot * perChunk_, fresh_[slot]);  // fresh_[slot] is touched only by the slot's holder
        const std::lock_guard<std::mutex> lock(lending_);
        free_.push_back(slot);
    }

private:
    float* scratch_;
    size_t perChunk_;
    std::mutex lending_;
    std::vector<size_t> free_;
    std::vector<char> fresh_;
};

size_t concurrentSlots(size_t chunks) {
    return std::min(chunks, size_t(std::max(1, tbb::this_task_arena::max_concurrency())));
}

template <class RowOf>
void BandPlan::chunk(size_t chunkIndex, float* const base, char& fresh, RowOf&& rowOf, float* out) const {
    const dt_bilateral_t* b = &shape;
    // Masks, [ring row][z]: blocks the splat reached (from the values of the pixels, so also where it added 0),
    // those the x pass may have made non-zero, those to clear.
    uint64_t* const sMask = reinterpret_cast<uint64_t*>(base);
    uint64_t* const xMask = sMask + kRing * cz;
    uint64_t* const dirty = xMask + kRing * cz;
    uint64_t* const tMask = dirty + kRing * cz;  // [z]: blocks of T that may be non-zero (zero elsewhere)
    float* const H = base + 2 * maskWords;  // held rows, a ring, [row][z][x]
    float* const G = H + kRing * rowFloats;  // blurred rows Y0 .. Y1, [row][z][x]
    float* const T = G + outRows * rowFloats;  // one row's y pass, [z][x]
    float* const spare = T + cz * line;  // a line before its x pass
    float* const zeros = spare + line;  // a line of zeros
    float* const P = zeros + line;  // one input row
    if (fresh) {
        fresh = 0;
        std::fill(T, spare, 0.0f);
        std::fill(zeros, zeros + line, 0.0f);
        std::fill(dirty, dirty + kRing * cz, allBlocks);
        std::fill(tMask, tMask + cz, uint64_t(0));
    }
    const CellView held{H, rowFloats, line, 0, kRing};
    uint64_t layers[64];  // one pixel row's layers, block by block
    auto at = [&](uint64_t* masks, int y, size_t z) -> uint64_t& { return masks[(size_t(y) % kRing) * cz + z]; };
    auto clearBlocks = [&](float* l, uint64_t m) {
        forEachRun(m, [&](size_t b0, size_t b1) { std::fill(l + b0 * B, l + std::min(line, b1 * B), 0.0f); });
    };
    const int C0 = chunkFirst(chunkIndex), C1 = chunkEnd(chunkIndex);
    int heldFirst = 0, heldEnd = 0;  // rows held: [heldFirst, heldEnd)
    // Row heldEnd as splatted by the pixel rows based above it (not yet x-passed), when pending is true.
    bool pending = false;
    for (int Y0 = C0; Y0 < C1; Y0 += kStep) {
        const int Y1 = std::min(C1, Y0 + kStep);
        // Rows wanted: R0 .. R1 - 1, those the blurred rows Y0 .. Y1 read (rows from yLive on are zero).
        const int R0 = std::max(0, Y0 - 2), R1 = std::min(yLive, Y1 + 3);
        const int keepFrom = std::max(R0, heldFirst), keepTo = std::min(R1, heldEnd);
        // The pending row carries on when it is the first new row.
        const bool carry = pending && keepFrom < keepTo && keepTo == heldEnd && keepTo < R1;
        const int newFrom = keepFrom < keepTo ? keepTo : R0;
        heldFirst = R0;
        heldEnd = std::max(R1, newFrom);
        pending = false;
        if (newFrom < R1) {
            // Each pixel row is splatted once, whole, with its cells in the new rows and the row below
            // them (left pending for the next step): a cell still gets its additions in pixel order. Only
            // the rows based just above the new ones add their lower cells here, when nothing is pending.
            for (int y = carry ? newFrom + 1 : newFrom; y <= R1; ++y)
                for (size_t z = 0; z < cz; ++z) {
                    clearBlocks(held.row(y) + z * line, at(dirty, y, z));
                    at(dirty, y, z) = allBlocks;
                    at(sMask, y, z) = 0;
                }
            const size_t j0 = firstAtLeast(axes.ys, carry ? newFrom : newFrom - 1), j1 = firstAtLeast(axes.ys, R1);
            for (size_t j = j0; j < j1; ++j) {
                const float* src = rowOf(j, P);
                splatSegment(b, held, axes, j, src, 0, w, 0, int(xN), newFrom, R1 + 1);
                splatLayers(src, blockFirst.data(), blockLast.data(), nBlocks, invR, int(cz), layers);
                for (int y = axes.ys[j].base; y <= axes.ys[j].base + 1; ++y) {
                    if (y < newFrom || y > R1) continue;
                    for (size_t k = 0; k < nBlocks; ++k)
                        for (uint64_t m = layers[k]; m; m &= m - 1)
                            at(sMask, y, size_t(__builtin_ctzll(m))) |= uint64_t(1) << k;
                }
            }
            pending = true;
            // x pass of the new rows in place, run by run of blocks through the spare line.
            for (int y = newFrom; y < R1; ++y)
                for (size_t z = 0; z < cz; ++z) {
                    float* l = held.row(y) + z * line;
                    const uint64_t sm = at(sMask, y, z);
                    const uint64_t xm = (sm | sm << 1 | sm >> 1) & allBlocks;
                    at(xMask, y, z) = xm;
                    at(dirty, y, z) = xm;
                    forEachRun(xm, [&](size_t b0, size_t b1) {
                        const size_t c0 = b0 * B, c1 = std::min(line, b1 * B);
                        const size_t lo = c0 >= 2 ? c0 - 2 : 0, hi = std::min(line, c1 + 2);
                        std::memcpy(spare + lo, l + lo, (hi - lo) * sizeof(float));
                        binomialSpan(l, spare, line, c0, c1);
                    });
                }
        }
        // y pass into T and z pass into G, row by row (every row Y0 .. Y1 lies below yLive).
        for (int y = Y0; y <= Y1; ++y) {
            for (size_t z = 0; z < cz; ++z) {
                uint64_t ym = 0;  // blocks where rows y - 2 .. y + 2 may be non-zero
                for (int yy = std::max(R0, y - 2); yy < std::min(R1, y + 3); ++yy) ym |= at(xMask, yy, z);
                float* t = T + z * line;
                clearBlocks(t, tMask[z] & ~ym);
                tMask[z] = ym;
                auto src = [&](int yy) { return yy < R0 || yy >= R1 ? zeros : held.row(yy) + z * line; };
                forEachRun(ym, [&](size_t b0, size_t b1) {
                    const size_t c0 = b0 * B, c1 = std::min(line, b1 * B);
                    binomialRun(t + c0, src(y - 2) + c0, src(y - 1) + c0, src(y) + c0, src(y + 1) + c0, src(y + 2) + c0,
                                c1 - c0);
                });
            }
            float* g = G + size_t(y - Y0) * rowFloats;
            auto layer = [&](long zz) { return zz < 0 || zz >= long(cz) ? zeros : T + size_t(zz) * line; };
            for (size_t z = 0; z < cz; ++z) {
                const long q = long(z);
                forEachRun(at(sMask, y, z), [&](size_t b0, size_t b1) {
                    const size_t c0 = b0 * B, c1 = std::min(line, b1 * B);
                    derivativeRun(g + z * line + c0, layer(q - 2) + c0, layer(q - 1) + c0, layer(q + 1) + c0,
                                  layer(q + 2) + c0, c1 - c0);
                });
            }
        }
        const CellView blurred{G, rowFloats, line, Y0};
        const size_t s0 = firstAtLeast(axes.ys, Y0), s1 = firstAtLeast(axes.ys, Y1);
        for (size_t j = s0; j < s1; ++j)
            sliceSegment(blurred, int(cz), xBase.data(), axes.xFrac.data(), axes.ys[j], rowOf(j, P), out + j * w, w,
                         norm, invR);
    }
}

// The grid worked band by band of grid rows for one plane (see bilateralGridGrayBands).
// rowOf(j, scratch) gives input row j whole: in scratch (width floats) or wherever it already is.
template <class RowOf>
bool grayBands(RowOf&& rowOf, float* out, int width, int height, float sigma_s, float sigma_r,
               ov::BilateralGridBandScratch* shared) {
    const BandPlan plan(width, height, sigma_s, sigma_r);
    const size_t slots = concurrentSlots(plan.chunks);
    ov::BilateralGridBandScratch own;
    float* const scratch = (shared ? shared : &own)->take(slots * plan.perChunk);
    if (!scratch) return false;
    BandSlots lent(scratch, slots, plan.perChunk);
    tbb::parallel_for(tbb::blocked_range<size_t>(0, plan.chunks, 1), [&](const tbb::blocked_range<size_t>& r) {
        for (size_t c = r.begin(); c < r.end(); ++c)
            lent.with([&](float* base, char& fresh) { plan.chunk(c, base, fresh, rowOf, out); });
    });
    return true;
}

// Planes made one from another (plane k + 1 the filtered plane k) whose grids are worked alike: a chunk of one
// level starts as soon as the chunks of the level before that write the rows it reads are done, instead of
// each level waiting for the whole level before. False when scratch cannot be had (nothing is written).
bool grayBandsChained(const float* in, float* const* outs, const std::vector<BandPlan>& plans,
                      ov::BilateralGridBandScratch* shared, const std::function<void(size_t, size_t)>& makeInput,
                      const std::function<void(size_t, size_t)>& rowsDone) {
    const size_t levels = plans.size(), chunks = plans[0].chunks, w = plans[0].w;
    const size_t slots = concurrentSlots(levels * chunks);
    ov::BilateralGridBandScratch own;
    float* const scratch = (shared ? shared : &own)->take(slots * plans[0].perChunk);
    if (!scratch) return false;
    BandSlots lent(scratch, slots, plans[0].perChunk);
    // Stages: the input rows (when they are made here, in the rows the first level's chunks write), then the
    // levels. Stage s's chunk c writes rows [writesFrom, writesTo); a level's chunk reads [readsFrom, readsTo).
    const size_t first = makeInput ? 0 : 1, stages = levels + 1;
    auto plan = [&](size_t s) -> const BandPlan& { return plans[s ? s - 1 : 0]; };
    // waiting[s][c]: chunks of stage s - 1 that chunk c of stage s still waits for.
    std::vector<std::unique_ptr<std::atomic<int>[]>> waiting(stages);
    for (size_t s = 0; s < stages; ++s) {
        waiting[s].reset(new std::atomic<int>[chunks]);
        for (size_t c = 0; c < chunks; ++c) waiting[s][c] = 0;
    }
    // Chunk d of stage s + 1 reads rows that chunk c of stage s writes.
    auto reads = [&](size_t s, size_t c, size_t d) {
        return plan(s + 1).readsFrom(d) < plan(s).writesTo(c) && plan(s).writesFrom(c) < plan(s + 1).readsTo(d);
    };
    for (size_t s = first + 1; s < stages; ++s)
        for (size_t d = 0; d < chunks; ++d)
            for (size_t c = 0; c < chunks; ++c)
                if (reads(s - 1, c, d)) ++waiting[s][d];
    tbb::task_group group;
    std::function<void(size_t, size_t)> run = [&](size_t s, size_t c) {
        if (s == 0) {
            makeInput(plan(0).writesFrom(c), plan(0).writesTo(c));
        } else {
            const size_t k = s - 1;
            const float* below = k ? outs[k - 1] : in;
            lent.with([&](float* base, char& fresh) {
                plans[k].chunk(
                    c, base, fresh, [&](size_t j, float*) { return below + j * w; }, outs[k]);
            });
        }
        if (s + 1 == stages) {
            // The rows this chunk wrote are final on every level: the chunks of the levels below that wrote
            // them (and the rows around them) were done before it started.
            if (rowsDone) rowsDone(plan(s).writesFrom(c), plan(s).writesTo(c));
            return;
        }
        for (size_t d = 0; d < chunks; ++d)
            if (reads(s, c, d) && --waiting[s + 1][d] == 0) group.run([&run, s, d] { run(s + 1, d); });
    };
    std::vector<std::pair<size_t, size_t>> ready;  // taken before any chunk runs and counts down
    for (size_t s = first; s < stages; ++s)
        for (size_t c = 0; c < chunks; ++c)
            if (waiting[s][c] == 0) ready.emplace_back(s, c);
    for (const auto& [s, c] : ready) group.run([&run, s = s, c = c] { run(s, c); });
    group.wait();
    return true;
}

}  // namespace

dt_bilateral_t* dt_bilateral_init(int width, int height, float sigma_s, float sigma_r) {
    if (width < 0 || height < 0) return nullptr;
    auto* b = new (std::nothrow) dt_bilateral_t(gridShape(width, height, sigma_s, sigma_r));
    if (!b) return nullptr;
    b->grid = static_cast<float*>(ov::edgescratch::acquire(gridCells(b) * sizeof(float), true));
    if (!b->grid) {
        delete b;
        return nullptr;
    }
    return b;
}

void dt_bilateral_free(dt_bilateral_t* b) {
    if (!b) return;
    ov::edgescratch::release(b->grid, gridCells(b) * sizeof(float));
    delete b;
}

void dt_bilateral_splat(dt_bilateral_t* b, const float* in) {
    if (!in) return;
    const size_t w = b ? size_t(b->width) : 0;
    splatBlocks(b, [&](size_t j, size_t i0, size_t, std::vector<float>&) { return in + j * w + i0; });
}

void dt_bilateral_blur(dt_bilateral_t* b) {
    if (!b || !b->grid) return;
    blurCells(b, size_t(b->cells_x), size_t(b->cells_y), size_t(b->cells_y));
}

void dt_bilateral_slice(const dt_bilateral_t* b, const float* in, float* out, float detail) {
    if (!b || !b->grid || !in || !out || b->width <= 0 || b->height <= 0) return;
    const ov::BilateralGridSlicer slicer(b, detail);
    const size_t w = size_t(b->width);
    tbb::parallel_for(tbb::blocked_range<size_t>(0, size_t(b->height)), [&](const tbb::blocked_range<size_t>& r) {
        slicer.rows(r.begin(), r.end(), in + r.begin() * w, out + r.begin() * w);
    });
}

void dt_bilateral_slice_to_output(const dt_bilateral_t* b, const float* in, float* out, float detail) {
    sliceToOutput(b, in, out, detail);
}

void ov::bilateralGridSplatRows(dt_bilateral_t* b, const BilateralGridRowFn& rowSegment) {
    if (!rowSegment) return;
    splatBlocks(b, [&](size_t j, size_t i0, size_t i1, std::vector<float>& scratch) {
        scratch.resize(i1 - i0);
        rowSegment(j, i0, i1, scratch.data());
        return static_cast<const float*>(scratch.data());
    });
}

void ov::bilateralGridSplatRowsBanded(dt_bilateral_t* b, const BilateralGridRowFn& rowSegment) {
    if (!b || !b->grid || !rowSegment || b->width <= 0 || b->height <= 0) return;
    constexpr size_t kBandRows = 64, kMaxCells = size_t(1) << 16;
    const size_t w = size_t(b->width), h = size_t(b->height), cells = gridCells(b);
    const size_t bands = (h + kBandRows - 1) / kBandRows;
    ov::edgescratch::Array<float> partial;
    if (bands > 1 && cells <= kMaxCells) partial = ov::edgescratch::Array<float>(bands * cells, true);
    if (!partial) return bilateralGridSplatRows(b, rowSegment);
    const SplatAxes axes(b);
    tbb::parallel_for(size_t(0), bands, [&](size_t band) {
        const CellView own{partial.get() + band * cells, size_t(b->cells_x), layerCells(b), 0};
        std::vector<float> row(w);
        for (size_t j = band * kBandRows; j < std::min(h, (band + 1) * kBandRows); ++j) {
            rowSegment(j, 0, w, row.data());
            splatSegment(b, own, axes, j, row.data(), 0, w, 0, b->cells_x, 0, b->cells_y);
        }
    });
    // The bands' sums go into the grid one after another, band 0 first.
    tbb::parallel_for(tbb::blocked_range<size_t>(0, cells, 1024), [&](const tbb::blocked_range<size_t>& r) {
        for (size_t c = r.begin(); c < r.end(); ++c) {
            float sum = b->grid[c];
            for (size_t band = 0; band < bands; ++band) sum += partial[band * cells + c];
            b->grid[c] = sum;
        }
    });
}

void ov::bilateralGridBlurSplatted(dt_bilateral_t* b) {
    if (!b || !b->grid) return;
    const Reach reach = splatReach(b);
    const size_t cx = size_t(b->cells_x), cy = size_t(b->cells_y);
    blurCells(b, std::min(cx, reach.x + 2), std::min(cy, reach.y + 2), std::min(cy, reach.y));
}

ov::BilateralGridSlicer::BilateralGridSlicer(const dt_bilateral_t* b, float detail) : b_(b) {
    if (!b || !b->grid || b->width <= 0 || b->height <= 0) {
        b_ = nullptr;
        return;
    }
    norm_ = (detail * b->range_step) * -0.04f;
    invR_ = 1.0f / b->range_step;
    invS_ = 1.0f / b->spatial_step;
    const auto xs = axisTable(b->width, b->spatial_step, b->cells_x, false);
    xBase_.resize(xs.size());
    xFrac_.resize(xs.size());
    for (size_t i = 0; i < xs.size(); ++i) {
        xBase_[i] = xs[i].base;
        xFrac_[i] = xs[i].frac;
    }
}

void ov::BilateralGridSlicer::segment(size_t j, size_t i0, size_t i1, const float* in, float* out) const {
    if (!b_ || j >= size_t(b_->height) || i1 > size_t(b_->width) || i0 >= i1) return;
    sliceSegment(wholeGrid(b_), b_->cells_z, xBase_.data() + i0, xFrac_.data() + i0,
                 axisCoord(float(j) * invS_, b_->cells_y), in, out, i1 - i0, norm_, invR_);
}

void ov::BilateralGridSlicer::row(size_t j, const float* in, float* out) const {
    if (b_) segment(j, 0, size_t(b_->width), in, out);
}

void ov::BilateralGridSlicer::rows(size_t y0, size_t y1, const float* in, float* out) const {
    if (!b_) return;
    const size_t w = size_t(b_->width);
    for (size_t j = y0; j < y1; ++j) row(j, in + (j - y0) * w, out + (j - y0) * w);
}

uint64_t dt_bilateral_memory_use(int width, int height, float sigma_s, float sigma_r) {
    const uint64_t cx = uint64_t(roundedCells(float(width) / sigma_s, 4, 900));
    const uint64_t cy = uint64_t(roundedCells(float(height) / sigma_s, 4, 900));
    const uint64_t cz = uint64_t(roundedCells(100.0f / sigma_r, 4, 50));
    return cx * cy * cz * sizeof(float);
}

uint64_t dt_bilateral_singlebuffer_size(int width, int height, float sigma_s, float sigma_r) {
    return dt_bilateral_memory_use(width, height, sigma_s, sigma_r);
}

uint64_t ov::bilateralGridReachedCells(int width, int height, float sigma_s, float sigma_r) {
    if (width <= 0 || height <= 0) return 0;
    const dt_bilateral_t b = gridShape(width, height, sigma_s, sigma_r);
    const Reach reach = splatReach(&b);
    return uint64_t(std::min(size_t(b.cells_x), reach.x + 2)) * uint64_t(std::min(size_t(b.cells_y), reach.y + 2)) *
           uint64_t(b.cells_z);
}

bool ov::bilateralGridGrayBands(const BilateralGridRowFn& rowSegment, float* out, int width, int height, float sigma_s,
                                float sigma_r) {
    if (!rowSegment || !out || width <= 0 || height <= 0) return true;
    const size_t w = size_t(width);
    auto rowOf = [&](size_t j, float* scratch) {
        rowSegment(j, 0, w, scratch);
        return static_cast<const float*>(scratch);
    };
    if (grayBands(rowOf, out, width, height, sigma_s, sigma_r, nullptr)) return true;
    OVLog("bilateralGridGrayBands: no memory for the grid bands of a %dx%d plane; output left unfiltered", width,
          height);
    tbb::parallel_for(size_t(0), size_t(height),
                      [&](size_t j) { rowSegment(j, 0, size_t(width), out + j * size_t(width)); });
    return false;
}

// The block comes from the heap (it obeys the testing limit but is not counted as scratch): a preview's block of
// a few MB then reuses the memory the previous render freed instead of fresh pages faulted in and zeroed.
ov::BilateralGridBandScratch::~BilateralGridBandScratch() { std::free(data_); }

float* ov::BilateralGridBandScratch::take(size_t floats) {
    if (data_ && floats <= floats_) return data_;
    std::free(data_);
    data_ = nullptr;
    if (floats <= SIZE_MAX / sizeof(float))
        data_ = static_cast<float*>(ov::edgescratch::acquireForCaller(floats * sizeof(float)));
    floats_ = data_ ? floats : 0;
    return data_;
}

bool ov::bilateralGridGrayBands(const float* in, float* out, int width, int height, float sigma_s, float sigma_r,
                                BilateralGridBandScratch* scratch) {
    if (!in || !out || width <= 0 || height <= 0) return true;
    const size_t w = size_t(width);
    if (grayBands([&](size_t j, float*) { return in + j * w; }, out, width, height, sigma_s, sigma_r, scratch))
        return true;
    OVLog("bilateralGridGrayBands: no memory for the grid bands of a %dx%d plane; output left unfiltered", width,
          height);
    std::memcpy(out, in, w * size_t(height) * sizeof(float));
    return false;
}

bool ov::bilateralGridGrayBandsLevels(const float* in, float* const* outs, size_t levels, int width, int height,
                                      const float* sigma_s, const float* sigma_r, BilateralGridBandScratch* scratch,
                                      const std::function<void(size_t, size_t)>& rowsDone,
                                      const std::function<void(size_t, size_t)>& makeInput) {
    if (!in || !outs || levels == 0 || width <= 0 || height <= 0) return true;
    std::vector<BandPlan> plans;
    plans.reserve(levels);
    bool alike = true;
    for (size_t k = 0; k < levels; ++k) {
        plans.emplace_back(width, height, sigma_s[k], sigma_r[k]);
        alike = alike && plans[k].sameWork(plans[0]);
    }
    if (alike && grayBandsChained(in, outs, plans, scratch, makeInput, rowsDone)) return true;
    if (makeInput) makeInput(0, size_t(height));
    bool filtered = true;
    for (size_t k = 0; k < levels; ++k)
        filtered =
            bilateralGridGrayBands(k ? outs[k - 1] : in, outs[k], width, height, sigma_s[k], sigma_r[k], scratch) &&
            filtered;
    return filtered;
}

bool ov::bilateralGridGray(const float* in, float* out, int width, int height, float sigma_s, float sigma_r) {
    if (!in || !out || width <= 0 || height <= 0) return true;
    dt_bilateral_t* b = dt_bilateral_init(width, height, sigma_s, sigma_r);
    if (!b) {
        OVLog("dt_bilateral_gray: cannot allocate the grid for a %dx%d plane; output left unfiltered", width, height);
        if (out != in) std::memmove(out, in, size_t(width) * size_t(height) * sizeof(float));
        return false;
    }
    dt_bilateral_splat(b, in);
    bilateralGridBlurSplatted(b);  // the grid was zero before the splat
    dt_bilateral_slice(b, in, out, -1.0f);
    dt_bilateral_free(b);
    return true;
}

void dt_bilateral_gray(const float* in, float* out, int width, int height, float sigma_s, float sigma_r) {
    ov::bilateralGridGray(in, out, width, height, sigma_s, sigma_r);
}

void NW_MultiplyVectorF(float* values, uint64_t count, float factor) {
    if (!values) return;
    for (uint64_t i = 0; i < count; ++i) values[i] *= factor;
}

void filter_histogram(int32_t* histogram, int count, float fraction) {
    if (!histogram || count <= 0) return;
    const float rf = std::ceil(fraction * float(count));
    if (!(rf >= 1.0f)) return;  // empty windows: nothing to take a median of
    const int r = rf >= float(count) ? count : int(rf);
    std::vector<int32_t> copy(histogram, histogram + count);
    std::vector<int32_t> window;
    window.reserve(size_t(2 * r));
    for (int i = 0; i < count; ++i) {
        const int lo = std::max(0, i - r), hi = std::min(count, i + r);
        window.assign(copy.begin() + lo, copy.begin() + hi);
        std::sort(window.begin(), window.end());
        histogram[i] = window[window.size() / 2];
    }
}
