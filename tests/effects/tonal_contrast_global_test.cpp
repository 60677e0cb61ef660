// Structure: slider maps, the detail gain, and both passes against a step-by-step reference that keeps every
// intermediate plane; lane A, flat images, in place, and a zoomed crop against the whole picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "effect_fixtures.h"
#include "effects/EffectSupport.h"
#include "effects/TonalContrastGlobal.h"
#include "filters/blur.h"
#include "filters/guided.h"
#include "filters/pyramid.h"

using namespace effecttest;

namespace {

float clamp01(float v) { return std::min(1.0f, std::max(0.0f, v)); }

// Slider values by index 1-5 (Global) and 7-11 (Micro).
struct Sliders {
    float v[12] = {0, 0, 0, 0, 50, 50, 0, 0, 0, 0, 50, 50};
};

// The two passes as written: a copy P, the guided base in a separate image, the pyramid, Yb, E and Eb all kept.
OVImageRef reference(const OVImageRef& input, const Sliders& s, float z) {
    const size_t w = size_t(input->imageWidth()), h = size_t(input->imageHeight()), n = w * h;
    const float H = s.v[1] / 100, M = s.v[2] / 100, S = s.v[3] / 100;
    float HM = s.v[7] / 100, MM = s.v[8] / 100, SM = s.v[9] / 100;
    OVImageRef P = copyOf(input);
    if (H > 0 || M > 0 || S > 0) {
        const float radius = 2 * OVStructureGlobalSoftness(s.v[4]) * 0.09f * 128 * float(w) * z / 1024;
        OVImageRef B = copyOf(input);
        guided_filter_argb(P->data(), B->data(), w, h, radius, OVStructureGlobalStrength(s.v[5]) * 0.04f);
        for (size_t i = 0; i < n; ++i)
            for (size_t c = 1; c < 4; ++c) {
                const float o = P->data()[4 * i + c], b = B->data()[4 * i + c];
                P->data()[4 * i + c] = clamp01(b + (o - b) * OVStructureDetailGain(b, H, M, S));
            }
    }
    if (!(HM > 0 || MM > 0 || SM > 0)) return P;
    float* levels[2] = {nullptr, nullptr};
    const float spatial[2] = {1, OVStructureMicroSoftness(s.v[10]) * 100 * z * float(w) / 1024};
    const float range[2] = {1, OVStructureMicroStrength(s.v[11]) * 0.03f};
    split_color_image_to_gray_details_f(P->data(), levels, spatial, range, 2, w, h, 0);
    HM *= 0.954f, MM *= 0.954f, SM *= 0.954f;
    std::vector<float> Yb(n), E(n), Eb(n);
    const float* Y0 = levels[0];
    const float* Y1 = levels[1];
    for (size_t i = 0; i < n; ++i) Yb[i] = clamp01(Y1[i] + (Y0[i] - Y1[i]) * OVStructureDetailGain(Y1[i], HM, MM, SM));
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x) {
            auto Y = [&](size_t xx, size_t yy) { return Y0[yy * w + xx]; };
            const float gx = Y(std::min(x + 1, w - 1), y) - Y(x == 0 ? 0 : x - 1, y);
            const float gy = Y(x, y == 0 ? 0 : y - 1) - Y(x, std::min(y + 1, h - 1));
            E[y * w + x] = clamp01(16 * 0.8f * std::sqrt(gx * gx + gy * gy));
        }
    NWFX_GaussianBlurF(Eb.data(), E.data(), int(w), int(h), 1 + z * (0.5f * float(w)) / 1024);
    OVImageRef out = copyOf(P);
    for (size_t i = 0; i < n; ++i) {
        const float t = clamp01(Yb[i] + (Y0[i] - Yb[i]) * Eb[i]);
        const float ratio = (std::max(t, 0.0f) + 0.001f) / (std::max(Y0[i], 0.0f) + 0.001f);
        out->data()[4 * i] = 1;
        for (size_t c = 1; c < 4; ++c) out->data()[4 * i + c] = P->data()[4 * i + c] * ratio;
    }
    std::free(levels[0]);
    std::free(levels[1]);
    return out;
}

std::shared_ptr<OVTonalContrastGlobalEffect> effectWith(const Sliders& s) {
    auto e = makeEffect<OVTonalContrastGlobalEffect>();
    for (size_t i : {1, 2, 3, 4, 5, 7, 8, 9, 10, 11}) e->parameters()[i]->setValue(s.v[i]);
    return e;
}

TEST(Structure, SliderMapsMeetAtTheirDefaults) {
    struct Row {
        float (*map)(float);
        float at0, at50, at100;
    };
    const Row rows[] = {
        {OVStructureGlobalSoftness, 0.0f, 1.0f, 2.0f},
        {OVStructureGlobalStrength, 0.1f, 1.0f, 2.0f},
        {OVStructureMicroSoftness, 0.05f, 0.1f, 1.0f},
        {OVStructureMicroStrength, 0.1f, 2.0f, 3.0f},
    };
    for (const Row& r : rows) {
        EXPECT_FLOAT_EQ(r.map(0), r.at0);
        EXPECT_FLOAT_EQ(r.map(50), r.at50);
        EXPECT_FLOAT_EQ(r.map(100), r.at100);
    }
    // Strength 0 still leaves eps 0.004.
    EXPECT_FLOAT_EQ(OVStructureGlobalStrength(0) * 0.04f, 0.004f);
}

