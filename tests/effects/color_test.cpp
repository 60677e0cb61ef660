// Colour effects: slider maps, the hand-worked pixels, the A lane, and the colour models.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "effect_fixtures.h"
#include "effects/Color.h"

namespace {

using namespace ov;
using namespace effecttest;

// Runs a registered effect on one pixel and returns the result (the output starts as NaN).
OVImageRef runPixel(const char* effect, float slider, float a, float r, float g, float b) {
    const OVImageRef in = makePixel(a, r, g, b);
    OVImageRef out = makeScratch(in);
    effectNamed(effect, slider)->processImage(in, out, nullptr, nullptr);
    return out;
}

void expectPixel(const OVImageRef& img, float a, float r, float g, float b, float tolerance) {
    EXPECT_NEAR(at(img, 0, 0, 0), a, tolerance);
    EXPECT_NEAR(at(img, 0, 0, 1), r, tolerance);
    EXPECT_NEAR(at(img, 0, 0, 2), g, tolerance);
    EXPECT_NEAR(at(img, 0, 0, 3), b, tolerance);
}

float hsvSaturation(const OVImageRef& img) {
    const float r = at(img, 0, 0, 1), g = at(img, 0, 0, 2), b = at(img, 0, 0, 3);
    const float mx = std::max(r, std::max(g, b)), mn = std::min(r, std::min(g, b));
    return (mx - mn) / mx;
}

TEST(ColorMaps, SliderEnds) {
    struct Row {
        float slider, saturation, vibranceS, vibranceF, hue;
    };
    const Row rows[] = {
        {-100, 0.0f, 0.0f, 0.11f, -180.0f},
        {0, 1.0f, 0.375f, 1.0f, 0.0f},
        {100, 2.0f, 0.75f, 2.6f, 180.0f},
        {50, 1.5f, 0.5625f, 1.8f, 90.0f},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.slider);
        EXPECT_NEAR(OVSaturationScale(r.slider), r.saturation, 1e-6);
        EXPECT_NEAR(OVVibranceSAmount(r.slider), r.vibranceS, 1e-6);
        EXPECT_NEAR(OVVibranceExponentBase(r.slider), r.vibranceF, 1e-6);
        EXPECT_NEAR(OVHueShift(r.slider), r.hue, 1e-4);
    }
}

TEST(SaturationEffect, GreyAtMinusHundredAndDoubledDistanceAtPlusHundred) {
    // Luminance of (0.2, 0.6, 0.9): 0.0598 + 0.3522 + 0.1026 = 0.5146; A moves towards it too.
    expectPixel(runPixel("OVSaturationEffect", -100, 0.1f, 0.2f, 0.6f, 0.9f), 0.5146f, 0.5146f, 0.5146f, 0.5146f,
                1e-6f);
    // Luminance 0.5744: each lane twice as far from it, 1.2256 clamped.
    expectPixel(runPixel("OVSaturationEffect", 100, 0.5f, 0.4f, 0.6f, 0.9f), 0.4256f, 0.2256f, 0.6256f, 1.0f, 1e-6f);
    expectPixel(runPixel("OVSaturationEffect", 0, 0.3f, 0.2f, 0.6f, 0.9f), 0.3f, 0.2f, 0.6f, 0.9f, 1e-7f);
}

// Every lane as the plain clamp of lum + (v - lum) s, bit for bit, with out-of-range values, NaN and negative zero,
// in place and out of place.
TEST(SaturationEffect, EveryLaneAsThePlainForm) {
    OVImageRef in = makeRandom(7, 3, 19, -0.3f, 1.4f);
    float* px = in->data();
    px[1] = std::nanf(""), px[4] = -0.0f, px[9] = -0.0f, px[10] = -0.0f, px[11] = -0.0f, px[14] = INFINITY;
    for (float slider : {-100.0f, -30.0f, 0.0f, 55.0f, 100.0f}) {
        const float s = OVSaturationScale(slider);
        OVImageRef out = makeScratch(in), inPlace = copyOf(in);
        effectNamed("OVSaturationEffect", slider)->processImage(in, out, nullptr, nullptr);
        effectNamed("OVSaturationEffect", slider)->processImage(inPlace, inPlace, nullptr, nullptr);
        for (int i = 0; i < 21; ++i) {
            const float* p = px + 4 * i;
            const float lum = 0.299f * p[1] + 0.587f * p[2] + 0.114f * p[3];
            for (int c = 0; c < 4; ++c) {
                const float v = lum + (p[c] - lum) * s;
                const float want = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
                for (const OVImageRef& got : {out, inPlace}) {
                    const float g = got->data()[4 * i + c];
                    ASSERT_TRUE((g == want && std::signbit(g) == std::signbit(want)) ||
                                (std::isnan(g) && std::isnan(want)))
                        << "slider " << slider << " pixel " << i << " lane " << c << ": " << g << " vs " << want;
                }
            }
        }
    }
}

