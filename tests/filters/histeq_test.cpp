// Tests of the float histogram equalisation: clipping, tile and element lattices, blending, the tiled and fair
// forms against plainly written references, and the ARGBFFFF entry points.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "filters/filters.h"
#include "histeq_reference.h"

namespace {

using histeq_reference::randomImage;

// Comparisons with NaN are false, which is why the reference code below tests !(v >= 0) rather
// than v < 0.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The skewed form multiplies three uniform values, which crowds the samples near zero. That makes
// tall low bins, so the clipping has work to do.
std::vector<float> randomPlane(int w, int h, unsigned seed, bool skewed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    std::vector<float> p(size_t(w) * h);
    for (float& v : p) v = skewed ? u(rng) * u(rng) * u(rng) : u(rng);
    return p;
}

// ----- clipping

TEST(HistEqClip, HandWorkedHistograms) {
    // In {10, 0, 0, 2} with limit 4 the excess is 6 and the share 6 / 4 = 1. That gives 4, 1, 1, 3
    // with 3 counts left, which go to bins 1, 2 and 3. In {20, 0, 0, 0} with limit 1 the share is
    // 19 / 4 = 4, and the remaining 7 counts find no bin below the limit.
    const struct {
        std::vector<unsigned long> in;
        unsigned long limit;
        std::vector<unsigned long> out;
    } cases[] = {
        {{3, 1, 0, 2}, 4, {3, 1, 0, 2}},  // under the limit: unchanged
        {{10, 0, 0, 2}, 4, {4, 2, 2, 4}},  // even share of 1, then one count at a time from the low bins
        {{8, 4, 4, 4}, 4, {4, 4, 4, 4}},  // no bin below the limit is left: the rest is dropped
        {{16, 0, 0, 0}, 4, {4, 4, 4, 4}},  // a single full bin keeps the limit, the rest spreads
        {{20, 0, 0, 0}, 1, {1, 4, 4, 4}},  // share above the limit: bins take the whole share
        {{0, 9, 0, 0, 0}, 2, {2, 2, 2, 2, 1}},
    };
    for (const auto& c : cases) {
        // Clipping works in place, so it runs on a copy and the case keeps its input for the
        // failure message.
        std::vector<unsigned long> h = c.in;
        clipHistogram_FLOAT(h.data(), unsigned(h.size()), c.limit);
        EXPECT_EQ(h, c.out) << "limit " << c.limit << ", first bin " << c.in[0];
    }
}

// ----- lattices

TEST(HistEqLattice, TenByTenInThreeRegions) {
    const auto tiles = createRectLatticeForHistogramCreation(10, 10, 3, 3);
    // The tile boundaries are the rounded multiples of 10 / 3: 3.33 gives 3, 6.67 gives 7, and the
    // end is 10. The widths are therefore 3, 4 and 3; the image is square, so the same lists serve
    // for the rows.
    const uint32_t xs[3] = {0, 3, 7}, ws[3] = {3, 4, 3};
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) {
            const HistTileRect& t = tiles[size_t(j) * 3 + i];
            EXPECT_EQ(t.x, xs[i]);
            EXPECT_EQ(t.w, ws[i]);
            EXPECT_EQ(t.y, xs[j]);
            EXPECT_EQ(t.h, ws[j]);
        }
    // Halves roundf(1.5) = 2, roundf(2) = 2, roundf(1.5) = 2; the rests 1, 2, 1.
    const auto elements = createRectLatticeOfHistInterpolationElements(tiles.get(), 3, 3);
    // An element joins the rest of one tile to the first half of the next: 2, then 1 + 2 = 3, then
    // 2 + 2 = 4, then the last rest of 1. Three tiles a side make four elements.
    const uint32_t ex[4] = {0, 2, 5, 9}, ew[4] = {2, 3, 4, 1};
    // Tile indices on either side of an element, repeated at the image border where there is only
    // one tile. In the corner fields, index 0 is the tile column and index 1 the tile row.
    const uint32_t left[4] = {0, 0, 1, 2}, right[4] = {0, 1, 2, 2};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            const HistInterpolationElement& e = elements[size_t(r) * 4 + c];
            EXPECT_EQ(e.x, ex[c]);
            EXPECT_EQ(e.w, ew[c]);
            EXPECT_EQ(e.y, ex[r]);
            EXPECT_EQ(e.h, ew[r]);
            EXPECT_EQ(e.upperLeft[0], left[c]);
            EXPECT_EQ(e.upperLeft[1], left[r]);
            EXPECT_EQ(e.upperRight[0], right[c]);
            EXPECT_EQ(e.upperRight[1], left[r]);
            EXPECT_EQ(e.lowerLeft[0], left[c]);
            EXPECT_EQ(e.lowerLeft[1], right[r]);
            EXPECT_EQ(e.lowerRight[0], right[c]);
            EXPECT_EQ(e.lowerRight[1], right[r]);
        }
}

