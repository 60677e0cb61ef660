// Box means, the three-box Gaussian and the 8-bit box blur against plainly written references.
#include "filters/boxblur.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <tuple>

#include "filters/blur_test_images.h"
#include "foundation/OVLog.h"
#include "foundation/OVWideLanes.h"
#include "vimage/convert.h"
#include "vimage/convolve.h"

using namespace blurtest;

namespace {

long clampi(long v, long n) { return std::clamp(v, 0L, n - 1); }

// Box mean over the clamped window, summed in double.
std::vector<float> referenceBox(const std::vector<float>& src, size_t w, size_t h, int lanes, long r) {
    std::vector<float> out(src.size());
    const double n = double((2 * r + 1) * (2 * r + 1));
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x)
            for (int c = 0; c < lanes; ++c) {
                double s = 0;
                for (long dy = -r; dy <= r; ++dy)
                    for (long dx = -r; dx <= r; ++dx)
                        s += src[(size_t(clampi(long(y) + dy, long(h))) * w + size_t(clampi(long(x) + dx, long(w)))) *
                                     size_t(lanes) +
                                 size_t(c)];
                out[(y * w + x) * size_t(lanes) + size_t(c)] = float(s / n);
            }
    return out;
}

void expectNear(const std::vector<float>& got, const std::vector<float>& want, const std::string& what) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i)
        ASSERT_NEAR(got[i], want[i], 1e-6f * std::max(1.0f, std::fabs(want[i]))) << what << " at " << i;
}

struct Size {
    size_t w, h;
};
const Size kSizes[] = {{1, 1}, {1, 6}, {6, 1}, {3, 4}, {17, 13}, {40, 70}};

}  // namespace

TEST(FastBlurFloat, MatchesReferenceOverSizesAndRadii) {
    for (auto s : kSizes)
        for (int r : {0, 1, 2, 7, 45})  // 45 exceeds every image: windows of clamped edge samples
            for (auto p : {Pattern::Random, Pattern::Ramp, Pattern::Extremes}) {
                if (r > 7 && s.w * s.h > 300) continue;  // keeps the naive reference quick
                const std::string what = std::string(name(p)) + " " + std::to_string(s.w) + "x" + std::to_string(s.h) +
                                         " r " + std::to_string(r);
                auto argb = makeImage(p, s.w, s.h, 4, 6);
                std::vector<float> out(argb.size(), -1.0f);
                NWFX_FastBlurARGBFFFF(out.data(), argb.data(), int(s.w), int(s.h), r);
                expectNear(out, referenceBox(argb, s.w, s.h, 4, r), "ARGB " + what);

                auto plane = makeImage(p, s.w, s.h, 1, 7);
                std::vector<float> pout(plane.size(), -1.0f);
                NWFX_FastBlurPlanarF(pout.data(), plane.data(), int(s.w), int(s.h), r);
                expectNear(pout, referenceBox(plane, s.w, s.h, 1, r), "PlanarF " + what);
            }
}

// The four-lane box mean of output columns [x0, x1) summed exactly as the running sums are, one band high: column
// sums in double from the first window (edge rows with their multiplicity, top to bottom), moved down a row as
// prev + (entering - leaving); row sums from the first window (clamped columns left to right), moved along as
// sum + (entering - leaving); the mean as float(sum x 1 / count).
std::vector<float> slidingBox(const std::vector<float>& src, size_t w, size_t h, long r, size_t x0, size_t x1) {
    std::vector<float> out(src.size(), -1.0f);
    std::vector<double> col(w * 4, 0.0);
    const long top = -r, bottom = r, first = clampi(top, long(h)), last = clampi(bottom, long(h));
    for (long y = first; y <= last; ++y) {
        double times = 1.0;
        if (y == first && top < 0) times += double(-top);
        if (y == last && bottom >= long(h)) times += double(bottom - long(h) + 1);
        for (size_t i = 0; i < w * 4; ++i) col[i] += times * double(src[size_t(y) * w * 4 + i]);
    }
    const double inv = 1.0 / double((2 * r + 1) * (2 * r + 1));
    for (size_t y = 0; y < h; ++y) {
        if (y > 0) {
            const size_t in = size_t(clampi(long(y) + r, long(h))), gone = size_t(clampi(long(y) - r - 1, long(h)));
            for (size_t i = 0; i < w * 4; ++i)
                col[i] = col[i] + (double(src[in * w * 4 + i]) - double(src[gone * w * 4 + i]));
        }
        for (int c = 0; c < 4; ++c) {
            auto at = [&](long x) { return col[size_t(clampi(x, long(w))) * 4 + size_t(c)]; };
            double sum = 0;
            for (long d = -r; d <= r; ++d) sum += at(long(x0) + d);
            for (size_t x = x0; x < x1; ++x) {
                out[(y * w + x) * 4 + size_t(c)] = float(sum * inv);
                sum = sum + (at(long(x) + r + 1) - at(long(x) - r));
            }
        }
    }
    return out;
}

