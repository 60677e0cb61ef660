// Truncated-kernel bilateral filter: grid sizing, banded build, blur and result.
#include "filters/truncated_kernel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <limits>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>

#include "foundation/OVLog.h"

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

// The two grid arrays of one band stay within this many bytes unless the schedule says otherwise.
constexpr size_t kDefaultGridBudget = size_t(256) << 20;
// A band of the fewest rows that still does not fit in this many bytes is refused.
constexpr size_t kHardGridLimit = size_t(2) << 30;
// Grid axes longer than this are refused before any size arithmetic can overflow.
constexpr float kMaxAxisCells = float(1u << 30);

bool overlaps(const void* a, const void* b, size_t bytes) {
    const auto pa = reinterpret_cast<uintptr_t>(a), pb = reinterpret_cast<uintptr_t>(b);
    return pa < pb + bytes && pb < pa + bytes;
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
                                                         uint64_t height, R space_sigma, R range_sigma, I* output)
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
    const MinMax mm = tbb::parallel_reduce(
        tbb::blocked_range<uint64_t>(0, n, 1 << 16), MinMax{finiteOr0(R(edge_image[0])), finiteOr0(R(edge_image[0]))},
        [&](const tbb::blocked_range<uint64_t>& r, MinMax m) {
            for (uint64_t i = r.begin(); i < r.end(); ++i) {
                const R v = finiteOr0(R(edge_image[i]));
                m.lo = std::min(m.lo, v);
                m.hi = std::max(m.hi, v);
            }
            return m;
        },
        [](MinMax a, MinMax b) { return MinMax{std::min(a.lo, b.lo), std::max(a.hi, b.hi)}; });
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
void Image_filter_truncated<I, E, R>::refuse(const char* why) const {
    OVLog("truncated_kernel_bf_gray: %s (%llux%llu, space sigma %g, range sigma %g); output left unfiltered", why,
          (unsigned long long)width_, (unsigned long long)height_, double(space_sigma_), double(range_sigma_));
    if (output_ != reinterpret_cast<const I*>(image_))
        std::memmove(output_, image_, size_t(width_) * size_t(height_) * sizeof(I));
}

template <typename I, typename E, typename R>
void Image_filter_truncated<I, E, R>::build_grid(Array_3D<Cell>& grid, uint64_t first_cell_row) const {
    if (refusal_ || !image_ || width_ == 0 || height_ == 0) return;
    Tables t;
    if (grid.empty() || !t.make(width_, height_, inv_space_sigma_, grid_size_x_, grid_size_y_)) return;
    build_band(grid, first_cell_row, t, image_, edge_image_);
}

template <typename I, typename E, typename R>
void Image_filter_truncated<I, E, R>::build_band(Array_3D<Cell>& grid, uint64_t first_cell_row, const Tables& t,
                                                 const I* image, const E* edge) const {
    const uint64_t w = width_, h = height_, gz = grid_size_z_;
    const uint64_t lastRow = first_cell_row + uint64_t(grid.y_size) - 1;
    // Image rows and columns are non-decreasing in their nearest cells, so each block of cells owns one
    // rectangle of pixels; the tasks write disjoint cells and every cell receives its pixels row by row.
    const uint64_t block = std::max<uint64_t>(1, uint64_t(std::ceil(R(128) / space_sigma_)));
    const uint64_t xBlocks = (grid_size_x_ + block - 1) / block;
    const uint64_t yBlocks = (uint64_t(grid.y_size) + block - 1) / block;
    const uint32_t* nx = t.nearestX.get();
    const uint32_t* ny = t.nearestY.get();
    auto firstColumnAtLeast = [&](uint64_t c) { return uint64_t(std::lower_bound(nx, nx + w, c) - nx); };
    auto firstRowAtLeast = [&](uint64_t c) { return uint64_t(std::lower_bound(ny, ny + h, c) - ny); };
    const R emin = edge_min_, invR = inv_range_sigma_;
    // tbb_build_grid_t: one task a block of cells.
    tbb::parallel_for(tbb::blocked_range<uint64_t>(0, xBlocks * yBlocks, 1), [&](const tbb::blocked_range<uint64_t>& r) {
        for (uint64_t t = r.begin(); t < r.end(); ++t) {
            const uint64_t cx0 = (t % xBlocks) * block, cx1 = std::min(grid_size_x_, cx0 + block);
            const uint64_t cy0 = first_cell_row + (t / xBlocks) * block;
            const uint64_t cy1 = std::min(lastRow + 1, cy0 + block);
            const uint64_t x0 = firstColumnAtLeast(cx0), x1 = firstColumnAtLeast(cx1);
            const uint64_t y0 = firstRowAtLeast(cy0), y1 = firstRowAtLeast(cy1);
            if (x0 >= x1) continue;
            for (uint64_t y = y0; y < y1; ++y) {
                const int j = int(ny[y] - first_cell_row);
                const I* irow = image + y * w;
                const E* erow = edge + y * w;
                for (uint64_t x = x0; x < x1; ++x) {
                    const R e = finiteOr0(R(erow[x]));
                    uint64_t cz = uint64_t(std::floor((e - emin) * invR + R(0.5))) + 2;
                    cz = std::min(cz, gz - 2);
                    Cell& c = grid(int(nx[x]), j, int(cz));
                    c.first += finiteOr0(R(irow[x]));
                    c.second += R(1);
                }
            }
        }
    });
}

