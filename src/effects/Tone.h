// The "Basic Tune" group and its global tone effects: exposure, brightness and contrast.
#pragma once
#include "engine/OVEffect.h"
#include "engine/OVGroup.h"

namespace ov {

// Slider maps (single precision): the gain or factor each slider value stands for.
float OVExposureGain(float sliderValue);  // 0.65 at -100, 1 at 0, 1.5 at +100
float OVBrightnessGain(float sliderValue);  // 0.825 at -100, 1 at 0, 1.25 at +100
float OVContrastFactor(float sliderValue);  // 0.775 at -100, 1 at 0, 1.345 at +100

// R, G, B through the exposure curve at the slider's gain (values stay in 0..1); A copied from the input.
class OVExposureEffect : public OVEffectClass<OVExposureEffect> {
public:
    static constexpr const char* kClassName = "OVExposureEffect";
    static constexpr OVParameterSpec kParameters[] = {
        OVParameterSpec::slider("Exposure", "Exposure", -100, 100, 0),
    };
    // While dragged with clipping shown, the render shows the highlight clipping of the result.
    int32_t alternateEffect() const override { return OVAlternateEffectHighlightClipping; }
    void processImage(const OVImageRef& input, const OVImageRef& outputImage, const OVImageRef& thumbnail,
                      OVPreprocessor* preprocessor) override;
    bool prefersInPlace() const override { return true; }
    std::unique_ptr<OVRowPass> rowPass(const OVImageRef& input, const OVImageRef& outputImage,
                                       const OVImageRef& thumbnail, OVPreprocessor* preprocessor) override;
};

// As the exposure effect with a shorter reach, clamped to 0..1.
class OVBrightnessEffect : public OVEffectClass<OVBrightnessEffect> {
public:
    static constexpr const char* kClassName = "OVBrightnessEffect";
    static constexpr OVParameterSpec kParameters[] = {
        OVParameterSpec::slider("Brightness", "Brightness", -100, 100, 0),
    };
    void processImage(const OVImageRef& input, const OVImageRef& outputImage, const OVImageRef& thumbnail,
                      OVPreprocessor* preprocessor) override;
    bool prefersInPlace() const override { return true; }
    std::unique_ptr<OVRowPass> rowPass(const OVImageRef& input, const OVImageRef& outputImage,
                                       const OVImageRef& thumbnail, OVPreprocessor* preprocessor) override;
};

// R, G, B stretched about 0.5 and clamped to 0..1; A clamped to 0..1. The stored key is lower case.
class OVContrastEffect : public OVEffectClass<OVContrastEffect> {
public:
    static constexpr const char* kClassName = "OVContrastEffect";
    static constexpr OVParameterSpec kParameters[] = {
        OVParameterSpec::slider("contrast", "Contrast", -100, 100, 0),
    };
    void processImage(const OVImageRef& input, const OVImageRef& outputImage, const OVImageRef& thumbnail,
                      OVPreprocessor* preprocessor) override;
    bool prefersInPlace() const override { return true; }
    std::unique_ptr<OVRowPass> rowPass(const OVImageRef& input, const OVImageRef& outputImage,
                                       const OVImageRef& thumbnail, OVPreprocessor* preprocessor) override;
};

// "Basic Tune": exposure, contrast, highlights, shadows, vibrance, saturation.
class OVToneGroup : public OVGroupClass<OVToneGroup> {
public:
    static constexpr const char* kClassName = "OVToneGroup";
    static constexpr const char* kLabelKey = "Basic Tune";
    static constexpr const char* kComment = "BasicTune";
    std::vector<OVEffectPtr> defaultEffects() const override;
};

}  // namespace ov
