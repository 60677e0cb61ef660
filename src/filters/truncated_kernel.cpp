// Truncated-kernel bilateral filter: grid sizing, banded build, blur and result.
#include "filters/truncated_kernel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <limits>
#include <mutex>
#include <type_traits>
#include <vector>

#include <immintrin.h>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>
#include <tbb/task_arena.h>

#include "foundation/OVAlignedBuffer.h"
#include "foundation/OVLog.h"
#include "foundation/OVWideLanes.h"

namespace ov {
namespace {

// The filter sources' diagnostic streams; nothing writes to them.
Message::Warning_stream gWarningStream(false, true, "warning : ", std::cerr);
Message::Warning_stream gErrorStream(true, true, "fatal error : ", std::cerr);

// Non-finite values are read as 0 so that they can neither widen the grid without bound nor address cells
// outside it.
template <typename T>
inline T finiteOr0(T v) {
    return std::isfinite(v) ? v : T(0);
}

// A whole grid is built only within this many bytes unless the schedule says otherwise.
constexpr size_t kDefaultGridBudget = size_t(256) << 20;
// Tile buffers beyond this many bytes (an enormous number of value cells) are refused.
constexpr size_t kHardGridLimit = size_t(1) << 30;
// Grid axes longer than this are refused before any size arithmetic can overflow.
constexpr float kMaxAxisCells = float(1u << 30);

bool overlaps(const void* a, const void* b, size_t bytes) {
    const auto pa = reinterpret_cast<uintptr_t>(a), pb = reinterpret_cast<uintptr_t>(b);
    return pa < pb + bytes && pb < pa + bytes;
}

// The least and greatest of lo, hi and the values [i, end) read as finiteOr0 reads them, 32 at a time; returns
// the first value not read. Minimum and maximum are exact whatever the order (zeros of either sign aside, which
// give the same grid and the same results), so this equals the one-by-one form.
OV_WIDE uint64_t minMaxWide(const float* v, uint64_t i, uint64_t end, float& lo, float& hi) {
    if (end - i < 32) return i;
    const __m256 inf = _mm256_set1_ps(std::numeric_limits<float>::infinity()), sign = _mm256_set1_ps(-0.0f);
    __m256 l[4], h[4];
    for (int k = 0; k < 4; ++k) l[k] = _mm256_set1_ps(lo), h[k] = _mm256_set1_ps(hi);
    for (; i + 32 <= end; i += 32)
        for (int k = 0; k < 4; ++k) {
            __m256 x = _mm256_loadu_ps(v + i + 8 * k);
            x = _mm256_and_ps(x, _mm256_cmp_ps(_mm256_andnot_ps(sign, x), inf, _CMP_LT_OQ));
            l[k] = _mm256_min_ps(l[k], x);
            h[k] = _mm256_max_ps(h[k], x);
        }
    alignas(32) float ls[4][8], hs[4][8];
    for (int k = 0; k < 4; ++k) _mm256_store_ps(ls[k], l[k]), _mm256_store_ps(hs[k], h[k]);
    for (int k = 0; k < 4; ++k)
        for (int j = 0; j < 8; ++j) lo = std::min(lo, ls[k][j]), hi = std::max(hi, hs[k][j]);
    return i;
}

// Per-thread rows of the wide build: cell offsets, (value, 1) pairs and keep masks of one image row.
struct SplatOffsetsSite {};
struct SplatPairsSite {};

// One image row's pixels [x0, x1) prepared for the build, eight at a time: the cell each pixel goes to (its
// column's offset plus its value cell, as the scalar form computes it), the pair (value, 1) it adds, and a mask
// pair that is all ones where the pixel goes to the same cell as the pixel before it.
OV_WIDE void splatPrepareWide(const float* irow, const float* erow, uint64_t x0, uint64_t x1, const uint32_t* column,
                              float emin, float invR, uint32_t lastZ, uint32_t* offs, float* pairs, float* keep) {
    const __m256 vmin = _mm256_set1_ps(emin), vinv = _mm256_set1_ps(invR), half = _mm256_set1_ps(0.5f);
    const __m256 inf = _mm256_set1_ps(std::numeric_limits<float>::infinity()), sign = _mm256_set1_ps(-0.0f);
    const __m256 one = _mm256_set1_ps(1.0f);
    const __m256i two = _mm256_set1_epi32(2), top = _mm256_set1_epi32(int(lastZ));
    const __m256i previous = _mm256_setr_epi32(7, 0, 1, 2, 3, 4, 5, 6);
    const uint64_t n = x1 - x0;
    uint64_t i = 0;
    __m256i last = _mm256_set1_epi32(-1);  // lane 7: the offset of the pixel before the group
    for (; i + 8 <= n; i += 8) {
        // Not-a-number and infinities -> 0.
        __m256 e = _mm256_loadu_ps(erow + x0 + i), v = _mm256_loadu_ps(irow + x0 + i);
        e = _mm256_and_ps(e, _mm256_cmp_ps(_mm256_andnot_ps(sign, e), inf, _CMP_LT_OQ));
        v = _mm256_and_ps(v, _mm256_cmp_ps(_mm256_andnot_ps(sign, v), inf, _CMP_LT_OQ));
        const __m256 z = _mm256_round_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(e, vmin), vinv), half),
                                         _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
        const __m256i cz = _mm256_min_epu32(_mm256_add_epi32(_mm256_cvttps_epi32(z), two), top);
        const __m256i o = _mm256_add_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(column + x0 + i)), cz);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(offs + i), o);
        const __m256i before = _mm256_blend_epi32(_mm256_permutevar8x32_epi32(o, previous),
                                                  _mm256_permutevar8x32_epi32(last, _mm256_set1_epi32(7)), 0x01);
        const __m256 same = _mm256_castsi256_ps(_mm256_cmpeq_epi32(o, before));
        last = o;
        const __m256 lo = _mm256_unpacklo_ps(v, one), hi = _mm256_unpackhi_ps(v, one);
        _mm256_storeu_ps(pairs + 2 * i, _mm256_permute2f128_ps(lo, hi, 0x20));
        _mm256_storeu_ps(pairs + 2 * i + 8, _mm256_permute2f128_ps(lo, hi, 0x31));
        const __m256 klo = _mm256_unpacklo_ps(same, same), khi = _mm256_unpackhi_ps(same, same);
        _mm256_storeu_ps(keep + 2 * i, _mm256_permute2f128_ps(klo, khi, 0x20));
        _mm256_storeu_ps(keep + 2 * i + 8, _mm256_permute2f128_ps(klo, khi, 0x31));
    }
    for (; i < n; ++i) {
        const float e = finiteOr0(erow[x0 + i]), v = finiteOr0(irow[x0 + i]);
        const uint32_t cz = std::min<uint32_t>(uint32_t(std::floor((e - emin) * invR + 0.5f)) + 2, lastZ);
        offs[i] = column[x0 + i] + cz;
        pairs[2 * i] = v;
        pairs[2 * i + 1] = 1.0f;
        const float k = i > 0 && offs[i] == offs[i - 1] ? -std::numeric_limits<float>::quiet_NaN() : 0.0f;
        keep[2 * i] = keep[2 * i + 1] = k;
    }
}

