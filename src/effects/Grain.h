// The grain effect of the older "Final Touches" group: seeded noise, blurred to a size relative to the picture
// and blended into the luma.
#pragma once
#include <cstdint>
#include <iterator>

#include "engine/OVEffect.h"

namespace ov {

// The grain's random numbers: a counter-based generator, so that any row can draw its numbers without the rows
// before it and rows run in parallel, while every render with the same seed and sizes draws the same numbers.
// Value k of the sequence of a seed is the SplitMix64 output at step k + 1 for that seed: the Weyl state
// seed + (k + 1) * 0x9E3779B97F4A7C15 through the two multiply-xorshift rounds of that generator; the top 31
// bits give a value uniform in 0 .. 2^31 - 1. Sample j of pixel i (of n a pixel, pixels numbered row by row)
// is value i * n + j.
inline uint32_t OVGrainRandom31(uint64_t seed, uint64_t k) {
    uint64_t z = seed + (k + 1) * 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return uint32_t(z >> 33);
}

// The seed every render starts from, so that the same size and crop give the same grain every time.
inline constexpr uint64_t kOVGrainSeed = 123456;

// Slider maps (single precision).
float OVGrainStrength(float amount);  // amount / 100
float OVGrainSize(float size);  // 0 at 0, 0.25 at 50, 2.5 at 100
float OVGrainContrast(float contrast);  // 0.5 at 0, 1 at 50, 2.5 at 100

// Per render: a noise plane (each pixel the mean of n random values, n = how many whole-picture pixels one
// rendered pixel stands for, spread by the contrast and overlaid on the pixel's luma), blurred with a sigma that
// follows the whole picture's width at the render's scale, then blended into the luma by the amount; R, G, B are
// rebuilt and clamped, A is set to 1. At amount 0 the effect passes its input through in every render (the
// preview skips it there, and the export must match). The noise is made from the input before any output pixel
// is written, so input and output may be one image.
class OVGrainEffect : public OVEffectClass<OVGrainEffect> {
public:
    static constexpr const char* kClassName = "OVGrainEffect";
    // The contrast key is spelled "Constrast" in stored presets and documents.
    static constexpr OVParameterSpec kParameters[] = {
        OVParameterSpec::separator("Grain"),
        OVParameterSpec::slider("Amount", "Amount", 0, 100, 0),
        OVParameterSpec::slider("Size", "Size", 0, 100, 50),
        OVParameterSpec::slider("Constrast", "Contrast", 0, 100, 50),
    };
    // Positions in kParameters.
    enum Parameter : size_t { kGrainSeparator, kAmount, kSize, kContrast, kParameterCount };
    static_assert(std::size(kParameters) == kParameterCount);
    // Size and contrast follow the amount: they count only while the amount is off its default.
    void parameterChanged(OVParameter* parameter, bool* notifyParent) override;
    void processImage(const OVImageRef& input, const OVImageRef& outputImage, const OVImageRef& thumbnail,
                      OVPreprocessor* preprocessor) override;

    // The blur sigma and the samples a pixel for a render of width by height pixels of the preprocessor's crop
    // (the whole picture when there is none). The sample count is kept within 1..kMaxSamples.
    static float blurSigma(float size, uint64_t width, const OVPreprocessor* preprocessor);
    static int samplesPerPixel(uint64_t width, uint64_t height, const OVPreprocessor* preprocessor);
    static constexpr int kMaxSamples = 1024;
};

}  // namespace ov