TEST(VibranceEffectS, PixelsThatKeepOrGainSaturation) {
    // Pure red (hue weight 0) and pure green (S = 1) keep their colours at every slider.
    for (float v : {-100.0f, 0.0f, 100.0f}) {
        expectPixel(runPixel("OVVibranceEffectS", v, 0.7f, 1, 0, 0), 0.7f, 1, 0, 0, 1e-6f);
        expectPixel(runPixel("OVVibranceEffectS", v, 0.7f, 0, 1, 0), 0.7f, 0, 1, 0, 1e-6f);
    }
    // A muted green gains saturation at +100.
    const OVImageRef muted = runPixel("OVVibranceEffectS", 100, 1, 0.4f, 0.6f, 0.4f);
    EXPECT_GT(at(muted, 0, 0, 2) - at(muted, 0, 0, 1), 0.2f + 0.01f);
    // Slider 0 is not neutral: S = 0.5 near red ends at S1 = 0.46875, S2 = 0.484375 with L = 0.5.
    const OVImageRef slight = runPixel("OVVibranceEffectS", 0, 1, 0.75f, 0.25f, 0.25f);
    expectPixel(slight, 1, 0.5f * (1 + 0.484375f), 0.5f * (1 - 0.484375f), 0.5f * (1 - 0.484375f), 1e-6f);
    // A pixel with a NaN lane comes out as it went in.
    const OVImageRef nan = runPixel("OVVibranceEffectS", 100, 0.5f, std::nanf(""), 0.3f, 0.2f);
    EXPECT_TRUE(std::isnan(at(nan, 0, 0, 1)));
    EXPECT_EQ(at(nan, 0, 0, 2), 0.3f);
}

// The default-layer vibrance written out one pixel at a time; the effect runs eight pixels at a time with this
// form for the rest of a row and must give exactly its values.
void plainVibranceS(const float* in, float* out, float slider) {
    const float t = (slider + 100.0f) * 0.005f;
    const float a = t <= 0.5f ? 0.75f * t : 0.375f + 0.75f * (t - 0.5f);
    const float A = in[0], R = in[1], G = in[2], B = in[3];
    const float mx = std::max(R, std::max(G, B)), mn = std::min(R, std::min(G, B));
    const float L = (mx + mn) / 2.0f;
    float S = 0.0f, H = 0.0f;
    if (mx != mn) {
        const float d = mx - mn;
        S = L > 0.5f ? d / (2.0f - mx - mn) : d / (mx + mn);
        const float h = R == mx ? (G - B) / d : (G == mx ? (B - R) / d + 2.0f : (R - G) / d + 4.0f);
        H = h / 6.0f;
        H = H < 0.0f ? H + 1.0f : (H > 1.0f ? H - 1.0f : H);
    }
    if (std::isnan(L) || std::isnan(S) || std::isnan(H)) {
        std::copy(in, in + 4, out);
        return;
    }
    float dh = std::fabs(H);
    if (dh > 0.5f) dh = 1.0f - dh;
    const float w = dh <= 0.01875f ? 0.0f : (dh <= 0.3f ? (dh - 0.01875f) / (0.3f - 0.01875f) : 1.0f);
    const float m = (L + 1.0f) * ((1.0f - 2.0f * std::fabs(S - 0.5f)) * w) * 0.5f;
    const float S1 =
        a < 0.5f ? S + (2.0f * a * (1.0f - m) * S - S) * (1.0f - 2.0f * a) : S + 20.0f * (a - 0.5f) * m * S;
    float S2 = S1 + (S - S1) * S;
    if (S2 <= 0.0f) {
        out[0] = A, out[1] = out[2] = out[3] = L;
        return;
    }
    S2 = std::min(S2, 1.0f);
    const float q = L < 0.5f ? L * (1.0f + S2) : L + S2 - L * S2, p = 2.0f * L - q;
    auto hue = [&](float x) {
        x = x < 0.0f ? x + 1.0f : (x > 1.0f ? x - 1.0f : x);
        if (6.0f * x < 1.0f) return p + (q - p) * 6.0f * x;
        if (2.0f * x < 1.0f) return q;
        if (3.0f * x < 2.0f) return p + (q - p) * (2.0f / 3.0f - x) * 6.0f;
        return p;
    };
    out[0] = A, out[1] = hue(H + 1.0f / 3.0f), out[2] = hue(H), out[3] = hue(H - 1.0f / 3.0f);
}

