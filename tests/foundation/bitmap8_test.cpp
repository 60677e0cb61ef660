// 8-bit images: allocation limits and rotation, checked against a plainly written rotation about the centre.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "foundation/OVBitmap8.h"

using namespace ov;

namespace {

std::shared_ptr<OVBitmap8> randomImage(size_t w, size_t h, size_t c, unsigned seed) {
    auto img = OVBitmap8::make(w, h, c);
    std::mt19937 rng(seed);
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w * c; ++x) img->row(y)[x] = uint8_t(rng());
    return img;
}

// Counter-clockwise turn by a multiple of 90 degrees, written from the picture: the output pixel whose centre is
// (X, Y) about the output's centre (y upwards) shows the source pixel at the centre turned back by the angle.
uint8_t referencePixel(const OVBitmap8& src, int quarterTurns, size_t outW, size_t outH, size_t x, size_t y,
                       size_t ch) {
    static const int kCos[] = {1, 0, -1, 0}, kSin[] = {0, 1, 0, -1};
    const int q = ((quarterTurns % 4) + 4) % 4;
    const double X = double(x) + 0.5 - double(outW) / 2, Y = double(outH) - (double(y) + 0.5) - double(outH) / 2;
    const double u = X * kCos[q] + Y * kSin[q] + double(src.width()) / 2;
    const double v = -X * kSin[q] + Y * kCos[q] + double(src.height()) / 2;
    const size_t col = size_t(std::floor(u)), rowFromTop = size_t(std::floor(double(src.height()) - v));
    return src.row(rowFromTop)[col * src.channels() + ch];
}

}  // namespace

TEST(OVBitmap8Test, AllocationRefusesBadShapesAndAbsurdSizes) {
    auto ok = OVBitmap8::make(3, 2, 4, 16);
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->rowBytes(), 16u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(ok->data()) % 64, 0u);
    EXPECT_EQ(ok->row(1)[15], 0);
    EXPECT_NE(OVBitmap8::make(0, 0, 1), nullptr);
    EXPECT_EQ(OVBitmap8::make(3, 2, 0), nullptr);
    EXPECT_EQ(OVBitmap8::make(3, 2, 5), nullptr);
    EXPECT_EQ(OVBitmap8::make(3, 2, 4, 11), nullptr);  // row shorter than its pixels
    EXPECT_EQ(OVBitmap8::make(size_t(1) << 40, size_t(1) << 40, 1), nullptr);  // overflows
}

TEST(OVBitmap8Test, QuarterTurnsMatchTheReferenceOnOddShapes) {
    struct Turn {
        float degrees;
        int quarters;
    } turns[] = {{90, 1}, {-270, 1}, {450, 1}, {180, 2}, {-180, 2}, {270, 3}, {-90, 3}, {-450, 3}};
    struct Shape {
        size_t w, h, c;
    } shapes[] = {{5, 3, 1}, {1, 7, 1}, {4, 4, 2}, {6, 1, 3}, {3, 5, 4}};
    unsigned seed = 1;
    for (const auto& s : shapes) {
        auto src = randomImage(s.w, s.h, s.c, seed++);
        for (const auto& t : turns) {
            auto out = src->imageRotated(t.degrees);
            ASSERT_NE(out, nullptr);
            const bool swapped = t.quarters % 2 != 0;
            ASSERT_EQ(out->width(), swapped ? s.h : s.w) << t.degrees;
            ASSERT_EQ(out->height(), swapped ? s.w : s.h) << t.degrees;
            for (size_t y = 0; y < out->height(); ++y)
                for (size_t x = 0; x < out->width(); ++x)
                    for (size_t ch = 0; ch < s.c; ++ch)
                        ASSERT_EQ(out->row(y)[x * s.c + ch],
                                  referencePixel(*src, t.quarters, out->width(), out->height(), x, y, ch))
                            << s.w << "x" << s.h << "x" << s.c << " by " << t.degrees << " at " << x << "," << y;
        }
    }
}

TEST(OVBitmap8Test, ACounterClockwiseQuarterTurnMovesTheTopRightCornerToTheTopLeft) {
    auto src = OVBitmap8::make(3, 2, 1);
    src->row(0)[2] = 200;  // top right
    src->row(1)[0] = 100;  // bottom left
    auto out = src->imageRotated(90);
    EXPECT_EQ(out->row(0)[0], 200);
    EXPECT_EQ(out->row(2)[1], 100);  // bottom right
}

TEST(OVBitmap8Test, WholeTurnsAnswerTheSameImage) {
    auto src = randomImage(4, 3, 1, 9);
    for (float degrees : {0.0f, 360.0f, -360.0f, 720.0f, -0.0f}) EXPECT_EQ(src->imageRotated(degrees), src) << degrees;
}

TEST(OVBitmap8Test, OtherAnglesDrawOnASquareCanvasTwentyLargerThanTheLongerSide) {
    auto src = OVBitmap8::make(30, 10, 1);
    for (size_t y = 0; y < 10; ++y) std::fill(src->row(y), src->row(y) + 30, uint8_t(255));
    for (float degrees : {45.0f, -30.0f, 90.5f}) {
        auto out = src->imageRotated(degrees);
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(out->width(), 50u);
        ASSERT_EQ(out->height(), 50u);
        EXPECT_EQ(out->row(25)[25], 255) << degrees;  // the centre stays covered
        EXPECT_EQ(out->row(0)[0], 0) << degrees;
        EXPECT_EQ(out->row(49)[49], 0) << degrees;
        size_t covered = 0;
        for (size_t y = 0; y < 50; ++y)
            for (size_t x = 0; x < 50; ++x) covered += out->row(y)[x] == 255;
        // The turned rectangle keeps its area of 300 pixels, up to its sampled outline.
        EXPECT_NEAR(double(covered), 300.0, 40.0) << degrees;
    }
    // Counter-clockwise: turning by 45 degrees lifts the bar's right end towards the top right.
    EXPECT_EQ(src->imageRotated(45)->row(16)[33], 255);
    EXPECT_EQ(src->imageRotated(45)->row(33)[33], 0);
    EXPECT_EQ(src->imageRotated(-45)->row(33)[33], 255);
}
