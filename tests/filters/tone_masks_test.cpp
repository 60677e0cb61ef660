// Tests of the shadow lift, the highlight compression and the 8-bit local-contrast filter.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "filters/tone_masks.h"

namespace {

std::vector<float> constantImage(int w, int h, float a, float v) {
    std::vector<float> img(static_cast<size_t>(w) * h * 4);
    for (size_t i = 0; i < img.size(); i += 4) {
        img[i] = a;
        img[i + 1] = img[i + 2] = img[i + 3] = v;
    }
    return img;
}

TEST(LightenShadows, ConstantImagesHandWorked) {
    // Grey 0.2: mask 1 - luma = 0.80002, Lm = 0.29994; amount 1 gives s = 1.27514 (soft light, second branch),
    // then contrast 1.15 about 0.5; amount -1 gives s = -0.27514 (first branch) and contrast 0.85. A takes
    // sqrt(A), respectively 2A - A^2 (blend value 1).
    struct Case {
        float value, a, amount, radius, expected, expectedA;
    };
    const Case cases[] = {
        {0.2f, 0.5f, 1.0f, 0.3f, 0.595738f, 0.707107f},
        {0.2f, 0.5f, -1.0f, 0.3f, 0.034162f, 0.75f},
        {0.2f, 0.5f, 1.0f, 2.0f, 0.595738f, 0.707107f},  // radius does not matter on a flat image
        {1.0f, 1.0f, 0.0f, 0.5f, 1.0f, 1.0f},  // white stays white for amount >= 0
        {1.0f, 1.0f, 0.7f, 0.5f, 1.0f, 1.0f},
        {0.0f, 1.0f, 0.0f, 0.5f, 0.0f, 1.0f},  // black stays black for amount >= 0
        {0.0f, 1.0f, 1.0f, 0.5f, 0.0f, 1.0f},
    };
    for (const Case& c : cases) {
        const std::vector<float> src = constantImage(9, 6, c.a, c.value);
        std::vector<float> dst(src.size(), -1.0f);
        NWFX_LightenShadowsF(dst.data(), src.data(), 9, 6, c.amount, c.radius);
        for (size_t i = 0; i < dst.size(); i += 4) {
            ASSERT_NEAR(dst[i], c.expectedA, 2e-6f) << c.value << " amount " << c.amount;
            for (int k = 1; k < 4; ++k) ASSERT_NEAR(dst[i + k], c.expected, 1e-5f) << c.value << " amount " << c.amount;
        }
    }
}

TEST(DarkenHighlights, ConstantImagesHandWorked) {
    // Bright grey 0.9: mask m = (luma - 0.6) x 1.6666666 = 0.49985.
    const float m = 0.49985f;
    const std::vector<float> bright = constantImage(8, 5, 0.3f, 0.9f);
    const std::vector<float> ref = constantImage(8, 5, 1.0f, 0.4f);
    struct Case {
        const std::vector<float>* reference;
        float amount;
        float expected;
        float expectedA;
    };
    const Case cases[] = {
        {nullptr, 0.0f, 0.9f, 0.3f},  // amount 0 returns the source
        {nullptr, -0.5f, 0.714761f, 0.3f},  // (1 - c) x + c x / (8 - 7x)
        {nullptr, 0.5f, 0.944986f, 0.3f},  // (1 + c) x - c x^2
        {&ref, -0.5f, 0.845232f, m},  // x (1 - (1 - Lr) c) + c x^8, A = m
        {&ref, 0.5f, 0.944986f, m},        {&ref, 0.0f, 0.9f, 0.3f},  // a copy of the source pixel
    };
    for (const Case& c : cases) {
        std::vector<float> dst(bright.size(), -1.0f);
        NWFX_DarkenHighlightsF(dst.data(), bright.data(), c.reference ? c.reference->data() : nullptr, 8, 5, c.amount,
                               0.4f);
        for (size_t i = 0; i < dst.size(); i += 4) {
            ASSERT_NEAR(dst[i], c.expectedA, 1e-5f) << "amount " << c.amount;
            for (int k = 1; k < 4; ++k) ASSERT_NEAR(dst[i + k], c.expected, 1e-5f) << "amount " << c.amount;
        }
    }
    // Below luma 0.6 the mask is negative and nothing changes.
    const std::vector<float> dark = constantImage(8, 5, 1.0f, 0.3f);
    std::vector<float> dst(dark.size());
    for (float amount : {-1.0f, 1.0f}) {
        NWFX_DarkenHighlightsF(dst.data(), dark.data(), nullptr, 8, 5, amount, 0.4f);
        for (size_t i = 0; i < dst.size(); ++i) ASSERT_FLOAT_EQ(dst[i], dark[i]);
    }
}

TEST(Clarity, FlatImagesTakeTheOverlayOfMidGrey) {
    // On a flat image the high-pass is 128 and the gate open: c < 127 gives 2 c 128 / 255, else
    // 255 - 2 (255 - c) 127 / 255, blended by t = (int)(255 amount).
    struct Case {
        int value;
        float amount;
        int expected;
    };
    const Case cases[] = {{100, 1.0f, 100}, {200, 1.0f, 201}, {127, 1.0f, 128}, {50, 1.0f, 50},  {200, 0.0f, 200},
                          {200, 0.5f, 200}, {255, 1.0f, 255}, {0, 1.0f, 0},     {200, 7.0f, 201}};
    for (const Case& c : cases) {
        const std::vector<float> src = constantImage(7, 4, 0.2f, c.value / 255.0f);
        std::vector<float> dst(src.size(), -1.0f);
        NWFX_ClarityF(dst.data(), src.data(), 7, 4, c.amount);
        for (size_t i = 0; i < dst.size(); i += 4) {
            ASSERT_EQ(dst[i], 1.0f);
            for (int k = 1; k < 4; ++k) ASSERT_EQ(dst[i + k], c.expected / 255.0f) << c.value << " amount " << c.amount;
        }
    }
}

TEST(Clarity, StepEdgeGainsLocalContrast) {
    const int w = 64, h = 6;  // box sides 3 and 1
    std::vector<float> src(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float* p = &src[(static_cast<size_t>(y) * w + x) * 4];
            p[0] = 1.0f;
            p[1] = p[2] = p[3] = (x < w / 2 ? 90.0f : 170.0f) / 255.0f;
        }
    std::vector<float> dst(src.size());
    NWFX_ClarityF(dst.data(), src.data(), w, h, 1.0f);
    for (int y = 0; y < h; ++y) {
        const float* row = &dst[static_cast<size_t>(y) * w * 4];
        EXPECT_LT(row[(w / 2 - 1) * 4 + 2], 90.0f / 255.0f);  // dark side of the edge darker
        EXPECT_GT(row[(w / 2) * 4 + 2], 170.0f / 255.0f);  // bright side brighter
        EXPECT_NEAR(row[4 * 2 + 2], 90.0f / 255.0f, 1.5f / 255.0f);  // far from the edge: about as it was
        EXPECT_NEAR(row[(w - 3) * 4 + 2], 170.0f / 255.0f, 1.5f / 255.0f);
    }
}

}  // namespace
