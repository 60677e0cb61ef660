// Box means with running sums (float ARGBFFFF and PlanarF, 8-bit over any strides), the three-box approximate
// Gaussian, and the box blur that goes through 8 bits.
#pragma once
#include <cstdint>

// Windows are (2 radiusY + 1) rows by (2 radiusX + 1) columns; coordinates outside the image are clamped to the
// nearest edge, so every window holds exactly that many samples. Float sums are kept in double, so the means
// do not drift along rows or down columns. A radius below 0 or above 2^20 is refused: the output is a copy of
// the input and the first refusal is logged. A width or height below 1 writes nothing.

// dst = box mean of src over (2 radius + 1)^2 pixels, all four channels; dst must not be src.
void NWFX_FastBlurARGBFFFF(float* dst, const float* src, int width, int height, int radius);

// The same for the output columns x0 to x1 - 1 only (x0 and x1 are clamped to 0..width).
void NWFX_FastBlurColumnARGBFFFF(float* dst, const float* src, int width, int height, int radius, int x0, int x1);

// dst = box mean of the plane over (2 radius + 1)^2 pixels; dst may be src.
void NWFX_FastBlurPlanarF(float* dst, float* src, int width, int height, int radius);

// Three box passes of radius (int)(radius x 0.39f); dst may be src.
void NWFX_FastGaussianBlurPlanarF(float* dst, float* src, int width, int height, int radius);

namespace ov {
// NWFX_FastGaussianBlurPlanarF from src into dst through the caller's scratch plane of width x height floats,
// which may be src (whose values are then lost); dst must differ from both. The same passes and results,
// without a plane of its own or the in-place form's final copy.
void FastGaussianBlurPlanarFWithScratch(float* dst, const float* src, float* scratch, int width, int height,
                                        int radius);
}  // namespace ov

// dst = integer box mean (truncated) over (2 radiusY + 1) rows by (2 radiusX + 1) columns of 8-bit samples
// addressed by row and pixel strides in bytes. dst must not overlap src. scratch (width integers) is accepted
// for compatibility; rows run in parallel bands, each with column sums of its own.
void fast_blur(const uint8_t* src, uint8_t* dst, int width, int height, int srcRowStride, int dstRowStride,
               int srcPixelStride, int dstPixelStride, int radiusY, int radiusX, int* scratch);

// fast_blur of bytes 1, 2 and 3 (R, G, B) of each 4-byte ARGB pixel; byte 0 (A) of dst is not written.
void fast_blur_argb(const uint8_t* src, uint8_t* dst, int width, int height, int srcRowStride, int dstRowStride,
                    int radiusY, int radiusX);

// Box blur through 8 bits with an odd kernel side (size, or size + 1 when even); A of dst becomes 1 and every
// value is a multiple of 1/255. A size of 0 copies src; a negative size or one of 32767 and above is refused as
// a copy. dst and src must differ.
void NWFX_BoxBlur_ARGBFFFF(float* dst, const float* src, int width, int height, int size);