// Two floats into the low lanes of a register, the others 0.
inline __m128 pair(const float* p) { return _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(p))); }

// Adds a prepared row to its cells (pairs of floats from `cells`) in four streams, each a run of whole cell
// columns (bounds[k] .. bounds[k + 1], indices into the row), so no two streams share a cell. A stream keeps its
// cell's sums in a register while its pixels stay in that cell and writes them back after every pixel; the
// additions are those of the scalar form, in the same order, so every cell ends with the same bits.
OV_WIDE void splatAccumulateWide(float* cells, const uint32_t* offs, const float* pairs, const float* keep,
                                 const uint64_t (&bounds)[5]) {
    uint32_t cur[4];
    __m128 acc[4];
    uint64_t len[4], at[4];
    uint64_t common = UINT64_MAX;
    for (int k = 0; k < 4; ++k) {
        at[k] = bounds[k];
        len[k] = bounds[k + 1] - bounds[k];
        common = std::min(common, len[k]);
        cur[k] = len[k] ? offs[at[k]] : 0;
        acc[k] = len[k] ? pair(cells + 2 * size_t(cur[k])) : _mm_setzero_ps();
    }
    auto step = [&](int k, uint64_t i) {
        const uint32_t o = offs[i];
        _mm_storel_pi(reinterpret_cast<__m64*>(cells + 2 * size_t(cur[k])), acc[k]);
        // The first pixel of a stream keeps the sums loaded above; any other pixel keeps them when it goes to
        // the cell of the pixel before it, and otherwise starts from its cell's stored sums.
        const __m128 kept = i == bounds[k] ? _mm_castsi128_ps(_mm_set1_epi32(-1)) : pair(keep + 2 * i);
        acc[k] = _mm_add_ps(_mm_blendv_ps(pair(cells + 2 * size_t(o)), acc[k], kept), pair(pairs + 2 * i));
        cur[k] = o;
    };
    for (uint64_t i = 0; i < common; ++i) {
        step(0, at[0] + i);
        step(1, at[1] + i);
        step(2, at[2] + i);
        step(3, at[3] + i);
    }
    for (int k = 0; k < 4; ++k) {
        for (uint64_t i = common; i < len[k]; ++i) step(k, at[k] + i);
        if (len[k]) _mm_storel_pi(reinterpret_cast<__m64*>(cells + 2 * size_t(cur[k])), acc[k]);
    }
}

}  // namespace

// Per-column and per-row cell indices: the nearest cell (build) and the interpolation cells (result).
template <typename I, typename E, typename R>
struct Image_filter_truncated<I, E, R>::Tables {
    edgescratch::Array<uint32_t> nearestX, nearestY;
    edgescratch::Array<uint32_t> lowerX, upperX, lowerY, upperY;
    edgescratch::Array<R> fracX, fracY;

    bool make(uint64_t w, uint64_t h, R inv, uint64_t gx, uint64_t gy) {
        nearestX = edgescratch::Array<uint32_t>(w);
        lowerX = edgescratch::Array<uint32_t>(w);
        upperX = edgescratch::Array<uint32_t>(w);
        fracX = edgescratch::Array<R>(w);
        nearestY = edgescratch::Array<uint32_t>(h);
        lowerY = edgescratch::Array<uint32_t>(h);
        upperY = edgescratch::Array<uint32_t>(h);
        fracY = edgescratch::Array<R>(h);
        if (!nearestX || !lowerX || !upperX || !fracX || !nearestY || !lowerY || !upperY || !fracY) return false;
        fill(w, inv, gx, nearestX.get(), lowerX.get(), upperX.get(), fracX.get());
        fill(h, inv, gy, nearestY.get(), lowerY.get(), upperY.get(), fracY.get());
        return true;
    }

    static void fill(uint64_t n, R inv, uint64_t size, uint32_t* nearest, uint32_t* lower, uint32_t* upper, R* frac) {
        for (uint64_t i = 0; i < n; ++i) {
            const R scaled = R(i) * inv;
            nearest[i] = uint32_t(std::min<uint64_t>(uint64_t(std::floor(scaled + R(0.5))) + 2, size - 2));
            const R p = scaled + R(2);
            const uint64_t lo = std::min<uint64_t>(uint64_t(std::floor(p)), size - 1);
            lower[i] = uint32_t(lo);
            upper[i] = uint32_t(std::min<uint64_t>(lo + 1, size - 1));
            frac[i] = p - R(lo);
        }
    }
};

template <typename I, typename E, typename R>
Image_filter_truncated<I, E, R>::Image_filter_truncated(const I* image, const E* edge_image, uint64_t width,
                                                        uint64_t height, R space_sigma, R range_sigma, I* output,
                                                        const R* edge_range)
    : image_(image),
      edge_image_(edge_image),
      space_sigma_(space_sigma),
      range_sigma_(range_sigma),
      inv_space_sigma_(R(1) / space_sigma),
      inv_range_sigma_(R(1) / range_sigma),
      output_(output),
      width_(width),
      height_(height) {
    if (!image || !edge_image || !output || width == 0 || height == 0) return;
    if (width > std::numeric_limits<uint64_t>::max() / height) {
        refusal_ = "the plane size overflows";
        return;
    }
    if (!(space_sigma > R(0)) || !(range_sigma > R(0))) {
        refusal_ = "its sigmas must be above 0";
        return;
    }
    const uint64_t n = width * height;
    struct MinMax {
        R lo, hi;
    };
    const MinMax mm = edge_range ? MinMax{edge_range[0], edge_range[1]}
                                 : tbb::parallel_reduce(
                                       tbb::blocked_range<uint64_t>(0, n, 1 << 16),
                                       MinMax{finiteOr0(R(edge_image[0])), finiteOr0(R(edge_image[0]))},
                                       [&](const tbb::blocked_range<uint64_t>& r, MinMax m) {
                                           uint64_t i = r.begin();
                                           if constexpr (std::is_same_v<E, float> && std::is_same_v<R, float>)
                                               if (ov::OVWideLanes())
                                                   i = minMaxWide(edge_image, i, r.end(), m.lo, m.hi);
                                           for (; i < r.end(); ++i) {
                                               const R v = finiteOr0(R(edge_image[i]));
                                               m.lo = std::min(m.lo, v);
                                               m.hi = std::max(m.hi, v);
                                           }
                                           return m;
                                       },
                                       [](MinMax a, MinMax b) {
                                           return MinMax{std::min(a.lo, b.lo), std::max(a.hi, b.hi)};
                                       });
    edge_min_ = mm.lo;
    edge_max_ = mm.hi;
    edge_range_ = edge_max_ - edge_min_;
    const R qx = R(width - 1) / space_sigma, qy = R(height - 1) / space_sigma, qz = edge_range_ / range_sigma;
    if (!(qx < kMaxAxisCells) || !(qy < kMaxAxisCells) || !(qz < kMaxAxisCells)) {
        refusal_ = "its grid would be too large";
        return;
    }
    grid_size_x_ = uint64_t(qx) + 5;
    grid_size_y_ = uint64_t(qy) + 5;
    grid_size_z_ = uint64_t(qz) + 5;
}

