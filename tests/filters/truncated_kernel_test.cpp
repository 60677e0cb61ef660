// Tests of the truncated-kernel bilateral filter against a plain whole-grid reference, its grid sizes, the
// band and thread independence of its schedule, and its refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include <tbb/task_arena.h>

#include "edge_fixtures.h"
#include "filters/truncated_kernel.h"

namespace {

// The filter written the obvious way: one whole grid, serial build in image order, six passes over every
// interior cell, trilinear result.
std::vector<float> referenceFilter(const std::vector<float>& in, uint64_t w, uint64_t h, float ss, float sr) {
    auto clean = [](float v) { return std::isfinite(v) ? v : 0.0f; };
    float emin = clean(in[0]), emax = emin;
    for (float v : in) {
        emin = std::min(emin, clean(v));
        emax = std::max(emax, clean(v));
    }
    const float is = 1.0f / ss, ir = 1.0f / sr;
    const uint64_t gx = uint64_t(float(w - 1) / ss) + 5, gy = uint64_t(float(h - 1) / ss) + 5,
                   gz = uint64_t((emax - emin) / sr) + 5;
    struct P {
        float v = 0, n = 0;
    };
    std::vector<P> grid(gx * gy * gz), buf(grid.size());
    auto at = [&](std::vector<P>& g, uint64_t i, uint64_t j, uint64_t k) -> P& { return g[(i * gy + j) * gz + k]; };
    for (uint64_t y = 0; y < h; ++y)
        for (uint64_t x = 0; x < w; ++x) {
            const float e = clean(in[y * w + x]);
            const uint64_t i = uint64_t(std::floor(float(x) * is + 0.5f)) + 2;
            const uint64_t j = uint64_t(std::floor(float(y) * is + 0.5f)) + 2;
            P& c = at(grid, i, j, uint64_t(std::floor((e - emin) * ir + 0.5f)) + 2);
            c.v += e;
            c.n += 1.0f;
        }
    for (int axis = 0; axis < 3; ++axis)
        for (int pass = 0; pass < 2; ++pass) {
            std::swap(grid, buf);
            for (uint64_t i = 1; i + 1 < gx; ++i)
                for (uint64_t j = 1; j + 1 < gy; ++j)
                    for (uint64_t k = 1; k + 1 < gz; ++k) {
                        const uint64_t di = axis == 0, dj = axis == 1, dk = axis == 2;
                        const P& c = at(buf, i, j, k);
                        const P& m = at(buf, i - di, j - dj, k - dk);
                        const P& p = at(buf, i + di, j + dj, k + dk);
                        at(grid, i, j, k) = P{((c.v + c.v) + (m.v + p.v)) * 0.25f, ((c.n + c.n) + (m.n + p.n)) * 0.25f};
                    }
        }
    std::vector<float> out(in.size());
    auto split = [](float p, uint64_t size, uint64_t& lo, uint64_t& hi, float& f) {
        lo = std::min<uint64_t>(uint64_t(std::floor(p)), size - 1);
        hi = std::min<uint64_t>(lo + 1, size - 1);
        f = p - float(lo);
    };
    for (uint64_t y = 0; y < h; ++y)
        for (uint64_t x = 0; x < w; ++x) {
            uint64_t l[3], u[3];
            float f[3];
            split(float(x) * is + 2.0f, gx, l[0], u[0], f[0]);
            split(float(y) * is + 2.0f, gy, l[1], u[1], f[1]);
            split((clean(in[y * w + x]) - emin) * ir + 2.0f, gz, l[2], u[2], f[2]);
            float V = 0, W = 0;
            for (int c = 0; c < 8; ++c) {
                const int a = c & 1, b = (c >> 1) & 1, d = c >> 2;
                const float wt = ((a ? f[0] : 1 - f[0]) * (b ? f[1] : 1 - f[1])) * (d ? f[2] : 1 - f[2]);
                const P& cell = at(grid, a ? u[0] : l[0], b ? u[1] : l[1], d ? u[2] : l[2]);
                V += wt * cell.v;
                W += wt * cell.n;
            }
            out[y * w + x] = std::min(1.0f, std::max(0.0f, V / W));
        }
    return out;
}

std::vector<float> filtered(const std::vector<float>& in, uint64_t w, uint64_t h, float ss, float sr) {
    std::vector<float> out(in.size(), -1.0f);
    truncated_kernel_bf_gray(in.data(), out.data(), w, h, ss, sr);
    return out;
}

// The value range is that of the values read as 0 when not finite, wherever the extremes and the odd values lie
// (first value, groups of many values, the last few).
TEST(TruncatedKernelGrid, ValueRangeSkipsValuesThatAreNotFinite) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    for (uint64_t n : {uint64_t(5), uint64_t(37), uint64_t(100), uint64_t(301)})
        for (uint64_t at : {uint64_t(0), n / 2, n - 1}) {
            SCOPED_TRACE(testing::Message() << n << " values, extremes at " << at);
            std::vector<float> in(n);
            for (uint64_t i = 0; i < n; ++i) in[i] = 0.3f + 0.001f * float(i % 17);
            in[at] = 0.9f;
            in[(at + 1) % n] = 0.05f;
            in[(at + 2) % n] = (at & 1) ? -inf : inf;
            in[(at + 3) % n] = nan;
            float lo = 1, hi = 0;
            for (float v : in)
                lo = std::min(lo, std::isfinite(v) ? v : 0.0f), hi = std::max(hi, std::isfinite(v) ? v : 0.0f);
            std::vector<float> out(n);
            ov::Image_filter_truncated<float, float, float> f(in.data(), in.data(), n, 1, 2.0f, 0.1f, out.data());
            EXPECT_EQ(f.edge_minimum(), lo);
            EXPECT_EQ(f.edge_maximum(), hi);
        }
}

