// Tests of the bilateral grid against a plain serial reference, its sizing, clamping and allocation failure, and
// the histogram median and vector scaling helpers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <tbb/task_arena.h>

#include "edge_fixtures.h"
#include "filters/bilateral_grid.h"

namespace {

// The grid written the obvious way: serial splat in pixel order, passes over whole lines, per-pixel slice.
struct RefGrid {
    int cx, cy, cz, w, h;
    float step, rstep;
    std::vector<float> g;

    float& at(int x, int y, int z) { return g[size_t(x) + size_t(cx) * (size_t(y) + size_t(cy) * size_t(z))]; }

    static int cells(float q, int lo, int hi) {
        float n = std::round(q);
        if (n < lo) n = float(lo);
        if (n > hi) n = float(hi);
        return int(n) + 1;
    }

    RefGrid(int width, int height, float ss, float sr) : w(width), h(height) {
        cx = cells(float(width) / ss, 4, 900);
        cy = cells(float(height) / ss, 4, 900);
        cz = cells(1.0f / sr, 4, 50);
        step = std::max(float(height) / float(cy - 1), float(width) / float(cx - 1));
        rstep = 1.0f / float(cz - 1);
        g.assign(size_t(cx) * cy * cz, 0.0f);
    }

    static float clampUnit(float v) { return std::isnan(v) ? 0.0f : std::min(1.0f, std::max(0.0f, v)); }

    // Base cell and fraction of a position on an axis of n cells.
    static void coord(float p, int n, int& base, float& frac) {
        p = std::max(0.0f, std::min(p, float(n - 1)));
        base = int(std::floor(std::min(p, float(n - 2))));
        frac = p - float(base);
    }

    void corners(int i, int j, float L, bool divide, int (&idx)[8][3], float (&wt)[8]) const {
        int x0, y0, z0;
        float fx, fy, fz;
        coord(divide ? float(i) / step : float(i) * (1.0f / step), cx, x0, fx);
        coord(divide ? float(j) / step : float(j) * (1.0f / step), cy, y0, fy);
        coord(divide ? L / rstep : L * (1.0f / rstep), cz, z0, fz);
        for (int k = 0; k < 8; ++k) {
            const int dx = k & 1, dy = (k >> 1) & 1, dz = k >> 2;
            idx[k][0] = x0 + dx;
            idx[k][1] = y0 + dy;
            idx[k][2] = z0 + dz;
            wt[k] = ((dx ? fx : 1.0f - fx) * (dy ? fy : 1.0f - fy)) * (dz ? fz : 1.0f - fz);
        }
    }

    void splat(const float* in) {
        const float unit = 100.0f / (step * step);
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i) {
                int idx[8][3];
                float wt[8];
                corners(i, j, clampUnit(in[j * w + i]), false, idx, wt);
                for (int k = 0; k < 8; ++k) at(idx[k][0], idx[k][1], idx[k][2]) += wt[k] * unit;
            }
    }

    // One pass along an axis: dir 0, 1, 2 for x, y, z.
    void pass(int dir) {
        const std::vector<float> u = g;
        auto get = [&](int x, int y, int z) -> float {
            if (x < 0 || y < 0 || z < 0 || x >= cx || y >= cy || z >= cz) return 0.0f;
            return u[size_t(x) + size_t(cx) * (size_t(y) + size_t(cy) * size_t(z))];
        };
        for (int z = 0; z < cz; ++z)
            for (int y = 0; y < cy; ++y)
                for (int x = 0; x < cx; ++x) {
                    auto n = [&](int d) {
                        return dir == 0 ? get(x + d, y, z) : dir == 1 ? get(x, y + d, z) : get(x, y, z + d);
                    };
                    at(x, y, z) = dir < 2 ? 0.375f * n(0) + 0.25f * (n(-1) + n(1)) + 0.0625f * (n(-2) + n(2))
                                          : 0.25f * (n(1) - n(-1)) + 0.125f * (n(2) - n(-2));
                }
    }

    void blur() {
        pass(0);
        pass(1);
        pass(2);
    }

