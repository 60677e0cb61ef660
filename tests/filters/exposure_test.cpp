// Exposure curves: the interpolating polynomial, the tables built at load, and apply_exposure's hand values.
#include "filters/exposure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

// The 17 control points: the single-precision values of p / 13 and q / 63.
float P(double p) { return float(p / 13.0); }
// The division runs in double and is rounded to float once; dividing floats could land on a
// neighbouring value and break the bit-for-bit table checks.
float Q(double q) { return float(q / 63.0); }
const float kPoints[17][2] = {
    {P(-1), Q(-0.2)}, {P(0), Q(0)},     {P(0.3), Q(0)},   {P(1), Q(0.3)},     {P(2), Q(1.2)},  {P(3), Q(2.7)},
    {P(4), Q(5)},     {P(5), Q(10.2)},  {P(6), Q(21.2)},  {P(7), Q(36.5)},    {P(8), Q(50.7)}, {P(9), Q(59)},
    {P(10), Q(61.7)}, {P(11), Q(62.6)}, {P(12), Q(62.8)}, {P(12.5), Q(62.9)}, {P(13), Q(63)},
};

// An exposure whose table index (int)(e x 65535) is exactly i.
float atIndex(int i) {
    // The half step puts e in the middle of its index, so rounding in the product cannot truncate
    // to i - 1: for i = 3, e x 65535 is about 3.5 and gives 3.
    float e = (float(i) + 0.5f) / 65535.0f;
    EXPECT_EQ(int(e * 65535.0f), i);
    return e;
}

}  // namespace

TEST(ExposureSpline, InterpolatesThroughItsPoints) {
    // Three points of x squared fix the parabola, so 1.5 must give 2.25.
    const float square[3][2] = {{0, 0}, {1, 1}, {2, 4}};
    EXPECT_FLOAT_EQ(spline(square, 3, 1.5f), 2.25f);
    EXPECT_FLOAT_EQ(spline(square, 3, 3.0f), 9.0f);  // no clamping outside the points
    for (int k = 0; k < 17; ++k) EXPECT_NEAR(spline(kPoints, 17, kPoints[k][0]), kPoints[k][1], 2e-6f) << k;
    // As printed to eight digits: point 7 is 10.2 / 63 rounded once, not 10.2f / 63.
    EXPECT_NEAR(kPoints[7][1], 0.16190477f, 5e-9f);
    EXPECT_NEAR(kPoints[12][1], 0.97936505f, 1e-8f);
}

TEST(ExposureTables, ForwardTablesAreTheClampedPolynomial) {
    // Bit for bit against the scalar polynomial, at the ends and across the range.
    for (int i = 0; i < 65535; i += (i < 16 || i > 65520) ? 1 : 997) {
        const float e = atIndex(i);
        const float dark = std::clamp(spline(kPoints, 17, float(i) / 65535.0f), 0.0f, 1.0f);
        // The L table reads the same polynomial at 95% of the exposure, so its last entries stop
        // near 0.95. Multiplying before dividing matters, as the results are compared exactly.
        const float light = std::clamp(spline(kPoints, 17, (float(i) * 0.95f) / 65535.0f), 0.0f, 1.0f);
        ASSERT_EQ(pixel_value_from_exposureS(e), dark) << i;
        ASSERT_EQ(pixel_value_from_exposureL(e), light) << i;
    }
    EXPECT_EQ(pixel_value_from_exposureS(0.0f), 0.0f);
    EXPECT_NEAR(pixel_value_from_exposureS(1.0f), 1.0f, 1e-4f);  // index 65534
    EXPECT_NEAR(pixel_value_from_exposureS(atIndex(32767)), 0.4540f, 1e-4f);
    // The inverse at about 0.5 lies above 0.5 because the forward curve is still at 0.454 there.
    EXPECT_NEAR(exposure_from_pixel_valueS(atIndex(32767)), 0.514f, 1e-3f);
}

TEST(ExposureTables, InverseIsFilledAndUndoesTheForwardCurve) {
    float previous = 0.0f;
    for (int i = 0; i < 65535; ++i) {
        const float e = exposure_from_pixel_valueS(atIndex(i));
        // A negative entry is taken as one the inverse table never received.
        ASSERT_GE(e, 0.0f) << "inverse entry " << i << " was never filled";
        ASSERT_LE(e, 1.0f);
        if (i > 200 && i < 65300) {  // away from the polynomial's dips the inverse rises
            ASSERT_GE(e, previous) << i;
            // Round trip: the exposure found for a pixel value must lead back to that value
            // through the forward table.
            ASSERT_NEAR(pixel_value_from_exposureS(e), float(i) / 65535.0f, 2e-3f) << i;
        }
        previous = e;
    }
}