// tbb_blur_grid_t: one pass of ((b(c) + b(c)) + (b(c - step) + b(c + step))) * 0.25 into every interior cell.
// Cells are pairs of Real laid out contiguously, so a pass over a run of cells is the same arithmetic on a run
// of Reals, which vectorises.
namespace {
template <typename R>
inline void blurRun(R* dst, const R* src, size_t count, size_t step) {
    for (size_t f = 0; f < count; ++f) dst[f] = ((src[f] + src[f]) + (src[f - step] + src[f + step])) * R(0.25);
}
}  // namespace

template <typename I, typename E, typename R>
void Image_filter_truncated<I, E, R>::blur_band(Array_3D<Cell>& grid, Array_3D<Cell>& buffer,
                                                uint64_t first_cell_row) const {
    static_assert(sizeof(Cell) == 2 * sizeof(R), "cells are two packed Reals");
    const size_t gx = size_t(grid.x_size), n = size_t(grid.y_size), gz = size_t(grid.z_size);
    const uint64_t gy = grid_size_y_;
    // Local rows that are interior rows of the whole grid; the y passes also skip the band's own first and last
    // rows, whose outer neighbours belong to other bands (their results are never read).
    const size_t rowLo = first_cell_row == 0 ? 1 : 0;
    const size_t rowHi = std::min<uint64_t>(n - 1, gy - 2 - first_cell_row);  // inclusive
    const size_t yLo = std::max<size_t>(rowLo, 1), yHi = n >= 3 ? std::min(rowHi, n - 2) : 0;
    const size_t run = 2 * (gz - 2);  // Reals of one line's interior cells
    R* A = reinterpret_cast<R*>(grid.data());
    R* B = reinterpret_cast<R*>(buffer.data());
    auto at = [&](R* base, size_t i, size_t j) { return base + 2 * ((i * n + j) * gz + 1); };
    auto xPass = [&](R* dst, R* src) {
        tbb::parallel_for(tbb::blocked_range<size_t>(1, gx - 1), [&](const tbb::blocked_range<size_t>& r) {
            for (size_t i = r.begin(); i < r.end(); ++i)
                for (size_t j = rowLo; j <= rowHi; ++j) blurRun(at(dst, i, j), at(src, i, j), run, 2 * n * gz);
        });
    };
    xPass(B, A);
    xPass(A, B);
    // y and z passes never leave an x slice: run the four of them slice by slice.
    tbb::parallel_for(tbb::blocked_range<size_t>(1, gx - 1), [&](const tbb::blocked_range<size_t>& r) {
        for (size_t i = r.begin(); i < r.end(); ++i) {
            for (int pass = 0; pass < 2; ++pass) {
                R* dst = pass == 0 ? B : A;
                R* src = pass == 0 ? A : B;
                for (size_t j = yLo; j <= yHi; ++j) blurRun(at(dst, i, j), at(src, i, j), run, 2 * gz);
            }
            for (int pass = 0; pass < 2; ++pass) {
                R* dst = pass == 0 ? B : A;
                R* src = pass == 0 ? A : B;
                for (size_t j = rowLo; j <= rowHi; ++j) blurRun(at(dst, i, j), at(src, i, j), run, 2);
            }
        }
    });
}

