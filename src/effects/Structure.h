// The "Structure" effect: local contrast raised in a global pass (self-guided base of every colour channel) and a
// micro pass (bilateral base of the brightness, limited by a blurred edge mask).
#pragma once
#include "engine/OVEffect.h"

namespace ov {

// Slider maps of the structure effect (x = value / 100, single precision).
float OVStructureGlobalSoftness(float value);  // 2 x: 0 .. 2, default 1
float OVStructureGlobalStrength(float value);  // 0.1 .. 2, default 1
float OVStructureMicroSoftness(float value);   // 0.05 .. 1, default 0.1
float OVStructureMicroStrength(float value);   // 0.1 .. 3, default 2

// Detail gain of a base value b for the band amounts (highlights, midtones, shadows):
// 1 + 4 max(a1 wH(b), a2 wM(b), a3 wS(b)), the three weights bell curves about 1, 0.5 and 0, each clamped to 0..1.
float OVStructureDetailGain(float b, float highlights, float midtones, float shadows);

// Global tab (Highlights, Midtones, Shadows, Softness, Strength at indices 1-5) and Micro tab (7-11).
// Only global amounts above 0: R, G, B from the boosted detail around the guided base, clamped, A kept. Any micro
// amount above 0: R, G, B scaled by the ratio of the boosted to the original brightness, unclamped, A = 1. No
// amount above 0: an exact copy. Radii follow the whole picture's width, so previews and export agree.
class OVTonalContrastGlobalEffect : public OVEffectClass<OVTonalContrastGlobalEffect> {
public:
    static constexpr const char* kClassName = "OVTonalContrastGlobalEffect";
    static constexpr OVParameterSpec kParameters[] = {
        OVParameterSpec::tab("Global"),
        OVParameterSpec::slider("Highlights", "Highlights", 0, 100, 0),
        OVParameterSpec::slider("Midtones", "Midtones", 0, 100, 0),
        OVParameterSpec::slider("Shadows", "Shadows", 0, 100, 0),
        OVParameterSpec::slider("Softness", "Softness", 0, 100, 50),
        OVParameterSpec::slider("Strength", "Strength", 0, 100, 50),
        OVParameterSpec::tab("Micro"),
        OVParameterSpec::slider("HighlightsM", "Highlights", 0, 100, 0),
        OVParameterSpec::slider("MidtonesM", "Midtones", 0, 100, 0),
        OVParameterSpec::slider("ShadowsM", "Shadows", 0, 100, 0),
        OVParameterSpec::slider("SoftnessM", "Softness", 0, 100, 50),
        OVParameterSpec::slider("StrengthM", "Strength", 0, 100, 50),
    };

    // A tab's Highlights, Midtones or Shadows always counts; its Softness and Strength count while one of those
    // three is away from its default. Anything else leaves the flag as it was.
    void parameterChanged(OVParameter* parameter, bool* notifyParent) override;
    // Runs on the image-processing queue (the micro pass's pyramid planes are process-wide).
    void processImage(const OVImageRef& input, const OVImageRef& outputImage, const OVImageRef& thumbnail,
                      OVPreprocessor* preprocessor) override;

private:
    void render(const OVImageRef& input, const OVImageRef& outputImage, OVPreprocessor* preprocessor);
};

}  // namespace ov
