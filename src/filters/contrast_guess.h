// Contrast statistics of ARGBFFFF images (local, global, clipped share) and the automatic pro-contrast guess.
#pragma once

// The result and settings of a pro-contrast guess: nine floats, passed by value, in this order.
struct ProContrastGuess {
    float contrast;  // the local contrast the settings reach
    float extra1;  // carried through unchanged
    float extra2;  // carried through unchanged
    float h;  // highlights amount
    float m;  // midtones amount
    float s;  // shadows amount
    float offH;  // highlights offset
    float offM;  // midtones offset
    float offS;  // shadows offset
};

// Root-mean-square brightness gradient (Y = 0.299 R + 0.587 G + 0.114 B, 3 by 3 weighted differences, edges
// clamped). 0 for a flat image and for an empty size.
float getImageContrastFFFF(const float* data, int width, int height);

// The local contrast of a 2 by 2 summary of the grey plane smoothed by the truncated-kernel filter (spatial
// sigma width / 2, range sigma 0.2). A side of 1 repeats its single row or column in both halves.
float getImageGlobalContrastFFFF(const float* data, int width, int height);

// Share of pixels with R, G or B at most 0.01 or at least 0.99; 0 for an empty size.
float getImageClampingRateFFFF(const float* data, int width, int height);

// Sweeps the highlights offset (with highlights amount 1), then the midtones offset (midtones amount 1), rendering
// each trial with proContrast into dst, and keeps the settings whose contrast comes nearest each phase's target.
// dst (width x height pixels) holds the last trial afterwards; src is not changed. Returns start for an empty
// size.
ProContrastGuess makeGuess(const float* src, float* dst, int width, int height, ProContrastGuess start);
