// Bilateral grid: grid sizing, splat, blur, slice and the small vector and histogram helpers.
#include "filters/bilateral_grid.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include <immintrin.h>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "filters/edgescratch.h"
#include "foundation/OVLog.h"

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
    return size_t(std::partition_point(t.begin(), t.end(), [v](const AxisCoord& c) { return c.base < v; }) -
                  t.begin());
}

// The binomial 1 4 6 4 1 / 16 across n positions, zeros outside: out = 0.375 c + 0.25 (m1 + p1) + 0.0625 (m2 + p2)
// where m2, m1, c, p1, p2 are the values two before, one before, at, one after and two after each position.
void binomialRun(float* out, const float* m2, const float* m1, const float* c, const float* p1, const float* p2,
                 size_t n) {
    const __m128 k0 = _mm_set1_ps(0.375f), k1 = _mm_set1_ps(0.25f), k2 = _mm_set1_ps(0.0625f);
    size_t i = 0;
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
    size_t i = 0;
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

// Trilinear interpolation of the grid at (ax, ay, az), corners in the order x fastest, then y, then z, each
// weight (wx * wy) * wz.
inline float interpolate(const float* grid, size_t cx, size_t layer, AxisCoord ax, AxisCoord ay, AxisCoord az) {
    const float* c = grid + size_t(ax.base) + cx * size_t(ay.base) + layer * size_t(az.base);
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

// The plain slice of a row four pixels at a time: the same operations lane by lane, the cells gathered by hand.
// Returns the number of pixels done (a multiple of four).
size_t sliceFour(const dt_bilateral_t* b, const float* src, float* dst, size_t w, const AxisCoord* xs, AxisCoord ay,
                 float norm, float invR) {
    const size_t cx = size_t(b->cells_x), layer = layerCells(b);
    const float* g = b->grid + cx * size_t(ay.base);
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
    const __m128 lastZ = _mm_set1_ps(float(b->cells_z - 1)), baseMax = _mm_set1_ps(float(b->cells_z - 2));
    const __m128 vinv = _mm_set1_ps(invR), vnorm = _mm_set1_ps(norm);
    const __m128 wy0 = _mm_set1_ps(1.0f - ay.frac), wy1 = _mm_set1_ps(ay.frac);
    size_t i = 0;
    for (; i + 4 <= w; i += 4) {
        const __m128 v = _mm_loadu_ps(src + i);
        const __m128 L = _mm_and_ps(_mm_min_ps(v, one), _mm_cmpgt_ps(v, zero));  // clampUnit, NaN -> 0
        const __m128 pos = _mm_max_ps(_mm_min_ps(_mm_mul_ps(L, vinv), lastZ), zero);
        const __m128 zb = _mm_floor_ps(_mm_min_ps(pos, baseMax));
        const __m128 wz1 = _mm_sub_ps(pos, zb), wz0 = _mm_sub_ps(one, wz1);
        const __m128 wx1 = _mm_setr_ps(xs[i].frac, xs[i + 1].frac, xs[i + 2].frac, xs[i + 3].frac);
        const __m128 wx0 = _mm_sub_ps(one, wx1);
        alignas(16) float zs[4];
        _mm_store_ps(zs, zb);
        const float* c[4];
#pragma GCC unroll 4
        for (int l = 0; l < 4; ++l) c[l] = g + size_t(xs[i + size_t(l)].base) + layer * size_t(zs[l]);
        const size_t off[8] = {0, 1, cx, cx + 1, layer, layer + 1, layer + cx, layer + cx + 1};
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

template <bool AddToOutput>
void slice(const dt_bilateral_t* b, const float* in, float* out, float detail) {
    if (!b || !b->grid || !in || !out || b->width <= 0 || b->height <= 0) return;
    const float norm = (detail * b->range_step) * -0.04f;
    const float invR = 1.0f / b->range_step;
    const size_t w = size_t(b->width);
    const size_t cx = size_t(b->cells_x);
    const size_t layer = layerCells(b);
    // The variant that adds to its output divides by the steps; the plain slice multiplies by the reciprocals.
    const auto xs = axisTable(b->width, b->spatial_step, b->cells_x, AddToOutput);
    const auto ys = axisTable(b->height, b->spatial_step, b->cells_y, AddToOutput);
    tbb::parallel_for(tbb::blocked_range<size_t>(0, size_t(b->height)), [&](const tbb::blocked_range<size_t>& r) {
        for (size_t j = r.begin(); j < r.end(); ++j) {
            const float* src = in + j * w;
            float* dst = out + j * w;
            size_t i = 0;
            if constexpr (!AddToOutput) i = sliceFour(b, src, dst, w, xs.data(), ys[j], norm, invR);
            for (; i < w; ++i) {
                const float L = clampUnit(src[i]);
                const AxisCoord az = axisCoord(AddToOutput ? L / b->range_step : L * invR, b->cells_z);
                const float D = interpolate(b->grid, cx, layer, xs[i], ys[j], az);
                const float v = (AddToOutput ? dst[i] : L) + norm * D;
                dst[i] = std::max(0.0f, v);
            }
        }
    });
}

}  // namespace

dt_bilateral_t* dt_bilateral_init(int width, int height, float sigma_s, float sigma_r) {
    if (width < 0 || height < 0) return nullptr;
    auto* b = new (std::nothrow) dt_bilateral_t{};
    if (!b) return nullptr;
    b->width = width;
    b->height = height;
    b->cells_x = roundedCells(float(width) / sigma_s, 4, 900);
    b->cells_y = roundedCells(float(height) / sigma_s, 4, 900);
    b->cells_z = roundedCells(1.0f / sigma_r, 4, 50);
    b->spatial_step = std::max(float(height) / float(b->cells_y - 1), float(width) / float(b->cells_x - 1));
    b->range_step = 1.0f / float(b->cells_z - 1);
    // A zero-sized plane still gets a valid (empty-density) grid; its step must not be 0.
    if (!(b->spatial_step > 0.0f)) b->spatial_step = 1.0f;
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
    if (!b || !b->grid || !in || b->width <= 0 || b->height <= 0) return;
    const size_t w = size_t(b->width);
    const int cx = b->cells_x, cy = b->cells_y, cz = b->cells_z;
    const size_t layer = layerCells(b);
    const float invR = 1.0f / b->range_step;
    const float unit = 100.0f / (b->spatial_step * b->spatial_step);
    const auto xs = axisTable(b->width, b->spatial_step, cx, false);
    const auto ys = axisTable(b->height, b->spatial_step, cy, false);
    std::vector<float> xFrac(w);
    for (size_t i = 0; i < w; ++i) xFrac[i] = xs[i].frac;
    float* grid = b->grid;

    // Each task owns a block of grid rows and grid columns and adds, in image order, the contributions of the
    // pixels that reach them: every cell sees the same additions in the same order as a serial pixel-by-pixel
    // splat, so the sums are identical without locks. Pixels on a block's edge are read by both neighbours.
    constexpr int kRows = 8, kColumns = 256;
    const int yBlocks = (cy + kRows - 1) / kRows, xBlocks = (cx + kColumns - 1) / kColumns;
    tbb::parallel_for(tbb::blocked_range<size_t>(0, size_t(yBlocks) * size_t(xBlocks), 1),
                      [&](const tbb::blocked_range<size_t>& r) {
        // Contributions of four pixels to their eight corners ((wx * wy) * wz) * unit, corner k at [k][lane],
        // and the pixels' base value cells.
        alignas(16) float contrib[8][4];
        alignas(16) float zbase[4];
        const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f), vunit = _mm_set1_ps(unit);
        const __m128 lastZ = _mm_set1_ps(float(cz - 1)), baseMax = _mm_set1_ps(float(cz - 2)), vinv = _mm_set1_ps(invR);
        for (size_t t = r.begin(); t < r.end(); ++t) {
            const int Y0 = int(t / size_t(xBlocks)) * kRows, Y1 = std::min(cy, Y0 + kRows);
            const int X0 = int(t % size_t(xBlocks)) * kColumns, X1 = std::min(cx, X0 + kColumns);
            const size_t j0 = firstAtLeast(ys, Y0 - 1), j1 = firstAtLeast(ys, Y1);
            const size_t i0 = firstAtLeast(xs, X0 - 1), i1 = firstAtLeast(xs, X1);
            for (size_t j = j0; j < j1; ++j) {
                const int y0 = ys[j].base;
                const bool lower = y0 >= Y0, upper = y0 + 1 < Y1;
                const __m128 wy0 = _mm_set1_ps(1.0f - ys[j].frac), wy1 = _mm_set1_ps(ys[j].frac);
                const float* src = in + j * w;
                float* rowCells = grid + size_t(y0) * size_t(cx);
                for (size_t i = i0; i < i1; i += 4) {
                    const size_t n = std::min<size_t>(4, i1 - i);
                    __m128 v, wx1;
                    if (n == 4) {
                        v = _mm_loadu_ps(src + i);
                        wx1 = _mm_loadu_ps(&xFrac[i]);
                    } else {
                        alignas(16) float tv[4] = {0, 0, 0, 0}, tf[4] = {0, 0, 0, 0};
                        for (size_t l = 0; l < n; ++l) {
                            tv[l] = src[i + l];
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
                    const __m128 a[4] = {_mm_mul_ps(wx0, wy0), _mm_mul_ps(wx1, wy0), _mm_mul_ps(wx0, wy1),
                                         _mm_mul_ps(wx1, wy1)};
                    for (int k = 0; k < 4; ++k) {
                        _mm_store_ps(contrib[k], _mm_mul_ps(_mm_mul_ps(a[k], wz0), vunit));
                        _mm_store_ps(contrib[k + 4], _mm_mul_ps(_mm_mul_ps(a[k], wz1), vunit));
                    }
                    _mm_store_ps(zbase, zb);
                    for (size_t l = 0; l < n; ++l) {
                        const int x0 = xs[i + l].base;
                        float* c = rowCells + layer * size_t(zbase[l]) + size_t(x0);
                        const bool left = x0 >= X0, right = x0 + 1 < X1;
                        if (lower && left) {
                            c[0] += contrib[0][l];
                            c[layer] += contrib[4][l];
                        }
                        if (lower && right) {
                            c[1] += contrib[1][l];
                            c[layer + 1] += contrib[5][l];
                        }
                        if (upper && left) {
                            c[cx] += contrib[2][l];
                            c[layer + cx] += contrib[6][l];
                        }
                        if (upper && right) {
                            c[cx + 1] += contrib[3][l];
                            c[layer + cx + 1] += contrib[7][l];
                        }
                    }
                }
            }
        }
    });
}

void dt_bilateral_blur(dt_bilateral_t* b) {
    if (!b || !b->grid) return;
    const size_t cx = size_t(b->cells_x), cy = size_t(b->cells_y), cz = size_t(b->cells_z);
    const size_t layer = layerCells(b);
    float* grid = b->grid;
    auto row = [&](size_t y, size_t z) { return grid + cx * (y + cy * z); };

    // The three passes run fused, band by band of grid rows: a band's rows and the two rows on either side are
    // read once (x pass on the way in), the y pass and the z pass run in cache, and the band is written back
    // in place. Chunks of bands run in parallel; the rows just outside each chunk are saved before any chunk
    // writes, and inside a chunk the x-passed rows above a band are carried over from the band before.
    constexpr size_t kBand = 4;
    const size_t lineFloats = cz * cx;  // one grid row across all z
    size_t chunks = std::min<size_t>(64, (cy + 3 * kBand - 1) / (3 * kBand));
    // saved[c]: original rows chunkStart[c] - 2 .. chunkStart[c] + 1 (those that exist), all z. Without memory
    // for them the grid is done as one chunk, which needs none (and gives the same cells).
    ov::edgescratch::Array<float> saved(chunks * 4 * lineFloats);
    if (!saved) chunks = 1;
    std::vector<size_t> chunkStart(chunks + 1);
    for (size_t c = 0; c <= chunks; ++c) chunkStart[c] = cy * c / chunks;
    tbb::parallel_for(size_t(1), chunks, [&](size_t c) {
        for (size_t k = 0; k < 4; ++k) {
            const long y = long(chunkStart[c]) - 2 + long(k);
            if (y < 0 || y >= long(cy)) continue;
            for (size_t z = 0; z < cz; ++z)
                std::memcpy(&saved[(c * 4 + k) * lineFloats + z * cx], row(size_t(y), z), cx * sizeof(float));
        }
    });

    tbb::parallel_for(tbb::blocked_range<size_t>(0, chunks, 1), [&](const tbb::blocked_range<size_t>& r) {
        std::vector<float> lx((kBand + 4) * lineFloats), ly(kBand * lineFloats);
        const std::vector<float> zeros(cx, 0.0f);
        for (size_t c = r.begin(); c < r.end(); ++c) {
            const size_t C0 = chunkStart[c], C1 = chunkStart[c + 1];
            // The original row y (all z), wherever it is kept now, x-passed into lx slot s.
            auto loadRow = [&](long y, size_t s) {
                float* dst = &lx[s * lineFloats];
                if (y < 0 || y >= long(cy)) {
                    std::fill(dst, dst + lineFloats, 0.0f);
                    return;
                }
                const float* src;
                size_t stride;
                if (y < long(C0)) {
                    src = &saved[(c * 4 + size_t(y - (long(C0) - 2))) * lineFloats];
                    stride = cx;
                } else if (y >= long(C1)) {
                    src = &saved[((c + 1) * 4 + size_t(y - (long(C1) - 2))) * lineFloats];
                    stride = cx;
                } else {
                    src = row(size_t(y), 0);
                    stride = layer;
                }
                for (size_t z = 0; z < cz; ++z) binomialLine(dst + z * cx, src + z * stride, cx);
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
                        auto at = [&](size_t s) { return &lx[s * lineFloats + z * cx]; };
                        binomialRun(&ly[(k * cz + z) * cx], at(k), at(k + 1), at(k + 2), at(k + 3), at(k + 4), cx);
                    }
                // z pass back into the grid.
                for (size_t k = 0; k < n; ++k)
                    for (size_t z = 0; z < cz; ++z) {
                        auto at = [&](long zz) {
                            return zz < 0 || zz >= long(cz) ? zeros.data() : &ly[(k * cz + size_t(zz)) * cx];
                        };
                        derivativeRun(row(y0 + k, z), at(long(z) - 2), at(long(z) - 1), at(long(z) + 1),
                                      at(long(z) + 2), cx);
                    }
            }
        }
    });
}

void dt_bilateral_slice(const dt_bilateral_t* b, const float* in, float* out, float detail) {
    slice<false>(b, in, out, detail);
}

void dt_bilateral_slice_to_output(const dt_bilateral_t* b, const float* in, float* out, float detail) {
    slice<true>(b, in, out, detail);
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

bool ov::bilateralGridGray(const float* in, float* out, int width, int height, float sigma_s, float sigma_r) {
    if (!in || !out || width <= 0 || height <= 0) return true;
    dt_bilateral_t* b = dt_bilateral_init(width, height, sigma_s, sigma_r);
    if (!b) {
        OVLog("dt_bilateral_gray: cannot allocate the grid for a %dx%d plane; output left unfiltered", width, height);
        if (out != in) std::memmove(out, in, size_t(width) * size_t(height) * sizeof(float));
        return false;
    }
    dt_bilateral_splat(b, in);
    dt_bilateral_blur(b);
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