template <typename I, typename E, typename R>
bool Image_filter_truncated<I, E, R>::refuse(const char* why, const I* image) const {
    OVLog("truncated_kernel_bf_gray: %s (%llux%llu, space sigma %g, range sigma %g); output left unfiltered", why,
          (unsigned long long)width_, (unsigned long long)height_, double(space_sigma_), double(range_sigma_));
    if (output_ != image) std::memmove(output_, image, size_t(width_) * size_t(height_) * sizeof(I));
    return false;
}

// Adds the pixels whose nearest cells lie in [cx0, cx1) x [cy0, cy1) to `cells`, where cell (i, j, k) is at
// ((i - ox) * rows + (j - oy)) * grid_size_z + k. Pixels are taken row by row, so each cell receives its
// pixels in image order whatever rectangle a caller asks for.
template <typename I, typename E, typename R>
void Image_filter_truncated<I, E, R>::splat(Cell* cells, uint64_t rows, uint64_t ox, uint64_t oy, uint64_t cx0,
                                            uint64_t cx1, uint64_t cy0, uint64_t cy1, const Tables& t, const I* image,
                                            const E* edge, uint32_t* lo, uint32_t* hi) const {
    const uint64_t w = width_, h = height_, gz = grid_size_z_;
    const uint32_t* nx = t.nearestX.get();
    const uint32_t* ny = t.nearestY.get();
    const uint64_t x0 = uint64_t(std::lower_bound(nx, nx + w, cx0) - nx);
    const uint64_t x1 = uint64_t(std::lower_bound(nx, nx + w, cx1) - nx);
    const uint64_t y0 = uint64_t(std::lower_bound(ny, ny + h, cy0) - ny);
    const uint64_t y1 = uint64_t(std::lower_bound(ny, ny + h, cy1) - ny);
    const R emin = edge_min_, invR = inv_range_sigma_;
    if constexpr (std::is_same_v<R, float> && std::is_same_v<I, float> && std::is_same_v<E, float>) {
        // Whole cell columns per stream need the offsets of the cells in 32 bits.
        if (!lo && ov::OVWideLanes() && x0 < x1 && y0 < y1 && (cx1 - ox) * rows * gz < (uint64_t(1) << 31)) {
            const uint64_t n = x1 - x0;
            uint32_t* column = OVThreadScratch<SplatOffsetsSite, uint32_t>(2 * n) - x0;  // by image column
            uint32_t* offs = column + x0 + n;
            float* pairs = OVThreadScratch<SplatPairsSite, float>(4 * n);
            float* keep = pairs + 2 * n;
            for (uint64_t x = x0; x < x1; ++x) column[x] = uint32_t((nx[x] - ox) * rows * gz);
            // Four runs of near-equal length, each cut at a cell column boundary.
            uint64_t bounds[5] = {0, 0, 0, 0, n};
            for (int k = 1; k < 4; ++k) {
                uint64_t b = std::max(bounds[k - 1], n * uint64_t(k) / 4);
                while (b > 0 && b < n && nx[x0 + b] == nx[x0 + b - 1]) ++b;
                bounds[k] = b;
            }
            for (uint64_t y = y0; y < y1; ++y) {
                splatPrepareWide(image + y * w, edge + y * w, x0, x1, column, emin, invR, uint32_t(gz - 2), offs, pairs,
                                 keep);
                splatAccumulateWide(reinterpret_cast<float*>(cells + (ny[y] - oy) * gz), offs, pairs, keep, bounds);
            }
            return;
        }
    }
    if (!lo) {
        // Pixels of one cell column never share a cell with another column's, so each row is cut at a column
        // boundary near its middle and the two parts are added in turn: two independent chains of additions
        // instead of one, each cell still receiving its pixels one after another in image order.
        auto add = [&](Cell* row, const I* irow, const E* erow, uint64_t x) {
            const R e = finiteOr0(R(erow[x]));
            const uint64_t cz = std::min<uint64_t>(uint64_t(std::floor((e - emin) * invR + R(0.5))) + 2, gz - 2);
            Cell& c = row[(nx[x] - ox) * rows * gz + cz];
            c.first += finiteOr0(R(irow[x]));
            c.second += R(1);
        };
        uint64_t mid = x0 + (x1 - x0) / 2;
        while (mid > x0 && mid < x1 && nx[mid] == nx[mid - 1]) ++mid;
        const uint64_t n = std::min(mid - x0, x1 - mid);
        for (uint64_t y = y0; y < y1; ++y) {
            Cell* row = cells + (ny[y] - oy) * gz;
            const I* irow = image + y * w;
            const E* erow = edge + y * w;
            for (uint64_t i = 0; i < n; ++i) {
                add(row, irow, erow, x0 + i);
                add(row, irow, erow, mid + i);
            }
            for (uint64_t x = x0 + n; x < mid; ++x) add(row, irow, erow, x);
            for (uint64_t x = mid + n; x < x1; ++x) add(row, irow, erow, x);
        }
        return;
    }
    for (uint64_t y = y0; y < y1; ++y) {
        Cell* row = cells + (ny[y] - oy) * gz;
        const I* irow = image + y * w;
        const E* erow = edge + y * w;
        for (uint64_t x = x0; x < x1; ++x) {
            const R e = finiteOr0(R(erow[x]));
            const uint64_t cz = std::min<uint64_t>(uint64_t(std::floor((e - emin) * invR + R(0.5))) + 2, gz - 2);
            Cell& c = row[(nx[x] - ox) * rows * gz + cz];
            c.first += finiteOr0(R(irow[x]));
            c.second += R(1);
            if (lo) {
                const size_t slot = (nx[x] - ox) * rows + (ny[y] - oy);
                lo[slot] = std::min(lo[slot], uint32_t(cz));
                hi[slot] = std::max(hi[slot], uint32_t(cz + 1));
            }
        }
    }
}