TEST(ApplyExposure, HandWorkedValues) {
    // Traced: 0.5 is the pivot and stays 0.5, its exposure 0.514 x 1.5 is about 0.771, the curve
    // there is about 0.98, and (0.98 - 0.5) / 0.9 + 0.5 is about 1.03, which clamps to 1.
    EXPECT_EQ(apply_exposure(0.5f, 1.5f, 0.9f, 0.5f), 1.0f);
    EXPECT_NEAR(apply_exposure(1.0f, 0.65f, 0.9f, 0.5f), 0.313f, 1e-3f);
    EXPECT_EQ(apply_exposure(0.0f, 2.0f, 0.8f, 0.5f), 1.0f);
    for (int k = 0; k <= 100; ++k) {
        const float x = float(k) / 100.0f;
        // Gain 1 cancels out except for the table steps lost in the two lookups, hence a tolerance
        // of eight steps.
        EXPECT_NEAR(apply_exposure(x, 1.0f, 0.9f, 0.5f), x, 8.0f / 65535.0f) << x;
    }
}

TEST(ApplyExposure, ComposesTheTwoLookups) {
    const struct {
        float x, gain, a;
    } cases[] = {{0.2f, 1.3f, 0.9f}, {0.7f, 0.5f, 0.99f}, {0.05f, 3.0f, 1.0f}, {0.9f, 1.1f, 0.8f}};
    for (const auto& c : cases) {
        // The value is first drawn towards the pivot 0.5 by a, then turned into an exposure and
        // scaled: x = 0.2 with a = 0.9 looks up 0.23. The next line undoes the drawing-in after
        // the forward lookup.
        const float e = c.gain * exposure_from_pixel_valueS((c.x - 0.5f) * c.a + 0.5f);
        const float v = (pixel_value_from_exposureS(e) - 0.5f) / c.a + 0.5f;
        EXPECT_EQ(apply_exposure(c.x, c.gain, c.a, 0.5f), std::clamp(v, 0.0f, 1.0f)) << c.x << " " << c.gain;
    }
}

TEST(ApplyExposure, OutOfRangeInputsStayInsideTheTables) {
    const float inf = std::numeric_limits<float>::infinity(), nan = std::nanf("");
    for (float x : {-5.0f, -0.0f, 1.0f, 7.0f, inf, -inf, nan, 1e30f})
        for (float gain : {-2.0f, 0.0f, 1.0f, 1e9f, inf, nan}) {
            const float v = apply_exposure(x, gain, 0.9f, 0.5f);
            // Written as a condition that must hold, so a NaN result fails too.
            ASSERT_TRUE(v >= 0.0f && v <= 1.0f) << x << " " << gain << " gave " << v;
        }
    EXPECT_EQ(apply_exposure(-5.0f, 1.0f, 0.9f, 0.5f), apply_exposure(-1.0f, 1.0f, 0.9f, 0.5f));  // both index 0
    for (float p : {-1.0f, 2.0f, nan, inf}) {
        EXPECT_GE(exposure_from_pixel_valueL(p), 0.0f);
        EXPECT_GE(pixel_value_from_exposureL(p), 0.0f);
    }
}

TEST(ExposureLookup, EqualsApplyExposureForEveryIndexAndOddInputs) {
    const float inf = std::numeric_limits<float>::infinity();
    const struct {
        float gain, a;
    } cases[] = {{1.0f, 0.9f}, {2.0f, 0.8f}, {0.65f, 0.99f}, {1.0625f, 1.0f}, {-1.0f, 0.9f}};
    for (const auto& c : cases) {
        // Gain, a and the pivot are fixed at construction; after that the object takes only x and
        // must match apply_exposure exactly.
        const ov::ExposureLookup lookup(c.gain, c.a, 0.5f);
        for (int i = 0; i <= 65535; ++i) {
            const float x = float(i) / 65535.0f;
            ASSERT_EQ(lookup(x), apply_exposure(x, c.gain, c.a, 0.5f)) << x << " gain " << c.gain << " a " << c.a;
        }
        // The last two values are the floats next to 0.5 on either side, where x - 0.5 changes
        // sign.
        for (float x : {-3.0f, 1.5f, inf, -inf, std::nanf(""), 0.49999997f, 0.50000006f})
            ASSERT_EQ(lookup(x), apply_exposure(x, c.gain, c.a, 0.5f)) << x;
        // Four at a time: every index, the values either side of each index step, and the odd inputs.
        std::vector<float> xs = {-3.0f, 1.5f, inf, -inf, std::nanf(""), -0.0f, 0.0f, 1.0f};
        for (int i = 0; i <= 65535; ++i) {
            const float x = float(i) / 65535.0f;
            // The neighbouring floats catch a lookup that truncates to a different index than the
            // scalar one. At the ends they also step just below 0 and just above 1.
            xs.insert(xs.end(), {x, std::nextafter(x, -1.0f), std::nextafter(x, 2.0f)});
        }
        while (xs.size() % 4) xs.push_back(0.25f);
        // The list length is a multiple of four by now, so the last load stays inside the vector.
        for (size_t i = 0; i < xs.size(); i += 4) {
            float got[4];
            _mm_storeu_ps(got, lookup(_mm_loadu_ps(&xs[i])));
            // Comparing with the scalar lookup is enough for the table values, since the loop
            // above has already tied it to apply_exposure at each of them.
            for (size_t k = 0; k < 4; ++k) ASSERT_EQ(got[k], lookup(xs[i + k])) << xs[i + k] << " gain " << c.gain;
        }
    }
}
