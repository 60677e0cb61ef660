// Highlights and shadows: strengths and radii, a plainly written reference over crops and thumbnails, the hand-worked
// values, the zoomed preview against the full-size render, and the plane mapping's bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "effect_fixtures.h"
#include "effects/EffectSupport.h"
#include "effects/HighlightsShadows.h"
#include "filters/boxblur.h"

namespace {

using namespace ov;
using namespace effecttest;

struct Geometry {
    int64_t cropX, cropY, cropW, cropH, origW, origH;
};

float lumaOf(const OVImageRef& img, int x, int y) {
    return 0.299f * at(img, x, y, 1) + 0.587f * at(img, x, y, 2) + 0.114f * at(img, x, y, 3);
}

// The blurred plane sample for output pixel (x, y), mapped with the crop geometry in 64-bit arithmetic.
float sample(const std::vector<float>& plane, int LW, int LH, int W, int H, const Geometry& g, int x, int y) {
    const int64_t col = ((int64_t(x) * g.cropW) / W + g.cropX) * LW / g.origW;
    const int64_t row = LH - 1 - ((((int64_t(H) - 1 - y) * g.cropH) / H + g.cropY) * LH) / g.origH;
    return plane[size_t(row * LW + col)];
}

std::vector<float> blurredPlane(std::vector<float> plane, int LW, int LH, int radius) {
    std::vector<float> out(plane.size());
    NWFX_FastGaussianBlurPlanarF(out.data(), plane.data(), LW, LH, radius);
    return out;
}

OVImageRef referenceHighlights(const OVImageRef& in, const OVImageRef& thumb, float v, const Geometry& g) {
    const OVImageRef& src = thumb ? thumb : in;
    const int LW = int(src->imageWidth()), LH = int(src->imageHeight());
    const int W = int(in->imageWidth()), H = int(in->imageHeight());
    std::vector<float> plane(size_t(LW * LH));
    for (int y = 0; y < LH; ++y)
        for (int x = 0; x < LW; ++x) plane[size_t(y * LW + x)] = std::min(1.0f, (lumaOf(src, x, y) - 0.195f) / 0.805f);
    plane = blurredPlane(plane, LW, LH, int(float(LW) * 60.0f / 500.0f));
    float k = v == 0 ? 0.0f : (v + 100.0f) * -0.0035f + 0.35f;
    if (k > 0) k *= 1.25f;
    OVImageRef out = copyOf(in);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const float l = sample(plane, LW, LH, W, H, g, x, y);
            for (int c = 1; c < 4; ++c) {
                const float cv = at(in, x, y, c);
                if (k < 0) {
                    const float m = std::clamp(-2.0f * l * k, 0.0f, 1.0f);
                    at(out, x, y, c) = cv + (std::pow(cv + 1.0f, 1.0f + m) - 1.0f - cv) * m;
                } else {
                    const float w = std::clamp(2.0f * l * k, 0.0f, 1.0f);
                    at(out, x, y, c) = cv + (cv * cv * cv - cv) * w;
                }
            }
        }
    return out;
}