TEST(HistEqLattice, TilesAndElementsCoverTheImageExactly) {
    // 7 by 3 in as many regions gives tiles of one pixel, whose first half rounds to 1 and leaves
    // a rest of 0, so the last elements are empty. The large sizes test that rounding neither
    // loses nor repeats a pixel over many tiles.
    const struct {
        int w, h, rx, ry;
    } cases[] = {{1, 1, 1, 1}, {7, 3, 7, 3}, {101, 37, 4, 5}, {6000, 4000, 8, 8}, {4093, 2049, 13, 11}};
    for (const auto& c : cases) {
        const auto tiles = createRectLatticeForHistogramCreation(c.w, c.h, c.rx, c.ry);
        uint32_t minW = ~0u, maxW = 0;
        for (int j = 0; j < c.ry; ++j) {
            uint32_t x = 0;
            for (int i = 0; i < c.rx; ++i) {
                const HistTileRect& t = tiles[size_t(j) * c.rx + i];
                EXPECT_EQ(t.x, x);
                // The first tile row is the model for the others. The element lattice needs
                // straight columns, since one element touches two tile rows.
                EXPECT_EQ(t.w, tiles[i].w);  // every tile row has the same columns
                x += t.w;
                minW = std::min(minW, t.w);
                maxW = std::max(maxW, t.w);
            }
            EXPECT_EQ(x, uint32_t(c.w));
        }
        // Rounded boundaries may differ by one pixel in their spacing, but a tile must never be
        // empty because its pixel count is a divisor.
        EXPECT_LE(maxW - minW, 1u);
        EXPECT_GE(minW, 1u);
        uint32_t y = 0;
        for (int j = 0; j < c.ry; ++j) y += tiles[size_t(j) * c.rx].h;
        EXPECT_EQ(y, uint32_t(c.h));

        const auto elements = createRectLatticeOfHistInterpolationElements(tiles.get(), c.rx, c.ry);
        uint32_t ew = 0, eh = 0;
        for (int i = 0; i <= c.rx; ++i) ew += elements[i].w;
        // An element row holds rx + 1 entries, so that is the step from one row to the next, not
        // rx.
        for (int j = 0; j <= c.ry; ++j) eh += elements[size_t(j) * (c.rx + 1)].h;
        EXPECT_EQ(ew, uint32_t(c.w)) << c.w << "x" << c.h;
        EXPECT_EQ(eh, uint32_t(c.h)) << c.w << "x" << c.h;
    }
}

// ----- blending

