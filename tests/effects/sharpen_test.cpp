// Micro sharpness: slider maps, the blur radius rule, and the sharpening against the four-lane reference the
// effect's brightness-plane form must agree with; lane A, flat areas, in place, the mask picture, a zoomed crop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include <tbb/task_arena.h>

#include "effect_fixtures.h"
#include "effects/EffectSupport.h"
#include "effects/Sharpen.h"
#include "filters/blur.h"
#include "foundation/OVWideLanes.h"

using namespace effecttest;

namespace {

float clamp01(float v) { return std::min(1.0f, std::max(0.0f, v)); }

struct Sliders {
    float amount = 0, radius = 50, dehalo = 50, masking = 35;
};

// The sharpening as written: a four-lane edge mask and a four-lane Gaussian blur of the source, sigma given.
OVImageRef reference(const OVImageRef& in, const Sliders& s, float sigma, OVImageRef* maskOut = nullptr) {
    const size_t w = size_t(in->imageWidth()), h = size_t(in->imageHeight());
    const float a = OVSharpenAmount(s.amount), d = OVSharpenDehalo(s.dehalo);
    OVImageRef M = filled(in, 0), blurred = filled(in, 0), out = filled(in, 0);
    NWFX_MakeEdgesMaskARGBFFFF(in->data(), M->data(), w, h, 1 - OVSharpenMasking(s.masking));
    NWFX_GaussianBlurARGBFFFF(blurred->data(), in->data(), int(w), int(h), sigma);
    for (size_t i = 0; i < w * h; ++i) {
        const float* p = in->data() + 4 * i;
        const float* b = blurred->data() + 4 * i;
        const float R = p[1], G = p[2], B = p[3];
        const float Y = std::min(1.0f, 0.299f * R + 0.587f * G + 0.114f * B);
        const float Yb = std::min(1.0f, 0.299f * b[1] + 0.587f * b[2] + 0.114f * b[3]);
        const float delta = Y - Yb;
        const float d1 = delta * (1 - clamp01(std::fabs(16 * delta) * d));
        const float l = clamp01(std::log(std::max(0.0f, d1)) / 10);
        const float d2 = d1 > 0 ? d1 + d * (l - d1) : d1;
        const float Yn = clamp01(Y * (1 + a * d2));
        const float Cb = -0.1687f * R - 0.3313f * G + 0.5f * B, Cr = 0.5f * R - 0.4187f * G - 0.0813f * B;
        const float rgb[3] = {Yn + 1.402f * Cr, Yn - 0.34414f * Cb - 0.71414f * Cr, Yn + 1.772f * Cb};
        const float m = M->data()[4 * i + 1];
        out->data()[4 * i] = 1;
        for (int c = 0; c < 3; ++c) out->data()[4 * i + 1 + c] = clamp01(p[1 + c] + (rgb[c] - p[1 + c]) * m);
    }
    if (maskOut) *maskOut = M;
    return out;
}

std::shared_ptr<OVSharpenEffect> effectWith(const Sliders& s) {
    return makeEffect<OVSharpenEffect>({{0, s.amount}, {1, s.radius}, {2, s.dehalo}, {3, s.masking}});
}

TEST(Sharpen, SliderMaps) {
    struct Row {
        float (*map)(float);
        float at0, at50, at100;
    };
    const Row rows[] = {
        {OVSharpenAmount, 0, 8, 16},
        {OVSharpenRadius, 0.5f, 0.6f, 1.5f},
        {OVSharpenDehalo, 0, 0.4f, 1},
        {OVSharpenMasking, 0, 0.35f, 1},
    };
    for (const Row& r : rows) {
        EXPECT_FLOAT_EQ(r.map(0), r.at0);
        EXPECT_FLOAT_EQ(r.map(50), r.at50);
        EXPECT_FLOAT_EQ(r.map(100), r.at100);
    }
    EXPECT_FLOAT_EQ(OVSharpenMasking(35), 0.245f);
}

TEST(Sharpen, AmountZeroOnlyRoundTripsTheColoursAndSetsAlpha) {
    const OVImageRef in = makeRandomLanes(31, 19);
    const OVImageRef out = render(*effectWith(Sliders{}), in, wholePicture(in).get());
    // The rounded conversion coefficients are not exact inverses: B comes back off by up to 0.000064 (R = 1, G = 0).
    EXPECT_LT(maxLaneDifference(out, in, 1, 3), 7e-5f);
    for (int y = 0; y < 19; y += 5)
        for (int x = 0; x < 31; x += 6) EXPECT_EQ(at(out, x, y, 0), 1.0f);
}

TEST(Sharpen, FlatAreasKeepTheirColour) {
    Sliders s;
    s.amount = 100;
    const OVImageRef flat = constantImage(20, 14, 0.4f, 0.8f, 0.35f, 0.1f);
    const OVImageRef out = render(*effectWith(s), flat, wholePicture(flat).get());
    EXPECT_LT(maxLaneDifference(out, flat, 1, 3), 2e-5f);
    EXPECT_EQ(at(out, 3, 3, 0), 1.0f);
}

TEST(Sharpen, MatchesTheFourLaneReference) {
    Sliders strong, soft, noDehalo;
    strong.amount = 100, strong.radius = 100, strong.masking = 0;
    soft.amount = 40, soft.radius = 20, soft.dehalo = 90, soft.masking = 70;
    noDehalo.amount = 70, noDehalo.dehalo = 0;
    const OVImageRef in = makeScene(83, 57);
    for (const Sliders* s : {&strong, &soft, &noDehalo}) {
        SCOPED_TRACE(s->amount);
        auto e = effectWith(*s);
        auto pre = wholePicture(in);
        const OVImageRef out = render(*e, in, pre.get());
        EXPECT_LT(maxLaneDifference(out, reference(in, *s, OVSharpenRadius(s->radius))), 2e-4f);
        // Bands of rows, in place too, change no value.
        EXPECT_EQ(maxLaneDifference(renderInPlace(*e, in, pre.get()), out), 0.0f);
        fx::bandRowsOverride = 4;
        EXPECT_EQ(maxLaneDifference(renderInPlace(*e, in, pre.get()), out), 0.0f);
        EXPECT_EQ(maxLaneDifference(render(*e, in, pre.get()), out), 0.0f);
        fx::bandRowsOverride = 0;
    }
}

// The bands follow the number of threads (whole rounds of bands over them); in place, the halo rows kept before
// any band writes must be those of the bands that run. Heights of one short band, several and an odd remainder.
TEST(Sharpen, BandsSizedForAnyThreadCountChangeNoValue) {
    Sliders s;
    s.amount = 80, s.radius = 60, s.dehalo = 30, s.masking = 20;
    auto e = effectWith(s);
    for (int h : {9, 61, 143}) {
        const OVImageRef in = makeScene(29, h);
        auto pre = wholePicture(in);
        const OVImageRef want = render(*e, in, pre.get());
        for (int threads : {1, 3, 5}) {
            SCOPED_TRACE(testing::Message() << h << " rows, " << threads << " threads");
            const size_t rows = tbb::task_arena(threads).execute([&] { return fx::bandRows(size_t(h)); });
            EXPECT_LE(rows, fx::bandRows());
            OVImageRef inPlace, out;
            tbb::task_arena(threads).execute([&] {
                inPlace = renderInPlace(*e, in, pre.get());
                out = render(*e, in, pre.get());
            });
            EXPECT_EQ(maxLaneDifference(inPlace, want), 0.0f);
            EXPECT_EQ(maxLaneDifference(out, want), 0.0f);
        }
    }
}

TEST(Sharpen, WideAndOneByOnePixelLoopsAgreeExactly) {
    // Widths that leave a few pixels after the groups of eight; values far outside 0..1 so that some pixels are
    // more than 1 above their blur and some far below; in place and into a new image. The logarithm shows only
    // where halos are barely damped and the result stays below 1: a dim pixel, a weak amount, a faint dehalo.
    Sliders strong, noDehalo, faint;
    strong.amount = 100, strong.radius = 100, strong.masking = 0;
    noDehalo.amount = 70, noDehalo.dehalo = 0, noDehalo.masking = 0;
    faint.amount = 1, faint.radius = 100, faint.dehalo = 1, faint.masking = 0;
    for (int w : {83, 8, 5}) {
        // A deeply negative block dotted with dim pixels, whose blur lies far below them, beside bright texture.
        const OVImageRef in = makeImage(w, 13, [w](int x, int y, int c) {
            const int k = (x * 7 + y * 13 + c * 5) % 11;
            if (c == 0) return 0.5f;
            if (x < w / 2 + 2 && y < 8) return x % 4 == 1 && y % 3 == 1 ? 0.3f : -30.0f;
            return k == 0 ? 1.5f : 0.2f + float(k) / 50.0f;
        });
        for (const Sliders* s : {&strong, &noDehalo, &faint}) {
            SCOPED_TRACE(::testing::Message() << "width " << w << " amount " << s->amount << " dehalo " << s->dehalo);
            auto e = effectWith(*s);
            auto pre = wholePicture(in);
            const OVImageRef wide = render(*e, in, pre.get());
            OVImageRef single, singleInPlace;
            {
                const ov::OVWideLanesGuard narrow(false);
                single = render(*e, in, pre.get());
                singleInPlace = renderInPlace(*e, in, pre.get());
            }
            EXPECT_EQ(maxLaneDifference(wide, single), 0.0f);
            EXPECT_EQ(maxLaneDifference(renderInPlace(*e, in, pre.get()), singleInPlace), 0.0f);
            EXPECT_LT(maxLaneDifference(wide, reference(in, *s, OVSharpenRadius(s->radius))), 2e-4f);
        }
    }
}

TEST(Sharpen, BlurRadiusGrowsWithWidthsBeyond1024) {
    struct Case {
        int width;
        double picture;  // whole picture width; the input shows a crop of the input's width
        float radius;
        float sigma;
    };
    const Case cases[] = {
        {100, 100, 50, 0.6f},  // narrow: z r
        {100, 300, 50, 1.8f},  // narrow crop of a wider picture: z = 3
        {2048, 2048, 50, 1.2f},  // twice 1024: 2 z r
        {1536, 3072, 100, 4.5f},
    };
    Sliders s;
    s.amount = 100, s.masking = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        s.radius = c.radius;
        const OVImageRef in = makeRandomLanes(c.width, 5, 9);
        auto pre = frame(in, OVSize{c.picture, 5}, OVRect(0, 0, c.width, 5));
        const OVImageRef out = render(*effectWith(s), in, pre.get());
        EXPECT_LT(maxLaneDifference(out, reference(in, s, c.sigma)), 2e-4f);
    }
}

