// Histogram equalisation of the older "Exposure" group: local, contrast-limited equalisation of the brightness.
#pragma once
#include <iterator>
#include "engine/OVEffect.h"

namespace ov {

// Clip limit of an amount slider value (0..100): 2.74 u + 1.13 up to u = 0.5, then 25 (u - 0.5) + 2.5, with
// u = amount / 100 (1.13 at 0, 2.5 at 50, 15 at 100). Values outside the slider's range (stored documents hold
// any float) count as the nearest end, NaN as 0.
float OVHistEqClipLimit(float amount);
// Tile count of a regions slider value: truncated (7.9 gives 7), kept within the slider's 2..20, NaN as 2.
int OVHistEqRegions(float regions);

// The amount alone decides whether the effect does anything: the regions slider is enabled, and re-renders, only
// while the amount is above 0. An effect at amount 0 passes its input through in every render, the full-size
// export included, so that an export matches the preview (which skips it).
//
// A preview of part of the picture takes its tile statistics from the thumbnail of the whole picture, so a
// zoomed crop is equalised as it is in the whole picture; every other render equalises its input on its own.
class OVHistEqEffect : public OVEffectClass<OVHistEqEffect> {
public:
    static constexpr const char* kClassName = "OVHistEqEffect";
    static constexpr OVParameterSpec kParameters[] = {
        OVParameterSpec::slider("Hist_EQ_amount", "Hist EQ amount", 0, 100, 0),
        OVParameterSpec::slider("Hist_EQ_regions", "Hist EQ regions", 2, 20, 2).plainLabel(),
    };
    // Positions in kParameters.
    enum Parameter : size_t { kAmount, kRegions, kParameterCount };
    static_assert(std::size(kParameters) == kParameterCount);
    bool hasChangedValues() override;
    void parameterChanged(OVParameter* parameter, bool* notifyParent) override;
    void processImage(const OVImageRef& input, const OVImageRef& outputImage, const OVImageRef& thumbnail,
                      OVPreprocessor* preprocessor) override;

private:
    bool amountChanged();
};

}  // namespace ov
