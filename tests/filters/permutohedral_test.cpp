// Tests of the permutohedral lattice filter, its hash table and its shared image.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "filters/permutohedral.h"
#include "foundation/OVLogTrace.h"

namespace {

// The filtered plane; the filter must print nothing on standard output, and what it writes to standard error
// goes to log when given.
std::vector<float> runGray(const std::vector<float>& in, int w, int h, float s, float r, std::string* log = nullptr) {
    std::vector<float> out(in.size(), -1.0f);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    permutohedral_bf_gray(in.data(), out.data(), w, h, s, r);
    const std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    if (log) *log = logged;
    return out;
}

TEST(PermutohedralGray, ConstantPlaneStaysConstant) {
    struct Case {
        int w, h;
        float value, s, r;
    };
    const Case cases[] = {
        {7, 5, 0.3f, 2.0f, 0.2f}, {1, 1, 0.8f, 4.0f, 0.1f}, {13, 1, 0.0f, 1.5f, 0.05f}, {1, 9, 1.0f, 3.0f, 0.5f}};
    for (const Case& c : cases) {
        std::vector<float> in(static_cast<size_t>(c.w) * c.h, c.value);
        std::vector<float> out = runGray(in, c.w, c.h, c.s, c.r);
        for (size_t i = 0; i < out.size(); ++i) ASSERT_NEAR(out[i], c.value, 1e-5f) << c.w << "x" << c.h << " at " << i;
    }
}

TEST(PermutohedralGray, OutputIsAWeightedMeanOfTheInput) {
    const int w = 23, h = 17;
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> dist(0.2f, 0.7f);
    std::vector<float> in(w * h);
    for (float& v : in) v = dist(rng);
    std::vector<float> out = runGray(in, w, h, 3.0f, 0.3f);
    const auto [lo, hi] = std::minmax_element(in.begin(), in.end());
    double inMean = 0, outVar = 0, inVar = 0, outMean = 0;
    for (size_t i = 0; i < in.size(); ++i) {
        ASSERT_GE(out[i], *lo - 1e-5f);
        ASSERT_LE(out[i], *hi + 1e-5f);
        inMean += in[i];
        outMean += out[i];
    }
    inMean /= in.size();
    outMean /= in.size();
    for (size_t i = 0; i < in.size(); ++i) {
        inVar += (in[i] - inMean) * (in[i] - inMean);
        outVar += (out[i] - outMean) * (out[i] - outMean);
    }
    EXPECT_LT(outVar, 0.5 * inVar);  // noise is smoothed
}

TEST(PermutohedralGray, StepEdgeIsKeptOnlyWithANarrowRange) {
    const int w = 16, h = 8;
    std::vector<float> in(w * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) in[y * w + x] = x < w / 2 ? 0.2f : 0.8f;
    // Narrow range: the two sides do not mix, even at the columns next to the edge.
    std::vector<float> kept = runGray(in, w, h, 3.0f, 0.05f);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) ASSERT_NEAR(kept[y * w + x], in[y * w + x], 0.02f) << x << "," << y;
    // Wide range: a plain spatial blur, the edge columns move towards each other.
    std::vector<float> blurred = runGray(in, w, h, 3.0f, 100.0f);
    for (int y = 0; y < h; ++y) {
        EXPECT_GT(blurred[y * w + w / 2 - 1], 0.3f);
        EXPECT_LT(blurred[y * w + w / 2], 0.7f);
    }
}

// The phases' timings are one trace line, written only while a trace is on.
TEST(PermutohedralGray, TimesItsPhasesOnlyWhenTracing) {
    std::vector<float> in(12, 0.5f);
    for (const bool tracing : {false, true}) {
        const bool was = ov::OVLogSetTracing(tracing);
        std::string log;
        runGray(in, 4, 3, 2.0f, 0.2f, &log);
        ov::OVLogSetTracing(was);
        EXPECT_EQ(log.find("permutohedral lattice: init ") != std::string::npos, tracing) << log;
        for (const char* name : {" ms, splat ", " ms, blur ", " ms, slice "})
            EXPECT_EQ(log.find(name) != std::string::npos, tracing) << name;
    }
}

