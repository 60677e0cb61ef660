// The micro-sharpness effect: slider maps, the change rule, and the sharpening of the brightness against its blur.
#include "effects/Sharpen.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>

#include <immintrin.h>

#include "effects/EffectSupport.h"
#include "filters/blur.h"
#include "foundation/OVLog.h"
#include "foundation/OVWideLanes.h"
#include "vimage/WidePixels.h"

namespace ov {

namespace {

using fx::BandHalos;

struct Strengths {
    float amount, dehaloStrength, dehaloLimit;
};

// One pixel: source s, brightness l, blurred brightness bl, mask m, into o (o may be s).
inline void sharpenPixel(const float* s, float l, float bl, float m, float* o, const Strengths& k) {
    const float R = s[1], G = s[2], B = s[3];
    const float Y = std::min(1.0f, l);
    const float Yb = std::min(1.0f, bl);
    const float delta = Y - Yb;
    const float hd = fx::clamp01(std::fabs(16.0f * delta) * k.dehaloStrength);
    const float d1 = delta * (1.0f - hd);
    float d2 = d1;
    if (d1 > 0.0f) {
        // ln of a value up to 1 is at most 0, which the clamp turns into 0.
        const float lg = d1 > 1.0f ? fx::clamp01(std::log(d1) / 10.0f) : 0.0f;
        d2 = d1 + k.dehaloLimit * (lg - d1);
    }
    const float Yn = fx::clamp01(Y * (1.0f + k.amount * d2));
    const float Cb = -0.1687f * R - 0.3313f * G + 0.5f * B;
    const float Cr = 0.5f * R - 0.4187f * G - 0.0813f * B;
    const float Rn = Yn + 1.402f * Cr;
    const float Gn = Yn - 0.34414f * Cb - 0.71414f * Cr;
    const float Bn = Yn + 1.772f * Cb;
    o[0] = 1.0f;
    o[1] = fx::clamp01(R + (Rn - R) * m);
    o[2] = fx::clamp01(G + (Gn - G) * m);
    o[3] = fx::clamp01(B + (Bn - B) * m);
}

OV_WIDE_INLINE __m256 unitWide(__m256 v) {
    return _mm256_min_ps(_mm256_set1_ps(1.0f), _mm256_max_ps(_mm256_setzero_ps(), v));
}

using widepixels::joinPixels;
using widepixels::splitPixels;

OV_WIDE_INLINE __m256 mul(float k, __m256 v) { return _mm256_mul_ps(_mm256_set1_ps(k), v); }

// Brightness of pixels [0, w) of a row into out, eight at a time where the processor has 256-bit registers;
// returns the pixels done. The same single-precision steps as fx::luma().
OV_WIDE size_t lumaRowWide(const float* s, float* out, size_t w) {
    const __m256i back = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    size_t x = 0;
    for (; x + 8 <= w; x += 8) {
        __m256 A, R, G, B;
        splitPixels(s + 4 * x, A, R, G, B);
        const __m256 y = _mm256_add_ps(_mm256_add_ps(mul(fx::kLumaR, R), mul(fx::kLumaG, G)), mul(fx::kLumaB, B));
        _mm256_storeu_ps(out + x, _mm256_permutevar8x32_ps(y, back));
    }
    return x;
}

// sharpenPixel eight pixels at a time where the processor has 256-bit registers, lane by lane the same steps;
// the rare lanes that need a logarithm take it one by one. Returns the pixels done.
OV_WIDE size_t sharpenRowWide(const float* s, const float* l, const float* bl, const float* mr, float* o, size_t w,
                              const Strengths& k) {
    const __m256i order = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    const __m256 one = _mm256_set1_ps(1.0f), zero = _mm256_setzero_ps();
    size_t x = 0;
    for (; x + 8 <= w; x += 8) {
        __m256 A, R, G, B;
        splitPixels(s + 4 * x, A, R, G, B);
        const __m256 Y = _mm256_min_ps(_mm256_permutevar8x32_ps(_mm256_loadu_ps(l + x), order), one);
        const __m256 Yb = _mm256_min_ps(_mm256_permutevar8x32_ps(_mm256_loadu_ps(bl + x), order), one);
        const __m256 m = _mm256_permutevar8x32_ps(_mm256_loadu_ps(mr + x), order);
        const __m256 delta = _mm256_sub_ps(Y, Yb);
        const __m256 magnitude = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), mul(16.0f, delta));
        const __m256 hd = unitWide(_mm256_mul_ps(magnitude, _mm256_set1_ps(k.dehaloStrength)));
        const __m256 d1 = _mm256_mul_ps(delta, _mm256_sub_ps(one, hd));
        __m256 lg = zero;
        const __m256 needLog = _mm256_cmp_ps(d1, one, _CMP_GT_OQ);
        if (_mm256_movemask_ps(needLog)) {
            alignas(32) float v[8];
            _mm256_store_ps(v, d1);
            for (float& d : v) d = d > 1.0f ? fx::clamp01(std::log(d) / 10.0f) : 0.0f;
            lg = _mm256_load_ps(v);
        }
        const __m256 damped = _mm256_add_ps(d1, _mm256_mul_ps(_mm256_set1_ps(k.dehaloLimit), _mm256_sub_ps(lg, d1)));
        const __m256 d2 = _mm256_blendv_ps(d1, damped, _mm256_cmp_ps(d1, zero, _CMP_GT_OQ));
        const __m256 Yn = unitWide(_mm256_mul_ps(Y, _mm256_add_ps(one, _mm256_mul_ps(_mm256_set1_ps(k.amount), d2))));
        const __m256 Cb = _mm256_add_ps(_mm256_sub_ps(mul(-0.1687f, R), mul(0.3313f, G)), mul(0.5f, B));
        const __m256 Cr = _mm256_sub_ps(_mm256_sub_ps(mul(0.5f, R), mul(0.4187f, G)), mul(0.0813f, B));
        const __m256 Rn = _mm256_add_ps(Yn, mul(1.402f, Cr));
        const __m256 Gn = _mm256_sub_ps(_mm256_sub_ps(Yn, mul(0.34414f, Cb)), mul(0.71414f, Cr));
        const __m256 Bn = _mm256_add_ps(Yn, mul(1.772f, Cb));
        joinPixels(o + 4 * x, one, unitWide(_mm256_add_ps(R, _mm256_mul_ps(_mm256_sub_ps(Rn, R), m))),
                   unitWide(_mm256_add_ps(G, _mm256_mul_ps(_mm256_sub_ps(Gn, G), m))),
                   unitWide(_mm256_add_ps(B, _mm256_mul_ps(_mm256_sub_ps(Bn, B), m))));
    }
    return x;
}

