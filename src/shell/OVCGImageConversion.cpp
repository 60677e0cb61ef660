// Conversion of platform images to QImage.
#include "shell/OVCGImageConversion.h"

#include <algorithm>
#include <cstring>

namespace ov {

namespace {

// Turns the engine's platform images into 8-bit RGB QImages. Pictures already in that layout are
// wrapped without copying; the others are converted component by component, and unsupported
// layouts give a null QImage.
uint8_t to8(float v) { return uint8_t(int(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f)); }

}  // namespace

QImage OVQImageFromCGImage(const OVCGImageRef& image) {
    if (!image || !image->data || image->width == 0 || image->height == 0) return {};
    const size_t comps = image->componentsPerPixel();
    const size_t bpc = image->bitsPerComponent;
    if (comps != 3 && comps != 4) return {};
    if (bpc == 8 && comps == 3) {
        // The QImage holds a reference to the platform image for as long as it (or a copy) lives.
        auto* keep = new OVCGImageRef(image);
        return QImage(
            image->data.get(), int(image->width), int(image->height), qsizetype(image->bytesPerRow),
            QImage::Format_RGB888, [](void* p) { delete static_cast<OVCGImageRef*>(p); }, keep);
    }
    // Skips a leading alpha: red of pixel 2 is then component 2 * 4 + 1 = 9.
    const size_t colourAt = comps == 4 && image->alphaFirst() ? 1 : 0;
    QImage out(int(image->width), int(image->height), QImage::Format_RGB888);
    if (out.isNull()) return {};
    for (size_t y = 0; y < image->height; ++y) {
        const uint8_t* row = image->row(y);
        uint8_t* dst = out.scanLine(int(y));
        for (size_t x = 0; x < image->width; ++x) {
            for (size_t c = 0; c < 3; ++c) {
                const size_t i = x * comps + colourAt + c;
                uint8_t v = 0;
                if (bpc == 8) {
                    v = row[i];
                } else if (bpc == 16) {
                    uint16_t s;
                    // Copied bytewise, since a row need not be aligned for 16-bit reads.
                    std::memcpy(&s, row + 2 * i, 2);
                    // Adding half the divisor rounds to nearest: 32768 gives 128 and 65535 gives
                    // 255. The product fits in 32 bits.
                    v = uint8_t((uint32_t(s) * 255 + 32767) / 65535);
                } else if (bpc == 32 && image->floatComponents()) {
                    float f;
                    std::memcpy(&f, row + 4 * i, 4);
                    v = to8(f);
                } else {
                    // Any other depth ends the conversion at the first component, with a null
                    // image.
                    return {};
                }
                dst[3 * x + c] = v;
            }
        }
    }
    return out;
}

QImage OVQImageFromCachedCGImage(const OVImageRef& image) {
    // A null engine image gives a null QImage.
    return image ? OVQImageFromCGImage(image->CGImage()) : QImage();
}

}  // namespace ov
