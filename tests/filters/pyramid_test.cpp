// Tests of the gray detail pyramid: luma levels of both entry points, which levels each computes or keeps, the
// filter chosen for the levels above 0, and allocation failure.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "edge_fixtures.h"
#include "filters/bilateral_grid.h"
#include "filters/pyramid.h"
#include "filters/truncated_kernel.h"

namespace {

// A level array that frees its planes.
struct Levels {
    // The null start matters because the float entry point fills only null levels, so a fresh
    // array gets its whole pyramid computed.
    float* p[4] = {nullptr, nullptr, nullptr, nullptr};
    ~Levels() { clear(); }
    // Each pointer is reset after the free, so the destructor can run after an explicit clear
    // without freeing a plane twice.
    void clear() {
        for (float*& q : p) {
            std::free(q);
            q = nullptr;
        }
    }
    // Returns a copy, so a snapshot taken before a further call stays valid when that call
    // rewrites or replaces the plane. Level k must be non-null and hold at least n floats.
    std::vector<float> level(int k, size_t n) const { return std::vector<float>(p[k], p[k] + n); }
};

// The cast drops the fraction, so 12.9 becomes 12. The cap keeps a draw of 256, which a uint8_t
// cannot hold, at 255.
std::vector<uint8_t> randomBytes(size_t n, uint32_t seed) {
    const auto f = edgetest::randomPlane(n, seed, 0.0f, 256.0f);
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(std::min(255.0f, f[i]));
    return b;
}

// Entry k of both arrays drives the step from level k - 1 to level k. Level 0 is plain luma, so
// entry 0 enters no expected value below.
const float kSpatial[4] = {1.0f, 1.5f, 2.5f, 4.0f};
const float kRange[4] = {1.0f, 0.1f, 0.1f, 0.2f};

TEST(PyramidLuma, BothEntryPointsWeighRGBAndIgnoreAlpha) {
    struct Case {
        int w, h;
    };
    // The pixel counts are 1, 50, 99 and 34, none a multiple of 4.
    for (const Case c : {Case{1, 1}, Case{5, 10}, Case{3, 33}, Case{17, 2}}) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        const size_t n = size_t(c.w) * c.h;
        // The range reaches below 0 and above 1 on purpose: the expected luma has no clamp, so a
        // clamped result would fail.
        const auto f = edgetest::randomPlane(n * 4, uint32_t(n), -0.2f, 1.3f);
        Levels lf;
        split_color_image_to_gray_details_f(f.data(), lf.p, nullptr, nullptr, 1, c.w, c.h, 1);
        const auto b = randomBytes(n * 4, uint32_t(n + 1));
        Levels lb;
        split_color_image_to_gray_details(b.data(), lb.p, nullptr, nullptr, 1, c.w, c.h, 0);
        ASSERT_NE(lf.p[0], nullptr);
        ASSERT_NE(lb.p[0], nullptr);
        EXPECT_EQ(lf.p[1], nullptr);  // one level: the sigma arrays (null here) are not read
        for (size_t i = 0; i < n; ++i) {
            const float* q = &f[i * 4];
            // The comparison is exact, so the grouping of the sum matters: float addition is not
            // associative, and adding green and blue first could change the last bit.
            ASSERT_EQ(lf.p[0][i], (q[1] * 0.299f + q[2] * 0.587f) + q[3] * 0.114f) << i;
            const uint8_t* s = &b[i * 4];
            // The scale is applied once, after the weighted sum. Scaling each channel first could
            // round differently and break the exact match.
            ASSERT_EQ(lb.p[0][i],
                      ((float(s[1]) * 0.299f + float(s[2]) * 0.587f) + float(s[3]) * 0.114f) * 0.00392156886f)
                << i;
        }
    }
    // Alpha is 0 here, so a luma multiplied by alpha would come out as 0 instead of white.
    const float whiteF[4] = {0.0f, 1.0f, 1.0f, 1.0f};
    const uint8_t white8[4] = {0, 255, 255, 255};
    Levels a, b;
    split_color_image_to_gray_details_f(whiteF, a.p, nullptr, nullptr, 1, 1, 1, 0);
    split_color_image_to_gray_details(white8, b.p, nullptr, nullptr, 1, 1, 1, 0);
    EXPECT_EQ(a.p[0][0], (0.299f + 0.587f) + 0.114f);
    EXPECT_EQ(b.p[0][0], 1.0f);
}

TEST(PyramidLevels, EachLevelIsTheChosenFilterOfTheOneBelow) {
    const int w = 37, h = 29;
    const size_t n = size_t(w) * h;
    const auto src = edgetest::randomPlane(n * 4, 3);
    for (int grid : {0, 1}) {
        Levels l;
        split_color_image_to_gray_details_f(src.data(), l.p, kSpatial, kRange, 4, w, h, grid);
        for (int k = 1; k < 4; ++k) {
            ASSERT_NE(l.p[k], nullptr);
            std::vector<float> want(n);
            // The input is the level the call itself produced, so a mismatch points at step k and
            // not at an error carried up from a lower level.
            if (grid) dt_bilateral_gray(l.p[k - 1], want.data(), w, h, kSpatial[k], kRange[k]);
            else truncated_kernel_bf_gray(l.p[k - 1], want.data(), w, h, kSpatial[k], kRange[k]);
            EXPECT_EQ(l.level(k, n), want) << "grid " << grid << " level " << k;
        }
    }
}

