// Vignette: slider maps, the shape's rows, the soft mask, the per-pixel blend at its extremes, tiny pictures,
// and a crop of the picture rendering exactly as the same part of the whole picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "effect_fixtures.h"
#include "effects/Vignette.h"
#include "filters/boxblur.h"
#include "filters/exposure.h"
#include "foundation/OVWideLanes.h"

using namespace effecttest;

namespace {

struct Sliders {
    float amount = 0, size = 50, roundness = 0, feather = 0, luminosity = 0;
    double vx = 0.5, vy = 0.5;
};

std::shared_ptr<OVVignetteEffect> effectWith(const Sliders& s) {
    auto e =
        makeEffect<OVVignetteEffect>({{0, s.amount}, {1, s.size}, {2, s.roundness}, {3, s.feather}, {4, s.luminosity}});
    std::dynamic_pointer_cast<OVCustomCellParameter>(e->parameters()[6])->updateValues({s.vx, s.vy});
    return e;
}

TEST(Vignette, SliderMaps) {
    struct Row {
        float amount, size, feather, luminosity;
        float P, S, F, L;
    };
    const Row rows[] = {
        {-100, 0, -100, 0, -0.45f, 0.25f, 0.05f, 0.0f},   {0, 50, 0, 50, 0.0f, 0.5f, 0.93f, 0.4f},
        {100, 100, 100, 100, 1.0f, 0.8f, 1.5f, 0.8f},     {50, 25, -50, 10, 0.125f, 0.375f, 0.49f, 0.08f},
        {-50, 75, 50, 0, -0.05625f, 0.65f, 1.215f, 0.0f},
    };
    for (const Row& r : rows) {
        const OVVignetteSettings s = OVVignetteMap(r.amount, r.size, 30, r.feather, r.luminosity);
        EXPECT_FLOAT_EQ(s.P, r.P) << r.amount;
        EXPECT_FLOAT_EQ(s.S, r.S) << r.size;
        EXPECT_FLOAT_EQ(s.F, r.F) << r.feather;
        EXPECT_FLOAT_EQ(s.L, r.L) << r.luminosity;
        EXPECT_FLOAT_EQ(s.R, 0.3f);
    }
}

TEST(Vignette, TheDefaultShapeIsTheInscribedEllipse) {
    const OVVignetteFrame f = OVVignetteFrame::make(200, 100, 200, 100, 0, 0, 200, 100);
    const auto spans = OVVignetteSpanTable(f, 0.5f, 0.0f, 0.5, 0.5);
    ASSERT_EQ(spans.size(), 100u);
    for (const OVVignetteSpan& s : spans) {
        EXPECT_NEAR(s.x0 + s.x1, 200, 1) << s.y;  // symmetric about the middle (each end truncated)
        const double dy = (double(s.y) - 49.5) / 50.0;
        if (std::fabs(dy) > 0.8) continue;  // where the outline runs nearly flat, rows are coarse
        const double half = 100.0 * std::sqrt(1.0 - dy * dy);
        EXPECT_NEAR(100.0 - s.x0, half, 2.0) << s.y;
    }
    EXPECT_EQ(spans.front().y, 0);
    EXPECT_EQ(spans.back().y, 99);
}

TEST(Vignette, TheCentreMovesTheShapeAcrossThePicture) {
    const OVVignetteFrame f = OVVignetteFrame::make(200, 100, 200, 100, 0, 0, 200, 100);
    const auto spans = OVVignetteSpanTable(f, 0.5f, 0.0f, 1.0, 1.0);  // the top-right corner
    ASSERT_FALSE(spans.empty());
    int lo = spans.front().y, hi = spans.back().y;
    for (const OVVignetteSpan& s : spans) EXPECT_NEAR(s.x0 + s.x1, 400, 1);  // centred on x = 200
    EXPECT_NEAR((lo + hi) / 2.0, 99.5, 1.0);  // and on the top row
}

TEST(Vignette, TheSoftMaskIsTheShapeBlurredThreeTimes) {
    // Written out: a buffer padded by twice the radius B on every side, 255 outside the spans, blurred with radii
    // B/4, B/2 and B, read bottom-up. Centres away from the middle make the shape lopsided; a crop of a larger
    // picture puts the shape's edge across the input; the feathers give radii whose quarters and halves round.
    struct Case {
        int w, h;
        double W, H, cropX, cropY;
        float size, roundness, feather;
        double vx, vy;
    };
    const Case cases[] = {
        {64, 40, 64, 40, 0, 0, 40, 30, 40, 0.3, 0.7},
        {57, 33, 57, 33, 0, 0, 70, -60, 100, 0.9, 0.1},
        {45, 38, 200, 150, 10, 100, 50, 0, -20, 0.5, 0.5},
        {31, 29, 31, 29, 0, 0, 20, 100, -85, 0.5, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " feather " << c.feather);
        const OVVignetteFrame f =
            OVVignetteFrame::make(size_t(c.w), size_t(c.h), c.W, c.H, c.cropX, c.cropY, double(c.w), double(c.h));
        const OVVignetteSettings v = OVVignetteMap(0, c.size, c.roundness, c.feather, 0);
        const auto spans = OVVignetteSpanTable(f, v.S, v.R, c.vx, c.vy);
        const OVVignetteMask mask(f, spans, v.F);
        const int B = int(1.0 * (double(v.F) * (c.W / 10.0))), pad = 2 * B, MW = c.w + 4 * B, MH = c.h + 4 * B;
        ASSERT_EQ(mask.blurRadius(), B);
        ASSERT_EQ(mask.step(), 1);
        std::vector<uint8_t> a(size_t(MW * MH), 255), b(a.size());
        for (const OVVignetteSpan& s : spans) {
            const int row = s.y + pad;
            if (row < 0 || row >= MH) continue;
            for (int x = std::max(0, s.x0 + pad); x < std::min(s.x1 + pad, MW); ++x) a[size_t(row * MW + x)] = 0;
        }
        std::vector<int> scratch(static_cast<size_t>(MW));
        fast_blur(a.data(), b.data(), MW, MH, MW, MW, 1, 1, B / 4, B / 4, scratch.data());
        fast_blur(b.data(), a.data(), MW, MH, MW, MW, 1, 1, B / 2, B / 2, scratch.data());
        fast_blur(a.data(), b.data(), MW, MH, MW, MW, 1, 1, B, B, scratch.data());
        int low = 255, high = 0;
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                const uint8_t want = b[size_t((MH - 1 - (pad + y)) * MW + pad + x)];
                ASSERT_EQ(mask.byteAt(x, y), want) << x << "," << y;
                low = std::min<int>(low, want), high = std::max<int>(high, want);
            }
        EXPECT_LT(low, high);  // the edge crosses the input, so the comparison means something
    }
}