TEST(VibranceEffectS, EveryPixelAsThePlainOnePixelForm) {
    // Random colours with greys, saturated and out-of-range values and NaN, at widths below, at and above the
    // groups of eight.
    for (int w : {1, 7, 8, 13, 30}) {
        const int h = 5;
        OVImageRef in = makeRandom(w, h, unsigned(w) + 40, -0.2f, 1.3f);
        float* px = in->data();
        const float specials[][3] = {{0.5f, 0.5f, 0.5f},          {1, 0, 0},           {0.2f, 0.9f, 0.9f},
                                     {std::nanf(""), 0.3f, 0.1f}, {0.9f, 0.05f, 0.2f}, {0, 0, 0}};
        for (int i = 0; i < 6 && i < w * h; ++i)
            std::copy(specials[i], specials[i] + 3, px + 4 * (i * 3 % (w * h)) + 1);
        for (float slider : {-100.0f, -40.0f, 0.0f, 25.0f, 100.0f}) {
            OVImageRef out = makeScratch(in);
            effectNamed("OVVibranceEffectS", slider)->processImage(in, out, nullptr, nullptr);
            for (int i = 0; i < w * h; ++i) {
                float want[4];
                plainVibranceS(px + 4 * i, want, slider);
                for (int c = 0; c < 4; ++c) {
                    const float got = out->data()[4 * i + c];
                    ASSERT_TRUE(got == want[c] || (std::isnan(got) && std::isnan(want[c])))
                        << "width " << w << " slider " << slider << " pixel " << i << " lane " << c << ": " << got
                        << " vs " << want[c];
                }
            }
        }
    }
}

TEST(VibranceEffect, PowerOfTheSaturation) {
    // -100: the whole image becomes its luminance grey; A clamped.
    const float y = (0.587f * 0.6f + 0.299f * 0.2f) + 0.114f * 0.9f;
    expectPixel(runPixel("OVVibranceEffect", -100, 1.5f, 0.2f, 0.6f, 0.9f), 1.0f, y, y, y, 1e-6f);
    // +100: saturation 0.25 becomes 0.25^(1/2.6), value kept.
    const OVImageRef up = runPixel("OVVibranceEffect", 100, 1, 0.8f, 0.6f, 0.6f);
    EXPECT_NEAR(hsvSaturation(up), std::pow(0.25f, 1.0f / 2.6f), 1e-6);
    EXPECT_FLOAT_EQ(at(up, 0, 0, 1), 0.8f);
    // An almost grey pixel whose saturation underflows at a large exponent becomes grey of its value, not black.
    const OVImageRef grey = runPixel("OVVibranceEffect", -95, 1, 1.0f, std::nextafter(1.0f, 0.0f), 1.0f);
    expectPixel(grey, 1, 1, 1, 1, 0);
}

TEST(HueEffect, RotatesTheHue) {
    expectPixel(runPixel("OVHueEffect", 100, 0.4f, 1, 0, 0), 0.4f, 0, 1, 1, 1e-6f);  // red to cyan
    expectPixel(runPixel("OVHueEffect", -100, 0.4f, 1, 0, 0), 0.4f, 0, 1, 1, 1e-6f);
    expectPixel(runPixel("OVHueEffect", 100, 0.4f, 0.3f, 0.3f, 0.3f), 0.4f, 0.3f, 0.3f, 0.3f, 0);  // grey kept
    expectPixel(runPixel("OVHueEffect", 200 / 3.0f, 1, 1, 0, 0), 1, 0, 1, 0, 1e-5f);  // +120 degrees: red to green
}

