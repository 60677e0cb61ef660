// Colour model, picture scale and image checks shared by the older effects (whites and blacks, grain, histogram
// equalisation, detail, micro structure, tonal map).
#pragma once
#include <climits>
#include <cmath>
#include <cstddef>

#include "effects/EffectPixels.h"
#include "engine/OVImage.h"
#include "engine/OVPreprocessor.h"

namespace ov::fx {

// Luma and chroma of an RGB value, in single precision, summed left to right.
struct YCbCr {
    float y, cb, cr;
};

inline YCbCr toYCbCr(float r, float g, float b) {
    return {0.299f * r + 0.587f * g + 0.114f * b, -0.1687f * r - 0.3313f * g + 0.5f * b,
            0.5f * r - 0.4187f * g - 0.0813f * b};
}

// R, G, B rebuilt from a new luma and the old chroma, each clamped to 0..1, into rgb[0..2].
inline void fromYCbCr(float y, float cb, float cr, float* rgb) {
    rgb[0] = clamp01(y + 1.402f * cr);
    rgb[1] = clamp01(y - 0.34414f * cb - 0.71414f * cr);
    rgb[2] = clamp01(y + 1.772f * cb);
}

// z = the whole picture's width over the crop's width (double division, used in single precision): distances
// scale with it so that a zoomed preview looks like the export. 1 without a preprocessor or without a usable
// size, so that a stray crop never turns a radius into NaN or infinity.
inline float pictureScale(const OVPreprocessor* preprocessor) {
    if (!preprocessor) return 1.0f;
    const double z = preprocessor->originalSize().width / preprocessor->cropRect().size.width;
    return std::isfinite(z) && z > 0.0 ? float(z) : 1.0f;
}

// True when input and output hold packed pixels of one size that the int-sized filters can take: the image
// filters address rows as width * 4 floats, and their sizes are ints.
inline bool filterableImages(const OVImageRef& input, const OVImageRef& output) {
    if (!sameSizeWithPixels(input, output)) return false;
    const uint64_t w = input->imageWidth(), h = input->imageHeight();
    return w > 0 && h > 0 && w <= uint64_t(INT_MAX) && h <= uint64_t(INT_MAX) && input->bytesPerRow() == w * 16 &&
           output->bytesPerRow() == w * 16;
}

}  // namespace ov::fx