TEST(Vignette, AmountZeroOnlyPassesValuesThroughTheCurve) {
    Sliders s;
    s.luminosity = 80;  // the brightening is scaled by the amount as well
    const OVImageRef in =
        makeImage(17, 9, [](int x, int y, int c) { return c == 0 ? 0.3f : float(x + 3 * y + c) / 25 - 0.3f; });
    const OVImageRef out = render(*effectWith(s), in, wholePicture(in).get());
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 17; ++x) {
            ASSERT_EQ(at(out, x, y, 0), 0.3f);
            for (int c = 1; c < 4; ++c)
                ASSERT_EQ(at(out, x, y, c), apply_exposure(std::clamp(at(in, x, y, c), 0.0f, 1.0f), 1.0f, 0.9f, 0.5f));
        }
}

TEST(Vignette, FullAmountsAtTheCornerAndTheCentre) {
    // Feather -100 on a picture narrower than 200 pixels gives no blur at all: a hard edge.
    const OVImageRef in = makeScene(120, 90);
    for (float amount : {-100.0f, 100.0f}) {
        SCOPED_TRACE(amount);
        Sliders s;
        s.amount = amount, s.feather = -100;
        const OVImageRef out = render(*effectWith(s), in, wholePicture(in).get());
        for (int c = 1; c < 4; ++c) {
            const float corner = at(in, 0, 0, c), centre = at(in, 60, 45, c);
            EXPECT_EQ(at(out, 0, 0, c), amount < 0 ? apply_exposure(corner, 0.55f, 0.9f, 0.5f) : 1.0f);
            EXPECT_EQ(at(out, 60, 45, c), amount < 0 ? apply_exposure(centre, 1.0f, 0.9f, 0.5f) : centre);
        }
        EXPECT_EQ(at(out, 0, 0, 0), 0.75f);
    }
    const OVVignetteFrame f = OVVignetteFrame::make(120, 90, nullptr);
    const OVVignetteMask mask(f, OVVignetteSpanTable(f, 0.5f, 0, 0.5, 0.5), OVVignetteMap(0, 50, 0, -100, 0).F);
    EXPECT_EQ(mask.blurRadius(), 0);
    for (int y = 0; y < 90; ++y)
        for (int x = 0; x < 120; ++x) ASSERT_TRUE(mask.at(x, y) == 0 || mask.at(x, y) == 255) << x << "," << y;
}