    void slice(const float* in, float* out, float detail, bool addToOutput) {
        const float norm = (detail * rstep) * -0.04f;
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i) {
                const float L = clampUnit(in[j * w + i]);
                int idx[8][3];
                float wt[8];
                corners(i, j, L, addToOutput, idx, wt);
                float D = 0.0f;
                for (int k = 0; k < 8; ++k) D += wt[k] * at(idx[k][0], idx[k][1], idx[k][2]);
                out[j * w + i] = std::max(0.0f, (addToOutput ? out[j * w + i] : L) + norm * D);
            }
    }
};

std::vector<float> referenceGray(const std::vector<float>& in, int w, int h, float ss, float sr) {
    RefGrid g(w, h, ss, sr);
    g.splat(in.data());
    g.blur();
    std::vector<float> out(in.size());
    g.slice(in.data(), out.data(), -1.0f, false);
    return out;
}

TEST(BilateralGridSize, CellsAndStepsFollowTheRoundedClampedQuotients) {
    struct Case {
        int w, h;
        float ss, sr;
        int cx, cy, cz;
        float step;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {3, 3, 1.0f, 0.1f, 5, 5, 11, 0.75f},  // 3 cells raised to the minimum of 5; 1 / 0.1 = 10, plus one
        {3, 3, 1.0f, 0.01f, 5, 5, 51, 0.75f},  // 100 clamped to 50
        {3, 3, 1.0f, 0.5f, 5, 5, 5, 0.75f},
        {1000, 450, 1.0f, 0.1f, 901, 451, 11, 1000.0f / 900.0f},
        {50, 20, 2.5f, 0.1f, 21, 9, 11, 2.5f},  // 20 and 8 cells plus one
        {50, 20, 0.0f, 0.0f, 901, 901, 51, 50.0f / 900.0f},  // sigma 0: infinite quotients clamp to the maximum
        {50, 20, -3.0f, -1.0f, 5, 5, 5, 12.5f},  // negative quotients clamp to the minimum
        {50, 20, nan, nan, 5, 5, 5, 12.5f},
    };
    for (const Case& c : cases) {
        dt_bilateral_t* b = dt_bilateral_init(c.w, c.h, c.ss, c.sr);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->cells_x, c.cx) << c.w << "x" << c.h << " " << c.ss;
        EXPECT_EQ(b->cells_y, c.cy) << c.w << "x" << c.h << " " << c.ss;
        EXPECT_EQ(b->cells_z, c.cz) << c.sr;
        EXPECT_FLOAT_EQ(b->spatial_step, c.step);
        EXPECT_FLOAT_EQ(b->range_step, 1.0f / float(c.cz - 1));
        const size_t n = size_t(b->cells_x) * b->cells_y * b->cells_z;
        for (size_t i = 0; i < std::min<size_t>(n, 100000); ++i) ASSERT_EQ(b->grid[i], 0.0f);
        dt_bilateral_free(b);
    }
    EXPECT_EQ(dt_bilateral_init(-1, 5, 1.0f, 0.1f), nullptr);
    dt_bilateral_free(nullptr);  // ignored
}

TEST(BilateralGridSize, MemoryEstimateCountsValuesUpTo100) {
    EXPECT_EQ(dt_bilateral_memory_use(3, 3, 1.0f, 0.1f), uint64_t(4 * 5 * 5 * 51));
    EXPECT_EQ(dt_bilateral_singlebuffer_size(3, 3, 1.0f, 0.1f), uint64_t(4 * 5 * 5 * 51));
    EXPECT_EQ(dt_bilateral_memory_use(1000, 450, 1.0f, 10.0f), uint64_t(4) * 901 * 451 * 11);
}

