// The "Details" effect: the brightness split into small, medium and large detail bands over a coarse base, each
// band scaled by a gain that can differ between shadows and highlights, limited to textured areas by an edge mask.
#pragma once
#include <atomic>
#include <cstdint>
#include <iterator>

#include "engine/OVEffect.h"

namespace ov {

// Gain of a detail slider (-100..100): 0 at -100, 0.25 at 0, 1 at +100 (two linear pieces).
float OVDetailsGain(float value);
// Masking slider (0..100) to its strength: 0.7 x up to 50, then 1.3 (x - 0.5) + 0.35; 0.245 at the default 35.
// The edge mask is made with 1 minus this.
float OVDetailsMasking(float value);

// How detailsGray has its brightness levels, for tests: 0 chooses by memory (planes for small pictures, grids for
// large ones), 1 forces planes, 2 grids. The values are the same either way.
inline std::atomic<int> OVDetailsLevelsForTesting{0};

class OVDetailsEffect : public OVEffectClass<OVDetailsEffect> {
public:
    static constexpr const char* kClassName = "OVDetailsEffect";
    // The detail sliders sit at 1-3 (Global), 5-7 (Highlights) and 9-11 (Shadows); Masking must stay last.
    static constexpr OVParameterSpec kParameters[] = {
        OVParameterSpec::tab("Global"),
        OVParameterSpec::slider("Overall_Small_Detail", "Small", -100, 100, 0),
        OVParameterSpec::slider("Overall_Medium_Detail", "Medium", -100, 100, 0),
        OVParameterSpec::slider("Overall_Large_Detail", "Large", -100, 100, 0),
        OVParameterSpec::tab("Highlights"),
        OVParameterSpec::slider("Highlights_Small_Detail", "Small", -100, 100, 0),
        OVParameterSpec::slider("Highlights_Medium_Detail", "Medium", -100, 100, 0),
        OVParameterSpec::slider("Highlights_Large_Detail", "Large", -100, 100, 0),
        OVParameterSpec::tab("Shadows"),
        OVParameterSpec::slider("Shadows_Small_Detail", "Small", -100, 100, 0),
        OVParameterSpec::slider("Shadows_Medium_Detail", "Medium", -100, 100, 0),
        OVParameterSpec::slider("Shadows_Large_Detail", "Large", -100, 100, 0),
        OVParameterSpec::separator(),
        OVParameterSpec::slider("Masking", "Masking", 0, 100, 35),
    };
    // Positions in kParameters.
    enum Parameter : size_t {
        kGlobalTab,
        kSmall,
        kMedium,
        kLarge,
        kHighlightsTab,
        kHighlightsSmall,
        kHighlightsMedium,
        kHighlightsLarge,
        kShadowsTab,
        kShadowsSmall,
        kShadowsMedium,
        kShadowsLarge,
        kMaskingSeparator,
        kMasking,
        kParameterCount
    };
    static_assert(std::size(kParameters) == kParameterCount);

    ~OVDetailsEffect() override;

    // While Masking is dragged in alternate mode the preview shows the edge mask as a grey picture.
    int32_t alternateEffect() const override { return OVAlternateEffectAlternateImage; }
    // Keeps the mask picture for the next renders when the parameter is Masking; otherwise drops it.
    void keepAlternateImageForParameter(const OVParameterPtr& parameter) override;
    // A detail slider always counts; anything else counts while some detail slider is away from 0, and otherwise
    // leaves the flag as it was.
    void parameterChanged(OVParameter* parameter, bool* notifyParent) override;
    // Writes R, G, B (the input's scaled by the new brightness over the old, unclamped); never lane A.
    void processImage(const OVImageRef& input, const OVImageRef& outputImage, const OVImageRef& thumbnail,
                      OVPreprocessor* preprocessor) override;

    // Frees the pyramid planes (renders no longer keep any: the levels are made as they are needed).
    void clearCache();

    // The processing on packed ARGBFFFF buffers (dst may be src), z the picture scale, the nine gains in the
    // order Global, Shadows, Highlights (small, medium, large each), then the edge-mask amount. When alternate is
    // given (an image of the same size), it receives the mask as (1, m, m, m). Holds four full-size planes for
    // small pictures, only the three grids (a few tens of MB) for large ones.
    void detailsGray(const float* src, float* dst, uint64_t width, uint64_t height, float z, float globalSmall,
                     float globalMedium, float globalLarge, float shadowsSmall, float shadowsMedium, float shadowsLarge,
                     float highlightsSmall, float highlightsMedium, float highlightsLarge, float maskAmount,
                     const OVImageRef& alternate = nullptr);

private:
    float* pixelsDetails_[4] = {nullptr, nullptr, nullptr, nullptr};
    std::atomic<bool> keepAlternateImage_{false};
};

}  // namespace ov
