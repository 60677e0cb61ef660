// The "Pro Contrast" effect: contrast raised or moved separately in the highlights, midtones and shadows.
#pragma once
#include <iterator>
#include "engine/OVEffect.h"

namespace ov {

// Each band's Contrast and Offset (0..100) become the amount and pivot offset of proContrast (value / 100). R, G, B
// are written, unclamped; lane A of the output is never written. An Offset matters only while its band's
// Contrast is away from 0.
class OVSmartContrastEffect : public OVEffectClass<OVSmartContrastEffect> {
public:
    static constexpr const char* kClassName = "OVSmartContrastEffect";
    // Processing and the change rule address the parameters by index: Contrast at 1, 4, 7, Offset right after.
    static constexpr OVParameterSpec kParameters[] = {
        OVParameterSpec::separator("Highlights"),
        OVParameterSpec::slider("Highlights", "Contrast", 0, 100, 0),
        OVParameterSpec::slider("MiddleH", "Offset", 0, 100, 50),
        OVParameterSpec::separator("Midtones"),
        OVParameterSpec::slider("Midtones", "Contrast", 0, 100, 0),
        OVParameterSpec::slider("MiddleM", "Offset", 0, 100, 50),
        OVParameterSpec::separator("Shadows"),
        OVParameterSpec::slider("Shadows", "Contrast", 0, 100, 0),
        OVParameterSpec::slider("MiddleS", "Offset", 0, 100, 50),
    };
    // Positions in kParameters.
    enum Parameter : size_t {
        kHighlightsSeparator,
        kHighlights,
        kHighlightsOffset,
        kMidtonesSeparator,
        kMidtones,
        kMidtonesOffset,
        kShadowsSeparator,
        kShadows,
        kShadowsOffset,
        kParameterCount
    };
    static_assert(std::size(kParameters) == kParameterCount);

    void parameterChanged(OVParameter* parameter, bool* notifyParent) override;
    void processImage(const OVImageRef& input, const OVImageRef& outputImage, const OVImageRef& thumbnail,
                      OVPreprocessor* preprocessor) override;
    std::unique_ptr<OVRowPass> rowPass(const OVImageRef& input, const OVImageRef& outputImage,
                                       const OVImageRef& thumbnail, OVPreprocessor* preprocessor) override;
};

}  // namespace ov