OVImageRef referenceShadows(const OVImageRef& in, const OVImageRef& thumb, float v, const Geometry& g) {
    const OVImageRef& src = thumb ? thumb : in;
    const int LW = int(src->imageWidth()), LH = int(src->imageHeight());
    const int W = int(in->imageWidth()), H = int(in->imageHeight());
    const float a = v == 0 ? 0.0f : (v + 100.0f) * 0.0075f - 0.75f;
    const float q = 5.0f * (a * a);
    std::vector<float> plane(size_t(LW * LH));
    double sum = 0;  // row by row, then the rows in order
    for (int y = 0; y < LH; ++y) {
        double row = 0;
        for (int x = 0; x < LW; ++x) row += double(plane[size_t(y * LW + x)] = lumaOf(src, x, y));
        sum += row;
    }
    const float mean = float(sum / double(LW * LH));
    for (float& p : plane) p = std::max(std::min(mean - p + 0.5f, 1.0f), 0.5f);
    plane = blurredPlane(plane, LW, LH, int(float(LW) * 0.05f + float(LW) * 0.05f));
    OVImageRef out = copyOf(in);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const float l = sample(plane, LW, LH, W, H, g, x, y);
            const float d = (l - 0.5f) * q;
            float c2[3];
            for (int c = 0; c < 3; ++c) {
                const float cv = at(in, x, y, c + 1);
                if (a > 0) {
                    const float m = std::clamp(d + 0.5f, 0.5f, 2.0f);
                    const float c1 = float(double(2.0f * cv * (1.0f - m)) +
                                           double(2.0f * m - 1.0f) * std::sqrt(double(std::max(cv, 0.0f))));
                    const double f = a > 0.3f ? 1.0 + 2.0 * std::fabs(0.5f - l) * (double(a) - 0.3) : 1.0;
                    c2[c] = float((c1 - l) * f + l);
                } else {
                    const float m = std::clamp(0.25f * d + 0.5f, 0.5f, 2.0f);
                    const float e = std::clamp(1.0f - 2.0f * (m - 0.5f), 0.0f, 1.0f);
                    c2[c] = std::pow(std::max(cv, 0.0f), 2.0f - e);
                }
            }
            // The mended lift: no channel below 0 in the new brightness, and a ratio of at least 1.
            for (float& c : c2) c = std::max(c, 0.0f);
            float y0 = lumaOf(in, x, y), y2 = 0.299f * c2[0] + 0.587f * c2[1] + 0.114f * c2[2];
            y0 = y0 < 0 ? 0.001f : y0 + 0.001f;
            y2 = y2 < 0 ? 0.001f : y2 + 0.001f;
            const float ratio = a > 0 ? std::max(y2 / y0, 1.0f) : y2 / y0;
            at(out, x, y, 0) = 1.0f;
            for (int c = 1; c < 4; ++c) at(out, x, y, c) = std::clamp(at(in, x, y, c) * ratio, 0.0f, 1.0f);
        }
    return out;
}

TEST(HighlightsShadowsMaps, StrengthsAndRadii) {
    EXPECT_EQ(OVHighlightsStrength(0), 0.0f);
    EXPECT_FLOAT_EQ(OVHighlightsStrength(-100), 0.4375f);
    EXPECT_FLOAT_EQ(OVHighlightsStrength(100), -0.35f);
    EXPECT_FLOAT_EQ(OVShadowsStrength(-100), -0.75f);
    EXPECT_FLOAT_EQ(OVShadowsStrength(100), 0.75f);
    EXPECT_EQ(OVShadowsStrength(0), 0.0f);
    // A 500 x 333 thumbnail.
    EXPECT_EQ(OVHighlightsBlurRadius(500), 60);
    EXPECT_EQ(OVShadowsBlurRadius(500), 50);
    EXPECT_EQ(OVHighlightsBlurRadius(31), 3);
}

// The effects against the plain reference: whole picture, and a scaled crop of a larger picture with a thumbnail.
TEST(HighlightsShadows, MatchThePlainReference) {
    const OVImageRef in = makeRandom(41, 29, 11, -0.1f, 1.2f);
    const OVImageRef thumb = makeRandom(30, 21, 12);
    const Geometry whole{0, 0, 41, 29, 41, 29}, crop{50, 14, 82, 58, 170, 120};
    struct Case {
        bool thumbnail;
        Geometry g;
    };
    const Case cases[] = {{false, whole}, {true, crop}};
    for (const Case& cs : cases) {
        auto pre =
            makePreprocessor(in, OVSize{double(cs.g.origW), double(cs.g.origH)},
                             OVRect(double(cs.g.cropX), double(cs.g.cropY), double(cs.g.cropW), double(cs.g.cropH)));
        const OVImageRef t = cs.thumbnail ? thumb : nullptr;
        for (float v : {-100.0f, -35.0f, 40.0f, 100.0f}) {
            SCOPED_TRACE(std::to_string(v) + (cs.thumbnail ? " crop" : " whole"));
            OVImageRef out = makeScratch(in);
            effectNamed("OVHighlightsEffect", v)->processImage(in, out, t, pre.get());
            EXPECT_TRUE(samePixels(out, referenceHighlights(in, t, v, cs.g)));
        }
        for (float v : {-100.0f, -20.0f, 0.0f, 20.0f, 60.0f, 100.0f}) {
            SCOPED_TRACE(std::to_string(v) + (cs.thumbnail ? " crop shadows" : " whole shadows"));
            OVImageRef out = makeScratch(in);
            effectNamed("OVShadowsEffect", v)->processImage(in, out, t, pre.get());
            EXPECT_LE(maxDifference(out, referenceShadows(in, t, v, cs.g)), 1e-6f);
        }
    }
}

