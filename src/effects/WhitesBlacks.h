// The whites and blacks effect: the brightest and the darkest tones moved through the exposure curve.
#pragma once
#include <iterator>
#include "engine/OVEffect.h"

namespace ov {

// Slider maps (single precision): the exposure gain of each slider value.
float OVWhitesGain(float sliderValue);  // 0.9525 at -100, 1 at 0, 1.25 at +100
float OVBlacksGain(float sliderValue);  // 0.75 at -100, 1 at 0, 1.07125 at +100

// Two tone moves on the luma, each rebuilt into R, G, B (clamped to 0..1) from the pixel's chroma: the whites
// gain applies with a weight peaking at luma 1, then the blacks gain with a weight peaking at luma 0. Both moves
// are made pixel by pixel in one pass (the second only reads what the first wrote at the same pixel); A is
// copied from the input. Belongs to no group: only stored documents name it.
class OVWhitesBlacksEffect : public OVEffectClass<OVWhitesBlacksEffect> {
public:
    static constexpr const char* kClassName = "OVWhitesBlacksEffect";
    static constexpr OVParameterSpec kParameters[] = {
        OVParameterSpec::slider("Whites", "Whites", -100, 100, 0),
        OVParameterSpec::slider("Blacks", "Blacks", -100, 100, 0),
    };
    // Positions in kParameters.
    enum Parameter : size_t { kWhites, kBlacks, kParameterCount };
    static_assert(std::size(kParameters) == kParameterCount);
    void processImage(const OVImageRef& input, const OVImageRef& outputImage, const OVImageRef& thumbnail,
                      OVPreprocessor* preprocessor) override;
};

}  // namespace ov
