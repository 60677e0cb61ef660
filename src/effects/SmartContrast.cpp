// The pro-contrast effect: slider values to band amounts and offsets, and the band rule of its Offset sliders.
#include "effects/SmartContrast.h"

#include "effects/EffectSupport.h"
#include "filters/procontrast.h"

namespace ov {

void OVSmartContrastEffect::parameterChanged(OVParameter* parameter, bool* notifyParent) {
    if (!notifyParent) return;
    const int i = fx::parameterIndex(*this, parameter);
    for (int contrast : {1, 4, 7}) {
        if (i == contrast) *notifyParent = true;
        // An Offset moves nothing while its band's Contrast is at its default.
        else if (i == contrast + 1) *notifyParent = fx::isOffDefault(*this, size_t(contrast));
    }
}

std::unique_ptr<OVRowPass> OVSmartContrastEffect::rowPass(const OVImageRef& input, const OVImageRef& outputImage,
                                                          const OVImageRef&, OVPreprocessor*) {
    if (!fx::packedPair(input, outputImage)) return nullptr;
    const ProContrastRows rows(parameterValue(1) * 0.01f, parameterValue(2) * 0.01f, parameterValue(4) * 0.01f,
                               parameterValue(5) * 0.01f, parameterValue(7) * 0.01f, parameterValue(8) * 0.01f);
    return OVMakeRowPass([rows, src = input->data(), dst = outputImage->data(),
                          w = uint64_t(input->imageWidth())](size_t y) { rows(src, dst, w, y, y + 1); });
}

void OVSmartContrastEffect::processImage(const OVImageRef& input, const OVImageRef& outputImage,
                                         const OVImageRef& thumbnail, OVPreprocessor* preprocessor) {
    renderByRows(input, outputImage, thumbnail, preprocessor);
}

}  // namespace ov
