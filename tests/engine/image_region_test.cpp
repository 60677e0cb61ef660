// Tests of an image's modes, regions, export images, copies, scratch buffers and swap files.
#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "engine/OVImage.h"
#include "support/assertion_death.h"

using namespace ov;

namespace {

// An image of w x h pixels whose lanes are filled by fn(x, y, lane); with a RAW record when raw is set.
template <typename Fn>
OVImageRef makeImage(uint64_t w, uint64_t h, Fn fn, bool raw = false) {
    // Geometry comes before makeEmptyData, which takes no size of its own. A row is w * 16 bytes,
    // four floats a pixel with no padding, so lane k of (x, y) is float (y * w + x) * 4 + k, row 0
    // on top. The check is EXPECT because gtest's fatal ASSERT cannot be used in a function that
    // returns a value.
    auto img = std::make_shared<OVImage>();
    img->setGeometry(w, h, w * 16);
    EXPECT_TRUE(img->makeEmptyData());
    for (uint64_t y = 0; y < h; ++y)
        for (uint64_t x = 0; x < w; ++x)
            for (int k = 0; k < 4; ++k) img->data()[(y * w + x) * 4 + k] = fn(x, y, k);
    img->setColorSpace(cs());
    img->setOriginalBitsPerComponent(8);
    if (raw) {
        // A neutral record with a temperature set is what makes these images count as RAW in the
        // tests below.
        CamData c = OVNeutralCamData();
        c.default_temperature = 5000.0f;
        img->setCamData(c);
    }
    return img;
}

// In a flat image every average of samples is v again, so size tests can check pixels whichever
// filter ran.
OVImageRef constantImage(uint64_t w, uint64_t h, float v, bool raw = false) {
    return makeImage(
        w, h, [v](uint64_t, uint64_t, int) { return v; }, raw);
}

// Pixel id x + 1000 y in every lane.
OVImageRef idImage(uint64_t w, uint64_t h) {
    // Pixel (1, 2) holds 2001, so a value names its source while x stays below 1000. The values go
    // far above 1, so this image suits only paths that pick or copy samples; filtered reduction
    // clamps to 0..1.
    return makeImage(w, h, [](uint64_t x, uint64_t y, int) { return float(x + 1000 * y); });
}

}  // namespace

TEST(ImageRegion, SizesFollowTheScaleRules) {
    struct Case {
        const char* name;
        uint64_t W, H;
        OVRect rect;
        OVSize target;
        bool fit, hq;
        double w, h;
    };
    // Without fit, the smaller axis ratio, at most 1, scales both sides: 100 x 80 into 50 x 50 has
    // ratios 0.5 and 0.625, giving 50 x 40. The size then spans from the floor of the scaled
    // origin to the ceiling of the scaled far edge. In the last case x runs from 3.5 to 28.5, so
    // columns 3 to 29 make 26, and y from 1.5 to 21.5 makes 21.
    const Case cases[] = {
        {"factor 0.5 keeps the aspect", 400, 300, {0, 0, 100, 80}, {50, 50}, false, true, 50, 40},
        {"fit scales each axis", 400, 300, {0, 0, 100, 80}, {50, 50}, true, true, 50, 50},
        {"fractional origin adds a column", 200, 120, {10.5, 0, 100, 100}, {1000, 1000}, false, true, 101, 100},
        {"far edge clipped by 50", 200, 100, {150, 10, 100, 20}, {1000, 1000}, false, false, 50, 20},
        {"never enlarged", 40, 30, {0, 0, 40, 30}, {400, 300}, false, true, 40, 30},
        {"fractional scaled origin", 100, 100, {7, 3, 50, 40}, {25, 25}, false, true, 26, 21},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto img = constantImage(c.W, c.H, 0.5f);
        OVSize size;
        // The raw buffer reports its size through the pointer; the image made from the same
        // arguments below must agree with it.
        auto buf = img->newDataFromRect(c.rect, c.target, c.fit, &size, c.hq);
        ASSERT_TRUE(buf);
        EXPECT_EQ(size.width, c.w);
        EXPECT_EQ(size.height, c.h);
        auto region = img->OVImageFromRect(c.rect, c.target, c.fit, c.hq);
        ASSERT_TRUE(region);
        EXPECT_EQ(region->imageWidth(), uint64_t(c.w));
        EXPECT_EQ(region->imageHeight(), uint64_t(c.h));
        EXPECT_EQ(region->bytesPerRow(), uint64_t(c.w) * 16);
        // ASSERT stops at the first wrong sample instead of reporting thousands.
        for (uint64_t i = 0; i < region->imageWidth() * region->imageHeight() * 4; ++i)
            ASSERT_NEAR(region->data()[i], 0.5f, 1e-6);
    }
}

