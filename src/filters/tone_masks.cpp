// Shadow lift, highlight compression and the 8-bit local-contrast filter.
#include "filters/tone_masks.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "filters/boxblur.h"
#include "foundation/OVLog.h"
#include "foundation/OVMathConstants.h"
#include "vimage/convert.h"
#include "vimage/convolve.h"

namespace {

// NaN fails both comparisons and passes through unchanged.
inline float clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }
// Pixels are four floats with A at index 0, so R, G and B are at 1 to 3.
inline float luma(const float* p) { return 0.2989f * p[1] + 0.587f * p[2] + 0.114f * p[3]; }

// Calls fn once for each row index. The row functions below write only to their own row, so no
// band depends on another's output.
template <typename Fn>
void forEachPixelRow(int height, Fn&& fn) {
    ov::vimage::forEachRowBand(static_cast<size_t>(height), ov::vimage::kNoFlags, [&](size_t y0, size_t y1) {
        for (size_t y = y0; y < y1; ++y) fn(y);
    });
}

// Truncation of a radius or side worked out in float; NaN and negative values give 0, huge ones a bound.
inline int toCount(float v) { return v > 0.0f ? static_cast<int>(std::min(v, 1e8f)) : 0; }

// Odd box side for a length: even values grow by one.
inline int oddSide(int k) { return k % 2 == 0 ? k + 1 : k; }

}  // namespace

// dst serves first as scratch space for the unblurred mask and receives the picture only in the
// last pass. That pass reads src again, so src must still be intact.
void NWFX_LightenShadowsF(float* dst, const float* src, int width, int height, float amount, float radius) {
    if (width < 1 || height < 1) return;
    const size_t w = static_cast<size_t>(width);
    const size_t n = w * static_cast<size_t>(height);

    forEachPixelRow(height, [&](size_t y) {
        for (size_t i = y * w; i < (y + 1) * w; ++i) {
            // Pixels with luma of 0.5 or more get the neutral 0.5, and darker ones more: luma 0.2
            // gives 0.8.
            const float m = clamp01(std::max(0.5f, 1.0f - luma(src + 4 * i)));
            dst[4 * i] = src[4 * i];
            dst[4 * i + 1] = dst[4 * i + 2] = dst[4 * i + 3] = m;
        }
    });
    std::vector<float> blurred(n * 4);
    NWFX_FastBlurARGBFFFF(blurred.data(), dst, width, height,
                          toCount(static_cast<float>(width) * 2.0f * radius * 0.15f * 0.25f));

    const float k = 0.15f * amount + 1.0f;
    forEachPixelRow(height, [&](size_t y) {
        for (size_t i = y * w; i < (y + 1) * w; ++i) {
            const float lm = luma(&blurred[4 * i]) - 0.5f;
            // 0.5 leaves a pixel unchanged, and s rises above it only once the logarithm exceeds
            // 0.5, that is when its argument passes about 1.649. Around bright areas lm is 0, the
            // root is about 0.637 and the maximum holds s at 0.5. With lm 0.3 and amount 1 the
            // argument is 9 and s about 1.28. Squaring amount drops its sign, which the next line
            // handles.
            float s = std::max(0.5f, std::sqrt(std::log(lm * 25.0f * amount * amount + 1.5f)) - 0.70710677f + 0.5f);
            // Mirrors s about 0.5, so negative amounts darken the same areas and neutral ones stay
            // neutral.
            if (amount < 0.0f) s = 1.0f - s;
            const float* p = src + 4 * i;
            float* o = dst + 4 * i;
            for (int c = 0; c < 4; ++c) {
                // With a blend value of 1, an A of 1 stays 1 in both branches: 2P - P * P and
                // sqrt(P) are each 1 there.
                const float b = c == 0 ? 1.0f : s;
                const float P = p[c];
                // Soft light of the pixel with the blend value, then contrast about 0.5 (A about 1, unscaled).
                float v = s < 0.5f ? (1.0f - 2.0f * b) * P * P + 2.0f * P * b
                                   : 2.0f * P * (1.0f - b) + (2.0f * b - 1.0f) * std::sqrt(P);
                const float centre = c == 0 ? 1.0f : 0.5f;
                const float gain = c == 0 ? 1.0f : k;
                o[c] = clamp01((v - centre) * gain + centre);
            }
        }
    });
}

