// Tests of the pro-contrast pixel operation against hand-worked values and a plain double-precision reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "filters/blur_test_images.h"
#include "filters/procontrast.h"

namespace {

struct Params {
    float h, offH, m, offM, s, offS;
};

// Plain reference of one colour value, in double precision.
double referenceValue(double c, double L, const Params& p) {
    const double e = 2.718281828459045;
    double pivotH, gainH;
    if (2.0 * p.offH > 1.0) {
        pivotH = 1.0;
        gainH = 1.0 + 0.7 * p.h * 2.0 * p.offH;
    } else {
        pivotH = 2.0 * p.offH;
        gainH = 1.0 + 0.7 * p.h;
    }
    const double pivotM = p.offM, gainM = 1.0 + 0.7 * p.m;
    const double b = 2.0 * p.offS - 1.0;
    double pivotS, gainS;
    if (b < 0.0) {
        pivotS = 0.0;
        gainS = 1.0 + 0.5 * p.s * (1.0 - b);
    } else {
        pivotS = b;
        gainS = 1.0 + 0.5 * p.s;
    }
    const double wS = std::exp(-std::pow(e * L, 2));
    const double wM = std::exp(-std::pow(2.0 * e * (L - 0.5), 2));
    const double wH = std::exp(-std::pow(e * (L - 1.0), 2));
    return (wH * ((c - pivotH) * gainH + pivotH) + wM * ((c - pivotM) * gainM + pivotM) +
            wS * ((c - pivotS) * gainS + pivotS)) /
           (wH + wM + wS);
}

TEST(ProContrast, HandWorkedPixels) {
    // Mid grey governs by the midtones band: L = 0.5, wM = 1, wS = wH = exp(-(e/2)^2) = 0.157668.
    // m = 1 with default offsets: R 0.6 -> (0.67 + 2 * 0.157668 * 0.6) / (1 + 2 * 0.157668) = 0.653218.
    const float src[4] = {0.3f, 0.6f, 0.5f, 0.4f};
    float dst[4] = {-7.0f, 0, 0, 0};
    proContrast(src, dst, 1, 1, 0.0f, 0.5f, 1.0f, 0.5f, 0.0f, 0.5f);
    EXPECT_NEAR(dst[1], 0.653218f, 2e-6f);
    EXPECT_NEAR(dst[2], 0.5f, 1e-6f);
    EXPECT_NEAR(dst[3], 1.0f - 0.653218f, 2e-6f);
    EXPECT_EQ(dst[0], -7.0f);  // lane A is never written

    // Highlights offset 100 (a = 2): pivot 1, gain 1 + 1.4 h. A white-ish grey 0.9 with h = 1:
    // band value 0.76; weights wS = exp(-(0.9e)^2), wM = exp(-(0.8e)^2), wH = exp(-(0.1e)^2).
    const float grey[4] = {1.0f, 0.9f, 0.9f, 0.9f};
    proContrast(grey, dst, 1, 1, 1.0f, 1.0f, 0.0f, 0.5f, 0.0f, 0.5f);
    const double e = 2.718281828459045;
    const double wS = std::exp(-std::pow(0.9 * e, 2)), wM = std::exp(-std::pow(0.8 * e, 2)),
                 wH = std::exp(-std::pow(0.1 * e, 2));
    const double expected = (wH * 0.76 + (wM + wS) * 0.9) / (wH + wM + wS);
    for (int c = 1; c < 4; ++c) EXPECT_NEAR(dst[c], expected, 2e-6) << c;

    // Shadows offset 0 (b = -1): pivot 0, gain 1 + s. Black stays black whatever the amounts.
    const float black[4] = {1.0f, 0.0f, 0.0f, 0.0f};
    proContrast(black, dst, 1, 1, 1.0f, 0.2f, 1.0f, 0.9f, 1.0f, 0.0f);
    EXPECT_NEAR(dst[1], referenceValue(0.0, 0.0, {1.0f, 0.2f, 1.0f, 0.9f, 1.0f, 0.0f}), 2e-6);
}

TEST(ProContrast, MatchesPlainReferenceOverSettings) {
    const Params cases[] = {
        {0, 0.5f, 0, 0.5f, 0, 0.5f},   {1, 0.5f, 0, 0.5f, 0, 0.5f},    {0, 0.5f, 1, 0.5f, 0, 0.5f},
        {0, 0.5f, 0, 0.5f, 1, 0.5f},   {0.4f, 1, 0.3f, 0.2f, 0.7f, 0}, {0.8f, 0.1f, 0.6f, 0.9f, 0.2f, 0.75f},
        {1, 0.51f, 1, 0.0f, 1, 0.49f},
    };
    const int w = 13, h = 7;
    const std::vector<float> src = blurtest::randomArgb(w, h, 3);
    for (const Params& p : cases) {
        std::vector<float> dst(src.size(), 0.0f);
        proContrast(src.data(), dst.data(), w, h, p.h, p.offH, p.m, p.offM, p.s, p.offS);
        for (size_t i = 0; i < src.size(); i += 4) {
            const double L = (static_cast<double>(src[i + 1]) + src[i + 2] + src[i + 3]) / 3.0;
            for (int c = 1; c < 4; ++c)
                ASSERT_NEAR(dst[i + c], referenceValue(src[i + c], L, p), 5e-6) << "pixel " << i / 4 << " h " << p.h;
            ASSERT_EQ(dst[i], 0.0f);
        }
    }
}

// The one-pixel form in single precision, with expf for the weights. The operation runs four pixels at a time
// with its own exponential, the float nearest the exact value, which expf misses by one step in a few values of
// 10000: results agree to about a float step of the output. Values far outside 0..1 (weights that underflow,
// lanes that fall back to expf) and NaN are among the pixels, the width leaves a remainder after the groups of
// four, and lane A keeps what dst held.
TEST(ProContrast, FourPixelsAtATimeAgreeWithTheOnePixelForm) {
    const Params p{0.4f, 0.3f, 0.7f, 0.6f, 0.5f, 0.2f};
    auto plain = [&](const float* px, float* out) {
        auto weight = [](double k, float x) {
            const float t = float(k * double(x));
            return std::clamp(std::exp(-(t * t)), 0.0f, 1.0f);
        };
        const float a = 2.0f * p.offH, b = 2.0f * p.offS - 1.0f;
        const float pivot[3] = {a > 1.0f ? 1.0f : a, p.offM, b < 0.0f ? 0.0f : b};
        const float gain[3] = {a > 1.0f ? 1.0f + 0.7f * p.h * a : 1.0f + 0.7f * p.h, 1.0f + 0.7f * p.m,
                               b < 0.0f ? 1.0f + 0.5f * p.s * (1.0f - b) : 1.0f + 0.5f * p.s};
        const float L = (px[1] + px[2] + px[3]) / 3.0f;
        const float wS = weight(2.718281828459045, L), wM = weight(2.0 * 2.718281828459045, L - 0.5f),
                    wH = weight(2.718281828459045, L - 1.0f);
        const float sum = wM + wH + wS;
        for (int c = 0; c < 3; ++c) {
            float band[3];
            for (int k = 0; k < 3; ++k) band[k] = (px[1 + c] - pivot[k]) * gain[k] + pivot[k];
            out[c] = sum > 0.0f ? (wH * band[0] + wM * band[1] + wS * band[2]) / sum : (L >= 0.5f ? band[0] : band[2]);
        }
    };
    const int w = 67, h = 31;
    std::vector<float> src = blurtest::randomArgb(w, h, 23);
    for (size_t i = 0; i < src.size(); ++i) {
        if (i % 53 == 1) src[i] = 6.0f + float(i % 7);  // weights near or past underflow
        if (i % 97 == 2) src[i] = -5.0f;
    }
    src[4 * 9 + 2] = std::nanf("");
    std::vector<float> dst(src.size(), -3.0f);
    proContrast(src.data(), dst.data(), w, h, p.h, p.offH, p.m, p.offM, p.s, p.offS);
    for (size_t i = 0; i < src.size(); i += 4) {
        float want[3];
        plain(&src[i], want);
        ASSERT_EQ(dst[i], -3.0f) << "lane A of pixel " << i / 4;
        for (int c = 0; c < 3; ++c) {
            const float got = dst[i + 1 + size_t(c)];
            if (std::isnan(want[c])) {
                ASSERT_TRUE(std::isnan(got)) << "pixel " << i / 4;
                continue;
            }
            ASSERT_NEAR(got, want[c], 3e-7f * std::max(1.0f, std::fabs(want[c]))) << "pixel " << i / 4 << " lane " << c;
        }
    }
}

// Rows of eight or more pixels run eight at a time where the processor has 256-bit registers; rows of four run
// the four-pixel form. The same pixels laid out both ways (one row of 64 against 16 rows of 4) must agree bit for
// bit, lane A included, with values whose weights underflow or take the fallback exponential and a NaN among them.
TEST(ProContrast, EightPixelsAtATimeAgreeExactlyWithFour) {
    std::vector<float> src = blurtest::randomArgb(64, 1, 41);
    for (size_t i = 0; i < src.size(); ++i) {
        if (i % 4 == 0) src[i] = float(i) * 0.25f;  // lane A, kept from dst
        else if (i % 37 == 1) src[i] = 7.0f + float(i % 5);
        else if (i % 29 == 2) src[i] = -4.0f;
        else if (i % 43 == 3) src[i] = 1e-30f;
    }
    src[4 * 11 + 2] = std::nanf("");
    for (const Params& p : {Params{0.4f, 0.3f, 0.7f, 0.6f, 0.5f, 0.2f}, Params{-0.8f, 0.9f, 1.0f, 0.1f, -0.3f, 0.7f}}) {
        std::vector<float> wide(src.size(), -2.0f), narrow(src.size(), -2.0f);
        proContrast(src.data(), wide.data(), 64, 1, p.h, p.offH, p.m, p.offM, p.s, p.offS);
        proContrast(src.data(), narrow.data(), 4, 16, p.h, p.offH, p.m, p.offM, p.s, p.offS);
        for (size_t i = 0; i < src.size(); ++i) {
            if (std::isnan(narrow[i])) {
                ASSERT_TRUE(std::isnan(wide[i])) << i;
                continue;
            }
            ASSERT_EQ(wide[i], narrow[i]) << "value " << i;
        }
    }
}

TEST(ProContrast, ZeroAmountsAreIdentityAndInPlaceMatches) {
    const int w = 9, h = 5;
    const std::vector<float> src = blurtest::randomArgb(w, h, 11);
    std::vector<float> out(src.size(), 0.0f);
    proContrast(src.data(), out.data(), w, h, 0.0f, 0.9f, 0.0f, 0.1f, 0.0f, 0.3f);
    for (size_t i = 0; i < src.size(); ++i) {
        if (i % 4) {
            ASSERT_NEAR(out[i], src[i], 1e-6f) << i;
        }
    }

    std::vector<float> separate(src.size(), 0.0f);
    proContrast(src.data(), separate.data(), w, h, 0.7f, 0.3f, 0.5f, 0.6f, 0.9f, 0.8f);
    std::vector<float> inPlace = src;
    proContrast(inPlace.data(), inPlace.data(), w, h, 0.7f, 0.3f, 0.5f, 0.6f, 0.9f, 0.8f);
    for (size_t i = 0; i < src.size(); ++i) {
        if (i % 4 == 0) {
            ASSERT_EQ(inPlace[i], src[i]);
        } else {
            ASSERT_EQ(inPlace[i], separate[i]) << i;
        }
    }
}

TEST(ProContrast, FarOutOfRangeValuesStayFinite) {
    // Every band weight underflows; the result follows the nearer outer band instead of 0 / 0.
    const float src[8] = {1.0f, 12.0f, 12.0f, 12.0f, 1.0f, -9.0f, -9.0f, -9.0f};
    float dst[8] = {};
    proContrast(src, dst, 2, 1, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f);
    EXPECT_FLOAT_EQ(dst[1], (12.0f - 1.0f) * 1.35f + 1.0f);
    EXPECT_FLOAT_EQ(dst[5], -9.0f * 1.25f);
}

}  // namespace
