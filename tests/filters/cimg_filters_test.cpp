// Tests of the CImg filters: each against the same CImg operation run by hand on planar data made from the same
// interleaved image, and the arguments that must leave the buffer alone.
#define cimg_display 0
#define cimg_verbosity 0
#include <CImg.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "filters/cimg_filters.h"

namespace {

using Image8 = cimg_library::CImg<unsigned char>;

constexpr int kW = 24, kH = 16;

// An interleaved image with a vertical edge, a horizontal ramp in the second channel and fixed noise, so that
// each channel differs and reading it with the wrong layout gives a different picture.
std::vector<uint8_t> edgeImage(int channels) {
    std::vector<uint8_t> img(std::size_t(kW) * kH * channels);
    uint32_t seed = 12345;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            for (int c = 0; c < channels; ++c) {
                seed = seed * 1664525u + 1013904223u;
                const int noise = int(seed >> 27) - 16;  // -16..15
                int v = x < kW / 2 ? 50 : 200;
                if (c == 1) v = 20 + 8 * x;
                if (c == 2) v = 255 - v;
                if (c == 3) v = 40 + 10 * y;
                img[(std::size_t(y) * kW + x) * channels + c] = uint8_t(std::clamp(v + noise, 0, 255));
            }
    return img;
}

// The plain way round: one plane a channel, filtered, read back pixel by pixel.
std::vector<uint8_t> throughPlanar(const std::vector<uint8_t>& src, int channels,
                                   const std::function<void(Image8&)>& op) {
    Image8 image(kW, kH, 1, channels);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            for (int c = 0; c < channels; ++c) image(x, y, 0, c) = src[(std::size_t(y) * kW + x) * channels + c];
    op(image);
    std::vector<uint8_t> out(src.size());
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            for (int c = 0; c < channels; ++c) out[(std::size_t(y) * kW + x) * channels + c] = image(x, y, 0, c);
    return out;
}

// The faulty way: the interleaved bytes read as if they were planes.
std::vector<uint8_t> wrappedAsPlanar(std::vector<uint8_t> buf, int channels, const std::function<void(Image8&)>& op) {
    Image8 shared(buf.data(), kW, kH, 1, channels, true);
    op(shared);
    return buf;
}

struct FilterCase {
    std::string name;
    int channels;
    std::function<void(uint8_t*)> wrapper;
    std::function<void(Image8&)> operation;
};

std::vector<FilterCase> filterCases() {
    const auto patch = [](Image8& im) { im.blur_patch(10.0f, 30.0f, 3, 4, 0.0f, true); };
    const auto aniso = [](Image8& im) {
        im.blur_anisotropic(40.0f, 0.7f, 0.6f, 0.6f, 1.1f, 0.8f, 30.0f, 2.0f, 0, true);
    };
    std::vector<FilterCase> cases{
        {"patch", 3, [](uint8_t* b) { NWFX_BlurPatch_CImg(b, kW, kH, 10.0f, 30.0f); }, patch}};
    for (int channels : {1, 3, 4})
        cases.push_back({"anisotropic" + std::to_string(channels), channels,
                         [channels](uint8_t* b) { NWFX_BlurAnisotropic_CImg(b, kW, kH, channels, 40.0f); }, aniso});
    return cases;
}

int countDiffering(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    int n = 0;
    for (std::size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
    return n;
}

TEST(CImgFiltersTest, MatchTheOperationOnPlanarDataAndNotTheMisreadLayout) {
    for (const FilterCase& fc : filterCases()) {
        SCOPED_TRACE(fc.name);
        const std::vector<uint8_t> src = edgeImage(fc.channels);
        const std::vector<uint8_t> expected = throughPlanar(src, fc.channels, fc.operation);
        std::vector<uint8_t> buf = src;
        fc.wrapper(buf.data());
        EXPECT_EQ(buf, expected);
        // The filter changes the image, so the comparison above means something.
        EXPECT_GT(countDiffering(expected, src), int(src.size()) / 4);
        // With more than one channel, misreading the layout gives a visibly different result.
        if (fc.channels > 1) {
            EXPECT_GT(countDiffering(wrappedAsPlanar(src, fc.channels, fc.operation), expected), int(src.size()) / 4);
        }
    }
}

TEST(CImgFiltersTest, EmptyBufferOrSizeLeavesTheBufferAlone) {
    struct Case {
        int width, height, channels;
    };
    const Case cases[] = {{0, kH, 3}, {kW, 0, 3}, {-1, kH, 3}, {kW, -5, 3}, {kW, kH, 0}, {kW, kH, -2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << "x" << c.channels);
        const std::vector<uint8_t> src = edgeImage(3);
        std::vector<uint8_t> buf = src;
        NWFX_BlurAnisotropic_CImg(buf.data(), c.width, c.height, c.channels, 40.0f);
        EXPECT_EQ(buf, src);
        if (c.channels == 3) {
            NWFX_BlurPatch_CImg(buf.data(), c.width, c.height, 10.0f, 30.0f);
            EXPECT_EQ(buf, src);
        }
    }
    // A null buffer is no image at all.
    NWFX_BlurPatch_CImg(nullptr, kW, kH, 10.0f, 30.0f);
    NWFX_BlurAnisotropic_CImg(nullptr, kW, kH, 3, 40.0f);
}

}  // namespace