TEST(TruncatedKernelGrid, SizesFollowTheTruncatedQuotientsPlusFive) {
    struct Case {
        uint64_t w, h;
        float ss, sr;
        uint64_t gx, gy, gz;
    };
    const Case cases[] = {
        {100, 1, 4.0f, 0.1f, 29, 5, 5},  // floor(99 / 4) + 5; one row; constant plane: range 0
        {1, 7, 4.0f, 0.1f, 5, 6, 5},  // one pixel wide gives 5 cells across
        {9, 9, 0.5f, 0.25f, 21, 21, 0},  // gz from the ramp below: floor(0.8 / 0.25) + 5 = 8
    };
    for (const Case& c : cases) {
        std::vector<float> in(c.w * c.h, 0.4f);
        if (c.gz == 0)
            for (size_t i = 0; i < in.size(); ++i) in[i] = 0.1f + 0.8f * float(i) / float(in.size() - 1);
        std::vector<float> out(in.size());
        ov::Image_filter_truncated<float, float, float> f(in.data(), in.data(), c.w, c.h, c.ss, c.sr, out.data());
        EXPECT_EQ(f.grid_size_x(), c.gx);
        EXPECT_EQ(f.grid_size_y(), c.gy);
        EXPECT_EQ(f.grid_size_z(), c.gz == 0 ? 8u : c.gz);
    }
}

TEST(TruncatedKernelReference, MatchesThePlainWholeGridFilterExactly) {
    struct Case {
        uint64_t w, h;
        float ss, sr;
    };
    // Range sigmas of 0.02 and below give long value axes, where the tiles skip the empty cells.
    const Case cases[] = {{1, 1, 2.0f, 0.1f},
                          {1, 33, 1.5f, 0.1f},
                          {41, 1, 0.7f, 0.05f},
                          {7, 5, 1.0f, 0.2f},
                          {37, 23, 2.3f, 0.07f},
                          {64, 48, 8.0f, 0.1f},
                          {129, 65, 0.9f, 0.3f},
                          {37, 23, 2.3f, 0.02f},
                          {80, 61, 3.0f, 0.005f},
                          {5, 70, 1.0f, 0.01f},
                          // The tonal-contrast effect's settings at ordinary slider values: odd value axes and tile
                          // heights end a grid pass's lines in the scalar tail (its neighbour index wrapped there).
                          {31, 17, 3.0f, 0.045f},
                          {45, 29, 9.0f, 0.06f},
                          {33, 3, 2.0f, 0.15f},
                          {27, 9, 4.0f, 0.11f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " ss " << c.ss << " sr " << c.sr);
        const auto in = edgetest::randomPlane(c.w * c.h, uint32_t(c.w * 31 + c.h));
        EXPECT_EQ(filtered(in, c.w, c.h, c.ss, c.sr), referenceFilter(in, c.w, c.h, c.ss, c.sr));
    }
}