// Every stage against the serial reference, bit for bit: the parallel splat gives each cell the same additions
// in the same order, and the passes and slice use the same expressions.
TEST(BilateralGridReference, StagesMatchThePlainSerialGridExactly) {
    struct Case {
        int w, h;
        float ss, sr;
    };
    const Case cases[] = {{1, 1, 1.0f, 0.1f},  {7, 5, 1.0f, 0.1f},     {37, 23, 2.3f, 0.07f}, {1, 40, 0.8f, 0.2f},
                          {53, 1, 3.0f, 0.1f}, {1000, 3, 1.0f, 0.05f}, {130, 61, 5.0f, 0.5f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " ss " << c.ss << " sr " << c.sr);
        const auto in = edgetest::randomPlane(size_t(c.w) * c.h, 7 + c.w, -0.1f, 1.1f);
        RefGrid ref(c.w, c.h, c.ss, c.sr);
        dt_bilateral_t* b = dt_bilateral_init(c.w, c.h, c.ss, c.sr);
        ASSERT_NE(b, nullptr);
        ASSERT_EQ(b->cells_x, ref.cx);
        ASSERT_EQ(b->cells_y, ref.cy);
        ASSERT_EQ(b->cells_z, ref.cz);
        const size_t cells = ref.g.size();

        ref.splat(in.data());
        dt_bilateral_splat(b, in.data());
        ASSERT_EQ(0, std::memcmp(ref.g.data(), b->grid, cells * sizeof(float))) << "splat";

        ref.blur();
        dt_bilateral_blur(b);
        ASSERT_EQ(0, std::memcmp(ref.g.data(), b->grid, cells * sizeof(float))) << "blur";

        for (float detail : {-1.0f, 0.5f}) {
            std::vector<float> want(in.size()), got(in.size());
            ref.slice(in.data(), want.data(), detail, false);
            dt_bilateral_slice(b, in.data(), got.data(), detail);
            EXPECT_EQ(want, got) << "slice, detail " << detail;

            std::vector<float> wantAdd = edgetest::randomPlane(in.size(), 3), gotAdd = wantAdd;
            ref.slice(in.data(), wantAdd.data(), detail, true);
            dt_bilateral_slice_to_output(b, in.data(), gotAdd.data(), detail);
            EXPECT_EQ(wantAdd, gotAdd) << "slice to output, detail " << detail;
        }
        dt_bilateral_free(b);
    }
}

TEST(BilateralGridGray, MatchesReferenceInPlaceAndOnOneThread) {
    const int w = 97, h = 45;
    const auto in = edgetest::randomPlane(size_t(w) * h, 11);
    const auto want = referenceGray(in, w, h, 1.7f, 0.1f);
    std::vector<float> out(in.size());
    dt_bilateral_gray(in.data(), out.data(), w, h, 1.7f, 0.1f);
    EXPECT_EQ(out, want);

    std::vector<float> inPlace = in;
    dt_bilateral_gray(inPlace.data(), inPlace.data(), w, h, 1.7f, 0.1f);
    EXPECT_EQ(inPlace, want);

    std::vector<float> serial(in.size());
    tbb::task_arena(1).execute([&] { dt_bilateral_gray(in.data(), serial.data(), w, h, 1.7f, 0.1f); });
    EXPECT_EQ(serial, want);
}

// A constant on a cell of the value axis has a zero derivative there: the plane comes back unchanged.
TEST(BilateralGridGray, ConstantOnTheValueLatticeIsUnchangedAndOutputsAreNeverNegative) {
    for (float c : {0.0f, 0.25f, 0.5f, 1.0f}) {
        std::vector<float> in(31 * 9, c), out(in.size());
        dt_bilateral_gray(in.data(), out.data(), 31, 9, 2.0f, 0.25f);
        EXPECT_EQ(out, in) << c;
    }
    const auto in = edgetest::randomPlane(64 * 64, 5, -0.5f, 0.2f);
    std::vector<float> out(in.size());
    dt_bilateral_gray(in.data(), out.data(), 64, 64, 1.0f, 0.1f);
    for (float v : out) ASSERT_GE(v, 0.0f);
}

// Out-of-range and NaN inputs are placed on the grid as clamped values (NaN as 0) and never address cells outside
// it; the result equals that of the clamped plane.
TEST(BilateralGridGray, OutOfRangeAndNaNInputsActAsClampedValues) {
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    const int w = 23, h = 19;
    auto in = edgetest::randomPlane(size_t(w) * h, 21);
    std::vector<float> clamped = in;
    const std::pair<size_t, float> odd[] = {{0, nan}, {5, 7.5f}, {40, -3.0f}, {100, inf}, {101, -inf}, {436, nan}};
    const float clampedValue[] = {0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 0.0f};
    for (size_t k = 0; k < std::size(odd); ++k) {
        in[odd[k].first] = odd[k].second;
        clamped[odd[k].first] = clampedValue[k];
    }
    std::vector<float> got(in.size()), want(in.size());
    dt_bilateral_gray(in.data(), got.data(), w, h, 1.0f, 0.1f);
    dt_bilateral_gray(clamped.data(), want.data(), w, h, 1.0f, 0.1f);
    EXPECT_EQ(got, want);
}

