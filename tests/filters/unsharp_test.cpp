// Tests of the unsharp masks and the focus mask.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "filters/blur_test_images.h"
#include "filters/unsharp.h"

namespace {

// Checks two unsharp masks and a focus mask on interleaved four-channel float images. Seeded
// random images go through the first mask and through a slow double-precision mean written here,
// and the two results must agree closely. The second mask is then compared with the first, so that
// check leans on the earlier one. The focus mask is held to hand-worked values on a flat image,
// then to a pixel count around a bright block.
std::vector<float> randomImage(int w, int h, unsigned seed, float lo = 0.0f, float hi = 1.0f) {
    std::vector<float> img = blurtest::makeImage(blurtest::Pattern::Random, w, h, 4, seed);
    for (float& v : img) v = lo + v * (hi - lo);
    return img;
}

// Plain k by k mean with edges extended, then the sharpening step.
std::vector<float> referenceUnsharp(const std::vector<float>& src, int w, int h, int size, float amount) {
    // An even size moves up to the next odd one so that the window has a centre pixel: 2 becomes 3
    // and 4 becomes 5. Size 0 becomes 1, where the mean is the pixel itself and the amount has no
    // effect.
    const int k = size % 2 ? size : size + 1;
    const int r = k / 2;
    std::vector<float> out(src.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c) {
                double sum = 0;
                for (int dy = -r; dy <= r; ++dy)
                    for (int dx = -r; dx <= r; ++dx) {
                        // Clamped coordinates repeat the edge pixels, so the divisor stays k * k
                        // even when size 15 reaches 7 pixels each way in a 7 by 5 image.
                        const int yy = std::clamp(y + dy, 0, h - 1), xx = std::clamp(x + dx, 0, w - 1);
                        sum += src[(static_cast<size_t>(yy) * w + xx) * 4 + c];
                    }
                const double b = sum / (k * k);
                const double s = src[(static_cast<size_t>(y) * w + x) * 4 + c];
                // Channel 0 skips the sharpening but still passes through the clamp below.
                const double v = c == 0 ? s : s + amount * (s - b);
                out[(static_cast<size_t>(y) * w + x) * 4 + c] = static_cast<float>(std::clamp(v, 0.0, 1.0));
            }
    return out;
}

TEST(UnsharpMask, MatchesPlainBoxReference) {
    struct Case {
        int w, h, size;
        float amount;
    };
    const Case cases[] = {{9, 7, 3, 1.5f},  {9, 7, 2, 0.7f},  {9, 7, 0, 2.0f},
                          {5, 11, 4, 1.0f}, {7, 5, 15, 0.8f},  // window larger than the image
                          {1, 6, 3, 1.0f},  {13, 9, 5, 0.0f}};  // amount 0: the source, clamped
    for (const Case& c : cases) {
        // Values outside 0..1 (A included) show the clamping.
        const std::vector<float> src = randomImage(c.w, c.h, c.w * 7 + c.size, -0.2f, 1.2f);
        std::vector<float> dst(src.size(), -9.0f);
        NWFX_UnsharpMaskF(dst.data(), src.data(), c.w, c.h, c.size, c.amount);
        const std::vector<float> ref = referenceUnsharp(src, c.w, c.h, c.size, c.amount);
        for (size_t i = 0; i < dst.size(); ++i)
            ASSERT_NEAR(dst[i], ref[i], 2e-6f) << c.w << "x" << c.h << " size " << c.size << " at " << i;
    }
}

TEST(UnsharpMask, EightBitFormAgreesWithinOneQuantisationStep) {
    const int w = 11, h = 8;
    std::vector<float> src = randomImage(w, h, 4);
    // Putting the source on multiples of 1/255 keeps input rounding out of the comparison.
    for (float& v : src) v = std::round(v * 255.0f) / 255.0f;
    for (int size : {2, 3, 6}) {
        const float amount = 1.2f;
        std::vector<float> a(src.size()), b(src.size());
        NWFX_UnsharpMaskF(a.data(), src.data(), w, h, size, amount);
        NWFX_UnsharpMaskF_2(b.data(), src.data(), w, h, size, amount);
        for (size_t i = 0; i < a.size(); ++i) {
            if (i % 4 == 0) {
                ASSERT_EQ(b[i], std::clamp(src[i], 0.0f, 1.0f));
            } else {
                // The bound allows a blurred mean that is off by half an 8-bit step, scaled by the
                // amount: 1.2 x 0.5 / 255 is about 0.00235.
                ASSERT_NEAR(a[i], b[i], amount * 0.5f / 255.0f + 1e-5f) << "size " << size << " at " << i;
            }
        }
    }
    // Amount 0 gives the source clamped.
    std::vector<float> out(src.size());
    NWFX_UnsharpMaskF_2(out.data(), src.data(), w, h, 5, 0.0f);
    for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], src[i]);
}

TEST(FocusMask, FlatAreasAreMaskedAndDetailIsNot) {
    const int w = 31, h = 31;
    std::vector<float> src(static_cast<size_t>(w) * h * 4);
    for (size_t i = 0; i < src.size(); i += 4) {
        src[i] = 0.9f;
        src[i + 1] = 0.6f;
        src[i + 2] = 0.3f;
        src[i + 3] = 0.2f;
    }
    const float amount = 0.25f;  // R (1 - amount) amount = 0.6 x 0.1875 where the mask is 1
    struct Case {
        float threshold;
        float expectedR;
    };
    // A flat image has no detail, so threshold 0.5 masks every pixel and R becomes 0.1125. The
    // negative threshold lies below even a zero response, so nothing is masked and R becomes 0.
    for (const Case& c : {Case{0.5f, 0.6f * 0.75f * 0.25f}, Case{-0.01f, 0.0f}}) {
        std::vector<float> dst(src.size(), -1.0f);
        NWFX_FocusMask(dst.data(), src.data(), w, h, 0.0f, c.threshold, amount);
        for (size_t i = 0; i < dst.size(); i += 4) {
            ASSERT_EQ(dst[i], 0.9f);
            ASSERT_NEAR(dst[i + 1], c.expectedR, 1e-6f);
            ASSERT_EQ(dst[i + 2], 0.3f);
            ASSERT_EQ(dst[i + 3], 0.2f);
        }
    }

    // A bright block in the middle: its surroundings respond, the far corners stay flat.
    for (int y = 14; y <= 16; ++y)
        for (int x = 14; x <= 16; ++x) src[(static_cast<size_t>(y) * w + x) * 4 + 2] = 1.0f;
    std::vector<float> dst(src.size());
    NWFX_FocusMask(dst.data(), src.data(), w, h, 0.0f, 1e-3f, amount);
    EXPECT_NEAR(dst[1], 0.6f * 0.75f * 0.25f, 1e-6f);
    EXPECT_NEAR(dst[(static_cast<size_t>(h) * w - 1) * 4 + 1], 0.6f * 0.75f * 0.25f, 1e-6f);
    int unmasked = 0;
    // R is exactly 0 only where the mask is off. The block must switch off some pixels, but fewer
    // than 480 of the 961.
    for (size_t i = 0; i < dst.size(); i += 4) unmasked += dst[i + 1] == 0.0f;
    EXPECT_GT(unmasked, 0);
    EXPECT_LT(unmasked, w * h / 2);
}

}  // namespace
