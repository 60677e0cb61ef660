// Tests of the exact float power, channel permutes, clipping and the scaling warp against plain references.
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/OVWideLanes.h"
#include "vimage/geometry.h"

using namespace ov::vimage;

namespace {

// Compares float powers, channel permutes, clipping and the scaling warp with the standard
// library's power functions or with direct calculations. Inputs are built in memory and passed
// either as arrays or as Buffers over them, several of them in place. The power and warp tests
// repeat their work under an OVWideLanesGuard set to true or false, since both code paths must
// meet the same expectations. The warp's reference evaluates its kernel in double for each output
// pixel.
float bitsToFloat(uint32_t b) {
    float f;
    std::memcpy(&f, &b, 4);
    return f;
}

// NaN compares unequal to itself, so two NaNs are matched explicitly. Zeros of opposite sign count
// as equal.
bool sameFloat(float a, float b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

}  // namespace

// The power must give the float nearest the true power: (float)pow(double, double) is that value.
TEST(PowExact, MatchesCorrectlyRoundedPowerOverASweepOfFloats) {
    const float powers[] = {2.4f, 0.41666666f, 0.45454547f, 3.0f, 0.5f, 1.0f, -1.5f, 7.5f};
    std::vector<float> xs;
    // Stepping through bit patterns spreads the samples evenly over the exponents. It starts at
    // the smallest normal float and ends at 2.0, with about 8400 values for each power of two and
    // a little over a million in all.
    for (uint64_t b = 0x00800000; b <= 0x40000000; b += 997) xs.push_back(bitsToFloat(uint32_t(b)));
    std::vector<float> out(xs.size());
    std::vector<float> portable(xs.size());
    for (float p : powers) {
        PowArray(out.data(), xs.data(), xs.size(), p);
        {
            // The guard lives only inside these braces, so it is gone before the results are
            // compared and before the next power runs.
            const ov::OVWideLanesGuard narrow(false);
            PowArray(portable.data(), xs.data(), xs.size(), p);
        }
        size_t mismatches = 0;
        // Mismatches are counted so that a bad power gives one failure instead of up to a million.
        for (size_t i = 0; i < xs.size(); ++i)
            if (!sameFloat(out[i], float(std::pow(double(xs[i]), double(p))))) ++mismatches;
        EXPECT_EQ(mismatches, 0u) << "power " << p;
        // Stricter than the check against pow: the two code paths must agree in every bit.
        EXPECT_EQ(0, std::memcmp(out.data(), portable.data(), out.size() * sizeof(float))) << "power " << p;
    }
}

TEST(PowExact, SpecialInputsFollowPowf) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Besides zeros, infinities and NaN, this holds two subnormals (1e-45f and 1e-40f), a value
    // whose 2.4th power overflows, 3e38f, and one whose 2.4th power underflows to zero, 1e-30f.
    const float xs[] = {0.0f, -0.0f, 1.0f, -0.5f, -2.0f, inf, -inf, nan, 1e-45f, 1e-40f, 3e38f, 1e-30f};
    for (float p : {2.4f, 0.41666666f, -1.5f, 9.0f}) {
        for (float x : xs) {
            // With float arguments this is the float overload. Negative bases give NaN for the
            // fractional powers but a real result for 9, as in -2 to the 9th = -512.
            const float expected = std::pow(x, p);
            float portable;
            {
                const ov::OVWideLanesGuard narrow(false);
                portable = PowExact(x, p);
            }
            EXPECT_TRUE(sameFloat(PowExact(x, p), expected)) << "x " << x << " p " << p;
            EXPECT_TRUE(sameFloat(portable, expected)) << "x " << x << " p " << p;
        }
    }
    EXPECT_EQ(PowExact(1.0f, 2.4f), 1.0f);
    EXPECT_EQ(PowExact(0.0f, 0.41666666f), 0.0f);
}

