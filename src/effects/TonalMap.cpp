// The older tonal-map effect.
#include "effects/TonalMap.h"

#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "effects/EffectSupport.h"
#include "filters/bilateral_grid.h"
#include "filters/cpu.h"
#include "foundation/OVLog.h"
#include "foundation/OVLogTrace.h"

namespace ov {

float OVTonalMapAmount(float value) { return 1.0f + 0.007f * value; }

float OVTonalMapContrast(float value) { return (value + 100.0f) * 0.005f + 0.5f; }

void OVTonalMapEffect::processImage(const OVImageRef& input, const OVImageRef& outputImage, const OVImageRef&,
                                    OVPreprocessor* preprocessor) {
    if (!fx::filterableImages(input, outputImage)) return;
    tonalMap(input->data(), outputImage->data(), input->imageWidth(), input->imageHeight(),
             fx::pictureScale(preprocessor), OVTonalMapAmount(parameterValue(kOverallAmount)),
             OVTonalMapContrast(parameterValue(kOverallContrast)), OVTonalMapAmount(parameterValue(kShadowsAmount)),
             OVTonalMapContrast(parameterValue(kShadowsContrast)), OVTonalMapAmount(parameterValue(kHighlightsAmount)),
             OVTonalMapContrast(parameterValue(kHighlightsContrast)));
}

void OVTonalMapEffect::tonalMap(const float* source, float* destination, uint64_t width, uint64_t height, float z,
                                float aO, float cO, float aS, float cS, float aH, float cH) {
    if (!source || !destination || width == 0 || height == 0 || width > uint64_t(INT_MAX) || height > uint64_t(INT_MAX))
        return;
    const size_t w = size_t(width), h = size_t(height);
    // The two-level pyramid without its planes: the grid is splatted from the luma made on the fly from the
    // source pixels, and the pixel pass below slices each row of the base from the luma again. The grid is small
    // at this sigma (about 22 x 14 cells at full size), so it is splatted in bands of pixel rows, each into a grid
    // of its own, added up in a fixed order: the same result on any number of threads, but the sums are made in
    // another order than one serial pass makes them (they may differ from the pyramid's in the last bits).
    NW_Timer timer;
    timer.startTimer();
    auto lumaSegment = [&](size_t j, size_t i0, size_t i1, float* out) {
        const float* s = source + j * w * 4;
        for (size_t x = i0; x < i1; ++x) out[x - i0] = fx::luma(s + 4 * x);
    };
    struct GridFree {
        void operator()(dt_bilateral_t* b) const { dt_bilateral_free(b); }
    };
    const std::unique_ptr<dt_bilateral_t, GridFree> grid(
        dt_bilateral_init(int(w), int(h), float(w) * z * 0.0469897203f, 0.1f));
    if (grid) {
        bilateralGridSplatRowsBanded(grid.get(), lumaSegment);
        bilateralGridBlurSplatted(grid.get());
    } else {
        OVLog("OVTonalMapEffect: no memory for the grid of a %zu x %zu image; the base is the luma itself", w, h);
    }
    const BilateralGridSlicer slicer(grid.get(), -1.0f);
    timer.stopTimer();
    OVLogTrace("split_color_image_to_gray_details: %.3f ms", timer.timeElapsedInMilliseconds());

    // Slopes and compressions of the three tone ranges.
    const float kO = 2.0f - aO, kH = 2.0f - aH, kS = 2.0f - aS;
    const float slopeO = cO + aO - 1.0f, slopeH = cH + aH - 1.0f, slopeS = cS + aS - 1.0f;
    tbb::parallel_for(tbb::blocked_range<size_t>(0, h), [&](const tbb::blocked_range<size_t>& rows) {
        std::vector<float> smoothRow(w);
        float* l1 = smoothRow.data();
        for (size_t y = rows.begin(); y < rows.end(); ++y) {
            const float* s = source + y * w * 4;
            float* d = destination + y * w * 4;
            lumaSegment(y, 0, w, l1);
            if (grid) slicer.row(y, l1, l1);
            fx::forEachQuad(w, [&](size_t x, size_t count) {
                using fx::clamp01;
                fx::Quad q = fx::loadQuad(s + 4 * x, count);
                const fx::YCbCrOf<fx::v4f> c = fx::toYCbCr(q.r, q.g, q.b);
                const fx::v4f luma = c.y, smooth = fx::loadPlane(l1 + x, count);
                const fx::v4f u = smooth - 0.5f;
                const fx::v4f p = clamp01(4.0f * u + 0.5f);  // tone position: 0 in the shadows, 1 in the highlights
                const fx::v4f bn = clamp01(u * (kS + (kH - kS) * p) * kO + 0.5f);
                const fx::v4f v1 = (luma - smooth) + bn;
                const fx::v4f v2 = clamp01((v1 - 0.5f) * slopeO + 0.5f);
                const fx::v4f v3 = v2 + (clamp01((v2 - 0.5f) * slopeH + 0.5f) - v2) * p;
                const fx::v4f yc = v3 + (clamp01((v3 - 0.5f) * slopeS + 0.5f) - v3) * (1.0f - p);
                fx::fromYCbCr(yc, c.cb, c.cr, &q.r, &q.g, &q.b);
                fx::storeQuad(d + 4 * x, q, count);
            });
        }
    });
}

}  // namespace ov
