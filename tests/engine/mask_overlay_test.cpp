// Preview overlays: the mask tint (values and the preview-to-mask mapping, with clamping and large masks) and
// the two clipping views.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/OVImage.h"
#include "engine/OVMask.h"
#include "engine/OVMaskOverlay.h"

using namespace ov;

namespace {
std::vector<float> constantImage(int64_t w, int64_t h, float a, float r, float g, float b) {
    std::vector<float> px(size_t(w * h * 4));
    for (size_t i = 0; i < px.size(); i += 4) px[i] = a, px[i + 1] = r, px[i + 2] = g, px[i + 3] = b;
    return px;
}
}  // namespace

TEST(MaskOverlayTest, TintTableAndPixelValues) {
    const float* t = OVMaskTintTable();
    EXPECT_EQ(t[0], 0.0f);
    EXPECT_EQ(t[255], 0.796875f);
    EXPECT_EQ(t[128], 0.4f);

    // A one-pixel preview over a one-pixel mask, for each mask byte.
    const float a = 0.5f, r = 0.25f, g = 0.75f, b = 1.0f;
    for (int m : {0, 1, 128, 255}) {
        auto px = constantImage(1, 1, a, r, g, b);
        const uint8_t mask = uint8_t(m);
        OVShowMaskTint(px.data(), 1, 1, 4, &mask, 1, 1, OVSize{1, 1}, OVRect(0, 0, 1, 1));
        const float k = t[m];
        EXPECT_EQ(px[0], a + (0 - a) * k) << m;
        EXPECT_EQ(px[1], r + (1 - r) * k) << m;
        EXPECT_EQ(px[2], g + (0 - g) * k) << m;
        EXPECT_EQ(px[3], b + (0 - b) * k) << m;
        if (m == 0) {
            EXPECT_EQ(px, constantImage(1, 1, a, r, g, b));
        }
    }
    auto px = constantImage(1, 1, 1, 0, 1, 1);
    const uint8_t full = 255;
    OVShowMaskTint(px.data(), 1, 1, 4, &full, 1, 1, OVSize{1, 1}, OVRect(0, 0, 1, 1));
    EXPECT_FLOAT_EQ(px[1], 0.796875f);
    EXPECT_FLOAT_EQ(px[2], 0.203125f);
    EXPECT_FLOAT_EQ(px[0], 0.203125f);
}

TEST(MaskOverlayTest, PreviewMapsOntoTheMaskTopDown) {
    // 8 x 4 mask with a distinct byte per pixel; a 4 x 2 preview of the whole image samples every other pixel
    // (sizes whose single-precision steps are exact).
    std::vector<uint8_t> mask(32);
    for (int i = 0; i < 32; ++i) mask[size_t(i)] = uint8_t(7 * i + 1);
    auto px = constantImage(4, 2, 0, 0, 0, 0);
    OVShowMaskTint(px.data(), 4, 2, 16, mask.data(), 8, 4, OVSize{8, 4}, OVRect(0, 0, 8, 4));
    const float* t = OVMaskTintTable();
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(px[size_t((y * 4 + x) * 4 + 1)], t[mask[size_t(2 * y * 8 + 2 * x)]]) << x << "," << y;

    // A crop of the bottom-right quarter (origin at the bottom left) samples the mask's lower right.
    auto crop = constantImage(2, 1, 0, 0, 0, 0);
    OVShowMaskTint(crop.data(), 2, 1, 8, mask.data(), 8, 4, OVSize{8, 4}, OVRect(4, 0, 4, 2));
    EXPECT_EQ(crop[1], t[mask[2 * 8 + 4]]);
    EXPECT_EQ(crop[5], t[mask[2 * 8 + 6]]);

    // Odd proportions: the top-left pixel samples the mask's top-left byte, the bottom row the lower half (the
    // positions are single precision, so a row boundary may fall one row short).
    std::vector<uint8_t> rows(48);
    for (int i = 0; i < 48; ++i) rows[size_t(i)] = uint8_t(i / 8 == 0 ? 250 : (i / 8 >= 3 ? 200 : 0));
    rows[0] = 255;
    auto odd = constantImage(4, 3, 0, 0, 0, 0);
    OVShowMaskTint(odd.data(), 4, 3, 16, rows.data(), 8, 6, OVSize{8, 6}, OVRect(0, 0, 8, 6));
    EXPECT_EQ(odd[1], t[255]);
    for (int x = 0; x < 4; ++x) EXPECT_EQ(odd[size_t((2 * 4 + x) * 4 + 1)], t[200]) << x;
}