// Rows [y0, y1) as a flat area leaves them (mask 0): the source clamped, A = 1. What a band gets when its planes
// cannot be allocated.
void writeUnsharpened(const float* src, float* dst, size_t w, size_t y0, size_t y1) {
    for (size_t y = y0; y < y1; ++y) {
        const float* s = src + y * w * 4;
        float* o = dst + y * w * 4;
        for (size_t x = 0; x < w; ++x) {
            o[4 * x] = 1.0f;
            for (size_t c = 1; c < 4; ++c) o[4 * x + c] = fx::clamp01(s[4 * x + c]);
        }
    }
}

}  // namespace

float OVSharpenAmount(float value) { return value * 0.16f; }

float OVSharpenRadius(float value) {
    const float x = value * 0.01f;
    return x <= 0.5f ? 0.200000048f * x + 0.5f : 1.8f * (x - 0.5f) + 0.6f;
}

float OVSharpenDehalo(float value) {
    const float x = value * 0.01f;
    return x <= 0.5f ? 0.8f * x : 1.2f * (x - 0.5f) + 0.4f;
}

float OVSharpenMasking(float value) {
    const float x = value * 0.01f;
    return x <= 0.5f ? 0.7f * x : 1.3f * (x - 0.5f) + 0.35f;
}

void OVSharpenEffect::keepAlternateImageForParameter(const OVParameterPtr& parameter) {
    const auto& list = parameters();
    const bool keep = parameter && !list.empty() && parameter == list.back();
    keepAlternateImage_.store(keep);
    if (!keep) setAlternateImage(nullptr);
}

