// Gaussian blurs, edge masks and the edge filter against plainly written references.
#include "filters/blur.h"
#include "filters/exposure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include <tbb/parallel_for.h>

#include "filters/blur_test_images.h"
#include "foundation/OVLog.h"
#include "vimage/convolve.h"

using namespace blurtest;

namespace {

// The square kernel exactly as the blur is specified: side 2 ceil(sigma) + 1, weights expf(-t^2) with
// t = (float)((double)(d / sigma) * e), summed row-major in float and divided by that sum.
std::vector<float> squareKernel(float sigma, int* side) {
    const int n = int(std::ceil(sigma));
    // For sigma 1.2, n is 2 and the side 5; for sigma 5 they are 5 and 11. The side is odd, so one
    // tap sits on the pixel itself. The fallback of 3 applies when the ceiling is below 1, that is
    // for sigma at or below 0.
    const int s = n >= 1 ? 2 * n + 1 : 3;
    std::vector<float> k(size_t(s) * size_t(s));
    float sum = 0.0f;
    for (int i = 0; i < s; ++i)
        for (int j = 0; j < s; ++j) {
            // Offsets are measured from the kernel's centre: with side 5, i = 0 gives 0.5 - 2.5 =
            // -2 and i = 2 gives 0.
            const float di = float(i) + 0.5f - float(s) / 2.0f, dj = float(j) + 0.5f - float(s) / 2.0f;
            const float d = std::sqrt(di * di + dj * dj);
            // The division is done in float, the product in double, and the result is narrowed
            // again; another order could round differently. At d = sigma, t is about 2.718 and the
            // weight about 6e-4, so the weights are already tiny at the kernel's rim.
            const float t = float(double(d / sigma) * 2.718281828459045);
            k[size_t(i * s + j)] = std::exp(-(t * t));
            sum += k[size_t(i * s + j)];
        }
    // After this the weights add up to 1 within rounding, so a flat region keeps its value.
    for (float& v : k) v /= sum;
    *side = s;
    return k;
}

// The square convolution with edges extended, through the 2-D convolution.
std::vector<float> squareBlur(const std::vector<float>& src, size_t w, size_t h, int lanes, float sigma) {
    int s;
    auto k = squareKernel(sigma, &s);
    std::vector<float> out(src.size());
    // Buffer takes the height before the width, and its data pointer is not const, hence the cast
    // on the source. Rows are packed, so the row stride in bytes is just w * lanes * 4.
    ov::vimage::Buffer in{const_cast<float*>(src.data()), h, w, w * lanes * sizeof(float)};
    ov::vimage::Buffer o{out.data(), h, w, w * lanes * sizeof(float)};
    const auto e =
        lanes == 4
            ? ov::vimage::ConvolveARGBFFFF(&in, &o, nullptr, 0, 0, k.data(), s, s, nullptr, ov::vimage::kEdgeExtend)
            : ov::vimage::ConvolvePlanarF(&in, &o, nullptr, 0, 0, k.data(), s, s, 0.0f, ov::vimage::kEdgeExtend);
    // A failed convolution is recorded but does not stop the helper: the caller still gets a
    // vector of the right size.
    EXPECT_EQ(e, ov::vimage::kNoError);
    return out;
}

// Picks the entry point by lane count: 4 means interleaved ARGB, and other values are treated as a
// single plane. The destination comes first, as in the functions it calls.
void blur(int lanes, float* dst, const float* src, size_t w, size_t h, float sigma) {
    if (lanes == 4) NWFX_GaussianBlurARGBFFFF(dst, src, int(w), int(h), sigma);
    else NWFX_GaussianBlurF(dst, src, int(w), int(h), sigma);
}

// Used to scale tolerances to the image. An empty vector gives 0, and a NaN is passed over because
// std::max keeps m when the comparison fails.
float maxAbs(const std::vector<float>& v) {
    float m = 0.0f;
    for (float x : v) m = std::max(m, std::fabs(x));
    return m;
}

}  // namespace

