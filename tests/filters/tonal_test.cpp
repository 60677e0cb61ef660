// Tests of the tonal pixel functions against hand-worked values.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "filters/tonal.h"

namespace {

TEST(TonalClamp, ScalarAndVectorClampToUnitRange) {
    struct Case {
        float in, out;
    };
    const Case cases[] = {{-0.5f, 0.0f},
                          {-0.0f, 0.0f},
                          {0.25f, 0.25f},
                          {1.0f, 1.0f},
                          {3.0f, 1.0f},
                          {std::numeric_limits<float>::quiet_NaN(), 0.0f},
                          {std::numeric_limits<float>::infinity(), 1.0f}};
    for (const Case& c : cases) {
        EXPECT_EQ(saturate(c.in), c.out) << c.in;
        vec3 v = saturate(vec3{c.in, 0.5f, c.in});
        EXPECT_EQ(v.x, c.out);
        EXPECT_EQ(v.y, 0.5f);
        EXPECT_EQ(v.z, c.out);
    }
    vec3 r = clamp(vec3{-1.0f, 0.3f, 7.0f}, 0.2f, 0.6f);
    EXPECT_EQ(r.x, 0.2f);
    EXPECT_EQ(r.y, 0.3f);
    EXPECT_EQ(r.z, 0.6f);
}

TEST(TonalAverage, WeightsFavourGreenAndSumToOne) {
    EXPECT_EQ(avg(vec3{1.0f, 1.0f, 1.0f}), 1.0f);
    EXPECT_FLOAT_EQ(avg(vec3{0.0f, 1.0f, 0.0f}), 0.334f);
    EXPECT_FLOAT_EQ(avg(vec3{1.0f, 0.0f, 1.0f}), 0.666f);
}

TEST(TonalOverlay, BranchesAndFixedPoints) {
    struct Case {
        float a, b, expected;
    };
    const Case cases[] = {
        {0.5f, 0.3f, 0.3f},   {0.5f, 0.9f, 0.9f},  // mid base returns the blend
        {1.0f, 0.3f, 1.0f},   {1.0f, 0.0f, 1.0f},  // white base stays white
        {0.0f, 0.7f, 0.0f},  // black base stays black
        {0.25f, 0.5f, 0.25f},  // 2ab
        {0.75f, 0.5f, 0.75f},  // 2(1-a)b + 2a - 1 = 0.25 + 0.5
        {0.75f, 0.2f, 0.6f},  // 0.1 + 0.5
    };
    for (const Case& c : cases) EXPECT_NEAR(overlay(c.a, c.b), c.expected, 1e-7f) << c.a << " " << c.b;
}

TEST(TonalContrast, MidpointSelectsTheBand) {
    // At the highlight peak only h applies; at 0.5 neither outer band reaches, so only m applies;
    // at the shadow peak only s applies.
    EXPECT_FLOAT_EQ(tonal_contrast(1.0f, 0.8305f, 2.0f, 5.0f, 7.0f), (1.0f - 0.8305f) * 2.0f);
    EXPECT_FLOAT_EQ(tonal_contrast(1.0f, 0.5f, 2.0f, 5.0f, 7.0f), 0.5f * 5.0f);
    EXPECT_FLOAT_EQ(tonal_contrast(0.0f, 0.1954f, 2.0f, 5.0f, 7.0f), -0.1954f * 7.0f);
    // Between peaks the weights mix: p = 0.7 gives wH = 1 - 3.411 * 0.1305.
    const float wH = static_cast<float>(1.0 - 3.411 * std::fabs(0.8305 - static_cast<double>(0.7f)));
    EXPECT_NEAR(tonal_contrast(0.8f, 0.7f, 1.0f, 0.0f, 0.0f), (0.8f - 0.7f) * wH, 1e-6f);
    EXPECT_NEAR(tonal_contrast(0.8f, 0.7f, 0.0f, 1.0f, 0.0f), (0.8f - 0.7f) * (1.0f - wH), 1e-6f);
    EXPECT_EQ(tonal_contrast(0.4f, 0.4f, 3.0f, 3.0f, 3.0f), 0.0f);
}

TEST(TonalIdentity, PassThroughFunctions) {
    EXPECT_EQ(do_contrast(0.37f), 0.37f);
    vec3 p = process_pixel(vec3{0.1f, 0.2f, 0.3f}, vec3{9, 9, 9}, vec3{8, 8, 8});
    EXPECT_EQ(p.x, 0.1f);
    EXPECT_EQ(p.y, 0.2f);
    EXPECT_EQ(p.z, 0.3f);
}

}  // namespace
