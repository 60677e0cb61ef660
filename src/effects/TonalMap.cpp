// The older tonal-map effect.
#include "effects/TonalMap.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "effects/OlderEffectPixels.h"
#include "filters/cpu.h"
#include "filters/pyramid.h"
#include "foundation/OVLog.h"

namespace ov {

float OVTonalMapAmount(float value) { return 1.0f + 0.007f * value; }

float OVTonalMapContrast(float value) { return (value + 100.0f) * 0.005f + 0.5f; }

void OVTonalMapEffect::processImage(const OVImageRef& input, const OVImageRef& outputImage, const OVImageRef&,
                                    OVPreprocessor* preprocessor) {
    if (!fx::filterableImages(input, outputImage)) return;
    tonalMap(input->data(), outputImage->data(), input->imageWidth(), input->imageHeight(),
             fx::pictureScale(preprocessor), OVTonalMapAmount(parameterValue(1)),
             OVTonalMapContrast(parameterValue(2)), OVTonalMapAmount(parameterValue(7)),
             OVTonalMapContrast(parameterValue(8)), OVTonalMapAmount(parameterValue(4)),
             OVTonalMapContrast(parameterValue(5)));
}

void OVTonalMapEffect::tonalMap(const float* source, float* destination, uint64_t width, uint64_t height, float z,
                                float aO, float cO, float aS, float cS, float aH, float cH) {
    if (!source || !destination || width == 0 || height == 0) return;
    const size_t w = size_t(width), h = size_t(height);
    float* levels[2] = {nullptr, nullptr};
    const float spatial[2] = {1.0f, float(w) * z * 0.0469897203f};
    const float range[2] = {1.0f, 0.1f};
    NW_Timer timer;
    timer.startTimer();
    split_color_image_to_gray_details_f(source, levels, spatial, range, 2, width, height, 1);
    timer.stopTimer();
    std::printf("split_color_image_to_gray_details: %.3f ms\n", timer.timeElapsedInMilliseconds());
    if (!levels[1]) {
        OVLog("OVTonalMapEffect: no memory for the pyramid of a %zu x %zu image; it passes unchanged", w, h);
        if (destination != source) std::memcpy(destination, source, w * h * 16);
        std::free(levels[0]);
        return;
    }
    const float* y0 = levels[0];
    const float* y1 = levels[1];
    // Slopes and compressions of the three tone ranges.
    const float kO = 2.0f - aO, kH = 2.0f - aH, kS = 2.0f - aS;
    const float slopeO = cO + aO - 1.0f, slopeH = cH + aH - 1.0f, slopeS = cS + aS - 1.0f;
    fx::forEachRow(h, [&](size_t y) {
        const float* s = source + y * w * 4;
        float* d = destination + y * w * 4;
        const float* l0 = y0 + y * w;
        const float* l1 = y1 + y * w;
        fx::forEachQuad(w, [&](size_t x, size_t count) {
            using fx::clamp01;
            const fx::v4f base = fx::loadPlane(l1 + x, count), luma = fx::loadPlane(l0 + x, count);
            const fx::v4f u = base - 0.5f;
            const fx::v4f p = clamp01(4.0f * u + 0.5f);  // tone position: 0 in the shadows, 1 in the highlights
            const fx::v4f bn = clamp01(u * (kS + (kH - kS) * p) * kO + 0.5f);
            const fx::v4f v1 = (luma - base) + bn;
            const fx::v4f v2 = clamp01((v1 - 0.5f) * slopeO + 0.5f);
            const fx::v4f v3 = v2 + (clamp01((v2 - 0.5f) * slopeH + 0.5f) - v2) * p;
            const fx::v4f yc = v3 + (clamp01((v3 - 0.5f) * slopeS + 0.5f) - v3) * (1.0f - p);
            fx::Quad q = fx::loadQuad(s + 4 * x, count);
            const fx::YCbCrOf<fx::v4f> c = fx::toYCbCr(q.r, q.g, q.b);
            fx::fromYCbCr(yc, c.cb, c.cr, &q.r, &q.g, &q.b);
            fx::storeQuad(d + 4 * x, q, count);
        });
    });
    std::free(levels[0]);
    std::free(levels[1]);
}

}  // namespace ov