// On one thread a band's rows are made in one pass a row over its column sums, in a 128-bit and a 256-bit form:
// both must give the bits of the running sums written plainly, at every size against the radius, on stripes of
// columns, and on values whose sums are not exact in double.
TEST(FastBlurFloat, OnePassRowsEqualThePlainRunningSumsExactly) {
    const struct {
        size_t w, h;
        int r;
    } cases[] = {{1, 1, 0}, {1, 1, 3},   {7, 1, 2},   {1, 9, 2},   {2, 2, 1},    {5, 3, 4},
                 {9, 6, 9}, {40, 21, 0}, {40, 21, 1}, {40, 21, 7}, {33, 17, 50}, {64, 20, 31}};
    for (const bool wide : {true, false}) {
        const ov::OVWideLanesGuard lanes(wide);
        for (const auto& c : cases)
            for (const Pattern p : {Pattern::Random, Pattern::Extremes}) {
                auto src = makeImage(p, c.w, c.h, 4, unsigned(c.w * 7 + c.h));
                if (src.size() > 8) src[5] = 3.0e-9f, src[6] = 1.0e7f;  // sums that round in double
                const std::string what = std::string(wide ? "wide " : "narrow ") + name(p) + " " + std::to_string(c.w) +
                                         "x" + std::to_string(c.h) + " r " + std::to_string(c.r);
                std::vector<float> out(src.size(), -1.0f);
                runSingleThreaded([&] { NWFX_FastBlurARGBFFFF(out.data(), src.data(), int(c.w), int(c.h), c.r); });
                ASSERT_EQ(out, slidingBox(src, c.w, c.h, c.r, 0, c.w)) << what;
                const size_t x0 = c.w / 3, x1 = std::max(x0 + 1, 2 * c.w / 3);
                std::vector<float> stripe(src.size(), -1.0f);
                runSingleThreaded([&] {
                    NWFX_FastBlurColumnARGBFFFF(stripe.data(), src.data(), int(c.w), int(c.h), c.r, int(x0), int(x1));
                });
                ASSERT_EQ(stripe, slidingBox(src, c.w, c.h, c.r, x0, x1)) << what << " columns " << x0 << ".." << x1;
            }
    }
}

TEST(FastBlurFloat, RadiusZeroAndConstantsAreExact) {
    auto argb = makeImage(Pattern::Random, 11, 9, 4);
    std::vector<float> out(argb.size());
    NWFX_FastBlurARGBFFFF(out.data(), argb.data(), 11, 9, 0);
    EXPECT_EQ(out, argb);
    auto plane = makeImage(Pattern::Random, 11, 9, 1), copy = plane;
    NWFX_FastBlurPlanarF(plane.data(), plane.data(), 11, 9, 0);
    EXPECT_EQ(plane, copy);
    // Sums kept in double do not drift: a constant comes back bit for bit however far the sums slide.
    auto constant = makeImage(Pattern::Constant, 300, 200, 4);
    std::vector<float> cout(constant.size());
    NWFX_FastBlurARGBFFFF(cout.data(), constant.data(), 300, 200, 6);
    EXPECT_EQ(cout, constant);
}

