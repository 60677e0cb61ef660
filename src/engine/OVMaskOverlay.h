// Display overlays painted into a rendered preview: the active layer's mask as a red tint, clipped highlights
// and shadows in flat red and blue, and the black-and-white clipping map. Display only, never exported.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "engine/OVEffect.h"
#include "foundation/OVGeometry.h"

namespace ov {

class OVImage;
class OVMask;
using OVImageRef = std::shared_ptr<OVImage>;
using OVMaskRef = std::shared_ptr<OVMask>;

// The tint strength per mask byte: entry k = k / 256 x 0.8 (single precision; entry 255 is 0.796875).
const float* OVMaskTintTable();

// The plain overlays on an ARGBFFFF buffer of width x height pixels, rowFloats floats a row, changed in place;
// rows run in parallel.
// Tints towards (A 0, R 1, G 0, B 0) by the mask byte under each pixel. The crop (full-image pixels, origin at
// the bottom left) of the original size maps the buffer onto the mask (maskWidth x maskHeight, rows from the top);
// positions outside the mask take its nearest edge.
void OVShowMaskTint(float* pixels, int64_t width, int64_t height, size_t rowFloats, const uint8_t* mask,
                    int64_t maskWidth, int64_t maskHeight, OVSize originalSize, OVRect cropRect);
// Luminance (R, G, B weighted 0.3333, 0.3334, 0.3333) above 0.99 becomes (1, 1, 0, 0) when highlights is on;
// otherwise below 0.01 becomes (1, 0, 0, 1) when shadows is on. Nothing when both are off.
void OVShowClippedHighlightsShadows(float* pixels, int64_t width, int64_t height, size_t rowFloats, bool highlights,
                                    bool shadows);
// Every lane, A included, becomes 1 where limit < value, else 0.
void OVShowClippedLimit(float* pixels, int64_t width, int64_t height, size_t rowFloats, float limit);

// The render's overlay entry points on an image. A class of class methods only: it is never instantiated.
class OVShowMaskEffect : public OVEffect {
public:
    static void showMask(const OVMaskRef& mask, const OVImageRef& image, OVSize originalSize, OVRect cropRect);
    static void showClippedValues(const OVImageRef& image, bool showHighlights, bool shadows);
    static void showClippedValues(const OVImageRef& image, float clipLimit);
};

}  // namespace ov
