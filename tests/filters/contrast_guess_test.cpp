// Tests of the contrast statistics and the automatic pro-contrast guess.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "filters/blur_test_images.h"
#include "filters/contrast_guess.h"
#include "filters/procontrast.h"

namespace {

std::vector<float> greyImage(int w, int h, const std::vector<float>& values) {
    std::vector<float> img(static_cast<size_t>(w) * h * 4);
    for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i) {
        img[4 * i] = 1.0f;
        img[4 * i + 1] = img[4 * i + 2] = img[4 * i + 3] = values[i % values.size()];
    }
    return img;
}

// Plain double-precision form of the local contrast.
double referenceContrast(const std::vector<float>& img, int w, int h) {
    auto Y = [&](int x, int y) {
        x = std::clamp(x, 0, w - 1);
        y = std::clamp(y, 0, h - 1);
        const float* p = &img[(static_cast<size_t>(y) * w + x) * 4];
        return 0.299 * p[1] + 0.587 * p[2] + 0.114 * p[3];
    };
    double total = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double gx = (Y(x + 1, y) + 0.5 * Y(x + 1, y - 1) + 0.5 * Y(x + 1, y + 1)) -
                              (Y(x - 1, y) + 0.5 * Y(x - 1, y - 1) + 0.5 * Y(x - 1, y + 1));
            const double gy = (Y(x, y - 1) + 0.5 * Y(x - 1, y - 1) + 0.5 * Y(x + 1, y - 1)) -
                              (Y(x, y + 1) + 0.5 * Y(x - 1, y + 1) + 0.5 * Y(x + 1, y + 1));
            total += gx * gx + gy * gy;
        }
    return std::sqrt(total / (static_cast<double>(w) * h));
}

TEST(ImageContrast, HandWorkedAndReference) {
    // A ramp 0, 0.5, 1 in one row: gx = 1, 2, 1 (edges clamp to the pixel itself), gy = 0; sqrt(6 / 3).
    EXPECT_NEAR(getImageContrastFFFF(greyImage(3, 1, {0.0f, 0.5f, 1.0f}).data(), 3, 1), std::sqrt(2.0f), 1e-6f);
    EXPECT_NEAR(getImageContrastFFFF(greyImage(1, 3, {0.0f, 0.5f, 1.0f}).data(), 1, 3), std::sqrt(2.0f), 1e-6f);
    EXPECT_EQ(getImageContrastFFFF(greyImage(7, 5, {0.4f}).data(), 7, 5), 0.0f);
    EXPECT_EQ(getImageContrastFFFF(greyImage(1, 1, {0.8f}).data(), 1, 1), 0.0f);
    EXPECT_EQ(getImageContrastFFFF(nullptr, 0, 4), 0.0f);

    struct Case {
        int w, h;
    };
    for (const Case& c : {Case{17, 11}, Case{2, 9}, Case{31, 2}}) {
        const std::vector<float> img = blurtest::randomArgb(c.w, c.h, c.w * 13 + c.h);
        EXPECT_NEAR(getImageContrastFFFF(img.data(), c.w, c.h), referenceContrast(img, c.w, c.h), 1e-5) << c.w;
    }
    // Row sums are added in row order: the figure is the same on one thread.
    const std::vector<float> big = blurtest::randomArgb(64, 48, 3);
    float single = -1.0f;
    blurtest::runSingleThreaded([&] { single = getImageContrastFFFF(big.data(), 64, 48); });
    EXPECT_EQ(getImageContrastFFFF(big.data(), 64, 48), single);
}

TEST(ClampingRate, CountsPixelsWithAnyChannelAtTheEnds) {
    EXPECT_EQ(getImageClampingRateFFFF(greyImage(5, 4, {0.0f}).data(), 5, 4), 1.0f);
    EXPECT_EQ(getImageClampingRateFFFF(greyImage(5, 4, {0.5f}).data(), 5, 4), 0.0f);
    const std::vector<float> img = {1, 0.5f,  0.5f, 0.5f, 1, 0.5f,   0.995f, 0.5f,
                                    1, 0.01f, 0.5f, 0.5f, 0, 0.011f, 0.5f,   0.98f};
    EXPECT_EQ(getImageClampingRateFFFF(img.data(), 2, 2), 0.5f);
    EXPECT_EQ(getImageClampingRateFFFF(img.data(), 0, 2), 0.0f);
}

TEST(GlobalContrast, SummaryOfTheSmoothedQuarters) {
    EXPECT_NEAR(getImageGlobalContrastFFFF(greyImage(16, 12, {0.6f}).data(), 16, 12), 0.0f, 1e-6f);
    // Left half 0.2, right half 0.8: the range sigma keeps the edge, so the 2 x 2 summary is 0.2 | 0.8 in both
    // rows and its contrast 2 x 0.6.
    const int w = 32, h = 16;
    std::vector<float> values(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) values[static_cast<size_t>(y) * w + x] = x < w / 2 ? 0.2f : 0.8f;
    EXPECT_NEAR(getImageGlobalContrastFFFF(greyImage(w, h, values).data(), w, h), 1.2f, 0.05f);

    // One-pixel sides: the summary repeats the single row or column, so the figure stays finite.
    const std::vector<float> row = greyImage(9, 1, {0.1f, 0.9f, 0.3f});
    const std::vector<float> column = greyImage(1, 9, {0.1f, 0.9f, 0.3f});
    for (float v : {getImageGlobalContrastFFFF(row.data(), 9, 1), getImageGlobalContrastFFFF(column.data(), 1, 9),
                    getImageGlobalContrastFFFF(row.data(), 1, 1)}) {
        EXPECT_TRUE(std::isfinite(v));
        EXPECT_GE(v, 0.0f);
    }
    EXPECT_EQ(getImageGlobalContrastFFFF(row.data(), 1, 1), 0.0f);
}

