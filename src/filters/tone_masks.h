// Shadow lift and highlight compression driven by blurred luminance masks, and an 8-bit local-contrast filter;
// offered by the library, called by no effect. Luma here is 0.2989 R + 0.587 G + 0.114 B.
#pragma once

// Lifts shadows by a soft-light blend with a blurred inverted-luma mask (radius (int)(width x 2 radius x 0.0375)),
// then stretches contrast about 0.5 by 0.15 amount + 1; negative amounts darken. dst and src must differ.
void NWFX_LightenShadowsF(float* dst, const float* src, int width, int height, float amount, float radius);

// Compresses (amount < 0) or lifts (amount > 0) bright areas by a blurred mask of (luma - 0.6) / 0.6. Without a
// reference image A is kept from src; with one, the amount-below-0 curve is weighted by the reference's luma,
// amount 0 copies src and otherwise A receives the mask. dst must differ from src and reference.
void NWFX_DarkenHighlightsF(float* dst, const float* src, const float* reference, int width, int height, float amount,
                            float radius);

// Local contrast in 8 bits: an overlay of each pixel with its high-pass against a box blur of side about
// width / 20, limited to mid-range differences and scaled by amount; A becomes 1. dst and src must differ.
void NWFX_ClarityF(float* dst, const float* src, int width, int height, float amount);
