// Tests of the detail enhancement: the per-pixel formula against a plain reference over the same pyramid, its
// neutral settings, and the reuse and rebuilding of its cached pyramid.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "edge_fixtures.h"
#include "filters/detail.h"
#include "filters/pyramid.h"
#include "vimage/convert.h"

namespace {

struct Params {
    float strength[3], threshold[3], small[3];
    float s = 1.0f, r = 1.0f;
};

const Params kNeutral{{0.25f, 0.25f, 0.25f}, {0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f}};
const Params kBoost{{0.5f, 0.4f, 0.3f}, {0.3f, 0.2f, 0.5f}, {2.0f, 0.5f, 3.0f}, 1.0f, 1.0f};
const Params kDamp{{0.1f, 0.2f, 0.0f}, {0.9f, 0.05f, 0.2f}, {0.0f, 1.5f, 1.0f}, 0.7f, 2.0f};

std::vector<float> enhance(const std::vector<float>& src, int w, int h, bool recompute, const Params& p) {
    std::vector<float> dst(src.size(), -1.0f);
    NWFX_DetailEnhancement(dst.data(), src.data(), w, h, recompute, p.strength[0], p.threshold[0], p.small[0],
                           p.strength[1], p.threshold[1], p.small[1], p.strength[2], p.threshold[2], p.small[2], p.s,
                           p.r);
    return dst;
}

std::vector<uint8_t> to8bit(const std::vector<float>& src, int w, int h) {
    std::vector<uint8_t> out(src.size());
    const ov::vimage::Buffer in{const_cast<float*>(src.data()), size_t(h), size_t(w) * 4, size_t(w) * 16};
    const ov::vimage::Buffer o{out.data(), size_t(h), size_t(w) * 4, size_t(w) * 4};
    EXPECT_EQ(ov::vimage::ConvertPlanarFtoPlanar8(&in, &o, 1.0f, 0.0f, 0), 0);
    return out;
}

// The formula written out pixel by pixel, with the pyramid built from `pyramidSource`.
std::vector<float> reference(const std::vector<float>& src, const std::vector<float>& pyramidSource, int w, int h,
                             const Params& p) {
    const size_t n = size_t(w) * h;
    const auto px = to8bit(src, w, h), py = to8bit(pyramidSource, w, h);
    float* L[4] = {nullptr, nullptr, nullptr, nullptr};
    const float spatial[4] = {1.0f, 2.0f * p.s, 3.0f * p.s, 8.0f * p.s};
    const float range[4] = {1.0f, 0.1f * p.r, 0.1f * p.r, 0.1f * p.r};
    split_color_image_to_gray_details(py.data(), L, spatial, range, 4, w, h, 0);
    float M[3] = {-1.0f, -1.0f, -1.0f};
    for (size_t i = 0; i < n; ++i)
        for (int k = 0; k < 3; ++k) M[k] = std::max(M[k], std::fabs(L[k][i] - L[k + 1][i]));
    std::vector<float> out(n * 4);
    for (size_t i = 0; i < n; ++i) {
        const float R = float(px[i * 4 + 1]) * 0.00392156886f, G = float(px[i * 4 + 2]) * 0.00392156886f,
                    B = float(px[i * 4 + 3]) * 0.00392156886f;
        const float Y = (0.299f * R + 0.587f * G) + 0.114f * B;
        const float Cb = (-0.1687f * R - 0.3313f * G) + 0.5f * B;
        const float Cr = (0.5f * R - 0.4187f * G) - 0.0813f * B;
        const float d[3] = {Y - L[1][i], L[1][i] - L[2][i], L[2][i] - L[3][i]};
        float t[3];
        for (int k = 0; k < 3; ++k) {
            const float g = p.threshold[k] > std::fabs(d[k]) / M[k] ? p.small[k] : 1.0f;
            t[k] = (d[k] * g) * (4.0f * p.strength[k]);
        }
        const float Yn = std::min(1.0f, std::max(0.0f, L[3][i] + ((t[1] + t[0]) + t[2])));
        auto q = [](float v) { return float(std::min(255, std::max(0, int(v * 255.0f)))) / 255.0f; };
        out[i * 4 + 0] = 1.0f;
        out[i * 4 + 1] = q(Yn + 1.402f * Cr);
        out[i * 4 + 2] = q((Yn - 0.34414f * Cb) - 0.71414f * Cr);
        out[i * 4 + 3] = q(Yn + 1.772f * Cb);
    }
    for (float* l : L) std::free(l);
    return out;
}

TEST(DetailEnhancementReference, MatchesThePlainFormula) {
    struct Case {
        int w, h;
        const Params* p;
    };
    const Case cases[] = {{1, 1, &kBoost}, {7, 5, &kBoost}, {40, 27, &kBoost}, {33, 18, &kDamp}, {25, 25, &kNeutral}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        const auto src = edgetest::randomPlane(size_t(c.w) * c.h * 4, uint32_t(c.w * c.h), -0.1f, 1.1f);
        EXPECT_EQ(enhance(src, c.w, c.h, true, *c.p), reference(src, src, c.w, c.h, *c.p));
    }
}

// Y' = Y at the neutral settings: every channel comes back as its 8-bit value within one step, A as 1.
TEST(DetailEnhancementNeutral, GivesBackThe8BitSourceWithinOneStep) {
    const int w = 31, h = 22;
    const auto src = edgetest::randomPlane(size_t(w) * h * 4, 6);
    const auto bytes = to8bit(src, w, h);
    const auto out = enhance(src, w, h, true, kNeutral);
    for (size_t i = 0; i < out.size(); ++i) {
        if (i % 4 == 0) {
            ASSERT_EQ(out[i], 1.0f);
            continue;
        }
        const float v = out[i] * 255.0f;
        ASSERT_EQ(v, std::round(v)) << i;  // quantised to 8 bits
        ASSERT_LE(std::fabs(v - float(bytes[i])), 1.0f) << i;
    }
}

// A uniform image has no detail: |d| / M is 0 / 0, no small gain applies, and every pixel is the same colour.
TEST(DetailEnhancementNeutral, UniformImageStaysUniformWhateverTheGains) {
    const int w = 19, h = 12;
    std::vector<float> src(size_t(w) * h * 4);
    for (size_t i = 0; i < src.size(); i += 4) {
        src[i] = 0.3f;
        src[i + 1] = 0.2f;
        src[i + 2] = 0.6f;
        src[i + 3] = 0.9f;
    }
    const auto out = enhance(src, w, h, true, kBoost);
    EXPECT_EQ(out, reference(src, src, w, h, kBoost));
    for (size_t i = 0; i < out.size(); i += 4) {
        ASSERT_EQ(out[i], 1.0f);
        for (int c = 1; c < 4; ++c) {
            ASSERT_EQ(out[i + c], out[c]);
            ASSERT_LE(std::fabs(out[i + c] * 255.0f - std::round(src[i + c] * 255.0f)), 1.0f);
        }
    }
}

TEST(DetailEnhancementNeutral, ThresholdZeroNeverSelectsTheSmallGain) {
    const int w = 24, h = 16;
    const auto src = edgetest::randomPlane(size_t(w) * h * 4, 13);
    Params withSmall = kBoost, without = kBoost;
    for (int k = 0; k < 3; ++k) {
        withSmall.threshold[k] = without.threshold[k] = 0.0f;
        withSmall.small[k] = 9.0f;
        without.small[k] = 1.0f;
    }
    EXPECT_EQ(enhance(src, w, h, true, withSmall), enhance(src, w, h, true, without));
}

// recompute false reuses the cached pyramid of the same size; with no cache, or one of another size, it rebuilds
// rather than reading a missing or mismatched pyramid.
TEST(DetailEnhancementCache, ReusesOnlyAPyramidOfTheSameSize) {
    const int w = 26, h = 17;
    const auto a = edgetest::randomPlane(size_t(w) * h * 4, 20), b = edgetest::randomPlane(size_t(w) * h * 4, 21);

    ov::releaseDetailEnhancementPyramid();
    EXPECT_EQ(enhance(a, w, h, false, kBoost), reference(a, a, w, h, kBoost));  // empty cache: rebuilt

    EXPECT_EQ(enhance(b, w, h, false, kBoost), reference(b, a, w, h, kBoost));  // a's pyramid, b's colours
    EXPECT_EQ(enhance(b, w, h, true, kBoost), reference(b, b, w, h, kBoost));

    const auto c = edgetest::randomPlane(size_t(h) * w * 4, 22);
    EXPECT_EQ(enhance(c, h, w, false, kBoost), reference(c, c, h, w, kBoost));  // another size: rebuilt
    ov::releaseDetailEnhancementPyramid();
}

// Without memory for the 8-bit copy or the pyramid the call leaves the input in dst and says so.
TEST(DetailEnhancementCache, UnallocatablePyramidLeavesTheInput) {
    const int w = 30, h = 20;
    const auto src = edgetest::randomPlane(size_t(w) * h * 4, 23);
    ov::releaseDetailEnhancementPyramid();
    edgetest::LogCounter log;
    for (size_t limit : {size_t(100), size_t(w) * h * 4 + 64}) {  // no copy; a copy but no plane
        edgetest::ScopedScratchLimit scoped(limit);
        EXPECT_EQ(enhance(src, w, h, true, kBoost), src) << limit;
    }
    EXPECT_GE(log.lines(), 2u);
    EXPECT_EQ(enhance(src, w, h, false, kBoost), reference(src, src, w, h, kBoost));  // rebuilt afterwards
    ov::releaseDetailEnhancementPyramid();
}

}  // namespace
