// The older "Detail" group's effect: three scales of detail enhanced through the library's detail filter.
#pragma once
#include <iterator>
#include "engine/OVEffect.h"

namespace ov {

// Slider maps (single precision), t = (value + 100) * 0.005:
float OVDetailStrength(float value);  // strengths and thresholds: 0 at -100, 0.25 at 0, 1 at +100
float OVDetailSmallGain(float value);  // small-detail gains 2 t: 0 at -100, 1 at 0, 2 at +100

// NWFX_DetailEnhancement with the nine mapped values (finest scale first), recomputing the pyramid every render;
// the output is quantised to 8 bits a channel with A = 1. Labels are the plain keys, misspellings included.
class OVDetailEffect : public OVEffectClass<OVDetailEffect> {
public:
    static constexpr const char* kClassName = "OVDetailEffect";
    static constexpr OVParameterSpec kParameters[] = {
        OVParameterSpec::slider("Strenght1", "Strenght1", -100, 100, 0).plainLabel(),
        OVParameterSpec::slider("SmThresh1", "SmThresh1", -100, 100, 0).plainLabel(),
        OVParameterSpec::slider("SmAmount1", "SmAmount1", -100, 100, 0).plainLabel(),
        OVParameterSpec::slider("Strenght2", "Strenght2", -100, 100, 0).plainLabel(),
        OVParameterSpec::slider("SmThresh2", "SmThresh2", -100, 100, 0).plainLabel(),
        OVParameterSpec::slider("SmAmount2", "SmAmount2", -100, 100, 0).plainLabel(),
        OVParameterSpec::slider("Strenght3", "Strenght3", -100, 100, 0).plainLabel(),
        OVParameterSpec::slider("SmThresh3", "SmThresh3", -100, 100, 0).plainLabel(),
        OVParameterSpec::slider("SmAmount3", "SmAmount3", -100, 100, 0).plainLabel(),
    };
    // Positions in kParameters.
    enum Parameter : size_t {
        kStrength1,
        kSmallThreshold1,
        kSmallAmount1,
        kStrength2,
        kSmallThreshold2,
        kSmallAmount2,
        kStrength3,
        kSmallThreshold3,
        kSmallAmount3,
        kParameterCount
    };
    static_assert(std::size(kParameters) == kParameterCount);
    void processImage(const OVImageRef& input, const OVImageRef& outputImage, const OVImageRef& thumbnail,
                      OVPreprocessor* preprocessor) override;
    // The detail filter keeps its pyramid in a process-wide cache, which the twin would overwrite.
    bool runsBesideTwin() const override { return false; }
};

}  // namespace ov