TEST(GaussianBlur, KernelSideFollowsSigma) {
    // The impulse response reaches exactly the kernel's square: every weight, down to the corners, is above 0.
    const struct {
        float sigma;
        int side;
    } cases[] = {{0.6f, 3}, {1.0f, 3}, {1.2f, 5}, {2.0f, 5}, {5.0f, 11}};
    for (const auto& c : cases) {
        // The impulse sits at (10, 9), so even the largest radius here, 5, stays inside the image
        // and no edge extension blurs the outline. The smallest corner weight, for sigma 0.6 and
        // 1.2, is about 1.5e-18, still far above float underflow.
        const size_t w = 21, h = 19;
        auto src = makeImage(Pattern::Impulse, w, h, 1);
        std::vector<float> dst(src.size(), -1.0f);
        NWFX_GaussianBlurF(dst.data(), src.data(), int(w), int(h), c.sigma);
        const long r = c.side / 2;
        for (size_t y = 0; y < h; ++y)
            for (size_t x = 0; x < w; ++x) {
                // The coordinates become signed before subtracting; in size_t, a pixel left of or
                // above the centre would wrap to a huge distance.
                const bool inside = std::labs(long(x) - long(w / 2)) <= r && std::labs(long(y) - long(h / 2)) <= r;
                EXPECT_EQ(dst[y * w + x] > 0.0f, inside) << "sigma " << c.sigma << " at " << x << "," << y;
            }
    }
}

TEST(GaussianBlur, ImpulseResponseIsTheSquareKernel) {
    // Proves the factorisation: the separable blur of an impulse is the normalised square kernel.
    for (float sigma : {0.8f, 1.2f, 2.5f, 5.0f}) {
        int s;
        auto k = squareKernel(sigma, &s);
        // The margins keep the whole response off the borders. For sigma 0.8 the side is 3, the
        // image 9 by 7 and the impulse at (4, 3), leaving three columns and two rows free on the
        // left and top.
        const size_t w = size_t(s) + 6, h = size_t(s) + 4;
        auto src = makeImage(Pattern::Impulse, w, h, 1);
        std::vector<float> dst(src.size());
        NWFX_GaussianBlurF(dst.data(), src.data(), int(w), int(h), sigma);
        for (int i = 0; i < s; ++i)
            for (int j = 0; j < s; ++j) {
                // The tap at (dy, dx) of the kernel lands at the impulse minus (dy, dx); the kernel is symmetric.
                const float got = dst[(h / 2 + size_t(i) - size_t(s / 2)) * w + (w / 2 + size_t(j) - size_t(s / 2))];
                const float want = k[size_t(i * s + j)];
                // The tolerance is relative for the large weights, with an absolute floor for the
                // tiny ones: at sigma 0.8 a corner weight is near 9e-11, where the 1e-9 term
                // decides.
                ASSERT_NEAR(got, want, want * 1e-5f + 1e-9f) << "sigma " << sigma << " tap " << i << "," << j;
            }
    }
}

TEST(GaussianBlur, SeparableEqualsSquareConvolution) {
    // Single pixels, rows and columns are included because there nearly all taps fall outside the
    // image and the result rests on edge extension.
    const struct { size_t w, h; } sizes[] = {{1, 1}, {1, 9}, {9, 1}, {7, 5}, {33, 17}, {64, 3}};
    const Pattern patterns[] = {Pattern::Ramp, Pattern::Impulse, Pattern::Random, Pattern::Extremes};
    for (auto size : sizes)
        for (Pattern p : patterns)
            for (float sigma : {0.7f, 1.2f, 2.5f, 5.0f, 20.0f})  // 20: the kernel is wider than every image
                for (int lanes : {1, 4}) {
                    auto src = makeImage(p, size.w, size.h, lanes, 3);
                    std::vector<float> dst(src.size());
                    blur(lanes, dst.data(), src.data(), size.w, size.h, sigma);
                    auto ref = squareBlur(src, size.w, size.h, lanes, sigma);
                    // Rounding error grows with the sample values. Extremes holds samples of 40,
                    // giving a tolerance of 1.6e-4, while the other patterns stay within 1 and use
                    // 4e-6.
                    const float tol = 4e-6f * std::max(1.0f, maxAbs(src));
                    for (size_t i = 0; i < dst.size(); ++i)
                        ASSERT_NEAR(dst[i], ref[i], tol) << name(p) << " " << size.w << "x" << size.h << " sigma "
                                                         << sigma << " lanes " << lanes << " at " << i;
                }
}