TEST(ImageRegion, NearestNeighbourPicksSourcePixelsFromTheBottomLeftOrigin) {
    auto img = idImage(4, 2);
    OVSize size;
    // This overload has no fit argument. The factor is 0.5 on both axes, so each output pixel
    // steps two source columns.
    auto buf = img->newDataFromRect({0, 0, 4, 2}, {2, 1}, &size, false);
    ASSERT_EQ(size, (OVSize{2, 1}));
    EXPECT_EQ(buf[0], 0.0f);  // source (0, 0) of the top row
    EXPECT_EQ(buf[4], 2.0f);  // source (2, 0)

    // y counts from the bottom: the lower-left 2 x 2 of a 4 x 4 image is rows 2 and 3 from the top.
    auto img4 = idImage(4, 4);
    auto quad = img4->OVImageFromRect({0, 0, 2, 2}, {100, 100}, true);  // factor 1: nearest even with quality
    ASSERT_TRUE(quad);
    const float expected[4] = {2000, 2001, 3000, 3001};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(quad->data()[i * 4], expected[i]);
    // Counted from the top, the first row is 4 - 2 - 2 = 0, so the region holds rows 0 and 1,
    // columns 1 to 3.
    auto upper = img4->OVImageFromRect({1, 2, 3, 2}, {100, 100}, false);
    const float expectedUpper[6] = {1, 2, 3, 1001, 1002, 1003};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(upper->data()[i * 4], expectedUpper[i]);
}

TEST(ImageRegion, HighQualityReductionMatchesTheWarpAndIsClamped) {
    // A checkerboard of 0 and 1 makes the windowed sinc overshoot; the result is clamped to 0..1.
    auto img = makeImage(64, 48, [](uint64_t x, uint64_t y, int) { return float(((x / 3) + (y / 3)) & 1); });
    // The width decides the factor, 20 / 50 = 0.4, so one output pixel spans 2.5 source pixels and
    // many straddle the edges of the 3-pixel squares.
    auto region = img->OVImageFromRect({5, 7, 50, 30}, {20, 20}, true);
    ASSERT_TRUE(region);
    EXPECT_EQ(region->imageWidth(), 20u);
    EXPECT_EQ(region->imageHeight(), 13u);  // ceil(12 + 2.8) - 2
    // Picking pixels from this board could give only 0 or 1, so one value between 0.2 and 0.8
    // proves that filtering took place.
    bool interior = false;
    for (uint64_t i = 0; i < region->imageWidth() * region->imageHeight() * 4; ++i) {
        const float v = region->data()[i];
        ASSERT_TRUE(v >= 0.0f && v <= 1.0f) << v;
        interior = interior || (v > 0.2f && v < 0.8f);
    }
    EXPECT_TRUE(interior);  // filtered, not picked
    // A smooth ramp keeps its values where the filter sees only the ramp.
    auto ramp = makeImage(80, 40, [](uint64_t x, uint64_t, int) { return float(x) / 80.0f; });
    auto small = ramp->OVImageFromRect({0, 0, 80, 40}, {40, 40}, true);
    ASSERT_EQ(small->imageWidth(), 40u);
    // Output column c is centred between source columns 2c and 2c + 1, hence 2c + 0.5; column 4
    // expects 8.5 / 80 = 0.10625. Four columns at each end are left out because the filter reaches
    // past the image's edge there. Row 10 is the middle of the 20 output rows.
    for (uint64_t c = 4; c < 36; ++c) EXPECT_NEAR(small->data()[(10 * 40 + c) * 4 + 1], (2 * c + 0.5) / 80.0, 1e-4);
}