void NWFX_DarkenHighlightsF(float* dst, const float* src, const float* reference, int width, int height, float amount,
                            float radius) {
    if (width < 1 || height < 1) return;
    const size_t w = static_cast<size_t>(width);
    const size_t n = w * static_cast<size_t>(height);

    // Only the A channel carries the mask; the other three stay 0 through the blur.
    std::vector<float> mask(n * 4, 0.0f);
    forEachPixelRow(height, [&](size_t y) {
        // Maps luma 0.6 to 0, 1 to about 0.67 and 0 to -1. Negative values are kept, so dark
        // surroundings pull the blurred mask down.
        for (size_t i = y * w; i < (y + 1) * w; ++i) mask[4 * i] = (luma(src + 4 * i) - 0.6f) * 1.6666666f;
    });
    const int r0 = toCount(static_cast<float>(width) * radius * 0.2f * 0.25f);
    // The radius is truncated twice: width 50 with radius 1 gives 2.5, cut to 2, and then 1.
    const int r = toCount(static_cast<float>(r0) * 2.0f * 0.25f);
    NWFX_FastBlurARGBFFFF(dst, mask.data(), width, height, r);

    const float a = 2.0f * amount;
    forEachPixelRow(height, [&](size_t y) {
        for (size_t i = y * w; i < (y + 1) * w; ++i) {
            const float* p = src + 4 * i;
            float* o = dst + 4 * i;
            // Taken before anything is written to o, because the blurred mask lives in the
            // output's own A.
            const float m = o[0];
            if (reference && a == 0.0f) {
                for (int c = 0; c < 4; ++c) o[c] = p[c];
                // Skips the final A assignment, so here A is the source's and not the mask.
                continue;
            }
            if (a > 0.0f) {
                const float c = clamp01(m * a);
                // Equals p + c * p * (1 - p), which leaves 0 and 1 in place and lifts the middle:
                // 0.5 with c 0.4 becomes 0.6.
                for (int ch = 1; ch < 4; ++ch) o[ch] = (1.0f + c) * p[ch] - c * p[ch] * p[ch];
            } else if (!reference) {
                // Since a is 0 or negative here, c is above 0 only where the blurred mask is
                // positive. An amount of 0 gives c 0 and leaves colours in 0..1 as they are.
                const float c = clamp01(-m * a);
                // The target curve also keeps 0 and 1 but pulls the middle down: 0.5 goes to 0.5 /
                // 4.5, about 0.11, when c is 1.
                for (int ch = 1; ch < 4; ++ch) o[ch] = (1.0f - c) * p[ch] + c * p[ch] / (8.0f - 7.0f * p[ch]);
            } else {
                const float c = clamp01(-m * a);
                const float lr = luma(reference + 4 * i);
                for (int ch = 1; ch < 4; ++ch) {
                    const float x = p[ch];
                    const float x2 = x * x, x4 = x2 * x2;
                    // A dark reference allows the full cut and a bright one little. With c 1 and
                    // reference luma 0, 0.5 falls to its eighth power, about 0.004, while 1 stays
                    // 1.
                    o[ch] = x * (1.0f - (1.0f - lr) * c) + c * (x4 * x4);
                }
            }
            o[0] = reference ? m : p[0];
        }
    });
}