TEST(PermutohedralImage, CopiesShareFloatsAndCount) {
    const float src[6] = {1, 2, 3, 4, 5, 6};
    permutohedral_bf::Image a(1, 3, 1, 2, src);
    EXPECT_EQ(a.xstride, 2);
    EXPECT_EQ(a.ystride, 6);
    EXPECT_EQ(a.tstride, 6);
    EXPECT_EQ(a(2, 0)[1], 6.0f);
    {
        permutohedral_bf::Image b = a;
        EXPECT_EQ(a.useCount(), 2);
        b(0, 0)[0] = 9.0f;
        EXPECT_EQ(a.data()[0], 9.0f);
    }
    EXPECT_EQ(a.useCount(), 1);
    permutohedral_bf::Image z(2, 2, 2, 1);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(z.data()[i], 0.0f);
}

// Keys of the table are 5 shorts; key i is distinct for every i.
std::vector<short> makeKey(int i) { return {short(i & 0xff), short(i >> 8), short(-i), 3, short(i % 7)}; }

TEST(PermutohedralHashTable, GrowsAtHalfCapacityAndFindsEveryVertexAfterwards) {
    HashTablePermutohedral table(5, 2);
    const int before = 32768 / 2 - 1;  // 16383 vertices fit before the table must grow
    for (int i = 0; i < before; ++i) {
        std::vector<short> k = makeKey(i);
        float* v = table.lookup(k.data(), true);
        ASSERT_NE(v, nullptr);
        v[0] = static_cast<float>(i);
    }
    EXPECT_EQ(table.capacity(), 32768u);
    EXPECT_EQ(table.size(), static_cast<size_t>(before));

    // The vertex created by the growing lookup must be found again. Pick one whose start slot differs between
    // the old and the new capacity, which is where a slot taken before growth goes wrong.
    int extra = before;
    while ((HashTablePermutohedral::hash(makeKey(extra).data(), 5) & 32768u) == 0) ++extra;
    std::vector<short> k = makeKey(extra);
    const bool tracing = ov::OVLogSetTracing(true);
    testing::internal::CaptureStderr();
    float* v = table.lookup(k.data(), true);
    const std::string logged = testing::internal::GetCapturedStderr();
    ov::OVLogSetTracing(tracing);
    EXPECT_NE(logged.find("] Resizing hash table\n"), std::string::npos) << logged;
    ASSERT_NE(v, nullptr);
    v[1] = 42.0f;
    EXPECT_EQ(table.capacity(), 65536u);
    EXPECT_EQ(table.size(), static_cast<size_t>(before + 1));

    float* again = table.lookup(k.data(), false);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again[1], 42.0f);
    EXPECT_EQ(table.lookup(k.data(), true), again);  // no duplicate vertex
    EXPECT_EQ(table.size(), static_cast<size_t>(before + 1));
    for (int i = 0; i < before; ++i) {
        std::vector<short> ki = makeKey(i);
        float* vi = table.lookup(ki.data(), false);
        ASSERT_NE(vi, nullptr) << i;
        ASSERT_EQ(vi[0], static_cast<float>(i));
    }
    std::vector<short> missing = {1000, 1000, 1000, 1000, 1000};
    EXPECT_EQ(table.lookup(missing.data(), false), nullptr);
    EXPECT_EQ(table.size(), static_cast<size_t>(before + 1));
}

TEST(PermutohedralLattice, SingleSplatSlicesBackItsValue) {
    PermutohedralLattice lattice(2, 2, 1);
    const float pos[2] = {0.37f, -1.2f};
    const float val[2] = {0.6f, 1.0f};
    lattice.splat(pos, val);
    EXPECT_EQ(lattice.hashTable().size(), 3u);  // one simplex: d + 1 vertices
    testing::internal::CaptureStdout();
    lattice.blur();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    lattice.resetReplay();
    float out[2];
    lattice.slice(out);
    ASSERT_GT(out[1], 0.0f);
    EXPECT_NEAR(out[0] / out[1], 0.6f, 1e-6f);
}

}  // namespace