TEST(FastBlurFloat, ColumnStripesEqualTheWholeImage) {
    // The four stripes k w / 4 .. (k + 1) w / 4 of narrow and ordinary widths, and clamped stripe bounds.
    for (size_t w : {size_t(1), size_t(3), size_t(5), size_t(37)}) {
        const size_t h = 9;
        auto src = makeImage(Pattern::Random, w, h, 4, 9);
        std::vector<float> whole(src.size()), striped(src.size(), -1.0f);
        NWFX_FastBlurARGBFFFF(whole.data(), src.data(), int(w), int(h), 2);
        for (int k = 0; k < 4; ++k) {
            const int x0 = int(k * int(w) / 4), x1 = k == 3 ? int(w) : int((k + 1) * int(w) / 4);
            NWFX_FastBlurColumnARGBFFFF(striped.data(), src.data(), int(w), int(h), 2, x0, x1);
        }
        expectNear(striped, whole, "width " + std::to_string(w));
    }
    auto src = makeImage(Pattern::Random, 8, 5, 4, 10);
    std::vector<float> whole(src.size()), part(src.size(), -1.0f);
    NWFX_FastBlurARGBFFFF(whole.data(), src.data(), 8, 5, 1);
    NWFX_FastBlurColumnARGBFFFF(part.data(), src.data(), 8, 5, 1, 5, 99);  // x1 clamps to the width
    for (size_t y = 0; y < 5; ++y)
        for (size_t x = 0; x < 8; ++x)
            for (size_t c = 0; c < 4; ++c) {
                const size_t i = (y * 8 + x) * 4 + c;
                if (x < 5) {
                    ASSERT_EQ(part[i], -1.0f) << "column " << x << " lies outside the stripe";
                } else {
                    ASSERT_NEAR(part[i], whole[i], 1e-6f);
                }
            }
}

TEST(FastBlurFloat, InPlaceEqualsOutOfPlaceAndThreadsDoNotMatter) {
    for (int r : {1, 4, 30}) {
        const size_t w = 61, h = 203;  // tall enough for several bands
        auto src = makeImage(Pattern::Random, w, h, 1, 11);
        std::vector<float> out(src.size()), single(src.size());
        NWFX_FastBlurPlanarF(out.data(), src.data(), int(w), int(h), r);
        auto inPlace = src;
        NWFX_FastBlurPlanarF(inPlace.data(), inPlace.data(), int(w), int(h), r);
        EXPECT_EQ(inPlace, out) << "r " << r;
        runSingleThreaded([&] { NWFX_FastBlurPlanarF(single.data(), src.data(), int(w), int(h), r); });
        EXPECT_EQ(single, out) << "r " << r;

        std::vector<float> gauss(src.size()), gaussInPlace = src;
        NWFX_FastGaussianBlurPlanarF(gauss.data(), src.data(), int(w), int(h), r * 3);
        NWFX_FastGaussianBlurPlanarF(gaussInPlace.data(), gaussInPlace.data(), int(w), int(h), r * 3);
        EXPECT_EQ(gaussInPlace, gauss) << "r " << r;

        auto argb = makeImage(Pattern::Random, w, h, 4, 12);
        std::vector<float> a(argb.size()), b(argb.size());
        NWFX_FastBlurARGBFFFF(a.data(), argb.data(), int(w), int(h), r);
        runSingleThreaded([&] { NWFX_FastBlurARGBFFFF(b.data(), argb.data(), int(w), int(h), r); });
        EXPECT_EQ(a, b) << "r " << r;
    }
}

