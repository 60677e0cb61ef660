// Brush arithmetic against plainly written references: fall-off table, footprint and hue-aware stamps (lanes and
// last columns, paint and erase, clipping), spacing, the gradient ramp and the pixel hue.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "engine/OVMaskBrush.h"
#include "foundation/OVWideLanes.h"

using namespace ov;

namespace {

// Three planes with their own storage.
struct Planes {
    int64_t w, h;
    std::vector<uint8_t> committed, session, blend;
    Planes(int64_t w_, int64_t h_) : w(w_), h(h_), committed(w_ * h_), session(w_ * h_), blend(w_ * h_) {}
    OVMaskPlanes view() { return OVMaskPlanes{committed.data(), session.data(), blend.data(), w, h}; }
    void randomise(uint32_t seed) {
        std::mt19937 rng(seed);
        for (auto* p : {&committed, &session, &blend})
            for (auto& b : *p) b = uint8_t(rng() & 255);
        // Some exact zeros and full values, where the rounding rules matter most.
        for (size_t i = 0; i < committed.size(); i += 7) committed[i] = (i % 2) ? 0 : 255;
        for (size_t i = 0; i < session.size(); i += 5) session[i] = 0;
    }
};

int clamp255(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }
int laneScreen(int u, int v) { return std::min(255, u + v - ((u * v) >> 8)); }
int exactScreen(float u, float v) { return clamp255(int(u + v - u * v * (1.0f / 255.0f))); }
int roundedErase(int s, int c) { return int(std::lround((255 - s) * c / 255.0)); }

// The footprint stamp written pixel by pixel: columns in the first multiple of four of the window row use the
// integer lane form, the rest the single-precision form; erasing rounds exactly in both.
void referenceFootprint(Planes& p, const OVStampWindow& w, const uint8_t* fp, int d, int a, bool erase) {
    if (w.empty()) return;
    const int64_t lanes = (w.x1 - w.xs) & ~int64_t(3);
    for (int64_t y = w.ys; y < w.y1; ++y)
        for (int64_t x = w.xs; x < w.x1; ++x) {
            const size_t i = size_t(y * p.w + x);
            const int f = fp[(y - w.y0) * d + (x - w.x0)];
            const int s = p.session[i], c = p.committed[i];
            const bool lane = x - w.xs < lanes;
            const int sp = std::max(s, std::min(a, lane ? laneScreen(f, s) : exactScreen(float(f), float(s))));
            p.session[i] = uint8_t(sp);
            p.blend[i] = uint8_t(erase ? roundedErase(sp, c) : (lane ? laneScreen(sp, c) : exactScreen(sp, c)));
        }
}

}  // namespace

TEST(MaskFalloffTest, SoftHalfRadiusHundredMatchesWorkedValues) {
    int32_t table[256];
    const uint8_t* fp = createLookup(table, 50.0f, 150.0f);
    ASSERT_NE(fp, nullptr);
    for (int k = 0; k <= 85; ++k) EXPECT_EQ(table[k], 255) << k;
    const std::pair<int, int> worked[] = {{86, 254}, {100, 241}, {128, 160}, {160, 61},
                                          {200, 9},  {230, 1},   {254, 0},   {255, 0}};
    for (auto [k, v] : worked) EXPECT_EQ(table[k], v) << "entry " << k;
    // D = 301, C = 151: the centre is full strength, the corners are outside the disc.
    ASSERT_EQ(createLookupSide(), 301);
    EXPECT_EQ(fp[151 * 301 + 151], 255);
    EXPECT_EQ(fp[0], 0);
    // Same radii: the tables are reused.
    int32_t again[256];
    EXPECT_EQ(createLookup(again, 50.0f, 150.0f), fp);
    EXPECT_EQ(std::vector<int32_t>(again, again + 256), std::vector<int32_t>(table, table + 256));
}

TEST(MaskFalloffTest, HardBrushIsAFullDiscOutToItsRadius) {
    int32_t table[256];
    const uint8_t* fp = createLookup(table, 10.0f, 10.0f);
    ASSERT_NE(fp, nullptr);
    for (int k = 0; k < 255; ++k) ASSERT_EQ(table[k], 255) << k;
    EXPECT_EQ(table[255], 0);
    const int d = createLookupSide(), c = 11;
    ASSERT_EQ(d, 21);
    EXPECT_EQ(fp[c * d + c - 9], 255);  // 9 pixels from the centre
    EXPECT_EQ(fp[c * d + c - 10], 0);  // at the radius: index 255
}

