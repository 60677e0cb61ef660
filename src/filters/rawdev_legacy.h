// The older fixed-point development of linear camera images: exposure through a 16-bit curve, and white balance
// from a temperature with a camera matrix, highlight handling and a gamma curve with a linear toe. Nothing in
// the pipeline calls it; the live pre-filter has functions of the same names with other contracts, so these
// live in their own namespace. Images are ARGBFFFF, developed in place, rows in parallel; A is never changed.
#pragma once
#include <cstddef>
#include <cstdint>

#include "foundation/CamData.h"

namespace legacy {

// Channel multipliers in 16.16 fixed point for white at kelvin with green divided by green, through the camera's
// cam_rgb and daylight multipliers, the largest 65535 x 65535 / rgbMax; scale (when given) receives the
// normalising factor floor(65535 / largest relative multiplier).
void GetWBFromTemp(int64_t multipliers[3], int64_t* scale, ov::CamData cam, float kelvin, float green);

// Fills curve with a soft exposure table for gain16 (16.16 fixed point; at most 65536 is the identity) followed
// by a gamma of exponent derived from gamma with a linear toe below linear (linear 1 means no gamma).
void BuildEVGammaCurve(int64_t gain16, uint16_t curve[65536], float linear, float gamma);

// Exposure by ev stops: negative values scale, positive ones go through the soft exposure table.
// Keeps its curve between calls; calls are serialised.
void ApplyExposure(float* image, size_t width, size_t height, float ev);

// White balance to kelvin and green, camera matrix, exposure by ev with highlight restoration in LCh (ev at most
// 0) or compression (ev above 0), and the gamma curve. Keeps its curve and multipliers between calls, rebuilt
// when their inputs change; calls are serialised.
void ApplyExposureWB(float* image, size_t width, size_t height, float ev, float kelvin, float green, ov::CamData cam);

// out = the 16.16 colour matrix of the last ApplyExposureWB set-up applied to in, divided by 65536, negative
// results 0.
void apply_matrix(const int64_t in[3], int64_t out[3]);

// CIE LCh (hue in radians) of a 16-bit linear sRGB colour.
void rgb_to_cielch(const int64_t rgb[3], float lch[3]);

}  // namespace legacy
