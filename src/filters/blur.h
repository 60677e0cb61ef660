// Gaussian blurs of ARGBFFFF images and PlanarF planes, the edge masks built on them, and a second-difference
// edge filter.
#pragma once
#include <cstddef>

// Two 3 by 3 gradient kernels, row by row (rows dy = -1, 0, +1; columns dx = -1, 0, +1): horizontal, then
// vertical.
extern const float kernelTable[18];

// dst = Gaussian blur of src, all four channels, edges extended. The kernel side is 2 ceil(sigma) + 1 and its
// weights are exp(-(e d / sigma)^2), normalised. dst and src must differ. A sigma that is not a finite value
// above 0 (or is beyond 65536) is refused: dst receives a copy of src and the first refusal is logged.
void NWFX_GaussianBlurARGBFFFF(float* dst, const float* src, int width, int height, float sigma);

// The same on a PlanarF plane.
void NWFX_GaussianBlurF(float* dst, const float* src, int width, int height, float sigma);

// dst = edge mask of src: R = G = B = the mask value, A = 1. Source first; dst and src must differ.
void NWFX_MakeEdgesMaskARGBFFFF(const float* src, float* dst, size_t width, size_t height, float amount);

// dst = edge mask of the plane src. Source first; dst and src must differ.
void NWFX_MakeEdgesMaskPlanarF(const float* src, float* dst, size_t width, size_t height, float amount);

// dst = src convolved with (0, 1, 0 / -1, 0, -1 / 0, 1, 0), all four channels, edges extended.
void NWFX_EdgesARGBFFFF(float* dst, const float* src, int width, int height);
