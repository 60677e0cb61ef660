// The "Color Temperature" group and its white-balance effect: relative temperature and tint for ordinary images,
// an absolute kelvin scale and RAW development for camera RAW sources, and the conversion of copied settings
// between the two scales.
#pragma once
#include <iterator>
#include <memory>

#include "engine/CamData.h"
#include "engine/OVEVWBFilter.h"
#include "engine/OVEffect.h"
#include "engine/OVGroup.h"

namespace ov {

// Slider maps (single precision).
float OVKelvinForRelativeTemperature(float sliderValue);  // 2000 K at -100, 6500 K at 0, 20000 K at +100
float OVGreenForTint(float sliderValue);  // 2.5 at -100, 1 at 0, 0.2 at +100
float OVTintForCameraGreen(float green);  // the inverse of OVGreenForTint

class OVWhiteBalanceEffect : public OVEffectClass<OVWhiteBalanceEffect> {
public:
    static constexpr const char* kClassName = "OVWhiteBalanceEffect";
    static constexpr OVParameterSpec kParameters[] = {
        OVParameterSpec::slider("Temperature", "Temperature", -100, 100, 0),
        OVParameterSpec::slider("Tint", "Tint", -100, 100, 0),
    };
    // Positions in kParameters.
    enum Parameter : size_t { kTemperature, kTint, kParameterCount };
    static_assert(std::size(kParameters) == kParameterCount);
    // The kelvin scale a RAW source's temperature slider takes.
    static constexpr float kKelvinMin = 2000.0f, kKelvinMax = 20000.0f;

    OVWhiteBalanceEffect();  // registers the slider-track gradients and makes the filter

    // A RAW record moves the temperature onto the kelvin scale at the camera's white balance and the tint to the
    // camera's green; the neutral record moves them back. Records already described leave the values alone.
    void prepareForCamData(const CamData& camData) override;
    // Only an ordinary image's effect may be skipped at its defaults.
    bool bypassOnDefaultParametersForCamData(const CamData& camData) override;
    // A stored temperature may be on either scale: its range may reach from the relative scale's -100 to the
    // kelvin scale's top.
    void storedRangeLimits(const OVParameter& fresh, float* lo, float* hi) const override;
    // RAW input is developed at the sliders' white balance; ordinary input is shifted.
    void processImage(const OVImageRef& input, const OVImageRef& outputImage, const OVImageRef& thumbnail,
                      OVPreprocessor* preprocessor) override;
    // Ordinary (not RAW) sources only: a RAW development keeps its filter's state and goes through processImage.
    std::unique_ptr<OVRowPass> rowPass(const OVImageRef& input, const OVImageRef& outputImage,
                                       const OVImageRef& thumbnail, OVPreprocessor* preprocessor) override;

    // The temperature as a kelvin-scale parameter: the live one when it is on that scale, else a converted copy.
    OVParameterPtr getRealTemperatureParameter();
    // Sets the temperature (undoably) from a kelvin-scale parameter, keeping its position relative to its default.
    void applyRealTemperatureParameter(const OVParameterPtr& parameter);
    OVParameterPtr getRealTintParameter();
    // Sets the tint (undoably) keeping the stored value's relative position between its default and its bound.
    void applyRealTintParameter(const OVParameterPtr& parameter);

    OVEVWBFilter& wbFilter() { return *wbFilter_; }

private:
    std::unique_ptr<OVEVWBFilter> wbFilter_;
};

// "Color Temperature". Converts the two parameters between the relative and the kelvin scale for presets and
// the layer clipboard.
class OVWhiteBalanceGroup : public OVGroupClass<OVWhiteBalanceGroup> {
public:
    static constexpr const char* kClassName = "OVWhiteBalanceGroup";
    static constexpr const char* kLabelKey = "Color Temperature";
    std::vector<OVEffectPtr> defaultEffects() const override;

    OVParameterPtr presetParameterWithParameter(const OVParameterPtr& parameter) override;
    void applyPresetParameter(const OVParameterPtr& stored, const OVParameterPtr& toParameter) override;
    // The effect's answer.
    bool bypassOnDefaultParametersForCamData(const CamData& camData);

private:
    std::shared_ptr<OVWhiteBalanceEffect> effect();
    // Position of the parameter in the group's list by equality, or -1.
    int positionOf(const OVParameterPtr& parameter);
};

}  // namespace ov
