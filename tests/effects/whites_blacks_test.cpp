// Whites and blacks effect: the gains at the slider ends, the two tone moves against a plainly written two-pass
// reference, which tones each slider reaches, and the near-identity at the defaults.
#include <gtest/gtest.h>

#include <cmath>

#include "effect_fixtures.h"
#include "effects/WhitesBlacks.h"
#include "filters/exposure.h"

namespace {

using namespace ov;
using namespace effecttest;

TEST(WhitesBlacksEffect, GainsAtTheSliderEnds) {
    const struct {
        float value, whites, blacks;
    } rows[] = {
        {-100, 0.9525f, 0.75f},  {0, 1.0f, 1.0f},         {100, 1.25f, 1.07125f},
        {-50, 0.97625f, 0.875f}, {50, 1.125f, 1.035625f},
    };
    for (const auto& r : rows) {
        EXPECT_FLOAT_EQ(OVWhitesGain(r.value), r.whites) << r.value;
        EXPECT_FLOAT_EQ(OVBlacksGain(r.value), r.blacks) << r.value;
    }
}

// The two passes as they read: input to output, then the output in place; A of the output from the input. The
// effect's exponential is its own (within about an ulp of the library's), so results agree to float rounding.
OVImageRef reference(const OVImageRef& input, float whites, float blacks) {
    const double e = 2.718281828459045;
    const float gW = OVWhitesGain(whites), gB = OVBlacksGain(blacks);
    OVImageRef out = input->copy();
    const auto pass = [&](float gain, float a, bool whitesPass) {
        for (size_t i = 0; i < size_t(out->imageWidth() * out->imageHeight()); ++i) {
            float* p = out->data() + 4 * i;
            const float R = p[1], G = p[2], B = p[3];
            const float Y = 0.299f * R + 0.587f * G + 0.114f * B;
            const float Cb = -0.1687f * R - 0.3313f * G + 0.5f * B;
            const float Cr = 0.5f * R - 0.4187f * G - 0.0813f * B;
            const float t = whitesPass ? float(double(Y - 1.0f) * e * 1.2000000476837158) : float(double(Y) * e * 1.5);
            float w = (whitesPass ? 2.5f : 1.5f) * std::exp(-(t * t));
            w = std::fmin(1.0f, std::fmax(0.0f, w));
            const float y = Y + (apply_exposure(Y, gain, a, 0.5f) - Y) * w;
            const auto c = [](float v) { return std::fmin(1.0f, std::fmax(0.0f, v)); };
            p[1] = c(y + 1.402f * Cr);
            p[2] = c(y - 0.34414f * Cb - 0.71414f * Cr);
            p[3] = c(y + 1.772f * Cb);
        }
    };
    pass(gW, 0.99f, true);
    pass(gB, 1.0f, false);
    return out;
}

TEST(WhitesBlacksEffect, MatchesTheTwoPassReference) {
    const std::pair<float, float> settings[] = {{100, 0}, {-100, 0}, {0, 100}, {0, -100}, {60, -35}, {-80, 90}};
    // Rows of 13 pixels (a partial group of four at the end) and of 70 (more than one run of 64 pixels).
    for (const OVImageRef& input : {makeRandom(13, 7), makeRandom(70, 3, 9)})
        for (const auto& [whites, blacks] : settings) {
            SCOPED_TRACE(testing::Message() << input->imageWidth() << " wide: " << whites << ", " << blacks);
            OVEffectPtr e = makeEffect("OVWhitesBlacksEffect", {{0, whites}, {1, blacks}});
            EXPECT_LT(maxDifference(renderBothWays(e, input, nullptr), reference(input, whites, blacks)), 1e-6f);
        }
}

// Whites move the bright tones and leave the dark ones; blacks the other way round.
TEST(WhitesBlacksEffect, EachSliderReachesItsOwnEndOfTheTones) {
    const struct {
        float whites, blacks, grey;
        int direction;  // +1 brighter, -1 darker, 0 unchanged within 1e-3
    } rows[] = {
        {100, 0, 0.8f, +1},  {100, 0, 0.05f, 0}, {-100, 0, 0.8f, -1},
        {0, -100, 0.1f, -1}, {0, -100, 0.9f, 0}, {0, 100, 0.1f, +1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.whites << ", " << r.blacks << " on " << r.grey);
        OVImageRef grey = makeImage(2, 2, [&](int, int, int c) { return c == 0 ? 0.5f : r.grey; });
        OVImageRef out = makeScratch(grey);
        makeEffect("OVWhitesBlacksEffect", {{0, r.whites}, {1, r.blacks}})->processImage(grey, out, nullptr, nullptr);
        const float moved = at(out, 1, 1, 2) - r.grey;
        if (r.direction == 0) EXPECT_NEAR(moved, 0.0f, 1e-3f);
        else EXPECT_GT(moved * float(r.direction), 0.01f) << moved;
        EXPECT_EQ(at(out, 1, 1, 0), 0.5f);  // A from the input
    }
}

// At the defaults both gains are 1: the curve returns each luma within a few table steps.
TEST(WhitesBlacksEffect, NearIdentityAtTheDefaults) {
    OVImageRef input = makeRandom(17, 9, 3);
    OVImageRef out = renderBothWays(makeEffect("OVWhitesBlacksEffect"), input, nullptr);
    EXPECT_LT(maxDifference(out, input), 3e-4f);
}

}  // namespace