// The float entry point computes null levels only; the 8-bit one keeps level 0 but recomputes every level above.
TEST(PyramidLevels, WhichLevelsACallComputesOrKeeps) {
    const int w = 21, h = 15;
    const size_t n = size_t(w) * h;
    const auto first = edgetest::randomPlane(n * 4, 1), second = edgetest::randomPlane(n * 4, 2);
    Levels l;
    split_color_image_to_gray_details_f(first.data(), l.p, kSpatial, kRange, 3, w, h, 1);
    const auto level0 = l.level(0, n), level2 = l.level(2, n);
    split_color_image_to_gray_details_f(second.data(), l.p, kSpatial, kRange, 3, w, h, 1);
    EXPECT_EQ(l.level(0, n), level0);  // the first source's pyramid, unchanged
    EXPECT_EQ(l.level(2, n), level2);

    // A null pointer is what asks for a level to be computed. Freeing without the reset would
    // leave a dangling pointer that the next call takes for a finished level.
    std::free(l.p[1]);
    l.p[1] = nullptr;
    // A flat 0.5 stands out from filtered random data, so a recomputed level 2 would be noticed.
    for (size_t i = 0; i < n; ++i) l.p[2][i] = 0.5f;
    split_color_image_to_gray_details_f(second.data(), l.p, kSpatial, kRange, 3, w, h, 1);
    std::vector<float> want(n);
    dt_bilateral_gray(level0.data(), want.data(), w, h, kSpatial[1], kRange[1]);
    EXPECT_EQ(l.level(1, n), want);  // made from the kept level 0, not from the second source
    EXPECT_EQ(l.level(2, n), std::vector<float>(n, 0.5f));  // kept although the level below was recomputed

    const auto bytes = randomBytes(n * 4, 9);
    Levels b;
    split_color_image_to_gray_details(bytes.data(), b.p, kSpatial, kRange, 3, w, h, 0);
    // These values run from 0 to 6/7 and do not come from the bytes, so the levels above show
    // which level 0 they were built on.
    for (size_t i = 0; i < n; ++i) b.p[0][i] = float(i % 7) / 7.0f;  // a level 0 of our own
    for (size_t i = 0; i < n; ++i) b.p[2][i] = -1.0f;
    split_color_image_to_gray_details(bytes.data(), b.p, kSpatial, kRange, 3, w, h, 0);
    std::vector<float> want1(n), want2(n);
    truncated_kernel_bf_gray(b.p[0], want1.data(), w, h, kSpatial[1], kRange[1]);
    // Level 2 is expected from the new level 1, which proves that the -1 marker was overwritten
    // and that the levels are rebuilt from the bottom up.
    truncated_kernel_bf_gray(want1.data(), want2.data(), w, h, kSpatial[2], kRange[2]);
    EXPECT_EQ(b.level(1, n), want1);
    EXPECT_EQ(b.level(2, n), want2);

    Levels none;
    split_color_image_to_gray_details_f(first.data(), none.p, kSpatial, kRange, 0, w, h, 1);
    split_color_image_to_gray_details(bytes.data(), none.p, kSpatial, kRange, 0, w, h, 1);
    EXPECT_EQ(none.p[0], nullptr);
}

TEST(PyramidFailure, UnallocatablePlanesStayNullAndAreLogged) {
    const int w = 30, h = 20;
    const auto src = edgetest::randomPlane(size_t(w) * h * 4, 4);
    edgetest::LogCounter log;
    // The limit has to be in place before the call, and it lasts until the end of the test.
    edgetest::ScopedScratchLimit limit(100);
    Levels l;
    split_color_image_to_gray_details_f(src.data(), l.p, kSpatial, kRange, 4, w, h, 1);
    for (float* p : l.p) EXPECT_EQ(p, nullptr);
    // Four planes fail but one line is expected, so the failure is reported per call and not per
    // level.
    EXPECT_EQ(log.lines(), 1u);
}

// A level the filter refuses (a sigma of 0 here) is never left null: it holds a copy of the level below.
TEST(PyramidFailure, RefusedLevelIsACopyOfTheLevelBelow) {
    const int w = 16, h = 11;
    const size_t n = size_t(w) * h;
    const auto src = edgetest::randomPlane(n * 4, 6);
    const float spatial[3] = {1.0f, 0.0f, 2.0f}, range[3] = {1.0f, 0.1f, 0.1f};
    edgetest::LogCounter log;
    Levels l;
    split_color_image_to_gray_details_f(src.data(), l.p, spatial, range, 3, w, h, 0);
    // Checked first because level() reads through the pointers.
    ASSERT_TRUE(l.p[0] && l.p[1] && l.p[2]);
    EXPECT_EQ(l.level(1, n), l.level(0, n));
    std::vector<float> want(n);
    // The chain goes on from the copy: level 2 is filtered with its own sigmas as if level 1 had
    // succeeded.
    truncated_kernel_bf_gray(l.p[1], want.data(), w, h, 2.0f, 0.1f);
    EXPECT_EQ(l.level(2, n), want);
    EXPECT_GE(log.lines(), 1u);
}

}  // namespace
