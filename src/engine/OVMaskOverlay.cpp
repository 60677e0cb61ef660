// Mask tint and clipping overlays.
#include "engine/OVMaskOverlay.h"

#include <algorithm>
#include <vector>

#include <xmmintrin.h>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "engine/OVImage.h"
#include "engine/OVMask.h"

namespace ov {

namespace {

// The overlays are painted straight into a preview buffer of four floats per pixel. The class
// methods check the image, turn its row length from bytes into floats and hand the raw pointer to
// the plain functions. Those return early on unusable arguments and otherwise run one lambda per
// row through this helper. Each row writes only its own pixels, so no locking is needed; the
// tint's strength table and column list are finished before the parallel part starts and only read
// inside it.
template <class Fn>
void forEachRow(int64_t height, Fn&& fn) {
    tbb::parallel_for(tbb::blocked_range<int64_t>(0, height), [&](const tbb::blocked_range<int64_t>& r) {
        for (int64_t y = r.begin(); y != r.end(); ++y) fn(y);
    });
}

// Integer part of a position, limited to 0..limit-1 (also for positions that are not numbers).
int64_t clampIndex(float position, int64_t limit) {
    // Written as a negated test so that NaN lands here too, since converting NaN to an integer is
    // undefined. With limit 4, -0.5 gives 0, 3.7 gives 3 and 4.0 gives 3.
    if (!(position > 0.0f)) return 0;
    if (!(position < float(limit))) return limit - 1;
    return std::min(int64_t(position), limit - 1);
}

// Sixteen bytes are four floats, so a row must hold the full width; longer, padded rows are
// accepted.
bool usable(const OVImageRef& image) {
    return image && image->data() && image->imageWidth() > 0 && image->imageHeight() > 0 &&
           image->bytesPerRow() >= image->imageWidth() * 16;
}

}  // namespace

const float* OVMaskTintTable() {
    // Built once on the first call, which the language makes thread-safe; later calls return the
    // same pointer.
    static const std::vector<float> table = [] {
        std::vector<float> t(256);
        for (int k = 0; k < 256; ++k) t[size_t(k)] = float(k) * (1.0f / 256.0f) * 0.8f;
        return t;
    }();
    return table.data();
}

void OVShowMaskTint(float* pixels, int64_t width, int64_t height, size_t rowFloats, const uint8_t* mask,
                    int64_t maskWidth, int64_t maskHeight, OVSize originalSize, OVRect cropRect) {
    if (!pixels || !mask || width <= 0 || height <= 0 || maskWidth <= 0 || maskHeight <= 0) return;
    // The negated form also rejects NaN; both sizes are divisors below.
    if (!(originalSize.width > 0) || !(originalSize.height > 0)) return;
    const float* tint = OVMaskTintTable();
    const float ow = float(originalSize.width), oh = float(originalSize.height);
    // Scale and offset turn a column into a fraction of the original. With original width 4096, a
    // crop of 2048 starting at 1024 and a 512-wide preview, sx is 1/1024 and ox 0.25; column 128
    // gives 0.375, which is column 384 of a 1024-wide mask.
    const float sx = (float(cropRect.size.width) / ow) * (1.0f / float(width));
    const float ox = float(cropRect.origin.x) / ow;
    const float sy = (float(cropRect.size.height) / oh) * (1.0f / float(height));
    const float oy = float(cropRect.origin.y) / oh;
    const float mw = float(maskWidth), mh = float(maskHeight);
    // The column of every preview pixel is the same on every row.
    std::vector<int64_t> columns(static_cast<size_t>(width));
    for (int64_t x = 0; x < width; ++x) columns[size_t(x)] = clampIndex((float(x) * sx + ox) * mw, maskWidth);
    forEachRow(height, [&](int64_t y) {
        // Rows count from the top but the crop from the bottom, so the row is flipped here and
        // flipped back by 1 - v. With a full crop and 512 rows everywhere, row 128 gives v = 0.75
        // and mask row 128.
        const float v = float(height - y) * sy + oy;
        const uint8_t* maskRow = mask + clampIndex((1.0f - v) * mh, maskHeight) * maskWidth;
        float* p = pixels + size_t(y) * rowFloats;
        const __m128 colour = _mm_setr_ps(0.0f, 1.0f, 0.0f, 0.0f);  // A, R, G, B
        for (int64_t x = 0; x < width; ++x, p += 4) {
            // pixel + (tint - pixel) t, lane by lane
            const __m128 t = _mm_set1_ps(tint[maskRow[columns[size_t(x)]]]);
            const __m128 v = _mm_loadu_ps(p);
            // Alpha is blended like the colours: mask byte 128 gives t = 0.4, turning (1, 0.5,
            // 0.5, 0.5) into (0.6, 0.7, 0.3, 0.3).
            _mm_storeu_ps(p, _mm_add_ps(v, _mm_mul_ps(_mm_sub_ps(colour, v), t)));
        }
    });
}

void OVShowClippedHighlightsShadows(float* pixels, int64_t width, int64_t height, size_t rowFloats, bool highlights,
                                    bool shadows) {
    if (!pixels || (!highlights && !shadows)) return;
    forEachRow(height, [&](int64_t y) {
        float* p = pixels + size_t(y) * rowFloats;
        for (int64_t x = 0; x < width; ++x, p += 4) {
            // This is a weighted mean, so one full channel alone (about 0.33) does not count as
            // clipped.
            const float l = p[0] * 0.0f + p[1] * 0.3333f + p[2] * 0.3334f + p[3] * 0.3333f;
            if (highlights && l > 0.99f) {
                p[0] = 1.0f, p[1] = 1.0f, p[2] = 0.0f, p[3] = 0.0f;
            } else if (shadows && l < 0.01f) {
                p[0] = 1.0f, p[1] = 0.0f, p[2] = 0.0f, p[3] = 1.0f;
            }
        }
    });
}

void OVShowClippedLimit(float* pixels, int64_t width, int64_t height, size_t rowFloats, float limit) {
    if (!pixels) return;
    forEachRow(height, [&](int64_t y) {
        float* p = pixels + size_t(y) * rowFloats;
        // The comparison is strict: a value equal to the limit becomes 0, and so does NaN.
        for (int64_t i = 0; i < width * 4; ++i) p[i] = limit < p[i] ? 1.0f : 0.0f;
    });
}

void OVShowMaskEffect::showMask(const OVMaskRef& mask, const OVImageRef& image, OVSize originalSize, OVRect cropRect) {
    if (!mask || !usable(image)) return;
    OVShowMaskTint(image->data(), int64_t(image->imageWidth()), int64_t(image->imageHeight()),
                   size_t(image->bytesPerRow() / sizeof(float)), mask->data(), mask->width(), mask->height(),
                   originalSize, cropRect);
}

void OVShowMaskEffect::showClippedValues(const OVImageRef& image, bool showHighlights, bool shadows) {
    if (!usable(image)) return;
    OVShowClippedHighlightsShadows(image->data(), int64_t(image->imageWidth()), int64_t(image->imageHeight()),
                                   size_t(image->bytesPerRow() / sizeof(float)), showHighlights, shadows);
}

void OVShowMaskEffect::showClippedValues(const OVImageRef& image, float clipLimit) {
    if (!usable(image)) return;
    OVShowClippedLimit(image->data(), int64_t(image->imageWidth()), int64_t(image->imageHeight()),
                       size_t(image->bytesPerRow() / sizeof(float)), clipLimit);
}

}  // namespace ov