// tbb_process_result_t: every output pixel of rows [y0, y1) from the band grid (which holds the last pass).
template <typename I, typename E, typename R>
void Image_filter_truncated<I, E, R>::process_result(const Array_3D<Cell>& grid, uint64_t first_cell_row,
                                                     const Tables& t, uint64_t y0, uint64_t y1,
                                                     const E* edge) const {
    const uint64_t w = width_, gz = grid_size_z_;
    const size_t n = size_t(grid.y_size), zs = size_t(grid.z_size);
    const size_t sx = n * zs, sy = zs;  // strides of one cell step along x and y
    const Cell* cells = grid.data();
    const R emin = edge_min_, invR = inv_range_sigma_;
    tbb::parallel_for(tbb::blocked_range<uint64_t>(y0, y1), [&](const tbb::blocked_range<uint64_t>& r) {
        for (uint64_t y = r.begin(); y < r.end(); ++y) {
            const size_t ly = size_t(t.lowerY[y] - first_cell_row), uy = size_t(t.upperY[y] - first_cell_row);
            const R fy = t.fracY[y];
            const E* erow = edge + y * w;
            I* orow = output_ + y * w;
            for (uint64_t x = 0; x < w; ++x) {
                const R pz = (finiteOr0(R(erow[x])) - emin) * invR + R(2);
                const uint64_t lz = std::min<uint64_t>(uint64_t(std::floor(pz)), gz - 1);
                const uint64_t uz = std::min<uint64_t>(lz + 1, gz - 1);
                const R fz = pz - R(lz);
                const R fx = t.fracX[x];
                const size_t lx = t.lowerX[x], ux = t.upperX[x];
                const R wx[2] = {R(1) - fx, fx}, wy[2] = {R(1) - fy, fy}, wz[2] = {R(1) - fz, fz};
                const size_t ix[2] = {lx * sx, ux * sx}, iy[2] = {ly * sy, uy * sy}, iz[2] = {size_t(lz), size_t(uz)};
                R V = 0, W = 0;
                for (int c = 0; c < 8; ++c) {
                    const int a = c & 1, b = (c >> 1) & 1, d = c >> 2;
                    const R wgt = (wx[a] * wy[b]) * wz[d];
                    const Cell& cell = cells[ix[a] + iy[b] + iz[d]];
                    V += wgt * cell.first;
                    W += wgt * cell.second;
                }
                const R v = V / W;
                orow[x] = I(v > R(0) ? (v < R(1) ? v : R(1)) : R(0));
            }
        }
    });
}

