// Unsharp masks (a float box mean and an 8-bit box blur) and the focus mask; offered by the library, called by
// no effect.
#pragma once

// dst = clamp(s + amount (s - b), 0, 1) in R, G and B with b the k by k box mean of src (k = size, made odd by
// adding 1), edges extended; A = clamp(source A, 0, 1). dst and src must differ.
void NWFX_UnsharpMaskF(float* dst, const float* src, int width, int height, int size, float amount);

// The same with the blur of NWFX_BoxBlur_ARGBFFFF (through 8 bits).
void NWFX_UnsharpMaskF_2(float* dst, const float* src, int width, int height, int size, float amount);

// Marks smooth areas: grey (R + G + B) x 0.333 filtered by a 3 by 3 high-pass and a Laplacian, Gaussian-blurred
// with sigma 5; where that is below threshold the mask is 1, else 0. dst = (A, R (1 - amount) mask amount, G, B)
// of the source pixel. dst and src must differ.
void NWFX_FocusMask(float* dst, const float* src, int width, int height, float ignored, float threshold, float amount);