TEST(ImageRegion, RawRegionsAreLinearAndModesRoundTrip) {
    auto raw = constantImage(8, 6, 0.5f, true);
    auto plain = constantImage(8, 6, 0.5f, false);
    for (bool hq : {false, true}) {
        auto r = raw->OVImageFromRect({0, 0, 8, 6}, {4, 4}, hq);
        auto p = plain->OVImageFromRect({0, 0, 8, 6}, {4, 4}, hq);
        EXPECT_TRUE(OVCamDataIsRaw(r->camData()));
        // A RAW image stores samples raised to 1/2.4, and its region undoes that: 0.5 becomes
        // about 0.189. Index 5 is lane 1 of the second pixel, a colour lane and not the alpha in
        // lane 0.
        EXPECT_NEAR(r->data()[5], std::pow(0.5, 2.4), 1e-6);
        EXPECT_NEAR(p->data()[5], 0.5, 1e-6);
    }
    // Export then preview mode gives the samples back; an ordinary image is untouched.
    std::mt19937 rng(5);
    // The fixed seed gives the same samples on each run, so a failure can be repeated.
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    auto rawRandom = makeImage(
        9, 7, [&](uint64_t, uint64_t, int) { return u(rng); }, true);
    // The mode changes work in place, so the samples must be saved first.
    std::vector<float> before(rawRandom->data(), rawRandom->data() + 9 * 7 * 4);
    rawRandom->convertToExportMode();
    EXPECT_NEAR(rawRandom->data()[3], std::pow(before[3], 2.4f), 1e-6);
    rawRandom->convertToPreviewMode();
    // Two float powers in a row do not cancel exactly, hence a tolerance.
    for (size_t i = 0; i < before.size(); ++i) ASSERT_NEAR(rawRandom->data()[i], before[i], 2e-6);
    std::vector<float> plainBefore(plain->data(), plain->data() + 8 * 6 * 4);
    plain->convertToExportMode();
    // Compared byte for byte: an ordinary image must skip the power altogether, as even a round
    // trip through it could change the last bits.
    EXPECT_EQ(0, std::memcmp(plain->data(), plainBefore.data(), plainBefore.size() * 4));
    plain->convertToPreviewMode();
    EXPECT_EQ(0, std::memcmp(plain->data(), plainBefore.data(), plainBefore.size() * 4));
}

