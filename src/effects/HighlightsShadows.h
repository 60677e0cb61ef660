// The local tone effects of "Basic Tune": highlights and shadows, steered by a heavily blurred luminance plane of
// the whole picture (the thumbnail in the interactive preview, the image itself in the full-size render).
#pragma once
#include "engine/OVEffect.h"

namespace ov {

// Strength maps: highlights k = -0.0035 v (x 1.25 when positive), shadows a = 0.0075 v; both 0 at v = 0.
float OVHighlightsStrength(float sliderValue);
float OVShadowsStrength(float sliderValue);

// Blur radii of the luminance plane: 12 % of its width for highlights, 10 % for shadows.
int OVHighlightsBlurRadius(size_t planeWidth);
int OVShadowsBlurRadius(size_t planeWidth);

// Darkens (slider below 0) or brightens (above 0) bright regions; R, G, B unclamped, A copied from the input.
class OVHighlightsEffect : public OVEffectClass<OVHighlightsEffect> {
public:
    static constexpr const char* kClassName = "OVHighlightsEffect";
    static constexpr OVParameterSpec kParameters[] = {
        OVParameterSpec::slider("highlights", "Highlights", -100, 100, 0),
    };
    int32_t alternateEffect() const override { return OVAlternateEffectHighlightClipping; }
    void processImage(const OVImageRef& input, const OVImageRef& outputImage, const OVImageRef& thumbnail,
                      OVPreprocessor* preprocessor) override;
    bool prefersInPlace() const override { return true; }
    std::unique_ptr<OVRowPass> rowPass(const OVImageRef& input, const OVImageRef& outputImage,
                                       const OVImageRef& thumbnail, OVPreprocessor* preprocessor) override;
    bool rowPassReadsPixelsWhenMade() const override { return true; }
};

// Lifts (above 0) or deepens (at or below 0) dark regions keeping each pixel's colour; all lanes clamped to 0..1,
// A set to 1.
class OVShadowsEffect : public OVEffectClass<OVShadowsEffect> {
public:
    static constexpr const char* kClassName = "OVShadowsEffect";
    static constexpr OVParameterSpec kParameters[] = {
        OVParameterSpec::slider("shadows", "Shadows", -100, 100, 0),
        OVParameterSpec::separator(),
    };
    int32_t alternateEffect() const override { return OVAlternateEffectShadowClipping; }
    void processImage(const OVImageRef& input, const OVImageRef& outputImage, const OVImageRef& thumbnail,
                      OVPreprocessor* preprocessor) override;
    bool prefersInPlace() const override { return true; }
    std::unique_ptr<OVRowPass> rowPass(const OVImageRef& input, const OVImageRef& outputImage,
                                       const OVImageRef& thumbnail, OVPreprocessor* preprocessor) override;
    bool rowPassReadsPixelsWhenMade() const override { return true; }
};

}  // namespace ov
