// Every pixel loop with a 256-bit form gives the same bits with that form switched off: one table of
// (kernel, fixture), each run once with the wide forms allowed and once without.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "effect_fixtures.h"
#include "effects/Color.h"
#include "effects/HighlightsShadows.h"
#include "effects/Sharpen.h"
#include "effects/TonalContrastGlobal.h"
#include "effects/Tone.h"
#include "effects/Vignette.h"
#include "engine/OVMaskBrush.h"
#include "filters/bilateral_grid.h"
#include "filters/blur.h"
#include "filters/edge_fixtures.h"
#include "filters/guided.h"
#include "filters/procontrast.h"
#include "filters/truncated_kernel.h"
#include "foundation/OVWideLanes.h"
#include "vimage/convolve.h"
#include "vimage/geometry.h"

namespace {

using namespace effecttest;

// Each call of run makes its own input, output and, for effects, its own effect object, so two
// calls on one Kernel differ only in the lane setting in force. A new entry must keep to this:
// state carried from the first call to the second would show up as a lane difference.
struct Kernel {
    std::string name;
    std::function<std::vector<float>()> run;  // the kernel's output on its fixture
};

// Copies the pixels out as one flat run of width x height x 4 floats, which takes the rows to
// follow each other without padding. The copy outlives the image.
std::vector<float> pixelsOf(const OVImageRef& img) {
    const float* p = img->data();
    return std::vector<float>(p, p + img->imageWidth() * img->imageHeight() * 4);
}

// A picture with values beyond 0..1 in every lane, and (with specials) NaN, infinities and signed zeros in its
// first row, so that both ends of the lookup tables and the fallbacks are reached.
OVImageRef picture(int w, int h, unsigned seed, float lo, float hi, bool specials = false) {
    // One float per channel, interleaved by pixel. In a picture 37 wide, x = 2, y = 1, c = 3 reads
    // element (1 x 37 + 2) x 4 + 3 = 159.
    const std::vector<float> v = edgetest::randomPlane(size_t(w) * size_t(h) * 4, seed, lo, hi);
    OVImageRef img =
        makeImage(w, h, [&](int x, int y, int c) { return v[(size_t(y) * size_t(w) + size_t(x)) * 4 + size_t(c)]; });
    if (specials) {
        // The seven values go to pixels 0 to 6 of row 0, in channels 1, 2, 3, 1, 2, 3, 1, so
        // channel 0 keeps its random value. A picture with specials therefore has to be at least 7
        // pixels wide.
        const float special[] = {std::nanf(""), -INFINITY, INFINITY, -0.0f, 0.0f, 1.0f, 0.5f};
        for (size_t i = 0; i < std::size(special); ++i) at(img, int(i), 0, 1 + int(i % 3)) = special[i];
    }
    return img;
}

// A plane (one float a pixel) through a filter that writes a plane of the same size.
template <class Filter>
Kernel planeKernel(std::string name, uint64_t w, uint64_t h, Filter filter) {
    // Size and filter are captured by value because the closure runs long after this function has
    // returned.
    return {std::move(name), [w, h, filter] {
                const std::vector<float> in = edgetest::randomPlane(w * h, 17);
                // Both runs start from the same fill, so an element that only one of the two forms
                // writes shows up as a difference instead of depending on leftover memory.
                std::vector<float> out(in.size(), -7.0f);
                filter(in.data(), out.data(), w, h);
                return out;
            }};
}

// An effect with its sliders set (by parameter index), into a new image and in place.
template <class T>
Kernel effectKernel(std::string name, std::vector<std::pair<size_t, float>> values,
                    std::function<OVImageRef()> fixture) {
    return {std::move(name), [values, fixture] {
                // A new effect for each run, so nothing it may keep from the wide run can reach
                // the narrow one.
                auto e = makeEffect<T>();
                for (const auto& [index, value] : values) e->parameters()[index]->setValue(value);
                const OVImageRef in = fixture();
                auto pre = wholePicture(in);
                std::vector<float> out = pixelsOf(render(*e, in, pre.get()));
                const std::vector<float> inPlace = pixelsOf(renderInPlace(*e, in, pre.get()));
                // The in-place result follows the first one, so the reported index tells which of
                // them differs: for a 37 x 5 picture each half has 740 floats, and an index of 740
                // or more lies in the in-place half.
                out.insert(out.end(), inPlace.begin(), inPlace.end());
                return out;
            }};
}

// Builds the table without running a kernel. The test calls the closures after the loops here have
// ended, so they must hold loop variables by value.
std::vector<Kernel> kernels() {
    std::vector<Kernel> k;
    // The power: both families (short binomial series and the general form), tails after the groups of eight.
    for (float p : {2.4f, 0.41666666f, 7.5f, -1.5f})
        k.push_back({"power " + std::to_string(p), [p] {
                         // 1003 values are 125 groups of eight and a tail of three. The range
                         // starts below zero, so negative bases are covered, and the result is
                         // written over the input.
                         std::vector<float> v = edgetest::randomPlane(1003, 3, -0.1f, 2.0f);
                         ov::vimage::PowArray(v.data(), v.data(), v.size(), p);
                         return v;
                     }});
    k.push_back({"affine warp", [] {
                     using namespace ov::vimage;
                     std::vector<float> src = edgetest::randomPlane(37 * 23 * 4, 5), dst(29 * 19 * 4, -7.0f);
                     // Buffers take height before width, then the row length in bytes: four floats
                     // of 4 bytes make 16 bytes a pixel, so 37 x 16 for the source.
                     Buffer s{src.data(), 23, 37, 37 * 16}, d{dst.data(), 19, 29, 29 * 16};
                     AffineTransform t{0.8f, 0, 0, 0.85f, 0.3f, -0.2f};
                     EXPECT_EQ(AffineWarp_ARGBFFFF(&s, &d, nullptr, &t, nullptr, kEdgeExtend | kHighQualityResampling),
                               kNoError);
                     return dst;
                 }});
    // The guided filter on both layouts, with tiles whose columns do not divide into the register widths.
    for (int lanes : {4, 1})
        for (const auto& size : {std::pair<uint64_t, uint64_t>{97, 61}, {13, 40}, {1, 9}}) {
            const uint64_t w = size.first, h = size.second;  // named copies: clang 14 captures no bindings
            k.push_back({"guided " + std::to_string(lanes) + " lanes " + std::to_string(w) + "x" + std::to_string(h),
                         [lanes, w, h] {
                             const std::vector<float> src = edgetest::randomPlane(w * h * size_t(lanes), 31);
                             // Declared before the filter call and alive until the closure
                             // returns, so the filter runs under the same schedule in both runs.
                             edgetest::ScopedSchedule schedule({0, 0, 23, 17});
                             std::vector<float> dst(src.size(), -7.0f);
                             if (lanes == 4) guided_filter_argb(src.data(), dst.data(), w, h, 6.0f, 0.1f);
                             else guided_filter_gray(src.data(), dst.data(), w, h, 6.0f, 0.1f);
                             return dst;
                         }});
        }
    k.push_back(
        planeKernel("truncated-kernel bilateral", 83, 47, [](const float* in, float* out, uint64_t w, uint64_t h) {
            // The result has to be checked here: a filter that declined in both runs could leave
            // the -7 fill in both outputs, and these would compare equal.
            EXPECT_TRUE(ov::truncatedKernelBilateralGray(in, out, w, h, 4.0f, 0.2f));
        }));
    k.push_back(planeKernel("bilateral grid", 83, 47, [](const float* in, float* out, uint64_t w, uint64_t h) {
        EXPECT_TRUE(ov::bilateralGridGray(in, out, int(w), int(h), 8.0f, 0.2f));
    }));
    // The Gaussian blurs' weighted row sums, on four lanes and on a plane; the widths leave tails after the blocks.
    k.push_back(planeKernel("gaussian blur plane", 71, 29, [](const float* in, float* out, uint64_t w, uint64_t h) {
        // The blur takes its destination first, the reverse of the order in which planeKernel
        // passes the planes.
        NWFX_GaussianBlurF(out, in, int(w), int(h), 3.5f);
    }));
    k.push_back({"gaussian blur argb", [] {
                     const std::vector<float> src = edgetest::randomPlane(53 * 21 * 4, 19, -0.2f, 1.2f);
                     std::vector<float> dst(src.size(), -7.0f);
                     NWFX_GaussianBlurARGBFFFF(dst.data(), src.data(), 53, 21, 2.2f);
                     return dst;
                 }});
    k.push_back(
        {"convolve argb", [] {
             using namespace ov::vimage;
             std::vector<float> src = edgetest::randomPlane(41 * 17 * 4, 23), dst(src.size(), -7.0f);
             Buffer s{src.data(), 17, 41, 41 * 16}, d{dst.data(), 17, 41, 41 * 16};
             // Fifteen weights for a kernel 3 high and 5 wide; the line break in the list is not a
             // row break, as the first row ends at 0.7. The weights have no symmetry, so reading
             // them in another order would change the sums.
             const float kernel[15] = {0.1f, -0.2f, 0.3f, 0.05f, 0.7f,  0.3f, -0.1f, 0.2f,
                                       0.4f, 0.15f, 0.1f, 0.6f,  -0.3f, 0.2f, 0.05f};
             EXPECT_EQ(ConvolveWithBiasARGBFFFF(&s, &d, nullptr, 0, 0, kernel, 3, 5, 0.01f, nullptr, kEdgeExtend),
                       kNoError);
             return dst;
         }});
    // Large enough for the mask curve's lookup table.
    k.push_back(planeKernel("edge mask", 301, 230, [](const float* in, float* out, uint64_t w, uint64_t h) {
        NWFX_MakeEdgesMaskPlanarF(in, out, w, h, 0.6f);
    }));
    k.push_back({"pro contrast", [] {
                     const std::vector<float> src = edgetest::randomPlane(45 * 7 * 4, 9, -0.2f, 1.2f);
                     std::vector<float> dst(src.size(), 0.25f);
                     proContrast(src.data(), dst.data(), 45, 7, 0.6f, 0.1f, 0.3f, -0.05f, 0.5f, 0.02f);
                     return dst;
                 }});
    k.push_back({"mask gradient", [] {
                     const int64_t w = 45, h = 9;
                     std::vector<uint8_t> blend(size_t(w * h)), session(blend.size());
                     // 37 and 251 share no factor, so any 251 consecutive elements take each value
                     // from 0 to 250 once; element 7, for example, is 259 % 251 = 8.
                     for (size_t i = 0; i < blend.size(); ++i) blend[i] = uint8_t(i * 37 % 251);
                     const float theta = 5.6f, length = 6.5f;
                     OVMaskGradient(blend.data(), session.data(), w, h, 20.0f, 4.0f, std::sin(theta), std::cos(theta),
                                    length, 1.0f / (2 * length), 127.5f);
                     // Bytes convert to float exactly, so comparing the floats bit for bit is the
                     // same as comparing the bytes.
                     return std::vector<float>(session.begin(), session.end());
                 }});
    // Exposure: an odd width leaves a last pixel to the one-at-a-time form.
    for (float slider : {-100.0f, 35.0f, 100.0f})
        k.push_back(effectKernel<OVExposureEffect>("exposure " + std::to_string(slider), {{0, slider}},
                                                   [] { return picture(37, 5, 11, -0.3f, 1.3f, true); }));
    for (float slider : {40.0f, 100.0f}) {
        k.push_back(effectKernel<OVHighlightsEffect>("highlights " + std::to_string(slider), {{0, slider}},
                                                     [] { return picture(43, 9, 12, -0.1f, 1.2f); }));
        k.push_back(effectKernel<OVShadowsEffect>("shadows " + std::to_string(slider), {{0, slider}},
                                                  [] { return picture(43, 9, 13, -0.1f, 1.2f); }));
    }
    for (float slider : {-60.0f, 0.0f, 80.0f})
        k.push_back(effectKernel<OVVibranceEffectS>("vibrance " + std::to_string(slider), {{0, slider}},
                                                    [] { return picture(29, 7, 16, -0.2f, 1.2f, true); }));
    // Parameters 0 and 1 carry the same numbers as the picture's width and height, 45 and 31.
    k.push_back(effectKernel<OVVignetteEffect>("vignette", {{0, 45}, {1, 31}, {2, -40}, {3, 30}, {4, 60}},
                                               [] { return picture(45, 31, 14, -0.05f, 1.1f); }));
    k.push_back(effectKernel<OVSharpenEffect>("sharpen", {{0, 100}, {1, 100}, {2, 70}, {3, 0}},
                                              [] { return picture(83, 13, 15, -0.5f, 1.5f); }));
    // Tonal contrast: each pass alone, both, midtones alone (gains just below 0 come from the direct form), and
    // equal amounts in both tabs; on a texture about 0 with negative and bright spots, and on a random picture.
    const std::vector<std::pair<std::string, std::vector<std::pair<size_t, float>>>> tonal = {
        {"global", {{1, 60}, {2, 30}, {3, 80}}},
        {"micro", {{7, 50}, {8, 70}, {9, 40}}},
        {"both", {{1, 60}, {2, 30}, {3, 80}, {7, 50}, {8, 20}, {9, 90}}},
        {"midtones", {{2, 70}}},
        {"equal", {{1, 50}, {2, 50}, {3, 50}, {7, 50}, {8, 50}, {9, 50}}},
    };
    for (const auto& [label, sliders] : tonal)
        for (int w : {67, 13, 8})
            for (bool random : {false, true}) {
                auto fixture = [w, random] {
                    if (random) return makeRandomLanes(w, 11);
                    // Channel 0 is constant; the others mix a bright spot where k is 0, zeros, and
                    // values just below zero. Pixel (1, 0) has k = 12, 6 and 0 in channels 1 to 3
                    // and gets -0.05, 0 and 1.6.
                    return makeImage(w, 11, [](int x, int y, int c) {
                        const int k = (x * 5 + y * 3 + c * 7) % 13;
                        return c == 0 ? 0.75f : k == 0 ? 1.6f : (x + 2 * y + c) % 3 == 0 ? 0.0f : -0.05f;
                    });
                };
                k.push_back(effectKernel<OVTonalContrastGlobalEffect>("tonal contrast " + label + " width " +
                                                                          std::to_string(w) + (random ? " random" : ""),
                                                                      sliders, fixture));
            }
    return k;
}

TEST(WideLanes, EveryKernelGivesTheSameBitsWithTheWideFormsOff) {
    // Without the wide lanes both runs would take the narrow form and the comparison would show
    // nothing, so the test is skipped rather than passed.
    if (!ov::OVProcessorHasWideLanes()) GTEST_SKIP() << "this processor has no 256-bit lanes";
    for (const Kernel& k : kernels()) {
        SCOPED_TRACE(k.name);
        std::vector<float> wide, narrow;
        {
            // Each guard has its own block, so the wide setting has ended before the narrow one
            // begins.
            const ov::OVWideLanesGuard lanes(true);
            wide = k.run();
        }
        {
            const ov::OVWideLanesGuard lanes(false);
            narrow = k.run();
        }
        // Fatal, because the search below indexes both vectors up to the size of the wide one.
        ASSERT_EQ(wide.size(), narrow.size());
        // The bytes are compared, not the values: == would call a NaN different from itself and
        // would take -0 and 0 for equal. When all elements match, first ends at wide.size().
        size_t first = 0;
        while (first < wide.size() && std::memcmp(&wide[first], &narrow[first], sizeof(float)) == 0) ++first;
        // The message is evaluated only on failure, when first is a valid index; after a full
        // match wide[first] would lie past the end.
        EXPECT_EQ(first, wide.size()) << "first difference at " << first << ": " << wide[first] << " wide, "
                                      << narrow[first] << " narrow";
    }
}

// Runs on processors without the lanes too: a guard can only allow the wide forms, so inside
// guard(true) the answer is still what the processor has.
TEST(WideLanes, GuardSwitchesForItsScopeAndRestoresNested) {
    const bool has = ov::OVProcessorHasWideLanes();
    EXPECT_EQ(ov::OVWideLanes(), has);
    {
        const ov::OVWideLanesGuard off(false);
        EXPECT_FALSE(ov::OVWideLanes());
        {
            const ov::OVWideLanesGuard on(true);
            EXPECT_EQ(ov::OVWideLanes(), has);
        }
        // The inner guard gives back the setting it found, here off, and not the processor's
        // default.
        EXPECT_FALSE(ov::OVWideLanes());
    }
    EXPECT_EQ(ov::OVWideLanes(), has);
}

}  // namespace