// The 20 offsets a sweep visits, accumulated in single precision as the guess does.
std::vector<float> sweepValues() {
    std::vector<float> ts;
    for (float t = 0.0f; t < 1.0f; t += 0.05f) ts.push_back(t);
    return ts;
}

TEST(MakeGuess, FlatImageTakesTheLastOffsetOfEachSweep) {
    // Every trial of a flat image has contrast 0, which equals each target, and ties go to the later offset.
    const std::vector<float> src = greyImage(6, 5, {0.4f});
    std::vector<float> dst(src.size());
    const ProContrastGuess start{0.0f, 7.0f, 8.0f, 0.3f, 0.2f, 0.6f, 0.4f, 0.5f, 0.45f};
    const ProContrastGuess g = makeGuess(src.data(), dst.data(), 6, 5, start);
    const float last = sweepValues().back();
    EXPECT_EQ(sweepValues().size(), 20u);
    EXPECT_EQ(g.contrast, 0.0f);
    EXPECT_EQ(g.extra1, 7.0f);
    EXPECT_EQ(g.extra2, 8.0f);
    EXPECT_EQ(g.h, 1.0f);
    EXPECT_EQ(g.offH, last);
    EXPECT_EQ(g.m, 1.0f);
    EXPECT_EQ(g.offM, last);
    EXPECT_EQ(g.s, 0.6f);
    EXPECT_EQ(g.offS, 0.45f);
}

TEST(MakeGuess, ReportsTheContrastOfItsSettingsAndLeavesTheLastTrial) {
    const int w = 19, h = 13;
    const std::vector<float> src = blurtest::randomArgb(w, h, 21);
    const std::vector<float> original = src;
    std::vector<float> dst(src.size(), 0.0f);
    const ProContrastGuess start{0.0f, 1.0f, 2.0f, 0.0f, 0.0f, 0.3f, 0.5f, 0.5f, 0.2f};
    const ProContrastGuess g = makeGuess(src.data(), dst.data(), w, h, start);
    EXPECT_EQ(src, original);

    // The reported contrast is what the returned settings render to.
    std::vector<float> check(src.size(), 0.0f);
    proContrast(src.data(), check.data(), w, h, g.h, g.offH, g.m, g.offM, g.s, g.offS);
    EXPECT_EQ(g.contrast, getImageContrastFFFF(check.data(), w, h));
    const std::vector<float> ts = sweepValues();
    EXPECT_TRUE(std::find(ts.begin(), ts.end(), g.offH) != ts.end() || g.offH == start.offH);
    EXPECT_TRUE(std::find(ts.begin(), ts.end(), g.offM) != ts.end() || g.offM == start.offM);

    // The destination holds the last midtone trial (offset 0.95), not the chosen one.
    proContrast(src.data(), check.data(), w, h, g.h, g.offH, 1.0f, ts.back(), g.s, g.offS);
    for (size_t i = 0; i < dst.size(); ++i) {
        if (i % 4) {
            ASSERT_EQ(dst[i], check[i]) << i;
        }
    }
}

TEST(MakeGuess, PhaseKeepsItsStartingFieldsWhenNoTrialComesCloser) {
    // Start exactly at the highlight phase's target: no trial can be nearer, so h and offH stay the starting ones.
    const int w = 15, h = 9;
    const std::vector<float> src = blurtest::randomArgb(w, h, 5);
    std::vector<float> dst(src.size());
    ProContrastGuess start{0.0f, 0.0f, 0.0f, 0.25f, 0.1f, 0.0f, 0.7f, 0.5f, 0.5f};
    float cmax = 0.0f, cmin = 1.0f;
    std::vector<float> trial(src.size());
    for (float t : sweepValues()) {
        proContrast(src.data(), trial.data(), w, h, 1.0f, t, start.m, start.offM, start.s, start.offS);
        const float c = getImageContrastFFFF(trial.data(), w, h);
        cmax = std::max(cmax, c);
        cmin = std::min(cmin, c);
    }
    start.contrast = (cmax + cmin) / 2.0f;
    const ProContrastGuess g = makeGuess(src.data(), dst.data(), w, h, start);
    EXPECT_EQ(g.h, 0.25f);
    EXPECT_EQ(g.offH, 0.7f);
}

TEST(MakeGuess, EmptySizeReturnsTheStart) {
    const ProContrastGuess start{0.5f, 1, 2, 3, 4, 5, 6, 7, 8};
    const ProContrastGuess g = makeGuess(nullptr, nullptr, 0, 3, start);
    EXPECT_EQ(g.contrast, 0.5f);
    EXPECT_EQ(g.offS, 8.0f);
}

}  // namespace