template <typename I, typename E, typename R>
void Image_filter_truncated<I, E, R>::fast_LBF() {
    if (!image_ || !edge_image_ || !output_ || width_ == 0 || height_ == 0) return;
    if (refusal_) return refuse(refusal_);
    const uint64_t w = width_, h = height_, gx = grid_size_x_, gy = grid_size_y_, gz = grid_size_z_;
    Tables t;
    if (!t.make(w, h, inv_space_sigma_, gx, gy)) return refuse("its tables cannot be allocated");

    // Bands of output rows whose cell rows, with two rows of kernel support on each side, fit the budget.
    const size_t configured = edgescratch::scheduleForTesting().gridBudgetBytes;
    const size_t budget = configured ? configured : kDefaultGridBudget;
    const double rowBytes = double(gx) * double(gz) * double(sizeof(Cell)) * 2.0;
    const uint64_t minRows = std::min<uint64_t>(gy, 6);
    if (rowBytes * double(minRows) > double(kHardGridLimit)) return refuse("its grid would be too large");
    const uint64_t maxRows = std::max<uint64_t>(minRows, uint64_t(double(budget) / rowBytes));
    auto bandFirst = [&](uint64_t y) { return t.lowerY[y] >= 2 ? uint64_t(t.lowerY[y]) - 2 : 0; };
    auto bandLast = [&](uint64_t y) { return std::min<uint64_t>(gy - 1, uint64_t(t.upperY[y]) + 2); };

    struct Band {
        uint64_t y0, y1, g0, g1;
    };
    std::vector<Band> bands;
    uint64_t widest = 0;
    for (uint64_t y0 = 0; y0 < h;) {
        const uint64_t g0 = bandFirst(y0);
        uint64_t y1 = y0 + 1;
        if (gy <= maxRows) {
            y1 = h;
        } else {
            // upperY is non-decreasing: find the last row whose band still fits.
            const uint32_t* up = t.upperY.get();
            const uint64_t limit = g0 + maxRows - 1;  // last cell row allowed
            // rows y with upperY[y] + 2 <= limit
            const uint64_t fits = limit >= 2 ? uint64_t(std::upper_bound(up + y0, up + h, uint32_t(std::min<uint64_t>(
                                                   limit - 2, UINT32_MAX))) - up)
                                             : y0;
            y1 = std::max(y0 + 1, fits);
        }
        const uint64_t g1 = bandLast(y1 - 1);
        bands.push_back(Band{y0, y1, g0, g1});
        widest = std::max(widest, g1 - g0 + 1);
        y0 = y1;
    }

    // With several bands, later bands read rows that earlier ones have written: work from a copy.
    const size_t planeBytes = size_t(w) * size_t(h);
    edgescratch::Array<I> imageCopy;
    edgescratch::Array<E> edgeCopy;
    const I* image = image_;
    const E* edge = edge_image_;
    if (bands.size() > 1) {
        if (overlaps(output_, image_, planeBytes * sizeof(I)) || overlaps(output_, edge_image_, planeBytes * sizeof(E))) {
            imageCopy = edgescratch::Array<I>(planeBytes);
            if (!imageCopy) return refuse("a copy of its input cannot be allocated");
            std::memcpy(imageCopy.get(), image_, planeBytes * sizeof(I));
            image = imageCopy.get();
            if (static_cast<const void*>(edge_image_) == static_cast<const void*>(image_)) {
                edge = reinterpret_cast<const E*>(image);
            } else {
                edgeCopy = edgescratch::Array<E>(planeBytes);
                if (!edgeCopy) return refuse("a copy of its edge plane cannot be allocated");
                std::memcpy(edgeCopy.get(), edge_image_, planeBytes * sizeof(E));
                edge = edgeCopy.get();
            }
        }
    }

    Array_3D<Cell> grid{int(gx), int(widest), int(gz)};
    Array_3D<Cell> buffer{int(gx), int(widest), int(gz)};
    if (grid.empty() || buffer.empty()) return refuse("its grid cannot be allocated");

    for (size_t bi = 0; bi < bands.size(); ++bi) {
        const Band& b = bands[bi];
        const int rows = int(b.g1 - b.g0 + 1);
        if (bi > 0) {
            std::memset(static_cast<void*>(grid.data()), 0, grid.size() * sizeof(Cell));
            std::memset(static_cast<void*>(buffer.data()), 0, buffer.size() * sizeof(Cell));
        }
        grid.y_size = buffer.y_size = rows;
        build_band(grid, b.g0, t, image, edge);
        blur_band(grid, buffer, b.g0);
        process_result(grid, b.g0, t, b.y0, b.y1, edge);
    }
}

template class Image_filter_truncated<float, float, float>;

}  // namespace ov

void truncated_kernel_bf_gray(const float* input, float* output, uint64_t width, uint64_t height, float space_sigma,
                              float range_sigma) {
    ov::Image_filter_truncated<float, float, float> filter(input, input, width, height, space_sigma, range_sigma,
                                                           output);
    filter.fast_LBF();
}