// One output pixel written out from the mask byte: the clamped input, brightened at the centre when the spot is
// on, then darkened through the exposure curve with gain 1 - v or lightened by a screen with v, v = byte / 255 |P|.
float expectedValue(float in, int byte, const OVVignetteSettings& v, double dxScaled, double dyScaled) {
    const float absP = std::fabs(v.P);
    const float weight = float(byte) * (1.0f / 255.0f) * absP;
    float c = in < 0.0f ? 0.0f : (in > 1.0f ? 1.0f : in);
    if (v.L > 0.0f) {
        const double dist = 0.35 * std::sqrt(dxScaled * dxScaled + dyScaled * dyScaled);
        const float g = 0.5f + 2.0f * v.L * (dist > 1.0 ? 0.0f : float(1.0 - dist));
        const float o = c < 0.5f ? 2.0f * c * g : 1.0f - 2.0f * (1.0f - c) * (1.0f - g);
        c = std::clamp(c + (o - c) * absP, 0.0f, 1.0f);
    }
    return v.P > 0 ? float(1.0 - (1.0 - double(c)) * (1.0 - double(weight)))
                   : apply_exposure(c, 1.0f - weight, 0.9f, 0.5f);
}

TEST(Vignette, EveryPixelFollowsItsMaskByte) {
    // Darkening and lightening, with and without the brightened centre, on widths that leave a few pixels after
    // the groups of eight the wide form takes, and with values outside 0..1; the wide and the one-pixel forms both
    // match the pixel written out above exactly.
    struct Case {
        int w, h;
        float amount, luminosity;
        double vx, vy;
    };
    const Case cases[] = {{90, 60, -70, 0, 0.5, 0.5},
                          {90, 60, 40, 0, 0.5, 0.5},
                          {45, 31, -55, 60, 0.4, 0.6},
                          {45, 31, 85, 100, 0.6, 0.3},
                          {13, 11, -100, 30, 0.5, 0.5}};
    for (const Case& k : cases)
        for (bool wide : {true, false}) {
            SCOPED_TRACE(::testing::Message() << k.w << "x" << k.h << " amount " << k.amount << " luminosity "
                                              << k.luminosity << (wide ? " wide" : " one by one"));
            const ov::OVWideLanesGuard lanes(wide);
            const OVImageRef in = makeImage(k.w, k.h, [](int x, int y, int c) {
                return c == 0 ? 0.5f : float((x * 7 + y * 3 + c * 11) % 101) / 90 - 0.05f;
            });
            const OVVignetteFrame f = OVVignetteFrame::make(size_t(k.w), size_t(k.h), nullptr);
            Sliders s;
            s.amount = k.amount, s.size = 30, s.roundness = -40, s.feather = 30, s.luminosity = k.luminosity;
            s.vx = k.vx, s.vy = k.vy;
            const OVVignetteSettings v = OVVignetteMap(s.amount, s.size, s.roundness, s.feather, s.luminosity);
            const OVVignetteMask mask(f, OVVignetteSpanTable(f, v.S, v.R, s.vx, s.vy), v.F);
            const OVImageRef out = render(*effectWith(s), in, wholePicture(in).get());
            const double cx = double(k.w) * s.vx, cy = double(k.h - 1) - double(k.h) * s.vy;
            const double spot = 1.0 / (0.5 * double(k.w) * double(v.S));
            int between = 0;
            for (int y = 0; y < k.h; ++y)
                for (int x = 0; x < k.w; ++x) {
                    const int byte = mask.byteAt(x, y);
                    between += byte > 0 && byte < 255;
                    ASSERT_EQ(at(out, x, y, 0), 0.5f);
                    for (int c = 1; c < 4; ++c)
                        ASSERT_EQ(at(out, x, y, c),
                                  expectedValue(at(in, x, y, c), byte, v, (cx - x) * spot, (cy - y) * spot))
                            << x << "," << y << " byte " << byte;
                }
            EXPECT_GT(between, k.w * k.h / 3);  // most of the picture lies on the soft edge
        }
}

