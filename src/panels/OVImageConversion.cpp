// Engine images as Qt images.
#include "panels/OVImageConversion.h"

#include <algorithm>

#include "engine/OVImage.h"
#include "foundation/OVQueue.h"

namespace ov {

namespace {

inline uint32_t channel(float v) {
    const float s = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;  // NaN gives 0, as in the engine
    return uint32_t(int(s * 255.0f));
}

void convertRows(const float* src, size_t width, size_t rowFloats, QImage& out, size_t y0, size_t y1) {
    for (size_t y = y0; y < y1; ++y) {
        const float* s = src + y * rowFloats;
        auto* d = reinterpret_cast<uint32_t*>(out.scanLine(int(y)));
        for (size_t x = 0; x < width; ++x, s += 4)
            d[x] = 0xff000000u | (channel(s[1]) << 16) | (channel(s[2]) << 8) | channel(s[3]);
    }
}

}  // namespace

QImage OVQImageFromImage(const OVImage& image) {
    const size_t W = size_t(image.imageWidth()), H = size_t(image.imageHeight());
    if (!image.data() || W == 0 || H == 0 || W > 1u << 20 || H > 1u << 20) return QImage();
    QImage out(int(W), int(H), QImage::Format_RGB32);
    if (out.isNull()) return out;
    const size_t rowFloats = std::max<size_t>(size_t(image.bytesPerRow()) / 4, W * 4);
    // Small images (tiles) convert on the calling thread; large ones (previews) in bands over every core.
    constexpr size_t kBand = 64;
    if (W * H <= 512 * 512) {
        convertRows(image.data(), W, rowFloats, out, 0, H);
    } else {
        parallelApply((H + kBand - 1) / kBand, [&](size_t band) {
            convertRows(image.data(), W, rowFloats, out, band * kBand, std::min(H, (band + 1) * kBand));
        });
    }
    return out;
}

}  // namespace ov
