// Tests of the Bezier-outline vignettes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "filters/vignette_outline.h"

namespace {

// Checks the vignette outline at three levels: the sampled Bezier points, the 8-bit coverage mask,
// and the float image blended through that shape. The images are flat grey, so a changed colour
// value can only come from the vignette. Masks arrive through an output pointer and belong to the
// caller, which releases them with std::free.
std::vector<float> greyImage(int w, int h, float v) {
    std::vector<float> img(static_cast<size_t>(w) * h * 4);
    for (size_t i = 0; i < img.size(); i += 4) {
        img[i] = 0.3f;
        img[i + 1] = img[i + 2] = img[i + 3] = v;
    }
    return img;
}

TEST(VignetteOutline, BezierSamplesHandWorked) {
    // P0 (0, 0), P1 (0, 1), P2 (1, 1), P3 (1, 0) at t = 0, 0.25, 0.5, 0.75; t = 1 is not sampled.
    double pts[8];
    // Points are stored as x, y pairs. At t = 0.25, x is 3 x 0.75 x 0.0625 + 0.015625 = 0.15625.
    copyBezierXY(pts, 4, 0, 0, 0, 1, 1, 1, 1, 0);
    const double expected[8] = {0, 0, 0.15625, 0.5625, 0.5, 0.75, 0.84375, 0.5625};
    for (int i = 0; i < 8; ++i) EXPECT_DOUBLE_EQ(pts[i], expected[i]) << i;
}

// The source alpha is 0.3, so an alpha of 1 in the result must have been written by the call.
TEST(VignetteOutline, ZeroAmountKeepsColoursAndSetsAlpha) {
    const std::vector<float> src = greyImage(13, 9, 0.4f);
    std::vector<float> dst(src.size(), -1.0f);
    NWFX_VignetteF(dst.data(), src.data(), 13, 9, 0.0f, 0.5f, 0.5f, 0.3f);
    for (size_t i = 0; i < dst.size(); i += 4) {
        EXPECT_EQ(dst[i], 1.0f);
        for (int k = 1; k < 4; ++k) EXPECT_EQ(dst[i + k], 0.4f);
    }
}

TEST(VignetteOutline, CornersDarkenCentreStaysAndLeftMirrorsRight) {
    struct Case {
        int w, h;
        float amount, midpoint, roundness, feather;
        bool cornerCovered;
    };
    const Case cases[] = {{41, 31, -1.0f, 0.5f, 1.0f, 0.0f, true},
                          {41, 31, -1.0f, 0.5f, -0.5f, 0.0f, true},
                          {40, 40, -1.0f, 0.7f, 0.3f, 0.2f, true},
                          {33, 50, 1.0f, 0.4f, 0.0f, 0.4f, true},
                          // the flattest outline, scaled out by a high midpoint, lies wholly outside the picture
                          {40, 40, -1.0f, 0.9f, -1.0f, 0.0f, false}};
    for (const Case& c : cases) {
        const std::vector<float> src = greyImage(c.w, c.h, 0.5f);
        std::vector<float> dst(src.size());
        NWFX_VignetteF(dst.data(), src.data(), c.w, c.h, c.amount, c.midpoint, c.roundness, c.feather);
        // A positive amount pulls covered pixels towards white and a negative one towards black,
        // so values must stay between the grey 0.5 and this target.
        const float target = c.amount > 0 ? 1.0f : 0.0f;
        auto g = [&](int x, int y) { return dst[(static_cast<size_t>(y) * c.w + x) * 4 + 2]; };
        EXPECT_NEAR(g(0, 0), c.cornerCovered ? target : 0.5f, 0.1f) << "corner, roundness " << c.roundness;
        EXPECT_EQ(g(c.w / 2, c.h / 2), 0.5f) << "centre, roundness " << c.roundness;
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                // Mirrored columns must match exactly, without a tolerance. With an odd width the
                // middle column is compared with itself.
                ASSERT_EQ(g(x, y), g(c.w - 1 - x, y)) << x << "," << y;
                const float v = g(x, y);
                ASSERT_TRUE(c.amount > 0 ? (v >= 0.5f && v <= 1.0f) : (v >= 0.0f && v <= 0.5f)) << v;
            }
    }
}

TEST(VignetteOutline, LargerMidpointShrinksTheVignette) {
    const int w = 48, h = 36;
    // Starting one above the pixel count, 1729 here, lets the first midpoint pass with any
    // coverage; each later one must cover strictly fewer pixels.
    int previous = w * h + 1;
    for (float midpoint : {0.2f, 0.5f, 0.8f}) {
        uint8_t* mask = nullptr;
        int mw = -1, mh = -1;
        NWFX_CreateVignette8(&mask, &mw, &mh, w, h, 0.0f, midpoint, 0.5f, 0.0f);
        ASSERT_NE(mask, nullptr);
        ASSERT_EQ(mw, w);
        ASSERT_EQ(mh, h);
        EXPECT_EQ(mask[0], 255);
        EXPECT_EQ(mask[static_cast<size_t>(h / 2) * w + w / 2], 0);
        int covered = 0;
        for (int i = 0; i < w * h; ++i) covered += mask[i] != 0;
        EXPECT_LT(covered, previous) << midpoint;
        previous = covered;
        std::free(mask);
    }
}

TEST(VignetteOutline, DegenerateArgumentsAreSafe) {
    // The non-null start value shows that an empty image makes the call store null itself. Both
    // sizes must come back as 0, although the height passed is 10.
    uint8_t* mask = reinterpret_cast<uint8_t*>(1);
    int mw = -1, mh = -1;
    NWFX_CreateVignette8(&mask, &mw, &mh, 0, 10, 0.0f, 0.5f, 0.5f, 0.1f);
    EXPECT_EQ(mask, nullptr);
    EXPECT_EQ(mw, 0);
    EXPECT_EQ(mh, 0);

    // A negative or NaN feather is taken as none; a NaN midpoint gives no outline; a one-pixel image works.
    uint8_t* none = nullptr;
    // This mask with feather 0 is the baseline that the negative and NaN feathers must match byte
    // for byte.
    NWFX_CreateVignette8(&none, &mw, &mh, 30, 20, 0.0f, 0.5f, 0.2f, 0.0f);
    ASSERT_NE(none, nullptr);
    for (float feather : {-0.5f, std::nanf("")}) {
        uint8_t* a = nullptr;
        NWFX_CreateVignette8(&a, &mw, &mh, 30, 20, 0.0f, 0.5f, 0.2f, feather);
        ASSERT_NE(a, nullptr);
        for (int i = 0; i < 30 * 20; ++i) ASSERT_EQ(a[i], none[i]) << i;
        std::free(a);
    }
    std::free(none);
    uint8_t* a = nullptr;
    // With NaN for midpoint and roundness only the allocation is checked, not the mask's contents.
    NWFX_CreateVignette8(&a, &mw, &mh, 30, 20, 0.0f, std::nanf(""), std::nanf(""), 0.3f);
    ASSERT_NE(a, nullptr);
    std::free(a);
    a = nullptr;
    NWFX_CreateVignette8(&a, &mw, &mh, 1, 1, 0.0f, 0.5f, 1.0f, 1.0f);
    ASSERT_NE(a, nullptr);
    std::free(a);
    float px[4] = {0, 0.5f, 0.5f, 0.5f};
    // Source and destination are the same buffer here, and alpha must still go from 0 to 1.
    NWFX_VignetteF(px, px, 1, 1, -1.0f, 0.5f, 1.0f, 1.0f);
    EXPECT_EQ(px[0], 1.0f);
}

}  // namespace
