// Tests of the self-guided filter against the step-by-step form built on the library's box means, its tile and
// thread independence, degenerate lanes and radii, and allocation failure.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <tbb/task_arena.h>

#include "edge_fixtures.h"
#include "filters/boxblur.h"
#include "filters/guided.h"

namespace {

// The filter as a sequence of whole-image steps: box means through the library's box blurs, every pixel step
// written out, a and b kept as planes.
std::vector<float> stepByStep(const std::vector<float>& I, int w, int h, int lanes, float radius, float eps) {
    const int r = int(radius);
    const size_t n = I.size();
    auto mean = [&](const std::vector<float>& p) {
        std::vector<float> out(n), in = p;
        if (lanes == 4) NWFX_FastBlurARGBFFFF(out.data(), in.data(), w, h, r);
        else NWFX_FastBlurPlanarF(out.data(), in.data(), w, h, r);
        return out;
    };
    std::vector<float> T(n);
    for (size_t i = 0; i < n; ++i) T[i] = I[i] * I[i];
    const auto meanI = mean(I), meanIp = mean(T), meanII = mean(T);
    std::vector<float> a(n), b(n);
    for (size_t i = 0; i < n; ++i) {
        const float e2 = (lanes == 4 && i % 4 == 0) ? 0.0f : eps * eps;
        const float cov = meanIp[i] - meanI[i] * meanI[i];
        const float var = meanII[i] - meanI[i] * meanI[i];
        a[i] = var + e2 == 0.0f ? 0.0f : cov / (var + e2);
        b[i] = meanI[i] - a[i] * meanI[i];
    }
    const auto meanA = mean(a), meanB = mean(b);
    std::vector<float> out(n);
    for (size_t i = 0; i < n; ++i) out[i] = meanA[i] * I[i] + meanB[i];
    return out;
}

std::vector<float> guided(const std::vector<float>& src, uint64_t w, uint64_t h, int lanes, float radius, float eps) {
    std::vector<float> dst(src.size(), -7.0f);
    if (lanes == 4) guided_filter_argb(src.data(), dst.data(), w, h, radius, eps);
    else guided_filter_gray(src.data(), dst.data(), w, h, radius, eps);
    return dst;
}

void expectNear(const std::vector<float>& got, const std::vector<float>& want, float tol) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], want[i], tol) << "at " << i;
}

TEST(GuidedReference, MatchesTheStepByStepFormOnBothLayouts) {
    struct Case {
        int w, h;
        float radius, eps;
    };
    const Case cases[] = {{1, 1, 3.0f, 0.1f},    {1, 9, 2.0f, 0.1f},    {13, 1, 1.0f, 0.2f},   {7, 5, 0.0f, 0.1f},
                          {33, 21, 2.9f, 0.05f}, {64, 40, 5.0f, 0.04f}, {31, 19, 40.0f, 0.1f}, {97, 61, 12.0f, 0.3f}};
    for (int lanes : {4, 1}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << lanes << " lanes " << c.w << "x" << c.h << " r " << c.radius);
            const auto src = edgetest::randomPlane(size_t(c.w) * c.h * lanes, uint32_t(c.w + 100 * c.h + lanes));
            expectNear(guided(src, c.w, c.h, lanes, c.radius, c.eps), stepByStep(src, c.w, c.h, lanes, c.radius, c.eps),
                       2e-6f);
        }
    }
}

TEST(GuidedReference, FractionalRadiusIsTruncatedAndTheSourceIsLeftAlone) {
    const auto src = edgetest::randomPlane(29 * 17 * 4, 5);
    const auto copy = src;
    EXPECT_EQ(guided(src, 29, 17, 4, 2.9f, 0.1f), guided(src, 29, 17, 4, 2.0f, 0.1f));
    EXPECT_EQ(src, copy);
}

// Tiles of any size agree to within float rounding of the double box sums; the thread count changes nothing.
TEST(GuidedSchedule, TilesAndThreadsDoNotChangeTheResult) {
    const uint64_t w = 120, h = 70;
    const auto src = edgetest::randomPlane(w * h * 4, 12);
    for (float radius : {1.0f, 6.0f, 25.0f}) {
        SCOPED_TRACE(radius);
        const auto whole = guided(src, w, h, 4, radius, 0.1f);
        std::vector<float> serial(src.size());
        tbb::task_arena(1).execute([&] { serial = guided(src, w, h, 4, radius, 0.1f); });
        EXPECT_EQ(serial, whole);
        for (auto tile : {std::pair<size_t, size_t>{3, 2}, {7, 5}, {32, 120}, {70, 11}}) {
            if (tile.first * tile.second < 10 && radius > 6.0f) continue;  // thousands of tiles, each mostly halo
            edgetest::ScopedSchedule schedule({0, 0, tile.first, tile.second});
            expectNear(guided(src, w, h, 4, radius, 0.1f), whole, 1e-6f);
        }
    }
}

