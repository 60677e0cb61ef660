// Per-value helpers of the library that no effect calls: binarisation, a grey plane and an empty blend entry.
#pragma once
#include <cstddef>

// Every value of the ARGBFFFF image (all four lanes) becomes lo below threshold, else hi; lo = 0 and hi = 1
// when highIsOne, the other way round otherwise. dst may be src.
void NWFX_Binarization(float* dst, const float* src, int width, int height, bool highIsOne, float threshold);

// One float a pixel: (R + G + B) x 0.333 of the ARGBFFFF source.
void rgbaToGrayscale(float* dst, const float* src, size_t width, size_t height);

// Reserved blend entry point: returns at once and touches nothing.
void NWFX_BlendImage(float* dst, const float* src, int width, int height);