TEST(HistEqInterpolate, HandWorkedFloatBlend) {
    // With 4 bins a value v reads entry (int)(v * 3), so 0.5 reads entry 1 and 1.0 entry 3. The
    // divisor 16 is the 2 by 2 area times the 4 bins.
    const unsigned long lu[4] = {0, 1, 2, 3}, ru[4] = {3, 3, 3, 3}, lb[4] = {0, 0, 0, 0}, rb[4] = {2, 2, 2, 2};
    const struct {
        float in[4];  // a 2 by 2 element
        float out[4];
    } cases[] = {
        // (0, 0): LU[1] * 2 * 2 / 16; (1, 0): (RU x + LU (w - x)) (h - y) = (3 + 3) * 2 / 16;
        // (0, 1): (LU (h - y) + LB y) w = (1 + 0) * 2 / 16; (1, 1): (RU + LU[0]) * 1 + (RB + LB) * 1 = 5 / 16.
        {{0.5f, 1.0f, 0.5f, 0.0f}, {0.25f, 0.75f, 0.125f, 0.3125f}},
        // Values above 1 use the last entry, negative and NaN values the first.
        {{0.0f, 7.0f, kNaN, -3.0f}, {0.0f, 0.75f, 0.0f, 0.3125f}},
    };
    for (const auto& c : cases) {
        float data[4] = {c.in[0], c.in[1], c.in[2], c.in[3]};
        interpolate_FLOAT(data, 4, 2, lu, ru, lb, rb, 2, 2);
        for (int i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(data[i], c.out[i]) << i;
    }
    float untouched = 0.5f;
    // As in the byte form, an element of height 0 must leave its data alone; its area would be a
    // zero divisor.
    interpolate_FLOAT(&untouched, 4, 1, lu, ru, lb, rb, 1, 0);
    EXPECT_EQ(untouched, 0.5f);
}

// ----- tiled form against a plain per-pixel reference

unsigned refBin(float v, unsigned bins) {
    // The negated test sends NaN to bin 0 together with the negative values; v < 0 would let NaN
    // through to the cast.
    if (!(v >= 0.0f)) return 0;
    // The value 1.0 would give bin number bins, one past the end, so it is lowered to the last
    // bin.
    return std::min(bins - 1, unsigned(std::floor(v * float(bins))));
}

// Reading a map scales by bins - 1, while counting scales by bins. With 256 bins the value 0.5 is
// counted in bin 128 but read at entry 127. The two must stay separate functions for the results
// to match.
unsigned refIndex(float v, unsigned bins) {
    if (!(v >= 0.0f)) return 0;
    if (v >= 1.0f) return bins - 1;
    return unsigned(v * float(bins - 1));
}

// Boundaries of regions parts of size: roundf of the running single-precision sum of size / regions.
std::vector<int> refBounds(int size, int regions) {
    std::vector<int> b{0};
    float acc = 0.0f;
    for (int j = 0; j < regions; ++j) {
        // The sum is built up step by step in single precision. Computing j * size / regions
        // instead could round a boundary near a half to the other side and shift a whole tile
        // column.
        acc += float(size) / float(regions);
        b.push_back(int(std::round(acc)));
    }
    return b;
}

// Builds all tile maps first and then finds, pixel by pixel, the element and its four maps. The
// source is only read, so the counts never see equalised values.
std::vector<float> refTiled(const std::vector<float>& src, int w, int h, int regions, unsigned bins, float clip) {
    // There can be no more regions than pixels along the shorter side: 8 regions on a 5 by 3 plane
    // become 3.
    const int r = std::max(1, std::min({regions, w, h}));
    const std::vector<int> bx = refBounds(w, r), by = refBounds(h, r);
    std::vector<std::vector<unsigned long>> maps;
    for (int j = 0; j < r; ++j)
        for (int i = 0; i < r; ++i) {
            std::vector<unsigned long> hist(bins, 0);
            for (int y = by[j]; y < by[j + 1]; ++y)
                for (int x = bx[i]; x < bx[i + 1]; ++x) ++hist[refBin(src[size_t(y) * w + x], bins)];
            const unsigned long n = (unsigned long)(bx[i + 1] - bx[i]) * (by[j + 1] - by[j]);
            // The limit is clip times the mean bin count of this tile. It is worked out for each
            // tile, since their sizes can differ by a pixel in each direction, and it never falls
            // below 1.
            const unsigned long limit = std::max(1ul, (unsigned long)(clip * float(n) / float(bins)));
            clipHistogram_FLOAT(hist.data(), bins, limit);
            unsigned long c = 0;
            for (unsigned long& v : hist) {
                c += v;
                // Whole-number division: if clipping drops nothing, the last running count equals
                // n and the last entry is bins - 1.
                v = std::min<unsigned long>(bins - 1, c * (bins - 1) / n);
            }
            maps.push_back(hist);
        }
    // Element boundaries: each tile side split at roundf(side / 2).
    const auto elementBounds = [r](const std::vector<int>& t) {
        // Tiles of 3, 4 and 3 pixels give the boundaries 0, 2, 5, 9, 10. Half of an odd side
        // rounds up, so the larger part of a tile of 3 goes to the element on its left.
        std::vector<int> e{0};
        for (int i = 0; i < r; ++i) e.push_back(t[i] + int(std::round(float(t[i + 1] - t[i]) * 0.5f)));
        e.push_back(t[r]);
        return e;
    };
    const std::vector<int> ex = elementBounds(bx), ey = elementBounds(by);
    std::vector<float> out(src.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The searches below step over an empty element, because its end equals its start and
            // the comparison is still true there.
            int c = 0, k = 0;
            while (x >= ex[c + 1]) ++c;
            while (y >= ey[k + 1]) ++k;
            const unsigned long ew = unsigned(ex[c + 1] - ex[c]), eh = unsigned(ey[k + 1] - ey[k]);
            const unsigned long lx = unsigned(x - ex[c]), ly = unsigned(y - ey[k]);
            const int left = std::max(c - 1, 0), right = std::min(c, r - 1);
            const int up = std::max(k - 1, 0), down = std::min(k, r - 1);
            const unsigned b = refIndex(src[size_t(y) * w + x], bins);
            // The four weights are whole numbers that add up to ew * eh, so the sum is exact until
            // the final scaling. The first pixel of an element has lx = ly = 0 and reads only the
            // upper left map.
            const unsigned long s =
                (maps[size_t(up) * r + right][b] * lx + maps[size_t(up) * r + left][b] * (ew - lx)) * (eh - ly) +
                (maps[size_t(down) * r + right][b] * lx + maps[size_t(down) * r + left][b] * (ew - lx)) * ly;
            // The sum is divided by the area and by bins, not bins - 1, so the largest result is
            // (bins - 1) / bins, just below 1. Multiplying by the reciprocal can round differently
            // from a division, which matters because the test compares for equality.
            out[size_t(y) * w + x] = float(s) * (1.0f / float(ew * eh * bins));
        }
    return out;
}

struct PlaneCase {
    int w, h, regions, bins;
    float clip;
    bool skewed;
};

// The table covers a single pixel, more regions than rows, a clip so small that the limit is
// raised to 1, one global region and a plane with only 2 bins. The tiled and the fair tests both
// run through it.
const PlaneCase kPlaneCases[] = {
    {1, 1, 1, 256, 2.0f, false}, {10, 10, 3, 256, 2.0f, true}, {13, 7, 4, 16, 1.5f, false},
    {5, 3, 8, 256, 3.0f, true},  {37, 29, 5, 256, 0.5f, true}, {64, 48, 8, 256, 100.0f, false},
    {31, 17, 1, 64, 4.0f, true}, {20, 41, 6, 2, 2.0f, false},
};

TEST(HistEqTiled, MatchesPlainReference) {
    unsigned seed = 1;
    for (const PlaneCase& c : kPlaneCases) {
        const std::vector<float> src = randomPlane(c.w, c.h, seed++, c.skewed);
        const std::vector<float> expected = refTiled(src, c.w, c.h, c.regions, unsigned(c.bins), c.clip);
        std::vector<float> dst(src.size(), -1.0f);
        histEqInterpolateSingleChannel_FLOAT(dst.data(), src.data(), c.w, c.h, c.regions, c.bins, c.clip);
        std::vector<float> inPlace = src;
        histEqInterpolateSingleChannel_FLOAT(inPlace.data(), inPlace.data(), c.w, c.h, c.regions, c.bins, c.clip);
        for (size_t i = 0; i < src.size(); ++i) {
            // Exact equality holds only while the reference and the tested code do the same float
            // steps in the same order; reordering either one calls for a tolerance.
            ASSERT_EQ(dst[i], expected[i]) << c.w << "x" << c.h << " regions " << c.regions << " at " << i;
            ASSERT_EQ(inPlace[i], dst[i]) << i;
            ASSERT_LE(dst[i], float(c.bins - 1) / float(c.bins)) << i;
        }
    }
}

TEST(HistEqTiled, OneRegionIsGlobalEqualisation) {
    const int w = 23, h = 11, bins = 256;
    const std::vector<float> src = randomPlane(w, h, 9, true);
    std::vector<unsigned long> map(bins, 0);
    for (float v : src) ++map[refBin(v, bins)];
    // The limit is 1000 * 253 / 256, about 988. That exceeds the 253 pixels of the plane, so no
    // bin is clipped and the map is the plain cumulative histogram.
    clipHistogram_FLOAT(map.data(), bins, (unsigned long)(1000.0f * w * h / bins));
    unsigned long c = 0;
    for (unsigned long& v : map) v = (c += v) * (bins - 1) / (w * h);
    std::vector<float> dst(src.size());
    histEqInterpolateSingleChannel_FLOAT(dst.data(), src.data(), w, h, 1, bins, 1000.0f);
    // With a single region the four neighbouring maps are one and the same, so the position
    // weights cancel out and only the table lookup remains.
    for (size_t i = 0; i < src.size(); ++i) EXPECT_NEAR(dst[i], float(map[refIndex(src[i], bins)]) / bins, 1e-6);
}

// Values outside [0, 1] and NaN must not index outside the histograms and maps: they behave as the nearest end.
TEST(HistEqTiled, OutOfRangeValuesActAsTheNearestEnd) {
    const int w = 19, h = 13;
    std::vector<float> wild = randomPlane(w, h, 4, false);
    std::vector<float> tame = wild;
    const struct {
        // The plane has 19 * 13 = 247 values, so the edits reach from the first pixel to the last,
        // index 246.
        size_t at;
        float wild, tame;
    } edits[] = {{0, 1.5f, 1.0f},
                 {7, kNaN, 0.0f},
                 {50, -0.25f, 0.0f},
                 {100, 1e30f, 1.0f},
                 {150, std::numeric_limits<float>::infinity(), 1.0f},
                 {246, -1e30f, 0.0f}};
    for (const auto& e : edits) {
        wild[e.at] = e.wild;
        tame[e.at] = e.tame;
    }
    std::vector<float> a(wild.size()), b(tame.size());
    histEqInterpolateSingleChannel_FLOAT(a.data(), wild.data(), w, h, 3, 256, 2.0f);
    histEqInterpolateSingleChannel_FLOAT(b.data(), tame.data(), w, h, 3, 256, 2.0f);
    // NaN never equals itself, so this comparison also fails if a NaN gets through to the output.
    EXPECT_EQ(a, b);
    std::vector<float> fa(wild.size()), fb(tame.size());
    histEqFairSingleChannel_FLOAT(fa.data(), wild.data(), w, h, 3, 256, 2.0f);
    histEqFairSingleChannel_FLOAT(fb.data(), tame.data(), w, h, 3, 256, 2.0f);
    EXPECT_EQ(fa, fb);
}

// ----- fair form against a fresh histogram a window

std::vector<float> refFair(const std::vector<float>& src, int w, int h, int regions, unsigned bins, float clip) {
    // The window is a square whose side comes from the width alone, also on planes that are not
    // square. Capping the regions at w keeps the side at 1 or more.
    const int t = w / std::max(1, std::min({regions, w, h}));
    const unsigned long area = (unsigned long)t * t;
    std::vector<float> out(src.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The window starts t / 2 before the pixel and is cut at the plane's border. With t =
            // 3 at x = 0 it would span -1 to 2 and is cut to 0 to 2.
            const int x0 = std::max(0, x - t / 2), x1 = std::min(w, x - t / 2 + t);
            const int y0 = std::max(0, y - t / 2), y1 = std::min(h, y - t / 2 + t);
            std::vector<unsigned long> hist(bins);
            makeHistogram_FLOAT(src.data() + size_t(y0) * w + x0, unsigned(w), unsigned(x1 - x0), unsigned(y1 - y0),
                                bins, hist.data());
            // m is the number of window pixels outside the plane. In a corner with t = 3 there are
            // 9 - 4 = 5, so counts grow by 1 + 5 / 9 and a count of 4 becomes 6. The later steps
            // can then divide by the full area everywhere.
            const unsigned long m = area - (unsigned long)(x1 - x0) * (y1 - y0);
            if (m > 0)
                for (unsigned long& v : hist) v = (unsigned long)(float(v) * (1.0f + float(m) / float(area)));
            clipHistogram_FLOAT(hist.data(), bins, std::max(1ul, (unsigned long)(clip * float(area) / float(bins))));
            unsigned long c = 0;
            for (unsigned long& v : hist) v = std::min<unsigned long>(bins - 1, (c += v) * (bins - 1) / area);
            // Here the divisor is bins - 1, so the fair form can reach 1.0, unlike the tiled form.
            out[size_t(y) * w + x] = float(hist[refIndex(src[size_t(y) * w + x], bins)]) / float(bins - 1);
        }
    return out;
}

TEST(HistEqFair, MatchesFreshWindowHistograms) {
    unsigned seed = 20;
    for (const PlaneCase& c : kPlaneCases) {
        const std::vector<float> src = randomPlane(c.w, c.h, seed++, c.skewed);
        std::vector<float> dst(src.size(), -1.0f);
        histEqFairSingleChannel_FLOAT(dst.data(), src.data(), c.w, c.h, c.regions, c.bins, c.clip);
        EXPECT_EQ(dst, refFair(src, c.w, c.h, c.regions, unsigned(c.bins), c.clip))
            << c.w << "x" << c.h << " regions " << c.regions;
    }
}

// ----- ARGBFFFF entry points

// A 1 by 1 pixel (R 0.5, G B 0.25) worked by hand: the tile's one count sits in bin floor(0.5 * 256) = 128 while
// the map is read at entry (int)(0.5 * 255) = 127, which is 0; so E = 0, the weight |V - E| = 0.5,
// V' = 0.25, V'' = 0.2875, hue 0 and saturation 0.5 raised to k.
TEST(HistEqFloat, OnePixelWorkedByHand) {
    // k stays 1 up to a clip limit of 2.3, where the formula itself also gives 1, so there is no
    // jump. Above it k falls below 1 and raises the saturation: at 15.29, 0.5 to the power 0.856
    // is 0.553, which lowers G and B.
    const struct {
        float clipLimit;
        float g;  // G = B = V'' (1 - 0.5^k)
    } cases[] = {
        {2.0f, 0.14375f},
        {2.3f, 0.14375f},
        {15.29f, 0.2875f * (1.0f - std::pow(0.5f, 1.0f / (12.99f * 0.0129870167f + 1.0f)))},
    };
    for (const auto& c : cases) {
        float px[4] = {0.6f, 0.5f, 0.25f, 0.25f};
        float out[4];
        NWFX_HistEq_FLOAT(out, px, 1, 1, 1, 256, false, c.clipLimit);
        EXPECT_EQ(out[0], 0.6f);
        EXPECT_NEAR(out[1], 0.2875f, 1e-6);
        EXPECT_NEAR(out[2], c.g, 1e-6) << c.clipLimit;
        EXPECT_NEAR(out[3], c.g, 1e-6) << c.clipLimit;
    }
    EXPECT_NEAR(cases[2].g, 0.2875f * (1.0f - 0.55262f), 1e-5);  // k about 0.856
}

// Plain composition of the steps, with the equalised plane from the tested single-channel form.
std::vector<float> refHistEq(const std::vector<float>& src, int w, int h, int regions, int bins, bool fair,
                             float clip) {
    const size_t n = size_t(w) * h;
    std::vector<float> v(n), e(n), wt(n), mean(n);
    // The value plane is the largest of R, G and B; alpha at offset 0 is left out.
    for (size_t i = 0; i < n; ++i) v[i] = std::max({src[4 * i + 1], src[4 * i + 2], src[4 * i + 3]});
    if (fair) histEqFairSingleChannel_FLOAT(e.data(), v.data(), w, h, regions, bins, clip);
    else histEqInterpolateSingleChannel_FLOAT(e.data(), v.data(), w, h, regions, bins, clip);
    // The weight is how far equalisation moved the pixel, so regions it changes strongly lean
    // further towards the equalised value.
    for (size_t i = 0; i < n; ++i) wt[i] = std::fabs(v[i] - e[i]);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float sum = 0.0f;
            // A 5 by 5 mean in which coordinates beyond the border repeat the border pixel. There
            // are always 25 terms, so the divisor holds at the edges too.
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx)
                    sum += wt[size_t(std::clamp(y + dy, 0, h - 1)) * w + size_t(std::clamp(x + dx, 0, w - 1))];
            mean[size_t(y) * w + x] = sum / 25.0f;
        }
    const float k = clip < 2.3f ? 1.0f : 1.0f / ((clip - 2.3f) * 0.0129870167f + 1.0f);
    std::vector<float> out(src.size());
    for (size_t i = 0; i < n; ++i) {
        // With v = 0.5, e = 0.9 and a mean weight of 0.4 the blend is 0.3 + 0.36 = 0.66, and the
        // gain of 1.15 makes it 0.759. The clamp is needed because the gain can push bright pixels
        // above 1.
        const float val = float(std::clamp(double((1 - mean[i]) * v[i] + mean[i] * e[i]) * 1.15, 0.0, 1.0));
        histeq_reference::rebuildPixel(&src[4 * i], val, k, &out[4 * i]);
    }
    return out;
}