// The lift runs eight pixels at a time (where the processor has 256-bit registers), then four, with the scalar
// form for the rest of each run: all must give the plain reference's values exactly, at widths that leave every
// remainder, in place and out of place.
TEST(Shadows, LiftFourPixelsAtATimeIsExact) {
    for (int w : {4, 5, 6, 7, 8, 13, 20, 43}) {
        const OVImageRef in = makeRandom(w, 9, unsigned(w), -0.1f, 1.2f);
        const Geometry whole{0, 0, w, 9, w, 9};
        auto pre = makePreprocessor(in, OVSize{double(w), 9.0}, OVRect(0, 0, double(w), 9.0));
        for (float v : {20.0f, 60.0f, 100.0f}) {  // 60 and 100 spread the curve by the distance from 0.5
            SCOPED_TRACE("width " + std::to_string(w) + " value " + std::to_string(v));
            const OVImageRef want = referenceShadows(in, nullptr, v, whole);
            OVImageRef out = makeScratch(in);
            effectNamed("OVShadowsEffect", v)->processImage(in, out, nullptr, pre.get());
            EXPECT_TRUE(samePixels(out, want));
            OVImageRef inPlace = copyOf(in);
            effectNamed("OVShadowsEffect", v)->processImage(inPlace, inPlace, nullptr, pre.get());
            EXPECT_TRUE(samePixels(inPlace, want));
        }
    }
}

// Darkening runs a pixel a vector: it must give the plain reference's values exactly, in place and out of place,
// with values outside 0..1 in the colour lanes and alpha passed through.
TEST(Highlights, DarkenPixelAVectorIsExact) {
    for (int w : {1, 6, 43}) {
        const OVImageRef in = makeRandom(w, 7, unsigned(w) + 40, -0.3f, 1.4f);
        const Geometry whole{0, 0, w, 7, w, 7};
        auto pre = makePreprocessor(in, OVSize{double(w), 7.0}, OVRect(0, 0, double(w), 7.0));
        for (float v : {-100.0f, -35.0f}) {
            SCOPED_TRACE("width " + std::to_string(w) + " value " + std::to_string(v));
            const OVImageRef want = referenceHighlights(in, nullptr, v, whole);
            OVImageRef out = makeScratch(in);
            effectNamed("OVHighlightsEffect", v)->processImage(in, out, nullptr, pre.get());
            EXPECT_TRUE(samePixels(out, want));
            OVImageRef inPlace = copyOf(in);
            effectNamed("OVHighlightsEffect", v)->processImage(inPlace, inPlace, nullptr, pre.get());
            EXPECT_TRUE(samePixels(inPlace, want));
        }
    }
}

TEST(Highlights, HandWorkedValuesInABrightRegion) {
    // A thumbnail brighter than white makes the blurred plane exactly 1 everywhere.
    const OVImageRef bright = makeImage(16, 12, [](int, int, int) { return 2.0f; });
    const OVImageRef mid = makeImage(3, 2, [](int, int, int c) { return c == 0 ? 0.25f : 0.5f; });
    OVImageRef out = makeScratch(mid);
    effectNamed("OVHighlightsEffect", -100)->processImage(mid, out, bright, wholePicture(mid).get());
    for (int c = 1; c < 4; ++c) EXPECT_EQ(at(out, 1, 1, c), 0.171875f);  // 0.5 + (0.125 - 0.5) x 0.875
    EXPECT_EQ(at(out, 1, 1, 0), 0.25f);

    const OVImageRef white = makeImage(3, 2, [](int, int, int) { return 1.0f; });
    out = makeScratch(white);
    effectNamed("OVHighlightsEffect", -100)->processImage(white, out, bright, wholePicture(white).get());
    EXPECT_EQ(at(out, 0, 0, 1), 1.0f);  // c^3 - c = 0 at 1
    effectNamed("OVHighlightsEffect", 100)->processImage(white, out, bright, wholePicture(white).get());
    EXPECT_NEAR(at(out, 0, 0, 1), 1.0f + (std::pow(2.0f, 1.7f) - 2.0f) * 0.7f, 1e-6);  // m = 0.7, unclamped
    EXPECT_GT(at(out, 0, 0, 1), 1.0f);
}

