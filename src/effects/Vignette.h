// The "Vignette" effect: the picture darkened (or lightened) outside a rounded shape with a soft edge, with a
// movable centre and an optional brightening of the centre.
#pragma once
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/OVEffect.h"
#include "foundation/OVAlignedBuffer.h"

namespace ov {

class OVPreprocessor;

// Strengths of the five sliders (single precision).
struct OVVignetteSettings {
    float P = 0;  // amount: (Amount / 100)^3, times 0.45 when negative
    float S = 0;  // size: 0.25 .. 0.8, 0.5 at the default 50
    float R = 0;  // roundness: Roundness / 100
    float F = 0;  // feather: 0.05 .. 1.5, 0.93 at the default 0
    float L = 0;  // centre brightening: Luminosity x 0.008
};
OVVignetteSettings OVVignetteMap(float amount, float size, float roundness, float feather, float luminosity);

// Where the input of a render lies in the whole picture. A missing or empty picture size or crop makes the input
// the whole picture.
struct OVVignetteFrame {
    int64_t width = 0, height = 0;  // the input
    double pictureWidth = 0, pictureHeight = 0;  // the whole picture
    double cropX = 0, cropY = 0, cropWidth = 0, cropHeight = 0;  // picture pixels, origin at the bottom left

    static OVVignetteFrame make(size_t width, size_t height, const OVPreprocessor* preprocessor);
    static OVVignetteFrame make(size_t width, size_t height, double pictureWidth, double pictureHeight, double cropX,
                                double cropY, double cropWidth, double cropHeight);
    float scale() const;  // input pixels per picture pixel
};

// One row of the shape: input row y (counted from the bottom of the input) lies inside for x0 <= x < x1.
struct OVVignetteSpan {
    int32_t x0 = 0, x1 = 0, y = 0;
};

// The shape's rows at the input's scale, centre (vx, vy) as fractions of the picture from its left and bottom
// edges; empty when the shape has no outline sample (a picture a few pixels in size) or is absurdly large.
std::vector<OVVignetteSpan> OVVignetteSpanTable(const OVVignetteFrame& frame, float size, float roundness, double vx,
                                                double vy);

// The soft mask: 0 inside the shape, 255 outside, softened by three box blurs whose radius grows with the feather
// and the picture, over the input padded by twice the radius. Deeply zoomed previews would need a mask far larger
// than the input; when the padded mask would exceed `budget` bytes it is made at a coarser step and read back
// with bilinear interpolation.
class OVVignetteMask {
public:
    static constexpr size_t kDefaultBudget = size_t(64) << 20;
    OVVignetteMask(const OVVignetteFrame& frame, const std::vector<OVVignetteSpan>& spans, float feather,
                   size_t budget = kDefaultBudget);

    bool valid() const { return bytes_ != nullptr; }
    int64_t blurRadius() const { return blur_; }
    int64_t step() const { return step_; }
    // The mask value (0..255) of input pixel (x, y), y counted from the top; 255 when the mask could not be made.
    float at(int64_t x, int64_t y) const;
    // The bytes of input row y (counted from the top), pixel 0 first, when the mask is at full resolution.
    const uint8_t* row(int64_t y) const { return bytes_.get() + origin_ - size_t(y) * size_t(width_); }
    uint8_t byteAt(int64_t x, int64_t y) const { return row(y)[x]; }

private:
    void buildFine(const OVVignetteFrame& frame, const std::vector<OVVignetteSpan>& spans);
    void buildCoarse(const std::vector<OVVignetteSpan>& spans);

    OVAlignedPtr<uint8_t> bytes_;
    int64_t width_ = 0, height_ = 0;  // the buffer, rows bottom-up: the input and the margin the blurs
        // need at full resolution, the padded mask's cells when step > 1
    size_t origin_ = 0;  // the byte of input pixel (0, 0) at full resolution
    int64_t fullWidth_ = 0, fullHeight_ = 0;  // the padded mask at full resolution
    int64_t pad_ = 0, blur_ = 0, step_ = 1;
};

class OVVignetteEffect : public OVEffectClass<OVVignetteEffect> {
public:
    static constexpr const char* kClassName = "OVVignetteEffect";
    // The centre cell must stay last.
    static constexpr OVParameterSpec kParameters[] = {
        OVParameterSpec::slider("Amount", "Amount", -100, 100, 0),
        OVParameterSpec::slider("Midpoint", "Size", 0, 100, 50),
        OVParameterSpec::slider("Roundness", "Roundness", -100, 100, 0),
        OVParameterSpec::slider("Feather", "Feather", -100, 100, 0),
        OVParameterSpec::slider("CenterBrightness", "Luminosity", 0, 100, 0),
        OVParameterSpec::separator(),
        OVParameterSpec::customCell("OVVignetteControlCell", {0.5, 0.5}),
    };
    // Positions in kParameters.
    enum Parameter : size_t { kAmount, kSize, kRoundness, kFeather, kLuminosity, kSeparator, kCentre, kParameterCount };
    static_assert(std::size(kParameters) == kParameterCount);

    // Counts when Amount is away from 0 or is the parameter changed; otherwise it does not.
    void parameterChanged(OVParameter* parameter, bool* notifyParent) override;
    // R, G, B clamped, brightened at the centre, then darkened (exposure curve) or lightened (screen) by the mask;
    // lane A copied from the input.
    void processImage(const OVImageRef& input, const OVImageRef& outputImage, const OVImageRef& thumbnail,
                      OVPreprocessor* preprocessor) override;
    bool prefersInPlace() const override { return true; }
    std::unique_ptr<OVRowPass> rowPass(const OVImageRef& input, const OVImageRef& outputImage,
                                       const OVImageRef& thumbnail, OVPreprocessor* preprocessor) override;

    // Masks of inputs up to this many pixels are kept for the next render of the same size and shape.
    static constexpr size_t kKeptMaskBytes = size_t(16) << 20;

private:
    // The soft mask of this frame and shape: the kept one when nothing it depends on has changed.
    std::shared_ptr<const OVVignetteMask> maskFor(const OVVignetteFrame& frame, const OVVignetteSettings& s, double vx,
                                                  double vy);

    // Input size, picture size, crop, size, roundness, feather and centre.
    using MaskKey = std::array<double, 13>;
    std::mutex maskMutex_;
    MaskKey maskKey_{};
    std::shared_ptr<const OVVignetteMask> maskCache_;
};

}  // namespace ov
