// Exposure and white-balance pre-filter: hand-worked tone curves, the curve constant and its cap, white-balance
// multipliers, the white-level measurement, and the ordinary and RAW develops.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "engine/OVEVWBFilter.h"
#include "engine_fixtures.h"
#include "filters/colortemp.h"

using namespace ov;
using namespace enginetest;

namespace {

std::vector<uint16_t> curve(int whiteLevel, float exposure, float gamma) {
    // The builder receives a bare pointer without a length, so the table must have room for every
    // 16-bit sample value.
    std::vector<uint16_t> c(65536);
    BuildEVGammaCurve(c.data(), whiteLevel, exposure, gamma);
    return c;
}

// The values are compared exactly, so even a small change in the arithmetic of the solve shows.
// The first two satisfy k / (1 - exp(-k)) = exposure: 1.5936 / 0.7968 is 2. Exposure 1 needs no
// curve and gives 0.
TEST(EVCurveTest, ConstantOfTheExposureCurve) {
    EXPECT_EQ(OVEVCurveConstant(2.0f), 1.5936242600400403);
    EXPECT_EQ(OVEVCurveConstant(4.0f), 3.9206903948728864);
    EXPECT_EQ(OVEVCurveConstant(1.0f), 0.0);
    // Factors whose solve does not settle, and NaN, end with some value instead of looping.
    for (float e : {1e30f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()})
        (void)OVEVCurveConstant(e);
}

TEST(EVCurveTest, HandWorkedEntries) {
    struct Entry {
        int index;
        uint16_t value;
    };
    struct Case {
        const char* what;
        int whiteLevel;
        float exposure, gamma;
        std::vector<Entry> entries;
    };
    // Table values are cut down to whole numbers, not rounded. With white at 32768, index 100
    // gives 100 * 65535 / 32768 = 199.99 and so 199, and indices from 32768 up stay at 65535. In
    // the encoding row, index 10 lies on the straight part with slope 12.92: 129.2 becomes 129.
    const Case cases[] = {
        {"+1 stop", 65535, 2.0f, 1.0f, {{1, 1}, {100, 199}, {32768, 45172}, {65535, 65534}}},
        {"+2 stops", 65535, 4.0f, 1.0f, {{100, 398}, {32768, 57446}}},
        {"white level 32768",
         32768,
         1.0f,
         1.0f,
         {{1, 1}, {2, 3}, {100, 199}, {32767, 65533}, {32768, 65535}, {50000, 65535}, {65535, 65535}}},
        {"encoding",
         65535,
         1.0f,
         0.04045f,
         {{0, 0}, {10, uint16_t(int(10.0 / 65535 * 12.92 * 65535))}, {65535, 65535}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto table = curve(c.whiteLevel, c.exposure, c.gamma);
        for (const Entry& e : c.entries) EXPECT_EQ(table[size_t(e.index)], e.value) << "index " << e.index;
    }
    const auto identity = curve(65535, 1.0f, 1.0f);
    // ASSERT stops at the first wrong entry, where EXPECT could report thousands.
    for (int i = 0; i < 65536; ++i) ASSERT_EQ(identity[size_t(i)], i);
}

TEST(EVCurveTest, DegenerateWhiteLevelsStayInsideTheTable) {
    // None of these levels leaves a usable range below white, yet black must stay at 0 and the
    // last entry at full scale.
    for (int level : {0, -5, 1}) {
        const auto table = curve(level, 1.0f, 0.04045f);
        EXPECT_EQ(table[0], 0);
        EXPECT_EQ(table[65535], 65535);
    }
}

TEST(WhiteBalanceTest, NeutralRecordAtDaylight) {
    double r[3];
    Temperature_to_RGB(r, 6500.0);
    // The expected multipliers are worked out here separately: the inverse of the light's colour,
    // scaled so that the smallest is 1.
    double mul[3] = {1 / r[0], 1 / r[1], 1 / r[2]};
    const double m = std::min({mul[0], mul[1], mul[2]});
    for (double& v : mul) v /= m;
    const double M = std::max({mul[0], mul[1], mul[2]});
    // The filter's multipliers are divided by this factor just below 1, so the largest comes out
    // slightly above 1.
    const double d = double(65535.0f / 65536.0f);
    float wb[3], norm = 0;
    GetWBFromTemp(wb, &norm, 6500.0f, 1.0f, OVNeutralCamData());
    for (int c = 0; c < 3; ++c) EXPECT_FLOAT_EQ(wb[c], float(mul[c] / M / d));
    // The smallest multiplier is 1 before the division by the largest, M, so norm is what remains
    // of it. With multipliers 1, 1.25 and 2 it would be 0.5.
    EXPECT_FLOAT_EQ(norm, float(1 / M));
}

TEST(WhiteBalanceTest, ARecordWithZeroMultipliersGivesNeutralOnes) {
    CamData cam = OVNeutralCamData();
    // Both zeros would end up as divisors or wipe out a channel; the result must be plain ones
    // instead of infinities or NaN.
    cam.pre_mul[1] = 0;
    cam.rgbMax = 0;
    float wb[3], norm = 0;
    GetWBFromTemp(wb, &norm, 5000.0f, 1.0f, cam);
    for (float v : wb) EXPECT_EQ(v, 1.0f);
    EXPECT_EQ(norm, 1.0f);
}

// A RAW-looking record: daylight multipliers that differ from the neutral record.
CamData rawRecord() {
    CamData cam = OVNeutralCamData();
    cam.default_temperature = 5200.0f;
    cam.pre_mul[0] = 2.0f;
    cam.pre_mul[2] = 1.5f;
    return cam;
}

// Value of one channel that the linear measuring develop (neutral record) puts in the middle of a bin.
float valueForBin(int bin) {
    // Only norm is used from this call; it undoes the scaling that the measuring develop applies
    // to the sample.
    float norm = 0, wb[3];
    GetWBFromTemp(wb, &norm, 6500.0f, 1.0f, OVNeutralCamData());
    // A bin covers 8 of the 65536 levels, and adding 4 aims at its middle so that rounding cannot
    // move the sample to a neighbour. Bin 6000 gives 48004 / 65535 * norm.
    return float((bin * 8 + 4) / 65535.0 * norm);
}

TEST(WhiteLevelTest, LevelBelowWhichAllButOnePercentLie) {
    struct Case {
        const char* what;
        int brightBinGreen, brightBinOthers;
        float expected;
    };
    // The expected level is the lower edge of the bright bin of the strongest lane: 6000 * 8 =
    // 48000 and 4000 * 8 = 32000. In the last case even the brightest bin, 20, gives only 160, so
    // the lower limit of 256 applies.
    const Case cases[] = {
        {"bright green", 6000, 3000, 48000.0f},
        {"bright red and blue", 2000, 4000, 32000.0f},
        {"almost black", 10, 10, 256.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // 100 x 100 pixels: 2 % bright, the rest dark.
        const float g = valueForBin(c.brightBinGreen), o = valueForBin(c.brightBinOthers), dark = valueForBin(20);
        auto img = makeImage(100, 100, [&](int x, int y, int ch) {
            if (ch == 0) return 0.0f;
            // Two rows of 100 are 200 of 10000 pixels. That is more than the one percent allowed
            // above the level, so the level has to reach the bright bin.
            const bool bright = y < 2;
            if (!bright) return dark;
            return ch == 2 ? g : o;
        });
        OVEVWBFilter filter;
        filter.calculateScaleWithImage(img);
        EXPECT_EQ(filter.whiteLevel(), c.expected);
    }
}

TEST(NormalImageTest, ExposureAndNeutralSettings) {
    auto input = makeImage(4, 1, [](int x, int, int c) {
        if (c == 0) return 0.7f;
        const float v[] = {0.0f, 0.25f, 0.5f, 1.0f};
        return v[x];
    });
    // A value the filter cannot produce, so an untouched output can be told from one written with
    // zeros.
    const float sentinel = -3.0f;
    auto output = makeImage(4, 1, [&](int, int, int) { return sentinel; });
    OVEVWBFilter filter;

    filter.filterNormalImage(input, output, 6500.0f, 1.0f, 0.0f);
    EXPECT_EQ(pixelAt(output, 2, 0, 1), sentinel);  // nothing to do: output untouched

    filter.filterNormalImage(input, output, 6500.0f, 1.0f, -1.0f);
    for (int x = 0; x < 4; ++x) {
        // One stop down is a plain halving on the 16-bit scale, without the bent curve used for
        // positive exposure. An input of 0.25 becomes level 8192, and dividing by 65535 gives
        // about 0.125.
        const float expected = float(std::nearbyint(pixelAt(input, x, 0, 1) * 32768.0f)) * (1.0f / 65535.0f);
        EXPECT_EQ(pixelAt(output, x, 0, 1), expected) << x;
        EXPECT_EQ(pixelAt(output, x, 0, 0), 1.0f);  // A 0.7 rounds to 1
    }

    filter.filterNormalImage(input, output, 6500.0f, 1.0f, 1.0f);
    // White at one stop up ends at 65534, the same last entry as in the hand-worked table for
    // exposure 2.
    EXPECT_EQ(pixelAt(output, 3, 0, 2), 65534.0f * (1.0f / 65535.0f));
    EXPECT_EQ(pixelAt(output, 0, 0, 2), 0.0f);
}

TEST(NormalImageTest, TemperatureShiftComesBeforeTheExposureCurve) {
    auto input = makeRamp(8, 3);
    auto shifted = makeImage(8, 3, [](int, int, int) { return 0.0f; });
    // The temperature step is done by hand first; the reference filter then runs at 6500, where it
    // adds no shift, and so applies the exposure alone.
    NWFX_ColorTemperatureF(shifted->data(), input->data(), 8, 3, 5000.0f, 1.0f);
    OVEVWBFilter reference;
    auto expected = makeImage(8, 3, [](int, int, int) { return 0.0f; });
    reference.filterNormalImage(shifted, expected, 6500.0f, 1.0f, 1.0f);

    OVEVWBFilter filter;
    auto output = makeImage(8, 3, [](int, int, int) { return 0.0f; });
    filter.filterNormalImage(input, output, 5000.0f, 1.0f, 1.0f);
    // The ramp has a different value in each colour lane at this pixel, so a curve applied before
    // the shift would not give the same three numbers.
    for (int c = 1; c < 4; ++c) EXPECT_EQ(pixelAt(output, 5, 1, c), pixelAt(expected, 5, 1, c));
}

TEST(RawDevelopTest, WhiteReachesTheTopAndALaneIsZero) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    auto input = makeImage(
        3, 1, [&](int x, int, int c) { return x == 0 ? 1.0f : (x == 1 ? nan : 0.0f); }, rawRecord());
    // The output starts at 0.5, which none of the checks expects, so a pixel left unwritten fails.
    auto output = makeImage(3, 1, [](int, int, int) { return 0.5f; });
    OVEVWBFilter filter;
    filter.filterRawImage(input, output, 6500.0f, 1.0f, 1.0f);
    for (int c = 1; c < 4; ++c) {
        EXPECT_EQ(pixelAt(output, 0, 0, c), 1.0f) << c;
        EXPECT_EQ(pixelAt(output, 1, 0, c), 0.0f) << c;  // NaN samples take the bottom of the curve
        EXPECT_EQ(pixelAt(output, 2, 0, c), 0.0f) << c;
    }
    // Lane A is cleared even where the input had 1 or NaN in it.
    for (int x = 0; x < 3; ++x) EXPECT_EQ(pixelAt(output, x, 0, 0), 0.0f);
}

TEST(RawDevelopTest, EachFilterDevelopsWithItsOwnWhiteLevel) {
    auto input = makeImage(
        2, 1, [](int x, int, int c) { return c == 0 ? 1.0f : 0.2f; }, rawRecord());
    auto a = makeImage(2, 1, [](int, int, int) { return 0.0f; });
    auto b = makeImage(2, 1, [](int, int, int) { return 0.0f; });
    OVEVWBFilter bright, dim;
    // The other filter keeps its initial level. A lower white level stretches the same sample
    // further up, so dim must give the brighter picture.
    dim.setWhiteLevel(16384.0f);
    bright.filterRawImage(input, a, 6500.0f, 1.0f, 1.0f);
    dim.filterRawImage(input, b, 6500.0f, 1.0f, 1.0f);
    EXPECT_LT(pixelAt(a, 0, 0, 2), pixelAt(b, 0, 0, 2));
    // Measuring another source with one filter leaves the other's level alone.
    auto dark = makeImage(10, 10, [](int, int, int c) { return c == 0 ? 0.0f : 0.001f; });
    // Changes the level of one filter between two develops of the other. If the level or the curve
    // were shared, the repeat below would no longer match b.
    bright.calculateScaleWithImage(dark);
    EXPECT_EQ(bright.whiteLevel(), 256.0f);
    EXPECT_EQ(dim.whiteLevel(), 16384.0f);
    auto again = makeImage(2, 1, [](int, int, int) { return 0.0f; });
    dim.filterRawImage(input, again, 6500.0f, 1.0f, 1.0f);
    EXPECT_EQ(pixelAt(again, 0, 0, 2), pixelAt(b, 0, 0, 2));
}

}  // namespace
