// The pro-contrast effect: slider values to band amounts and offsets, and the band rule of its Offset sliders.
#include "effects/SmartContrast.h"

#include "effects/EffectSupport.h"
#include "filters/procontrast.h"

namespace ov {

void OVSmartContrastEffect::parameterChanged(OVParameter* parameter, bool* notifyParent) {
    if (!notifyParent) return;
    const int i = fx::parameterIndex(*this, parameter);
    for (int contrast : {kHighlights, kMidtones, kShadows}) {
        if (i == contrast) *notifyParent = true;
        // An Offset (beside its band's Contrast) moves nothing while that Contrast is at its default.
        else if (i == contrast + 1) *notifyParent = fx::isOffDefault(*this, size_t(contrast));
    }
}

std::unique_ptr<OVRowPass> OVSmartContrastEffect::rowPass(const OVImageRef& input, const OVImageRef& outputImage,
                                                          const OVImageRef&, OVPreprocessor*) {
    if (!fx::packedPair(input, outputImage)) return nullptr;
    const ProContrastRows rows(parameterValue(kHighlights) * 0.01f, parameterValue(kHighlightsOffset) * 0.01f,
                               parameterValue(kMidtones) * 0.01f, parameterValue(kMidtonesOffset) * 0.01f,
                               parameterValue(kShadows) * 0.01f, parameterValue(kShadowsOffset) * 0.01f);
    return OVMakeRowPass([rows, src = input->data(), dst = outputImage->data(),
                          w = uint64_t(input->imageWidth())](size_t y) { rows(src, dst, w, y, y + 1); });
}

void OVSmartContrastEffect::processImage(const OVImageRef& input, const OVImageRef& outputImage,
                                         const OVImageRef& thumbnail, OVPreprocessor* preprocessor) {
    renderByRows(input, outputImage, thumbnail, preprocessor);
}

}  // namespace ov
