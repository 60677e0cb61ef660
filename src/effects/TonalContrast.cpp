// The older micro-structure effect.
#include "effects/TonalContrast.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "effects/EffectSupport.h"
#include "effects/TonalContrastGlobal.h"
#include "filters/blur.h"
#include "filters/pyramid.h"
#include "foundation/OVAlignedBuffer.h"
#include "foundation/OVLog.h"

namespace ov {

namespace {

// Two pyramid planes allocated by the pyramid builder, released through the block pool.
struct PyramidPlanes {
    // Both start null, so level 1 still being null after the split tells processImage that the
    // pyramid was not made.
    float* levels[2] = {nullptr, nullptr};
    ~PyramidPlanes() {
        OVAlignedFreeBytes(levels[0]);
        OVAlignedFreeBytes(levels[1]);
    }
};

}  // namespace

// A slider at its top value of 100 gives 0.954, so a band at full weight raises the detail gain to
// at most 1 + 4 x 0.954 = 4.816.
float OVTonalContrastBand(float value) { return 0.954f * (value / 100.0f); }

void OVTonalContrastEffect::parameterChanged(OVParameter* parameter, bool* notifyParent) {
    if (!notifyParent) return;
    const auto& list = parameters();
    bool bandChanged = false;
    // The first three entries are the band sliders. A match settles the answer at once; for
    // another parameter the loop ends having tested all three values.
    for (size_t i = 0; i < 3; ++i) {
        if (parameter == list[i].get()) {
            *notifyParent = true;
            return;
        }
        bandChanged = bandChanged || !(list[i]->value() == list[i]->defaultValue());  // NaN counts as changed
    }
    if (bandChanged) *notifyParent = true;
}

void OVTonalContrastEffect::processImage(const OVImageRef& input, const OVImageRef& outputImage, const OVImageRef&,
                                         OVPreprocessor* preprocessor) {
    // A pair the check rejects leaves the output untouched.
    if (!fx::filterableImages(input, outputImage)) return;
    const float H = OVTonalContrastBand(parameterValue(kHighlights)),
                M = OVTonalContrastBand(parameterValue(kMidtones)), S = OVTonalContrastBand(parameterValue(kShadows));
    const float g = OVStructureMicroSoftness(parameterValue(kSoftness)),
                q = OVStructureMicroStrength(parameterValue(kAmount));
    const size_t w = size_t(input->imageWidth()), h = size_t(input->imageHeight());
    const float z = fx::pictureScale(preprocessor);

    PyramidPlanes pyramid;
    // Entry 0 belongs to the luma level, entry 1 to the bilateral base. With Softness 50 (g =
    // 0.1), z = 1 and w = 1024 the spatial sigma is 10 pixels; Amount 50 (q = 2) gives a range
    // sigma of 0.06.
    const float spatial[2] = {1.0f, g * 100.0f * z * float(w) / 1024.0f};
    const float range[2] = {1.0f, q * 0.03f};
    split_color_image_to_gray_details_f(input->data(), pyramid.levels, spatial, range, 2, w, h, 0);
    OVAlignedPtr<float> edges = fx::newPlane(w, h), blurredEdges = fx::newPlane(w, h);
    if (!pyramid.levels[1] || !edges || !blurredEdges) {
        OVLog("OVTonalContrastEffect: no memory for the planes of a %zu x %zu image; it passes unchanged", w, h);
        fx::copyPixels(input, outputImage);
        return;
    }
    const float* y0 = pyramid.levels[0];
    const float* y1 = pyramid.levels[1];

    // Edge strength of the luma: central differences, a neighbour outside the image being the pixel itself.
    fx::forEachRow(h, [&](size_t y) {
        const float* row = y0 + y * w;
        const float* up = y > 0 ? row - w : row;
        const float* down = y + 1 < h ? row + w : row;
        float* e = edges.get() + y * w;
        for (size_t x = 0; x < w; ++x) {
            const float gx = row[x + 1 < w ? x + 1 : x] - row[x > 0 ? x - 1 : x];
            const float gy = up[x] - down[x];
            // The difference is not halved, so a step of 0.05 between the two neighbours gives
            // 0.64, and from about 0.078 on the mask is full.
            e[x] = fx::clamp01(16.0f * 0.8f * std::sqrt(gx * gx + gy * gy));
        }
    });
    NWFX_GaussianBlurF(blurredEdges.get(), edges.get(), int(w), int(h), 1.0f + z * (0.5f * float(w)) / 1024.0f);
    edges.reset();

    const fx::PixelRows in(*input), out(*outputImage);
    fx::forEachRow(h, [&](size_t y) {
        const float* s = in.row(y);
        float* d = out.row(y);
        const float* l0 = y0 + y * w;
        const float* l1 = y1 + y * w;
        const float* eb = blurredEdges.get() + y * w;
        for (size_t x = 0; x < w; ++x) {
            const float base = l1[x];
            // Example: base 0.5, luma 0.6 and gain 2 give yb = 0.7; a mask of 0.5 pulls it back to
            // t = 0.65, and the ratio is 0.651 / 0.601, about 1.083. A mask of 1 restores the
            // original luma.
            const float yb = base + (l0[x] - base) * OVStructureDetailGain(base, H, M, S);
            const float t = fx::clamp01(yb + (l0[x] - yb) * eb[x]);
            // The 0.001 on both sides prevents division by zero and makes the ratio exactly 1
            // where both brightnesses are 0.
            const float ratio = (std::max(t, 0.0f) + 0.001f) / (std::max(l0[x], 0.0f) + 0.001f);
            // Pixels are stored A, R, G, B. One ratio for the three colours keeps their
            // proportions.
            d[4 * x] = 1.0f;
            d[4 * x + 1] = s[4 * x + 1] * ratio;
            d[4 * x + 2] = s[4 * x + 2] * ratio;
            d[4 * x + 3] = s[4 * x + 3] * ratio;
        }
    });
}

}  // namespace ov