TEST(Structure, DetailGainPeaksInEachBand) {
    struct Row {
        float b, highlights, midtones, shadows;
        double gain;
    };
    const Row rows[] = {
        {0.5f, 0, 1, 0, 5.0},
        {0.0f, 0, 0, 1, 5.0},  // shadows weight 2.5 clamped to 1
        {1.0f, 1, 0, 0, 5.0},
        {0.5f, 0, 0, 0, 1.0},
        {1.0f, 0, 0, 1, 1.006179789893311},  // the shadows bell barely reaches white
        {0.25f, 0, 0.5f, 0, 2.943920580319689},
        {0.9f, 0, 0.2f, 0, 1.2522687237648316},
        {0.75f, 1, 1, 1, 5.0},
    };
    for (const Row& r : rows)
        EXPECT_NEAR(OVStructureDetailGain(r.b, r.highlights, r.midtones, r.shadows), r.gain, 2e-6)
            << r.b << " " << r.highlights << " " << r.midtones << " " << r.shadows;
}

TEST(Structure, TheTabulatedGainFollowsTheDirectOne) {
    const float amounts[][3] = {{1, 0, 0},          {0, 1, 0},         {0, 0, 1},
                                {0.3f, 0.9f, 0.5f}, {0.954f, 0, 0.2f}, {-0.4f, 0, 0.7f}};
    for (const auto& a : amounts) {
        const OVStructureGainTable table(a[0], a[1], a[2]);
        float worst = 0;
        for (int i = 0; i <= 20000; ++i) {
            const float b = float(i) / 20000.0f;
            worst = std::max(worst, std::fabs(table(b) - OVStructureDetailGain(b, a[0], a[1], a[2])));
        }
        EXPECT_LT(worst, 2e-6f) << a[0] << " " << a[1] << " " << a[2];
        for (float b : {-0.25f, 1.0001f, 1.7f, -3.0f}) EXPECT_EQ(table(b), OVStructureDetailGain(b, a[0], a[1], a[2]));
        // Four at a time, in range or not, lane by lane as one at a time.
        const float quads[][4] = {{0.0f, 0.25f, 0.999f, 1.0f}, {0.3f, -0.1f, 1.2f, 0.77f}, {0.5f, 0.5f, 0.01f, 2.0f}};
        for (const auto& q : quads) {
            alignas(16) float got[4];
            _mm_store_ps(got, table.four(_mm_loadu_ps(q)));
            for (int k = 0; k < 4; ++k) EXPECT_EQ(got[k], table(q[k])) << q[k];
        }
        EXPECT_TRUE(std::isnan(table(std::nanf(""))) ||
                    table(std::nanf("")) == OVStructureDetailGain(std::nanf(""), a[0], a[1], a[2]));
    }
}

TEST(Structure, FlatGainStepsHoldTheInterpolatedGain) {
    // Where a step is marked flat, every value in it (both ends, the middle, values just inside) gets exactly
    // that gain from the interpolated form; equal amounts make every step flat.
    const float amounts[][3] = {{0.5f, 0.5f, 0.5f}, {0.477f, 0.477f, 0.477f}, {0.6f, 0.3f, 0.8f}, {1, 0, 0},
                                {0, 0.7f, 0.7f},    {0.2f, 0.9f, 0.2f},       {-0.4f, 0, 0.7f},   {0, 0, 0}};
    const size_t steps = OVStructureGainTable::kSteps;
    for (const auto& a : amounts) {
        SCOPED_TRACE(::testing::Message() << a[0] << " " << a[1] << " " << a[2]);
        const OVStructureGainTable table(a[0], a[1], a[2]);
        size_t flat = 0;
        for (size_t i = 0; i < steps; ++i) {
            const float g = table.flatGains()[i];
            if (std::isnan(g)) continue;
            ++flat;
            const float lo = float(i) / float(steps), hi = float(i + 1) / float(steps);
            for (float b : {lo, std::nextafter(lo, 1.0f), 0.5f * (lo + hi), std::nextafter(hi, 0.0f), hi})
                ASSERT_EQ(table(b), g) << "step " << i << " value " << b;
        }
        const bool equal = a[0] == a[1] && a[1] == a[2] && a[0] > 0;
        EXPECT_EQ(!std::isnan(table.uniformGain()), equal);
        if (equal) {
            EXPECT_EQ(flat, steps);
        } else if (a[0] < 0 || (a[0] == 0 && a[1] == 0 && a[2] == 0)) {
            EXPECT_EQ(flat, 0u);
        } else if (a[0] == 0.6f) {
            EXPECT_GT(flat, steps / 4);  // the shadows' saturated stretch
        }
    }
}

