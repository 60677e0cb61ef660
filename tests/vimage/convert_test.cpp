// Conversions between 8-bit and float planes and channel overwrites, checked value by value.
#include "vimage/convert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

using namespace ov::vimage;

// The tests run the conversions on small buffers they own and compare each result with a value
// worked out by plain arithmetic. A Buffer holds the data, the height, the width and the bytes per
// row, in that order, so a row of 16 floats takes 64 bytes. The range given by max and min maps to
// 0..255 in both directions. Besides the values, the tests check the returned error codes and that
// bytes outside the picture or the mask stay as they were.
TEST(VImageConvert, Planar8ToPlanarFMapsEveryValue) {
    std::vector<uint8_t> src(256);
    for (int v = 0; v < 256; ++v) src[v] = uint8_t(v);
    std::vector<float> dst(256);
    Buffer s{src.data(), 16, 16, 16}, d{dst.data(), 16, 16, 64};
    ASSERT_EQ(ConvertPlanar8toPlanarF(&s, &d, 1.0f, 0.0f, 0), kNoError);
    for (int v = 0; v < 256; ++v) ASSERT_EQ(dst[v], float(v) / 255.0f) << v;  // exact for max 1, min 0
    // The range is now 3 wide and starts at -1, so 85 becomes 85 / 255 * 3 - 1 = 0.
    ASSERT_EQ(ConvertPlanar8toPlanarF(&s, &d, 2.0f, -1.0f, kDoNotTile), kNoError);
    EXPECT_EQ(dst[0], -1.0f);
    EXPECT_EQ(dst[255], 2.0f);
    EXPECT_FLOAT_EQ(dst[85], 0.0f);
}

TEST(VImageConvert, PlanarFToPlanar8ClampsThenRoundsHalfUp) {
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float in, maxF, minF;
        int expected;
    } cases[] = {
        {0.5f, 255.f, 0.f, 1},        {0.49999997f, 255.f, 0.f, 0},  // v + 0.5f would round this up
        {254.5f, 255.f, 0.f, 255},    {254.49998f, 255.f, 0.f, 254}, {300.f, 255.f, 0.f, 255},
        {-3.f, 255.f, 0.f, 0},        {inf, 1.f, 0.f, 255},          {-inf, 1.f, 0.f, 0},
        {std::nanf(""), 1.f, 0.f, 0}, {0.5f, 1.f, 0.f, 128},  // 127.5
        {0.0f, 1.f, -1.f, 128},       {-1.f, 1.f, -1.f, 0},
    };
    // The expected value is (in - min) * 255 / (max - min), clamped and then rounded: 0 in the
    // range -1..1 gives 127.5 and so 128. NaN has to come out as 0.
    for (const auto& c : cases) {
        float in = c.in;
        // 77 is not an expected result of any row, so an output that was never written shows up as
        // a failure.
        uint8_t out = 77;
        Buffer s{&in, 1, 1, 4}, d{&out, 1, 1, 1};
        ASSERT_EQ(ConvertPlanarFtoPlanar8(&s, &d, c.maxF, c.minF, 0), kNoError);
        EXPECT_EQ(int(out), c.expected) << "in " << c.in << " range " << c.minF << ".." << c.maxF;
    }
}

TEST(VImageConvert, PlanarFToPlanar8RoundsHalfUpAroundEveryHalf) {
    // The floats just below, at and just above every k + 0.5, and a spread of others, against the plain rule.
    std::vector<float> in;
    for (int k = 0; k <= 255; ++k) {
        float v = float(k) + 0.5f;
        // Steps back 64 floats; the next loop then takes 129 going up: 64 below the half, the half
        // itself and 64 above it.
        for (int i = 0; i < 64; ++i) v = std::nextafter(v, 0.0f);
        for (int i = 0; i < 129; ++i, v = std::nextafter(v, 1000.0f)) in.push_back(v);
    }
    // Runs from -5 to about 266, so both ends of the clamp are covered too.
    for (int i = 0; i < 100000; ++i) in.push_back(float(i) * 0.00271f - 5.0f);
    std::vector<uint8_t> out(in.size());
    Buffer s{in.data(), 1, in.size(), in.size() * 4}, d{out.data(), 1, out.size(), out.size()};
    ASSERT_EQ(ConvertPlanarFtoPlanar8(&s, &d, 255.0f, 0.0f, 0), kNoError);
    for (size_t i = 0; i < in.size(); ++i) {
        const float v = std::clamp(in[i], 0.0f, 255.0f);
        // Compares the fraction with 0.5 instead of adding 0.5 first, because that sum can itself
        // round up in float and give the wrong integer just below a half.
        const int want = int(std::floor(v)) + (v - std::floor(v) >= 0.5f ? 1 : 0);
        ASSERT_EQ(int(out[i]), want) << std::hexfloat << in[i];
    }
}

