// The "Micro Sharpness" effect: the brightness sharpened against a Gaussian-blurred copy, halos damped, limited to
// edges and texture by an edge mask, the chroma of every pixel kept.
#pragma once
#include <atomic>
#include <cstdint>
#include <iterator>

#include "engine/OVEffect.h"

namespace ov {

// Slider maps (x = value x 0.01, single precision).
float OVSharpenAmount(float value);  // 0.16 value: 0 .. 16
float OVSharpenRadius(float value);  // 0.5 .. 1.5, 0.6 at the default 50; slope 0.200000048 below the middle
float OVSharpenDehalo(float value);  // 0 .. 1, 0.4 at the default 50
float OVSharpenMasking(float value);  // 0.245 at the default 35; the edge mask is made with 1 minus this

class OVSharpenEffect : public OVEffectClass<OVSharpenEffect> {
public:
    static constexpr const char* kClassName = "OVSharpenEffect";
    // Amount must stay first and Masking last.
    static constexpr OVParameterSpec kParameters[] = {
        OVParameterSpec::slider("Amount", "Amount", 0, 100, 0),
        OVParameterSpec::slider("Radius", "Radius", 0, 100, 50),
        OVParameterSpec::slider("Dehalo", "Dehalo", 0, 100, 50),
        OVParameterSpec::slider("Masking", "Masking", 0, 100, 35),
    };
    // Positions in kParameters.
    enum Parameter : size_t { kAmount, kRadius, kDehalo, kMasking, kParameterCount };
    static_assert(std::size(kParameters) == kParameterCount);

    int32_t alternateEffect() const override { return OVAlternateEffectAlternateImage; }
    // Keeps the mask picture for the next renders when the parameter is Masking; otherwise drops it.
    void keepAlternateImageForParameter(const OVParameterPtr& parameter) override;
    // Counts when Amount is away from 0 or is the parameter changed; otherwise it does not.
    void parameterChanged(OVParameter* parameter, bool* notifyParent) override;
    // Writes all four lanes: A = 1, R, G, B clamped to 0..1.
    void processImage(const OVImageRef& input, const OVImageRef& outputImage, const OVImageRef& thumbnail,
                      OVPreprocessor* preprocessor) override;

    // The processing on packed ARGBFFFF buffers (dst may be src). The blur sigma is z r w / min(w, 1024). When
    // alternate is given (an image of the same size), it receives the mask as (1, m, m, m).
    void sharpen(const float* src, float* dst, uint64_t width, uint64_t height, float z, float amount, float radius,
                 float dehaloStrength, float dehaloLimit, float maskAmount, const OVImageRef& alternate = nullptr);

private:
    std::atomic<bool> keepAlternateImage_{false};
};

}  // namespace ov
