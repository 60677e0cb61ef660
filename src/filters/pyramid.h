// Gray detail pyramid: level 0 is the luma of a colour image, each further level an edge-preserving smoothing of
// the level below it, made by the bilateral grid or by the truncated-kernel filter.
//
// levels is the caller's array of plane pointers, one a level. A null entry is computed (its plane allocated
// here, width * height floats, released by the caller with std::free); a non-null entry is taken as valid.
// Entry k >= 1 of the sigma arrays makes level k from level k - 1 (entry 0 is never read). Luma is
// (R * 0.299 + G * 0.587) + B * 0.114 in single precision, not clamped. use_grid non-zero selects dt_bilateral_gray,
// zero truncated_kernel_bf_gray. When a plane cannot be allocated (or the size is outside the entry point's
// range) the call logs it and returns, leaving that level and the ones above it as they were (null when new).
// A level the filter refuses or cannot filter is logged and holds a copy of the level below, so a caller never
// meets a null level that could be allocated. Re-entrant for distinct level arrays.
#pragma once
#include <cstdint>

// ARGBFFFF source (lanes R, G, B read). Only null levels are computed, so a level above one computed in this
// call is kept as it was.
void split_color_image_to_gray_details_f(const float* src, float** levels, const float* spatial_sigmas,
                                         const float* range_sigmas, uint64_t level_count, uint64_t width,
                                         uint64_t height, int use_grid);

// ARGB8888 source (bytes R, G, B read); luma scaled by 0.00392156886 (1/255 in single precision). Level 0 is
// computed only when null, every level above it on every call. width * height must fit in a signed 32-bit int.
void split_color_image_to_gray_details(const uint8_t* src, float** levels, const float* spatial_sigmas,
                                       const float* range_sigmas, int level_count, int width, int height, int use_grid);

namespace ov {
// The 8-bit entry point, telling whether every level was allocated and smoothed.
bool splitColorImageToGrayDetails8(const uint8_t* src, float** levels, const float* spatial_sigmas,
                                   const float* range_sigmas, int level_count, int width, int height, int use_grid);
}  // namespace ov