TEST(VImageConvert, RoundTripThroughFloatIsLossless) {
    std::vector<uint8_t> src(3 * 256), back(3 * 256, 0);
    // The product wraps at 256, and since 7 is odd each row of 256 pixels holds every byte value
    // once, in mixed order.
    for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i * 7);
    std::vector<float> mid(src.size());
    Buffer s{src.data(), 3, 256, 256}, m{mid.data(), 3, 256, 1024}, b{back.data(), 3, 256, 256};
    ASSERT_EQ(ConvertPlanar8toPlanarF(&s, &m, 1.0f, 0.0f, 0), kNoError);
    ASSERT_EQ(ConvertPlanarFtoPlanar8(&m, &b, 1.0f, 0.0f, 0), kNoError);
    EXPECT_EQ(src, back);
}

TEST(VImageConvert, RejectsBadArguments) {
    std::vector<uint8_t> b8(16, 9);
    std::vector<float> f(16);
    // f28 has the same 16 pixels as the others but in another shape, so it is the height and width
    // that must match, not the total.
    Buffer s8{b8.data(), 4, 4, 4}, f44{f.data(), 4, 4, 16}, f28{f.data(), 2, 8, 32};
    EXPECT_EQ(ConvertPlanarFtoPlanar8(&f44, &s8, 1.0f, 1.0f, 0), kInvalidParameter);
    EXPECT_EQ(ConvertPlanarFtoPlanar8(&f44, &s8, 0.0f, 1.0f, 0), kInvalidParameter);
    EXPECT_EQ(ConvertPlanar8toPlanarF(&s8, &f28, 1.0f, 0.0f, 0), kBufferSizeMismatch);
    EXPECT_EQ(ConvertPlanar8toPlanarF(&s8, &f44, 1.0f, 0.0f, kEdgeExtend), kUnknownFlagsBit);
    // Four floats need 16 bytes per row, and 12 cannot hold them.
    Buffer shortRows{f.data(), 4, 4, 12};
    EXPECT_EQ(ConvertPlanar8toPlanarF(&s8, &shortRows, 1.0f, 0.0f, 0), kInvalidParameter);
    EXPECT_EQ(ConvertPlanar8toPlanarF(nullptr, &f44, 1.0f, 0.0f, 0), kNullPointerArgument);
    // b8 was the destination of the first two calls: a refused call must not have written
    // anything.
    for (uint8_t v : b8) EXPECT_EQ(v, 9);
}

TEST(VImageOverwriteChannels, WritesOnlyMaskedChannelsInPlaceAndOutOfPlace) {
    const size_t w = 3, h = 2, stride = 16;  // row padding must stay untouched
    std::vector<uint8_t> src(stride * h);
    // The bytes run from 1 to 32, so none can be mistaken for the written 255 or the filler 0xEE.
    for (size_t i = 0; i < src.size(); ++i) src[i] = uint8_t(i + 1);
    for (uint8_t mask : {uint8_t(0), uint8_t(kChannelA), uint8_t(kChannelR | kChannelB), uint8_t(15)}) {
        std::vector<uint8_t> out(stride * h, 0xEE), inPlace = src;
        Buffer s{src.data(), h, w, stride}, d{out.data(), h, w, stride}, ip{inPlace.data(), h, w, stride};
        ASSERT_EQ(OverwriteChannelsWithScalarARGB8888(255, &s, &d, mask, 0), kNoError);
        ASSERT_EQ(OverwriteChannelsWithScalarARGB8888(255, &ip, &ip, mask, kDoNotTile), kNoError);
        for (size_t y = 0; y < h; ++y)
            for (size_t i = 0; i < stride; ++i) {
                const size_t k = y * stride + i;
                // The pixels take 12 of the 16 bytes in a row; the last 4 are padding and must
                // keep what they held.
                if (i >= w * 4) {
                    EXPECT_EQ(out[k], 0xEE);
                    EXPECT_EQ(inPlace[k], src[k]);
                    continue;
                }
                const int channel = int(i % 4);  // 0 = A
                // The mask's highest bit belongs to the first byte in memory: bit 3 is A at byte
                // 0, and bit 0 is B at byte 3.
                const bool set = (mask >> (3 - channel)) & 1;
                EXPECT_EQ(out[k], set ? 255 : src[k]) << "mask " << int(mask) << " byte " << k;
                EXPECT_EQ(inPlace[k], out[k]);
            }
    }
    Buffer s{src.data(), h, w, stride};
    // 16 is the first value beyond the four channel bits, and it is refused rather than ignored.
    EXPECT_EQ(OverwriteChannelsWithScalarARGB8888(0, &s, &s, 16, 0), kInvalidParameter);
}
