// The older "Micro Structure" group's effect: local brightness contrast on a two-level bilateral pyramid with
// edge protection.
#pragma once
#include "engine/OVEffect.h"

namespace ov {

// Slider maps (single precision, x = value / 100).
float OVTonalContrastBand(float value);      // band amounts 0.954 x
float OVTonalContrastSoftness(float value);  // 0.05 at 0, 0.1 at 50, 1 at 100
float OVTonalContrastAmount(float value);    // 0.1 at 0, 2 at 50, 3 at 100

// Tonal weights of a base brightness b (e = 2.718281828459045; each product with e formed in double precision
// and converted to single precision before squaring; each weight clamped to 0..1).
float OVTonalWeightShadows(float b);     // 2.5 exp(-(e b)^2)
float OVTonalWeightMidtones(float b);    // 2 exp(-(1.25 e (b - 0.5))^2)
float OVTonalWeightHighlights(float b);  // 2 exp(-(e (b - 1))^2)

// The luma Y0 and its bilateral base Y1 (truncated-kernel filter, spatial sigma following the whole picture's
// width); the detail Y0 - Y1 is boosted by 1 + 4 max(H wH, M wM, S wS) of the base, not clamped, and kept only
// away from edges (a blurred gradient mask of Y0); R, G, B are scaled by the ratio of the new brightness to Y0
// and not clamped, A is 1. The pyramid is made afresh every render and released at its end.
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
    // The three band sliders always notify; the others only while a band slider is off its default, and
    // otherwise leave the flag as the caller set it.
    void parameterChanged(OVParameter* parameter, bool* notifyParent) override;
    void processImage(const OVImageRef& input, const OVImageRef& outputImage, const OVImageRef& thumbnail,
                      OVPreprocessor* preprocessor) override;
};

}  // namespace ov