template <typename I, typename E, typename R>
void Image_filter_truncated<I, E, R>::build_grid(Array_3D<Cell>& grid) const {
    if (refusal_ || !image_ || width_ == 0 || height_ == 0 || grid.empty()) return;
    if (uint64_t(grid.x_size) != grid_size_x_ || uint64_t(grid.y_size) != grid_size_y_ ||
        uint64_t(grid.z_size) != grid_size_z_)
        return;
    Tables t;
    if (!t.make(width_, height_, inv_space_sigma_, grid_size_x_, grid_size_y_)) return;
    // tbb_build_grid_t: each task owns a block of cells and adds the pixels that reach them, so no two tasks
    // write one cell and no lock is needed. Blocks are wide and short (about 1024 x 32 pixels): each reads long
    // stretches of rows, which the processor streams, and there are enough of them to balance the threads.
    const uint64_t blockX = std::max<uint64_t>(1, uint64_t(std::ceil(R(1024) / space_sigma_)));
    const uint64_t blockY = std::max<uint64_t>(1, uint64_t(std::ceil(R(32) / space_sigma_)));
    const uint64_t xBlocks = (grid_size_x_ + blockX - 1) / blockX, yBlocks = (grid_size_y_ + blockY - 1) / blockY;
    const tbb::blocked_range<uint64_t> blocks(0, xBlocks * yBlocks, 1);
    tbb::parallel_for(blocks, [&](const tbb::blocked_range<uint64_t>& r) {
        for (uint64_t b = r.begin(); b < r.end(); ++b) {
            const uint64_t cx0 = (b % xBlocks) * blockX, cy0 = (b / xBlocks) * blockY;
            splat(grid.data(), grid_size_y_, 0, 0, cx0, std::min(grid_size_x_, cx0 + blockX), cy0,
                  std::min(grid_size_y_, cy0 + blockY), t, image_, edge_image_, nullptr, nullptr);
        }
    });
}

// One tile: the output pixels whose lower cells lie in [c0, c1) x [r0, r1), and the buffers that hold cells
// [X0, X1) x [Y0, Y1) x all values (two cells of kernel support beyond the cells the pixels read).
// Each buffer keeps, for every value line (slot), the range [lo, hi) outside which the line is 0, so the passes
// skip the empty parts of the value axis (most of it when the range sigma is small); an empty line has
// lo >= hi. Skipping cells that are 0 on every side leaves every computed cell as it was.
template <typename I, typename E, typename R>
struct Image_filter_truncated<I, E, R>::Tile {
    struct Lines {
        Cell* cells;
        uint32_t* lo;
        uint32_t* hi;
    };
    uint64_t c0, c1, r0, r1;
    uint64_t X0, X1, Y0, Y1;
    Lines P;  // holds the cells; after blur_tile, the last pass
    Lines Q;  // the other pass buffer
    uint64_t ny() const { return Y1 - Y0; }
    size_t at(uint64_t i, uint64_t j) const { return size_t((i - X0) * ny() + (j - Y0)); }
};

namespace {
// tbb_blur_grid_t's pass: dst = ((src(c) + src(c)) + (src(c - step) + src(c + step))) * 0.25 over a run of
// Reals (cells are two packed Reals, value sum and weight sum alike), which vectorises.
// The neighbours are read through pointers to the lines before and after (always inside the grid): an index
// f - step would wrap around for f < step.
template <typename R>
inline void blurRun(R* dst, const R* src, size_t count, size_t step) {
    const R* before = src - step;
    const R* after = src + step;
    for (size_t f = 0; f < count; ++f) dst[f] = ((src[f] + src[f]) + (before[f] + after[f])) * R(0.25);
}

// The same four floats at a time (the build's -O2 does not vectorise loops of unknown length).
template <>
inline void blurRun<float>(float* dst, const float* src, size_t count, size_t step) {
    const __m128 quarter = _mm_set1_ps(0.25f);
    size_t f = 0;
    for (; f + 4 <= count; f += 4) {
        const __m128 c = _mm_loadu_ps(src + f);
        const __m128 n = _mm_add_ps(_mm_loadu_ps(src + f - step), _mm_loadu_ps(src + f + step));
        _mm_storeu_ps(dst + f, _mm_mul_ps(_mm_add_ps(_mm_add_ps(c, c), n), quarter));
    }
    const float* before = src - step;
    const float* after = src + step;
    for (; f < count; ++f) dst[f] = ((src[f] + src[f]) + (before[f] + after[f])) * 0.25f;
}

// A pass writes only cells that are interior on its axis; cells on the first or last index of an axis are 0
// in every buffer (no pixel lands there and no pass writes them), which the passes along the other axes keep.
// After a pass the valid range on its axis narrows by one cell at each end that is not a grid edge.
inline void narrow(uint64_t& lo, uint64_t& hi, uint64_t size) {
    if (lo > 0) ++lo;
    if (hi < size) --hi;
}
}  // namespace

// The six passes over whole lines, for short value axes where skipping empty cells does not pay.
template <typename I, typename E, typename R>
void Image_filter_truncated<I, E, R>::blur_dense(Tile& tile) const {
    const uint64_t gx = grid_size_x_, gy = grid_size_y_, gz = grid_size_z_;
    const size_t line = size_t(2 * gz);  // Reals of one value line
    const size_t ny = size_t(tile.ny());
    auto reals = [&](Cell* c, uint64_t i, uint64_t j) { return reinterpret_cast<R*>(c + tile.at(i, j) * gz); };
    Cell* src = tile.P.cells;
    Cell* dst = tile.Q.cells;
    uint64_t xl = tile.X0, xh = tile.X1, yl = tile.Y0, yh = tile.Y1;
    for (int pass = 0; pass < 2; ++pass) {
        narrow(xl, xh, gx);
        for (uint64_t i = xl; i < xh; ++i) {
            R* d = reals(dst, i, tile.Y0);
            if (i == 0 || i == gx - 1) std::memset(static_cast<void*>(d), 0, ny * line * sizeof(R));
            else blurRun(d, reals(src, i, tile.Y0), ny * line, ny * line);
        }
        std::swap(src, dst);
    }
    for (int pass = 0; pass < 2; ++pass) {
        narrow(yl, yh, gy);
        for (uint64_t i = xl; i < xh; ++i) {
            uint64_t lo = yl, hi = yh;
            if (lo == 0) {
                std::memset(static_cast<void*>(reals(dst, i, 0)), 0, line * sizeof(R));
                lo = 1;
            }
            if (hi == gy) {
                std::memset(static_cast<void*>(reals(dst, i, gy - 1)), 0, line * sizeof(R));
                hi = gy - 1;
            }
            if (lo < hi) blurRun(reals(dst, i, lo), reals(src, i, lo), size_t(hi - lo) * line, line);
        }
        std::swap(src, dst);
    }
    for (int pass = 0; pass < 2; ++pass) {
        for (uint64_t i = xl; i < xh; ++i)
            for (uint64_t j = yl; j < yh; ++j) {
                R* d = reals(dst, i, j);
                d[0] = d[1] = d[line - 2] = d[line - 1] = R(0);
                blurRun(d + 2, reals(src, i, j) + 2, line - 4, 2);
            }
        std::swap(src, dst);
    }
}

