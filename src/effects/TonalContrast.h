// The older "Micro Structure" group's effect: local brightness contrast on a two-level bilateral pyramid with
// edge protection.
#pragma once
#include <iterator>
#include "engine/OVEffect.h"

namespace ov {

// Band amounts of the three main sliders (single precision): 0.954 value / 100.
float OVTonalContrastBand(float value);

// The micro pass of the structure effect applied to the input itself, its boosted brightness not clamped: the
// luma Y0 and its bilateral base Y1 (truncated-kernel filter, spatial sigma following the whole picture's width,
// with the structure effect's micro softness and strength maps); the detail Y0 - Y1 is boosted by the structure
// effect's detail gain of the base and kept only away from edges (a blurred gradient mask of Y0); R, G, B are
// scaled by the ratio of the new brightness to Y0 and not clamped, A is 1. The pyramid is made afresh every
// render and released at its end.
class OVTonalContrastEffect : public OVEffectClass<OVTonalContrastEffect> {
public:
    static constexpr const char* kClassName = "OVTonalContrastEffect";
    static constexpr OVParameterSpec kParameters[] = {
        OVParameterSpec::slider("Highlights", "Highlights", 0, 100, 0),
        OVParameterSpec::slider("Midtones", "Midtones", 0, 100, 0),
        OVParameterSpec::slider("Shadows", "Shadows", 0, 100, 0),
        OVParameterSpec::separator(),
        OVParameterSpec::slider("Softness", "Softness", 0, 100, 50),
        OVParameterSpec::slider("Amount", "Amount", 0, 100, 50),
    };
    // Positions in kParameters.
    enum Parameter : size_t { kHighlights, kMidtones, kShadows, kSeparator, kSoftness, kAmount, kParameterCount };
    static_assert(std::size(kParameters) == kParameterCount);
    // The three band sliders always notify; the others only while a band slider is off its default, and
    // otherwise leave the flag as the caller set it.
    void parameterChanged(OVParameter* parameter, bool* notifyParent) override;
    void processImage(const OVImageRef& input, const OVImageRef& outputImage, const OVImageRef& thumbnail,
                      OVPreprocessor* preprocessor) override;
};

}  // namespace ov
