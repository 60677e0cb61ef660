// Details: slider maps, the three bands over the pyramid against a reference that keeps all four levels, lane A,
// flat areas, the mask picture of the alternate view, the timing lines, and in-place rendering.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <tbb/task_arena.h>

#include "effect_fixtures.h"
#include "effects/Details.h"
#include "effects/EffectSupport.h"
#include "filters/blur.h"
#include "filters/pyramid.h"
#include "foundation/OVLogTrace.h"

using namespace effecttest;

namespace {

// Slider values at indices 1-3 (Global), 5-7 (Highlights), 9-11 (Shadows) and 13 (Masking).
struct Sliders {
    float v[14] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 35};
};

OVImageRef reference(const OVImageRef& input, const Sliders& s, float z, std::vector<float>* maskOut = nullptr) {
    const size_t w = size_t(input->imageWidth()), h = size_t(input->imageHeight()), n = w * h;
    const float S = float(w) * z / 1524;
    const float spatial[4] = {1, 0.15f * S * 1.4f, 0.17f * S * 2.5f, S * 0.25f * 5};
    const float range[4] = {1, 0.1f, 0.1f, 0.1f};
    float* Y[4] = {nullptr, nullptr, nullptr, nullptr};
    split_color_image_to_gray_details_f(input->data(), Y, spatial, range, 4, w, h, 1);
    std::vector<float> m(n);
    NWFX_MakeEdgesMaskPlanarF(Y[0], m.data(), w, h, 1 - OVDetailsMasking(s.v[13]));
    float gO[3], gS[3], gH[3];
    for (int k = 0; k < 3; ++k) {
        gO[k] = 4 * OVDetailsGain(s.v[1 + k]);
        gH[k] = 4 * OVDetailsGain(s.v[5 + k]);
        gS[k] = 4 * OVDetailsGain(s.v[9 + k]);
    }
    OVImageRef out = filled(input, 7.0f);
    for (size_t i = 0; i < n; ++i) {
        const float p = std::clamp(3 * (Y[3][i] - 0.5f) + 0.5f, 0.0f, 1.0f);
        const float D[3] = {Y[0][i] - Y[1][i], Y[1][i] - Y[2][i], Y[2][i] - Y[3][i]};
        float L = Y[3][i];
        for (int k = 0; k < 3; ++k) L += gO[k] * (gS[k] + (gH[k] - gS[k]) * p) * D[k];
        const float Lm = Y[0][i] + (L - Y[0][i]) * m[i];
        const float ratio = (std::max(Lm, 0.0f) + 0.001f) / (std::max(Y[0][i], 0.0f) + 0.001f);
        for (size_t c = 1; c < 4; ++c) out->data()[4 * i + c] = input->data()[4 * i + c] * ratio;
    }
    for (float* plane : Y) std::free(plane);
    if (maskOut) *maskOut = m;
    return out;
}

// The input as a crop of a picture kZoom times wider. The pyramid's sigmas grow with the picture, and larger
// sigmas keep the bilateral grids (and the test) small.
constexpr float kZoom = 40.0f;
std::unique_ptr<OVPreprocessor> zoomed(const OVImageRef& in) {
    const double w = double(in->imageWidth()), h = double(in->imageHeight());
    return frame(in, OVSize{w * kZoom, h * kZoom}, OVRect(0, 0, w, h));
}

std::shared_ptr<OVDetailsEffect> effectWith(const Sliders& s) {
    auto e = makeEffect<OVDetailsEffect>();
    for (size_t i : {1, 2, 3, 5, 6, 7, 9, 10, 11, 13}) e->parameters()[i]->setValue(s.v[i]);
    return e;
}

TEST(Details, SliderMaps) {
    const std::pair<float, float> gains[] = {{-100, 0.0f}, {-50, 0.125f}, {0, 0.25f}, {50, 0.625f}, {100, 1.0f}};
    for (const auto& [v, g] : gains) EXPECT_FLOAT_EQ(OVDetailsGain(v), g) << v;
    const std::pair<float, float> masking[] = {{0, 0.0f}, {35, 0.245f}, {50, 0.35f}, {100, 1.0f}};
    for (const auto& [v, m] : masking) EXPECT_FLOAT_EQ(OVDetailsMasking(v), m) << v;
}

TEST(Details, AllSlidersAtZeroKeepColoursAndNeverWriteLaneA) {
    Sliders s;
    s.v[13] = 80;
    const OVImageRef in = makeScene(40, 30);
    const OVImageRef out = render(*effectWith(s), in, zoomed(in).get());
    EXPECT_LT(maxLaneDifference(out, in, 1, 3), 1e-5f);
    for (int y = 0; y < 30; y += 7)
        for (int x = 0; x < 40; x += 9) EXPECT_EQ(at(out, x, y, 0), 7.0f);
}

TEST(Details, BandsMatchTheReference) {
    Sliders smallUp, mixed, removed;
    smallUp.v[1] = 100;  // small band x4 everywhere
    mixed.v[1] = 60, mixed.v[2] = -30, mixed.v[3] = 40, mixed.v[5] = 100, mixed.v[10] = -70, mixed.v[11] = 20,
    mixed.v[13] = 10;
    removed.v[1] = removed.v[2] = removed.v[3] = -100;
    removed.v[13] = 100;
    const OVImageRef in = makeScene(90, 61);
    for (const Sliders* s : {&smallUp, &mixed, &removed}) {
        SCOPED_TRACE(s == &smallUp ? "small up" : s == &mixed ? "mixed" : "removed");
        auto e = effectWith(*s);
        auto pre = zoomed(in);
        const OVImageRef out = render(*e, in, pre.get());
        EXPECT_LT(maxLaneDifference(out, reference(in, *s, kZoom), 1, 3), 1e-6f);
        // The mask and the last step run in bands of rows, in place too: neither changes a value.
        EXPECT_EQ(maxLaneDifference(renderInPlace(*e, in, pre.get()), out, 1, 3), 0.0f);
        fx::bandRowsOverride = 3;
        EXPECT_EQ(maxLaneDifference(renderInPlace(*e, in, pre.get()), out, 1, 3), 0.0f);
        EXPECT_EQ(maxLaneDifference(render(*e, in, pre.get()), out, 1, 3), 0.0f);
        fx::bandRowsOverride = 0;
    }
}