TEST(GaussianBlur, WideImagesAgreeWithPlainSeparableReference) {
    // Wide enough to be cut into several column strips and row bands; checked against the two 1-D passes
    // written plainly in double (the square kernel is their product, as the tests above show).
    const struct {
        size_t w, h;
        int lanes;
        float sigma;
    } cases[] = {{1500, 37, 4, 5.0f}, {700, 20, 1, 60.0f}, {2100, 5, 1, 2.0f}};
    for (const auto& c : cases) {
        int side;
        auto square = squareKernel(c.sigma, &side);
        const long n = side / 2;
        std::vector<double> w1(static_cast<size_t>(side));  // the middle row of the square kernel, renormalised
        double sum = 0;
        // The middle row starts at n * side, which is 55 for side 11. Its vertical offset is 0, so
        // its weights are proportional to the 1-D weights, and dividing by their own sum removes
        // the 2-D normalisation.
        for (int j = 0; j < side; ++j) sum += w1[size_t(j)] = square[size_t(n * side + j)];
        for (double& v : w1) v /= sum;
        auto src = makeImage(Pattern::Random, c.w, c.h, c.lanes, 31);
        std::vector<double> tmp(src.size());
        // Clamping both coordinates extends the edges, and the same index serves the source, the
        // intermediate and the result.
        auto idx = [&](long x, long y, int l) {
            return (size_t(std::clamp(y, 0L, long(c.h) - 1)) * c.w + size_t(std::clamp(x, 0L, long(c.w) - 1))) *
                       size_t(c.lanes) +
                   size_t(l);
        };
        // The columns are blurred into tmp first and the rows are then taken from tmp. For sigma
        // 60 this costs 2 x 121 taps a sample instead of 121 x 121, which keeps the reference
        // affordable at these sizes.
        for (long y = 0; y < long(c.h); ++y)
            for (long x = 0; x < long(c.w); ++x)
                for (int l = 0; l < c.lanes; ++l) {
                    double v = 0;
                    for (long i = -n; i <= n; ++i) v += w1[size_t(i + n)] * src[idx(x, y + i, l)];
                    tmp[idx(x, y, l)] = v;
                }
        std::vector<float> dst(src.size());
        blur(c.lanes, dst.data(), src.data(), c.w, c.h, c.sigma);
        for (long y = 0; y < long(c.h); ++y)
            for (long x = 0; x < long(c.w); ++x)
                for (int l = 0; l < c.lanes; ++l) {
                    double v = 0;
                    for (long j = -n; j <= n; ++j) v += w1[size_t(j + n)] * tmp[idx(x + j, y, l)];
                    // An absolute bound is enough because the random samples lie between 0 and 1.
                    ASSERT_NEAR(dst[idx(x, y, l)], v, 3e-6) << c.w << "x" << c.h << " at " << x << "," << y;
                }
    }
}

TEST(GaussianBlur, ConstantImageStaysConstantAlphaIncluded) {
    // At sigma 37 the kernel is 75 wide, more than either image dimension. The lanes hold 0.375,
    // 0.5, 0.625 and 0.75, so mixing lanes or forcing alpha to 1 would show.
    for (float sigma : {1.0f, 5.0f, 37.0f}) {
        auto src = makeImage(Pattern::Constant, 23, 11, 4);
        std::vector<float> dst(src.size());
        NWFX_GaussianBlurARGBFFFF(dst.data(), src.data(), 23, 11, sigma);
        for (size_t i = 0; i < dst.size(); ++i) ASSERT_NEAR(dst[i], src[i], 2e-6f) << "sigma " << sigma;
    }
}