// In place, the lanes that fall back to powf (zero, negatives, subnormals, infinities, NaN) must read the
// input, not the results already stored over it; both power families and both code paths.
TEST(PowExact, InPlaceSpecialInputsFollowPowf) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Special values are interleaved with ordinary ones, so a group of neighbouring lanes mixes
    // both kinds.
    const std::vector<float> xs = {0.5f, -0.25f, 0.0f, 2.0f, 1e-40f, -inf, 0.75f, nan, inf, -0.0f, 0.3f, -3.0f};
    for (const bool avx2 : {true, false})
        for (float p : {1.1f, 2.4f, 9.0f, -1.5f}) {
            // Each run needs a fresh copy because the call overwrites its input; the expected
            // values below are taken from xs, which stays unchanged.
            std::vector<float> a = xs;
            {
                const ov::OVWideLanesGuard lanes(avx2);
                PowArray(a.data(), a.data(), a.size(), p);
            }
            for (size_t i = 0; i < xs.size(); ++i)
                EXPECT_TRUE(sameFloat(a[i], std::pow(xs[i], p)))
                    << "x " << xs[i] << " p " << p << (avx2 ? " (wide)" : " (portable)") << " got " << a[i];
        }
}

TEST(PowExact, ArrayTailsAndPlanarViewAgreeWithScalar) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    // None of these lengths is a multiple of 8, so a vector loop over eight floats would have a
    // remainder to finish. The longest adds a large array.
    for (size_t n : {size_t(1), size_t(7), size_t(9), size_t(33), size_t(100003)}) {
        std::vector<float> x(n), y(n);
        for (auto& v : x) v = u(rng);
        PowArray(y.data(), x.data(), n, 2.4f);
        for (size_t i = 0; i < n; ++i) ASSERT_EQ(y[i], PowExact(x[i], 2.4f));
        // In place through a strided planar view (rows padded by 3 floats).
        const size_t w = 5, h = n / 5 + 1;
        // The square root of 0.25 is exactly 0.5, so pixels must become 0.5 while the padding,
        // filled with the same 0.25, must stay as it was.
        std::vector<float> img((w + 3) * h, 0.25f);
        Buffer b{img.data(), h, w, (w + 3) * 4};
        ASSERT_EQ(Pow_PlanarF(&b, &b, 0.5f, kNoFlags), kNoError);
        for (size_t r = 0; r < h; ++r)
            for (size_t c = 0; c < w + 3; ++c) ASSERT_EQ(img[r * (w + 3) + c], c < w ? 0.5f : 0.25f);
    }
}

TEST(PermuteChannels, MovesLanesByTheMap) {
    const size_t w = 3, h = 2;
    std::vector<float> src(w * h * 4), dst(w * h * 4);
    // Each sample holds its own index, which shows where it came from. Pixel 1 holds 4 5 6 7 and
    // must come out as 7 4 5 6.
    for (size_t i = 0; i < src.size(); ++i) src[i] = float(i);
    Buffer s{src.data(), h, w, w * 16}, d{dst.data(), h, w, w * 16};
    // Entry i names the source lane that goes into destination lane i, not the other way round.
    const uint8_t map[4] = {3, 0, 1, 2};
    ASSERT_EQ(PermuteChannels_ARGBFFFF(&s, &d, map, kNoFlags), kNoError);
    for (size_t p = 0; p < w * h; ++p)
        for (int i = 0; i < 4; ++i) EXPECT_EQ(dst[p * 4 + i], src[p * 4 + map[i]]);
    // In place gives the same.
    ASSERT_EQ(PermuteChannels_ARGBFFFF(&s, &s, map, kNoFlags), kNoError);
    // Storing lane by lane would fail here: lane 0 would be overwritten by lane 3 before lane 1
    // had read it.
    EXPECT_EQ(src, dst);
    // Lanes are numbered 0 to 3, so the entry 4 must be refused.
    const uint8_t bad[4] = {0, 1, 2, 4};
    EXPECT_EQ(PermuteChannels_ARGBFFFF(&s, &d, bad, kNoFlags), kInvalidParameter);
}

