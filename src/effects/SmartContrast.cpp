// The pro-contrast effect: slider values to band amounts and offsets, and the band rule of its Offset sliders.
#include "effects/SmartContrast.h"

#include "effects/DetailEffectsSupport.h"
#include "filters/procontrast.h"

namespace ov {

void OVSmartContrastEffect::parameterChanged(OVParameter* parameter, bool* notifyParent) {
    if (!notifyParent) return;
    const int i = detailfx::parameterIndex(*this, parameter);
    for (int contrast : {1, 4, 7}) {
        if (i == contrast) *notifyParent = true;
        // An Offset moves nothing while its band's Contrast is at its default.
        else if (i == contrast + 1) *notifyParent = detailfx::isOffDefault(*this, size_t(contrast));
    }
}

void OVSmartContrastEffect::processImage(const OVImageRef& input, const OVImageRef& outputImage,
                                         const OVImageRef& thumbnail, OVPreprocessor* preprocessor) {
    if (!detailfx::packedPair(input, outputImage)) return;
    const float h = parameterValue(1) * 0.01f, offH = parameterValue(2) * 0.01f;
    const float m = parameterValue(4) * 0.01f, offM = parameterValue(5) * 0.01f;
    const float s = parameterValue(7) * 0.01f, offS = parameterValue(8) * 0.01f;
    proContrast(input->data(), outputImage->data(), input->imageWidth(), input->imageHeight(), h, offH, m, offM, s,
                offS);
}

}  // namespace ov