TEST(GaussianBlur, ThreadedEqualsSingleThreaded) {
    for (int lanes : {1, 4}) {
        auto src = makeImage(Pattern::Random, 1157, 203, lanes, 8);  // several strips and bands
        std::vector<float> a(src.size()), b(src.size());
        blur(lanes, a.data(), src.data(), 1157, 203, 3.3f);
        // The arena has one slot, so the work cannot be shared out. The comparison is exact: how
        // the image is split into tasks must not change the order of additions behind a sample.
        runSingleThreaded([&] { blur(lanes, b.data(), src.data(), 1157, 203, 3.3f); });
        EXPECT_EQ(a, b) << "lanes " << lanes;
    }
}

TEST(GaussianBlur, RefusesSigmaWithoutAValidKernel) {
    // The quiet setting outlives this test, so the previous state is kept and put back at the end.
    const bool wasQuiet = ov::OVLogSetQuiet(true);
    // Only the difference is checked, since earlier tests may have logged. The loops make 32
    // refused calls, two for each of 8 sigmas and 2 lane counts, and the two functions together
    // may add at most 2 messages.
    const unsigned long before = ov::OVLogCount();
    const float nan = std::nanf(""), inf = INFINITY;
    for (int lanes : {1, 4})
        for (float sigma : {0.0f, -0.0f, -1.0f, -1e30f, nan, inf, 1e30f, 70000.0f}) {
            auto src = makeImage(Pattern::Random, 9, 4, lanes, 2);
            // The filler -7 lies outside the source's range, so a destination left untouched
            // cannot pass for a copy.
            std::vector<float> dst(src.size(), -7.0f);
            blur(lanes, dst.data(), src.data(), 9, 4, sigma);
            EXPECT_EQ(dst, src) << "sigma " << sigma << " lanes " << lanes << ": dst must be a copy";
            auto inPlace = src;
            blur(lanes, inPlace.data(), inPlace.data(), 9, 4, sigma);
            EXPECT_EQ(inPlace, src) << "sigma " << sigma << " in place";
        }
    // Each function logs its first refusal only, so repeated bad calls cannot flood the log.
    EXPECT_LE(ov::OVLogCount() - before, 2u);
    ov::OVLogSetQuiet(wasQuiet);
}

namespace {

// The edge mask as specified: blur all four channels (square kernel, sigma 5), then the luma gradients of the
// blurred image, then the exposure curve.
std::vector<float> referenceMask(const std::vector<float>& src, size_t w, size_t h, int lanes, float amount) {
    // The blur width is fixed at 5; amount acts only through the gradient factor f and the gain of
    // the curve.
    auto blurred = squareBlur(src, w, h, lanes, 5.0f);
    const float f = 0.5f * amount + 0.25f;
    std::vector<float> out(w * h * size_t(lanes));
    // Reads the blurred image with edges extended. In four lanes, lane 0 is alpha and takes no
    // part in the luma.
    auto luma = [&](long x, long y) {
        x = std::clamp(x, 0L, long(w) - 1);
        y = std::clamp(y, 0L, long(h) - 1);
        const float* p = &blurred[(size_t(y) * w + size_t(x)) * size_t(lanes)];
        return lanes == 1 ? p[0] : 0.299f * p[1] + 0.587f * p[2] + 0.114f * p[3];
    };
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x) {
            float gx = 0, gy = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    // Entries 0 to 8 of the table weight the horizontal gradient and 9 to 17 the
                    // vertical one, row by row: dy = 1, dx = -1 picks entries 6 and 15.
                    const float l = luma(long(x) + dx, long(y) + dy);
                    gx += l * kernelTable[(dy + 1) * 3 + dx + 1] * f;
                    gy += l * kernelTable[9 + (dy + 1) * 3 + dx + 1] * f;
                }
            gx *= 0.11111111f;
            gy *= 0.11111111f;
            // The magnitude saturates early. At amount 0.5, f is 0.5, and a purely horizontal
            // gradient whose left and right neighbours differ by 0.1125 gives 16 x 0.1125 x 0.5 /
            // 9 = 0.1, which times 10 already reaches 1.
            const float m = std::clamp(10.0f * std::sqrt(gx * gx + gy * gy), 0.0f, 1.0f);
            // The gain runs from 1 at amount 0 to 2 at amount 1; at 0.5 it is 1.0625. The curve's
            // result is clamped again, as it may leave the unit range.
            const float v = std::clamp(apply_exposure(m, std::pow(amount, 4.0f) + 1.0f, 0.8f, 0.5f), 0.0f, 1.0f);
            float* o = &out[(y * w + x) * size_t(lanes)];
            if (lanes == 1) o[0] = v;
            else o[0] = 1.0f, o[1] = o[2] = o[3] = v;
        }
    return out;
}