TEST(Highlights, DarkRegionsAndSliderZeroAreLeftAlone) {
    const OVImageRef in = makeRandom(9, 7, 5);
    const OVImageRef dark = makeImage(16, 12, [](int, int, int) { return 0.1f; });  // luminance below 0.195
    for (float v : {-100.0f, 100.0f}) {
        OVImageRef out = makeScratch(in);
        effectNamed("OVHighlightsEffect", v)->processImage(in, out, dark, wholePicture(in).get());
        EXPECT_TRUE(samePixels(out, in)) << v;
    }
    OVImageRef out = makeScratch(in);
    effectNamed("OVHighlightsEffect", 0)->processImage(in, out, nullptr, wholePicture(in).get());
    EXPECT_TRUE(samePixels(out, in));
}

TEST(Shadows, UniformGreyKeepsItsValuesAndGetsOpaque) {
    const OVImageRef grey = makeImage(20, 10, [](int, int, int c) { return c == 0 ? 0.3f : 0.4f; });
    for (float v : {-100.0f, 0.0f, 100.0f}) {
        OVImageRef out = makeScratch(grey);
        effectNamed("OVShadowsEffect", v)->processImage(grey, out, nullptr, wholePicture(grey).get());
        for (int c = 1; c < 4; ++c) EXPECT_NEAR(at(out, 5, 5, c), 0.4f, 1e-6) << v;
        EXPECT_EQ(at(out, 5, 5, 0), 1.0f);
    }
    // At 0, negative values become 0.
    const OVImageRef negative = makePixel(0.5f, -0.2f, 0.3f, 0.6f);
    OVImageRef out = makeScratch(negative);
    effectNamed("OVShadowsEffect", 0)->processImage(negative, out, nullptr, wholePicture(negative).get());
    EXPECT_EQ(at(out, 0, 0, 1), 0.0f);
    EXPECT_EQ(at(out, 0, 0, 0), 1.0f);
}

TEST(Shadows, LiftInADarkRegion) {
    // A quarter at 0.05, the rest white: far inside the dark quarter the inverted, blurred plane is exactly 1.
    const OVImageRef in = makeImage(100, 20, [](int x, int, int c) { return c == 0 ? 1.0f : (x < 25 ? 0.05f : 1.0f); });
    OVImageRef out = makeScratch(in);
    effectNamed("OVShadowsEffect", 100)->processImage(in, out, nullptr, wholePicture(in).get());
    // a = 0.75, q = 2.8125, l = 1: m = 0.5 x 2.8125 + 0.5 = 1.90625 and spread f = 1 + 2 x 0.5 x 0.45 = 1.45.
    const double m = 1.90625, f = 1.45, c = 0.05;
    const double c1 = 2 * c * (1 - m) + (2 * m - 1) * std::sqrt(c);
    const double c2 = (c1 - 1) * f + 1;
    const double expected = c * (c2 + 0.001) / (c + 0.001);
    EXPECT_NEAR(at(out, 8, 10, 1), expected, 2e-5);
    EXPECT_NEAR(at(out, 8, 10, 3), expected, 2e-5);
}

// Dark saturated colours in a dark region: a strong lift spreads the curve so far that the weak channels go below 0.
// Taken into the new brightness as they are, they made the ratio collapse (deep blue (0, 0, 65) became (0, 0, 2) at
// +100); a lift must brighten each of them instead.
TEST(Shadows, StrongLiftsBrightenDarkSaturatedColours) {
    const float d = 65.0f / 255.0f;
    const float primaries[6][3] = {{d, 0, 0}, {0, d, 0}, {0, 0, d}, {0, d, d}, {d, 0, d}, {d, d, 0}};
    // Six patches of 24 x 40 on the left; the right half mid grey, so the patches are far darker than the mean.
    const OVImageRef in = makeImage(288, 40, [&](int x, int, int c) {
        if (c == 0) return 1.0f;
        return x < 144 ? primaries[x / 24][c - 1] : 0.6f;
    });
    for (float v : {60.0f, 80.0f, 100.0f}) {
        OVImageRef out = makeScratch(in);
        effectNamed("OVShadowsEffect", v)->processImage(in, out, nullptr, wholePicture(in).get());
        for (int patch = 0; patch < 6; ++patch)
            for (int c = 1; c < 4; ++c) {
                const int x = patch * 24 + 12;
                const float before = at(in, x, 20, c), after = at(out, x, 20, c);
                EXPECT_GE(after, before) << "patch " << patch << " channel " << c << " at " << v;
                if (before > 0) {
                    EXPECT_GT(after, (v == 100.0f ? 1.5f : 1.1f) * before)
                        << "patch " << patch << " channel " << c << " at " << v;
                }
                if (before == 0) {
                    EXPECT_EQ(after, 0.0f) << "the hue stays";
                }
            }
    }
}

