// Two edge-preserving smoothing filters of 8-bit interleaved images done by CImg: the patch-based blur and the
// anisotropic (structure-tensor) blur; offered by the library, called by nothing.
#pragma once
#include <cstdint>

// Both filter the caller's buffer in place. The buffer is interleaved (channel fastest, rows tightly packed);
// it is copied into CImg's planar layout, filtered there and copied back. A null buffer, a width, height or
// channel count below 1, or a failure inside CImg leaves the buffer untouched (failures are logged).

// Patch-based blur of a 3-channel buffer: spatial sigma sigma_s, patch-distance sigma sigma_p, 3 by 3 patches
// looked up over a 4-pixel neighbourhood, no smoothness term, the fast approximation.
void NWFX_BlurPatch_CImg(uint8_t* buffer, int width, int height, float sigma_s, float sigma_p);

// Anisotropic blur of a buffer of `channels` channels with the given amplitude: sharpness 0.7, anisotropy 0.6,
// alpha 0.6, sigma 1.1, dl 0.8, da 30, Gaussian precision 2, nearest-neighbour interpolation, the fast
// approximation.
void NWFX_BlurAnisotropic_CImg(uint8_t* buffer, int width, int height, int channels, float amplitude);
