// Tests of the older fixed-point exposure and white-balance development.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "filters/colortemp.h"
#include "filters/rawdev_legacy.h"

namespace {

std::vector<float> greyRamp(size_t w, size_t h) {
    std::vector<float> img(w * h * 4);
    const size_t n = w * h;
    for (size_t i = 0; i < n; ++i) {
        const float v = static_cast<float>(i) / static_cast<float>(n - 1);
        img[4 * i] = 0.25f;
        img[4 * i + 1] = img[4 * i + 2] = img[4 * i + 3] = v;
    }
    return img;
}

TEST(LegacyEVGammaCurve, SoftExposureTableHandWorked) {
    std::vector<uint16_t> curve(65536);
    // g = 2: d solves d / (1 - exp(-d)) = 2 (about 1.5936); E(0.5) = 65535 / (1 + exp(-d / 2)).
    legacy::BuildEVGammaCurve(131072, curve.data(), 1.0f, 1.0f);
    EXPECT_EQ(curve[32768], 45172);
    EXPECT_EQ(curve[65535], 65534);
    EXPECT_EQ(curve[0], 0);
    EXPECT_EQ(curve[1], 1);  // slope 2 at 0, truncated: (int)(1.99...) = 1
    EXPECT_EQ(curve[100], 199);
    for (int i = 1; i < 65536; ++i) ASSERT_GE(curve[i], curve[i - 1]) << i;

    // No gain and no gamma: the identity.
    legacy::BuildEVGammaCurve(65536, curve.data(), 1.0f, 1.0f);
    for (int i = 0; i < 65536; i += 4097) EXPECT_EQ(curve[i], i);
    EXPECT_EQ(curve[65535], 65535);

    // A large gain settles too (the iteration starts at d = g).
    legacy::BuildEVGammaCurve(int64_t(65536) << 10, curve.data(), 1.0f, 1.0f);
    EXPECT_EQ(curve[1], 1016);  // 65535 (1 - exp(-1024 / 65536)) = 1016.03
    EXPECT_EQ(curve[64], 41426);  // 65535 (1 - exp(-1)) = 41426.02
    EXPECT_EQ(curve[65535], 65535);
}

TEST(LegacyEVGammaCurve, GammaWithLinearToe) {
    // linear 0.1, gamma 0.45: p = 0.405 / 0.955 = 0.424084, a = 1 / (1 + (p - 1) 0.1), b = 1 - a,
    // toe slope = pow(0.1 a + b, p) / 0.1 = 2.684413.
    std::vector<uint16_t> curve(65536);
    legacy::BuildEVGammaCurve(65536, curve.data(), 0.1f, 0.45f);
    EXPECT_EQ(curve[0], 0);
    EXPECT_EQ(curve[6553], 17590);  // below the joint at 6553.6: 6553 x 2.684413
    EXPECT_EQ(curve[6554], 17593);  // above it: the power segment meets the toe
    EXPECT_EQ(curve[32768], 47555);  // pow(0.5 a + b, p) x 65536
    EXPECT_EQ(curve[65535], 65535);
    for (int i = 1; i < 65536; ++i) ASSERT_GE(curve[i], curve[i - 1]) << i;
}

TEST(LegacyApplyExposure, IndexScalingAndSoftGain) {
    struct Case {
        float ev;
        float in;
        float expected;
    };
    const Case cases[] = {
        {0.0f, 0.5f, 32768.0f / 65535.0f},
        {0.0f, 1.0f, 1.0f},  // index clamped to 65535
        {0.0f, 0.25f, 16384.0f / 65535.0f},
        {0.0f, -0.3f, 0.0f},
        {-1.0f, 1.0f, 32768.0f / 65535.0f},
        {-1.0f, 0.5f, 16384.0f / 65535.0f},  // halved
        {1.0f, 0.5f, 45172.0f / 65535.0f},
        {1.0f, 1.0f, 65534.0f / 65535.0f},  // soft table of g = 2
        {0.0f, 3.0f, 1.0f},
    };
    for (const Case& c : cases) {
        float px[8] = {0.7f, c.in, c.in, c.in, -2.0f, 0.0f, 0.0f, 0.0f};
        legacy::ApplyExposure(px, 2, 1, c.ev);
        EXPECT_EQ(px[0], 0.7f);
        EXPECT_EQ(px[4], -2.0f);  // A is never changed
        for (int k = 1; k < 4; ++k) EXPECT_FLOAT_EQ(px[k], c.expected) << "ev " << c.ev << " in " << c.in;
    }
}

ov::CamData neutralRecord() { return ov::OVNeutralCamData(); }

TEST(LegacyWhiteBalance, MultipliersFollowTheInverseWhitePoint) {
    struct Case {
        float kelvin, green;
        int32_t rgbMax;
        float preMulG;
    };
    const Case cases[] = {
        {6500, 1, 65535, 1}, {3000, 1, 65535, 1}, {9000, 1.2f, 65535, 1}, {5000, 1, 16383, 1}, {4000, 1, 65535, 2}};
    for (const Case& c : cases) {
        ov::CamData cam = neutralRecord();
        cam.rgbMax = c.rgbMax;
        cam.pre_mul[1] = c.preMulG;
        int64_t mul[3];
        int64_t scale = -1;
        legacy::GetWBFromTemp(mul, &scale, cam, c.kelvin, c.green);
        double w[3];
        Temperature_to_RGB(w, c.kelvin);
        w[1] /= c.green;
        // m[c] = pre_mul[c] / w[c], normalised to a smallest of 1; sc = 65535 / largest.
        double m[3] = {1.0 / w[0], c.preMulG / w[1], 1.0 / w[2]};
        const double lo = std::min({m[0], m[1], m[2]}), hi = std::max({m[0], m[1], m[2]});
        const double sc = 65535.0 / (hi / lo);
        EXPECT_EQ(scale, static_cast<int64_t>(std::floor(sc))) << c.kelvin;
        const double top = 65535.0 * 65535.0 / c.rgbMax;
        EXPECT_NEAR(static_cast<double>(std::max({mul[0], mul[1], mul[2]})), top, 1.0) << c.kelvin;
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(static_cast<double>(mul[k]), m[k] / hi * top, 1.0) << c.kelvin << " " << k;
    }
}

TEST(LegacyWhiteBalance, BrokenRecordGivesFiniteMultipliers) {
    ov::CamData cam = neutralRecord();
    cam.pre_mul[2] = 0.0f;
    cam.rgbMax = 0;
    int64_t mul[3] = {-1, -1, -1};
    int64_t scale = -1;
    legacy::GetWBFromTemp(mul, &scale, cam, 5000, 1);
    for (int64_t v : mul) {
        EXPECT_GE(v, 0);
        EXPECT_LE(v, int64_t(1) << 40);
    }
    std::vector<float> img = greyRamp(5, 3);
    legacy::ApplyExposureWB(img.data(), 5, 3, 0.0f, 5000, 1, cam);
    for (size_t i = 0; i < img.size(); ++i) ASSERT_TRUE(std::isfinite(img[i])) << i;
}

TEST(LegacyColour, CieLchHandWorked) {
    struct Case {
        int64_t r, g, b;
        float L, C, h;
    };
    const Case cases[] = {
        {0, 0, 0, 0.0f, 0.0f, 0.0f},
        {11796, 11796, 11796, 49.4956f, -1, 0},  // grey 0.18: L = 116 cbrt(0.18) - 16 (X and Z differ from Y)
        {32767, 32767, 32767, 76.0688f, -1, 0},
        {65535, 0, 0, 53.2399f, 98.7625f, 0.727819f},
    };
    for (const Case& c : cases) {
        const int64_t rgb[3] = {c.r, c.g, c.b};
        float lch[3];
        legacy::rgb_to_cielch(rgb, lch);
        EXPECT_NEAR(lch[0], c.L, 2e-3f) << c.r;
        if (c.C >= 0) {
            EXPECT_NEAR(lch[1], c.C, 2e-3f) << c.r;
            EXPECT_NEAR(lch[2], c.h, 1e-4f) << c.r;
        }
    }
}

TEST(LegacyDevelop, MatrixAppliesRgbCamWithNegativesCut) {
    ov::CamData cam = neutralRecord();
    const double rgbCam[3][3] = {{1.5, -0.5, 0.0}, {-0.25, 1.25, 0.0}, {0.0, -0.75, 1.75}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) cam.rgb_cam[i][j] = rgbCam[i][j];
    float px[4] = {1, 0.5f, 0.5f, 0.5f};
    legacy::ApplyExposureWB(px, 1, 1, 0.0f, 6500, 1, cam);
    const int64_t in[3] = {65536, 0, 4096};
    int64_t out[3];
    legacy::apply_matrix(in, out);
    EXPECT_EQ(out[0], 98304);  // 1.5 x 65536
    EXPECT_EQ(out[1], 0);  // -0.25 x 65536 is cut to 0
    EXPECT_EQ(out[2], 7168);  // 1.75 x 4096
}

TEST(LegacyDevelop, NeutralRecordKeepsGreyAndIsMonotonic) {
    const size_t w = 33, h = 3;
    // White: ev -1 halves it before the gamma curve (curve(0.5) = 47555 / 65535); ev 0 and +1 keep it near 1.
    struct Case {
        float ev;
        float top;
        float tolerance;
    };
    const Case cases[] = {{-1.0f, 47555.0f / 65535.0f, 0.01f}, {0.0f, 1.0f, 0.05f}, {1.0f, 1.0f, 0.001f}};
    for (const Case& c : cases) {
        std::vector<float> img = greyRamp(w, h);
        const std::vector<float> src = img;
        legacy::ApplyExposureWB(img.data(), w, h, c.ev, 6500, 1, neutralRecord());
        for (size_t i = 0; i < w * h; ++i) {
            ASSERT_EQ(img[4 * i], 0.25f);
            // Below the clipping level the multipliers cancel and grey stays grey. (Restored highlights take
            // their hue from a clipped colour and may drift.)
            if (src[4 * i + 2] < 0.99f) {
                ASSERT_NEAR(img[4 * i + 1], img[4 * i + 2], 2e-3f) << "ev " << c.ev << " at " << i;
                ASSERT_NEAR(img[4 * i + 3], img[4 * i + 2], 2e-3f) << "ev " << c.ev << " at " << i;
            }
            if (i > 0) {
                ASSERT_GE(img[4 * i + 2], img[4 * (i - 1) + 2] - 1e-6f) << "ev " << c.ev << " at " << i;
            }
        }
        EXPECT_EQ(img[2], 0.0f);
        EXPECT_NEAR(img[4 * (w * h - 1) + 2], c.top, c.tolerance) << c.ev;
    }
    // At 6500 K the multipliers cancel: a mid value goes through the gamma curve of its scaled index.
    std::vector<uint16_t> curve(65536);
    legacy::BuildEVGammaCurve(65536, curve.data(), 0.1f, 0.45f);
    float px[4] = {1, 0.3f, 0.3f, 0.3f};
    legacy::ApplyExposureWB(px, 1, 1, 0.0f, 6500, 1, neutralRecord());
    int64_t scale = 0;
    int64_t mul[3];
    legacy::GetWBFromTemp(mul, &scale, neutralRecord(), 6500, 1);
    const double index = 0.3 * 65535.0 * 65536.0 / static_cast<double>(scale);
    EXPECT_NEAR(px[2], curve[static_cast<int>(index)] / 65535.0f, 3e-4f);
}

TEST(LegacyDevelop, WarmerSettingRaisesBlueOfGrey) {
    float warm[4] = {1, 0.3f, 0.3f, 0.3f}, cool[4] = {1, 0.3f, 0.3f, 0.3f};
    legacy::ApplyExposureWB(warm, 1, 1, 0.0f, 3000, 1, neutralRecord());
    legacy::ApplyExposureWB(cool, 1, 1, 0.0f, 12000, 1, neutralRecord());
    // Light said to be 3000 K is orange, so its correction is blue; 12000 K the other way.
    EXPECT_GT(warm[3], warm[1]);
    EXPECT_LT(cool[3], cool[1]);
}

TEST(LegacyDevelop, ReturningToAnEarlierCameraRebuildsItsMultipliers) {
    ov::CamData a = neutralRecord();
    ov::CamData b = neutralRecord();
    b.pre_mul[0] = 2.0f;
    b.pre_mul[2] = 1.5f;
    const float src[8] = {1, 0.2f, 0.4f, 0.3f, 1, 0.6f, 0.5f, 0.1f};
    std::vector<float> first(src, src + 8), other(src, src + 8), again(src, src + 8);
    legacy::ApplyExposureWB(first.data(), 2, 1, 0.0f, 5200, 1.1f, a);
    legacy::ApplyExposureWB(other.data(), 2, 1, 0.0f, 5200, 1.1f, b);
    legacy::ApplyExposureWB(again.data(), 2, 1, 0.0f, 5200, 1.1f, a);
    EXPECT_NE(first, other);
    EXPECT_EQ(first, again);
}

}  // namespace