TEST(MaskFootprintStampTest, MatchesReferenceInLanesAndLastColumns) {
    struct Case {
        int64_t w, h;
        float ri, ro;
        double qx, qy;
        int a;
        bool erase;
    };
    // Windows of widths 10, 15 and 41 (the 41 runs two 16-wide blocks, eight single lanes and one last column),
    // clipped on every side, painting and erasing, full and half strength.
    const Case cases[] = {
        {23, 17, 2.25f, 4.5f, 11, 8, 255, false},   {23, 17, 2.25f, 4.5f, 11, 8, 255, true},
        {23, 17, 3.5f, 7.0f, 1, 2, 127, false},     {23, 17, 3.5f, 7.0f, 21, 15, 127, true},
        {45, 50, 10.0f, 20.0f, 22, 25, 255, false}, {45, 50, 10.0f, 20.0f, 22, 25, 200, true},
        {45, 50, 10.0f, 20.0f, 44, 1, 90, false},   {7, 5, 1.5f, 3.0f, 3, 2, 255, true},
    };
    uint32_t seed = 1;
    for (bool wide : {true, false}) {  // 256-bit lanes where the processor has them, and 128-bit lanes
        const ov::OVWideLanesGuard lanes(wide);
        for (const Case& c : cases) {
            int32_t table[256];
            const uint8_t* fp = createLookup(table, c.ri, c.ro);
            ASSERT_NE(fp, nullptr);
            const int d = createLookupSide();
            Planes got(c.w, c.h);
            got.randomise(seed++);
            Planes want = got;
            const OVStampWindow win = OVMaskStampWindow(c.qx, c.qy, c.ro, d, c.w, c.h);
            ASSERT_FALSE(win.empty());
            OVMaskFootprintStamp(got.view(), win, fp, d, c.a, c.erase);
            referenceFootprint(want, win, fp, d, c.a, c.erase);
            EXPECT_EQ(got.session, want.session)
                << "w=" << c.w << " ro=" << c.ro << " q=" << c.qx << "," << c.qy << " wide " << wide;
            EXPECT_EQ(got.blend, want.blend)
                << "w=" << c.w << " ro=" << c.ro << " q=" << c.qx << "," << c.qy << " wide " << wide;
            EXPECT_EQ(got.committed, want.committed);
        }
    }
}

TEST(MaskFootprintStampTest, ErasingLeavesUncoveredPixelsAsTheyWereInEveryColumn) {
    // A window of width 10 whose footprint is all zero: s' = 0, so erasing must keep every committed value,
    // 0 included, in the lane columns and in the last two.
    const int d = 10;
    std::vector<uint8_t> fp(d * d, 0);
    Planes p(10, 26);
    for (int i = 0; i < 256; ++i) p.committed[i] = uint8_t(i);
    OVStampWindow win;
    win.x0 = win.xs = 0;
    win.y0 = win.ys = 0;
    win.x1 = 10;
    win.y1 = 26;
    // Use the first ten rows of the footprint for the 26 rows by stamping in bands.
    for (int64_t band = 0; band < 26; band += d) {
        OVStampWindow b = win;
        b.y0 = b.ys = band;
        b.y1 = std::min<int64_t>(26, band + d);
        OVMaskFootprintStamp(p.view(), b, fp.data(), d, 255, true);
    }
    for (int i = 0; i < 256; ++i) ASSERT_EQ(p.blend[i], i) << "committed " << i << " column " << i % 10;
    for (int s = 0; s < 256; ++s)
        for (int c = 0; c < 256; ++c) ASSERT_EQ(OVMaskEraseBlend(s, c), roundedErase(s, c)) << s << "," << c;
}

TEST(MaskFootprintStampTest, StrengthCapHoldsOverRepeatedStamps) {
    int32_t table[256];
    const uint8_t* fp = createLookup(table, 3.0f, 6.0f);
    const int d = createLookupSide();
    Planes p(31, 19);
    const OVStampWindow win = OVMaskStampWindow(15, 9, 6.0, d, 31, 19);
    for (int i = 0; i < 6; ++i) OVMaskFootprintStamp(p.view(), win, fp, d, 127, false);
    int maxSession = 0, maxBlend = 0;
    for (size_t i = 0; i < p.session.size(); ++i) {
        maxSession = std::max<int>(maxSession, p.session[i]);
        maxBlend = std::max<int>(maxBlend, p.blend[i]);
    }
    EXPECT_EQ(maxSession, 127);
    EXPECT_EQ(maxBlend, 127);
}