template <typename I, typename E, typename R>
void Image_filter_truncated<I, E, R>::blur_tile(Tile& tile, bool sparse) const {
    static_assert(sizeof(Cell) == 2 * sizeof(R), "cells are two packed Reals");
    using Lines = typename Tile::Lines;
    const uint64_t gx = grid_size_x_, gy = grid_size_y_, gz = grid_size_z_;
    const size_t ny = size_t(tile.ny());
    // Writes line `slot` of dst over [lo, hi) with `step` Reals between neighbours, zeroing what the line held
    // outside that range before.
    auto writeLine = [&](Lines& dst, const Lines& src, size_t slot, uint32_t lo, uint32_t hi, size_t step) {
        Cell* d = dst.cells + slot * gz;
        const uint32_t oldLo = dst.lo[slot], oldHi = dst.hi[slot];
        if (lo >= hi) lo = hi = uint32_t(gz);  // empty
        if (oldLo < oldHi) {
            const uint32_t a = std::min(oldHi, lo), b = std::max(oldLo, hi);
            if (oldLo < a) std::memset(static_cast<void*>(d + oldLo), 0, (a - oldLo) * sizeof(Cell));
            if (b < oldHi) std::memset(static_cast<void*>(d + b), 0, (oldHi - b) * sizeof(Cell));
        }
        if (lo < hi)
            blurRun(reinterpret_cast<R*>(d + lo), reinterpret_cast<const R*>(src.cells + slot * gz + lo),
                    size_t(hi - lo) * 2, step);
        dst.lo[slot] = lo;
        dst.hi[slot] = hi;
    };
    // A pass along x or y: the line's new range is the union of its own and its two neighbours' ranges.
    auto acrossLines = [&](Lines& dst, const Lines& src, size_t slot, size_t slotStep, bool edge) {
        uint32_t lo = uint32_t(gz), hi = 0;
        if (!edge)
            for (size_t s : {slot - slotStep, slot, slot + slotStep}) {
                lo = std::min(lo, src.lo[s]);
                hi = std::max(hi, src.hi[s]);
            }
        writeLine(dst, src, slot, lo, hi, slotStep * gz * 2);
    };
    Lines src = tile.P, dst = tile.Q;
    uint64_t xl = tile.X0, xh = tile.X1, yl = tile.Y0, yh = tile.Y1;
    if (!sparse) {
        blur_dense(tile);
        return;
    }
    // Two passes along x over every row of the tile.
    for (int pass = 0; pass < 2; ++pass) {
        narrow(xl, xh, gx);
        for (uint64_t i = xl; i < xh; ++i)
            for (uint64_t j = tile.Y0; j < tile.Y1; ++j)
                acrossLines(dst, src, tile.at(i, j), ny, i == 0 || i == gx - 1);
        std::swap(src, dst);
    }
    // Two passes along y over the columns the pixels read.
    for (int pass = 0; pass < 2; ++pass) {
        narrow(yl, yh, gy);
        for (uint64_t i = xl; i < xh; ++i)
            for (uint64_t j = yl; j < yh; ++j) acrossLines(dst, src, tile.at(i, j), 1, j == 0 || j == gy - 1);
        std::swap(src, dst);
    }
    // Two passes along z over the cells the pixels read: each line's range grows by one cell at each end
    // (never onto the first or last value cell).
    for (int pass = 0; pass < 2; ++pass) {
        for (uint64_t i = xl; i < xh; ++i)
            for (uint64_t j = yl; j < yh; ++j) {
                const size_t slot = tile.at(i, j);
                const uint32_t lo = src.lo[slot], hi = src.hi[slot];
                if (lo < hi)
                    writeLine(dst, src, slot, std::max<uint32_t>(1, lo - 1),
                              std::min<uint32_t>(uint32_t(gz) - 1, hi + 1), 2);
                else writeLine(dst, src, slot, 0, 0, 2);
            }
        std::swap(src, dst);
    }
    tile.P = src;
    tile.Q = dst;
}

namespace {

// process_result's four-pixel step for eight pixels in 256-bit registers (pixels 0-3 in the low halves, 4-7 in
// the high ones): lane by lane the same operations. rowL and rowU are the tile's cells (value, weight) of the
// row's lower and upper cell rows at column X0. Returns the first pixel not done: at x1 - x1 % 8 or at a group
// with a pixel on the top value cell, which the narrower forms take.
OV_WIDE uint64_t resultRowWide(const float* erow, float* orow, uint64_t x, uint64_t x1, const uint32_t* lowerX,
                               const uint32_t* upperX, const float* fracX, uint64_t X0, size_t sx, const float* rowL,
                               const float* rowU, float emin, float invR, uint64_t gz, float wy0, float wy1) {
    const __m256 one = _mm256_set1_ps(1.0f), two = _mm256_set1_ps(2.0f), zero = _mm256_setzero_ps();
    const __m256 lastZ = _mm256_set1_ps(float(gz - 1)), vmin = _mm256_set1_ps(emin), vinv = _mm256_set1_ps(invR);
    const __m256 vy0 = _mm256_set1_ps(wy0), vy1 = _mm256_set1_ps(wy1), topZ = _mm256_set1_ps(float(gz));
    const __m256 inf = _mm256_set1_ps(std::numeric_limits<float>::infinity()), sign = _mm256_set1_ps(-0.0f);
    for (; x + 8 <= x1; x += 8) {
        __m256 e = _mm256_loadu_ps(erow + x);
        e = _mm256_and_ps(e, _mm256_cmp_ps(e, e, _CMP_ORD_Q));  // NaN -> 0
        e = _mm256_andnot_ps(_mm256_cmp_ps(_mm256_andnot_ps(sign, e), inf, _CMP_EQ_OQ), e);  // +-infinity -> 0
        const __m256 pz = _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(e, vmin), vinv), two);
        const __m256 lzf = _mm256_min_ps(_mm256_round_ps(pz, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC), lastZ);
        if (_mm256_movemask_ps(_mm256_cmp_ps(_mm256_add_ps(lzf, one), topZ, _CMP_LT_OQ)) != 0xFF) break;
        alignas(32) float lzs[8];
        _mm256_store_ps(lzs, lzf);
        const __m256 wz1 = _mm256_sub_ps(pz, lzf), wz0 = _mm256_sub_ps(one, wz1);
        const __m256 wx1 = _mm256_loadu_ps(fracX + x), wx0 = _mm256_sub_ps(one, wx1);
        const __m256 a00 = _mm256_mul_ps(wx0, vy0), a10 = _mm256_mul_ps(wx1, vy0);
        const __m256 a01 = _mm256_mul_ps(wx0, vy1), a11 = _mm256_mul_ps(wx1, vy1);
        size_t offsets[8][2];  // pixel p's cells at (lower x, lz) and (upper x, lz), in floats from the row
#pragma GCC unroll 8
        for (int p = 0; p < 8; ++p) {
            const size_t lz = size_t(lzs[p]);
            offsets[p][0] = (size_t(lowerX[x + p] - X0) * sx + lz) * 2;
            offsets[p][1] = (size_t(upperX[x + p] - X0) * sx + lz) * 2;
        }
        const __m256 a[4] = {a00, a10, a01, a11};
        // Corner j of pixels l and l + 4 as (V, W at lz, V, W at lz + 1), four pixels transposed into V at lz,
        // W at lz, V at lz + 1, W at lz + 1; the corners at lz + 1 are added after all four at lz.
        __m256 V = zero, W = zero, upper[4][2];
#pragma GCC unroll 4
        for (int j = 0; j < 4; ++j) {
            const float* row = j < 2 ? rowL : rowU;
            __m256 c[4];
#pragma GCC unroll 4
            for (int l = 0; l < 4; ++l)
                c[l] = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_loadu_ps(row + offsets[l][j & 1])),
                                            _mm_loadu_ps(row + offsets[l + 4][j & 1]), 1);
            const __m256 t0 = _mm256_unpacklo_ps(c[0], c[1]), t1 = _mm256_unpacklo_ps(c[2], c[3]);
            const __m256 t2 = _mm256_unpackhi_ps(c[0], c[1]), t3 = _mm256_unpackhi_ps(c[2], c[3]);
            const __m256 w = _mm256_mul_ps(a[j], wz0);
            if (j == 0) {
                V = _mm256_mul_ps(w, _mm256_shuffle_ps(t0, t1, 0x44));
                W = _mm256_mul_ps(w, _mm256_shuffle_ps(t0, t1, 0xEE));
            } else {
                V = _mm256_add_ps(V, _mm256_mul_ps(w, _mm256_shuffle_ps(t0, t1, 0x44)));
                W = _mm256_add_ps(W, _mm256_mul_ps(w, _mm256_shuffle_ps(t0, t1, 0xEE)));
            }
            upper[j][0] = _mm256_shuffle_ps(t2, t3, 0x44);
            upper[j][1] = _mm256_shuffle_ps(t2, t3, 0xEE);
        }
