// Engine images as Qt images.
#include "panels/canvas/OVImageConversion.h"

#include <immintrin.h>

#include <algorithm>

#include "engine/OVImage.h"
#include "foundation/OVQueue.h"

namespace ov {

namespace {

// Four pixels at a time: each lane clamped to 0..1 (NaN to 0: the maximum with 0 comes first and answers 0 for
// NaN), times 255, truncated, then the bytes A R G B of each pixel turned into B G R with an opaque alpha.
inline void convert4(const float* s, uint32_t* d) {
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f), scale = _mm_set1_ps(255.0f);
    __m128i q[4];
    for (int i = 0; i < 4; ++i)
        q[i] = _mm_cvttps_epi32(_mm_mul_ps(_mm_min_ps(_mm_max_ps(_mm_loadu_ps(s + 4 * i), zero), one), scale));
    const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(q[0], q[1]), _mm_packs_epi32(q[2], q[3]));
    const __m128i order = _mm_setr_epi8(3, 2, 1, -1, 7, 6, 5, -1, 11, 10, 9, -1, 15, 14, 13, -1);
    const __m128i bgra = _mm_or_si128(_mm_shuffle_epi8(bytes, order), _mm_set1_epi32(int(0xff000000u)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), bgra);
}

inline uint32_t channel(float v) {
    const float c = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;  // NaN gives 0, as in the engine
    return uint32_t(int(c * 255.0f));
}

void convertRows(const float* src, size_t width, size_t rowFloats, QImage& out, size_t y0, size_t y1) {
    for (size_t y = y0; y < y1; ++y) {
        const float* s = src + y * rowFloats;
        auto* d = reinterpret_cast<uint32_t*>(out.scanLine(int(y)));
        size_t x = 0;
        for (; x + 4 <= width; x += 4) convert4(s + 4 * x, d + x);
        for (; x < width; ++x)
            d[x] = 0xff000000u | (channel(s[4 * x + 1]) << 16) | (channel(s[4 * x + 2]) << 8) | channel(s[4 * x + 3]);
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