TEST(BilateralGridGray, GridThatCannotBeAllocatedLeavesACopyAndLogsOnce) {
    const int w = 40, h = 30;
    const auto in = edgetest::randomPlane(size_t(w) * h, 2);
    std::vector<float> out(in.size(), -1.0f);
    edgetest::LogCounter log;
    {
        edgetest::ScopedScratchLimit limit(1024);  // far below the 41 x 31 x 11 cells this plane needs
        EXPECT_EQ(dt_bilateral_init(w, h, 1.0f, 0.1f), nullptr);
        dt_bilateral_gray(in.data(), out.data(), w, h, 1.0f, 0.1f);
    }
    EXPECT_EQ(out, in);
    EXPECT_EQ(log.lines(), 1u);
}

// The blur keeps a few grid rows aside to work in parallel chunks; without memory for them it works in one chunk
// and gives the same grid.
TEST(BilateralGridGray, BlurWithoutScratchGivesTheSameGrid) {
    const int w = 300, h = 200;
    const auto in = edgetest::randomPlane(size_t(w) * h, 8);
    dt_bilateral_t* a = dt_bilateral_init(w, h, 0.5f, 0.1f);
    dt_bilateral_t* b = dt_bilateral_init(w, h, 0.5f, 0.1f);
    ASSERT_TRUE(a && b);
    dt_bilateral_splat(a, in.data());
    dt_bilateral_splat(b, in.data());
    dt_bilateral_blur(a);
    {
        edgetest::ScopedScratchLimit limit(1024);
        dt_bilateral_blur(b);
    }
    const size_t cells = size_t(a->cells_x) * a->cells_y * a->cells_z;
    EXPECT_EQ(0, std::memcmp(a->grid, b->grid, cells * sizeof(float)));
    dt_bilateral_free(a);
    dt_bilateral_free(b);
}

// A plane given row segment by row segment, counting the segments asked for.
struct RowsOf {
    const std::vector<float>& plane;
    size_t w;
    ov::BilateralGridRowFn fn() const {
        return [this](size_t j, size_t i0, size_t i1, float* dst) {
            std::copy(plane.begin() + long(j * w + i0), plane.begin() + long(j * w + i1), dst);
        };
    }
};

struct GridCase {
    int w, h;
    float ss, sr;
};
// Odd sizes, single rows and columns, grids larger than the plane (small spatial sigma: most grid rows lie
// beyond the pixels) and grids much smaller than it (large sigma, a few cells a side).
const GridCase kGridCases[] = {{1, 1, 1.0f, 0.1f},     {7, 5, 1.0f, 0.1f},    {37, 23, 2.3f, 0.07f},
                               {1, 40, 0.8f, 0.2f},    {53, 1, 3.0f, 0.1f},   {90, 20, 0.05f, 0.1f},
                               {20, 90, 0.05f, 0.1f},  {131, 67, 0.4f, 0.1f}, {301, 97, 14.0f, 0.1f},
                               {1000, 3, 1.0f, 0.05f}, {5, 3, 1.0f, 0.1f}};

dt_bilateral_t* splatted(const std::vector<float>& in, const GridCase& c) {
    dt_bilateral_t* b = dt_bilateral_init(c.w, c.h, c.ss, c.sr);
    if (b) dt_bilateral_splat(b, in.data());
    return b;
}

