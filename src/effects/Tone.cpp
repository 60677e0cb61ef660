// The "Basic Tune" group and the exposure, brightness and contrast effects.
#include "effects/Tone.h"

#include <smmintrin.h>

#include "effects/Color.h"
#include "effects/EffectPixels.h"
#include "effects/HighlightsShadows.h"
#include "filters/exposure.h"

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

// R, G, B through apply_exposure(c, gain, 0.9, 0.5), tabulated once per call (identical results, one lookup a
// value); A copied from the input, so that the output's A lane never holds a scratch image's stale values.
void exposurePass(const OVImageRef& input, const OVImageRef& output, float gain) {
    if (!fx::sameSizeWithPixels(input, output)) return;
    const ExposureLookup curve(gain, 0.9f, 0.5f);
    const fx::PixelRows in(*input), out(*output);
    fx::forEachRow(in.height, [&](size_t y) {
        const float* s = in.row(y);
        float* d = out.row(y);
        for (size_t x = 0; x < in.width; ++x) {  // one pixel a vector: A's lookup is replaced by A itself
            const __m128 p = _mm_loadu_ps(s + 4 * x);
            _mm_storeu_ps(d + 4 * x, _mm_blend_ps(curve(p), p, 1));
        }
    });
}

}  // namespace

void OVExposureEffect::processImage(const OVImageRef& input, const OVImageRef& outputImage, const OVImageRef&,
                                    OVPreprocessor*) {
    exposurePass(input, outputImage, OVExposureGain(parameterValue(0)));
}

void OVBrightnessEffect::processImage(const OVImageRef& input, const OVImageRef& outputImage, const OVImageRef&,
                                      OVPreprocessor*) {
    // apply_exposure already returns values in 0..1, so the brightness effect's clamp changes nothing.
    exposurePass(input, outputImage, OVBrightnessGain(parameterValue(0)));
}

void OVContrastEffect::processImage(const OVImageRef& input, const OVImageRef& outputImage, const OVImageRef&,
                                    OVPreprocessor*) {
    if (!fx::sameSizeWithPixels(input, outputImage)) return;
    const float k = OVContrastFactor(parameterValue(0));
    // The four lanes together: pivot 0 and factor 1 for A (which is only clamped), 0.5 and k for the colours.
    const float pivot[4] = {0.0f, 0.5f, 0.5f, 0.5f}, factor[4] = {1.0f, k, k, k};
    const fx::PixelRows in(*input), out(*outputImage);
    fx::forEachRow(in.height, [&](size_t y) {
        const float* s = in.row(y);
        float* d = out.row(y);
        for (size_t x = 0; x < in.width; ++x)
            for (size_t c = 0; c < 4; ++c) {
                const float v = (s[4 * x + c] - pivot[c]) * factor[c] + pivot[c];
                d[4 * x + c] = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
            }
    });
}

std::vector<OVEffectPtr> OVToneGroup::defaultEffects() const {
    return OVMakeEffects<OVExposureEffect, OVContrastEffect, OVHighlightsEffect, OVShadowsEffect, OVVibranceEffectS,
                         OVSaturationEffect>();
}

}  // namespace ov