#pragma GCC unroll 4
        for (int j = 0; j < 4; ++j) {
            const __m256 w = _mm256_mul_ps(a[j], wz1);
            V = _mm256_add_ps(V, _mm256_mul_ps(w, upper[j][0]));
            W = _mm256_add_ps(W, _mm256_mul_ps(w, upper[j][1]));
        }
        const __m256 q = _mm256_div_ps(V, W);
        _mm256_storeu_ps(orow + x, _mm256_and_ps(_mm256_min_ps(q, one), _mm256_cmp_ps(q, zero, _CMP_GT_OQ)));
    }
    return x;
}

}  // namespace

// tbb_process_result_t: the tile's output pixels from its last pass. V and W sum the eight corners in the order
// x fastest, then y, then z, each weight (wx * wy) * wz.
template <typename I, typename E, typename R>
void Image_filter_truncated<I, E, R>::process_result(const Tile& tile, const Tables& t, const E* edge) const {
    const uint64_t w = width_, h = height_, gz = grid_size_z_;
    const uint32_t* lx = t.lowerX.get();
    const uint32_t* ly = t.lowerY.get();
    const uint64_t x0 = uint64_t(std::lower_bound(lx, lx + w, tile.c0) - lx);
    const uint64_t x1 = uint64_t(std::lower_bound(lx, lx + w, tile.c1) - lx);
    const uint64_t y0 = uint64_t(std::lower_bound(ly, ly + h, tile.r0) - ly);
    const uint64_t y1 = uint64_t(std::lower_bound(ly, ly + h, tile.r1) - ly);
    const size_t sx = size_t(tile.ny() * gz);
    const R emin = edge_min_, invR = inv_range_sigma_;
    for (uint64_t y = y0; y < y1; ++y) {
        const Cell* rowL = tile.P.cells + tile.at(tile.X0, t.lowerY[y]) * gz;
        const Cell* rowU = tile.P.cells + tile.at(tile.X0, t.upperY[y]) * gz;
        const R wy1 = t.fracY[y], wy0 = R(1) - wy1;
        const E* erow = edge + y * w;
        I* orow = output_ + y * w;
        uint64_t x = x0;
        if constexpr (std::is_same_v<R, float> && std::is_same_v<I, float> && std::is_same_v<E, float>) {
            if (ov::OVWideLanes())
                x = resultRowWide(erow, orow, x, x1, t.lowerX.get(), t.upperX.get(), t.fracX.get(), tile.X0, sx,
                                  reinterpret_cast<const float*>(rowL), reinterpret_cast<const float*>(rowU), emin,
                                  invR, gz, wy0, wy1);
            // Four pixels at a time: the same operations lane by lane, with the cells gathered by hand.
            const __m128 one = _mm_set1_ps(1.0f), two = _mm_set1_ps(2.0f), zero = _mm_setzero_ps();
            const __m128 lastZ = _mm_set1_ps(float(gz - 1)), vmin = _mm_set1_ps(emin), vinv = _mm_set1_ps(invR);
            const __m128 vy0 = _mm_set1_ps(wy0), vy1 = _mm_set1_ps(wy1);
            for (; x + 4 <= x1; x += 4) {
                __m128 e = _mm_loadu_ps(erow + x);
                e = _mm_and_ps(e, _mm_cmpord_ps(e, e));  // NaN -> 0
                const __m128 inf = _mm_set1_ps(std::numeric_limits<float>::infinity());
                const __m128 mag = _mm_andnot_ps(_mm_set1_ps(-0.0f), e);
                e = _mm_andnot_ps(_mm_cmpeq_ps(mag, inf), e);  // +-infinity -> 0
                const __m128 pz = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(e, vmin), vinv), two);
                const __m128 lzf = _mm_min_ps(_mm_floor_ps(pz), lastZ);
                const __m128 wz1 = _mm_sub_ps(pz, lzf), wz0 = _mm_sub_ps(one, wz1);
                const __m128 wx1 = _mm_loadu_ps(t.fracX.get() + x), wx0 = _mm_sub_ps(one, wx1);
                const __m128 a00 = _mm_mul_ps(wx0, vy0), a10 = _mm_mul_ps(wx1, vy0);
                const __m128 a01 = _mm_mul_ps(wx0, vy1), a11 = _mm_mul_ps(wx1, vy1);
                alignas(16) float lzs[4];
                _mm_store_ps(lzs, lzf);
                // A corner's cells at lz and lz + 1 are adjacent: one load gives (V, W) at both. The top value
                // cell (whose upper neighbour is itself) never occurs for finite edges; such pixels take the
                // one-pixel form below.
                if (!(lzs[0] + 1.0f < float(gz) && lzs[1] + 1.0f < float(gz) && lzs[2] + 1.0f < float(gz) &&
                      lzs[3] + 1.0f < float(gz)))
                    break;
                // corner[j][l]: pixel l's corner j (00, 10, 01, 11) as (V at lz, W at lz, V at lz + 1, W ...).
                __m128 corner[4][4];
#pragma GCC unroll 4
                for (int l = 0; l < 4; ++l) {
                    const size_t lz = size_t(lzs[l]);
                    const size_t ox0 = size_t(t.lowerX[x + l] - tile.X0) * sx + lz;
                    const size_t ox1 = size_t(t.upperX[x + l] - tile.X0) * sx + lz;
                    corner[0][l] = _mm_loadu_ps(reinterpret_cast<const float*>(rowL + ox0));
                    corner[1][l] = _mm_loadu_ps(reinterpret_cast<const float*>(rowL + ox1));
                    corner[2][l] = _mm_loadu_ps(reinterpret_cast<const float*>(rowU + ox0));
                    corner[3][l] = _mm_loadu_ps(reinterpret_cast<const float*>(rowU + ox1));
                }
                // After the transpose corner[j] holds the four pixels' V at lz, W at lz, V at lz + 1, W at lz + 1.
                for (int j = 0; j < 4; ++j) _MM_TRANSPOSE4_PS(corner[j][0], corner[j][1], corner[j][2], corner[j][3]);
                const __m128 wts[8] = {_mm_mul_ps(a00, wz0), _mm_mul_ps(a10, wz0), _mm_mul_ps(a01, wz0),
                                       _mm_mul_ps(a11, wz0), _mm_mul_ps(a00, wz1), _mm_mul_ps(a10, wz1),
                                       _mm_mul_ps(a01, wz1), _mm_mul_ps(a11, wz1)};
                // Corners in the order x fastest, then y, then z.
                __m128 V = _mm_mul_ps(wts[0], corner[0][0]), W = _mm_mul_ps(wts[0], corner[0][1]);
#pragma GCC unroll 8
                for (int k = 1; k < 8; ++k) {
                    const int j = k & 3, up = (k >> 2) * 2;
                    V = _mm_add_ps(V, _mm_mul_ps(wts[k], corner[j][up]));
                    W = _mm_add_ps(W, _mm_mul_ps(wts[k], corner[j][up + 1]));
                }
                const __m128 q = _mm_div_ps(V, W);
                // q > 0 ? min(q, 1) : 0, with not-a-number going to 0 as in the scalar form.
                const __m128 clamped = _mm_and_ps(_mm_min_ps(q, one), _mm_cmpgt_ps(q, zero));
                _mm_storeu_ps(orow + x, clamped);
            }
        }
        for (; x < x1; ++x) {
            const R pz = (finiteOr0(R(erow[x])) - emin) * invR + R(2);
            const uint64_t lz = std::min<uint64_t>(uint64_t(std::floor(pz)), gz - 1);
            const size_t dz = lz + 1 < gz ? 1 : 0;
            const R wz1 = pz - R(lz), wz0 = R(1) - wz1;
            const R wx1 = t.fracX[x], wx0 = R(1) - wx1;
            const size_t ox0 = size_t(t.lowerX[x] - tile.X0) * sx + lz;
            const size_t ox1 = size_t(t.upperX[x] - tile.X0) * sx + lz;
            const Cell* c00 = rowL + ox0;  // (lower x, lower y)
            const Cell* c10 = rowL + ox1;  // (upper x, lower y)
            const Cell* c01 = rowU + ox0;
            const Cell* c11 = rowU + ox1;
            const R a00 = wx0 * wy0, a10 = wx1 * wy0, a01 = wx0 * wy1, a11 = wx1 * wy1;
            const R w0 = a00 * wz0, w1 = a10 * wz0, w2 = a01 * wz0, w3 = a11 * wz0;
            const R w4 = a00 * wz1, w5 = a10 * wz1, w6 = a01 * wz1, w7 = a11 * wz1;
            R V = w0 * c00[0].first;
            R W = w0 * c00[0].second;
            V += w1 * c10[0].first;
            W += w1 * c10[0].second;
            V += w2 * c01[0].first;
            W += w2 * c01[0].second;
            V += w3 * c11[0].first;
            W += w3 * c11[0].second;
            V += w4 * c00[dz].first;
            W += w4 * c00[dz].second;
            V += w5 * c10[dz].first;
            W += w5 * c10[dz].second;
            V += w6 * c01[dz].first;
            W += w6 * c01[dz].second;
            V += w7 * c11[dz].first;
            W += w7 * c11[dz].second;
            const R v = V / W;
            orow[x] = I(v > R(0) ? (v < R(1) ? v : R(1)) : R(0));
        }
    }
}

