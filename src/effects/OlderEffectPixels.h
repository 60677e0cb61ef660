// Colour model, four-pixel lanes, an exponential, picture scale and image checks shared by the older effects
// (whites and blacks, grain, histogram equalisation, detail, micro structure, tonal map).
#pragma once
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "effects/EffectSupport.h"
#include "engine/OVImage.h"
#include "engine/OVPreprocessor.h"

namespace ov::fx {

// Four lanes of floats (one SSE register) through GCC vector extensions. Each operation acts lane by lane with
// the IEEE rounding of the scalar operation, so a lane computes bit for bit what the scalar expression computes.
typedef float v4f __attribute__((vector_size(16)));
typedef int32_t v4i __attribute__((vector_size(16)));
typedef uint32_t v4u __attribute__((vector_size(16)));

// Clamp to 0..1 lane by lane; NaN stays NaN, as in the scalar clamp01.
inline v4f clamp01(v4f v) {
    const v4f zero = {0.0f, 0.0f, 0.0f, 0.0f}, one = {1.0f, 1.0f, 1.0f, 1.0f};
    const v4f upper = v > one ? one : v;
    return v < zero ? zero : upper;
}

// Luma and chroma of an RGB value, in single precision, summed left to right (T is float or v4f).
template <class T>
struct YCbCrOf {
    T y, cb, cr;
};
using YCbCr = YCbCrOf<float>;

template <class T>
inline YCbCrOf<T> toYCbCr(T r, T g, T b) {
    return {0.299f * r + 0.587f * g + 0.114f * b, -0.1687f * r - 0.3313f * g + 0.5f * b,
            0.5f * r - 0.4187f * g - 0.0813f * b};
}

// R, G, B rebuilt from a new luma and the old chroma, each clamped to 0..1.
template <class T>
inline void fromYCbCr(T y, T cb, T cr, T* r, T* g, T* b) {
    *r = clamp01(y + 1.402f * cr);
    *g = clamp01(y - 0.34414f * cb - 0.71414f * cr);
    *b = clamp01(y + 1.772f * cb);
}

inline void fromYCbCr(float y, float cb, float cr, float* rgb) { fromYCbCr(y, cb, cr, rgb, rgb + 1, rgb + 2); }

// Four ARGBFFFF pixels split into lanes.
struct Quad {
    v4f a, r, g, b;
};

// The first `count` (1..4) pixels at p; the lanes past them read as 0.
inline Quad loadQuad(const float* p, size_t count = 4) {
    float buffer[16] = {};
    if (count < 4) {
        std::memcpy(buffer, p, count * 16);
        p = buffer;
    }
    v4f p0, p1, p2, p3;
    std::memcpy(&p0, p, 16);
    std::memcpy(&p1, p + 4, 16);
    std::memcpy(&p2, p + 8, 16);
    std::memcpy(&p3, p + 12, 16);
    const v4i lo = {0, 4, 1, 5}, hi = {2, 6, 3, 7}, first = {0, 1, 4, 5}, second = {2, 3, 6, 7};
    const v4f ar01 = __builtin_shuffle(p0, p1, lo), ar23 = __builtin_shuffle(p2, p3, lo);
    const v4f gb01 = __builtin_shuffle(p0, p1, hi), gb23 = __builtin_shuffle(p2, p3, hi);
    return {__builtin_shuffle(ar01, ar23, first), __builtin_shuffle(ar01, ar23, second),
            __builtin_shuffle(gb01, gb23, first), __builtin_shuffle(gb01, gb23, second)};
}

// Writes the first `count` (1..4) pixels of q to p.
inline void storeQuad(float* p, const Quad& q, size_t count = 4) {
    const v4i lo = {0, 4, 1, 5}, hi = {2, 6, 3, 7}, first = {0, 1, 4, 5}, second = {2, 3, 6, 7};
    const v4f ar01 = __builtin_shuffle(q.a, q.r, lo), gb01 = __builtin_shuffle(q.g, q.b, lo);
    const v4f ar23 = __builtin_shuffle(q.a, q.r, hi), gb23 = __builtin_shuffle(q.g, q.b, hi);
    const v4f px[4] = {__builtin_shuffle(ar01, gb01, first), __builtin_shuffle(ar01, gb01, second),
                       __builtin_shuffle(ar23, gb23, first), __builtin_shuffle(ar23, gb23, second)};
    std::memcpy(p, px, count * 16);
}

// The first `count` (1..4) floats of a plane at p; the lanes past them read as 0.
inline v4f loadPlane(const float* p, size_t count = 4) {
    v4f v = {0.0f, 0.0f, 0.0f, 0.0f};
    std::memcpy(&v, p, count * 4);
    return v;
}

// fn(x, count) for x = 0, 4, 8, ... below width, count being 4 except for the last, shorter group of a row.
template <class Fn>
inline void forEachQuad(size_t width, Fn&& fn) {
    size_t x = 0;
    for (; x + 4 <= width; x += 4) fn(x, size_t(4));
    if (x < width) fn(x, width - x);
}

// exp(x) lane by lane for x <= 0, to about one unit in the last place: x is split as n ln 2 + r (n the nearest
// integer to x / ln 2, ln 2 in two parts), exp(r) a degree-7 polynomial, times 2^n built from the exponent bits.
// Below -87.3 (where the result leaves the normal range) the result is that of -87.3, about 1e-38. NaN stays NaN.
inline v4f expNonPositive(v4f x) {
    const v4f lowest = {-87.3f, -87.3f, -87.3f, -87.3f};
    x = x < lowest ? lowest : x;
    const v4f shift = {12582912.0f, 12582912.0f, 12582912.0f, 12582912.0f};  // 1.5 x 2^23: rounds to an integer
    const v4f zero = {0.0f, 0.0f, 0.0f, 0.0f};
    v4f n = (x * 1.44269504088896341f + shift) - shift;
    n = n == n ? n : zero;  // NaN: any exponent will do, the polynomial is NaN
    const v4f r = (x - n * 0.693359375f) - n * -2.12194440e-4f;
    v4f p = 1.9875691500e-4f * r + 1.3981999507e-3f;
    p = p * r + 8.3334519073e-3f;
    p = p * r + 4.1665795894e-2f;
    p = p * r + 1.6666665459e-1f;
    p = p * r + 5.0000001201e-1f;
    p = p * (r * r) + r + 1.0f;
    const v4u bits = v4u(__builtin_convertvector(n, v4i) + 127) << 23;
    v4f scale;
    std::memcpy(&scale, &bits, 16);
    return p * scale;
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