TEST(Sharpen, DraggingMaskingShowsTheMask) {
    Sliders s;
    s.amount = 30, s.masking = 60;
    auto e = effectWith(s);
    const OVImageRef in = makeScene(44, 30);
    e->keepAlternateImageForParameter(e->parameters()[3]);
    render(*e, in, wholePicture(in).get());
    const OVImageRef picture = e->alternateImage();
    ASSERT_NE(picture, nullptr);
    OVImageRef mask;
    reference(in, s, OVSharpenRadius(s.radius), &mask);
    EXPECT_LT(maxLaneDifference(picture, mask), 2e-4f);
    e->keepAlternateImageForParameter(nullptr);
    EXPECT_EQ(e->alternateImage(), nullptr);
}

TEST(Sharpen, AZoomedCropMatchesTheWholePicture) {
    // At full resolution a crop 1024 pixels wide of a 2048-pixel picture blurs with the same sigma (z r w / 1024).
    Sliders s;
    s.amount = 80, s.radius = 80, s.masking = 10;
    auto e = effectWith(s);
    const int W = 2048, H = 24, cx = 512, cw = 1024;
    const OVImageRef picture = makeScene(W, H);
    const OVImageRef whole = render(*e, picture, wholePicture(picture).get());
    const OVImageRef crop = cropOf(picture, cx, 0, cw, H);
    auto pre = frame(crop, OVSize{double(W), double(H)}, OVRect(cx, 0, cw, H));
    const OVImageRef zoomed = render(*e, crop, pre.get());
    float worst = 0;
    for (int y = 0; y < H; ++y)
        for (int x = 16; x < cw - 16; ++x)
            for (int c = 0; c < 4; ++c)
                worst = std::fmax(worst, std::fabs(at(zoomed, x, y, c) - at(whole, cx + x, y, c)));
    EXPECT_LT(worst, 1e-6f);
}

}  // namespace