TEST(FastBlurFloat, TallBandsSpreadOverThreadsGiveTheOneThreadResult) {
    // Radii this large leave one or two bands, which then split their columns and rows over threads: each sum
    // must still see the same additions in the same order as on one thread. Sizes cross the threshold of that
    // form (about a million floats), and widths are not multiples of its strips.
    const struct {
        size_t w, h;
        int lanes, r;
    } cases[] = {{1100, 961, 1, 250}, {1037, 1100, 1, 120}, {523, 509, 4, 160}};
    for (const auto& c : cases) {
        auto src = makeImage(Pattern::Random, c.w, c.h, c.lanes, 21);
        std::vector<float> many(src.size()), one(src.size());
        auto run = [&](std::vector<float>& out) {
            if (c.lanes == 4) NWFX_FastBlurARGBFFFF(out.data(), src.data(), int(c.w), int(c.h), c.r);
            else NWFX_FastBlurPlanarF(out.data(), src.data(), int(c.w), int(c.h), c.r);
        };
        run(many);
        runSingleThreaded([&] { run(one); });
        EXPECT_EQ(many, one) << c.w << "x" << c.h << " lanes " << c.lanes << " r " << c.r;
    }
}

TEST(FastGaussianBlur, ScratchFormEqualsTheInPlaceAndSeparateForms) {
    for (const auto& [w, h, radius] : {std::tuple<size_t, size_t, int>{29, 23, 26}, {1100, 1000, 600}, {7, 5, 2}}) {
        auto src = makeImage(Pattern::Random, w, h, 1, 22);
        std::vector<float> separate(src.size()), inPlace = src, scratch(src.size()), viaScratch(src.size());
        NWFX_FastGaussianBlurPlanarF(separate.data(), src.data(), int(w), int(h), radius);
        NWFX_FastGaussianBlurPlanarF(inPlace.data(), inPlace.data(), int(w), int(h), radius);
        ov::FastGaussianBlurPlanarFWithScratch(viaScratch.data(), src.data(), scratch.data(), int(w), int(h), radius);
        EXPECT_EQ(inPlace, separate) << w << "x" << h;
        EXPECT_EQ(viaScratch, separate) << w << "x" << h;
        // The source itself as the scratch plane.
        auto consumed = src;
        std::vector<float> out(src.size());
        ov::FastGaussianBlurPlanarFWithScratch(out.data(), consumed.data(), consumed.data(), int(w), int(h), radius);
        EXPECT_EQ(out, separate) << w << "x" << h;
    }
}

TEST(FastGaussianBlur, ThreeBoxPassesOfScaledRadius) {
    const struct { int radius, box; } cases[] = {{0, 0}, {2, 0}, {3, 1}, {10, 3}, {26, 10}};
    for (const auto& c : cases) {
        const size_t w = 29, h = 23;
        auto src = makeImage(Pattern::Random, w, h, 1, 13);
        std::vector<float> dst(src.size());
        NWFX_FastGaussianBlurPlanarF(dst.data(), src.data(), int(w), int(h), c.radius);
        auto want = referenceBox(referenceBox(referenceBox(src, w, h, 1, c.box), w, h, 1, c.box), w, h, 1, c.box);
        if (c.box == 0) {
            EXPECT_EQ(dst, src) << "radius " << c.radius << " is a plain copy";
        } else {
            expectNear(dst, want, "radius " + std::to_string(c.radius));
        }
    }
}

namespace {
std::vector<uint8_t> randomBytes(size_t n, unsigned seed);
}

TEST(FastBlurFloat, RadiusOutsideTheContractIsRefusedAsACopy) {
    const bool wasQuiet = ov::OVLogSetQuiet(true);
    auto argb = makeImage(Pattern::Random, 7, 5, 4), plane = makeImage(Pattern::Random, 7, 5, 1);
    std::vector<float> out(argb.size()), pout(plane.size()), gout(plane.size());
    for (int radius : {-1, -9, (1 << 20) + 1, 2147483647}) {
        std::fill(out.begin(), out.end(), -1.0f);
        std::fill(pout.begin(), pout.end(), -1.0f);
        std::fill(gout.begin(), gout.end(), -1.0f);
        NWFX_FastBlurARGBFFFF(out.data(), argb.data(), 7, 5, radius);
        NWFX_FastBlurPlanarF(pout.data(), plane.data(), 7, 5, radius);
        NWFX_FastGaussianBlurPlanarF(gout.data(), plane.data(), 7, 5, radius);
        EXPECT_EQ(out, argb) << radius;
        EXPECT_EQ(pout, plane) << radius;
        EXPECT_EQ(gout, plane) << radius;
        std::vector<uint8_t> bytes = randomBytes(7 * 5, 3), bout(7 * 5, 0);
        std::vector<int> scratch(7);
        fast_blur(bytes.data(), bout.data(), 7, 5, 7, 7, 1, 1, radius, 0, scratch.data());
        EXPECT_EQ(bout, bytes) << radius;
    }
    ov::OVLogSetQuiet(wasQuiet);
}

