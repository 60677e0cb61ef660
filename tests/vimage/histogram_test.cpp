// Tests of the PlanarF and Planar8 histograms: the binning rule, counts against a plain count, and bad arguments.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "vimage/histogram.h"

namespace {

using namespace ov::vimage;

// Checks which bin a value falls in, whole-image counts for float and byte pictures, and the
// handling of bad or empty input. Expected counts come from a simple loop over the same pixels.
// Histogram arrays are filled with a non-zero number before a call, so results added to old
// contents, or bins left unset, show up as wrong counts. The image tests run both with and without
// kDoNotTile and expect identical totals.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The bin is floor((value - min) * entries / (max - min)), held within the first and last bins.
// With 8 bins over -1..3, 0 gives 1 * 2 = 2 and 2.49 gives floor(6.98) = 6. The maximum itself
// computes to one past the end and goes into the last bin; NaN goes into bin 0.
TEST(HistogramPlanarF, BinningRule) {
    const struct {
        float value;
        unsigned entries;
        float minVal, maxVal;
        unsigned bin;
    } cases[] = {
        {0.0f, 4, 0.0f, 1.0f, 0},
        {0.2499999f, 4, 0.0f, 1.0f, 0},
        {0.25f, 4, 0.0f, 1.0f, 1},
        {0.5f, 4, 0.0f, 1.0f, 2},
        {0.99f, 4, 0.0f, 1.0f, 3},
        {1.0f, 4, 0.0f, 1.0f, 3},
        {7.0f, 4, 0.0f, 1.0f, 3},
        {kInf, 4, 0.0f, 1.0f, 3},
        {-0.1f, 4, 0.0f, 1.0f, 0},
        {-kInf, 4, 0.0f, 1.0f, 0},
        {kNaN, 4, 0.0f, 1.0f, 0},
        {1.0f / 256, 256, 0.0f, 1.0f, 1},
        {255.5f / 256, 256, 0.0f, 1.0f, 255},
        {0.0f, 8, -1.0f, 3.0f, 2},
        {-1.0f, 8, -1.0f, 3.0f, 0},
        {2.49f, 8, -1.0f, 3.0f, 6},
        {0.5f, 1, 0.0f, 1.0f, 0},
    };
    for (const auto& c : cases) {
        float px = c.value;
        Buffer b{&px, 1, 1, sizeof(float)};
        std::vector<unsigned long> h(c.entries, 99);
        ASSERT_EQ(HistogramCalculation_PlanarF(&b, h.data(), c.entries, c.minVal, c.maxVal, kNoFlags), kNoError);
        // All bins are checked, so the single pixel must be counted once and nowhere else.
        for (unsigned i = 0; i < c.entries; ++i)
            EXPECT_EQ(h[i], i == c.bin ? 1u : 0u) << "value " << c.value << " entries " << c.entries << " bin " << i;
    }
}

// Images large enough to be counted in parallel bands, with padded rows, against a plain count.
TEST(HistogramPlanarF, MatchesPlainCountOnRandomImages) {
    const struct {
        size_t w, h;
        unsigned entries;
        float minVal, maxVal;
    } cases[] = {
        {1, 1, 2, 0.0f, 1.0f}, {17, 5, 256, 0.0f, 1.0f}, {311, 257, 256, 0.0f, 1.0f}, {300, 301, 37, -0.5f, 1.5f}};
    std::mt19937 rng(5);
    // The values reach beyond every range in the table, so both end bins also collect clamped
    // pixels.
    std::uniform_real_distribution<float> u(-0.6f, 1.6f);
    for (const auto& c : cases) {
        const size_t stride = c.w + 3;
        // Padding keeps this huge value, which would swell the last bin if a row were read past
        // its width.
        std::vector<float> img(stride * c.h, 1e30f);
        for (size_t y = 0; y < c.h; ++y)
            for (size_t x = 0; x < c.w; ++x) img[y * stride + x] = u(rng);
        std::vector<unsigned long> expected(c.entries, 0);
        for (size_t y = 0; y < c.h; ++y)
            for (size_t x = 0; x < c.w; ++x) {
                const float v = img[y * stride + x];
                // The scale is formed first and everything stays in float. Double arithmetic could
                // put a value next to a boundary into the neighbouring bin and upset the exact
                // comparison.
                long bin = long(std::floor((v - c.minVal) * (float(c.entries) / (c.maxVal - c.minVal))));
                bin = std::max(0l, std::min(long(c.entries) - 1, bin));
                ++expected[size_t(bin)];
            }
        Buffer b{img.data(), c.h, c.w, stride * sizeof(float)};
        for (Flags flags : {kNoFlags, kDoNotTile}) {
            std::vector<unsigned long> h(c.entries, 7);
            ASSERT_EQ(HistogramCalculation_PlanarF(&b, h.data(), c.entries, c.minVal, c.maxVal, flags), kNoError);
            EXPECT_EQ(h, expected) << c.w << "x" << c.h << " flags " << flags;
        }
    }
}

TEST(HistogramPlanar8, MatchesPlainCount) {
    for (size_t w : {size_t(1), size_t(9), size_t(400)}) {
        // Only the widest image is tall, 400 x 200 = 80000 pixels; the others have 3 rows.
        const size_t h = w == 400 ? 200 : 3, stride = w + 5;
        std::mt19937 rng{static_cast<unsigned>(w)};
        // Reading the padding would add to bin 171 (0xAB).
        std::vector<uint8_t> img(stride * h, 0xAB);
        std::vector<unsigned long> expected(256, 0);
        // The inner assignment stores the random byte and also yields it as the index of the bin
        // to count.
        for (size_t y = 0; y < h; ++y)
            for (size_t x = 0; x < w; ++x) ++expected[img[y * stride + x] = uint8_t(rng())];
        Buffer b{img.data(), h, w, stride};
        for (Flags flags : {kNoFlags, kDoNotTile}) {
            std::vector<unsigned long> hist(256, 3);
            ASSERT_EQ(HistogramCalculation_Planar8(&b, hist.data(), flags), kNoError);
            EXPECT_EQ(hist, expected) << w;
        }
    }
}

TEST(Histogram, BadArgumentsAndEmptyImages) {
    float px[4] = {0.1f, 0.2f, 0.3f, 0.4f};
    uint8_t bytes[4] = {1, 2, 3, 4};
    std::vector<unsigned long> h(256, 5);
    Buffer f{px, 2, 2, 2 * sizeof(float)};
    Buffer b8{bytes, 2, 2, 2};
    EXPECT_EQ(HistogramCalculation_PlanarF(&f, h.data(), 0, 0.0f, 1.0f, kNoFlags), kInvalidParameter);
    EXPECT_EQ(HistogramCalculation_PlanarF(&f, h.data(), 4, 1.0f, 1.0f, kNoFlags), kInvalidParameter);
    // A NaN bound fails every ordered comparison, so it is tested apart from the empty range
    // above.
    EXPECT_EQ(HistogramCalculation_PlanarF(&f, h.data(), 4, 0.0f, kNaN, kNoFlags), kInvalidParameter);
    EXPECT_EQ(HistogramCalculation_PlanarF(&f, nullptr, 4, 0.0f, 1.0f, kNoFlags), kNullPointerArgument);
    EXPECT_EQ(HistogramCalculation_PlanarF(nullptr, h.data(), 4, 0.0f, 1.0f, kNoFlags), kNullPointerArgument);
    // Two floats need 8 bytes a row, and this buffer declares 4.
    Buffer narrow{px, 2, 2, 4};
    EXPECT_EQ(HistogramCalculation_PlanarF(&narrow, h.data(), 4, 0.0f, 1.0f, kNoFlags), kInvalidParameter);
    EXPECT_EQ(HistogramCalculation_Planar8(&b8, nullptr, kNoFlags), kNullPointerArgument);
    for (unsigned long v : h) EXPECT_EQ(v, 5u);  // untouched on error

    // An image without pixels is valid even with null data, and its bins must be cleared to zero.
    // The float call is given 4 bins, so only those are checked; the byte call then has to clear
    // all 256.
    Buffer empty{nullptr, 0, 0, 0};
    EXPECT_EQ(HistogramCalculation_PlanarF(&empty, h.data(), 4, 0.0f, 1.0f, kNoFlags), kNoError);
    EXPECT_EQ(h[0] + h[1] + h[2] + h[3], 0u);
    EXPECT_EQ(HistogramCalculation_Planar8(&empty, h.data(), kNoFlags), kNoError);
    for (unsigned long v : h) EXPECT_EQ(v, 0u);
}

}  // namespace