// Smooth planes send long runs of pixels to one cell and steps make runs end mid-column; holes of values that
// are not finite (read as 0) break runs too. Whole grid (the large sigma) and per-tile cells alike.
TEST(TruncatedKernelReference, RunsOfPixelsInOneCellMatchExactly) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Case {
        uint64_t w, h;
        float ss, sr;
    };
    const Case cases[] = {{53, 37, 2.2f, 0.1f}, {203, 9, 5.0f, 0.06f}, {120, 90, 25.0f, 0.1f}, {9, 40, 1.3f, 0.3f}};
    for (int kind = 0; kind < 3; ++kind)
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "kind " << kind << " " << c.w << "x" << c.h << " ss " << c.ss);
            std::vector<float> in(c.w * c.h);
            for (uint64_t y = 0; y < c.h; ++y)
                for (uint64_t x = 0; x < c.w; ++x) {
                    const float ramp = float(x + 2 * y) / float(c.w + 2 * c.h);
                    float v = kind == 0 ? ramp : kind == 1 ? (x / 7 + y / 5) % 3 * 0.4f + 0.01f * ramp : ramp;
                    if (kind == 2 && (x * 7 + y * 3) % 23 == 0) v = (x + y) % 3 == 0 ? nan : (x % 2 ? inf : -inf);
                    in[y * c.w + x] = v;
                }
            EXPECT_EQ(filtered(in, c.w, c.h, c.ss, c.sr), referenceFilter(in, c.w, c.h, c.ss, c.sr));
        }
}

// Tiles of any size, whether they copy from one whole grid or build their own cells, and a single thread give
// the same bits as the plain whole-grid filter, in place as well as out of place.
TEST(TruncatedKernelSchedule, ModesTilesThreadsAndInPlaceDoNotChangeTheResult) {
    const uint64_t w = 97, h = 143;
    const auto in = edgetest::randomPlane(w * h, 77);
    for (auto [ss, sr] : {std::pair{1.0f, 0.1f}, {3.7f, 0.1f}, {30.0f, 0.1f}, {2.5f, 0.01f}}) {
        SCOPED_TRACE(testing::Message() << "ss " << ss << " sr " << sr);
        const auto want = referenceFilter(in, w, h, ss, sr);
        EXPECT_EQ(filtered(in, w, h, ss, sr), want);

        std::vector<float> serial(in.size());
        const float spatial = ss, range = sr;  // clang 14 cannot capture structured bindings
        tbb::task_arena(1).execute([&] { truncated_kernel_bf_gray(in.data(), serial.data(), w, h, spatial, range); });
        EXPECT_EQ(serial, want);

        for (size_t budget : {size_t(1), size_t(1) << 30})  // per-tile cells, one whole grid
            for (size_t tile : {size_t(1), size_t(5), size_t(40)}) {
                SCOPED_TRACE(testing::Message() << "budget " << budget << " tile " << tile);
                edgetest::ScopedSchedule schedule({budget, tile, 0, 0});
                EXPECT_EQ(filtered(in, w, h, ss, sr), want);
                std::vector<float> inPlace = in;
                truncated_kernel_bf_gray(inPlace.data(), inPlace.data(), w, h, ss, sr);
                EXPECT_EQ(inPlace, want) << "in place";
            }
    }
}

