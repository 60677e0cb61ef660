// Unsharp masks and the focus mask.
#include "filters/unsharp.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "filters/blur.h"
#include "filters/boxblur.h"
#include "vimage/convolve.h"

namespace {

// NaN fails both comparisons and comes back as NaN.
inline float clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

// dst holds the blur on entry; it becomes the sharpened image.
void sharpenAgainstBlur(float* dst, const float* src, int width, int height, float amount) {
    const size_t rowFloats = static_cast<size_t>(width) * 4;
    // Bands cover separate rows and each output float depends only on the same index of src and
    // dst, so the blur can be overwritten in place.
    ov::vimage::forEachRowBand(static_cast<size_t>(height), ov::vimage::kNoFlags, [&](size_t y0, size_t y1) {
        for (size_t y = y0; y < y1; ++y) {
            const float* s = src + y * rowFloats;
            float* d = dst + y * rowFloats;
            for (size_t i = 0; i < rowFloats; i += 4) {
                d[i] = clamp01(s[i]);
                // With amount 1, a source of 0.6 over a blur of 0.5 becomes 0.7; 0.9 over 0.5
                // gives 1.3 and is cut to 1.
                for (int c = 1; c < 4; ++c) d[i + c] = clamp01(s[i + c] + amount * (s[i + c] - d[i + c]));
            }
        }
    });
}

}  // namespace

void NWFX_UnsharpMaskF(float* dst, const float* src, int width, int height, int size, float amount) {
    if (width < 1 || height < 1) return;
    // A k by k mean with edges extended, computed with running sums; the same as convolving with a k by k
    // kernel of weights 1 / k^2 up to float rounding.
    const int k = (size % 2 != 0) ? size : size + 1;
    // The call takes a radius: size 4 gives k = 5 and radius 2. A negative size ends at radius 0.
    NWFX_FastBlurARGBFFFF(dst, src, width, height, std::max(0, k / 2));
    sharpenAgainstBlur(dst, src, width, height, amount);
}

void NWFX_UnsharpMaskF_2(float* dst, const float* src, int width, int height, int size, float amount) {
    if (width < 1 || height < 1) return;
    // dst carries the blur into the next call, which still needs the untouched src.
    NWFX_BoxBlur_ARGBFFFF(dst, src, width, height, size);
    sharpenAgainstBlur(dst, src, width, height, amount);
}

void NWFX_FocusMask(float* dst, const float* src, int width, int height, float, float threshold, float amount) {
    if (width < 1 || height < 1) return;
    const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height), n = w * h;
    std::vector<float> grey(n), pass1(n), pass2(n), blurred(n);
    // Alpha, at offset 0, is left out. White gives 0.999, as the three weights sum to just under
    // 1.
    for (size_t i = 0; i < n; ++i) grey[i] = (src[4 * i + 1] + src[4 * i + 2] + src[4 * i + 3]) * 0.333f;

    // Both kernels sum to 0, so a flat area gives 0, up to the borders because edges are extended.
    static const float highPass[9] = {-1, -1, -1, -1, 8, -1, -1, -1, -1};
    static const float laplacian[9] = {0, -1, 0, -1, 4, -1, 0, -1, 0};
    // The Buffer points into the vector's own memory, so the vectors must not be resized while the
    // views are in use.
    auto plane = [&](std::vector<float>& v) { return ov::vimage::Buffer{v.data(), h, w, w * sizeof(float)}; };
    const ov::vimage::Buffer g = plane(grey), p1 = plane(pass1), p2 = plane(pass2);
    ov::vimage::ConvolvePlanarF(&g, &p1, nullptr, 0, 0, highPass, 3, 3, 0.0f, ov::vimage::kEdgeExtend);
    ov::vimage::ConvolvePlanarF(&p1, &p2, nullptr, 0, 0, laplacian, 3, 3, 0.0f, ov::vimage::kEdgeExtend);
    NWFX_GaussianBlurF(blurred.data(), pass2.data(), width, height, 5.0f);

    ov::vimage::forEachRowBand(h, ov::vimage::kNoFlags, [&](size_t y0, size_t y1) {
        // i counts pixels, not floats; the band's rows y0 to y1 - 1 are one contiguous run.
        for (size_t i = y0 * w; i < y1 * w; ++i) {
            const float mask = blurred[i] < threshold ? 1.0f : 0.0f;
            dst[4 * i] = src[4 * i];
            dst[4 * i + 1] = src[4 * i + 1] * (1.0f - amount) * mask * amount;
            dst[4 * i + 2] = src[4 * i + 2];
            dst[4 * i + 3] = src[4 * i + 3];
        }
    });
}
