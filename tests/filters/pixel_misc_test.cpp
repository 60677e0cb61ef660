// Tests of the binarisation, the grey plane and the empty blend entry.
#include <gtest/gtest.h>

#include <vector>

#include "filters/pixel_misc.h"

namespace {

TEST(Binarization, ThresholdIsInclusiveAboveAndPolarityFollowsTheFlag) {
    // The last two values sit just above and just below 0.5 and are still distinct floats, so they
    // catch a comparison with slack. The eight floats form 2 x 1 pixels of four lanes, and all
    // lanes are thresholded.
    const std::vector<float> src = {0.49f, 0.5f, 0.0f, 1.0f, 0.7f, -1.0f, 0.5000001f, 0.4999999f};
    struct Case {
        bool highIsOne;
        std::vector<float> expected;
    };
    const Case cases[] = {{true, {0, 1, 0, 1, 1, 0, 1, 0}}, {false, {1, 0, 1, 0, 0, 1, 0, 1}}};
    for (const Case& c : cases) {
        // The fill of -1 is neither 0 nor 1, so a skipped value fails the comparison.
        std::vector<float> dst(src.size(), -1.0f);
        NWFX_Binarization(dst.data(), src.data(), 2, 1, c.highIsOne, 0.5f);
        EXPECT_EQ(dst, c.expected);
        std::vector<float> inPlace = src;
        NWFX_Binarization(inPlace.data(), inPlace.data(), 2, 1, c.highIsOne, 0.5f);
        EXPECT_EQ(inPlace, c.expected);
    }
}

TEST(Grayscale, ThirdOfTheColourSumIgnoringAlpha) {
    const std::vector<float> src = {9.0f, 0.3f, 0.6f, 0.9f, -4.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    std::vector<float> dst(3, -1.0f);
    rgbaToGrayscale(dst.data(), src.data(), 3, 1);
    // 0.3 + 0.6 + 0.9 = 1.8, giving 0.5994; adding the leading 9 would change it.
    EXPECT_FLOAT_EQ(dst[0], 1.8f * 0.333f);
    // The factor is 0.333, not 1/3, so white gives 0.999.
    EXPECT_FLOAT_EQ(dst[1], 0.999f);
    EXPECT_EQ(dst[2], 0.0f);
}

TEST(BlendImage, TouchesNothing) {
    std::vector<float> dst(8, 0.25f);
    const std::vector<float> src(8, 0.75f);
    NWFX_BlendImage(dst.data(), src.data(), 2, 1);
    EXPECT_EQ(dst, std::vector<float>(8, 0.25f));
}

}  // namespace
