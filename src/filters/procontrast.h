// The pro-contrast pixel operation: contrast raised or moved separately in highlights, midtones and shadows.
#pragma once
#include <cstdint>

// For every pixel of the ARGBFFFF images (source first), pushes R, G and B away from each band's pivot and mixes
// the three bands by smooth weights of the pixel's brightness L = (R + G + B) / 3. h, m, s are the band amounts
// and offH, offM, offS the band offsets, each in 0..1. Lane A of dst is never written; dst may be src. Results
// are not clamped. The band weights' exponentials are the floats nearest the exact values, which expf misses
// by one step in a few values of 10000.
void proContrast(const float* src, float* dst, uint64_t width, uint64_t height, float h, float offH, float m,
                 float offM, float s, float offS);

// The same operation row by row: the bands are worked out once, then rows [y0, y1) of the images (width pixels a
// row, rows packed) are rendered on each call.
class ProContrastRows {
public:
    ProContrastRows(float h, float offH, float m, float offM, float s, float offS);
    void operator()(const float* src, float* dst, uint64_t width, uint64_t y0, uint64_t y1) const;

private:
    float pivots_[3], gains_[3];  // highlights, midtones, shadows
};