// A zoomed preview (a crop of the picture at full resolution, with a quarter-size thumbnail of the whole) sees the
// same regions as the full-size render.
TEST(HighlightsShadows, ZoomedPreviewAgreesWithTheFullSizeRender) {
    const int FW = 240, FH = 160;
    auto smooth = [](int x, int y, int c) {
        if (c == 0) return 1.0f;
        return float(0.5 + 0.45 * std::sin(x / 23.0 + c) * std::cos(y / 17.0 - c * 0.5));
    };
    const OVImageRef full = makeImage(FW, FH, smooth);
    const OVImageRef thumb = makeImage(FW / 4, FH / 4, [&](int x, int y, int c) {
        float s = 0;
        for (int j = 0; j < 4; ++j)
            for (int i = 0; i < 4; ++i) s += smooth(4 * x + i, 4 * y + j, c);
        return s / 16.0f;
    });
    // Crop (80, 40, 100, 60), origin at the bottom left: rows 60..119 from the top.
    const int cx = 80, cy = 40, cw = 100, ch = 60, top = FH - cy - ch;
    const OVImageRef crop = makeImage(cw, ch, [&](int x, int y, int c) { return at(full, cx + x, top + y, c); });
    auto cropPre = makePreprocessor(crop, OVSize{double(FW), double(FH)}, OVRect(cx, cy, cw, ch));
    for (const char* name : {"OVHighlightsEffect", "OVShadowsEffect"})
        for (float v : {-100.0f, 100.0f}) {
            SCOPED_TRACE(std::string(name) + " " + std::to_string(v));
            OVImageRef fullOut = makeScratch(full), cropOut = makeScratch(crop);
            effectNamed(name, v)->processImage(full, fullOut, nullptr, wholePicture(full).get());
            effectNamed(name, v)->processImage(crop, cropOut, thumb, cropPre.get());
            float worst = 0, moved = 0;
            double sum = 0;
            for (int y = 0; y < ch; ++y)
                for (int x = 0; x < cw; ++x)
                    for (int c = 1; c < 4; ++c) {
                        const float d = std::fabs(at(cropOut, x, y, c) - at(fullOut, cx + x, top + y, c));
                        worst = std::max(worst, d);
                        sum += d;
                        moved =
                            std::max(moved, std::fabs(at(fullOut, cx + x, top + y, c) - at(full, cx + x, top + y, c)));
                    }
            // The thumbnail's coarser plane differs a little; a crop placed 20 rows off differs ten times more.
            EXPECT_LT(sum / (cw * ch * 3), 0.008);
            EXPECT_LT(worst, 0.08f);
            EXPECT_GT(moved, 0.1f);  // the effect did something worth comparing
        }
}

TEST(PlaneMapping, SixtyFourBitProductsAndClampedIndices) {
    // 70000 x 70000 overflows 32 bits; the whole-picture mapping is the identity on both ends.
    const fx::PlaneMapping wide(70000, 70000, 70000, 70000, 0, 0, 70000, 70000, 70000, 70000);
    EXPECT_EQ(wide.column(69999), 69999u);
    EXPECT_EQ(wide.row(0), 0u);
    EXPECT_EQ(wide.row(69999), 69999u);
    // A crop reaching past the picture's right and top edges stays inside the plane.
    const fx::PlaneMapping past(10, 10, 40, 30, 35, 25, 10, 10, 40, 30);
    EXPECT_EQ(past.column(9), 39u);
    EXPECT_EQ(past.row(0), 0u);
    // Without a picture size the output is taken as the whole picture.
    const fx::PlaneMapping none(8, 6, 4, 3, nullptr);
    EXPECT_EQ(none.column(7), 3u);
    EXPECT_EQ(none.row(5), 2u);
    EXPECT_EQ(none.row(0), 0u);
}

}  // namespace
