// Bilateral grid: fast approximate edge-preserving smoothing of one gray plane, and its helpers.
//
// Planes are PlanarF (width x height floats, rows one after another) with values meant to lie in 0..1. Every
// operation clamps an input value to [0, 1] before using it; a value that is not a number counts as 0, so no
// input can address a cell outside the grid. Source comes first, as in the other edge-preserving gray filters.
// Threads: the splat, blur and slice split their work over TBB; each cell and pixel is computed exactly as the
// serial pixel-by-pixel order computes it, so results do not depend on the number of threads (the one splat that
// sums in another order, bilateralGridSplatRowsBanded, says so and still does not depend on them).
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

// The grid record. Cell (x, y, z) is grid[x + cells_x * (y + cells_y * z)].
struct dt_bilateral_t {
    int32_t cells_x;
    int32_t cells_y;
    int32_t cells_z;
    int32_t width;
    int32_t height;
    float spatial_step;  // pixels per cell on both spatial axes
    float range_step;  // value units per cell
    float* grid;  // cells_x * cells_y * cells_z floats, zero when made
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

// Writes pixels [i0, i1) of row j of a plane into dst (i1 - i0 floats). May be called for a row more than once
// and from several threads at once.
using BilateralGridRowFn = std::function<void(size_t j, size_t i0, size_t i1, float* dst)>;

// dt_bilateral_gray without the whole grid, for planes whose grid is larger than the plane (small sigmas): the
// grid is made, blurred and read band by band of grid rows in blocks that stay in cache, so no grid-sized
// memory is touched. in gives the input rows (called with whole rows, each row possibly more than once); out
// (width x height) receives exactly what dt_bilateral_gray writes and must not be where the rows come from.
// When scratch cannot be had the call logs it, out receives the input unchanged and the result is false.
bool bilateralGridGrayBands(const BilateralGridRowFn& in, float* out, int width, int height, float sigma_s,
                            float sigma_r);

// Working memory that successive bilateralGridGrayBands calls can share (the levels of one picture, one after
// another, never at once): the first call takes it, later ones reuse it when it is large enough, so their pages
// are not mapped and cleared again. Freed with the object.
class BilateralGridBandScratch {
public:
    BilateralGridBandScratch() = default;
    ~BilateralGridBandScratch();
    BilateralGridBandScratch(const BilateralGridBandScratch&) = delete;
    BilateralGridBandScratch& operator=(const BilateralGridBandScratch&) = delete;
    // At least floats floats (contents unspecified); nullptr when they cannot be had.
    float* take(size_t floats);

private:
    float* data_ = nullptr;
    size_t floats_ = 0;
};

// The same for a plane held whole (width x height floats): its rows are read where they are, without copies.
// out must not overlap in. scratch, when given, lends its memory (see above).
bool bilateralGridGrayBands(const float* in, float* out, int width, int height, float sigma_s, float sigma_r,
                            BilateralGridBandScratch* scratch = nullptr);

// Levels made one from another: outs[0] from in, outs[k] from outs[k - 1], each as bilateralGridGrayBands makes it
// with sigma_s[k] and sigma_r[k]. When the levels' grids are worked alike (same steps and reach), a level's bands
// start as soon as the rows they read are done rather than after the whole level before; rowsDone, when given,
// is then called with each range of rows [j0, j1) as soon as those rows are final on every level (each row once,
// from several threads at once, while other rows are still being made). Otherwise it is not called: every row is
// final when the call returns. makeInput, when given, writes rows [j0, j1) of in, which hold nothing before: it
// is called for each row once (ranges from several threads at once) before any level reads the row. The planes
// must not overlap. False when some level could not be filtered (that level then a copy of the one below, as
// above).
bool bilateralGridGrayBandsLevels(const float* in, float* const* outs, size_t levels, int width, int height,
                                  const float* sigma_s, const float* sigma_r,
                                  BilateralGridBandScratch* scratch = nullptr,
                                  const std::function<void(size_t, size_t)>& rowsDone = nullptr,
                                  const std::function<void(size_t, size_t)>& makeInput = nullptr);

// Cells of the grid dt_bilateral_init makes for these arguments that a splat and bilateralGridBlurSplatted can
// make non-zero (the others are never touched): how much memory a grid really takes.
uint64_t bilateralGridReachedCells(int width, int height, float sigma_s, float sigma_r);

// dt_bilateral_splat of a plane that is never held whole: its rows are made on demand, segment by segment.
// The same cells as dt_bilateral_splat of the whole plane.
void bilateralGridSplatRows(dt_bilateral_t* b, const BilateralGridRowFn& rowSegment);

// bilateralGridSplatRows for small grids (up to 65536 cells) split by pixel rows instead: bands of 64 rows, each
// splatted into a grid of its own, then added into the grid one after another in band order. The result depends
// on the size alone, never on the number of threads, but each cell's sum is made in another order than one
// serial pass makes it (the bands' partial sums are added), so it may differ from dt_bilateral_splat in the
// last bits. A plane of at most 64 rows, and a larger grid, get exactly the serial sums.
void bilateralGridSplatRowsBanded(dt_bilateral_t* b, const BilateralGridRowFn& rowSegment);

// dt_bilateral_blur of a grid that was all zero before its splats: only the cells that the splat can reach and
// the two cells beyond them along x and y are worked (the rest are zero and stay so). The same cells as
// dt_bilateral_blur for such a grid, often in far less time: small planes get grids mostly beyond their pixels.
void bilateralGridBlurSplatted(dt_bilateral_t* b);

// dt_bilateral_slice one row at a time, for planes that are made band by band: the same value for each pixel.
// The grid must outlive the slicer and stay unchanged while it is used.
class BilateralGridSlicer {
public:
    BilateralGridSlicer(const dt_bilateral_t* b, float detail);
    // Row j (below the grid's height) of the plane: out[i] from in[i], width floats; out may be in.
    void row(size_t j, const float* in, float* out) const;
    // Pixels [i0, i1) of row j: in[k] and out[k] are pixel i0 + k.
    void segment(size_t j, size_t i0, size_t i1, const float* in, float* out) const;
    // Rows [y0, y1): in and out point at row y0, rows of width floats one after another.
    void rows(size_t y0, size_t y1, const float* in, float* out) const;

private:
    const dt_bilateral_t* b_;
    float norm_ = 0.0f, invR_ = 0.0f, invS_ = 0.0f;
    std::vector<int32_t> xBase_;
    std::vector<float> xFrac_;
};
}  // namespace ov

// values[0 .. count) *= factor, in place.
void NW_MultiplyVectorF(float* values, uint64_t count, float factor);

// Median filter of a histogram in place: entry i becomes the median (upper middle for even windows) of the
// original entries max(0, i - r) .. min(count, i + r) - 1 with r = (int)ceilf(fraction * count). A radius
// below 1 (or a fraction that is not a number) leaves the histogram unchanged.
void filter_histogram(int32_t* histogram, int count, float fraction);
