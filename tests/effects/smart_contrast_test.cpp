// Pro contrast: slider values to band amounts and pivots, checked against the band formula written out plainly.
#include <gtest/gtest.h>

#include <cmath>

#include "effect_fixtures.h"
#include "effects/SmartContrast.h"

using namespace effecttest;

namespace {

// The band mix of one colour value c of a pixel of brightness L, in double precision from the slider values.
double bandMix(double c, double L, double highlights, double middleH, double midtones, double middleM, double shadows,
               double middleS) {
    const double h = highlights / 100, offH = middleH / 100, m = midtones / 100, offM = middleM / 100;
    const double s = shadows / 100, offS = middleS / 100;
    // An offset of 50 makes a exactly 1, so the pivot is white. Lower offsets slide the pivot
    // down: 20 gives a = 0.4 and, at amount 35, a gain of 1 + 0.7 x 0.35 = 1.245. Above 50 the
    // pivot stays at 1 and a feeds the gain instead.
    const double a = 2 * offH;
    const double pivotH = a > 1 ? 1 : a, gainH = a > 1 ? 1 + 0.7 * h * a : 1 + 0.7 * h;
    const double pivotM = offM, gainM = 1 + 0.7 * m;
    // The shadows mirror this about black: offset 80 gives pivot 0.6, while offset 0 gives b = -1,
    // so the pivot stays at 0 and the factor 1 - b doubles the amount's effect.
    const double b = 2 * offS - 1;
    const double pivotS = b < 0 ? 0 : b, gainS = b < 0 ? 1 + 0.5 * s * (1 - b) : 1 + 0.5 * s;
    const double e = 2.718281828459045;
    // Three bells over brightness, centred on 0, 0.5 and 1, the middle one half as wide. At L =
    // 0.5 the midtones weigh 1 and the other two about 0.16 each.
    const double wS = std::exp(-std::pow(e * L, 2)), wM = std::exp(-std::pow(2 * e * (L - 0.5), 2));
    const double wH = std::exp(-std::pow(e * (L - 1), 2));
    // Dividing by the summed weights makes this a true average, so bands whose gain is 1 return c
    // unchanged whatever their pivots.
    return (wH * ((c - pivotH) * gainH + pivotH) + wM * ((c - pivotM) * gainM + pivotM) +
            wS * ((c - pivotS) * gainS + pivotS)) /
           (wM + wH + wS);
}

// Only the offsets are set, and away from 50, because at gain 1 a pivot cancels out: (c - p) x 1 +
// p is c. A pivot leaking into the result would show here.
TEST(SmartContrast, ContrastZeroLeavesColoursAndNeverWritesLaneA) {
    auto e = makeEffect<OVSmartContrastEffect>({{2, 10}, {5, 90}, {8, 30}});
    const OVImageRef in = makeRandomLanes(23, 17);
    const OVImageRef out = render(*e, in, nullptr);
    EXPECT_LT(maxLaneDifference(in, out, 1, 3), 2e-6f);
    for (int y = 0; y < 17; ++y)
        for (int x = 0; x < 23; ++x) ASSERT_EQ(at(out, x, y, 0), 7.0f);
}

TEST(SmartContrast, BandsFollowTheirAmountsAndPivots) {
    struct Case {
        float highlights, middleH, midtones, middleM, shadows, middleS;
    };
    const Case cases[] = {
        {100, 50, 0, 50, 0, 50},  // stretched about white
        {0, 50, 100, 50, 0, 50},  // about mid grey
        {0, 50, 0, 50, 100, 50},  // about black
        {60, 100, 0, 50, 0, 50},  // offset 100: pivot 1, gain 1 + 1.4 h
        {0, 50, 0, 50, 80, 0},  // offset 0: pivot 0, gain 1 + s
        {35, 20, 70, 65, 45, 80},  // all bands, pivots moved
    };
    const OVImageRef in = makeRandomLanes(19, 11, 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.highlights << "/" << c.middleH << " " << c.midtones << "/" << c.middleM
                                          << " " << c.shadows << "/" << c.middleS);
        // Each band takes an amount and then its offset, at indices 1 and 2, 4 and 5, 7 and 8.
        auto e = makeEffect<OVSmartContrastEffect>(
            {{1, c.highlights}, {2, c.middleH}, {4, c.midtones}, {5, c.middleM}, {7, c.shadows}, {8, c.middleS}});
        const OVImageRef out = render(*e, in, nullptr);
        float worst = 0;
        for (int y = 0; y < 11; ++y)
            for (int x = 0; x < 19; ++x) {
                // L is the plain mean of the input's colours, not a weighted luma, and one value
                // serves all three lanes of the pixel.
                const double L = (double(at(in, x, y, 1)) + at(in, x, y, 2) + at(in, x, y, 3)) / 3;
                for (int ch = 1; ch < 4; ++ch) {
                    const double want = bandMix(at(in, x, y, ch), L, c.highlights, c.middleH, c.midtones, c.middleM,
                                                c.shadows, c.middleS);
                    worst = std::fmax(worst, float(std::fabs(want - at(out, x, y, ch))));
                }
            }
        EXPECT_LT(worst, 2e-5f);
        EXPECT_LT(maxLaneDifference(renderInPlace(*e, in, nullptr), out, 1, 3), 1e-7f);
    }
}

TEST(SmartContrast, MidGreyIsHeldByTheMidtonesPivot) {
    auto e = makeEffect<OVSmartContrastEffect>({{4, 100}});
    const OVImageRef grey = constantImage(3, 2, 1, 0.5f, 0.5f, 0.5f);
    const OVImageRef out = render(*e, grey, nullptr);
    EXPECT_NEAR(at(out, 1, 1, 1), 0.5f, 1e-6f);
    // Brighter than the pivot moves up, darker moves down.
    const OVImageRef pair = makeImage(2, 1, [](int x, int, int c) { return c == 0 ? 1.0f : x == 0 ? 0.4f : 0.6f; });
    // With the other amounts at 0 and the pivot at 0.5, 0.4 stretches to 0.33 in the midtones
    // band, whose share is about two thirds, so it ends near 0.354; 0.6 mirrors it near 0.646.
    const OVImageRef moved = render(*e, pair, nullptr);
    EXPECT_LT(at(moved, 0, 0, 1), 0.4f);
    EXPECT_GT(at(moved, 1, 0, 1), 0.6f);
}

}  // namespace