template <typename I, typename E, typename R>
bool Image_filter_truncated<I, E, R>::fast_LBF() {
    if (!image_ || !edge_image_ || !output_ || width_ == 0 || height_ == 0) return true;
    if (refusal_) return refuse(refusal_, image_);
    const uint64_t w = width_, h = height_, gx = grid_size_x_, gy = grid_size_y_, gz = grid_size_z_;
    Tables t;
    if (!t.make(w, h, inv_space_sigma_, gx, gy)) return refuse("its tables cannot be allocated", image_);

    // The whole grid is built once when it is small next to the image (at most one cell for eight pixels) and
    // fits the budget; otherwise every tile builds its own cells. Tiles that build their own cells add every pixel
    // within two cells of their edges again (at the structure effect's default sigmas nearly twice the pixels),
    // which costs more than the one barrier of a whole grid.
    const auto schedule = edgescratch::scheduleForTesting();
    const double cells = double(gx) * double(gy) * double(gz);
    const double budget = double(schedule.gridBudgetBytes ? schedule.gridBudgetBytes : kDefaultGridBudget);
    const bool shared = cells * sizeof(Cell) <= budget && cells <= double(w) * double(h) * 0.125;

    // Tile side in cells: two buffers of (T + 5)^2 value lines within about 4 MiB, and at least 128 tiles when
    // they copy from a whole grid (small tiles blur a little more around their edges but even out the threads'
    // shares), 32 when each builds its own cells (small tiles would add the pixels about their edges many times).
    uint64_t T = schedule.gridTileCells;
    if (T == 0) {
        const uint64_t cacheT = uint64_t(std::max(16.0, std::sqrt(262144.0 / double(gz)) - 5.0));
        const double tiles = shared ? 128.0 : 32.0;
        const uint64_t parallelT = uint64_t(std::max(4.0, std::sqrt(double(gx) * double(gy) / tiles)));
        T = std::min(cacheT, parallelT);
    }
    const double tileCells = double(T + 5) * double(T + 5) * double(gz);
    if (tileCells * sizeof(Cell) * 2 > double(kHardGridLimit)) return refuse("its grid would be too large", image_);

    // Tiles read pixels around the ones they write: work from a copy when writing over the input.
    const size_t planeBytes = size_t(w) * size_t(h);
    edgescratch::Array<I> imageCopy;
    edgescratch::Array<E> edgeCopy;
    const I* image = image_;
    const E* edge = edge_image_;
    if (!shared &&
        (overlaps(output_, image_, planeBytes * sizeof(I)) || overlaps(output_, edge_image_, planeBytes * sizeof(E)))) {
        imageCopy = edgescratch::Array<I>(planeBytes);
        if (!imageCopy) return refuse("a copy of its input cannot be allocated", image_);
        std::memcpy(imageCopy.get(), image_, planeBytes * sizeof(I));
        image = imageCopy.get();
        if (static_cast<const void*>(edge_image_) == static_cast<const void*>(image_)) {
            edge = reinterpret_cast<const E*>(image);
        } else {
            edgeCopy = edgescratch::Array<E>(planeBytes);
            if (!edgeCopy) return refuse("a copy of its edge plane cannot be allocated", image_);
            std::memcpy(edgeCopy.get(), edge_image_, planeBytes * sizeof(E));
            edge = edgeCopy.get();
        }
    }

    Array_3D<Cell> grid;
    if (shared) {
        grid = Array_3D<Cell>(int(gx), int(gy), int(gz));
        if (grid.empty()) return refuse("its grid cannot be allocated", image);
        build_grid(grid);  // shared mode never works from copies
    }

    // One pair of tile buffers per worker, all allocated before any output is written so that a failure can
    // still leave the input untouched.
    // Long value axes (small range sigmas) are mostly empty around any one pixel: track the occupied cells.
    const bool sparse = gz >= 32;
    const size_t workers = size_t(std::max(1, tbb::this_task_arena::max_concurrency()));
    const size_t slots = size_t((T + 5) * (T + 5));
    std::vector<edgescratch::Array<Cell>> buffers;
    std::vector<edgescratch::Array<uint32_t>> ranges;  // lo and hi of every line of every buffer
    buffers.reserve(2 * workers);
    ranges.reserve(4 * workers);
    for (size_t k = 0; k < 2 * workers; ++k) {
        buffers.emplace_back(size_t(tileCells), true);
        ranges.emplace_back(slots);
        ranges.emplace_back(slots);
        if (!buffers.back() || !ranges[2 * k] || !ranges[2 * k + 1])
            return refuse("its tile buffers cannot be allocated", image);
        std::fill(ranges[2 * k].get(), ranges[2 * k].get() + slots, uint32_t(gz));
        std::fill(ranges[2 * k + 1].get(), ranges[2 * k + 1].get() + slots, 0u);
    }
    std::vector<size_t> idle;  // pairs not in use
    for (size_t k = 0; k < workers; ++k) idle.push_back(2 * k);
    std::mutex idleLock;

    const uint64_t xTiles = (gx + T - 1) / T, yTiles = (gy + T - 1) / T;
    tbb::parallel_for(tbb::blocked_range<uint64_t>(0, xTiles * yTiles, 1), [&](const tbb::blocked_range<uint64_t>& r) {
        size_t which;
        {
            std::lock_guard<std::mutex> lock(idleLock);
            which = idle.back();
            idle.pop_back();
        }
        for (uint64_t k = r.begin(); k < r.end(); ++k) {
            Tile tile;
            tile.c0 = (k % xTiles) * T;
            tile.c1 = std::min(gx, tile.c0 + T);
            tile.r0 = (k / xTiles) * T;
            tile.r1 = std::min(gy, tile.r0 + T);
            tile.X0 = tile.c0 >= 2 ? tile.c0 - 2 : 0;
            tile.X1 = std::min(gx, tile.c1 + 3);
            tile.Y0 = tile.r0 >= 2 ? tile.r0 - 2 : 0;
            tile.Y1 = std::min(gy, tile.r1 + 3);
            tile.P = {buffers[which].get(), ranges[2 * which].get(), ranges[2 * which + 1].get()};
            tile.Q = {buffers[which + 1].get(), ranges[2 * which + 2].get(), ranges[2 * which + 3].get()};
            const uint64_t ny = tile.ny();
            const size_t used = size_t((tile.X1 - tile.X0) * ny);
            if (shared) {
                for (uint64_t i = tile.X0; i < tile.X1; ++i)
                    std::memcpy(static_cast<void*>(tile.P.cells + tile.at(i, tile.Y0) * gz),
                                &grid(int(i), int(tile.Y0), 0), size_t(ny * gz) * sizeof(Cell));
                std::fill(tile.P.lo, tile.P.lo + used, 0u);
                std::fill(tile.P.hi, tile.P.hi + used, uint32_t(gz));
            } else if (!sparse) {
                std::memset(static_cast<void*>(tile.P.cells), 0, used * gz * sizeof(Cell));
                splat(tile.P.cells, ny, tile.X0, tile.Y0, tile.X0, tile.X1, tile.Y0, tile.Y1, t, image, edge, nullptr,
                      nullptr);
            } else {
                for (size_t slot = 0; slot < slots; ++slot) {  // empty the cells the last tile left
                    if (tile.P.lo[slot] < tile.P.hi[slot])
                        std::memset(static_cast<void*>(tile.P.cells + slot * gz + tile.P.lo[slot]), 0,
                                    (tile.P.hi[slot] - tile.P.lo[slot]) * sizeof(Cell));
                    tile.P.lo[slot] = uint32_t(gz);
                    tile.P.hi[slot] = 0;
                }
                splat(tile.P.cells, ny, tile.X0, tile.Y0, tile.X0, tile.X1, tile.Y0, tile.Y1, t, image, edge, tile.P.lo,
                      tile.P.hi);
            }
            blur_tile(tile, sparse);
            process_result(tile, t, edge);
        }
        std::lock_guard<std::mutex> lock(idleLock);
        idle.push_back(which);
    });
    return true;
}

template class Image_filter_truncated<float, float, float>;

}  // namespace ov

bool ov::truncatedKernelBilateralGrayInRange(const float* input, float* output, uint64_t width, uint64_t height,
                                             float space_sigma, float range_sigma, float lowest, float highest) {
    const float range[2] = {lowest, highest};
    Image_filter_truncated<float, float, float> filter(input, input, width, height, space_sigma, range_sigma, output,
                                                       range);
    return filter.fast_LBF();
}

bool ov::truncatedKernelBilateralGray(const float* input, float* output, uint64_t width, uint64_t height,
                                      float space_sigma, float range_sigma) {
    Image_filter_truncated<float, float, float> filter(input, input, width, height, space_sigma, range_sigma, output);
    return filter.fast_LBF();
}

void truncated_kernel_bf_gray(const float* input, float* output, uint64_t width, uint64_t height, float space_sigma,
                              float range_sigma) {
    ov::truncatedKernelBilateralGray(input, output, width, height, space_sigma, range_sigma);
}