// A constant lane has no variance: R, G and B come back as the constant, and lane A (no epsilon, 0 / 0 in the
// plain form) too; eps 0 on a flat gray plane likewise.
TEST(GuidedDegenerate, ConstantLanesComeBackAsTheirConstant) {
    const uint64_t w = 23, h = 14;
    std::vector<float> argb(w * h * 4);
    for (size_t i = 0; i < w * h; ++i) {
        argb[i * 4 + 0] = 0.8f;
        argb[i * 4 + 1] = 0.1f;
        argb[i * 4 + 2] = 0.5f;
        argb[i * 4 + 3] = 1.0f;
    }
    const auto out = guided(argb, w, h, 4, 4.0f, 0.1f);
    for (size_t i = 0; i < out.size(); ++i) ASSERT_NEAR(out[i], argb[i], 1e-6f) << i;

    const std::vector<float> flat(w * h, 0.37f);
    for (float eps : {0.0f, 0.1f})
        for (float v : guided(flat, w, h, 1, 3.0f, eps)) ASSERT_NEAR(v, 0.37f, 1e-6f) << eps;
}

// A radius below 1, negative or not a number is a radius of 0: every window is one pixel and the output is the
// input exactly, whatever epsilon.
TEST(GuidedDegenerate, RadiusZeroNegativeOrNaNReturnsTheInput) {
    const auto src = edgetest::randomPlane(17 * 11 * 4, 9);
    for (float radius : {0.0f, 0.7f, -4.0f, std::numeric_limits<float>::quiet_NaN()})
        for (float eps : {0.0f, 0.2f}) EXPECT_EQ(guided(src, 17, 11, 4, radius, eps), src) << radius << " " << eps;
}

// A radius far beyond the image makes every window mostly repeated edge pixels; the sums count the repeats
// instead of adding them, so the call stays quick and the results finite.
TEST(GuidedDegenerate, HugeRadiusStaysFinite) {
    const auto src = edgetest::randomPlane(9 * 7 * 4, 10);
    for (float radius : {1e6f, 3e9f, std::numeric_limits<float>::infinity()})
        for (float v : guided(src, 9, 7, 4, radius, 0.1f)) ASSERT_TRUE(std::isfinite(v)) << radius;
    const auto a = guided(src, 9, 7, 4, 500.0f, 0.1f);
    expectNear(a, stepByStep(src, 9, 7, 4, 500.0f, 0.1f), 2e-6f);
}

// The row-stretch form: every output pixel is handed over exactly once, already final, so a step applied in the
// hand-over equals that step after the whole filter; on tiles that do not divide the image and on one thread.
TEST(GuidedRowsDone, EachPixelHandedOverOnceWithItsFinalValue) {
    const uint64_t w = 61, h = 37;
    const auto src = edgetest::randomPlane(w * h * 4, 5);
    const auto plain = guided(src, w, h, 4, 4.0f, 0.1f);
    std::vector<float> want(plain.size());
    for (size_t i = 0; i < want.size(); ++i) want[i] = 2.0f * plain[i] - src[i];
    for (auto tile : {std::pair<size_t, size_t>{0, 0}, {23, 17}, {61, 1}}) {
        SCOPED_TRACE(testing::Message() << "tile " << tile.first << "x" << tile.second);
        edgetest::ScopedSchedule schedule({0, 0, tile.first, tile.second});
        const auto base = guided(src, w, h, 4, 4.0f, 0.1f);
        for (int threads : {0, 1}) {
            std::vector<float> dst(src.size(), -7.0f);
            std::vector<std::atomic<int>> seen(w * h);
            std::atomic<bool> early{false};
            auto run = [&] {
                ov::guidedFilterArgbRows(src.data(), dst.data(), w, h, 4.0f, 0.1f,
                                         [&](uint64_t y, uint64_t x0, uint64_t x1) {
                                             for (uint64_t i = (y * w + x0) * 4; i < (y * w + x1) * 4; ++i) {
                                                 if (dst[i] != base[i]) early = true;
                                                 dst[i] = 2.0f * dst[i] - src[i];
                                             }
                                             for (uint64_t x = x0; x < x1; ++x) ++seen[y * w + x];
                                         });
            };
            if (threads == 1) tbb::task_arena(1).execute(run);
            else run();
            EXPECT_FALSE(early);
            for (const auto& n : seen) ASSERT_EQ(n.load(), 1);
            expectNear(dst, want, 1e-6f);
            if (tile.first == 0) {
                EXPECT_EQ(dst, want);
            }
        }
    }
}

TEST(GuidedFailure, UnallocatableScratchLeavesACopyAndLogsOnce) {
    const auto src = edgetest::randomPlane(40 * 30 * 4, 3);
    edgetest::LogCounter log;
    edgetest::ScopedScratchLimit limit(256);
    EXPECT_EQ(guided(src, 40, 30, 4, 5.0f, 0.1f), src);
    EXPECT_EQ(log.lines(), 1u);
    // The row-stretch form hands over every row of the copy whole.
    std::vector<float> dst(src.size(), -7.0f);
    std::vector<std::atomic<int>> seen(30);
    ov::guidedFilterArgbRows(src.data(), dst.data(), 40, 30, 5.0f, 0.1f, [&](uint64_t y, uint64_t x0, uint64_t x1) {
        if (x0 == 0 && x1 == 40) ++seen[y];
        for (uint64_t i = y * 160 + x0 * 4; i < y * 160 + x1 * 4; ++i) dst[i] += 1.0f;
    });
    for (size_t i = 0; i < src.size(); ++i) ASSERT_EQ(dst[i], src[i] + 1.0f) << "at " << i;
    for (const auto& n : seen) EXPECT_EQ(n.load(), 1);
}

}  // namespace