TEST(ImageExport, DepthTableAndSampleTruncation) {
    // Lane 0 holds the alpha, which these exports drop. Its 0.3 differs from each colour value, so
    // a lane shifted by one would show in the first sample.
    auto img = makeImage(3, 1, [](uint64_t x, uint64_t, int k) {
        return k == 0 ? 0.3f : (x == 0 ? 1.0f : x == 1 ? 0.999f : -0.5f);
    });
    struct Case {
        int64_t set, stored;
        size_t bpc, bpp;
    };
    // Each case reads: depth set, depth stored, then bits per component and per pixel. 1 is raised
    // to 8 and 32 lowered to 16, while 12 is kept and selects 32-bit floats.
    for (const Case& c :
         {Case{1, 8, 8, 24}, Case{8, 8, 8, 24}, Case{12, 12, 32, 96}, Case{16, 16, 16, 48}, Case{32, 16, 16, 48}}) {
        img->setExportDepth(c.set);
        EXPECT_EQ(img->exportDepth(), c.stored) << c.set;
        auto e = img->newCGImageForExport();
        ASSERT_TRUE(e);
        EXPECT_EQ(e->bitsPerComponent, c.bpc) << c.set;
        EXPECT_EQ(e->bitsPerPixel, c.bpp) << c.set;
        EXPECT_EQ(e->alphaInfo(), kCGImageAlphaNone);
        // Rows are packed without padding: 9, 36 or 18 bytes for three pixels.
        EXPECT_EQ(e->bytesPerRow, 3 * c.bpp / 8);
    }
    auto e8 = CreateCGImageFromDataF(img->data(), 3, 1, 8, img->colorSpace());
    // Three samples a pixel, so offsets 0, 3 and 6 are the first colour of each pixel.
    const uint8_t* p8 = e8->row(0);
    EXPECT_EQ(p8[0], 255);  // 1.0
    // 0.999 * 255 = 254.745, cut to 254.
    EXPECT_EQ(p8[3], 254);  // 0.999 truncated, not rounded
    EXPECT_EQ(p8[6], 0);  // out of range saturates
    auto e16 = CreateCGImageFromDataF(img->data(), 3, 1, 16, img->colorSpace());
    const uint16_t* p16 = reinterpret_cast<const uint16_t*>(e16->row(0));
    EXPECT_EQ(p16[0], 65535);
    // The same float expression as the expected conversion, about 65469.47 cut to 65469; a rounded
    // or double result could differ by one.
    EXPECT_EQ(p16[3], uint16_t(int(0.999f * 65535.0f)));
    EXPECT_EQ(e16->bitmapInfo, kCGBitmapByteOrder16Little);
    auto ef = CreateCGImageFromDataF(img->data(), 3, 1, 12, img->colorSpace());
    EXPECT_EQ(ef->bitmapInfo, kCGBitmapByteOrder32Little | kCGBitmapFloatComponents);
    EXPECT_EQ(reinterpret_cast<const float*>(ef->row(0))[6], -0.5f);  // the float form keeps the value
    // The interface's rendering is 8-bit and the lock is released afterwards.
    auto shown = img->CGImage();
    // The loop above left the export depth at 16, yet the rendering has 3 x 8 bits.
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->bitsPerPixel, 24u);
    EXPECT_FALSE(img->locked());
    // The target is larger than the region, so the width stays 2. Its 8 bits come from makeImage's
    // original depth, not from the export depth.
    auto part = img->CGImageFromRect({0, 0, 2, 1}, {10, 10}, false);
    EXPECT_EQ(part->width, 2u);
    EXPECT_EQ(part->bitsPerComponent, 8u);  // the source's depth
}

TEST(ImageExport, RestoredAlphaFollowsTheSourceLayout) {
    // Each lane holds 0.5, alpha included, so a full-scale alpha in the result can only have been
    // written by the export.
    auto img = constantImage(2, 2, 0.5f);
    img->setOriginalBitsPerComponent(16);
    img->setExportDepth(16);
    struct Case {
        bool restore;
        uint32_t alphaInfo;
        size_t bpp;
        int alphaLane;  // -1: no alpha
    };
    // The restored layout keeps the source's alpha position, and even a skipped first lane gets
    // its place, filled opaque. A source with no alpha, or alpha only, gives three lanes, as does
    // any layout with restoring off.
    const Case cases[] = {
        {true, kCGImageAlphaFirst, 64, 0},         {true, kCGImageAlphaPremultipliedLast, 64, 3},
        {true, kCGImageAlphaNoneSkipFirst, 64, 0}, {true, kCGImageAlphaNone, 48, -1},
        {true, kCGImageAlphaOnly, 48, -1},         {false, kCGImageAlphaFirst, 48, -1},
    };
    for (const Case& c : cases) {
        img->setRestoreAlpha(c.restore);
        img->setOriginalAlphaInfo(c.alphaInfo);
        auto e = img->newCGImageForExport();
        ASSERT_TRUE(e);
        EXPECT_EQ(e->bitsPerPixel, c.bpp) << c.alphaInfo;
        EXPECT_EQ(e->bitsPerComponent, 16u);
        // Reading the second row also tests the stride.
        const uint16_t* p = reinterpret_cast<const uint16_t*>(e->row(1));
        if (c.alphaLane >= 0) {
            EXPECT_EQ(e->bitmapInfo, kCGBitmapByteOrder16Little | c.alphaInfo);
            EXPECT_EQ(e->bytesPerRow, 2u * 8);
            for (int px = 0; px < 2; ++px)
                for (int k = 0; k < 4; ++k)
                    EXPECT_EQ(p[px * 4 + k], k == c.alphaLane ? 65535 : uint16_t(int(0.5f * 65535.0f)));
        }
    }
    // 8-bit source with alpha last: 32 bits a pixel, alpha 255.
    img->setOriginalBitsPerComponent(8);
    img->setRestoreAlpha(true);
    img->setOriginalAlphaInfo(kCGImageAlphaLast);
    // The result follows the 8-bit source although setExportDepth was last called with 16.
    auto e8 = img->newCGImageForExport();
    EXPECT_EQ(e8->bitsPerPixel, 32u);
    EXPECT_EQ(e8->row(0)[3], 255);
    // 0.5 * 255 = 127.5, cut to 127.
    EXPECT_EQ(e8->row(0)[0], 127);
}

