// Colour effects: saturation, the two vibrance effects, hue, smart saturation and colour contrast, their colour
// models, and the two older "Color" groups.
#pragma once
#include "engine/OVEffect.h"
#include "engine/OVGroup.h"

namespace ov {

// Plain colour functions of the smart-saturation effect. Hue in turns 0..1; sums and divisions in double
// precision, results in single precision.
struct OVHSL {
    float h = 0, s = 0, l = 0;
};
OVHSL RGBToHSL(const float* argbPixel);  // reads lanes R, G, B of one ARGB pixel
double HueToRGB(double p, double q, double t);
void HSLToRGB(float h, float s, float l, float* r, float* g, float* b);

// Slider maps (single precision).
float OVSaturationScale(float sliderValue);  // 0 at -100, 1 at 0, 2 at +100
float OVVibranceSAmount(float sliderValue);  // 0 at -100, 0.375 at 0, 0.75 at +100
float OVVibranceExponentBase(float sliderValue);  // f: 0.11 at -100, 1 at 0, 2.6 at +100 (the power is 1 / f)
float OVHueShift(float sliderValue);  // degrees, -180 to 180

// Each lane, A included, moves from the pixel's luminance by the slider's scale, clamped to 0..1. The parameter's
// identifier is the bare key "Saturation".
class OVSaturationEffect : public OVEffectClass<OVSaturationEffect> {
public:
    static constexpr const char* kClassName = "OVSaturationEffect";
    static constexpr OVParameterSpec kParameters[] = {
        OVParameterSpec::slider("Saturation", "Saturation", -100, 100, 0).withIdentifier("Saturation"),
    };
    OVSaturationEffect();  // registers the slider-track gradient
    void processImage(const OVImageRef& input, const OVImageRef& outputImage, const OVImageRef& thumbnail,
                      OVPreprocessor* preprocessor) override;
    bool prefersInPlace() const override { return true; }
    std::unique_ptr<OVRowPass> rowPass(const OVImageRef& input, const OVImageRef& outputImage,
                                       const OVImageRef& thumbnail, OVPreprocessor* preprocessor) override;
};

// Default-layer vibrance: raises muted colours more than strong ones and spares colours near red (HSL, A kept).
// Not neutral at slider 0 (the amount 0.375 desaturates slightly); neutral at +33.3.
class OVVibranceEffectS : public OVEffectClass<OVVibranceEffectS> {
public:
    static constexpr const char* kClassName = "OVVibranceEffectS";
    static constexpr OVParameterSpec kParameters[] = {
        OVParameterSpec::slider("Vibrance", "Vibrance", -100, 100, 0),
    };
    OVVibranceEffectS();  // registers the slider-track gradient
    void processImage(const OVImageRef& input, const OVImageRef& outputImage, const OVImageRef& thumbnail,
                      OVPreprocessor* preprocessor) override;
    bool prefersInPlace() const override { return true; }
    std::unique_ptr<OVRowPass> rowPass(const OVImageRef& input, const OVImageRef& outputImage,
                                       const OVImageRef& thumbnail, OVPreprocessor* preprocessor) override;
};

// Older vibrance: HSV saturation raised to 1 / f; all four lanes clamped to 0..1.
class OVVibranceEffect : public OVEffectClass<OVVibranceEffect> {
public:
    static constexpr const char* kClassName = "OVVibranceEffect";
    static constexpr OVParameterSpec kParameters[] = {
        OVParameterSpec::slider("vibrance", "Vibrance", -100, 100, 0),
    };
    void processImage(const OVImageRef& input, const OVImageRef& outputImage, const OVImageRef& thumbnail,
                      OVPreprocessor* preprocessor) override;
};

// Rotates the HSV hue by 1.8 degrees a slider step; no clamping, A kept.
class OVHueEffect : public OVEffectClass<OVHueEffect> {
public:
    static constexpr const char* kClassName = "OVHueEffect";
    static constexpr OVParameterSpec kParameters[] = {
        OVParameterSpec::slider("hue", "Hue", -100, 100, 0),
    };
    void processImage(const OVImageRef& input, const OVImageRef& outputImage, const OVImageRef& thumbnail,
                      OVPreprocessor* preprocessor) override;
};

// HSL saturation: below 0 strong colours lose most, above 0 colours near the primaries gain; A copied.
class OVSmartSaturationEffect : public OVEffectClass<OVSmartSaturationEffect> {
public:
    static constexpr const char* kClassName = "OVSmartSaturationEffect";
    static constexpr OVParameterSpec kParameters[] = {
        OVParameterSpec::slider("SmartSaturation", "SmartSaturation", -100, 100, 0),
    };
    void processImage(const OVImageRef& input, const OVImageRef& outputImage, const OVImageRef& thumbnail,
                      OVPreprocessor* preprocessor) override;
};

// Saturation taken from a three-band contrast colour, hue and value kept; A copied.
class OVColorContrastEffect : public OVEffectClass<OVColorContrastEffect> {
public:
    static constexpr const char* kClassName = "OVColorContrastEffect";
    static constexpr OVParameterSpec kParameters[] = {
        OVParameterSpec::slider("ColorContrast", "Color Contrast", 0, 100, 0),
    };
    void processImage(const OVImageRef& input, const OVImageRef& outputImage, const OVImageRef& thumbnail,
                      OVPreprocessor* preprocessor) override;
};

// Older "Color": saturation, vibrance, hue.
class OVColorGroup : public OVGroupClass<OVColorGroup> {
public:
    static constexpr const char* kClassName = "OVColorGroup";
    static constexpr const char* kLabelKey = "Color";
    std::vector<OVEffectPtr> defaultEffects() const override;
};

// Older "Color" of the default-layer era: saturation, vibrance.
class OVColorGroupS : public OVGroupClass<OVColorGroupS> {
public:
    static constexpr const char* kClassName = "OVColorGroupS";
    static constexpr const char* kLabelKey = "Color";
    std::vector<OVEffectPtr> defaultEffects() const override;
};

}  // namespace ov