// The pieces the banded users build on give the cells and values of the whole-grid functions bit for bit: the
// splat from row segments, the blur that skips the cells no pixel reaches (they stay zero), and the slice of one
// row or one segment at a time.
TEST(BilateralGridPieces, RowSplatReachBlurAndRowSliceMatchTheWholeGrid) {
    for (const GridCase& c : kGridCases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " ss " << c.ss << " sr " << c.sr);
        const auto in = edgetest::randomPlane(size_t(c.w) * c.h, 31 + c.h, -0.1f, 1.1f);
        dt_bilateral_t* whole = splatted(in, c);
        dt_bilateral_t* rows = dt_bilateral_init(c.w, c.h, c.ss, c.sr);
        ASSERT_TRUE(whole && rows);
        const size_t cells = size_t(whole->cells_x) * whole->cells_y * whole->cells_z;
        const RowsOf source{in, size_t(c.w)};
        ov::bilateralGridSplatRows(rows, source.fn());
        ASSERT_EQ(0, std::memcmp(whole->grid, rows->grid, cells * sizeof(float))) << "splat";

        dt_bilateral_blur(whole);
        ov::bilateralGridBlurSplatted(rows);
        ASSERT_EQ(0, std::memcmp(whole->grid, rows->grid, cells * sizeof(float))) << "blur";

        std::vector<float> want(in.size()), byRow(in.size()), bySegment(in.size(), -1.0f);
        dt_bilateral_slice(whole, in.data(), want.data(), -1.0f);
        const ov::BilateralGridSlicer slicer(rows, -1.0f);
        const size_t w = size_t(c.w);
        for (size_t j = 0; j < size_t(c.h); ++j) {
            slicer.row(j, &in[j * w], &byRow[j * w]);
            for (size_t i0 = 0; i0 < w; i0 += 5)  // segments of 5 (and a shorter last one)
                slicer.segment(j, i0, std::min(w, i0 + 5), &in[j * w + i0], &bySegment[j * w + i0]);
        }
        EXPECT_EQ(byRow, want);
        EXPECT_EQ(bySegment, want);
        std::vector<float> band = in;  // rows 1 .. h - 1 as one band, in place
        slicer.rows(1, size_t(c.h), band.data() + w, band.data() + w);
        EXPECT_TRUE(std::equal(band.begin() + long(w), band.end(), want.begin() + long(w)));
        dt_bilateral_free(whole);
        dt_bilateral_free(rows);
    }
}

// The filter worked in bands of grid rows writes what dt_bilateral_gray writes, on any number of threads, and
// asks only for whole rows; so does its form that reads a whole plane's rows where they are, with working memory
// lent from one call to the next (left as the larger or smaller grid before it left it).
TEST(BilateralGridPieces, BandedGrayMatchesTheWholeGridOnAnyThreads) {
    ov::BilateralGridBandScratch lent;
    for (const GridCase& c : kGridCases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " ss " << c.ss << " sr " << c.sr);
        const auto in = edgetest::randomPlane(size_t(c.w) * c.h, 5 + c.w, -0.1f, 1.1f);
        std::vector<float> want(in.size());
        dt_bilateral_gray(in.data(), want.data(), c.w, c.h, c.ss, c.sr);
        const size_t w = size_t(c.w);
        std::atomic<bool> partial{false};
        auto rows = [&](size_t j, size_t i0, size_t i1, float* dst) {
            if (i0 != 0 || i1 != w) partial = true;
            std::copy(in.begin() + long(j * w + i0), in.begin() + long(j * w + i1), dst);
        };
        std::vector<float> got(in.size(), -1.0f), serial(in.size(), -1.0f);
        EXPECT_TRUE(ov::bilateralGridGrayBands(rows, got.data(), c.w, c.h, c.ss, c.sr));
        tbb::task_arena(1).execute(
            [&] { EXPECT_TRUE(ov::bilateralGridGrayBands(rows, serial.data(), c.w, c.h, c.ss, c.sr)); });
        EXPECT_EQ(got, want);
        EXPECT_EQ(serial, want);
        EXPECT_FALSE(partial);
        std::vector<float> fromPlane(in.size(), -1.0f);
        EXPECT_TRUE(ov::bilateralGridGrayBands(in.data(), fromPlane.data(), c.w, c.h, c.ss, c.sr));
        EXPECT_EQ(fromPlane, want);
        std::fill(fromPlane.begin(), fromPlane.end(), -1.0f);
        EXPECT_TRUE(ov::bilateralGridGrayBands(in.data(), fromPlane.data(), c.w, c.h, c.ss, c.sr, &lent));
        EXPECT_EQ(fromPlane, want);
        // Lent memory full of NaN (what a heap block may hold) changes nothing: every float is written before
        // it is read.
        constexpr size_t kPoisoned = size_t(1) << 22;
        float* poisoned = lent.take(kPoisoned);
        ASSERT_NE(poisoned, nullptr);
        std::fill(poisoned, poisoned + kPoisoned, std::numeric_limits<float>::quiet_NaN());
        std::fill(fromPlane.begin(), fromPlane.end(), -1.0f);
        EXPECT_TRUE(ov::bilateralGridGrayBands(in.data(), fromPlane.data(), c.w, c.h, c.ss, c.sr, &lent));
        EXPECT_EQ(fromPlane, want);
    }
}

