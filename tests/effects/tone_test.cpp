// Exposure, brightness and contrast: slider maps, the per-pixel rules and the A lane.
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <limits>

#include "effect_fixtures.h"
#include "effects/Tone.h"
#include "filters/exposure.h"

namespace {

using namespace ov;
using namespace effecttest;

// The rows at -50 and 50 lie halfway between their neighbours, which pins each half as a straight
// line with its own slope: exposure drops 0.35 over the lower half but rises 0.5 over the upper.
TEST(ToneMaps, GainsMeetAtTheDefaultAndReachTheirEnds) {
    struct Row {
        float slider, exposure, brightness, contrast;
    };
    const Row rows[] = {
        {-100, 0.65f, 0.825f, 0.775f},   {0, 1.0f, 1.0f, 1.0f},        {100, 1.5f, 1.25f, 1.345f},
        {-50, 0.825f, 0.9125f, 0.8875f}, {50, 1.25f, 1.125f, 1.1725f},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.slider);
        EXPECT_NEAR(OVExposureGain(r.slider), r.exposure, 2e-7);
        EXPECT_NEAR(OVBrightnessGain(r.slider), r.brightness, 2e-7);
        EXPECT_NEAR(OVContrastFactor(r.slider), r.contrast, 2e-7);
    }
    // The two halves of each map meet at exactly 1.
    EXPECT_EQ(OVExposureGain(0), 1.0f);
    EXPECT_EQ(OVBrightnessGain(0), 1.0f);
    EXPECT_EQ(OVContrastFactor(0), 1.0f);
}

// Exposure and brightness: every colour value goes through the exposure curve at the slider's gain.
TEST(ExposureEffects, ColoursFollowTheExposureCurveAndALaneIsCopied) {
    const OVImageRef in = makeRandom(37, 23, 3, -0.2f, 1.3f);
    // Each row carries its own gain map, so one loop covers both effects, which differ here only
    // in how the slider becomes a gain.
    struct Row {
        const char* effect;
        float slider;
        float (*gain)(float);
    };
    const Row rows[] = {
        {"OVExposureEffect", -100, OVExposureGain},     {"OVExposureEffect", -37, OVExposureGain},
        {"OVExposureEffect", 0, OVExposureGain},        {"OVExposureEffect", 100, OVExposureGain},
        {"OVBrightnessEffect", -100, OVBrightnessGain}, {"OVBrightnessEffect", 63, OVBrightnessGain},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.effect) + " " + std::to_string(r.slider));
        OVImageRef out = makeScratch(in);
        effectNamed(r.effect, r.slider)->processImage(in, out, nullptr, nullptr);
        const float gain = r.gain(r.slider);
        for (int y = 0; y < 23; ++y)
            for (int x = 0; x < 37; ++x) {
                EXPECT_EQ(at(out, x, y, 0), at(in, x, y, 0));
                // Equality is exact because the expected value calls the curve itself with the
                // same constants. Slider 0 is no exception: it must give the curve at gain 1, not
                // a copy of the input.
                for (int c = 1; c < 4; ++c)
                    ASSERT_EQ(at(out, x, y, c), apply_exposure(at(in, x, y, c), gain, 0.9f, 0.5f));
            }
    }
}

// Checks the direction and limits of the curve without relying only on apply_exposure, which the
// test above uses for all its expected colours.
TEST(ExposureEffects, HandWorkedValues) {
    const OVImageRef in = makePixel(1, 0.9f, 1.0f, 0.5f);
    OVImageRef up = makeScratch(in), down = makeScratch(in), zero = makeScratch(in);
    effectNamed("OVExposureEffect", 100)->processImage(in, up, nullptr, nullptr);
    effectNamed("OVExposureEffect", -100)->processImage(in, down, nullptr, nullptr);
    effectNamed("OVExposureEffect", 0)->processImage(in, zero, nullptr, nullptr);
    // +100 brightens 0.9, less than 1.5 times and never past 1.
    EXPECT_GT(at(up, 0, 0, 1), 0.9f);
    // A plain multiply would give 0.9 x 1.5 = 1.35, so this bound holds only if the curve flattens
    // towards white.
    EXPECT_LE(at(up, 0, 0, 1), 1.0f);
    // Slider -100 maps to gain 0.65, and white has to come out darker than 1.
    EXPECT_EQ(at(down, 0, 0, 2), apply_exposure(1.0f, 0.65f, 0.9f, 0.5f));
    EXPECT_LT(at(down, 0, 0, 2), 1.0f);
    // Gain 1 returns every value to within the curve's resolution.
    for (int c = 1; c < 4; ++c) EXPECT_NEAR(at(zero, 0, 0, c), at(in, 0, 0, c), 2e-3);
}

// Colours become (v - 0.5) x factor + 0.5 and are then clamped to 0..1. Lane A is clamped but not
// stretched, so 0.3 stays 0.3 at slider -100 while 1.7 becomes 1.
TEST(ContrastEffect, StretchesAboutMidGreyAndClampsEveryLane) {
    struct Row {
        float slider, a, r, expectA, expectR;
    };
    const Row rows[] = {
        {100, 0.5f, 0.8f, 0.5f, 0.9035f},  // 0.3 x 1.345 + 0.5
        {100, 1.7f, 0.95f, 1.0f, 1.0f},  // 1.105 clamped, A clamped
        {-100, -0.2f, 0.0f, 0.0f, 0.1125f},  // -0.5 x 0.775 + 0.5
        {-100, 0.3f, 1.0f, 0.3f, 0.8875f},  {0, 0.25f, 0.1f, 0.25f, 0.1f},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.slider);
        // The other two colours sit on the pivot, so they must stay at 0.5 for every slider value.
        const OVImageRef in = makePixel(r.a, r.r, 0.5f, 0.5f);
        OVImageRef out = makeScratch(in);
        effectNamed("OVContrastEffect", r.slider)->processImage(in, out, nullptr, nullptr);
        // A is compared exactly since it is at most clamped; the stretched colour gets a tolerance
        // for float rounding.
        EXPECT_EQ(at(out, 0, 0, 0), r.expectA);
        EXPECT_NEAR(at(out, 0, 0, 1), r.expectR, 1e-6);
        // Exact as well: 0.5 - 0.5 is zero, so the factor has nothing to scale.
        EXPECT_EQ(at(out, 0, 0, 2), 0.5f);
    }
    // The clamp is two comparisons: a NaN passes, values beyond either end stop there.
    const OVImageRef odd = makePixel(0.5f, std::numeric_limits<float>::quiet_NaN(), 3.0f, -2.0f);
    OVImageRef out = makeScratch(odd);
    effectNamed("OVContrastEffect", 100)->processImage(odd, out, nullptr, nullptr);
    // Both comparisons are false for a NaN, so it falls through unchanged. Rewriting the clamp
    // with fmin and fmax would turn it into one of the bounds and fail here.
    EXPECT_TRUE(std::isnan(at(out, 0, 0, 1)));
    // 3 stretches to 2.5 x 1.345 + 0.5 = 3.8625 and stops at 1; -2 stretches to -2.8625 and stops
    // at 0.
    EXPECT_EQ(at(out, 0, 0, 2), 1.0f);
    EXPECT_EQ(at(out, 0, 0, 3), 0.0f);
}

}  // namespace