TEST(MaskFootprintStampTest, ClippedStampShowsTheSamePartAsAnUnclippedOne) {
    // On empty planes every column form gives the footprint itself, so a stamp hanging over an edge must equal
    // the matching part of the same stamp drawn on a bigger mask shifted by the margin.
    int32_t table[256];
    const uint8_t* fp = createLookup(table, 4.0f, 8.0f);
    const int d = createLookupSide();
    const int64_t w = 21, h = 13, margin = 10;
    struct Case {
        double qx, qy;
    };
    for (const Case c : {Case{2, 6}, Case{19, 6}, Case{10, 1}, Case{10, 12}, Case{0, 0}, Case{20, 12}}) {
        Planes small(w, h), big(w + 2 * margin, h + 2 * margin);
        OVMaskFootprintStamp(small.view(), OVMaskStampWindow(c.qx, c.qy, 8.0, d, w, h), fp, d, 255, false);
        OVMaskFootprintStamp(big.view(),
                             OVMaskStampWindow(c.qx + margin, c.qy + margin, 8.0, d, w + 2 * margin, h + 2 * margin),
                             fp, d, 255, false);
        int painted = 0;
        for (int64_t y = 0; y < h; ++y)
            for (int64_t x = 0; x < w; ++x) {
                const uint8_t want = big.blend[size_t((y + margin) * big.w + x + margin)];
                ASSERT_EQ(small.blend[size_t(y * w + x)], want)
                    << "q " << c.qx << "," << c.qy << " at " << x << "," << y;
                painted += want != 0;
            }
        EXPECT_GT(painted, 0);
    }
    // Wholly outside: an empty window.
    EXPECT_TRUE(OVMaskStampWindow(-30, 6, 8.0, d, w, h).empty());
    EXPECT_TRUE(OVMaskStampWindow(10, 60, 8.0, d, w, h).empty());
    EXPECT_TRUE(OVMaskStampWindow(NAN, 6, 8.0, d, w, h).empty());
}

TEST(MaskSpacingTest, StampsAlongASegment) {
    // R = 100, softness 0.5: Ro = 150, step 45.
    auto first = OVMaskSegmentStamps(0, 0, 300, 200, 150.0);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].x, 300);
    EXPECT_TRUE(OVMaskSegmentStamps(200, 200, 244, 200, 150.0).empty());  // 44 < 45
    auto segment = OVMaskSegmentStamps(200, 200, 300, 200, 150.0);
    ASSERT_EQ(segment.size(), 3u);
    const double expected[] = {300, 300 - 100.0 / 3, 300 - 200.0 / 3};
    for (int i = 0; i < 3; ++i) {
        EXPECT_DOUBLE_EQ(segment[size_t(i)].x, expected[i]);
        EXPECT_EQ(segment[size_t(i)].y, 200);
    }
    // Small brushes step one pixel at a time: 0.3 x 3 is not above 1.
    EXPECT_EQ(OVMaskSegmentStamps(10, 10, 10, 15, 3.0).size(), 5u);
}

TEST(MaskHueStampTest, MatchesReferenceWithAndWithoutSourceColours) {
    const int64_t w = 19, h = 11;
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    std::vector<float> image(size_t(w * h * 4));
    for (auto& v : image) v = unit(rng);
    image[4 * 5 + 1] = image[4 * 5 + 2] = image[4 * 5 + 3] = 0.5f;  // a grey pixel: hue 0
    float weights[360];
    for (auto& v : weights) v = unit(rng);

    int32_t table[256];
    const uint8_t* fp = createLookup(table, 3.0f, 6.0f);
    ASSERT_NE(fp, nullptr);
    const int d = createLookupSide(), centre = createLookupCentre();
    const float scale = (1.0f / 6.0f) * 255.0f;
    // With and without source colours, painting and erasing, with the distances computed or read from the
    // footprint, the stamp centred on a pixel or between pixels.
    for (bool withImage : {true, false})
        for (bool erase : {false, true})
            for (bool viaFootprint : {false, true})
                for (double qx : {9.0, 9.5}) {
                    Planes got(w, h);
                    got.randomise(11);
                    Planes want = got;
                    const OVStampWindow win = OVMaskStampWindow(qx, 5, 6.0, d, w, h);
                    OVMaskHueStamp(got.view(), win, table, scale, 200, erase, withImage ? image.data() : nullptr,
                                   size_t(w * 4), weights, viaFootprint ? fp : nullptr, d, centre);
                    for (int64_t y = win.ys; y < win.y1; ++y)
                        for (int64_t x = win.xs; x < win.x1; ++x) {
                            const size_t i = size_t(y * w + x);
                            const float dx = float(win.cx - x), dy = float(win.cy - y);
                            const int di = int(std::min(std::sqrt(dx * dx + dy * dy) * scale, 255.0f));
                            int k = withImage ? int(NWPixelF2H(&image[i * 4])) : 0;
                            if (k == 360) k = 0;
                            const float weight = withImage ? weights[k] : 1.0f;
                            const float v = float(int(float(table[di]) * weight));
                            const float s = want.session[i];
                            const int sp = std::max(0, std::min(200, int(s + v - s * v * (1.0f / 255.0f))));
                            const int c = want.committed[i];
                            want.session[i] = uint8_t(sp);
                            want.blend[i] = uint8_t(erase ? roundedErase(sp, c) : exactScreen(float(sp), float(c)));
                        }
                    EXPECT_EQ(got.session, want.session) << withImage << erase << viaFootprint << qx;
                    EXPECT_EQ(got.blend, want.blend) << withImage << erase << viaFootprint << qx;
                }
}