void OVSharpenEffect::parameterChanged(OVParameter* parameter, bool* notifyParent) {
    if (!notifyParent) return;
    *notifyParent = fx::isOffDefault(*this, kAmount) || fx::parameterIndex(*this, parameter) == kAmount;
}

void OVSharpenEffect::processImage(const OVImageRef& input, const OVImageRef& outputImage, const OVImageRef& thumbnail,
                                   OVPreprocessor* preprocessor) {
    if (!fx::packedPair(input, outputImage)) return;
    const float a = OVSharpenAmount(parameterValue(kAmount));
    const float r = OVSharpenRadius(parameterValue(kRadius));
    const float d = OVSharpenDehalo(parameterValue(kDehalo));
    const float mk = OVSharpenMasking(parameterValue(kMasking));
    OVImageRef alternate;
    if (keepAlternateImage_.load()) {
        alternate = fx::newImageLike(input);
        setAlternateImage(alternate);
    }
    const float z = fx::pictureScale(preprocessor);
    sharpen(input->data(), outputImage->data(), input->imageWidth(), input->imageHeight(), z, a, r, d, d, 1.0f - mk,
            alternate);
}

void OVSharpenEffect::sharpen(const float* src, float* dst, uint64_t width, uint64_t height, float z, float amount,
                              float radius, float dehaloStrength, float dehaloLimit, float maskAmount,
                              const OVImageRef& alternate) {
    if (!src || !dst || width == 0 || height == 0) return;
    if (width > uint64_t(INT_MAX) || height > uint64_t(INT_MAX)) return;
    const size_t w = size_t(width), h = size_t(height);
    const float fw = float(w);
    const float sigma = z * radius * fw / std::min(fw, 1024.0f);

    // The blurred image and the edge mask only enter through their brightness, and both are linear in the image
    // before any clamp, so they are made from one brightness plane instead of from all four lanes. Both are local
    // (the mask reaches 6 rows: a blur of sigma 5 and a 3 x 3 gradient), so they run in bands of rows with that
    // reach around them, and the source rows other bands need are kept before any band writes (dst may be src).
    const size_t reach = std::max<size_t>(6, size_t(std::max(1.0f, std::ceil(sigma))));
    const bool wide = ov::OVWideLanes();
    const BandHalos lumaRows(w, h, reach, src == dst, [&](size_t y, float* out) {
        const float* s = src + y * w * 4;
        for (size_t x = wide ? lumaRowWide(s, out, w) : 0; x < w; ++x) out[x] = fx::luma(s + 4 * x);
    });
    const Strengths k{amount, dehaloStrength, dehaloLimit};
    std::atomic<bool> failed{false};
    const size_t bandPlane = (fx::bandRows(h) + 2 * reach) * w;
    fx::BandScratch scratch(3 * bandPlane);
    fx::forEachBand(h, [&](size_t y0, size_t y1) {
        const size_t e0 = lumaRows.first(y0), rows = lumaRows.last(y1) - e0;
        const fx::BandScratch::Lease lease = scratch.take();
        float* lumaBand = lease.get();
        if (!lumaBand) {
            failed = true;
            writeUnsharpened(src, dst, w, y0, y1);
            return;
        }
        float* mask = lumaBand + bandPlane;
        float* blurred = mask + bandPlane;
        lumaRows.fill(y0, y1, lumaBand);
        NWFX_MakeEdgesMaskPlanarF(lumaBand, mask, w, rows, maskAmount);
        NWFX_GaussianBlurF(blurred, lumaBand, int(w), int(rows), sigma);
        fx::fillMaskPicture(alternate, mask + (y0 - e0) * w, w, h, y0, y1);
        for (size_t y = y0; y < y1; ++y) {
            const float* s = src + y * w * 4;
            const float* l = lumaBand + (y - e0) * w;
            const float* b = blurred + (y - e0) * w;
            const float* mr = mask + (y - e0) * w;
            float* o = dst + y * w * 4;
            for (size_t x = wide ? sharpenRowWide(s, l, b, mr, o, w, k) : 0; x < w; ++x)
                sharpenPixel(s + 4 * x, l[x], b[x], mr[x], o + 4 * x, k);
        }
    });
    if (failed) OVLog("OVSharpenEffect: no memory for some %zu-pixel-wide bands; they were left unsharpened", w);
}

}  // namespace ov
