// The opacity effect: the layer's result mixed into its input by mask and opacity.
#include "effects/Final.h"

#include <xmmintrin.h>

#include "effects/EffectSupport.h"
#include "engine/OVMask.h"
#include "engine/OVPreprocessor.h"
#include "foundation/OVLog.h"

namespace ov {

std::unique_ptr<OVRowPass> OVFinalEffect::rowPass(const OVImageRef& input, const OVImageRef& outputImage,
                                                  const OVImageRef& thumbnail, OVPreprocessor* preprocessor) {
    if (!fx::sameSizeWithPixels(input, outputImage)) return nullptr;
    const float value = parameterValue(0);
    const auto g = group();
    const bool on = !g || g->enabled();
    // A switched-off group still blends at full strength, so the mask keeps limiting the layer.
    const float a = on ? (value == 0.0f ? 0.0f : value * 0.01f) : 1.0f;

    OVImageRef base = preprocessor ? preprocessor->imageByApplyingEffect(OVPreprocessorGammaCorrection) : OVImageRef();
    if (!fx::sameSizeWithPixels(base, input)) return nullptr;

    // Interactive renders show a gradient that is still being dragged; full-size renders use committed strokes.
    std::shared_ptr<OVMask> mask = preprocessor->mask();
    const uint8_t* maskData = mask ? (thumbnail ? mask->data() : mask->nonGradientData()) : nullptr;
    OVParameterAssert(NULL != maskData);
    const size_t maskW = maskData ? size_t(mask->width()) : 1, maskH = maskData ? size_t(mask->height()) : 1;
    static const uint8_t fullMask = 255;
    if (!maskData) maskData = &fullMask;

    // Byte 255 weighs exactly the opacity, so a fully painted mask at 100 shows the layer's result alone.
    for (int i = 0; i < 256; ++i) charToFloat_[size_t(i)] = float(i) / 255.0f * a;

    int64_t cropX, cropY, cropW, cropH, origW, origH;
    fx::cropGeometry(preprocessor, &cropX, &cropY, &cropW, &cropH, &origW, &origH);
    if (cropW > origW) {
        OVLog("!!! cropWidth > originalWidth: %u > %u", unsigned(cropW), unsigned(origW));
        cropW = origW;
    }
    if (cropH > origH) {
        OVLog("!!! cropHeight > originalHeight: %u > %u", unsigned(cropH), unsigned(origH));
        cropH = origH;
    }

    const fx::PixelRows in(*input), out(*outputImage), b(*base);
    return OVMakeRowPass([table = charToFloat_, base = std::move(base), mask = std::move(mask), maskData, in, out, b,
                          map = fx::PlaneMapping(in.width, in.height, maskW, maskH, cropX, cropY, cropW, cropH, origW,
                                                 origH)](size_t y) {
        const float* srow = in.row(y);
        const float* brow = b.row(y);
        float* drow = out.row(y);
        map.forEachChunk(maskData + map.rowOffset(y), [&](size_t x0, size_t n, const uint8_t* m) {
            const float* s = srow + 4 * x0;
            const float* bs = brow + 4 * x0;
            float* d = drow + 4 * x0;
            // One pixel's four lanes at once: base + (in - base) w, then v < 0 ? 0 : (v > 1 ? 1 : v), which is
            // max(0, v) then min(1, .) with those operand orders (a NaN passes, as in the plain form).
            const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
            for (size_t i = 0; i < n; ++i) {
                const __m128 base = _mm_loadu_ps(bs + 4 * i);
                const __m128 v =
                    _mm_add_ps(base, _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(s + 4 * i), base), _mm_set1_ps(table[m[i]])));
                _mm_storeu_ps(d + 4 * i, _mm_min_ps(one, _mm_max_ps(zero, v)));
            }
        });
    });
}

void OVFinalEffect::processImage(const OVImageRef& input, const OVImageRef& outputImage, const OVImageRef& thumbnail,
                                 OVPreprocessor* preprocessor) {
    if (!fx::sameSizeWithPixels(input, outputImage)) return;
    if (renderByRows(input, outputImage, thumbnail, preprocessor)) return;
    OVParameterAssert(preprocessor && preprocessor->imageByApplyingEffect(OVPreprocessorGammaCorrection) != nullptr);
    OVLog("OVFinalEffect: no layer input of the image's size to blend with; result passed on unblended");
    fx::copyPixels(input, outputImage);
}

}  // namespace ov
