// Self-guided filter: edge-preserving smoothing from box means of the image and of its square.
//
// With I the source, r = (int)radius and mean() the box mean over the (2r + 1)^2 window with edge pixels
// repeated (running sums kept in double, as the box blurs keep them; a mean is float(sum / count)):
// var = mean(I * I) - mean(I)^2, a = var / (var + eps^2), b = mean(I) - a mean(I), and the output is
// mean(a) I + mean(b), each lane on its own, the pixel steps in single precision.
//
// Schedule: both box means and the pixel steps run fused, tile by tile, each tile streaming down its rows with
// its own running sums (plus the halo the two means need), so the only scratch is a few rows per tile and no
// full-size temporary is made. The tile geometry depends on the image size and radius only, so results do not
// depend on the number of threads; other tile sizes agree to within a float rounding step.
// Where var + eps^2 is exactly 0 (a constant lane with eps 0, or lane A of a constant alpha) a is taken as 0,
// so that lane comes out as its local mean instead of 0 / 0. A radius below 1 or not a number counts as 0.
// dst must not overlap src. A zero size does nothing.
#pragma once
#include <cstdint>
#include <functional>

// ARGBFFFF: lanes A, R, G, B filtered independently; eps^2 is added for R, G and B and 0 for A.
void guided_filter_argb(const float* src, float* dst, uint64_t width, uint64_t height, float radius, float epsilon);

// PlanarF.
void guided_filter_gray(const float* src, float* dst, uint64_t width, uint64_t height, float radius, float epsilon);

namespace ov {
// guided_filter_argb that hands each finished stretch of output (row y, columns [x0, x1)) to `rowsDone` on the
// thread that wrote it, while it is still in cache, so a per-pixel step after the filter needs no pass of its
// own. Each pixel is handed over once, after its final value is written, and the filter reads dst no more; if
// the scratch cannot be allocated, dst becomes a copy of src and then every row is handed over (again) whole.
using GuidedRowsDone = std::function<void(uint64_t y, uint64_t x0, uint64_t x1)>;
void guidedFilterArgbRows(const float* src, float* dst, uint64_t width, uint64_t height, float radius, float epsilon,
                          const GuidedRowsDone& rowsDone);
}  // namespace ov