void NWFX_ClarityF(float* dst, const float* src, int width, int height, float amount) {
    if (width < 1 || height < 1) return;
    using ov::vimage::Buffer;
    const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
    const size_t rowBytes = w * 4;
    std::vector<uint8_t> img(rowBytes * h), blur1(rowBytes * h), work(rowBytes * h, 0), blur2(rowBytes * h);

    // src seen as a PlanarF plane four times as wide.
    const Buffer srcF{const_cast<float*>(src), h, w * 4, w * 16};
    const Buffer img8{img.data(), h, w * 4, rowBytes};
    long err = ov::vimage::ConvertPlanarFtoPlanar8(&srcF, &img8, 1.0f, 0.0f, ov::vimage::kNoFlags);
    if (err != ov::vimage::kNoError) ov::OVLog("NWFX_ClarityF vImageConvert_PlanarFtoPlanar8 error %li", err);

    // Scales the box sides to a width of 1024: there they are 50 and 20, made odd as 51 and 21 so
    // that each box has a centre pixel. Very narrow images end at side 1.
    const float s = static_cast<float>(width) * 0.0009765625f;
    const uint32_t k1 = static_cast<uint32_t>(oddSide(toCount(50.0f * s)));
    const uint32_t k2 = static_cast<uint32_t>(oddSide(toCount(20.0f * s)));
    // The same bytes as img8, now counted as w four-byte pixels rather than 4w single values.
    const Buffer argb{img.data(), h, w, rowBytes};
    const Buffer b1{blur1.data(), h, w, rowBytes};
    ov::vimage::BoxConvolveARGB8888(&argb, &b1, nullptr, 0, 0, k1, k1, nullptr, ov::vimage::kEdgeExtend);

    auto luma8 = [](const uint8_t* p) { return static_cast<int>(ov::OVLuma(float(p[1]), float(p[2]), float(p[3]))); };
    std::vector<uint8_t> highPass(w * h);
    forEachPixelRow(height, [&](size_t y) {
        for (size_t i = y * w; i < (y + 1) * w; ++i) {
            // 128 stands for no difference: a pixel of luma 140 in surroundings of 120 gives 148.
            const int d = luma8(&img[4 * i]) + 128 - luma8(&blur1[4 * i]);
            const uint8_t hp = static_cast<uint8_t>(std::clamp(d, 0, 255));
            // Marks differences from -68 to 67. Stronger edges get 0, so the contrast boost fades
            // out around them.
            work[4 * i] = (d >= 60 && d < 196) ? 255 : 0;
            work[4 * i + 1] = hp;
            highPass[i] = hp;
        }
    });

    const Buffer wk{work.data(), h, w, rowBytes};
    const Buffer b2{blur2.data(), h, w, rowBytes};
    // Blurring turns the on-or-off marks into a gradual weight, read back from A below.
    ov::vimage::BoxConvolveARGB8888(&wk, &b2, nullptr, 0, 0, k2, k2, nullptr, ov::vimage::kEdgeExtend);

    forEachPixelRow(height, [&](size_t y) {
        for (size_t i = y * w; i < (y + 1) * w; ++i) {
            // Clamped in float first, so that any amount (NaN included, which gives 0) converts safely.
            const float tf = blur2[4 * i] * amount;
            const int t = tf >= 255.0f ? 255 : (tf > 0.0f ? static_cast<int>(tf) : 0);
            const int hp = highPass[i];
            uint8_t* p = &img[4 * i];
            for (int ch = 1; ch < 4; ++ch) {
                const int c = p[ch];
                // Overlay with a neutral value near 128: c 100 with hp 148 gives 116, and with hp
                // 128 stays 100. The two branches darken or lighten without leaving the range by
                // more than rounding.
                int o = c < 127 ? 2 * c * hp / 255 : 255 - 2 * (255 - c) * (255 - hp) / 255;
                o = std::clamp(o, 0, 255);
                // The weights t and 255 - t add up to 255, so the result stays within a byte. With
                // c 100, o 116 and t 127 it is 107.
                p[ch] = static_cast<uint8_t>((o * t + c * (255 - t)) / 255);
            }
            p[0] = 255;
        }
    });

    const Buffer dstF{dst, h, w * 4, w * 16};
    // dst is written only here, from the edited bytes of img, so the result has at most 256 levels
    // per channel.
    err = ov::vimage::ConvertPlanar8toPlanarF(&img8, &dstF, 1.0f, 0.0f, ov::vimage::kNoFlags);
    if (err != ov::vimage::kNoError) ov::OVLog("NWFX_ClarityF vImageConvert_Planar8toPlanarF error %li", err);
}