namespace {

// Integer box mean truncated, over bytes at the given strides.
void referenceFastBlur(const std::vector<uint8_t>& src, std::vector<uint8_t>& dst, long w, long h, size_t srs,
                       size_t drs, size_t sps, size_t dps, long ry, long rx) {
    for (long y = 0; y < h; ++y)
        for (long x = 0; x < w; ++x) {
            long s = 0;
            for (long dy = -ry; dy <= ry; ++dy)
                for (long dx = -rx; dx <= rx; ++dx)
                    s += src[size_t(clampi(y + dy, h)) * srs + size_t(clampi(x + dx, w)) * sps];
            dst[size_t(y) * drs + size_t(x) * dps] = uint8_t(s / ((2 * ry + 1) * (2 * rx + 1)));
        }
}

std::vector<uint8_t> randomBytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = uint8_t(rng());
    return v;
}

}  // namespace

TEST(FastBlurBytes, MatchesTruncatingReferenceOverStrides) {
    const struct {
        long w, h;
        size_t srs, drs, sps, dps;
        long ry, rx;
    } cases[] = {
        {1, 1, 1, 1, 1, 1, 3, 3},      {9, 1, 9, 9, 1, 1, 0, 2},         {1, 9, 1, 1, 1, 1, 2, 0},
        {13, 7, 16, 13, 1, 1, 1, 4},   {13, 7, 52, 30, 4, 2, 3, 1},  // one channel of an ARGB image
        {50, 90, 50, 50, 1, 1, 20, 7}, {30, 40, 120, 120, 4, 4, 60, 50},
    };
    for (const auto& c : cases) {
        auto src = randomBytes(c.srs * size_t(c.h), unsigned(c.w * 31 + c.h));
        std::vector<uint8_t> got(c.drs * size_t(c.h), 0xAB), want = got;
        std::vector<int> scratch(size_t(c.w));
        fast_blur(src.data(), got.data(), int(c.w), int(c.h), int(c.srs), int(c.drs), int(c.sps), int(c.dps), int(c.ry),
                  int(c.rx), scratch.data());
        referenceFastBlur(src, want, c.w, c.h, c.srs, c.drs, c.sps, c.dps, c.ry, c.rx);
        EXPECT_EQ(got, want) << c.w << "x" << c.h << " strides " << c.sps << "/" << c.dps << " radii " << c.ry << ","
                             << c.rx;
    }
}

TEST(FastBlurBytes, ConstantsAndTruncation) {
    std::vector<int> scratch(5);
    std::vector<uint8_t> constant(5 * 4, 77), out(5 * 4);
    fast_blur(constant.data(), out.data(), 5, 4, 5, 5, 1, 1, 2, 2, scratch.data());
    EXPECT_EQ(out, constant);
    // Truncation: a window mean of 254.8 (four 255s and one 254) is stored as 254.
    std::vector<uint8_t> row = {255, 255, 254, 255, 255}, r(5);
    fast_blur(row.data(), r.data(), 5, 1, 5, 5, 1, 1, 0, 2, scratch.data());
    EXPECT_EQ(r[2], 254);
}