// The source comes before the destination here, the reverse of blur(). With two non-const vectors,
// swapped arguments would still compile.
void mask(int lanes, const float* src, float* dst, size_t w, size_t h, float amount) {
    if (lanes == 4) NWFX_MakeEdgesMaskARGBFFFF(src, dst, w, h, amount);
    else NWFX_MakeEdgesMaskPlanarF(src, dst, w, h, amount);
}

}  // namespace

TEST(EdgeMask, KernelTableHoldsTheTwoGradients) {
    // The second set is the transpose of the first, and both sum to 0, so a flat area has no
    // gradient. The signs do not matter to the mask, which squares both sums.
    const float want[18] = {3, 0, -3, 10, 0, -10, 3, 0, -3, 3, 10, 3, 0, 0, 0, -3, -10, -3};
    for (int i = 0; i < 18; ++i) EXPECT_EQ(kernelTable[i], want[i]) << i;
}

TEST(EdgeMask, MatchesSpecifiedComputation) {
    const struct {
        size_t w, h;
        Pattern p;
    } cases[] = {{1, 1, Pattern::Random},    {1, 12, Pattern::Ramp},     {12, 1, Pattern::Random},
                 {31, 17, Pattern::Random},  {40, 40, Pattern::Impulse}, {25, 19, Pattern::Extremes},
                 {270, 250, Pattern::Random}};  // above 65535 pixels the curve comes from a table
    for (const auto& c : cases)
        for (int lanes : {1, 4})
            for (float amount : {0.0f, 0.5f, 1.0f}) {
                auto src = makeImage(c.p, c.w, c.h, lanes, 5);
                std::vector<float> dst(src.size(), -1.0f);
                mask(lanes, src.data(), dst.data(), c.w, c.h, amount);
                // The reference blurs all the lanes and then forms the luma. Blurring the luma
                // instead is equal in exact arithmetic, as both steps are linear, but rounds
                // differently, so this is compared with a tolerance.
                auto ref = referenceMask(src, c.w, c.h, lanes, amount);
                for (size_t i = 0; i < dst.size(); ++i)
                    ASSERT_NEAR(dst[i], ref[i], 1e-3f) << name(c.p) << " " << c.w << "x" << c.h << " lanes " << lanes
                                                       << " amount " << amount << " at " << i;
                if (lanes == 4) {  // A is exactly 1 whatever the source alpha
                    for (size_t i = 0; i < dst.size(); i += 4) ASSERT_EQ(dst[i], 1.0f);
                }
            }
}

// Large masks share the curve's table between calls with the same gain, and small ones use it when it is there:
// a mask is the same whether the call before used its gain or another one, also when calls with two gains run
// at once.
TEST(EdgeMask, MaskDoesNotDependOnTheMasksMadeBefore) {
    // 270 x 250 is 67500 pixels, above the 65535 where the table takes over.
    const size_t w = 270, h = 250;
    const auto src = makeImage(Pattern::Random, w, h, 1, 9);
    std::vector<float> first(src.size()), other(src.size());
    mask(1, src.data(), first.data(), w, h, 0.5f);
    mask(1, src.data(), other.data(), w, h, 0.9f);
    // Guards the checks below: if both amounts gave the same mask, using the wrong table would go
    // unnoticed.
    EXPECT_NE(first, other);
    std::vector<std::vector<float>> again(6, std::vector<float>(src.size()));
    // Even k uses 0.5 and odd k 0.9, so calls with different gains can overlap. They share the
    // source for reading, and each writes its own vector.
    tbb::parallel_for(size_t(0), again.size(),
                      [&](size_t k) { mask(1, src.data(), again[k].data(), w, h, k % 2 ? 0.9f : 0.5f); });
    for (size_t k = 0; k < again.size(); ++k) EXPECT_EQ(again[k], k % 2 ? other : first) << k;

    const auto small = makeImage(Pattern::Random, 31, 17, 1, 4);
    std::vector<float> alone(small.size()), withTable(small.size());
    // The order matters: the small mask is made before this test has used amount 0.3 on a large
    // image, then the large call supplies a table for that gain, then the small mask is repeated.
    // Both must match exactly.
    mask(1, small.data(), alone.data(), 31, 17, 0.3f);
    mask(1, src.data(), first.data(), w, h, 0.3f);
    mask(1, small.data(), withTable.data(), 31, 17, 0.3f);
    EXPECT_EQ(withTable, alone);
}

