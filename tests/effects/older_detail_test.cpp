// The older detail, micro-structure and tonal-map effects: slider maps, hand-worked tones, identities at the
// defaults, the values handed to the detail filter, the change rule of the micro structure and its boost.
#include <gtest/gtest.h>

#include <cmath>

#include "effects/Detail.h"
#include "effects/TonalContrast.h"
#include "effects/TonalMap.h"
#include "filters/detail.h"
#include "older_fixtures.h"

namespace {

using namespace ov;
using namespace oldertest;

OVImageRef grey(int w, int h, float v) {
    return makeImage(w, h, [=](int, int, int c) { return c == 0 ? 0.25f : v; });
}

// ---- Detail -------------------------------------------------------------------------------------------------

TEST(OlderDetailEffect, SliderMaps) {
    const struct {
        float value, strength, small;
    } rows[] = {{-100, 0.0f, 0.0f}, {-50, 0.125f, 0.5f}, {0, 0.25f, 1.0f}, {50, 0.625f, 1.5f}, {100, 1.0f, 2.0f}};
    for (const auto& r : rows) {
        EXPECT_FLOAT_EQ(OVDetailStrength(r.value), r.strength) << r.value;
        EXPECT_FLOAT_EQ(OVDetailSmallGain(r.value), r.small) << r.value;
    }
}

// The nine sliders reach the filter in table order, mapped, with recompute on and scale factors 1.
TEST(OlderDetailEffect, HandsTheMappedValuesToTheFilterInOrder) {
    OVImageRef input = makeScene(45, 31);
    const std::pair<size_t, float> settings[] = {{0, 100}, {1, -60}, {2, 40}, {3, -20}, {4, 80},
                                                 {5, -100}, {6, 60}, {7, 20}, {8, 100}};
    OVEffectPtr e = makeEffect("OVDetailEffect");
    float mapped[9];
    for (const auto& [i, v] : settings) {
        e->parameters()[i]->setValue(v);
        mapped[i] = i % 3 == 2 ? OVDetailSmallGain(v) : OVDetailStrength(v);
    }
    OVImageRef expected = makeScratch(input);
    NWFX_DetailEnhancement(expected->data(), input->data(), 45, 31, true, mapped[0], mapped[1], mapped[2], mapped[3],
                           mapped[4], mapped[5], mapped[6], mapped[7], mapped[8], 1.0f, 1.0f);
    EXPECT_TRUE(samePixels(renderBothWays(e, input, nullptr), expected));
}

// At the defaults (strengths 0.25, gains 1) the luma comes back: each 8-bit source value within one step (the
// colour rebuild truncates), A = 1.
TEST(OlderDetailEffect, DefaultsGiveTheInputBackInEightBits) {
    const OVImageRef scene = makeScene(33, 21);
    OVImageRef input = makeImage(33, 21, [&](int x, int y, int c) { return std::round(at(scene, x, y, c) * 255.0f) / 255.0f; });
    OVImageRef out = renderBothWays(makeEffect("OVDetailEffect"), input, nullptr);
    for (int y = 0; y < 21; ++y)
        for (int x = 0; x < 33; ++x) {
            EXPECT_EQ(at(out, x, y, 0), 1.0f);
            for (int c = 1; c < 4; ++c) {
                const float v = at(out, x, y, c);
                EXPECT_NEAR(v, at(input, x, y, c), 1.0f / 255.0f + 1e-6f);
                EXPECT_NEAR(v * 255.0f, std::round(v * 255.0f), 1e-3f);
            }
        }
}

// ---- Micro structure ----------------------------------------------------------------------------------------

TEST(TonalContrastEffect, BandMap) {
    const std::pair<float, float> rows[] = {{0, 0.0f}, {25, 0.2385f}, {50, 0.477f}, {100, 0.954f}};
    for (const auto& [value, band] : rows) EXPECT_FLOAT_EQ(OVTonalContrastBand(value), band) << value;
}

// A band slider always re-renders; Softness and Amount only while a band is off its default, and otherwise
// leave the caller's flag alone (never set it to NO).
TEST(TonalContrastEffect, ChangeRule) {
    const struct {
        size_t changed;
        float midtones;
        bool flagBefore, flagAfter;
    } rows[] = {
        {0, 0, false, true}, {2, 0, false, true}, {4, 0, false, false}, {4, 0, true, true},
        {5, 30, false, true}, {4, std::nanf(""), false, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << "parameter " << r.changed << ", midtones " << r.midtones);
        OVEffectPtr e = makeEffect("OVTonalContrastEffect", {{1, r.midtones}});
        bool flag = r.flagBefore;
        e->parameterChanged(e->parameters()[r.changed].get(), &flag);
        EXPECT_EQ(flag, r.flagAfter);
    }
    EXPECT_FALSE(makeEffect("OVTonalContrastEffect", {{4, 90}, {5, 10}})->hasChangedValues());
    EXPECT_TRUE(makeEffect("OVTonalContrastEffect", {{0, 10}})->hasChangedValues());
}

// With all three bands at 0 the detail is added back with factor 1: R, G, B come back, A = 1.
TEST(TonalContrastEffect, BandsAtZeroGiveTheInputBack) {
    OVImageRef input = makeScene(41, 27);
    auto pre = wholePicture(input);
    OVImageRef out = renderBothWays(makeEffect("OVTonalContrastEffect", {{4, 80}, {5, 20}}), input, pre.get());
    for (int y = 0; y < 27; ++y)
        for (int x = 0; x < 41; ++x) {
            EXPECT_EQ(at(out, x, y, 0), 1.0f);
            for (int c = 1; c < 4; ++c) EXPECT_NEAR(at(out, x, y, c), at(input, x, y, c), 2e-6f);
        }
}

// A fine checker around mid-grey has no central-difference gradient, so no edge protection: the bilateral base
// (softness 100: spatial sigma 100 x 40 / 1024 pixels) smooths it to 0.5 and the midtone band boosts it by up to
// 1 + 4 x 0.954. A flat image stays flat.
TEST(TonalContrastEffect, BoostsFineDetailAwayFromEdges) {
    OVImageRef checker = makeImage(40, 40, [](int x, int y, int c) {
        return c == 0 ? 1.0f : ((x + y) % 2 ? 0.52f : 0.48f);
    });
    auto pre = wholePicture(checker);
    OVEffectPtr e = makeEffect("OVTonalContrastEffect", {{1, 100}, {4, 100}});
    OVImageRef out = renderBothWays(e, checker, pre.get());
    const float amplitude = std::fabs(at(out, 20, 20, 2) - at(out, 21, 20, 2)) / 2.0f;
    EXPECT_GT(amplitude, 3.0f * 0.02f);
    EXPECT_LT(amplitude, (1.0f + 4.0f * 0.954f) * 0.02f + 1e-3f);

    OVImageRef flat = grey(16, 12, 0.37f);
    auto flatPre = wholePicture(flat);
    OVImageRef flatOut = renderBothWays(e, flat, flatPre.get());
    EXPECT_LT(maxColourDifference(flatOut, flat), 1e-5f);
}

// ---- Tonal map ------------------------------------------------------------------------------------------------

TEST(TonalMapEffect, SliderMaps) {
    EXPECT_FLOAT_EQ(OVTonalMapAmount(0), 1.0f);
    EXPECT_FLOAT_EQ(OVTonalMapAmount(100), 1.7f);
    EXPECT_FLOAT_EQ(OVTonalMapContrast(-100), 0.5f);
    EXPECT_FLOAT_EQ(OVTonalMapContrast(0), 1.0f);
    EXPECT_FLOAT_EQ(OVTonalMapContrast(100), 1.5f);
}

// At the defaults every slope is 1 and the base is unchanged: the luma comes back and the colour is the input's
// converted to luma and chroma and back, clamped. A is the input's.
TEST(TonalMapEffect, DefaultsRebuildTheInputThroughTheColourModel) {
    OVImageRef input = makeRandom(23, 14, 5);
    auto pre = wholePicture(input);
    OVImageRef out = renderBothWays(makeEffect("OVTonalMapEffect"), input, pre.get());
    for (int y = 0; y < 14; ++y)
        for (int x = 0; x < 23; ++x) {
            const float R = at(input, x, y, 1), G = at(input, x, y, 2), B = at(input, x, y, 3);
            const float Y = 0.299f * R + 0.587f * G + 0.114f * B;
            const float Cb = -0.1687f * R - 0.3313f * G + 0.5f * B, Cr = 0.5f * R - 0.4187f * G - 0.0813f * B;
            const auto cl = [](float v) { return std::fmin(1.0f, std::fmax(0.0f, v)); };
            EXPECT_EQ(at(out, x, y, 0), at(input, x, y, 0));
            EXPECT_NEAR(at(out, x, y, 1), cl(Y + 1.402f * Cr), 1e-6f);
            EXPECT_NEAR(at(out, x, y, 2), cl(Y - 0.34414f * Cb - 0.71414f * Cr), 1e-6f);
            EXPECT_NEAR(at(out, x, y, 3), cl(Y + 1.772f * Cb), 1e-6f);
        }
}

// Flat greys worked by hand (base = luma = the grey, no detail): u = v - 0.5, tone position p = clamp(4u + 0.5).
// Overall 100: base 0.5 + 0.3 u, then slope 1.7 -> 0.5 + 0.51 u. Highlights 100 (p = 1): 0.5 + 0.3 u, then
// slope 1.7. Shadows 100 (p = 0): the same on the dark side.
TEST(TonalMapEffect, HandWorkedGreys) {
    const struct {
        float grey, overall, highlights, shadows, expected;
    } rows[] = {
        {0.55f, 100, 0, 0, 0.5255f}, {0.3f, 100, 0, 0, 0.398f}, {0.8f, 0, 100, 0, 0.653f},
        {0.8f, 0, 0, 100, 0.8f},     {0.2f, 0, 0, 100, 0.347f}, {0.2f, 0, 100, 0, 0.2f},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.grey << ": " << r.overall << ", " << r.highlights << ", " << r.shadows);
        OVImageRef input = grey(12, 9, r.grey);
        auto pre = wholePicture(input);
        OVEffectPtr e = makeEffect("OVTonalMapEffect", {{1, r.overall}, {4, r.highlights}, {7, r.shadows}});
        OVImageRef out = renderBothWays(e, input, pre.get());
        for (int c = 1; c < 4; ++c) EXPECT_NEAR(at(out, 6, 4, c), r.expected, 2e-4f);
    }
}

}  // namespace
