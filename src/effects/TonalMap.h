// The older "Tonal Map" group's effect: a smooth brightness base compressed, the detail added back, and overall,
// highlight and shadow contrast applied.
#pragma once
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "engine/OVEffect.h"

namespace ov {

// Slider maps (single precision).
float OVTonalMapAmount(float value);  // 1 + 0.007 value: 1 at 0, 1.7 at 100
float OVTonalMapContrast(float value);  // (value + 100) * 0.005 + 0.5: 0.5 at -100, 1 at 0, 1.5 at +100

class OVTonalMapEffect : public OVEffectClass<OVTonalMapEffect> {
public:
    static constexpr const char* kClassName = "OVTonalMapEffect";
    static constexpr OVParameterSpec kParameters[] = {
        OVParameterSpec::separator("Overall"),
        OVParameterSpec::slider("Overall_Amount", "Amount", 0, 100, 0),
        OVParameterSpec::slider("Overall_Contrast", "Contrast", -100, 100, 0),
        OVParameterSpec::separator("Highlights"),
        OVParameterSpec::slider("Highlights_Amount", "Amount", 0, 100, 0),
        OVParameterSpec::slider("Highlights_Contrast", "Contrast", -100, 100, 0),
        OVParameterSpec::separator("Shadows"),
        OVParameterSpec::slider("Shadows_Amount", "Amount", 0, 100, 0),
        OVParameterSpec::slider("Shadows_Contrast", "Contrast", -100, 100, 0),
    };
    // Positions in kParameters.
    enum Parameter : size_t {
        kOverallSeparator,
        kOverallAmount,
        kOverallContrast,
        kHighlightsSeparator,
        kHighlightsAmount,
        kHighlightsContrast,
        kShadowsSeparator,
        kShadowsAmount,
        kShadowsContrast,
        kParameterCount
    };
    static_assert(std::size(kParameters) == kParameterCount);
    void processImage(const OVImageRef& input, const OVImageRef& outputImage, const OVImageRef& thumbnail,
                      OVPreprocessor* preprocessor) override;

    // The tone map of width by height ARGBFFFF pixels (packed rows; destination may be the source) at picture
    // scale z, with mapped amounts and contrasts. The luma and its bilateral-grid base are made afresh (one
    // timing line when a trace is on); per pixel the base is compressed around 0.5 by the amounts, the
    // detail added back, the overall slope applied, then the highlight and shadow slopes mixed in by the base's
    // tone position; R, G, B are rebuilt from the new luma and the source's chroma and clamped to 0..1, A is
    // copied from the source.
    void tonalMap(const float* source, float* destination, uint64_t width, uint64_t height, float z,
                  float overallAmount, float overallContrast, float shadowsAmount, float shadowsContrast,
                  float highlightsAmount, float highlightsContrast);
};

}  // namespace ov
