// The 8-bit platform image an OVImage hands out is made once and kept until the image's own members change
// its pixels.
#include <gtest/gtest.h>

#include "engine/OVImage.h"

using namespace ov;

namespace {

OVImageRef rampImage(uint64_t w, uint64_t h) {
    auto image = std::make_shared<OVImage>();
    image->setGeometry(w, h, w * 16);
    OVAlignedPtr<float> data = OVAlignedAlloc<float>(w * h * 4);
    for (uint64_t i = 0; i < w * h; ++i) {
        data.get()[4 * i] = 1;
        for (int c = 1; c < 4; ++c) data.get()[4 * i + c] = float(i % 7) / 7.0f;
    }
    image->adoptData(std::move(data));
    return image;
}

}  // namespace

TEST(ImageCGImage, IsKeptUntilThePixelsChange) {
    OVImageRef image = rampImage(6, 4);
    OVCGImageRef first = image->CGImage();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->width, 6u);
    EXPECT_EQ(first->bitsPerComponent, 8u);
    EXPECT_EQ(first->componentsPerPixel(), 3u);
    EXPECT_EQ(first->row(0)[3], uint8_t(int(1.0f / 7.0f * 255.0f)));  // pixel 1, red: truncated
    EXPECT_EQ(image->CGImage(), first);

    // Each member that changes the pixels lets the next call make a new one.
    const std::vector<std::pair<const char*, std::function<void(OVImage&)>>> changes = {
        {"invalidate", [](OVImage& i) { i.invalidateCGImage(); }},
        {"new buffer", [](OVImage& i) { i.adoptData(OVAlignedAlloc<float>(6 * 4 * 4)); }},
        {"geometry", [](OVImage& i) { i.setGeometry(6, 4, 6 * 16); }},
        {"colour space", [](OVImage& i) { i.setColorSpace(cs()); }},
    };
    for (const auto& [what, change] : changes) {
        OVCGImageRef before = image->CGImage();
        change(*image);
        OVCGImageRef after = image->CGImage();
        EXPECT_NE(after, before) << what;
        EXPECT_EQ(image->CGImage(), after) << what;
    }
    (void)image->takeData();
    EXPECT_EQ(image->CGImage(), nullptr);
}
