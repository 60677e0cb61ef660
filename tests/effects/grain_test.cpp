// Grain effect: slider maps, blur sigma and samples a pixel, the counter-based generator, deterministic renders
// whatever the threading, a plainly written serial reference, and the pass-through at amount 0.
#include <gtest/gtest.h>

#include <tbb/task_arena.h>

#include <cmath>
#include <vector>

#include "effect_fixtures.h"
#include "effects/Grain.h"
#include "filters/blur.h"

namespace {

using namespace ov;
using namespace effecttest;

TEST(GrainEffect, SliderMaps) {
    const struct {
        float value, size, contrast;
    } rows[] = {{0, 0.0f, 0.5f}, {25, 0.125f, 0.75f}, {50, 0.25f, 1.0f}, {75, 1.375f, 1.75f}, {100, 2.5f, 2.5f}};
    for (const auto& r : rows) {
        EXPECT_FLOAT_EQ(OVGrainSize(r.value), r.size) << r.value;
        EXPECT_FLOAT_EQ(OVGrainContrast(r.value), r.contrast) << r.value;
        EXPECT_FLOAT_EQ(OVGrainStrength(r.value), r.value / 100.0f);
    }
}

// The sigma follows the whole picture's width at the render's scale / 1024; the samples, how many picture
// pixels one rendered pixel stands for.
TEST(GrainEffect, BlurSigmaAndSamplesFollowThePictureScale) {
    OVImageRef img = makeImage(4, 4, [](int, int, int) { return 0.5f; });
    const struct {
        float size;
        uint64_t width, height;
        OVSize picture;
        OVRect crop;
        float sigma;
        int samples;
    } rows[] = {
        {0, 6000, 4000, {6000, 4000}, {0, 0, 6000, 4000}, 1.0f, 1},  // size 0: sigma 1 at any size
        {0, 10, 10, {10, 10}, {0, 0, 10, 10}, 1.0f, 1},
        {50, 1024, 768, {1024, 768}, {0, 0, 1024, 768}, 1.25f, 1},  // whole picture at full size
        {50, 256, 192, {1024, 768}, {0, 0, 1024, 768}, 1.0625f, 16},  // preview at a quarter: 4 x 4 pixels each
        {100, 512, 300, {2048, 1200}, {100, 50, 1024, 600}, 3.5f, 4},  // half the width zoomed into, at half scale
        {50, 333, 10, {2000, 10}, {0, 0, 1000, 10}, float(0.25 * (333.0 * 2.0 / 1024.0) + 1.0), 4},  // ceil(3.003)
        {50, 10, 10, {1e9, 1e9}, {0, 0, 1e9, 1e9}, 1.0f + 0.25f * 10.0f / 1024.0f, OVGrainEffect::kMaxSamples},
        {std::nanf(""), 10, 10, {10, 10}, {0, 0, 10, 10}, 1.0f, 1},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.size << " at " << r.width << " x " << r.height);
        auto pre = makePreprocessor(img, r.picture, r.crop);
        EXPECT_FLOAT_EQ(OVGrainEffect::blurSigma(r.size, r.width, pre.get()), r.sigma);
        EXPECT_EQ(OVGrainEffect::samplesPerPixel(r.width, r.height, pre.get()), r.samples);
    }
    // Without a preprocessor or with an empty crop the render is the whole picture.
    EXPECT_FLOAT_EQ(OVGrainEffect::blurSigma(50, 1024, nullptr), 1.25f);
    EXPECT_EQ(OVGrainEffect::samplesPerPixel(100, 100, nullptr), 1);
    auto empty = makePreprocessor(img, OVSize{0, 0}, OVRect(0, 0, 0, 0));
    EXPECT_FLOAT_EQ(OVGrainEffect::blurSigma(50, 1024, empty.get()), 1.25f);
    EXPECT_EQ(OVGrainEffect::samplesPerPixel(100, 100, empty.get()), 1);
}

// Value k of a seed's sequence is the SplitMix64 output at step k + 1, top 31 bits, as the header documents.
TEST(GrainEffect, GeneratorIsSplitMix64ByCounter) {
    for (uint64_t seed : {uint64_t(0), kOVGrainSeed, ~uint64_t(0)}) {
        uint64_t state = seed;
        for (uint64_t k = 0; k < 1000; ++k) {
            state += 0x9E3779B97F4A7C15ull;
            uint64_t z = state;
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
            z = z ^ (z >> 31);
            ASSERT_EQ(OVGrainRandom31(seed, k), uint32_t(z >> 33)) << seed << " #" << k;
        }
    }
    double sum = 0;
    for (uint64_t k = 0; k < 100000; ++k) sum += double(OVGrainRandom31(kOVGrainSeed, k)) * 4.656613e-10;
    EXPECT_NEAR(sum / 100000, 0.5, 0.005);
}