TEST(ClipPlanarF, ClampsAndMapsNaNToMinimum) {
    std::vector<float> v = {-1.0f,
                            0.0f,
                            0.5f,
                            1.0f,
                            2.0f,
                            std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity()};
    const std::vector<float> expected = {0.0f, 0.0f, 0.5f, 1.0f, 1.0f, 0.0f, 1.0f, 0.0f};
    Buffer b{v.data(), 1, v.size(), v.size() * 4};
    // The maximum is passed before the minimum; the last call swaps them and must be refused.
    ASSERT_EQ(Clip_PlanarF(&b, &b, 1.0f, 0.0f, kNoFlags), kNoError);
    EXPECT_EQ(v, expected);
    EXPECT_EQ(Clip_PlanarF(&b, &b, 0.0f, 1.0f, kNoFlags), kInvalidParameter);
}

// Plain reference of the warp: every output pixel sums the kernel over every source pixel directly, in double
// precision, with the source coordinates clamped to the edges.
namespace {

// Lanczos kernel with three lobes: sinc(x) * sinc(x / 3) inside |x| < 3 and zero outside.
double lanczos3(double x) {
    x = std::fabs(x);
    // At the centre the formula would be 0 / 0; its limit there is 1.
    if (x < 1e-12) return 1.0;
    if (x >= 3.0) return 0.0;
    return 3.0 * std::sin(M_PI * x) * std::sin(M_PI * x / 3.0) / (M_PI * M_PI * x * x);
}

std::vector<float> referenceWarp(const std::vector<float>& src, int sW, int sH, int dW, int dH, double a, double d,
                                 double tx, double ty) {
    std::vector<float> out(size_t(dW) * dH * 4);
    // When reducing, the kernel is widened by the inverse scale so that every source pixel
    // contributes. A scale of 0.2 gives a stretch of 5 and a reach of 15 source pixels each way;
    // enlarging keeps the reach at 3.
    const double stX = a < 1 ? 1 / a : 1, stY = d < 1 ? 1 / d : 1;
    for (int r = 0; r < dH; ++r) {
        // The transform measures y upward from the bottom edge while rows are stored from the top,
        // hence the two flips. With equal heights, d = 1 and ty = 0, this reduces to cy = r.
        const double cy = sH - ((dH - r - 0.5) - ty) / d - 0.5;
        for (int c = 0; c < dW; ++c) {
            // Pixel centres lie at half positions. With a = 0.2 and tx = -3.2, column 0 maps to
            // (0.5 + 3.2) / 0.2 - 0.5 = 18.
            const double cx = (c + 0.5 - tx) / a - 0.5;
            double acc[4] = {0, 0, 0, 0}, wsum = 0;
            for (int j = int(std::floor(cy - 3 * stY)) - 1; j <= int(std::ceil(cy + 3 * stY)) + 1; ++j) {
                const double wy = lanczos3((j - cy) / stY);
                if (wy == 0) continue;
                for (int i = int(std::floor(cx - 3 * stX)) - 1; i <= int(std::ceil(cx + 3 * stX)) + 1; ++i) {
                    const double wx = lanczos3((i - cx) / stX);
                    if (wx == 0) continue;
                    // Only the pixel read is clamped. The weight still comes from the unclamped
                    // position, so the edge pixel collects the weight of every tap beyond it.
                    const int si = std::clamp(i, 0, sW - 1), sj = std::clamp(j, 0, sH - 1);
                    for (int k = 0; k < 4; ++k) acc[k] += wx * wy * src[(size_t(sj) * sW + si) * 4 + k];
                    wsum += wx * wy;
                }
            }
            // Sampled weights do not add up to exactly 1; dividing by their sum keeps a constant
            // image constant.
            for (int k = 0; k < 4; ++k) out[(size_t(r) * dW + c) * 4 + k] = float(acc[k] / wsum);
        }
    }
    return out;
}

}  // namespace