TEST(HistEqFloat, MatchesStepByStepReferenceAndWorksInPlace) {
    const struct {
        int w, h, regions, bins;
        bool fair;
        float clip;
    } cases[] = {{17, 11, 3, 256, false, 2.0f},
                 {40, 30, 4, 256, false, 15.29f},
                 {9, 9, 2, 64, true, 3.0f},
                 {3, 50, 5, 256, false, 2.3f}};
    unsigned seed = 40;
    for (const auto& c : cases) {
        std::vector<float> src = randomImage(c.w, c.h, seed++);
        // Elements 4 to 7 are the second pixel. Its maximum is 0, so a saturation of d / max
        // cannot be formed and the pixel has to come out with three equal channels.
        src[4] = 0.7f;  // a black pixel comes out grey with its alpha
        src[5] = src[6] = src[7] = 0.0f;
        const std::vector<float> expected = refHistEq(src, c.w, c.h, c.regions, c.bins, c.fair, c.clip);
        std::vector<float> dst(src.size());
        NWFX_HistEq_FLOAT(dst.data(), src.data(), c.w, c.h, c.regions, c.bins, c.fair, c.clip);
        // A small tolerance is used here because the reference rebuilds the colour in double
        // precision.
        for (size_t i = 0; i < dst.size(); ++i)
            ASSERT_NEAR(dst[i], expected[i], 2e-6) << c.w << "x" << c.h << " at " << i;
        EXPECT_EQ(dst[4], 0.7f);
        EXPECT_EQ(dst[5], dst[6]);
        EXPECT_EQ(dst[6], dst[7]);
        std::vector<float> inPlace = src;
        NWFX_HistEq_FLOAT(inPlace.data(), inPlace.data(), c.w, c.h, c.regions, c.bins, c.fair, c.clip);
        EXPECT_EQ(inPlace, dst);
    }
}

