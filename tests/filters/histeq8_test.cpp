// Tests of the 8-bit histogram equalisation: blending, tile maps over a padded canvas, the crop form against a
// literal whole-canvas reference, the region checks, and the uncalled helpers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "filters/filters.h"
#include "foundation/OVLog.h"
#include "histeq_reference.h"
#include "support/assertion_death.h"

namespace {

using histeq_reference::randomImage;

TEST(HistEq8Interpolate, HandWorkedByteBlend) {
    // Each table is constant, so the result depends on a pixel's position and not on its old value
    // of 9.
    std::vector<unsigned long> lu(256, 0), ru(256, 100), lb(256, 200), rb(256, 40);
    // 2 by 2 inside a 3-byte stride; the third column must stay as it is.
    uint8_t data[6] = {9, 9, 77, 9, 9, 77};
    interpolate_UCHAR(data, 3, lu.data(), ru.data(), lb.data(), rb.data(), 2, 2);
    // (1, 0): (RU + LU) (h - y) / 4 = 50; (0, 1): LB w y / 4 = 100; (1, 1): (RB + LB) + (RU + LU) = 340 / 4 = 85.
    const uint8_t expected[6] = {0, 50, 77, 100, 85, 77};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(data[i], expected[i]) << i;

    uint8_t same[6] = {9, 9, 77, 9, 9, 77};
    // Height 0 gives an area of 0, which cannot serve as a divisor; the pixels must keep their old
    // values.
    interpolate_UCHAR(same, 3, lu.data(), ru.data(), lb.data(), rb.data(), 2, 0);
    EXPECT_EQ(same[0], 9);

    uint8_t reg[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
    // The same 2 by 2 element placed at column 1, row 1 of a 3 by 3 image. The ring of ones shows
    // that nothing before the rectangle is written.
    interpolateReg_UCHAR(reg, 3, lu.data(), ru.data(), lb.data(), rb.data(), ov::OVRect(1.0, 1.0, 2.0, 2.0));
    const uint8_t expectedReg[9] = {1, 1, 1, 1, 0, 50, 1, 100, 85};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(reg[i], expectedReg[i]) << i;
}

TEST(HistEq8Helpers, MapHistogramAndLut) {
    unsigned long h[4] = {2, 0, 1, 1};  // 4 pixels into 10..50
    // The running counts are 2, 2, 3, 4 and the scale is (50 - 10) / 4 = 10 a pixel, so the
    // entries become 10 + 20, 10 + 20, 10 + 30 and 10 + 40.
    mapHistogram_UCHAR(h, 10, 50, 4, 4);
    const unsigned long mapped[4] = {30, 30, 40, 50};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(h[i], mapped[i]) << i;

    // The expected bins fit a bin size of 1 + (max - min) / bins in whole numbers. For 10..50 in 4
    // bins that is 11, so 20 is the last value of bin 0, 21 opens bin 1 and 50 falls in 40 / 11 =
    // 3.
    const struct {
        uint8_t min, max;
        unsigned bins;
        int at, value;
    } cases[] = {
        {10, 50, 4, 10, 0},  {10, 50, 4, 20, 0},  {10, 50, 4, 21, 1},
        {10, 50, 4, 50, 3},  {0, 255, 1, 255, 0},  // binSize 256 (not a wrapped 0)
        {0, 255, 2, 255, 1},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> lut(256, 99);
        makeLut_UCHAR(lut.data(), c.min, c.max, c.bins);
        EXPECT_EQ(lut[size_t(c.at)], c.value) << int(c.min) << ".." << int(c.max) << " bins " << c.bins;
        // Entries below min must keep the 99 they were filled with. With min 0 there is no entry
        // below to look at.
        if (c.min > 0) {
            EXPECT_EQ(lut[c.min - 1], 99);
        }
    }
    std::vector<uint8_t> lut(256, 99);
    // A reversed range and a bin count of zero must both return without writing, so one table can
    // serve for the two calls.
    makeLut_UCHAR(lut.data(), 50, 10, 4);
    makeLut_UCHAR(lut.data(), 10, 50, 0);
    for (uint8_t v : lut) EXPECT_EQ(v, 99);
}

// ----- literal reference: the padded image and the whole canvas in memory, every element interpolated

uint8_t refByte(const float* px) {
    // px[0] is alpha and takes no part. The clamp comes before the cast because 1.5 would
    // otherwise become 382, which wraps to 126 in a byte. The cast truncates: 0.5 gives 127.
    const float v = std::clamp(std::max({px[1], px[2], px[3]}), 0.0f, 1.0f);
    return uint8_t(int(255.0f * v));
}

// Returns r * r maps of 256 entries, tile after tile in row order. Each tile's histogram is
// counted, clipped and then turned into its map in the same storage.
std::vector<unsigned long> refMaps(const float* img, int w, int h, int r, float clip) {
    // Both sides round up to a multiple of r so that all tiles have one size: 101 columns in 4
    // regions become 104, or 26 a tile. The added pixels stay 0 and are counted in bin 0.
    const int pw = (w + r - 1) / r * r, ph = (h + r - 1) / r * r;
    std::vector<uint8_t> padded(size_t(pw) * ph, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) padded[size_t(y) * pw + x] = refByte(img + 4 * (size_t(y) * w + x));
    const int tw = pw / r, th = ph / r;
    const unsigned long n = (unsigned long)tw * th;
    std::vector<unsigned long> maps(size_t(r) * r * 256, 0);
    for (int j = 0; j < r; ++j)
        for (int i = 0; i < r; ++i) {
            unsigned long* m = maps.data() + (size_t(j) * r + i) * 256;
            for (int y = j * th; y < (j + 1) * th; ++y)
                for (int x = i * tw; x < (i + 1) * tw; ++x) ++m[padded[size_t(y) * pw + x]];
            // 0.00390625 is 1 / 256, so the limit is clip times the mean bin count. A tile of 11
            // by 11 with clip 2 gives 0.95, which truncates to 0 and is raised to 1.
            clipHistogram_FLOAT(m, 256, std::max(1ul, (unsigned long)(clip * float(n) * 0.00390625f)));
            unsigned long c = 0;
            // The running count includes bin b before it is scaled, and the raw count is read
            // before the entry is overwritten. The cap keeps the entry within a byte.
            for (int b = 0; b < 256; ++b) m[b] = std::min(255ul, (unsigned long)(float(c += m[b]) * (255.0f / n)));
        }
    return maps;
}

// Element k along a canvas side: half a tile first, whole tiles, and the rest of the canvas last.
std::vector<int> refSpans(int canvas, int r) {
    const int tile = canvas / r;
    std::vector<int> starts{0, tile / 2};
    for (int k = 1; k < r; ++k) starts.push_back(tile / 2 + k * tile);
    starts.push_back(canvas);
    return starts;  // element k spans [starts[k], starts[k + 1])
}

// Works in place. The elements do not overlap, so each byte goes through the maps once; a second
// pass over a pixel would equalise an already equalised value.
void refInterpolateCanvas(std::vector<uint8_t>& canvas, int cw, int ch, int r, const std::vector<unsigned long>& maps) {
    const std::vector<int> xs = refSpans(cw, r), ys = refSpans(ch, r);
    const auto m = [&](int col, int row) { return maps.data() + (size_t(row) * r + col) * 256; };
    for (int k = 0; k <= r; ++k)
        for (int c = 0; c <= r; ++c) {
            // Element c lies between the centres of tile columns c - 1 and c. At the borders one
            // of them does not exist and the clamp repeats the other, so a corner element blends
            // four copies of a single map.
            const int l = std::max(c - 1, 0), rt = std::min(c, r - 1), u = std::max(k - 1, 0), d = std::min(k, r - 1);
            interpolate_UCHAR(canvas.data() + size_t(ys[k]) * cw + xs[c], unsigned(cw), m(l, u), m(rt, u), m(l, d),
                              m(rt, d), unsigned(xs[c + 1] - xs[c]), unsigned(ys[k + 1] - ys[k]));
        }
}

void refRebuild(std::vector<float>& out, const std::vector<float>& src, const std::vector<uint8_t>& bytes) {
    out.resize(src.size());
    // Only the value is replaced, by the equalised byte times roughly 1 / 255. Alpha, hue and
    // saturation come from the source pixel, and the exponent 1 leaves the saturation as it is.
    for (size_t i = 0; i < bytes.size(); ++i)
        histeq_reference::rebuildPixel(&src[4 * i], float(bytes[i]) * 0.003921569f, 1.0f, &out[4 * i]);
}

std::vector<float> refWhole(const std::vector<float>& src, int w, int h, int r, float clip) {
    const int pw = (w + r - 1) / r * r, ph = (h + r - 1) / r * r;
    std::vector<uint8_t> canvas(size_t(pw) * ph, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) canvas[size_t(y) * pw + x] = refByte(&src[4 * (size_t(y) * w + x)]);
    // The maps are built from src, not from the canvas, which this call overwrites.
    refInterpolateCanvas(canvas, pw, ph, r, refMaps(src.data(), w, h, r, clip));
    std::vector<uint8_t> bytes(size_t(w) * h);
    // Copies back the w by h picture only; the stride is still the padded width pw, and the
    // padding is dropped.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) bytes[size_t(y) * w + x] = canvas[size_t(y) * pw + x];
    std::vector<float> out;
    refRebuild(out, src, bytes);
    return out;
}

// One crop case. The thumbnail supplies the histograms, the source holds the crop's pixels at some
// scale, and the crop rectangle is given in picture coordinates. The field order must match the
// brace lists of the tests.
struct Roi {
    int thumbW, thumbH, picW, picH, srcW, srcH, cropX, cropY, cropW, cropH, regions;
    float clip;
};

std::vector<float> refRoi(const std::vector<float>& thumb, const std::vector<float>& src, const Roi& c) {
    // fx and fy are the size the whole picture would have at the source's scale. A crop 90 wide
    // delivered as 45 pixels from a picture 400 wide gives 45 / (90 / 400) = 200.
    const float fx = float(c.srcW) / (float(c.cropW) / float(c.picW));
    const float fy = float(c.srcH) / (float(c.cropH) / float(c.picH));
    // The crop origin moves to the same scale and truncates: column 120 of 400 becomes 60 of 200.
    const int ox = int(float(c.cropX) * fx / float(c.picW)), oy = int(float(c.cropY) * fy / float(c.picH));
    const int r = c.regions;
    // The larger of the scaled picture and the crop's far edge counts, then it is rounded up to a
    // multiple of r. A height of 150 in 4 regions becomes 152.
    const int cw = (std::max(int(fx), ox + c.srcW) + r - 1) / r * r;
    const int ch = (std::max(int(fy), oy + c.srcH) + r - 1) / r * r;
    std::vector<uint8_t> canvas(size_t(cw) * ch, 0);
    for (int y = 0; y < c.srcH; ++y)
        for (int x = 0; x < c.srcW; ++x)
            canvas[size_t(oy + y) * cw + ox + x] = refByte(&src[4 * (size_t(y) * c.srcW + x)]);
    // Thumbnail and canvas are cut into the same r by r grid, so a tile's map applies to the
    // matching part of the canvas whatever the two sizes are. Canvas bytes outside the crop stay 0
    // and are never read back.
    refInterpolateCanvas(canvas, cw, ch, r, refMaps(thumb.data(), c.thumbW, c.thumbH, r, c.clip));
    std::vector<uint8_t> bytes(size_t(c.srcW) * c.srcH);
    for (int y = 0; y < c.srcH; ++y)
        for (int x = 0; x < c.srcW; ++x) bytes[size_t(y) * c.srcW + x] = canvas[size_t(oy + y) * cw + ox + x];
    std::vector<float> out;
    refRebuild(out, src, bytes);
    return out;
}

void expectNear(const std::vector<float>& a, const std::vector<float>& b, const char* what) {
    // A fatal assertion leaves only this helper, so the calling test goes on with its next case.
    // The size check must come first because the loop indexes b by the length of a.
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) ASSERT_NEAR(a[i], b[i], 1e-6) << what << " at " << i;
}

// ----- whole image

TEST(HistEq8Whole, MatchesLiteralCanvasReference) {
    const struct {
        int w, h, regions;
        float clip;
    } cases[] = {
        {101, 37, 4, 2.0f},  // padded to 104 columns: the right-hand tiles count 3 black columns
        {64, 64, 4, 3.5f},  {30, 20, 3, 1.0f}, {22, 22, 2, 2.0f},  // 22 / 2: odd tiles reaching the edge
        {45, 19, 3, 50.0f},
    };
    unsigned seed = 60;
    for (const auto& c : cases) {
        const std::vector<float> src = randomImage(c.w, c.h, seed++);
        // The output is never negative, so a pixel that is not written keeps its -1 and shows up
        // in the comparison.
        std::vector<float> dst(src.size(), -1.0f);
        NWFX_HistEq_UCHAR(dst.data(), src.data(), c.w, c.h, c.regions, c.clip);
        expectNear(dst, refWhole(src, c.w, c.h, c.regions, c.clip), "whole");
        std::vector<float> inPlace = src;
        NWFX_HistEq_UCHAR(inPlace.data(), inPlace.data(), c.w, c.h, c.regions, c.clip);
        EXPECT_EQ(inPlace, dst);
    }
}

// With an odd tile side the elements of half, whole and half tiles fall one column short of the canvas; that
// last column must be equalised like its neighbours, not left as it was.
TEST(HistEq8Whole, OddTileSideEqualisesTheLastColumnAndRow) {
    const int w = 22, h = 22;
    std::vector<float> src(size_t(w) * h * 4);
    for (size_t i = 0; i < src.size(); i += 4) {
        src[i] = 1.0f;
        src[i + 1] = src[i + 2] = src[i + 3] = 0.5f;
    }
    std::vector<float> dst(src.size());
    // A tile has 121 pixels, all in bin 127, and the limit is 1. The other 120 counts go one each
    // to the lowest bins, so the running count at 127 is already the full 121 and the entry is
    // close to 255.
    NWFX_HistEq_UCHAR(dst.data(), src.data(), w, h, 2, 2.0f);
    // Every tile maps the grey far up; a pixel left out of the elements would keep about 0.5.
    for (size_t i = 0; i < dst.size(); i += 4) {
        ASSERT_EQ(dst[i], 1.0f);
        ASSERT_GT(dst[i + 1], 0.9f) << "pixel " << i / 4 % w << ", " << i / 4 / w;
        ASSERT_EQ(dst[i + 1], dst[i + 2]);
    }
}

TEST(HistEq8Whole, ValuesAboveOneSaturateInsteadOfWrapping) {
    const int w = 12, h = 10;
    std::vector<float> bright = randomImage(w, h, 5), unit = bright;
    for (size_t p : {0u, 17u, 55u, 119u}) {  // same hue and saturation, V 1.5 against 1
        const float px[3] = {1.5f, 0.75f, 0.3f};
        for (int c = 0; c < 3; ++c) {
            bright[4 * p + 1 + c] = px[c];
            // Dividing the three channels by their maximum keeps their ratios, and with them hue
            // and saturation. Both versions give byte 255, so the histograms and the results must
            // agree.
            unit[4 * p + 1 + c] = px[c] / 1.5f;
        }
    }
    std::vector<float> a(bright.size()), b(unit.size());
    NWFX_HistEq_UCHAR(a.data(), bright.data(), w, h, 3, 2.0f);
    NWFX_HistEq_UCHAR(b.data(), unit.data(), w, h, 3, 2.0f);
    expectNear(a, b, "bright");
}

TEST(HistEq8Whole, RegionChecks) {
    const bool quiet = ov::OVLogSetQuiet(true);
    const struct {
        int w, h, regions;
        unsigned long messages;
        // The cases fit a limit of half the shorter side and a minimum of 2 regions: 6 allows 3,
        // while 2 allows only 1 and is refused. The counts fit one message for lowering and two
        // for refusing, so a case that does both logs three.
        int usedRegions;  // 0: refused, dst untouched
    } cases[] = {
        {6, 100, 4, 1, 3}, {100, 6, 4, 1, 3}, {2, 100, 4, 3, 0}, {50, 50, 1, 2, 0}, {1, 1, 2, 3, 0}, {40, 40, 4, 0, 4},
    };
    for (const auto& c : cases) {
        const std::vector<float> src = randomImage(c.w, c.h, 8);
        std::vector<float> dst(src.size(), -1.0f);
        // The message counter is shared with whatever ran earlier, so only the difference is
        // checked. It still counts while the log is quiet.
        const unsigned long before = ov::OVLogCount();
        NWFX_HistEq_UCHAR(dst.data(), src.data(), c.w, c.h, c.regions, 2.0f);
        EXPECT_EQ(ov::OVLogCount() - before, c.messages) << c.w << "x" << c.h << " regions " << c.regions;
        if (c.usedRegions == 0) {
            for (float v : dst) ASSERT_EQ(v, -1.0f);
        } else {
            expectNear(dst, refWhole(src, c.w, c.h, c.usedRegions, 2.0f), "lowered regions");
        }
    }
    ov::OVLogSetQuiet(quiet);
}

// ----- crops

TEST(HistEq8Crop, CropCoveringThePictureEqualsTheWholeForm) {
    for (int regions : {2, 3, 4}) {
        const int w = 41, h = 27;
        const std::vector<float> img = randomImage(w, h, unsigned(70 + regions));
        std::vector<float> roi(img.size()), whole(img.size());
        // Thumbnail, picture, source and crop all have one size, so the scale is 1 and the origin
        // 0. Both forms then do the same arithmetic, which allows exact equality.
        NWFX_HistEq_ROI_UCHAR(roi.data(), img.data(), img.data(), {w, h}, {w, h}, {w, h}, {0, 0}, {w, h}, regions,
                              2.5f);
        NWFX_HistEq_UCHAR(whole.data(), img.data(), w, h, regions, 2.5f);
        EXPECT_EQ(roi, whole) << regions;
    }
}

TEST(HistEq8Crop, MatchesLiteralCanvasReference) {
    const Roi cases[] = {
        // thumb       picture     src       crop origin  crop size  regions clip
        {40, 30, 400, 300, 90, 60, 120, 200, 90, 60, 4, 2.0f},  // full-resolution crop
        {40, 30, 400, 300, 45, 30, 120, 200, 90, 60, 4, 2.0f},  // crop at half scale
        {33, 21, 330, 210, 77, 50, 253, 160, 77, 50, 3, 4.0f},  // at the picture's corner
        {22, 22, 22, 22, 11, 11, 11, 11, 11, 11, 2, 2.0f},  // odd canvas tiles at the edge
        {10, 10, 100, 100, 1, 1, 99, 0, 1, 1, 2, 2.0f},  // a one-pixel crop
        {25, 16, 250, 160, 120, 80, 30, 40, 60, 40, 5, 3.0f},  // zoomed-in source
    };
    unsigned seed = 90;
    for (const Roi& c : cases) {
        // Thumbnail and source are unrelated random images, so building the maps from the wrong
        // one would show.
        const std::vector<float> thumb = randomImage(c.thumbW, c.thumbH, seed++);
        const std::vector<float> src = randomImage(c.srcW, c.srcH, seed++);
        std::vector<float> dst(src.size(), -1.0f);
        NWFX_HistEq_ROI_UCHAR(dst.data(), thumb.data(), src.data(), {c.thumbW, c.thumbH}, {c.picW, c.picH},
                              {c.srcW, c.srcH}, {c.cropX, c.cropY}, {c.cropW, c.cropH}, c.regions, c.clip);
        expectNear(dst, refRoi(thumb, src, c), "crop");
    }
}

// A truncated scale of 7026.9995 makes a canvas of 7026 columns for a crop whose rows start at column 6087 and
// run 940 columns: the canvas must grow to hold them instead of the rows spilling over its end.
TEST(HistEq8Crop, CanvasHoldsCropWhenTheScaleTruncatesShort) {
    // The crop ends at 6087 + 940 = 7027. The truncated 7026 is already a multiple of 2, so
    // rounding up for the regions adds nothing; taking the crop's end first gives a canvas of
    // 7028.
    const Roi c{70, 9, 7027, 9, 940, 9, 6087, 0, 940, 9, 2, 2.0f};
    const std::vector<float> thumb = randomImage(c.thumbW, c.thumbH, 1);
    const std::vector<float> src = randomImage(c.srcW, c.srcH, 2);
    std::vector<float> dst(src.size(), -1.0f);
    NWFX_HistEq_ROI_UCHAR(dst.data(), thumb.data(), src.data(), {c.thumbW, c.thumbH}, {c.picW, c.picH},
                          {c.srcW, c.srcH}, {c.cropX, c.cropY}, {c.cropW, c.cropH}, c.regions, c.clip);
    expectNear(dst, refRoi(thumb, src, c), "7027 crop");
}

TEST(HistEq8Crop, UnusableSizesLeaveTheSourceUnchanged) {
    const bool quiet = ov::OVLogSetQuiet(true);
    const std::vector<float> src = randomImage(4, 3, 3);
    // A zero picture width, crop width or region count would each end up as a divisor. The crop
    // form answers by copying the source to dst, unlike the whole form, which leaves dst untouched
    // when it refuses.
    const struct {
        HistEqSize picture, crop;
        int regions;
    } cases[] = {{{0, 10}, {4, 3}, 2}, {{10, 10}, {0, 3}, 2}, {{10, 10}, {4, 3}, 0}};
    for (const auto& c : cases) {
        std::vector<float> dst(src.size(), -1.0f);
        NWFX_HistEq_ROI_UCHAR(dst.data(), src.data(), src.data(), {4, 3}, c.picture, {4, 3}, {0, 0}, c.crop, c.regions,
                              2.0f);
        EXPECT_EQ(dst, src);
    }
    ov::OVLogSetQuiet(quiet);
}

// ----- tent blur and debug drawing

TEST(HistEq8Blur, EvenSidesGrowAndInPlaceMatches) {
    for (size_t channels : {size_t(1), size_t(4)}) {
        const size_t w = 13, h = 9;
        std::mt19937 rng{static_cast<unsigned>(channels)};
        std::vector<uint8_t> src(w * h * channels);
        for (uint8_t& v : src) v = uint8_t(rng());
        std::vector<uint8_t> even(src.size()), odd(src.size());
        // Sides of 4 and 2 must act as 5 and 3, since a tent needs a middle pixel.
        blurImage(src.data(), even.data(), w, h, 4, 2, channels);
        blurImage(src.data(), odd.data(), w, h, 5, 3, channels);
        EXPECT_EQ(even, odd);
        std::vector<uint8_t> inPlace = src;
        blurImage(inPlace.data(), inPlace.data(), w, h, 5, 3, channels);
        EXPECT_EQ(inPlace, odd);
        // Without this check a blur that merely copies its input would pass the comparisons above.
        EXPECT_NE(odd, src);
        // A flat image must stay flat up to its borders, so the weights have to add up to one
        // there as well, with no loss from rounding.
        std::vector<uint8_t> flat(src.size(), 77), out(src.size());
        blurImage(flat.data(), out.data(), w, h, 7, 7, channels);
        EXPECT_EQ(out, flat);
    }
}

TEST(HistEq8BlurDeathTest, OtherChannelCountsAreProgrammingErrors) {
    OV_SKIP_WITHOUT_ASSERTIONS();
    // The threadsafe style runs the test binary again for the dying statement instead of only
    // forking.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    std::vector<uint8_t> img(3 * 4 * 4);
    EXPECT_DEATH(blurImage(img.data(), img.data(), 4, 4, 3, 3, 3), "channelNum #3");
}

TEST(HistEq8Draw, BlendsUnsignedBytesInsideTheImage) {
    const size_t w = 6, h = 5, ch = 2;
    std::vector<uint8_t> img(w * h * ch, 200);
    drawPoint(img.data(), w, h, ch, 1, 2, 100, 0.25f);  // 200 * 0.75 + 100 * 0.25 = 175
    EXPECT_EQ(img[(2 * w + 1) * ch], 175);
    EXPECT_EQ(img[(2 * w + 1) * ch + 1], 175);
    // Column -1 of row 2 would land on the last pixel of row 1, and column 6 of row 0 on the first
    // pixel of row 1. Drawn at full opacity with value 0, either would show in the loop below.
    drawPoint(img.data(), w, h, ch, -1, 2, 0, 1.0f);
    drawPoint(img.data(), w, h, ch, 6, 0, 0, 1.0f);
    drawHorizontalLine(img.data(), w, h, ch, 9, 0, 1.0f);
    for (size_t i = 0; i < img.size(); ++i)
        if (i / ch != 2 * w + 1) {
            ASSERT_EQ(img[i], 200) << i;
        }

    std::vector<uint8_t> rect(w * h, 0);
    // 255 * 0.5 truncates to 127. The corners belong to two sides but must be blended once; a
    // second pass would raise them to 191.
    drawRect(rect.data(), w, h, 1, ov::OVRect(1, 1, 4, 3), 255, 0.5f);
    // The five pieces join into one string of 30 characters, indexed like the 6 by 5 image.
    const char* border =
        "......"
        ".xxxx."
        ".x..x."
        ".xxxx."
        "......";
    for (size_t i = 0; i < rect.size(); ++i) EXPECT_EQ(rect[i], border[i] == 'x' ? 127 : 0) << i;

    std::vector<uint8_t> lattice(8 * 8, 0);
    drawLattice(lattice.data(), 8, 8, 1, 2, 255, 1.0f);  // lines every 2 rows and columns from 0
    for (size_t y = 0; y < 8; ++y)
        for (size_t x = 0; x < 8; ++x) EXPECT_EQ(lattice[y * 8 + x], (x % 2 == 0 || y % 2 == 0) ? 255 : 0);

    std::vector<float> plane(w * h, 0.3f);
    // Pixel (1, 1) is a corner of the rectangle. On the border zero turns into 1 and other values
    // into 0, so a corner flipped twice would end at 0 again.
    plane[w + 1] = 0.0f;
    drawRectIverseF(plane.data(), w, h, ov::OVRect(1, 1, 4, 3));
    EXPECT_EQ(plane[w + 1], 1.0f);
    EXPECT_EQ(plane[w + 2], 0.0f);
    EXPECT_EQ(plane[2 * w + 2], 0.3f);
    EXPECT_EQ(plane[0], 0.3f);
}

}  // namespace