TEST(ImageCopies, CopiesCarryEveryFieldButPixels) {
    auto img = idImage(5, 3);
    CamData raw = OVNeutralCamData();
    raw.rgbMax = 65520;
    img->setCamData(raw);
    img->setExifData({100, 0.01f, 4, 50});
    // makeImage set 8, so 16 in the copy shows that the field was carried over.
    img->setOriginalBitsPerComponent(16);
    img->setExportDepth(12);
    img->setOriginalAlphaInfo(kCGImageAlphaLast);
    img->setRestoreAlpha(true);
    img->setType("public.tiff");
    img->setOrientation(3);
    img->setOriginalColorSpace(OVColorSpace::createSRGB());
    // The geometry is copied without the buffer, which lets makeEmptyData at the end allocate
    // pixels for this copy.
    auto c = img->copyNoData();
    EXPECT_FALSE(c->data());
    EXPECT_EQ(c->imageWidth(), 5u);
    EXPECT_EQ(c->bytesPerRow(), 80u);
    EXPECT_TRUE(OVCamDataEqual(c->camData(), raw));
    EXPECT_EQ(c->exifData().iso_speed, 100.0f);
    EXPECT_EQ(c->originalBitsPerComponent(), 16);
    EXPECT_EQ(c->exportDepth(), 12);
    EXPECT_EQ(c->originalAlphaInfo(), kCGImageAlphaLast);
    EXPECT_TRUE(c->restoreAlpha());
    EXPECT_EQ(c->type(), "public.tiff");
    EXPECT_EQ(c->orientation(), 3);
    ASSERT_TRUE(c->colorSpace() && c->originalColorSpace());
    EXPECT_NE(c->colorSpace(), img->colorSpace());  // made anew
    EXPECT_TRUE(c->colorSpace()->sameProfile(*img->colorSpace()));
    EXPECT_TRUE(c->originalColorSpace()->sameProfile(*img->originalColorSpace()));
    EXPECT_EQ(c->thumbnailSize(), OVSize());
    auto full = img->copy();
    // Equal bytes at different addresses: the full copy owns its own buffer.
    EXPECT_EQ(0, std::memcmp(full->data(), img->data(), 5 * 3 * 16));
    EXPECT_NE(full->data(), img->data());
    EXPECT_EQ(img->description(), "5 x 3, 80 bytes per row, 128 bits per pixel, 32 bits per component");
    // A scratch buffer is made only when there are no pixels.
    float* before = img->data();
    EXPECT_TRUE(img->makeEmptyData());
    // An unchanged address shows that existing pixels are neither replaced nor reallocated.
    EXPECT_EQ(img->data(), before);
    EXPECT_TRUE(c->makeEmptyData());
    EXPECT_TRUE(c->data());
}

TEST(ImageCopiesDeathTest, RegionOfAnImageWithoutPixelsIsAProgrammingError) {
    // With assertions compiled out nothing would die, and the expectations below would fail.
    OV_SKIP_WITHOUT_ASSERTIONS();
    // The threadsafe style runs the test anew in a child process instead of just forking, which
    // matters once other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    OVImage img;
    img.setGeometry(4, 4, 64);
    // The geometry is valid and only the buffer is absent, so the pixel assertion is the one hit.
    // The pattern is matched against the asserted expression's text, so rewording that assertion
    // breaks this test.
    EXPECT_DEATH(img.OVImageFromRect({0, 0, 2, 2}, {2, 2}, false), "NULL != _data");
    EXPECT_DEATH(img.load(), "nil != _swapPath");
}