// Small grids may be splatted in bands of 64 pixel rows, each into a grid of its own, added in band order: the
// sums differ from one serial pass only in rounding, and not at all with the number of threads. One band, or a
// grid too large for private copies, gives the serial sums exactly.
TEST(BilateralGridPieces, SplatInRowBandsAddsUpInAFixedOrder) {
    const struct {
        int w, h;
        float ss;
        bool exact;
    } cases[] = {{45, 64, 9.0f, true}, {31, 700, 40.0f, false}, {200, 300, 25.0f, false}, {300, 260, 0.5f, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " ss " << c.ss);
        const auto in = edgetest::randomPlane(size_t(c.w) * c.h, 17 + c.w, -0.1f, 1.1f);
        const RowsOf source{in, size_t(c.w)};
        dt_bilateral_t* serial = splatted(in, GridCase{c.w, c.h, c.ss, 0.1f});
        dt_bilateral_t* banded = dt_bilateral_init(c.w, c.h, c.ss, 0.1f);
        dt_bilateral_t* oneThread = dt_bilateral_init(c.w, c.h, c.ss, 0.1f);
        ASSERT_TRUE(serial && banded && oneThread);
        ov::bilateralGridSplatRowsBanded(banded, source.fn());
        tbb::task_arena(1).execute([&] { ov::bilateralGridSplatRowsBanded(oneThread, source.fn()); });
        const size_t cells = size_t(serial->cells_x) * serial->cells_y * serial->cells_z;
        EXPECT_EQ(0, std::memcmp(banded->grid, oneThread->grid, cells * sizeof(float)));
        if (c.exact) {
            EXPECT_EQ(0, std::memcmp(banded->grid, serial->grid, cells * sizeof(float)));
        } else {
            float largest = 0.0f;
            for (size_t i = 0; i < cells; ++i) largest = std::max(largest, serial->grid[i]);
            for (size_t i = 0; i < cells; ++i) ASSERT_NEAR(banded->grid[i], serial->grid[i], 1e-6f * largest) << i;
        }
        dt_bilateral_free(serial);
        dt_bilateral_free(banded);
        dt_bilateral_free(oneThread);
    }
}

TEST(BilateralGridPieces, BandedGrayWithoutScratchLeavesTheInputAndSaysSo) {
    const int w = 60, h = 40;
    const auto in = edgetest::randomPlane(size_t(w) * h, 4);
    const RowsOf source{in, size_t(w)};
    std::vector<float> out(in.size(), -1.0f);
    edgetest::LogCounter log;
    {
        edgetest::ScopedScratchLimit limit(256);
        EXPECT_FALSE(ov::bilateralGridGrayBands(source.fn(), out.data(), w, h, 0.5f, 0.1f));
    }
    EXPECT_EQ(out, in);
    EXPECT_EQ(log.lines(), 1u);
}

TEST(BilateralGridHelpers, MultiplyVectorScalesEveryValueIncludingTheTail) {
    std::vector<float> v = {1, 2, 3, 4, 5, 6, 7};
    NW_MultiplyVectorF(v.data(), v.size(), 0.5f);
    EXPECT_EQ(v, (std::vector<float>{0.5f, 1, 1.5f, 2, 2.5f, 3, 3.5f}));
    NW_MultiplyVectorF(v.data(), 0, 10.0f);
    EXPECT_EQ(v[0], 0.5f);
}

TEST(BilateralGridHelpers, HistogramMedianUsesTheOriginalEntries) {
    std::vector<int32_t> hist = {9, 1, 7, 3, 8, 2, 6, 4, 0, 5};
    const std::vector<int32_t> original = hist;
    filter_histogram(hist.data(), 10, 0.2f);  // radius 2: windows [i - 2, i + 2)
    EXPECT_EQ(hist[0], 9);  // larger of 9, 1
    EXPECT_EQ(hist[5], 6);  // third smallest of 3, 8, 2, 6
    EXPECT_EQ(hist[9], 4);  // median of 4, 0, 5
    for (int i = 0; i < 10; ++i) {
        std::vector<int32_t> win(original.begin() + std::max(0, i - 2), original.begin() + std::min(10, i + 2));
        std::sort(win.begin(), win.end());
        EXPECT_EQ(hist[size_t(i)], win[win.size() / 2]) << i;
    }
    for (float fraction : {0.0f, -1.0f, std::numeric_limits<float>::quiet_NaN()}) {
        std::vector<int32_t> same = original;
        filter_histogram(same.data(), 10, fraction);  // no window to take a median of
        EXPECT_EQ(same, original) << fraction;
    }
    std::vector<int32_t> wide = original;
    filter_histogram(wide.data(), 10, 50.0f);  // every window is the whole histogram from 0 on
    EXPECT_EQ(wide[0], 5);
}

}  // namespace

