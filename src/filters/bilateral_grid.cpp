// Bilateral grid: grid sizing, splat, blur, slice and the small vector and histogram helpers.
#include "filters/bilateral_grid.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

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

// The binomial 1 4 6 4 1 / 16 along one line, zeros outside: out[k] = 0.375 u[k] + 0.25 (u[k-1] + u[k+1])
// + 0.0625 (u[k-2] + u[k+2]).
inline float binomial(float m2, float m1, float c, float p1, float p2) {
    return 0.375f * c + 0.25f * (m1 + p1) + 0.0625f * (m2 + p2);
}

// The smoothed derivative along z: out[k] = 0.25 (u[k+1] - u[k-1]) + 0.125 (u[k+2] - u[k-2]).
inline float derivative(float m2, float m1, float p1, float p2) { return 0.25f * (p1 - m1) + 0.125f * (p2 - m2); }

// Filters `count` lines in place; line element k of line l is at base + l + k * stride. Lines are processed side
// by side (l fastest) so the loop vectorises; before-pass values of the two previous elements are kept aside.
template <bool Derivative>
void filterLines(float* base, size_t lines, int length, size_t stride) {
    std::vector<float> keep(lines * 3, 0.0f);
    float* m2 = keep.data();
    float* m1 = m2 + lines;
    float* cur = m1 + lines;
    for (int k = 0; k < length; ++k) {
        float* row = base + size_t(k) * stride;
        const float* p1 = k + 1 < length ? row + stride : nullptr;
        const float* p2 = k + 2 < length ? row + 2 * stride : nullptr;
        std::memcpy(cur, row, lines * sizeof(float));
        for (size_t l = 0; l < lines; ++l) {
            const float a = p1 ? p1[l] : 0.0f;
            const float c = p2 ? p2[l] : 0.0f;
            row[l] = Derivative ? derivative(m2[l], m1[l], a, c) : binomial(m2[l], m1[l], cur[l], a, c);
        }
        std::swap(m2, m1);  // m2 <- old m1, m1 <- cur (via the rotation below)
        std::swap(m1, cur);
    }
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
            for (size_t i = 0; i < w; ++i) {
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
    float* grid = b->grid;

    // Each task owns the cells of one grid row and one block of grid columns, and adds the contributions of
    // the pixels that reach them in image order: every cell sees the same additions in the same order as a
    // serial pixel-by-pixel splat, so the sums are identical without locks.
    constexpr int kBlock = 128;
    const int xBlocks = (cx + kBlock - 1) / kBlock;
    tbb::parallel_for(tbb::blocked_range<size_t>(0, size_t(cy) * size_t(xBlocks)),
                      [&](const tbb::blocked_range<size_t>& r) {
        for (size_t t = r.begin(); t < r.end(); ++t) {
            const int gy = int(t / size_t(xBlocks));
            const int X0 = int(t % size_t(xBlocks)) * kBlock;
            const int X1 = std::min(cx, X0 + kBlock);
            const size_t j0 = firstAtLeast(ys, gy - 1), j1 = firstAtLeast(ys, gy + 1);
            const size_t i0 = firstAtLeast(xs, X0 - 1), i1 = firstAtLeast(xs, X1);
            float* rowCells = grid + size_t(gy) * size_t(cx);
            for (size_t j = j0; j < j1; ++j) {
                const float wy = ys[j].base == gy ? 1.0f - ys[j].frac : ys[j].frac;
                const float* src = in + j * w;
                for (size_t i = i0; i < i1; ++i) {
                    const AxisCoord az = axisCoord(clampUnit(src[i]) * invR, cz);
                    const int x0 = xs[i].base;
                    float* c = rowCells + layer * size_t(az.base) + size_t(x0);
                    if (x0 >= X0) {
                        const float a = (1.0f - xs[i].frac) * wy;
                        c[0] += (a * (1.0f - az.frac)) * unit;
                        c[layer] += (a * az.frac) * unit;
                    }
                    if (x0 + 1 < X1) {
                        const float a = xs[i].frac * wy;
                        c[1] += (a * (1.0f - az.frac)) * unit;
                        c[layer + 1] += (a * az.frac) * unit;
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
    // x then y within each z slice (the two passes never cross slices), then z within each grid row.
    tbb::parallel_for(tbb::blocked_range<size_t>(0, cz), [&](const tbb::blocked_range<size_t>& r) {
        for (size_t z = r.begin(); z < r.end(); ++z) {
            float* slab = grid + z * layer;
            for (size_t y = 0; y < cy; ++y) filterLines<false>(slab + y * cx, 1, int(cx), 1);
            filterLines<false>(slab, cx, int(cy), cx);
        }
    });
    tbb::parallel_for(tbb::blocked_range<size_t>(0, cy), [&](const tbb::blocked_range<size_t>& r) {
        for (size_t y = r.begin(); y < r.end(); ++y) filterLines<true>(grid + y * cx, cx, int(cz), layer);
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

void dt_bilateral_gray(const float* in, float* out, int width, int height, float sigma_s, float sigma_r) {
    if (!in || !out || width <= 0 || height <= 0) return;
    dt_bilateral_t* b = dt_bilateral_init(width, height, sigma_s, sigma_r);
    if (!b) {
        ov::OVLog("dt_bilateral_gray: cannot allocate the grid for a %dx%d plane; output left unfiltered", width,
                  height);
        if (out != in) std::memmove(out, in, size_t(width) * size_t(height) * sizeof(float));
        return;
    }
    dt_bilateral_splat(b, in);
    dt_bilateral_blur(b);
    dt_bilateral_slice(b, in, out, -1.0f);
    dt_bilateral_free(b);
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
