// Pixel helpers of the older effects: four-pixel groups split into lanes and back (partial groups included),
// and the exponential of non-positive arguments against the library's.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "effects/EffectSupport.h"

namespace {

using namespace ov;

// Four-pixel groups are checked by loading them into lanes and storing them back, and the vector
// exponential is measured against std::exp. The inputs run from 0.5 to 15.5, none zero or
// negative, so a lane cleared to 0 or an output left at -1 cannot pass for copied data.
TEST(OlderEffectPixels, QuadsSplitAndJoinPixels) {
    float pixels[16], out[16];
    for (int i = 0; i < 16; ++i) pixels[i] = float(i) + 0.5f;
    for (size_t count = 1; count <= 4; ++count) {
        SCOPED_TRACE(count);
        const fx::Quad q = fx::loadQuad(pixels, count);
        for (size_t k = 0; k < 4; ++k) {
            const bool inside = k < count;
            EXPECT_EQ(q.a[k], inside ? pixels[4 * k] : 0.0f);
            EXPECT_EQ(q.r[k], inside ? pixels[4 * k + 1] : 0.0f);
            EXPECT_EQ(q.g[k], inside ? pixels[4 * k + 2] : 0.0f);
            EXPECT_EQ(q.b[k], inside ? pixels[4 * k + 3] : 0.0f);
        }
        // No input is -1, so the check below shows that a partial store stops after 4 * count
        // floats.
        for (float& v : out) v = -1.0f;
        fx::storeQuad(out, q, count);
        for (size_t i = 0; i < 16; ++i) EXPECT_EQ(out[i], i < 4 * count ? pixels[i] : -1.0f) << i;
    }
    size_t seen = 0;
    fx::forEachQuad(11, [&](size_t x, size_t count) {
        EXPECT_EQ(x, seen);
        EXPECT_EQ(count, x < 8 ? 4u : 3u);
        seen += count;
    });
    EXPECT_EQ(seen, 11u);
}

TEST(OlderEffectPixels, ExponentialOfNonPositiveArguments) {
    float worst = 0.0f;
    // exp(-87) is about 1.6e-38, still a normal float, so relative error stays meaningful over the
    // whole sweep. The last lane stays within 0.0076 of zero.
    for (float x = -87.0f; x <= 0.0f; x += 0.0037f) {
        const fx::v4f v = {x, x * 0.5f, x * 0.01f, -x * x * 1e-6f};
        const fx::v4f e = fx::expNonPositive(v);
        for (int k = 0; k < 4; ++k) {
            const double exact = std::exp(double(v[k]));
            worst = std::fmax(worst, float(std::fabs(double(e[k]) - exact) / exact));
        }
    }
    EXPECT_LT(worst, 2.5e-7f);  // about two units in the last place
    const fx::v4f special = {0.0f, -200.0f, -std::numeric_limits<float>::infinity(), std::nanf("")};
    // Far below the range a tiny positive result is accepted as well as zero, but NaN must come
    // through.
    const fx::v4f e = fx::expNonPositive(special);
    EXPECT_EQ(e[0], 1.0f);
    EXPECT_GE(e[1], 0.0f);
    EXPECT_LT(e[1], 1e-37f);
    EXPECT_LT(e[2], 1e-37f);
    EXPECT_TRUE(std::isnan(e[3]));
}

}  // namespace