// The effect written plainly: serial noise, one pixel after another, then the blur and the blend.
OVImageRef reference(const OVImageRef& input, float amount, float size, float contrast, const OVPreprocessor* pre) {
    const int w = int(input->imageWidth()), h = int(input->imageHeight());
    const int n = OVGrainEffect::samplesPerPixel(uint64_t(w), uint64_t(h), pre);
    const float c = OVGrainContrast(contrast), a = OVGrainStrength(amount);
    std::vector<float> noise(size_t(w) * h), blurred(size_t(w) * h);
    uint64_t k = 0;
    for (int i = 0; i < w * h; ++i) {
        const float* p = input->data() + 4 * i;
        float sum = 0;
        for (int j = 0; j < n; ++j) sum += float(OVGrainRandom31(kOVGrainSeed, k++)) * 4.656613e-10f;
        const float g = std::fmin(1.0f, std::fmax(0.0f, (sum / float(n) - 0.5f) * c + 0.5f));
        const float L = (0.299f * p[1] + 0.587f * p[2] + 0.114f * p[3]) * 0.869565248f;
        const float o = L < 0.5f ? 2.0f * L * g : 1.0f - 2.0f * (1.0f - L) * (1.0f - g);
        noise[size_t(i)] = std::fmin(1.0f, std::fmax(0.0f, o * 1.15f));
    }
    NWFX_GaussianBlurF(blurred.data(), noise.data(), w, h, OVGrainEffect::blurSigma(size, uint64_t(w), pre));
    OVImageRef out = input->copy();
    for (int i = 0; i < w * h; ++i) {
        float* p = out->data() + 4 * i;
        const float R = p[1], G = p[2], B = p[3];
        const float Y = 0.299f * R + 0.587f * G + 0.114f * B;
        const float Cb = -0.1687f * R - 0.3313f * G + 0.5f * B, Cr = 0.5f * R - 0.4187f * G - 0.0813f * B;
        const float y = Y + (blurred[size_t(i)] - Y) * a;
        const auto cl = [](float v) { return std::fmin(1.0f, std::fmax(0.0f, v)); };
        p[0] = 1.0f;
        p[1] = cl(y + 1.402f * Cr);
        p[2] = cl(y - 0.34414f * Cb - 0.71414f * Cr);
        p[3] = cl(y + 1.772f * Cb);
    }
    return out;
}

// The effect works in bands of rows (at least 32, with a halo of rows around each); sizes here give one band, and
// several bands with a short last one, in place and out of place, against the whole plane made and blurred at once.
TEST(GrainEffect, MatchesTheSerialReference) {
    OVImageRef small = makeOpaqueScene(31, 19), tall = makeOpaqueScene(37, 100);
    auto smallWhole = wholePicture(small), tallWhole = wholePicture(tall);
    // Previews at a third and at a twentieth of the picture: 9 and 400 picture pixels a rendered pixel, and at
    // the twentieth a sigma of 2.5 x 740 / 1024 + 1, about 2.8, so a wider halo.
    auto third = makePreprocessor(small, OVSize{93, 57}, OVRect(0, 0, 93, 57));
    auto twentieth = makePreprocessor(tall, OVSize{740, 2000}, OVRect(0, 0, 740, 2000));
    const struct {
        OVImageRef input;
        OVPreprocessor* pre;
        float amount, size, contrast;
    } rows[] = {
        {small, smallWhole.get(), 100, 50, 50}, {small, third.get(), 70, 100, 10},
        {tall, tallWhole.get(), 40, 0, 100},    {tall, tallWhole.get(), 100, 100, 50},
        {tall, twentieth.get(), 60, 100, 80},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(testing::Message() << r.input->imageHeight() << " rows: " << r.amount << ", " << r.size << ", "
                                        << r.contrast);
        OVEffectPtr e = makeEffect("OVGrainEffect", {{1, r.amount}, {2, r.size}, {3, r.contrast}});
        EXPECT_TRUE(
            samePixels(renderBothWays(e, r.input, r.pre), reference(r.input, r.amount, r.size, r.contrast, r.pre)));
    }
}

// Every render of the same image and crop gives the same grain, on one thread or on many.
TEST(GrainEffect, RendersAreBitIdenticalWhateverTheThreads) {
    OVImageRef input = makeOpaqueScene(160, 90);
    auto pre = makePreprocessor(input, OVSize{320, 180}, OVRect(0, 0, 320, 180));
    OVEffectPtr e = makeEffect("OVGrainEffect", {{1, 80}, {2, 30}});
    OVImageRef first = makeScratch(input), second = makeScratch(input), serial = makeScratch(input);
    e->processImage(input, first, nullptr, pre.get());
    e->processImage(input, second, nullptr, pre.get());
    tbb::task_arena(1).execute([&] { e->processImage(input, serial, nullptr, pre.get()); });
    EXPECT_TRUE(samePixels(first, second));
    EXPECT_TRUE(samePixels(first, serial));
    EXPECT_GT(maxColourDifference(first, input), 0.01f);
}

// At amount 0 only the amount counts, and every render (the export included) passes the input through, A kept.
TEST(GrainEffect, AmountZeroPassesTheInputThrough) {
    OVEffectPtr e = makeEffect("OVGrainEffect", {{2, 90}, {3, 10}});
    EXPECT_FALSE(e->hasChangedValues());
    bool flag = true;
    e->parameterChanged(e->parameters()[2].get(), &flag);
    EXPECT_FALSE(flag);
    e->parameterChanged(e->parameters()[1].get(), &flag);
    EXPECT_TRUE(flag);
    OVImageRef input = makeRandom(9, 5);
    EXPECT_TRUE(samePixels(renderBothWays(e, input, nullptr), input));
}

}  // namespace
