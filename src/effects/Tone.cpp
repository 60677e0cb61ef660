// The "Basic Tune" group and the exposure, brightness and contrast effects.
#include "effects/Tone.h"

#include <immintrin.h>

#include "effects/Color.h"
#include "effects/EffectSupport.h"
#include "effects/HighlightsShadows.h"
#include "filters/exposure.h"
#include "foundation/OVWideLanes.h"

namespace ov {

// The odd constants are the single-precision values the maps were tuned with (just above 0.7, 0.35, 0.45, 0.69).
float OVExposureGain(float v) {
    const float t = fx::sliderPosition(v);
    return t <= 0.5f ? 0.70000005f * t + 0.65f : (t - 0.5f) + 1.0f;
}

float OVBrightnessGain(float v) {
    const float t = fx::sliderPosition(v);
    return t <= 0.5f ? 0.35000002f * t + 0.825f : (t - 0.5f) * 0.5f + 1.0f;
}

float OVContrastFactor(float v) {
    const float t = fx::sliderPosition(v);
    return t <= 0.5f ? 0.45000005f * t + 0.775f : 0.69000006f * (t - 0.5f) + 1.0f;
}

namespace {

// Two pixels a 256-bit vector: the lookup's index lane by lane as ExposureLookup forms it, then one gather of
// the R, G, B lanes, A keeping the source value. Returns the pixels done.
OV_WIDE size_t exposurePairs(const ExposureLookup& curve, const float* s, float* d, size_t w) {
    const __m256 a = _mm256_set1_ps(curve.a()), b = _mm256_set1_ps(curve.b()), scale = _mm256_set1_ps(65535.0f);
    const __m256 zero = _mm256_setzero_ps(), top = _mm256_set1_ps(65534.0f);
    const __m256 colours = _mm256_castsi256_ps(_mm256_setr_epi32(0, -1, -1, -1, 0, -1, -1, -1));
    const float* table = curve.table();
    size_t x = 0;
    for (; x + 2 <= w; x += 2) {
        const __m256 p = _mm256_loadu_ps(s + 4 * x);
        const __m256 scaled = _mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(p, b), a), b), scale);
        const __m256i index = _mm256_cvttps_epi32(_mm256_min_ps(_mm256_max_ps(scaled, zero), top));
        _mm256_storeu_ps(d + 4 * x, _mm256_mask_i32gather_ps(p, table, index, colours, 4));
    }
    return x;
}

// R, G, B through apply_exposure(c, gain, 0.9, 0.5), tabulated once per render (identical results, one lookup a
// value); A copied from the input, so that the output's A lane never holds a scratch image's stale values.
std::unique_ptr<OVRowPass> exposurePass(const OVImageRef& input, const OVImageRef& output, float gain) {
    if (!fx::sameSizeWithPixels(input, output)) return nullptr;
    auto curve = std::make_shared<const ExposureLookup>(gain, 0.9f, 0.5f);
    const bool wide = ov::OVWideLanes();
    return OVMakeRowPass([curve, wide, in = fx::PixelRows(*input), out = fx::PixelRows(*output)](size_t y) {
        const float* s = in.row(y);
        float* d = out.row(y);
        for (size_t x = wide ? exposurePairs(*curve, s, d, in.width) : 0; x < in.width; ++x) {
            // one pixel a vector: A's lookup is replaced by A itself
            const __m128 p = _mm_loadu_ps(s + 4 * x);
            _mm_storeu_ps(d + 4 * x, _mm_blend_ps((*curve)(p), p, 1));
        }
    });
}

}  // namespace

std::unique_ptr<OVRowPass> OVExposureEffect::rowPass(const OVImageRef& input, const OVImageRef& outputImage,
                                                     const OVImageRef&, OVPreprocessor*) {
    return exposurePass(input, outputImage, OVExposureGain(parameterValue(0)));
}

void OVExposureEffect::processImage(const OVImageRef& input, const OVImageRef& outputImage, const OVImageRef& thumbnail,
                                    OVPreprocessor* preprocessor) {
    renderByRows(input, outputImage, thumbnail, preprocessor);
}

std::unique_ptr<OVRowPass> OVBrightnessEffect::rowPass(const OVImageRef& input, const OVImageRef& outputImage,
                                                       const OVImageRef&, OVPreprocessor*) {
    // apply_exposure already returns values in 0..1, so the brightness effect's clamp changes nothing.
    return exposurePass(input, outputImage, OVBrightnessGain(parameterValue(0)));
}

void OVBrightnessEffect::processImage(const OVImageRef& input, const OVImageRef& outputImage,
                                      const OVImageRef& thumbnail, OVPreprocessor* preprocessor) {
    renderByRows(input, outputImage, thumbnail, preprocessor);
}

std::unique_ptr<OVRowPass> OVContrastEffect::rowPass(const OVImageRef& input, const OVImageRef& outputImage,
                                                     const OVImageRef&, OVPreprocessor*) {
    if (!fx::sameSizeWithPixels(input, outputImage)) return nullptr;
    const float k = OVContrastFactor(parameterValue(0));
    return OVMakeRowPass([k, in = fx::PixelRows(*input), out = fx::PixelRows(*outputImage)](size_t y) {
        // One pixel a vector: pivot 0 and factor 1 for A (which is only clamped), 0.5 and k for the colours; then
        // v < 0 ? 0 : (v > 1 ? 1 : v) lane by lane, by two compares, so a NaN and a negative zero pass unchanged.
        const __m128 pivot = _mm_setr_ps(0.0f, 0.5f, 0.5f, 0.5f), factor = _mm_setr_ps(1.0f, k, k, k);
        const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
        const float* s = in.row(y);
        float* d = out.row(y);
        for (size_t x = 0; x < in.width; ++x) {
            const __m128 v = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(s + 4 * x), pivot), factor), pivot);
            const __m128 high = _mm_blendv_ps(v, one, _mm_cmpgt_ps(v, one));
            _mm_storeu_ps(d + 4 * x, _mm_blendv_ps(high, zero, _mm_cmplt_ps(v, zero)));
        }
    });
}

void OVContrastEffect::processImage(const OVImageRef& input, const OVImageRef& outputImage, const OVImageRef& thumbnail,
                                    OVPreprocessor* preprocessor) {
    renderByRows(input, outputImage, thumbnail, preprocessor);
}

std::vector<OVEffectPtr> OVToneGroup::defaultEffects() const {
    return OVMakeEffects<OVExposureEffect, OVContrastEffect, OVHighlightsEffect, OVShadowsEffect, OVVibranceEffectS,
                         OVSaturationEffect>();
}

}  // namespace ov
