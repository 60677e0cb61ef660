// Channel permutes, clipping, the exact float power and scaling warps of ARGBFFFF images.
// Buffers, flags, error codes and the shared rules are those of vimage.h; what differs is said per function.
#pragma once
#include <cstddef>
#include <cstdint>

#include "vimage/vimage.h"

namespace ov::vimage {

// dest lane i = src lane permuteMap[i] for every pixel (map entries 0..3). dest may be src.
Error PermuteChannels_ARGBFFFF(const Buffer* src, const Buffer* dest, const uint8_t permuteMap[4], Flags flags);

// dest = src clamped to [minFloat, maxFloat]; NaN becomes minFloat. dest may be src.
Error Clip_PlanarF(const Buffer* src, const Buffer* dest, float maxFloat, float minFloat, Flags flags);

// dest = powf(src, power) for every float of a PlanarF view (an ARGBFFFF image is a plane four times as wide).
// The result is the float nearest the exact power (what powf gives up to its last-bit rounding): a double-
// precision core (a table and binomial series for |power| <= 3, log2/exp2 tables otherwise) whose error is far
// below half a float step, so only near-halfway cases can round differently. Zero, negative, subnormal, infinite and NaN inputs and out-of-range results take powf itself.
// dest may be src.
Error Pow_PlanarF(const Buffer* src, const Buffer* dest, float power, Flags flags);

// The same over a flat array of count floats (dst may be src), split over TBB.
void PowArray(float* dst, const float* src, size_t count, float power);
// One value, bit-identical to PowArray.
float PowExact(float x, float power);

// The power and the warp have wide forms (OVWideLanes) that give the portable forms' results bit for bit.

// Affine transform (a, b, c, d, tx, ty) taking a source point (u, v) to (a u + c v + tx, b u + d v + ty), both
// measured from the lower-left corner of their image in pixels.
struct AffineTransform {
    float a, b, c, d, tx, ty;
};

// Warps the whole src into dest under the transform. Only axis-aligned transforms (b = c = 0, a and d
// positive) are supported; others answer kInvalidParameter. kEdgeExtend is required (samples outside src read
// the nearest edge pixel); a background fill answers kInvalidEdgeStyle. With kHighQualityResampling the kernel
// is a Lanczos-3 windowed sinc, otherwise a triangle (linear) kernel; both are widened by the reduction factor
// when reducing, so every source pixel counts. Each output pixel is sampled at its centre. Results are not
// clamped (the windowed sinc can overshoot). tempBuffer is ignored. dest must not overlap src.
Error AffineWarp_ARGBFFFF(const Buffer* src, const Buffer* dest, void* tempBuffer, const AffineTransform* transform,
                          const float backColor[4], Flags flags);

}  // namespace ov::vimage