TEST(FastBlurBytes, ArgbWrapperLeavesAlphaAndMatchesThreeChannelPasses) {
    for (auto [w, h, ry, rx] : {std::tuple{1, 1, 2, 2}, std::tuple{7, 5, 1, 3}, std::tuple{64, 80, 9, 25}}) {
        const size_t srs = size_t(w) * 4 + 8, drs = size_t(w) * 4 + 4;
        auto src = randomBytes(srs * size_t(h), 17);
        std::vector<uint8_t> got(drs * size_t(h), 0xAB), want = got;
        fast_blur_argb(src.data(), got.data(), w, h, int(srs), int(drs), ry, rx);
        for (int c = 1; c <= 3; ++c) {
            std::vector<uint8_t> shiftedSrc(src.begin() + c, src.end()), shifted(want.begin() + c, want.end());
            referenceFastBlur(shiftedSrc, shifted, w, h, srs, drs, 4, 4, ry, rx);
            std::copy(shifted.begin(), shifted.end(), want.begin() + c);
        }
        EXPECT_EQ(got, want) << w << "x" << h;
        for (long y = 0; y < h; ++y)
            for (long x = 0; x < w; ++x) ASSERT_EQ(got[size_t(y) * drs + size_t(x) * 4], 0xAB) << "alpha written";
    }
}

namespace {

// The 8-bit box blur as specified: quantise (clamp, round half up), k by k mean rounded half up, A = 255, back
// to v / 255.
std::vector<float> referenceBoxBlur8(const std::vector<float>& src, long w, long h, int size) {
    const long k = size % 2 ? size : size + 1, r = k / 2;
    std::vector<uint8_t> q(src.size());
    for (size_t i = 0; i < src.size(); ++i) {
        const float v = std::clamp(src[i] * 255.0f, 0.0f, 255.0f);
        q[i] = uint8_t(std::floor(double(v)) + (v - std::floor(v) >= 0.5f ? 1 : 0));
    }
    std::vector<float> out(src.size());
    for (long y = 0; y < h; ++y)
        for (long x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c) {
                long s = 0;
                for (long dy = -r; dy <= r; ++dy)
                    for (long dx = -r; dx <= r; ++dx)
                        s += q[size_t((clampi(y + dy, h) * w + clampi(x + dx, w)) * 4 + c)];
                const long mean = (s + k * k / 2) / (k * k);
                out[size_t((y * w + x) * 4 + c)] = c == 0 ? 1.0f : float(mean) / 255.0f;
            }
    return out;
}

}  // namespace

TEST(BoxBlur8, MatchesQuantisedReference) {
    // Both forms of the row pass (128-bit and 256-bit lanes), on one thread and on all.
    const struct {
        long w, h;
        int size;
    } cases[] = {{1, 1, 3},   {1, 8, 5},    {8, 1, 4},  {15, 11, 2}, {15, 11, 3},
                 {33, 70, 9}, {20, 13, 41}, {17, 5, 1}, {3, 40, 7},  {70, 9, 141}};
    for (const bool wide : {true, false}) {
        const ov::OVWideLanesGuard lanes(wide);
        for (const auto& c : cases) {
            auto src = makeImage(Pattern::Random, size_t(c.w), size_t(c.h), 4, 19);
            src[1] = -0.5f;  // out-of-range values clamp
            src[2] = 3.0f;
            std::vector<float> dst(src.size(), -1.0f), single(src.size(), -1.0f);
            NWFX_BoxBlur_ARGBFFFF(dst.data(), src.data(), int(c.w), int(c.h), c.size);
            runSingleThreaded([&] { NWFX_BoxBlur_ARGBFFFF(single.data(), src.data(), int(c.w), int(c.h), c.size); });
            const auto want = referenceBoxBlur8(src, c.w, c.h, c.size);
            EXPECT_EQ(dst, want) << (wide ? "wide " : "narrow ") << c.w << "x" << c.h << " size " << c.size;
            EXPECT_EQ(single, want) << (wide ? "wide " : "narrow ") << c.w << "x" << c.h << " size " << c.size;
        }
    }
}