TEST(ImageSwap, PixelsGoToAPrivateFileAndComeBack) {
    auto img = idImage(6, 4);
    // Swapping with clear frees the pixels, so the comparison needs its own copy.
    std::vector<float> original(img->data(), img->data() + 6 * 4 * 4);
    ASSERT_TRUE(img->swapAndClearData(true));
    EXPECT_FALSE(img->data());
    const std::string path = img->swapPath();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(std::filesystem::path(path).parent_path().string(), OVImage::swapDirectory());
    struct stat st;
    ASSERT_EQ(::stat(OVImage::swapDirectory().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // lstat does not follow a symbolic link, so a link in place of the file would fail the
    // regular-file check.
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // 384 bytes: the samples alone, with no header.
    EXPECT_EQ(st.st_size, 6 * 4 * 16);
    EXPECT_EQ(OVImage::swapPathCount(path), 1);
    // A second swap while the path is held writes nothing new.
    EXPECT_TRUE(img->swapAndClearData(true));
    EXPECT_EQ(img->swapPath(), path);

    // A copy shares the file: it stays until both let go.
    auto sharer = img->copyNoData();
    EXPECT_EQ(OVImage::swapPathCount(path), 2);
    // Loading gives up this image's hold and empties its path, but the file stays while the sharer
    // still holds it. The sharer's load is the last one and deletes it.
    ASSERT_TRUE(img->load());
    EXPECT_EQ(0, std::memcmp(img->data(), original.data(), original.size() * 4));
    EXPECT_TRUE(img->swapPath().empty());
    EXPECT_TRUE(std::filesystem::exists(path));
    ASSERT_TRUE(sharer->load());
    EXPECT_EQ(0, std::memcmp(sharer->data(), original.data(), original.size() * 4));
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(OVImage::swapPathCount(path), 0);

    // Every swap file gets a new, unpredictable name.
    auto other = idImage(6, 4);
    // The load above emptied the path, so this call writes a new file instead of returning early.
    ASSERT_TRUE(img->swapAndClearData(false));
    ASSERT_TRUE(other->swapAndClearData(false));
    EXPECT_NE(img->swapPath(), other->swapPath());
    EXPECT_TRUE(img->data());  // kept without clear
}

TEST(ImageSwap, MissingOrShortFilesLeaveTheImageWithoutPixels) {
    for (bool truncate : {false, true}) {
        auto img = idImage(5, 5);
        ASSERT_TRUE(img->swap());
        const std::string path = img->swapPath();
        // One byte short, 399 of 400, is enough to refuse the whole file.
        if (truncate) std::filesystem::resize_file(path, 5 * 5 * 16 - 1);
        else std::filesystem::remove(path);
        EXPECT_FALSE(img->load());
        EXPECT_FALSE(img->data());
        // A failed load keeps the path, unlike a successful one, and leaves no partly read pixels
        // behind.
        EXPECT_EQ(img->swapPath(), path);
    }
    // An image dying with a swap path removes the file.
    std::string path;
    {
        auto img = idImage(2, 2);
        ASSERT_TRUE(img->swap());
        // The path is copied out because the image, held by this one reference, is destroyed at
        // the end of the block.
        path = img->swapPath();
        EXPECT_TRUE(std::filesystem::exists(path));
    }
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(ImageSwap, SwapAndReturnCopyHandsThePixelsOver) {
    auto img = idImage(3, 3);
    float* pixels = img->data();
    auto c = img->swapAndReturnCopy();
    ASSERT_TRUE(c);
    // The same address shows that the buffer is moved to the copy, not duplicated. The original
    // keeps only the swap file, and the copy has no hold on it.
    EXPECT_EQ(c->data(), pixels);
    EXPECT_TRUE(c->swapPath().empty());
    EXPECT_FALSE(img->data());
    EXPECT_FALSE(img->swapPath().empty());
    ASSERT_TRUE(img->load());
    EXPECT_EQ(0, std::memcmp(img->data(), c->data(), 3 * 3 * 16));
    OVImage empty;
    // With no pixels to hand over, the result is null.
    EXPECT_FALSE(empty.swapAndReturnCopy());
}