TEST(Vignette, AKeptMaskNeverOutlivesTheShapeOrSizeItWasMadeFor) {
    // One effect rendering a run of settings and sizes, as a preview does while sliders move, against a fresh
    // effect for each: the mask kept from one render is reused only when nothing it depends on changed.
    struct Step {
        int w, h;
        Sliders s;
    };
    Sliders base;
    base.amount = -60, base.luminosity = 20;
    auto with = [&](auto change) {
        Sliders s = base;
        change(s);
        return s;
    };
    const Step steps[] = {
        {60, 40, base},
        {60, 40, with([](Sliders& s) { s.amount = -20; })},
        {60, 40, with([](Sliders& s) { s.size = 70; })},
        {60, 40, with([](Sliders& s) { s.feather = 60; })},
        {60, 40, with([](Sliders& s) { s.roundness = -50; })},
        {60, 40, with([](Sliders& s) { s.vx = 0.3; })},
        {60, 40, with([](Sliders& s) { s.vx = 0.3, s.vy = 0.8; })},
        {59, 40, with([](Sliders& s) { s.vx = 0.3, s.vy = 0.8; })},
        {59, 41, with([](Sliders& s) { s.vx = 0.3, s.vy = 0.8; })},
        {59, 41, with([](Sliders& s) { s.amount = 0; })},
        {59, 41, base},
    };
    auto kept = effectWith(base);
    for (const Step& st : steps) {
        SCOPED_TRACE(::testing::Message() << st.w << "x" << st.h << " amount " << st.s.amount << " size " << st.s.size
                                          << " feather " << st.s.feather << " centre " << st.s.vx << "," << st.s.vy);
        for (size_t i = 0; i < 5; ++i)
            kept->parameters()[i]->setValue(
                std::array{st.s.amount, st.s.size, st.s.roundness, st.s.feather, st.s.luminosity}[i]);
        std::dynamic_pointer_cast<OVCustomCellParameter>(kept->parameters()[6])->updateValues({st.s.vx, st.s.vy});
        const OVImageRef in = makeScene(st.w, st.h);
        EXPECT_EQ(maxLaneDifference(render(*kept, in, wholePicture(in).get()),
                                    render(*effectWith(st.s), in, wholePicture(in).get())),
                  0.0f);
    }
    // A crop of the same size elsewhere in a larger picture is another mask too.
    const OVImageRef picture = makeScene(120, 80);
    for (int cropX : {0, 30, 60}) {
        const OVImageRef crop = cropOf(picture, cropX, 20, 60, 40);
        auto pre = frame(crop, OVSize{120, 80}, OVRect(cropX, 20, 60, 40));
        EXPECT_EQ(maxLaneDifference(render(*kept, crop, pre.get()), render(*effectWith(base), crop, pre.get())), 0.0f)
            << cropX;
    }
}