TEST(SmartSaturationEffect, WeakColoursStayGreyAndStrongOnesLoseMostWhenLowered) {
    // S = 0.2 at +100: u = 0, so the pixel turns grey of its lightness.
    const OVImageRef weak = runPixel("OVSmartSaturationEffect", 100, 0.5f, 0.6f, 0.4f, 0.4f);
    expectPixel(weak, 0.5f, 0.5f, 0.5f, 0.5f, 1e-6f);
    // -100: S' = S (1 - S^2): a red of S = 1 turns grey, one of S = 0.2 keeps 0.192.
    expectPixel(runPixel("OVSmartSaturationEffect", -100, 1, 1, 0, 0), 1, 0.5f, 0.5f, 0.5f, 1e-6f);
    const OVImageRef soft = runPixel("OVSmartSaturationEffect", -100, 1, 0.6f, 0.4f, 0.4f);
    EXPECT_NEAR(RGBToHSL(&at(soft, 0, 0, 0)).s, 0.192f, 1e-6);
}

TEST(ColorContrastEffect, NeutralAtZero) {
    const OVImageRef in = makeRandom(13, 9, 21);
    OVImageRef out = makeScratch(in);
    effectNamed("OVColorContrastEffect", 0)->processImage(in, out, nullptr, nullptr);
    EXPECT_LT(maxDifference(in, out), 2e-6f);
    // A raised slider moves saturation but keeps value and A.
    effectNamed("OVColorContrastEffect", 100)->processImage(in, out, nullptr, nullptr);
    EXPECT_GT(maxDifference(in, out), 1e-3f);
    for (int x = 0; x < 13; ++x) {
        EXPECT_EQ(at(out, x, 4, 0), at(in, x, 4, 0));
        const float vin = std::max(at(in, x, 4, 1), std::max(at(in, x, 4, 2), at(in, x, 4, 3)));
        const float vout = std::max(at(out, x, 4, 1), std::max(at(out, x, 4, 2), at(out, x, 4, 3)));
        EXPECT_FLOAT_EQ(vin, vout);
    }
}

TEST(ColorModels, HSLRoundTripAndKnownColours) {
    struct Row {
        float r, g, b, h, s, l;
    };
    const Row rows[] = {
        {1, 0, 0, 0, 1, 0.5f},          {0, 1, 0, 1 / 3.0f, 1, 0.5f},         {0, 0, 1, 2 / 3.0f, 1, 0.5f},
        {0.5f, 0.5f, 0.5f, 0, 0, 0.5f}, {0.75f, 0.25f, 0.25f, 0, 0.5f, 0.5f}, {1, 0, 0.5f, 11 / 12.0f, 1, 0.5f},
    };
    for (const Row& row : rows) {
        const float p[4] = {1, row.r, row.g, row.b};
        const OVHSL hsl = RGBToHSL(p);
        EXPECT_NEAR(hsl.h, row.h, 1e-6);
        EXPECT_NEAR(hsl.s, row.s, 1e-6);
        EXPECT_NEAR(hsl.l, row.l, 1e-6);
    }
    const OVImageRef img = makeRandom(17, 11, 4);
    for (int i = 0; i < 17 * 11; ++i) {
        const float* p = img->data() + 4 * i;
        const OVHSL hsl = RGBToHSL(p);
        float r, g, b;
        HSLToRGB(hsl.h, hsl.s, hsl.l, &r, &g, &b);
        ASSERT_NEAR(r, p[1], 1e-6);
        ASSERT_NEAR(g, p[2], 1e-6);
        ASSERT_NEAR(b, p[3], 1e-6);
    }
    EXPECT_DOUBLE_EQ(HueToRGB(0.2, 0.8, -0.9), 0.2 + 0.6 * 6 * 0.1);  // t brought into 0..1 once
}

}  // namespace
