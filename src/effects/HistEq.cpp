// Histogram equalisation effect: slider maps and the choice between whole-image and crop equalisation.
#include "effects/HistEq.h"

#include <algorithm>
#include <cmath>

#include "effects/EffectSupport.h"
#include "filters/histeq.h"

namespace ov {

float OVHistEqClipLimit(float amount) {
    const float a = std::isnan(amount) ? 0.0f : std::clamp(amount, 0.0f, 100.0f);
    const float u = a * 0.01f;
    return u <= 0.5f ? 2.74f * u + 1.13f : 25.0f * (u - 0.5f) + 2.5f;
}

int OVHistEqRegions(float regions) {
    if (std::isnan(regions)) return 2;
    return int(std::clamp(regions, 2.0f, 20.0f));
}

bool OVHistEqEffect::amountChanged() {
    const OVParameterPtr& amount = parameters()[0];
    return !(amount->value() == amount->defaultValue());  // NaN counts as changed
}

bool OVHistEqEffect::hasChangedValues() { return amountChanged(); }

void OVHistEqEffect::parameterChanged(OVParameter* parameter, bool* notifyParent) {
    if (notifyParent) *notifyParent = amountChanged() || parameter == parameters()[0].get();
}

void OVHistEqEffect::processImage(const OVImageRef& input, const OVImageRef& outputImage, const OVImageRef& thumbnail,
                                  OVPreprocessor* preprocessor) {
    if (!fx::filterableImages(input, outputImage)) return;
    // The engine skips this effect at amount 0 in the preview; the export runs every effect of a changed group,
    // so the same rule is kept here.
    if (!hasChangedValues()) {
        fx::copyPixels(input, outputImage);
        return;
    }
    const float clipLimit = OVHistEqClipLimit(parameterValue(kAmount));
    const int regions = OVHistEqRegions(parameterValue(kRegions));
    const int w = int(input->imageWidth()), h = int(input->imageHeight());

    int64_t cropX, cropY, cropW, cropH, origW, origH;
    fx::cropGeometry(preprocessor, &cropX, &cropY, &cropW, &cropH, &origW, &origH);
    const bool partOfPicture = origW != cropW || origH != cropH;
    const bool usableThumbnail = thumbnail && thumbnail->data() && thumbnail->imageWidth() > 0 &&
                                 thumbnail->imageHeight() > 0 && thumbnail->imageWidth() <= uint64_t(INT_MAX) &&
                                 thumbnail->imageHeight() <= uint64_t(INT_MAX) &&
                                 thumbnail->bytesPerRow() == thumbnail->imageWidth() * 16;
    const auto fits = [](int64_t v) { return v >= INT_MIN && v <= INT_MAX; };
    if (usableThumbnail && partOfPicture && fits(cropX) && fits(cropW) && fits(cropH) && fits(origW) && fits(origH) &&
        fits(origH - cropH - cropY)) {
        // The crop's top row counted from the top of the picture (the crop rectangle's origin is at the bottom).
        const int topRow = int(origH - cropH - cropY);
        NWFX_HistEq_ROI_UCHAR(outputImage->data(), thumbnail->data(), input->data(),
                              HistEqSize{int32_t(thumbnail->imageWidth()), int32_t(thumbnail->imageHeight())},
                              HistEqSize{int32_t(origW), int32_t(origH)}, HistEqSize{w, h},
                              HistEqPoint{int32_t(cropX), topRow}, HistEqSize{int32_t(cropW), int32_t(cropH)}, regions,
                              clipLimit);
        return;
    }
    NWFX_HistEq_FLOAT(outputImage->data(), input->data(), w, h, regions, 256, false, clipLimit);
}

}  // namespace ov
