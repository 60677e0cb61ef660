// Bilateral grid: fast approximate edge-preserving smoothing of one gray plane, and its helpers.
//
// Planes are PlanarF (width x height floats, rows one after another) with values meant to lie in 0..1. Every
// operation clamps an input value to [0, 1] before using it; a value that is not a number counts as 0, so no
// input can address a cell outside the grid. Source comes first, as in the other edge-preserving gray filters.
// Threads: the splat, blur and slice split their work over TBB; each cell and pixel is computed exactly as the
// serial pixel-by-pixel order computes it, so results do not depend on the number of threads.
#pragma once
#include <cstdint>

// The grid record. Cell (x, y, z) is grid[x + cells_x * (y + cells_y * z)].
struct dt_bilateral_t {
    int32_t cells_x;
    int32_t cells_y;
    int32_t cells_z;
    int32_t width;
    int32_t height;
    float spatial_step;  // pixels per cell on both spatial axes
    float range_step;    // value units per cell
    float* grid;         // cells_x * cells_y * cells_z floats, zero when made
};

// A new zeroed grid for a width x height plane: cells_x = clamp(round(width / sigma_s), 4, 900) + 1 (cells_y
// likewise), cells_z = clamp(round(1 / sigma_r), 4, 50) + 1; a quotient that is not a number counts as 4.
// Returns nullptr for a negative size or when the record or its grid cannot be allocated.
dt_bilateral_t* dt_bilateral_init(int width, int height, float sigma_s, float sigma_r);

// Adds every pixel of in (width x height of the record) as density 100 / spatial_step^2 spread trilinearly
// over the eight cells around it. Does not clear the grid first.
void dt_bilateral_splat(dt_bilateral_t* b, const float* in);

// Blurs the grid along x and y with the binomial 1 4 6 4 1 / 16 and replaces every z line by its smoothed
// derivative 0.25 (u[k+1] - u[k-1]) + 0.125 (u[k+2] - u[k-2]); cells outside the grid count as 0.
void dt_bilateral_blur(dt_bilateral_t* b);

// out = max(0, L + detail * range_step * -0.04 * D), L the clamped input value and D the trilinear
// interpolation of the grid at the pixel. out may be in.
void dt_bilateral_slice(const dt_bilateral_t* b, const float* in, float* out, float detail);

// Like dt_bilateral_slice but out = max(0, out + norm * D): in only places each pixel on the value axis.
void dt_bilateral_slice_to_output(const dt_bilateral_t* b, const float* in, float* out, float detail);

// Releases the grid and the record; nullptr is ignored.
void dt_bilateral_free(dt_bilateral_t* b);

// Bytes of a grid sized as dt_bilateral_init does, but with cells_z from 100 / sigma_r (values spanning 0..100).
uint64_t dt_bilateral_memory_use(int width, int height, float sigma_s, float sigma_r);
uint64_t dt_bilateral_singlebuffer_size(int width, int height, float sigma_s, float sigma_r);

// Smooths in into out (init, splat, blur, slice with detail -1, free); out may be in. When the grid cannot be
// allocated the call logs it and out receives an unchanged copy of in. A zero or negative size does nothing.
void dt_bilateral_gray(const float* in, float* out, int width, int height, float sigma_s, float sigma_r);

namespace ov {
// dt_bilateral_gray that tells whether it filtered (false: the grid could not be allocated, out a copy of in).
bool bilateralGridGray(const float* in, float* out, int width, int height, float sigma_s, float sigma_r);
}  // namespace ov

// values[0 .. count) *= factor, in place.
void NW_MultiplyVectorF(float* values, uint64_t count, float factor);

// Median filter of a histogram in place: entry i becomes the median (upper middle for even windows) of the
// original entries max(0, i - r) .. min(count, i + r) - 1 with r = (int)ceilf(fraction * count). A radius
// below 1 (or a fraction that is not a number) leaves the histogram unchanged.
void filter_histogram(int32_t* histogram, int count, float fraction);