// The mask's gradients against the full 3 by 3 sum in the original operation order, bit for bit, on the plane
// the mask blurs internally: finite pictures of odd sizes (table and formula curves), and pictures holding
// infinities and NaN, whose rows must keep what the zero-weight taps do to them.
TEST(EdgeMask, GradientsEqualTheFullNineTapSumBitForBit) {
    // Bit patterns are compared because NaN never equals itself as a float, and because 0 and -0
    // would count as equal. Copying the bytes avoids reading a float through an integer pointer.
    auto bits = [](float v) {
        uint32_t b;
        std::memcpy(&b, &v, 4);
        return b;
    };
    const struct {
        size_t w, h;
        Pattern p;
        int special;  // 0 finite, 1 one +inf, 2 a NaN and a -inf
    } cases[] = {{37, 23, Pattern::Random, 0},     {17, 5, Pattern::Ramp, 0},      {301, 233, Pattern::Random, 0},
                 {299, 231, Pattern::Extremes, 0}, {301, 233, Pattern::Random, 1}, {33, 29, Pattern::Impulse, 2},
                 {301, 233, Pattern::Random, 2}};
    for (const auto& c : cases)
        for (int lanes : {1, 4}) {
            const size_t w = c.w, h = c.h, L = size_t(lanes);
            auto src = makeImage(c.p, w, h, lanes, 11);
            // L - 1 is the last lane, which enters the luma whether there are 1 or 4 lanes.
            if (c.special >= 1) src[((h / 2) * w + w / 3) * L + L - 1] = INFINITY;
            // The NaN goes at the right edge, where clamping repeats it. The -inf goes in row 0,
            // lane 0: for a plane it is an ordinary sample, but for ARGB it is alpha, which the
            // luma does not read.
            if (c.special == 2) src[((h / 3) * w + w - 1) * L + L - 1] = std::nanf(""), src[(h / 4) * L] = -INFINITY;
            // The ARGB mask blurs the luma plane.
            std::vector<float> luma(w * h), blurred(w * h);
            for (size_t i = 0; i < w * h; ++i)
                luma[i] =
                    lanes == 1 ? src[i] : 0.299f * src[i * 4 + 1] + 0.587f * src[i * 4 + 2] + 0.114f * src[i * 4 + 3];
            // The plane comes from the library's own blur, so a mismatch below points to the
            // gradients or the curve and not to rounding in a separate reference blur.
            NWFX_GaussianBlurF(blurred.data(), luma.data(), int(w), int(h), 5.0f);
            for (float amount : {0.2f, 0.7f}) {
                const float f = 0.5f * amount + 0.25f, gain = std::pow(amount, 4.0f) + 1.0f;
                std::vector<float> dst(src.size());
                mask(lanes, src.data(), dst.data(), w, h, amount);
                // 301 x 233 and 299 x 231 exceed the limit and take the table; the smaller cases
                // take the formula.
                const bool table = w * h > 65535;
                const ov::ExposureLookup lookup(gain, 0.8f, 0.5f);
                for (size_t y = 0; y < h; ++y)
                    for (size_t x = 0; x < w; ++x) {
                        float gx = 0.0f, gy = 0.0f;
                        for (int dy = -1; dy <= 1; ++dy)
                            for (int dx = -1; dx <= 1; ++dx) {
                                const size_t sx = size_t(std::clamp(long(x) + dx, 0L, long(w) - 1));
                                const size_t sy = size_t(std::clamp(long(y) + dy, 0L, long(h) - 1));
                                const float l = blurred[sy * w + sx];
                                // The factors are multiplied left to right and added tap by tap,
                                // since regrouping could change the last bit. Zero weights stay
                                // in: infinity times 0 is NaN, so an infinite sample in the middle
                                // column still turns gx into NaN.
                                gx += l * kernelTable[(dy + 1) * 3 + dx + 1] * f;
                                gy += l * kernelTable[9 + (dy + 1) * 3 + dx + 1] * f;
                            }
                        gx *= 0.11111111f;
                        gy *= 0.11111111f;
                        // std::clamp hands a NaN back unchanged, as both of its comparisons fail,
                        // so NaN reaches the curve.
                        const float m = std::clamp(10.0f * std::sqrt(gx * gx + gy * gy), 0.0f, 1.0f);
                        const float want =
                            std::clamp(table ? lookup(m) : apply_exposure(m, gain, 0.8f, 0.5f), 0.0f, 1.0f);
                        for (size_t k = 0; k < L; ++k)
                            ASSERT_EQ(bits(dst[(y * w + x) * L + k]), bits(L == 4 && k == 0 ? 1.0f : want))
                                << name(c.p) << " " << w << "x" << h << " lanes " << lanes << " special " << c.special
                                << " at " << x << "," << y;
                    }
            }
        }
}

