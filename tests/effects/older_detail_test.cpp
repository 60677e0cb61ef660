// The older detail, micro-structure and tonal-map effects: slider maps, hand-worked tones, identities at the
// defaults, the values handed to the detail filter, the change rule of the micro structure and its boost.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include <tbb/task_arena.h>

#include "effect_fixtures.h"
#include "effects/Detail.h"
#include "effects/TonalContrast.h"
#include "effects/TonalMap.h"
#include "filters/detail.h"
#include "filters/pyramid.h"

namespace {

using namespace ov;
using namespace effecttest;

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
    OVImageRef input = makeOpaqueScene(45, 31);
    const std::pair<size_t, float> settings[] = {{0, 100},  {1, -60}, {2, 40}, {3, -20}, {4, 80},
                                                 {5, -100}, {6, 60},  {7, 20}, {8, 100}};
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
    const OVImageRef scene = makeOpaqueScene(33, 21);
    OVImageRef input =
        makeImage(33, 21, [&](int x, int y, int c) { return std::round(at(scene, x, y, c) * 255.0f) / 255.0f; });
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
        {0, 0, false, true},  {2, 0, false, true},
        {4, 0, false, false}, {4, 0, true, true},
        {5, 30, false, true}, {4, std::nanf(""), false, false},  // NaN is not stored: the band stays at its default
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
    OVImageRef input = makeOpaqueScene(41, 27);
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
    OVImageRef checker =
        makeImage(40, 40, [](int x, int y, int c) { return c == 0 ? 1.0f : ((x + y) % 2 ? 0.52f : 0.48f); });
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

// The tone map as it reads: the two-level pyramid (luma, bilateral grid), then each step per pixel in single
// precision, A from the source.
OVImageRef tonalMapReference(const OVImageRef& input, float z, float aO, float cO, float aS, float cS, float aH,
                             float cH) {
    const uint64_t w = input->imageWidth(), h = input->imageHeight();
    float* levels[2] = {nullptr, nullptr};
    const float spatial[2] = {1.0f, float(w) * z * 0.0469897203f}, range[2] = {1.0f, 0.1f};
    split_color_image_to_gray_details_f(input->data(), levels, spatial, range, 2, w, h, 1);
    OVImageRef out = input->copy();
    const auto c01 = [](float v) { return std::fmin(1.0f, std::fmax(0.0f, v)); };
    for (size_t i = 0; i < size_t(w * h); ++i) {
        const float Y0 = levels[0][i], Y1 = levels[1][i];
        const float u = Y1 - 0.5f, p = c01(4.0f * u + 0.5f);
        const float Bn = c01(u * ((2.0f - aS) + ((2.0f - aH) - (2.0f - aS)) * p) * (2.0f - aO) + 0.5f);
        const float L1 = (Y0 - Y1) + Bn;
        const float L2 = c01((L1 - 0.5f) * (cO + aO - 1.0f) + 0.5f);
        const float L3 = L2 + (c01((L2 - 0.5f) * (cH + aH - 1.0f) + 0.5f) - L2) * p;
        const float Yc = L3 + (c01((L3 - 0.5f) * (cS + aS - 1.0f) + 0.5f) - L3) * (1.0f - p);
        float* px = out->data() + 4 * i;
        const float R = px[1], G = px[2], B = px[3];
        const float Cb = -0.1687f * R - 0.3313f * G + 0.5f * B, Cr = 0.5f * R - 0.4187f * G - 0.0813f * B;
        px[1] = c01(Yc + 1.402f * Cr);
        px[2] = c01(Yc - 0.34414f * Cb - 0.71414f * Cr);
        px[3] = c01(Yc + 1.772f * Cb);
    }
    std::free(levels[0]);
    std::free(levels[1]);
    return out;
}

// Against the reference, bit for bit, for several settings, a whole picture and a zoomed preview (z = 3), and
// two renders in a row of one effect (its base plane kept between them).
TEST(TonalMapEffect, MatchesThePyramidReference) {
    OVImageRef input = makeOpaqueScene(45, 29);
    auto whole = wholePicture(input);
    auto zoomed = makePreprocessor(input, OVSize{135, 87}, OVRect(40, 20, 45, 29));
    const struct {
        OVPreprocessor* pre;
        float z;
        float values[6];  // overall, highlights, shadows: amount and contrast
    } rows[] = {
        {whole.get(), 1.0f, {50, 20, 30, 0, 30, 0}},
        {whole.get(), 1.0f, {100, -100, 0, 100, 70, -60}},
        {zoomed.get(), 3.0f, {20, 40, 80, -20, 10, 90}},
    };
    OVEffectPtr e = makeEffect("OVTonalMapEffect");
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << "z " << r.z << ", overall " << r.values[0]);
        const size_t index[6] = {1, 2, 4, 5, 7, 8};
        for (size_t i = 0; i < 6; ++i) e->parameters()[index[i]]->setValue(r.values[i]);
        const OVImageRef expected =
            tonalMapReference(input, r.z, OVTonalMapAmount(r.values[0]), OVTonalMapContrast(r.values[1]),
                              OVTonalMapAmount(r.values[4]), OVTonalMapContrast(r.values[5]),
                              OVTonalMapAmount(r.values[2]), OVTonalMapContrast(r.values[3]));
        EXPECT_TRUE(samePixels(renderBothWays(e, input, r.pre), expected));
    }
}

// Pictures taller than one band of 64 rows splat the tonal map's small grid band by band, each band into a grid
// of its own, added up in a fixed order: within rounding of the pyramid's one serial pass, and the same on one
// thread as on many.
TEST(TonalMapEffect, TallPicturesStayWithinRoundingOfTheReferenceOnAnyThreads) {
    OVImageRef input = makeOpaqueScene(37, 300);
    auto whole = wholePicture(input);
    OVEffectPtr e = makeEffect("OVTonalMapEffect", {{1, 60}, {2, 30}, {4, 40}, {5, -20}, {7, 70}, {8, 10}});
    const OVImageRef expected =
        tonalMapReference(input, 1.0f, OVTonalMapAmount(60), OVTonalMapContrast(30), OVTonalMapAmount(70),
                          OVTonalMapContrast(10), OVTonalMapAmount(40), OVTonalMapContrast(-20));
    const OVImageRef out = renderBothWays(e, input, whole.get());
    OVImageRef serial;
    tbb::task_arena(1).execute([&] { serial = renderBothWays(e, input, whole.get()); });
    EXPECT_TRUE(samePixels(out, serial));
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 37; ++x)
            for (int c = 1; c < 4; ++c) ASSERT_NEAR(at(out, x, y, c), at(expected, x, y, c), 2e-6f) << x << "," << y;
}

}  // namespace