TEST(MaskGradientTest, MatchesReferenceRoundingInLanesAndTruncatingAtRowEnds) {
    struct Case {
        int64_t w, h;
        float cx, cy, tilt, length, amount;
    };
    const Case
        cases[] =
            {
                {23, 7, 11, 3, 0.0f, 3.0f, 255.0f}, {45, 9, 20, 4, 0.7f, 6.5f, 127.5f},
                {10, 6, 0, 0, 2.0f, 1.0f, 191.25f}, {3, 5, 1, 2, 4.0f, 2.0f, 255.0f},
                {17, 4, 8, 2, 1.0f, 0.0f, 255.0f},  // zero length: a hard edge, no number trouble
            };
    for (bool wide : {true, false}) {  // 256-bit lanes where the processor has them, and 128-bit lanes
        for (const Case& c : cases) {
            Planes p(c.w, c.h);
            p.randomise(uint32_t(c.w));
            std::vector<uint8_t> got(p.blend.size());
            const float theta = float(6.2831853071795862 - c.tilt);
            const float sn = std::sin(theta), cs = std::cos(theta), k = 1.0f / (c.length + c.length);
            {
                const ov::OVWideLanesGuard lanes(wide);
                OVMaskGradient(p.blend.data(), got.data(), c.w, c.h, c.cx, c.cy, sn, cs, c.length, k, c.amount);
            }
            const int64_t lanes = c.w & ~int64_t(3);
            for (int64_t r = 0; r < c.h; ++r)
                for (int64_t x = 0; x < c.w; ++x) {
                    float t = (cs * (float(c.h - r) - c.cy) - sn * (float(x) - c.cx) + c.length) * k;
                    t = t > 0 ? t : 0;
                    t = t < 1 ? t : 1;
                    const int g = x < lanes ? int(std::nearbyint(t * c.amount)) : int(t * c.amount);
                    const int bl = p.blend[size_t(r * c.w + x)];
                    ASSERT_EQ(got[size_t(r * c.w + x)], laneScreen(g, bl))
                        << "w " << c.w << " at " << x << "," << r << " wide " << wide;
                }
        }
    }
}

TEST(MaskGradientTest, HalfOpacityPeaksAt128InLanesAnd127InLastColumns) {
    const int64_t w = 10, h = 6;
    std::vector<uint8_t> blend(w * h, 0), session(w * h);
    OVMaskGradient(blend.data(), session.data(), w, h, 5, 3, std::sin(6.2831853f), std::cos(6.2831853f), 1.0f, 0.5f,
                   127.5f);
    int laneMax = 0, tailMax = 0;
    for (int64_t r = 0; r < h; ++r)
        for (int64_t x = 0; x < w; ++x)
            (x < 8 ? laneMax : tailMax) = std::max<int>(x < 8 ? laneMax : tailMax, session[size_t(r * w + x)]);
    EXPECT_EQ(laneMax, 128);
    EXPECT_EQ(tailMax, 127);
}

TEST(MaskHueTest, PixelHues) {
    struct Case {
        float r, g, b, hue;
    };
    const Case cases[] = {
        {1, 0, 0, 0},   {1, 1, 0, 60},     {0, 1, 0, 120},        {0, 1, 1, 180}, {0, 0, 1, 240},
        {1, 0, 1, 300}, {1, 0, 0.5f, 330}, {0.4f, 0.4f, 0.4f, 0}, {0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const float px[4] = {0.25f, c.r, c.g, c.b};
        EXPECT_FLOAT_EQ(NWPixelF2H(px), c.hue) << c.r << " " << c.g << " " << c.b;
    }
}