// A caller that found the value range while writing the plane gets the same bits as the filter that reads it,
// values that are not finite included.
TEST(TruncatedKernelSchedule, AKnownValueRangeGivesTheSameResult) {
    const uint64_t w = 61, h = 29;
    auto in = edgetest::randomPlane(w * h, 12, -0.2f, 1.3f);
    in[7] = std::numeric_limits<float>::quiet_NaN();
    in[200] = std::numeric_limits<float>::infinity();
    float lo = 0.0f, hi = 0.0f;  // the two odd values read as 0
    for (float v : in)
        if (std::isfinite(v)) lo = std::min(lo, v), hi = std::max(hi, v);
    for (auto [ss, sr] : {std::pair{2.0f, 0.1f}, {9.0f, 0.05f}, {1.5f, 0.01f}}) {
        std::vector<float> out(in.size(), -1.0f);
        EXPECT_TRUE(ov::truncatedKernelBilateralGrayInRange(in.data(), out.data(), w, h, ss, sr, lo, hi));
        EXPECT_EQ(out, filtered(in, w, h, ss, sr)) << ss << " " << sr;
    }
}

TEST(TruncatedKernelBehaviour, ConstantPlanesComeBackUnchanged) {
    for (float c : {0.0f, 0.3f, 0.77f, 1.0f}) {
        const std::vector<float> in(45 * 31, c);
        for (float v : filtered(in, 45, 31, 2.5f, 0.1f)) ASSERT_NEAR(v, c, 1e-6f) << c;
    }
}

// Regions more than five range sigmas apart share no cells: each keeps its own value, also at the boundary.
TEST(TruncatedKernelBehaviour, StepWiderThanFiveRangeSigmasIsKept) {
    const uint64_t w = 40, h = 12;
    std::vector<float> in(w * h);
    for (uint64_t y = 0; y < h; ++y)
        for (uint64_t x = 0; x < w; ++x) in[y * w + x] = x < 17 ? 0.2f : 0.8f;
    const auto out = filtered(in, w, h, 3.0f, 0.1f);
    for (size_t i = 0; i < in.size(); ++i) ASSERT_NEAR(out[i], in[i], 1e-6f) << i;
}

TEST(TruncatedKernelBehaviour, OutputsAreClampedAndNonFiniteInputsReadAsZero) {
    const uint64_t w = 19, h = 13;
    auto in = edgetest::randomPlane(w * h, 4, -0.5f, 1.5f);
    for (float v : filtered(in, w, h, 1.5f, 0.2f)) {
        ASSERT_GE(v, 0.0f);
        ASSERT_LE(v, 1.0f);
    }
    auto zeroed = in;
    const float odd[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity()};
    for (size_t k = 0; k < 3; ++k) {
        in[k * 50 + 3] = odd[k];
        zeroed[k * 50 + 3] = 0.0f;
    }
    EXPECT_EQ(filtered(in, w, h, 1.5f, 0.2f), filtered(zeroed, w, h, 1.5f, 0.2f));
}

// Refused calls return the input unchanged and log one line; none divides by zero or sizes an endless grid.
TEST(TruncatedKernelRefusal, NonPositiveSigmasAndUnallocatableGridsLeaveTheInput) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const uint64_t w = 21, h = 17;
    const auto in = edgetest::randomPlane(w * h, 8);
    struct Case {
        float ss, sr;
        size_t limit;
    };
    const Case cases[] = {{0.0f, 0.1f, 0},  {-2.0f, 0.1f, 0}, {nan, 0.1f, 0},   {2.0f, 0.0f, 0},
                          {2.0f, -0.1f, 0}, {2.0f, nan, 0},   {1e-9f, 0.1f, 0}, {2.0f, 0.1f, 64}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "ss " << c.ss << " sr " << c.sr << " limit " << c.limit);
        edgetest::LogCounter log;
        edgetest::ScopedScratchLimit limit(c.limit);
        EXPECT_EQ(filtered(in, w, h, c.ss, c.sr), in);
        EXPECT_EQ(log.lines(), 1u);
    }
    std::vector<float> out(4, -1.0f);
    truncated_kernel_bf_gray(in.data(), out.data(), 0, 4, 2.0f, 0.1f);  // zero pixels: nothing to do
    EXPECT_EQ(out[0], -1.0f);
}

}  // namespace