// Pictures whose grid rows use only a few value layers (flat areas, black and white bands, a ramp in one part,
// isolated impulses), so that most lines of the banded filter stay zero through the splat and the blur: the
// filter worked in bands gives the plain reference bit for bit, on any number of threads. The size and sigma
// make a grid of many chunks of more than one step each.
TEST(BilateralGridPieces, BandedGrayOfSparseLayersMatchesTheReference) {
    const int w = 161, h = 119;
    auto picture = [&](int kind) {
        std::vector<float> p(size_t(w) * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                float v = x < w / 2 ? 0.2f : 0.7f;
                if (kind == 1) v = y < 20 ? 0.0f : (y > 90 ? 1.0f : v);
                if (kind == 2) v = y > h / 2 ? float(x) / float(w - 1) : 0.45f;
                if (kind == 3) v = (x * 7 + y * 13) % 97 == 0 ? 0.95f : 0.05f;
                p[size_t(y) * w + x] = v;
            }
        return p;
    };
    for (int kind = 0; kind < 4; ++kind) {
        SCOPED_TRACE(kind);
        const auto in = picture(kind);
        const auto want = referenceGray(in, w, h, 0.5f, 0.1f);
        std::vector<float> got(in.size(), -1.0f), serial(in.size(), -1.0f);
        EXPECT_TRUE(ov::bilateralGridGrayBands(in.data(), got.data(), w, h, 0.5f, 0.1f));
        tbb::task_arena(1).execute(
            [&] { EXPECT_TRUE(ov::bilateralGridGrayBands(in.data(), serial.data(), w, h, 0.5f, 0.1f)); });
        EXPECT_EQ(got, want);
        EXPECT_EQ(serial, want);
    }
}

// The banded filter works only the blocks of cells a splat can make non-zero: a wide picture whose areas fall in
// different layers (black, white, a ramp, slanted stripes a layer or two apart, lone bright dots, NaN and out-of-range
// values), with lent memory left poisoned by NaN, gives what the whole grid gives, on any number of threads.
TEST(BilateralGridPieces, BandedGrayOfSparseBlocksMatchesTheWholeGrid) {
    const int w = 700, h = 150;
    std::vector<float> in(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float v = x < 150                  ? 0.0f
                      : x < 300                ? 1.0f
                      : x < 450                ? float(x - 300) / 150.0f
                      : ((x + 3 * y) / 37) % 2 ? 0.25f
                                               : 0.45f;
            if (x >= 450 && y % 3 == 0) v += 0.1f;
            if (x >= 450 && (x * 31 + y * 17) % 211 == 0) v = 0.97f;
            if (y > 120 && x % 97 == 5) v = y % 2 ? std::numeric_limits<float>::quiet_NaN() : 1.5f;
            in[size_t(y) * w + x] = v;
        }
    ov::BilateralGridBandScratch lent;
    constexpr size_t kPoisoned = size_t(1) << 23;
    float* poisoned = lent.take(kPoisoned);
    ASSERT_NE(poisoned, nullptr);
    for (const float ss : {0.6f, 0.3f, 2.0f}) {
        SCOPED_TRACE(ss);
        std::vector<float> want(in.size()), got(in.size(), -1.0f), serial(in.size(), -1.0f);
        dt_bilateral_gray(in.data(), want.data(), w, h, ss, 0.1f);
        std::fill(poisoned, poisoned + kPoisoned, std::numeric_limits<float>::quiet_NaN());
        EXPECT_TRUE(ov::bilateralGridGrayBands(in.data(), got.data(), w, h, ss, 0.1f, &lent));
        tbb::task_arena(1).execute(
            [&] { EXPECT_TRUE(ov::bilateralGridGrayBands(in.data(), serial.data(), w, h, ss, 0.1f)); });
        EXPECT_EQ(0, std::memcmp(got.data(), want.data(), in.size() * sizeof(float)));
        EXPECT_EQ(0, std::memcmp(serial.data(), want.data(), in.size() * sizeof(float)));
    }
}

