// The whites and blacks effect.
#include "effects/WhitesBlacks.h"

#include <cmath>

#include "effects/OlderEffectPixels.h"
#include "filters/exposure.h"

namespace ov {

float OVWhitesGain(float v) {
    const float w = v / 100.0f;
    return 1.0f + 0.25f * (w >= 0.0f ? w : (w + 1.0f) * 0.19f - 0.19f);
}

float OVBlacksGain(float v) {
    const float b = v / 100.0f;
    return 1.0f + 0.25f * (b < 0.0f ? b : 0.285f * b);
}

namespace {

constexpr double kE = 2.718281828459045;

// One tone move: luma pulled toward curve(luma) by the weight, R, G, B rebuilt and clamped in place.
template <class Weight>
inline void moveTone(float* rgb, const ExposureLookup& curve, Weight weight) {
    const fx::YCbCr c = fx::toYCbCr(rgb[0], rgb[1], rgb[2]);
    const float y = c.y + (curve(c.y) - c.y) * weight(c.y);
    fx::fromYCbCr(y, c.cb, c.cr, rgb);
}

}  // namespace

void OVWhitesBlacksEffect::processImage(const OVImageRef& input, const OVImageRef& outputImage, const OVImageRef&,
                                        OVPreprocessor*) {
    if (!fx::sameSizeWithPixels(input, outputImage)) return;
    // apply_exposure for the two fixed gains, tabulated once per call (identical values, one lookup a pixel).
    const ExposureLookup whites(OVWhitesGain(parameterValue(0)), 0.99f, 0.5f);
    const ExposureLookup blacks(OVBlacksGain(parameterValue(1)), 1.0f, 0.5f);
    // The products with e are formed in double precision, squared and exponentiated in single precision.
    const auto whitesWeight = [](float y) {
        const float t = float(double(y - 1.0f) * kE * 1.2000000476837158);
        return fx::clamp01(2.5f * std::exp(-(t * t)));
    };
    const auto blacksWeight = [](float y) {
        const float t = float(double(y) * kE * 1.5);
        return fx::clamp01(1.5f * std::exp(-(t * t)));
    };
    const fx::PixelRows in(*input), out(*outputImage);
    fx::forEachRow(in.height, [&](size_t y) {
        const float* s = in.row(y);
        float* d = out.row(y);
        for (size_t x = 0; x < in.width; ++x) {
            float rgb[3] = {s[4 * x + 1], s[4 * x + 2], s[4 * x + 3]};
            const float a = s[4 * x];
            moveTone(rgb, whites, whitesWeight);
            moveTone(rgb, blacks, blacksWeight);
            d[4 * x] = a;
            d[4 * x + 1] = rgb[0];
            d[4 * x + 2] = rgb[1];
            d[4 * x + 3] = rgb[2];
        }
    });
}

}  // namespace ov
