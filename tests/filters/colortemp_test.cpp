// Tests of the colour temperature conversions: the black-body table, the white-balance shift and the
// daylight-locus white point with its inverse.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "filters/filters.h"

namespace {

// One reference point: a temperature in kelvin and the red, green and blue multipliers expected
// for it. The tests turn kelvin into a table index with (kelvin - 2000) / 100, so it must be a
// multiple of 100 from 2000 to 40000, and the reference rows must stay in ascending order because
// neighbours are paired for interpolation.
struct TableRow {
    int kelvin;
    float r, g, b;
};

// The measured reference rows.
const TableRow kReferenceRows[] = {
    {2000, 1.0000f, 0.2647f, 0.0100f},  {2100, 1.0000f, 0.2889f, 0.0120f},  {2300, 1.0000f, 0.3360f, 0.0331f},
    {2500, 1.0000f, 0.3814f, 0.0588f},  {2700, 1.0000f, 0.4250f, 0.0889f},  {3000, 1.0000f, 0.4870f, 0.1411f},
    {3500, 1.0000f, 0.5809f, 0.2433f},  {4000, 1.0000f, 0.6636f, 0.3583f},  {4500, 1.0000f, 0.7360f, 0.4803f},
    {5000, 1.0000f, 0.7992f, 0.6045f},  {5500, 1.0000f, 0.8541f, 0.7277f},  {6000, 1.0000f, 0.9019f, 0.8473f},
    {6500, 1.0000f, 0.9436f, 0.9621f},  {6600, 1.0000f, 0.9513f, 0.9844f},  {6700, 0.9937f, 0.9526f, 1.0000f},
    {7000, 0.9337f, 0.9150f, 1.0000f},  {7200, 0.8986f, 0.8925f, 1.0000f},  {7500, 0.8520f, 0.8621f, 1.0000f},
    {8000, 0.7874f, 0.8187f, 1.0000f},  {8500, 0.7353f, 0.7827f, 1.0000f},  {9000, 0.6925f, 0.7522f, 1.0000f},
    {9500, 0.6568f, 0.7263f, 1.0000f},  {10000, 0.6268f, 0.7039f, 1.0000f}, {11000, 0.5791f, 0.6674f, 1.0000f},
    {12000, 0.5431f, 0.6389f, 1.0000f}, {13000, 0.5152f, 0.6162f, 1.0000f}, {14000, 0.4930f, 0.5978f, 1.0000f},
    {15000, 0.4749f, 0.5824f, 1.0000f}, {16000, 0.4599f, 0.5696f, 1.0000f}, {18000, 0.4367f, 0.5492f, 1.0000f},
    {20000, 0.4196f, 0.5339f, 1.0000f}, {22300, 0.4047f, 0.5203f, 1.0000f}, {25000, 0.3917f, 0.5083f, 1.0000f},
    {30000, 0.3751f, 0.4926f, 1.0000f}, {40000, 0.3563f, 0.4745f, 1.0000f},
};

// The comparison is exact, with no tolerance, so the table has to hold the same float literals as
// the reference. Row 46, for example, is (6600 - 2000) / 100.
TEST(BlackBodyTable, ReferenceRowsAreExact) {
    for (const TableRow& t : kReferenceRows) {
        const float* row = blackBodyWhiteBalance[(t.kelvin - 2000) / 100];
        EXPECT_EQ(row[0], t.r) << t.kelvin;
        EXPECT_EQ(row[1], t.g) << t.kelvin;
        EXPECT_EQ(row[2], t.b) << t.kelvin;
    }
}

// The 381 rows run from 2000 K to 2000 + 100 * 380 = 40000 K. The largest channel of a row is
// exactly 1: red up to 6600 K, blue from 6700 K on. Comparing the two booleans checks both
// directions, so a red of 1 at 6700 K fails as well.
TEST(BlackBodyTable, RowsAreNormalisedMonotoneAndCloseToTheReferenceLine) {
    for (int r = 0; r < 381; ++r) {
        const float* row = blackBodyWhiteBalance[r];
        const int kelvin = 2000 + 100 * r;
        EXPECT_EQ(std::max({row[0], row[1], row[2]}), 1.0f) << kelvin;
        EXPECT_EQ(row[0] == 1.0f, kelvin <= 6600) << kelvin;
        EXPECT_EQ(row[2] == 1.0f, kelvin >= 6700) << kelvin;
        for (int c = 0; c < 3; ++c) {
            // A float cannot hold most four-decimal values exactly. Below 1 the error is at most
            // about 3e-8, or 3e-4 after scaling by 10000, which the 1e-3 tolerance allows while a
            // fifth decimal would still fail.
            const double scaled = row[c] * 10000.0;
            EXPECT_NEAR(scaled, std::round(scaled), 1e-3) << "four decimals at " << kelvin;
        }
        if (r > 0) {
            const float* prev = blackBodyWhiteBalance[r - 1];
            EXPECT_LE(row[0], prev[0]) << kelvin;
            EXPECT_GE(row[2], prev[2]) << kelvin;
            // Green peaks at 6700 K, so the step from 6600 to 6700 still counts as rising and the
            // first falling step is 6700 to 6800.
            if (kelvin <= 6700) EXPECT_GT(row[1], prev[1]) << kelvin;
            else EXPECT_LT(row[1], prev[1]) << kelvin;
        }
    }
    for (size_t i = 0; i + 1 < std::size(kReferenceRows); ++i) {
        const TableRow& a = kReferenceRows[i];
        const TableRow& b = kReferenceRows[i + 1];
        // Only rows strictly between two reference points are checked, so pairs 100 K apart add
        // nothing. Between 2100 and 2300 the one row is 2200, with t = 0.5 and an expected green
        // of (0.2889 + 0.3360) / 2 = 0.31245, give or take 0.002.
        for (int k = a.kelvin + 100; k < b.kelvin; k += 100) {
            const float* row = blackBodyWhiteBalance[(k - 2000) / 100];
            const double t = double(k - a.kelvin) / (b.kelvin - a.kelvin);
            EXPECT_NEAR(row[0], a.r + t * (b.r - a.r), 0.002) << k;
            EXPECT_NEAR(row[1], a.g + t * (b.g - a.g), 0.002) << k;
            EXPECT_NEAR(row[2], a.b + t * (b.b - a.b), 0.002) << k;
        }
    }
}

// A temperature between two rows takes the lower one, without rounding or blending: 6549 gives
// 45.49 and so row 45. Values below 2000 stop at row 0 and values above 40000 at row 380; infinity
// goes to the last row and NaN to the first.
TEST(BlackBodyTable, RowLookupTruncatesAndLimits) {
    const struct {
        float kelvin;
        int row;
    } cases[] = {
        {-100.0f, 0},
        {1000.0f, 0},
        {1950.0f, 0},
        {2000.0f, 0},
        {2099.0f, 0},
        {2100.0f, 1},
        {6549.0f, 45},
        {39999.0f, 379},
        {40000.0f, 380},
        {1e9f, 380},
        {std::numeric_limits<float>::infinity(), 380},
        {std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (const auto& c : cases) {
        // No row holds -1, so an output that the lookup fails to write shows up as a mismatch.
        float r = -1, g = -1, b = -1;
        getBlackBodyColorR(&r, &g, &b, c.kelvin);
        EXPECT_EQ(r, blackBodyWhiteBalance[c.row][0]) << c.kelvin;
        EXPECT_EQ(g, blackBodyWhiteBalance[c.row][1]) << c.kelvin;
        EXPECT_EQ(b, blackBodyWhiteBalance[c.row][2]) << c.kelvin;
    }
}

// The 6500 K row with tint 1 makes the three exponents equal to 1 within float precision, so the
// tolerance is left for the trip through the two matrices. Lane 0 of each pixel comes out as 1
// whatever it held, and the colours sit in lanes 1 to 3.
TEST(ColorTemperatureShift, NeutralAt6500KelvinTint1) {
    const int w = 7, h = 5;
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    std::vector<float> src(size_t(w) * h * 4), dst(src.size(), -1.0f);
    for (float& v : src) v = u(rng);
    NWFX_ColorTemperatureF(dst.data(), src.data(), w, h, 6500.0f, 1.0f);
    for (size_t i = 0; i < src.size(); i += 4) {
        EXPECT_EQ(dst[i], 1.0f);
        for (int c = 1; c < 4; ++c) EXPECT_NEAR(dst[i + c], src[i + c], 2e-4) << i;
    }
}

// Expected values worked out separately in single precision from the table rows and the two matrices.
TEST(ColorTemperatureShift, KnownPoints) {
    // In the first case the 2000 K row (1.0, 0.2647, 0.0100) gives exponents of about 0.817, 0.484
    // and 0.183. Raising 0.5 to them gives about 0.567, 0.715 and 0.881, which the matrices hand
    // back almost unchanged. A smaller exponent therefore brightens a channel.
    const struct {
        float kelvin, tint;
        float in[3];
        float out[3];
    } cases[] = {
        {2000.0f, 1.0f, {0.5f, 0.5f, 0.5f}, {0.567439f, 0.7151918f, 0.8806342f}},
        {3050.0f, 1.0f, {0.25f, 0.5f, 0.75f}, {0.2963852f, 0.6368381f, 0.9181124f}},
        {10000.0f, 1.2f, {0.25f, 0.5f, 0.75f}, {0.4201295f, 0.6475772f, 0.7577112f}},
    };
    for (const auto& c : cases) {
        // Lane 0 starts at 0.3 so that an output of 1 there cannot be a plain copy of the input.
        float px[4] = {0.3f, c.in[0], c.in[1], c.in[2]};
        float out[4];
        NWFX_ColorTemperatureF(out, px, 1, 1, c.kelvin, c.tint);
        EXPECT_EQ(out[0], 1.0f);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(out[i + 1], c.out[i], 2e-6) << c.kelvin << " channel " << i;
    }
}

TEST(ColorTemperatureShift, InPlaceMatchesSeparateAndClampsToUnitRange) {
    const int w = 13, h = 9;
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    std::vector<float> src(size_t(w) * h * 4);
    for (float& v : src) v = u(rng);
    // Index 5 is lane 1, the red, of the second pixel.
    src[5] = std::numeric_limits<float>::quiet_NaN();
    src[9] = 1.0f;  // saturated red pushed above 1 by a cold white balance
    std::vector<float> dst(src.size());
    NWFX_ColorTemperatureF(dst.data(), src.data(), w, h, 2500.0f, 0.8f);
    std::vector<float> inPlace = src;
    NWFX_ColorTemperatureF(inPlace.data(), inPlace.data(), w, h, 2500.0f, 0.8f);
    // NaN fails the equality and both range checks, so this loop also proves that none is left in
    // any lane of the output.
    for (size_t i = 0; i < dst.size(); ++i) {
        EXPECT_EQ(inPlace[i], dst[i]) << i;
        EXPECT_GE(dst[i], 0.0f) << i;
        EXPECT_LE(dst[i], 1.0f) << i;
    }
    EXPECT_EQ(dst[5], 0.0f);  // NaN comes out as 0, not NaN
}

// Every pixel against the shift written out one pixel at a time with powf. The filter takes the float nearest
// the exact power, which powf misses by one step in about one value of 1500, so values agree to a few float
// steps; the sizes give runs that end mid-vector and cross the filter's runs of pixels, and the values include
// 0, 1, values above 1, negative values, subnormals and NaN.
TEST(ColorTemperatureShift, MatchesAPlainPerPixelReference) {
    auto reference = [](const float* p, float kelvin, float tint, float* out) {
        const float* row = blackBodyWhiteBalance[blackBodyRowIndex(kelvin)];
        // Tint divides green only, before the mixing below, so a tint above 1 lowers the green
        // share of all three exponents.
        const float rb = row[0], gt = row[1] / tint, bb = row[2];
        // The sums run in double and are narrowed to float once, while the divisions that follow
        // are in float. Keep this precision, since the results are compared to within 4e-7.
        const float xb = float(0.4887 * double(rb) + 0.1762 * double(gt) + 0.0 * double(bb));
        const float yb = float(0.3107 * double(rb) + 0.813 * double(gt) + 0.0102 * double(bb));
        const float zb = float(0.2006 * double(rb) + 0.0108 * double(gt) + 0.9898 * double(bb));
        const float e[3] = {1.0f / (0.6549623f / xb), 1.0f / (1.0876602f / yb), 1.0f / (1.1630775f / zb)};
        float lin[3], xyz[3];
        for (int c = 0; c < 3; ++c) lin[c] = powf(p[1 + c], e[c]);
        // The matrices are stored by input channel: entries 0 to 2 are what the first input adds
        // to each output, so output i reads i, i + 3 and i + 6.
        for (int i = 0; i < 3; ++i)
            xyz[i] = CIE_RGB_XYZ[i] * lin[0] + CIE_RGB_XYZ[i + 3] * lin[1] + CIE_RGB_XYZ[i + 6] * lin[2];
        out[0] = 1.0f;
        for (int i = 0; i < 3; ++i) {
            const float v = CIE_XYZ_RGB[i] * xyz[0] + CIE_XYZ_RGB[i + 3] * xyz[1] + CIE_XYZ_RGB[i + 6] * xyz[2];
            // The order of the comparisons matters: NaN fails v > 0 and becomes 0, whereas
            // std::clamp would pass it through.
            out[1 + i] = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
        }
    };
    const struct {
        int w, h;
        float kelvin, tint;
    } cases[] = {{1, 1, 2000.0f, 1.0f}, {3, 1, 9000.0f, 0.7f}, {7, 5, 3200.0f, 1.3f}, {131, 67, 15000.0f, 1.0f}};
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    const float specials[] = {0.0f, 1.0f, 1.5f, -0.25f, 1e-40f, std::numeric_limits<float>::quiet_NaN()};
    for (const auto& c : cases) {
        std::vector<float> src(size_t(c.w) * size_t(c.h) * 4), dst(src.size(), -1.0f);
        // Six special values open each run of 37. As 37 shares no factor with the 4 lanes, they
        // land in different lanes along the image. The 1x1 case gets 1, 1.5 and -0.25 as its
        // colours; the negative one gives NaN under a fractional power, which spreads through the
        // matrices and turns all three outputs to 0.
        for (size_t i = 0; i < src.size(); ++i) src[i] = i % 37 < 6 ? specials[i % 37] : u(rng);
        NWFX_ColorTemperatureF(dst.data(), src.data(), c.w, c.h, c.kelvin, c.tint);
        for (size_t p = 0; p < src.size(); p += 4) {
            float want[4];
            reference(&src[p], c.kelvin, c.tint, want);
            for (int k = 0; k < 4; ++k)
                ASSERT_NEAR(dst[p + k], want[k], 4e-7f) << c.w << "x" << c.h << " pixel " << p / 4 << " lane " << k;
        }
    }
}

// Each result is scaled so that its largest channel is 1. The 4000 and 4000.5 points pin a small
// step: green drops from 0.674661 to 0.674443 there, although it is higher again at 5000.
TEST(TemperatureToRGB, DaylightLocusPoints) {
    const struct {
        double kelvin;
        double rgb[3];
    } cases[] = {
        {2000.0, {1.0, 0.252435, 0.022726}}, {4000.0, {1.0, 0.674661, 0.357749}}, {4000.5, {1.0, 0.674443, 0.357450}},
        {5000.0, {1.0, 0.830077, 0.613238}}, {6500.0, {0.999373, 1.0, 0.998584}}, {10000.0, {0.587297, 0.720732, 1.0}},
    };
    for (const auto& c : cases) {
        double rgb[3];
        Temperature_to_RGB(rgb, c.kelvin);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(rgb[i], c.rgb[i], 1.5e-6) << c.kelvin << " channel " << i;
    }
}

// A white point made by Temperature_to_RGB has to return its own temperature with a green factor
// of 1, so the two functions must be changed together.
TEST(RGBToTemperature, FindsTheWhitePointTemperatureAndGreen) {
    for (double kelvin : {3000.0, 5000.0, 7777.0}) {
        double white[3];
        Temperature_to_RGB(white, kelvin);
        double t = 0, green = 0;
        RGB_to_Temperature(white, &t, &green);
        EXPECT_NEAR(t, kelvin, 0.05);
        EXPECT_NEAR(green, 1.0, 1e-4);
    }
    // A greener neutral than the locus asks for a green factor below 1.
    double white[3];
    Temperature_to_RGB(white, 5000.0);
    // Multiplying green by 1.25 gives a factor of 1 / 1.25 = 0.8, and the temperature must stay at
    // 5000, so it may not depend on green.
    const double greener[3] = {white[0], white[1] * 1.25, white[2]};
    double t = 0, green = 0;
    RGB_to_Temperature(greener, &t, &green);
    EXPECT_NEAR(t, 5000.0, 0.05);
    EXPECT_NEAR(green, 0.8, 1e-4);
}

// The temperature stays within 2000 to 15000 K and green within 0.2 to 2.5. At a temperature limit
// green is still worked out against that limit's white point: for the second case 0.252435 / 0.3 =
// 0.84145. In the third case the blue to red ratio is that of 6500 K, so only green is out of
// range.
TEST(RGBToTemperature, LimitsAndDegenerateColours) {
    const struct {
        double rgb[3];
        double kelvin;  // expected within 0.2 K
        double green;  // expected to 1e-3
    } cases[] = {
        {{0.1, 0.05, 1.0}, 15000.0, 2.5},  // bluer than 15000 K; green clamped high
        {{1.0, 0.3, 0.001}, 2000.0, 0.841449},  // redder than 2000 K
        {{1.0, 100.0, 0.998584 / 0.999373}, 6500.0, 0.2},  // green clamped low
        {{0.0, 0.0, 0.0}, 15000.0, 1.0},  // zero channels: green 1, never NaN
    };
    for (const auto& c : cases) {
        double t = 0, green = 0;
        RGB_to_Temperature(c.rgb, &t, &green);
        EXPECT_NEAR(t, c.kelvin, 0.2) << c.rgb[0] << " " << c.rgb[1] << " " << c.rgb[2];
        EXPECT_NEAR(green, c.green, 1e-3) << c.rgb[0] << " " << c.rgb[1] << " " << c.rgb[2];
    }
}

}  // namespace