TEST(EdgeMask, ConstantImageGivesTheCurveAtZero) {
    for (float amount : {0.0f, 0.3f, 1.0f}) {
        // With equal luma everywhere the signed weights cancel and the magnitude is 0. The
        // expected mask is still not simply 0, because the curve has its own value there.
        const float want = std::clamp(apply_exposure(0.0f, std::pow(amount, 4.0f) + 1.0f, 0.8f, 0.5f), 0.0f, 1.0f);
        for (int lanes : {1, 4}) {
            auto src = makeImage(Pattern::Constant, 13, 7, lanes);
            std::vector<float> dst(src.size());
            mask(lanes, src.data(), dst.data(), 13, 7, amount);
            for (size_t i = 0; i < dst.size(); ++i)
                ASSERT_EQ(dst[i], (lanes == 4 && i % 4 == 0) ? 1.0f : want) << "amount " << amount;
        }
    }
    EXPECT_EQ(apply_exposure(0.0f, 2.0f, 0.8f, 0.5f),
              1.0f);  // amount 1 saturates the mask
}

// The filter adds the vertical neighbours and subtracts the horizontal ones. That is the vertical
// second difference minus the horizontal one, in which the centre sample cancels out.
TEST(EdgeFilter, SecondDifferenceWithEdgesExtended) {
    for (auto p : {Pattern::Constant, Pattern::Random, Pattern::Ramp}) {
        const size_t w = 9, h = 6;
        auto src = makeImage(p, w, h, 4, 4);
        std::vector<float> dst(src.size(), -1.0f);
        NWFX_EdgesARGBFFFF(dst.data(), src.data(), int(w), int(h));
        auto at = [&](long x, long y, int c) {
            return src[(size_t(std::clamp(y, 0L, long(h) - 1)) * w + size_t(std::clamp(x, 0L, long(w) - 1))) * 4 +
                       size_t(c)];
        };
        for (size_t y = 0; y < h; ++y)
            for (size_t x = 0; x < w; ++x)
                for (int c = 0; c < 4; ++c) {
                    const long X = long(x), Y = long(y);
                    // Results keep their sign and are not clamped. On the ramp, one column adds
                    // 1/25, so interior pixels away from the borders give 0, while the left edge,
                    // whose left neighbour is itself, gives -0.04 in the middle rows.
                    const float want = at(X, Y - 1, c) + at(X, Y + 1, c) - at(X - 1, Y, c) - at(X + 1, Y, c);
                    ASSERT_NEAR(dst[(y * w + x) * 4 + size_t(c)], want, 1e-6f) << name(p);
                    // For equal samples a + a - a - a is exactly 0 in float, so no tolerance is
                    // allowed.
                    if (p == Pattern::Constant) {
                        ASSERT_EQ(dst[(y * w + x) * 4 + size_t(c)], 0.0f);
                    }
                }
    }
}