TEST(MaskOverlayTest, PositionsOutsideTheMaskTakeItsEdge) {
    std::vector<uint8_t> mask(48, 0);
    mask[0] = 255;  // top-left
    mask[47] = 128;  // bottom-right
    auto px = constantImage(3, 3, 0, 0, 0, 0);
    // A crop three times the image, centred on it: the outer preview pixels land outside the mask.
    OVShowMaskTint(px.data(), 3, 3, 12, mask.data(), 8, 6, OVSize{8, 6}, OVRect(-8, -6, 24, 18));
    const float* t = OVMaskTintTable();
    EXPECT_EQ(px[1], t[255]);  // above and left: the top-left byte
    EXPECT_EQ(px[(2 * 3 + 2) * 4 + 1], t[128]);  // below and right: the bottom-right byte
}

TEST(MaskOverlayTest, LargeMaskIndexesAreExact) {
    // 4097 x 4097: bytes beyond 2^24, where a float index would land on the even neighbour.
    const int64_t side = 4097;
    std::vector<uint8_t> mask(size_t(side * side), 0);
    const int64_t w = 3;
    auto px = constantImage(w, 1, 0, 0, 0, 0);
    const OVRect crop(side - 3, 0, 3, 1);  // the bottom row's last three pixels
    // Where each preview pixel samples, by the same single-precision positions the overlay uses.
    const float sx = (3.0f / float(side)) * (1.0f / 3.0f), ox = float(side - 3) / float(side);
    const float v = 1.0f * ((1.0f / float(side)) * 1.0f);
    const int64_t row = std::min<int64_t>(int64_t((1.0f - v) * float(side)), side - 1);
    bool oddBeyond = false;
    for (int64_t x = 0; x < w; ++x) {
        const int64_t col = std::min<int64_t>(int64_t((float(x) * sx + ox) * float(side)), side - 1);
        const int64_t idx = row * side + col;
        mask[size_t(idx)] = uint8_t(10 + x);
        oddBeyond |= idx > (int64_t(1) << 24) && idx % 2 == 1;
    }
    ASSERT_TRUE(oddBeyond);
    OVShowMaskTint(px.data(), w, 1, size_t(w * 4), mask.data(), side, side, OVSize{double(side), double(side)}, crop);
    const float* t = OVMaskTintTable();
    for (int64_t x = 0; x < w; ++x) EXPECT_EQ(px[size_t(x * 4 + 1)], t[10 + x]) << x;
}

TEST(MaskOverlayTest, ClippedHighlightsAndShadows) {
    struct Case {
        float r, g, b;
        bool highlights, shadows;
        std::vector<float> expected;  // A, R, G, B
    };
    const Case cases[] = {
        {0.995f, 0.995f, 0.995f, true, true, {1, 1, 0, 0}},
        {0.005f, 0.005f, 0.005f, true, true, {1, 0, 0, 1}},
        {0.5f, 0.5f, 0.5f, true, true, {0.5f, 0.5f, 0.5f, 0.5f}},
        {0.995f, 0.995f, 0.995f, false, true, {0.5f, 0.995f, 0.995f, 0.995f}},
        {0.005f, 0.005f, 0.005f, true, false, {0.5f, 0.005f, 0.005f, 0.005f}},
        {0.005f, 0.005f, 0.005f, false, false, {0.5f, 0.005f, 0.005f, 0.005f}},
    };
    for (const Case& c : cases) {
        auto px = constantImage(3, 2, 0.5f, c.r, c.g, c.b);
        OVShowClippedHighlightsShadows(px.data(), 3, 2, 12, c.highlights, c.shadows);
        for (size_t i = 0; i < px.size(); i += 4)
            EXPECT_EQ(std::vector<float>(px.begin() + i, px.begin() + i + 4), c.expected) << c.r;
    }
}

TEST(MaskOverlayTest, ClipLimitMapAndTheImageEntryPoints) {
    auto image = std::make_shared<OVImage>();
    image->setGeometry(2, 1, 2 * 16);
    auto data = OVAlignedAlloc<float>(8);
    const float in[8] = {0, 1, 0.5f, 0.995f, 0.2f, 0.99f, 0.991f, 0};
    std::copy(in, in + 8, data.get());
    image->adoptData(std::move(data));
    OVShowMaskEffect::showClippedValues(image, 0.99f);
    const float out[8] = {0, 1, 0, 1, 0, 0, 1, 0};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(image->data()[i], out[i]) << i;

    // The mask entry point reads the mask's shown plane.
    auto mask = OVMask::initWithSize(OVSize{2, 1});
    mask->setFirstLayerMode(true);
    OVShowMaskEffect::showMask(mask, image, OVSize{2, 1}, OVRect(0, 0, 2, 1));
    EXPECT_FLOAT_EQ(image->data()[1], 1.0f);
    EXPECT_FLOAT_EQ(image->data()[3], 1.0f - 0.796875f);
    OVShowMaskEffect::showMask(nullptr, image, OVSize{2, 1}, OVRect(0, 0, 2, 1));  // no mask: nothing
}
