// The older detail effect.
#include "effects/Detail.h"

#include <cstring>

#include "effects/EffectSupport.h"
#include "filters/detail.h"
#include "foundation/OVLog.h"

namespace ov {

float OVDetailStrength(float value) {
    const float t = fx::sliderPosition(value);
    return t <= 0.5f ? 0.5f * t : 1.5f * (t - 0.5f) + 0.25f;
}

float OVDetailSmallGain(float value) { return 2.0f * fx::sliderPosition(value); }

void OVDetailEffect::processImage(const OVImageRef& input, const OVImageRef& outputImage, const OVImageRef&,
                                  OVPreprocessor*) {
    if (!fx::filterableImages(input, outputImage)) return;
    const uint64_t w = input->imageWidth(), h = input->imageHeight();
    // The filter's 8-bit pyramid counts pixels in a signed 32-bit int.
    if (w * h > uint64_t(INT_MAX)) {
        OVLog("OVDetailEffect: a %llu x %llu image is too large for the detail filter; it passes unchanged",
              (unsigned long long)w, (unsigned long long)h);
        fx::copyPixels(input, outputImage);
        return;
    }
    float v[9];
    for (size_t i = 0; i < 9; ++i) {
        const float value = parameterValue(i);
        v[i] = i % 3 == 2 ? OVDetailSmallGain(value) : OVDetailStrength(value);
    }
    // The filter needs distinct buffers: an in-place render works from a copy of the input.
    OVAlignedPtr<float> copy;
    const float* src = input->data();
    if (input->data() == outputImage->data()) {
        copy = OVAlignedAlloc<float>(size_t(w * h * 4));
        if (!copy) {
            OVLog("OVDetailEffect: no memory for a copy of a %llu x %llu image; it passes unchanged",
                  (unsigned long long)w, (unsigned long long)h);
            return;
        }
        std::memcpy(copy.get(), input->data(), size_t(w * h * 16));
        src = copy.get();
    }
    NWFX_DetailEnhancement(outputImage->data(), src, int(w), int(h), true, v[0], v[1], v[2], v[3], v[4], v[5], v[6],
                           v[7], v[8], 1.0f, 1.0f);
    // Every render rebuilds the pyramid, so the filter's cached copy would only hold memory until the next one.
    releaseDetailEnhancementPyramid();
}

}  // namespace ov