TEST(Structure, NoAmountIsAnExactCopyAlphaIncluded) {
    auto e = effectWith(Sliders{});
    const OVImageRef in = makeRandomLanes(21, 13);
    EXPECT_EQ(maxLaneDifference(render(*e, in, wholePicture(in).get()), in), 0.0f);
    EXPECT_EQ(maxLaneDifference(renderInPlace(*e, in, wholePicture(in).get()), in), 0.0f);
}

TEST(Structure, PassesMatchTheStepByStepReference) {
    Sliders globalOnly, microOnly, both, soft;
    globalOnly.v[1] = 60, globalOnly.v[2] = 30, globalOnly.v[3] = 80, globalOnly.v[5] = 20;
    microOnly.v[8] = 70, microOnly.v[9] = 40, microOnly.v[10] = 80, microOnly.v[11] = 30;
    both = globalOnly;
    both.v[7] = 50, both.v[8] = 20, both.v[9] = 90;
    soft = both;
    soft.v[4] = 100, soft.v[11] = 100;
    const OVImageRef in = makeScene(67, 45);
    for (const Sliders* s : {&globalOnly, &microOnly, &both, &soft}) {
        SCOPED_TRACE(s == &globalOnly ? "global" : s == &microOnly ? "micro" : s == &both ? "both" : "soft");
        auto e = effectWith(*s);
        auto pre = wholePicture(in);
        const OVImageRef want = reference(in, *s, 1.0f);
        const OVImageRef out = render(*e, in, pre.get());
        EXPECT_LT(maxLaneDifference(out, want), 1e-6f);
        // In place the global pass goes lane by lane through the grey filter; the micro pass in bands of rows.
        EXPECT_EQ(maxLaneDifference(renderInPlace(*e, in, pre.get()), out), 0.0f);
        fx::bandRowsOverride = 4;
        EXPECT_EQ(maxLaneDifference(render(*e, in, pre.get()), out), 0.0f);
        fx::bandRowsOverride = 0;
        const bool micro = s->v[7] + s->v[8] + s->v[9] > 0;
        for (int y = 0; y < 45; y += 11)
            for (int x = 0; x < 67; x += 13) EXPECT_EQ(at(out, x, y, 0), micro ? 1.0f : 0.75f);
    }
}

TEST(Structure, FlatImagesKeepTheirColours) {
    Sliders s;
    s.v[1] = s.v[2] = s.v[3] = 100;
    s.v[7] = s.v[8] = s.v[9] = 100;
    const OVImageRef flat = constantImage(30, 20, 0.3f, 0.2f, 0.6f, 0.45f);
    const OVImageRef out = render(*effectWith(s), flat, wholePicture(flat).get());
    EXPECT_LT(maxLaneDifference(out, flat, 1, 3), 1e-5f);
    EXPECT_EQ(at(out, 4, 4, 0), 1.0f);
}

TEST(Structure, SoftnessZeroMakesTheGlobalBaseThePixelItself) {
    // Radius 0: the base of every pixel is the pixel, so there is no detail to raise and values are only clamped.
    Sliders s;
    s.v[1] = s.v[3] = 100, s.v[4] = 0;
    const OVImageRef in =
        makeImage(9, 7, [](int x, int y, int c) { return c == 0 ? 0.5f : float(x * 3 + y + c) / 20 - 0.2f; });
    const OVImageRef out = render(*effectWith(s), in, wholePicture(in).get());
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 9; ++x)
            for (int c = 1; c < 4; ++c) EXPECT_NEAR(at(out, x, y, c), clamp01(at(in, x, y, c)), 1e-6f);
}

TEST(Structure, AZoomedCropMatchesTheWholePicture) {
    // A crop shown at full resolution has the same global radius as the whole picture (0.0225 g w z), so away
    // from the crop's edges the global pass gives the same values.
    Sliders s;
    s.v[1] = 70, s.v[2] = 50, s.v[3] = 60;
    auto e = effectWith(s);
    const int W = 160, H = 96, cx = 40, cyTop = 30, cw = 80, ch = 48;
    const OVImageRef picture = makeScene(W, H);
    const OVImageRef whole = render(*e, picture, wholePicture(picture).get());
    const OVImageRef crop = cropOf(picture, cx, cyTop, cw, ch);
    auto pre = frame(crop, OVSize{double(W), double(H)}, OVRect(cx, H - (cyTop + ch), cw, ch));
    const OVImageRef zoomed = render(*e, crop, pre.get());
    const int margin = 8;  // twice the radius of 3 pixels, and one more
    float worst = 0;
    for (int y = margin; y < ch - margin; ++y)
        for (int x = margin; x < cw - margin; ++x)
            for (int c = 1; c < 4; ++c)
                worst = std::fmax(worst, std::fabs(at(zoomed, x, y, c) - at(whole, cx + x, cyTop + y, c)));
    EXPECT_LT(worst, 1e-5f);
}

}  // namespace