TEST(AffineWarp, HighQualityMatchesDirectReference) {
    struct Case {
        int sW, sH, dW, dH;
        float a, d, tx, ty;
    };
    const Case cases[] = {
        {31, 17, 11, 6, 0.35f, 0.35f, 0.0f, 0.0f},  // whole image reduced
        {40, 30, 9, 12, 0.2f, 0.4f, -3.2f, -1.7f},  // different factors, fractional origin
        {13, 9, 13, 9, 1.0f, 1.0f, 0.0f, 0.0f},  // identity
        {8, 5, 14, 9, 1.7f, 1.7f, 0.0f, 0.0f},  // enlargement
        {480, 900, 40, 75, 1.0f / 12, 1.0f / 12, 0.0f, 0.0f},  // a thumbnail's reduction, split into bands
    };
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (const Case& k : cases) {
        std::vector<float> src(size_t(k.sW) * k.sH * 4);
        for (auto& v : src) v = u(rng);
        // The fill lies far from any value the reference yields, so a pixel the warp leaves
        // unwritten fails the comparison.
        std::vector<float> dst(size_t(k.dW) * k.dH * 4, -7.0f);
        Buffer s{src.data(), size_t(k.sH), size_t(k.sW), size_t(k.sW) * 16};
        Buffer d{dst.data(), size_t(k.dH), size_t(k.dW), size_t(k.dW) * 16};
        AffineTransform t{k.a, 0, 0, k.d, k.tx, k.ty};
        const auto ref = referenceWarp(src, k.sW, k.sH, k.dW, k.dH, k.a, k.d, k.tx, k.ty);
        std::vector<float> first;
        // Threaded and on one thread, with and without the AVX2 form: the same numbers bit for bit.
        for (bool avx2 : {true, false}) {
            const ov::OVWideLanesGuard lanes(avx2);
            for (Flags threading : {kNoFlags, kDoNotTile}) {
                ASSERT_EQ(AffineWarp_ARGBFFFF(&s, &d, nullptr, &t, nullptr,
                                              kEdgeExtend | kHighQualityResampling | threading),
                          kNoError);
                for (size_t i = 0; i < dst.size(); ++i)
                    ASSERT_NEAR(dst[i], ref[i], 2e-5) << "case " << k.sW << " at " << i;
                // The first combination, wide and threaded, becomes the model that the other three
                // must match byte for byte.
                if (first.empty()) first = dst;
                EXPECT_EQ(0, std::memcmp(first.data(), dst.data(), dst.size() * 4));
            }
        }
        // At integer positions the centre tap weighs 1 and the others 0, so even rounding may not
        // alter a sample.
        if (k.a == 1.0f && k.tx == 0.0f) {
            EXPECT_EQ(dst, src);  // integer positions: exactly the source
        }
    }
}

TEST(AffineWarp, ConstantStaysConstantAndBadArgumentsAreRefused) {
    std::vector<float> src(20 * 10 * 4, 0.625f), dst(7 * 3 * 4);
    Buffer s{src.data(), 10, 20, 20 * 16}, d{dst.data(), 3, 7, 7 * 16};
    // With this scale and offset the last column is centred near source x = 20.4, past the last
    // pixel at 19, so the constant must also survive edge extension.
    AffineTransform t{0.33f, 0, 0, 0.3f, -0.4f, -0.2f};
    ASSERT_EQ(AffineWarp_ARGBFFFF(&s, &d, nullptr, &t, nullptr, kEdgeExtend), kNoError);
    for (float v : dst) EXPECT_NEAR(v, 0.625f, 1e-6);
    // A non-zero second term mixes the axes, which goes beyond scaling and shifting and must be
    // refused.
    AffineTransform rotated{0.5f, 0.1f, 0, 0.5f, 0, 0};
    EXPECT_EQ(AffineWarp_ARGBFFFF(&s, &d, nullptr, &rotated, nullptr, kEdgeExtend), kInvalidParameter);
    EXPECT_EQ(AffineWarp_ARGBFFFF(&s, &d, nullptr, &t, nullptr, kNoFlags), kInvalidEdgeStyle);
    EXPECT_EQ(AffineWarp_ARGBFFFF(&s, &d, nullptr, nullptr, nullptr, kEdgeExtend), kNullPointerArgument);
}