// The means are divided and go back to floats without an integer division: a window of one byte value (its sum
// an exact multiple of the window) must still give that byte, as float(byte) / 255 exactly, for every byte and
// window size.
TEST(BoxBlur8, EveryByteComesBackAsItsQuotientBy255) {
    for (const bool wide : {true, false}) {
        const ov::OVWideLanesGuard lanes(wide);
        for (const int size : {1, 3, 101, 2047}) {
            for (size_t v = 0; v < 256; ++v) {
                // A single pixel: the window holds only copies of it.
                const float value = float(v) / 255.0f;
                std::vector<float> one = {value, value, value, value}, out(4);
                NWFX_BoxBlur_ARGBFFFF(out.data(), one.data(), 1, 1, size);
                ASSERT_EQ(out[0], 1.0f) << v;
                for (size_t c = 1; c < 4; ++c)
                    ASSERT_EQ(out[c], float(v) / 255.0f) << v << " size " << size << (wide ? " wide" : "");
            }
        }
    }
}

TEST(BoxBlur8, EqualsTheFourImageOperationsInTurn) {
    // Float to bytes, box convolution with edges extended, A set to 255, bytes back to floats: the fused pass
    // must give the same bits. The widest case keeps too large a window to hold its rows and converts each row
    // twice instead.
    using namespace ov::vimage;
    const struct {
        size_t w, h;
        int size;
    } cases[] = {{33, 70, 9}, {20, 13, 41}, {2100, 3, 1001}};
    for (const auto& c : cases) {
        auto src = makeImage(Pattern::Random, c.w, c.h, 4, 29);
        src[5] = 7.0f;
        src[6] = -1.0f;
        std::vector<float> fused(src.size()), steps(src.size());
        NWFX_BoxBlur_ARGBFFFF(fused.data(), src.data(), int(c.w), int(c.h), c.size);
        const uint32_t k = uint32_t(c.size % 2 ? c.size : c.size + 1);
        std::vector<uint8_t> a(src.size()), b(src.size());
        Buffer floats{src.data(), c.h, c.w * 4, c.w * 16}, bytesA{a.data(), c.h, c.w * 4, c.w * 4};
        ASSERT_EQ(ConvertPlanarFtoPlanar8(&floats, &bytesA, 1.0f, 0.0f, kNoFlags), kNoError);
        Buffer argbA{a.data(), c.h, c.w, c.w * 4}, argbB{b.data(), c.h, c.w, c.w * 4};
        ASSERT_EQ(BoxConvolveARGB8888(&argbA, &argbB, nullptr, 0, 0, k, k, nullptr, kEdgeExtend), kNoError);
        ASSERT_EQ(OverwriteChannelsWithScalarARGB8888(255, &argbB, &argbB, kChannelA, kNoFlags), kNoError);
        Buffer bytesB{b.data(), c.h, c.w * 4, c.w * 4}, out{steps.data(), c.h, c.w * 4, c.w * 16};
        ASSERT_EQ(ConvertPlanar8toPlanarF(&bytesB, &out, 1.0f, 0.0f, kNoFlags), kNoError);
        EXPECT_EQ(fused, steps) << c.w << "x" << c.h << " size " << c.size;
    }
}

TEST(BoxBlur8, SizeZeroCopiesAndEvenSizesRoundUp) {
    auto src = makeImage(Pattern::Random, 9, 7, 4, 23);
    std::vector<float> zero(src.size()), two(src.size()), three(src.size());
    for (int size : {0, -4, 32767, 2147483647}) {
        const bool wasQuiet = ov::OVLogSetQuiet(true);
        std::fill(zero.begin(), zero.end(), -1.0f);
        NWFX_BoxBlur_ARGBFFFF(zero.data(), src.data(), 9, 7, size);
        EXPECT_EQ(zero, src) << "size " << size;
        ov::OVLogSetQuiet(wasQuiet);
    }
    NWFX_BoxBlur_ARGBFFFF(two.data(), src.data(), 9, 7, 2);
    NWFX_BoxBlur_ARGBFFFF(three.data(), src.data(), 9, 7, 3);
    EXPECT_EQ(two, three);
    for (size_t i = 0; i < two.size(); ++i) {
        if (i % 4 == 0) {
            ASSERT_EQ(two[i], 1.0f);
        }
        const float steps = two[i] * 255.0f;
        ASSERT_EQ(steps, std::round(steps)) << "not a multiple of 1/255 at " << i;
    }
}