TEST(HistEqFloat, ThreeChannelsEqualiseEachOnItsOwn) {
    const int w = 21, h = 14;
    const std::vector<float> src = randomImage(w, h, 77);
    for (bool fair : {false, true}) {
        std::vector<float> dst(src.size());
        NWFX_HistEq_3Channel_FLOAT(dst.data(), src.data(), w, h, 3, 256, fair, 2.5f);
        for (int c = 0; c < 3; ++c) {
            std::vector<float> plane(size_t(w) * h), eq(plane.size());
            // Takes one colour plane out of the interleaved pixels; the 1 skips alpha.
            for (size_t i = 0; i < plane.size(); ++i) plane[i] = src[4 * i + 1 + size_t(c)];
            if (fair) histEqFairSingleChannel_FLOAT(eq.data(), plane.data(), w, h, 3, 256, 2.5f);
            else histEqInterpolateSingleChannel_FLOAT(eq.data(), plane.data(), w, h, 3, 256, 2.5f);
            for (size_t i = 0; i < plane.size(); ++i) {
                ASSERT_EQ(dst[4 * i + 1 + size_t(c)], eq[i]) << i;
                // Alpha is set to 1 and not copied: the random source has other alpha values, so a
                // copy would fail here.
                ASSERT_EQ(dst[4 * i], 1.0f);
            }
        }
    }
}

}  // namespace