TEST(Vignette, ACropRendersExactlyAsThatPartOfTheWholePicture) {
    // The shape, the blur radius and the brightened centre all follow the whole picture, so a crop at full
    // resolution matches the whole picture pixel for pixel, with the centre moved and the spot on. Outline
    // coordinates are truncated toward zero, so the crop holds the whole shape (left of or below an input's edge
    // they would land one pixel apart) and the centre moves the shape by whole pixels.
    Sliders s;
    s.amount = -60, s.size = 0, s.roundness = 100, s.feather = 20, s.luminosity = 50, s.vx = 0.4375;
    auto e = effectWith(s);
    const int W = 400, H = 300, cx = 40, cyBottom = 10, cw = 300, ch = 280, cyTop = H - cyBottom - ch;
    const OVImageRef picture = makeScene(W, H);
    const OVImageRef whole = render(*e, picture, wholePicture(picture).get());
    const OVImageRef crop = cropOf(picture, cx, cyTop, cw, ch);
    auto pre = frame(crop, OVSize{double(W), double(H)}, OVRect(cx, cyBottom, cw, ch));
    const OVImageRef zoomed = render(*e, crop, pre.get());
    EXPECT_EQ(maxLaneDifference(zoomed, cropOf(whole, cx, cyTop, cw, ch)), 0.0f);
    EXPECT_EQ(maxLaneDifference(renderInPlace(*e, crop, pre.get()), zoomed), 0.0f);
}

TEST(Vignette, DeepZoomMakesTheMaskCoarserButAlike) {
    // A 60 x 40 crop of a 4000 x 3000 picture at full resolution would need a padded mask of about 1550 x 1530
    // bytes; with a small budget the mask is made at a coarser step and read back between its cells. The crop
    // lies on the soft left edge of the default ellipse.
    const OVVignetteFrame f = OVVignetteFrame::make(60, 40, 4000, 3000, 300, 1480, 60, 40);
    const auto spans = OVVignetteSpanTable(f, 0.5f, 0.0f, 0.5, 0.5);
    const float F = OVVignetteMap(0, 50, 0, 0, 0).F;
    const OVVignetteMask fine(f, spans, F), coarse(f, spans, F, 1);
    ASSERT_EQ(fine.step(), 1);
    ASSERT_GT(coarse.step(), 4);
    float lo = 255, hi = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 60; ++x) {
            EXPECT_NEAR(coarse.at(x, y), fine.at(x, y), 3.0f) << x << "," << y;
            lo = std::min(lo, fine.at(x, y)), hi = std::max(hi, fine.at(x, y));
        }
    EXPECT_GT(hi - lo, 2.0f);  // the crop lies on the soft edge, so the comparison means something
}

TEST(Vignette, PicturesTooSmallForAShapeAreDarkenedWhole) {
    // Fewer than one outline sample: no shape, so the whole input counts as outside it.
    for (const auto& [w, h] : {std::pair{1, 1}, std::pair{3, 2}, std::pair{9, 1}}) {
        SCOPED_TRACE(::testing::Message() << w << "x" << h);
        const OVVignetteFrame f = OVVignetteFrame::make(size_t(w), size_t(h), nullptr);
        EXPECT_TRUE(OVVignetteSpanTable(f, 0.5f, 0.0f, 0.5, 0.5).empty());
        Sliders s;
        s.amount = -100;
        const OVImageRef in = constantImage(w, h, 1, 0.6f, 0.5f, 0.4f);
        const OVImageRef out = render(*effectWith(s), in, wholePicture(in).get());
        EXPECT_EQ(at(out, w - 1, h - 1, 1), apply_exposure(0.6f, 0.55f, 0.9f, 0.5f));
    }
}

}  // namespace