// The levels are never kept as the pyramid keeps them: small pictures make them into planes band by band of grid
// rows, large ones keep only the grids and form the levels again row by row. Both give the reference's values
// bit for bit (the same float operations per pixel), in place or not, in bands of any height and on one thread.
// The sizes are odd, the zooms take the grids from a few cells (zoom 40) to grids at their cap and larger than
// the picture (zoom 1).
TEST(Details, BothWaysOfHavingTheLevelsGiveTheReferenceExactly) {
    Sliders s;
    s.v[1] = 70, s.v[2] = -40, s.v[3] = 30, s.v[5] = 100, s.v[9] = 20, s.v[11] = -60, s.v[13] = 15;
    const struct {
        int w, h;
        float zoom;
    } cases[] = {{61, 37, 40.0f}, {61, 9, 1.0f}, {7, 90, 3.0f}, {101, 5, 2.0f}};
    for (const auto& c : cases) {
        const OVImageRef in = makeScene(c.w, c.h);
        const double w = double(c.w), h = double(c.h);
        auto pre = frame(in, OVSize{w * c.zoom, h * c.zoom}, OVRect(0, 0, w, h));
        const OVImageRef want = reference(in, s, c.zoom);
        for (int way : {1, 2}) {
            SCOPED_TRACE(testing::Message()
                         << c.w << "x" << c.h << " zoom " << c.zoom << (way == 1 ? " planes" : " grids"));
            OVDetailsLevelsForTesting = way;
            auto e = effectWith(s);
            EXPECT_EQ(maxLaneDifference(render(*e, in, pre.get()), want, 1, 3), 0.0f);
            fx::bandRowsOverride = 4;
            EXPECT_EQ(maxLaneDifference(renderInPlace(*e, in, pre.get()), want, 1, 3), 0.0f);
            fx::bandRowsOverride = 0;
            OVImageRef serial;
            tbb::task_arena(1).execute([&] { serial = render(*e, in, pre.get()); });
            EXPECT_EQ(maxLaneDifference(serial, want, 1, 3), 0.0f);
        }
        OVDetailsLevelsForTesting = 0;
    }
}

TEST(Details, FlatAreasAreLeftAsTheyAre) {
    Sliders s;
    s.v[1] = s.v[2] = s.v[3] = 100;
    s.v[5] = s.v[9] = 100;
    const OVImageRef flat = constantImage(25, 18, 0.5f, 0.3f, 0.7f, 0.2f);
    EXPECT_LT(maxLaneDifference(render(*effectWith(s), flat, zoomed(flat).get()), flat, 1, 3), 1e-6f);
}

TEST(Details, DraggingMaskingShowsTheMaskUntilAnotherSliderIsDragged) {
    Sliders s;
    s.v[1] = 50, s.v[13] = 20;
    auto e = effectWith(s);
    const OVImageRef in = makeScene(50, 36);
    auto pre = zoomed(in);
    e->keepAlternateImageForParameter(e->parameters().back());
    render(*e, in, pre.get());
    const OVImageRef picture = e->alternateImage();
    ASSERT_NE(picture, nullptr);
    std::vector<float> mask;
    reference(in, s, kZoom, &mask);
    ASSERT_EQ(picture->imageWidth(), 50u);
    for (size_t i = 0; i < mask.size(); ++i) {
        ASSERT_EQ(picture->data()[4 * i], 1.0f);
        for (size_t c = 1; c < 4; ++c) ASSERT_NEAR(picture->data()[4 * i + c], mask[i], 1e-7f) << i;
    }
    e->keepAlternateImageForParameter(e->parameters()[1]);
    EXPECT_EQ(e->alternateImage(), nullptr);
    render(*e, in, pre.get());
    EXPECT_EQ(e->alternateImage(), nullptr);
}

// The timing lines reach standard error only while a trace is on; standard output stays empty either way.
TEST(Details, TimingLinesOnlyWhenATraceIsAskedFor) {
    Sliders s;
    s.v[2] = 30;
    const OVImageRef in = makeScene(20, 12);
    for (const bool tracing : {false, true}) {
        SCOPED_TRACE(tracing ? "tracing" : "quiet");
        const bool was = OVLogSetTracing(tracing);
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        render(*effectWith(s), in, zoomed(in).get());
        const std::string logged = ::testing::internal::GetCapturedStderr();
        const std::string printed = ::testing::internal::GetCapturedStdout();
        OVLogSetTracing(was);
        EXPECT_EQ(printed, "");
        EXPECT_EQ(logged.find("split_color_image_to_gray_details: ") != std::string::npos, tracing) << logged;
        EXPECT_EQ(logged.find("details all: ") != std::string::npos, tracing) << logged;
        EXPECT_EQ(logged.find(" ms\n") != std::string::npos, tracing) << logged;
    }
}

}  // namespace