// Levels made one from another, each level's bands started as soon as the rows they read are done, give what the
// levels made one after another give, on any number of threads, tell which rows are final as soon as they are
// and may have their input made as they go; so do levels whose grids differ (made in turn, telling nothing).
TEST(BilateralGridPieces, ChainedLevelsMatchLevelsMadeInTurn) {
    const struct {
        int w, h;
        float ss[3];
    } cases[] = {{300, 190, {0.05f, 0.1f, 0.3f}}, {97, 403, {0.1f, 0.2f, 0.4f}}, {120, 80, {0.1f, 0.6f, 3.0f}}};
    const float sr[3] = {0.1f, 0.1f, 0.1f};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        const size_t n = size_t(c.w) * c.h;
        auto in = edgetest::randomPlane(n, 7 + c.w, -0.1f, 1.1f);
        for (size_t i = 0; i < n; i += 53) in[i] = std::numeric_limits<float>::quiet_NaN();
        std::vector<float> want[3], got[3], serial[3];
        for (int k = 0; k < 3; ++k) {
            want[k].assign(n, -1.0f);
            got[k].assign(n, -1.0f);
            serial[k].assign(n, -1.0f);
            EXPECT_TRUE(ov::bilateralGridGrayBands(k ? want[k - 1].data() : in.data(), want[k].data(), c.w, c.h,
                                                   c.ss[k], sr[k]));
        }
        float* outs[3] = {got[0].data(), got[1].data(), got[2].data()};
        float* serialOuts[3] = {serial[0].data(), serial[1].data(), serial[2].data()};
        // Rows reported done are final on every level when reported, and each is reported once (when the levels
        // are chained; else none is).
        std::vector<std::atomic<int>> reported(size_t(c.h));
        std::atomic<bool> early{false};
        auto rowsDone = [&](size_t j0, size_t j1) {
            for (size_t j = j0; j < j1; ++j) {
                ++reported[j];
                for (int k = 0; k < 3; ++k)
                    if (std::memcmp(&got[k][j * size_t(c.w)], &want[k][j * size_t(c.w)], size_t(c.w) * sizeof(float)))
                        early = true;
            }
        };
        ov::BilateralGridBandScratch lent;
        EXPECT_TRUE(ov::bilateralGridGrayBandsLevels(in.data(), outs, 3, c.w, c.h, c.ss, sr, &lent, rowsDone));
        EXPECT_FALSE(early);
        const bool chained = &c != &cases[2];  // the last case's levels have grids of other steps
        for (int j = 0; j < c.h; ++j) ASSERT_EQ(reported[size_t(j)], chained ? 1 : 0) << "row " << j;
        // An input made row range by row range as the levels need it (NaN until then) gives the same, each row
        // made once.
        std::vector<float> late(n, std::numeric_limits<float>::quiet_NaN());
        std::vector<std::atomic<int>> made(size_t(c.h));
        auto makeInput = [&](size_t j0, size_t j1) {
            for (size_t j = j0; j < j1; ++j) {
                ++made[j];
                std::copy_n(&in[j * size_t(c.w)], c.w, &late[j * size_t(c.w)]);
            }
        };
        for (auto& plane : got) std::fill(plane.begin(), plane.end(), -1.0f);
        EXPECT_TRUE(
            ov::bilateralGridGrayBandsLevels(late.data(), outs, 3, c.w, c.h, c.ss, sr, &lent, nullptr, makeInput));
        for (int j = 0; j < c.h; ++j) ASSERT_EQ(made[size_t(j)], 1) << "row " << j;
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(0, std::memcmp(got[k].data(), want[k].data(), n * sizeof(float))) << "made input, level " << k;
        tbb::task_arena(1).execute(
            [&] { EXPECT_TRUE(ov::bilateralGridGrayBandsLevels(in.data(), serialOuts, 3, c.w, c.h, c.ss, sr)); });
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(0, std::memcmp(got[k].data(), want[k].data(), n * sizeof(float))) << "level " << k;
            EXPECT_EQ(0, std::memcmp(serial[k].data(), want[k].data(), n * sizeof(float))) << "level " << k;
        }
    }
}
