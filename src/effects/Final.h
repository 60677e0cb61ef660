// The "Opacity" group and its effect, where a layer's mask and opacity act: the layer's result is mixed back into
// its input pixel by pixel, weighted by the mask byte and the opacity.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>

#include "engine/OVEffect.h"
#include "engine/OVGroup.h"

namespace ov {

class OVFinalEffect : public OVEffectClass<OVFinalEffect> {
public:
    static constexpr const char* kClassName = "OVFinalEffect";
    static constexpr OVParameterSpec kParameters[] = {
        OVParameterSpec::slider("amount", "Amount", 0, 100, 100),
        OVParameterSpec::separator(),
    };

    // The blend runs whenever a render reaches the last group: never at its defaults, never bypassed.
    bool hasChangedValues() override { return true; }
    bool bypassOnDefaultParametersForCamData(const CamData&) override { return false; }
    // out = clamp(base + (in - base) x w) on all four lanes, base the layer's input as it received it and w the
    // mask byte / 255 times the opacity (1 when the group is switched off). Interactive renders (a thumbnail is
    // given) read the mask with a pending gradient, full-size renders without.
    void processImage(const OVImageRef& input, const OVImageRef& outputImage, const OVImageRef& thumbnail,
                      OVPreprocessor* preprocessor) override;
    bool prefersInPlace() const override { return true; }
    std::unique_ptr<OVRowPass> rowPass(const OVImageRef& input, const OVImageRef& outputImage,
                                       const OVImageRef& thumbnail, OVPreprocessor* preprocessor) override;

    int32_t alternateEffectMask() const { return alternateEffectMask_.load(std::memory_order_relaxed); }
    void setAlternateEffectMask(int32_t value) { alternateEffectMask_.store(value, std::memory_order_relaxed); }

    // The weight of each mask byte in the last call.
    const std::array<float, 256>& charToFloat() const { return charToFloat_; }

private:
    std::array<float, 256> charToFloat_{};
    std::atomic<int32_t> alternateEffectMask_{0};
};

// "Opacity": always the last group of a layer.
class OVFinalGroup : public OVGroupClass<OVFinalGroup> {
public:
    static constexpr const char* kClassName = "OVFinalGroup";
    static constexpr const char* kLabelKey = "Opacity";
    std::vector<OVEffectPtr> defaultEffects() const override { return OVMakeEffects<OVFinalEffect>(); }
    // Never, for any record.
    bool bypassOnDefaultParametersForCamData(const CamData&) const { return false; }
};

}  // namespace ov
