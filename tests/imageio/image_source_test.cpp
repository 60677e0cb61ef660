// Tests of image sources: formats and depths, the metadata dictionary, bytes versus files, and bad files.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "imageio/OVImageSource.h"
#include "imageio/OVTypeIdentifiers.h"
#include "imageio/image_fixtures.h"

using namespace ov;

// OpenImageIO keeps a copy of each reader's error text per thread and never frees it; that is the library's
// own bookkeeping, not a leak of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:OpenImageIO_v2_4::ImageInput::geterror\n"; }

namespace {

const std::string kData = CRESTEL_TESTDATA_DIR;

uint32_t crc32(const uint8_t* p, size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

// A PNG whose header claims w x h pixels, followed by an empty image data chunk.
std::vector<uint8_t> pngWithHeader(uint32_t w, uint32_t h) {
    std::vector<uint8_t> b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    auto chunk = [&](const char* type, const std::vector<uint8_t>& data) {
        const uint32_t n = uint32_t(data.size());
        for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(n >> s));
        std::vector<uint8_t> body(type, type + 4);
        body.insert(body.end(), data.begin(), data.end());
        b.insert(b.end(), body.begin(), body.end());
        const uint32_t c = crc32(body.data(), body.size());
        for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(c >> s));
    };
    std::vector<uint8_t> ihdr;
    for (uint32_t v : {w, h})
        for (int s = 24; s >= 0; s -= 8) ihdr.push_back(uint8_t(v >> s));
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
    chunk("IHDR", ihdr);
    chunk("IDAT", {0x78, 0x9c, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
    chunk("IEND", {});
    return b;
}

}  // namespace

TEST(ImageSource, DecodesFormatsInTheirOwnDepth) {
    struct Case {
        const char* name;
        int channels;
        int bits;  // 8, 16 or 32 (float)
        const char* type;
        uint32_t alphaInfo;
        bool lossless;
    };
    const Case cases[] = {
        {"rgb8.png", 3, 8, kUTTypePNG, kCGImageAlphaNone, true},
        {"rgba16.png", 4, 16, kUTTypePNG, kCGImageAlphaLast, true},
        {"gray8.tif", 1, 8, kUTTypeTIFF, kCGImageAlphaNone, true},
        {"rgb16.tif", 3, 16, kUTTypeTIFF, kCGImageAlphaNone, true},
        {"rgbf.tif", 3, 32, kUTTypeTIFF, kCGImageAlphaNone, true},
        {"rgb8.jpg", 3, 8, kUTTypeJPEG, kCGImageAlphaNone, false},
        {"rgb8.bmp", 3, 8, kUTTypeBMP, kCGImageAlphaNone, true},
        {"rgb8.webp", 3, 8, kUTTypeWebP, kCGImageAlphaNone, false},
    };
    ovtest::TempDir dir;
    const int w = 5, h = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        const size_t n = size_t(w) * h * c.channels;
        bool written = false;
        std::vector<uint8_t> s8(n);
        std::vector<uint16_t> s16(n);
        std::vector<float> sf(n);
        for (size_t i = 0; i < n; ++i) {
            s8[i] = uint8_t(i * 37 % 256);
            s16[i] = uint16_t(i * 4099 % 65536);
            sf[i] = float(i) / float(n);
        }
        if (c.bits == 8) written = ovtest::writeImage(path, w, h, c.channels, s8);
        if (c.bits == 16) written = ovtest::writeImage(path, w, h, c.channels, s16);
        if (c.bits == 32) written = ovtest::writeImage(path, w, h, c.channels, sf);
        ASSERT_TRUE(written);
        auto src = OVImageSource::createWithURL(path);
        ASSERT_TRUE(src);
        EXPECT_EQ(src->type(), c.type);
        auto props = src->copyPropertiesAtIndex(0);
        ASSERT_TRUE(props);
        EXPECT_EQ(props->number(kCGImagePropertyPixelWidth), w);
        EXPECT_EQ(props->number(kCGImagePropertyPixelHeight), h);
        EXPECT_EQ(props->number(kCGImagePropertyDepth), c.bits);
        OVError error;
        OVCGImageRef img = src->createImageAtIndex(0, &error);
        ASSERT_TRUE(img) << error.localizedDescription;
        EXPECT_EQ(img->width, size_t(w));
        EXPECT_EQ(img->height, size_t(h));
        EXPECT_EQ(img->bitsPerComponent, size_t(c.bits));
        EXPECT_EQ(img->componentsPerPixel(), size_t(c.channels));
        EXPECT_EQ(img->alphaInfo(), c.alphaInfo);
        EXPECT_EQ(img->floatComponents(), c.bits == 32);
        ASSERT_TRUE(img->colorSpace);
        if (c.lossless) {
            for (size_t y = 0; y < size_t(h); ++y) {
                const uint8_t* row = img->row(y);
                const size_t rn = size_t(w) * c.channels;
                const void* expected = c.bits == 8    ? static_cast<const void*>(&s8[y * rn])
                                       : c.bits == 16 ? static_cast<const void*>(&s16[y * rn])
                                                      : static_cast<const void*>(&sf[y * rn]);
                EXPECT_EQ(0, std::memcmp(row, expected, rn * size_t(c.bits / 8)));
            }
        }
    }
}

TEST(ImageSource, MetadataDictionaryUsesThePlatformKeys) {
    auto src = OVImageSource::createWithURL(kData + "/ripple-em1.jpg");
    ASSERT_TRUE(src);
    EXPECT_EQ(src->type(), kUTTypeJPEG);
    auto props = src->copyPropertiesAtIndex(0);
    ASSERT_TRUE(props);
    EXPECT_EQ(props->number(kCGImagePropertyPixelWidth), 2560);
    EXPECT_EQ(props->number(kCGImagePropertyPixelHeight), 1600);
    EXPECT_EQ(props->number(kCGImagePropertyDepth), 8);
    ASSERT_TRUE(props->get(kCGImagePropertyColorModel));
    EXPECT_EQ(*props->get(kCGImagePropertyColorModel)->string(), "RGB");
    const OVImageProperties* exif = props->dictionary(kCGImagePropertyExifDictionary);
    ASSERT_TRUE(exif);
    EXPECT_DOUBLE_EQ(exif->number(kCGImagePropertyExifExposureTime), 8.0);
    EXPECT_NEAR(exif->number(kCGImagePropertyExifFNumber), 5.6, 1e-6);  // the EXIF block's, not XMP's 0
    EXPECT_DOUBLE_EQ(exif->number(kCGImagePropertyExifFocalLength), 7.0);
    // The EXIF block's APEX value (f/5.6), not the 4 that the file's XMP copy says.
    EXPECT_NEAR(exif->number(kCGImagePropertyExifApertureValue), 4.97085, 1e-5);
    const OVPropertyValue* iso = exif->get(kCGImagePropertyExifISOSpeedRatings);
    ASSERT_TRUE(iso && iso->array());
    EXPECT_EQ(iso->array()->back().integerValue(), 200);
    EXPECT_EQ(exif->get("DateTimeOriginal")->string() ? *exif->get("DateTimeOriginal")->string() : "",
              "2015:06:21 02:05:56");
    const OVImageProperties* tiff = props->dictionary(kCGImagePropertyTIFFDictionary);
    ASSERT_TRUE(tiff);
    ASSERT_TRUE(tiff->get(kCGImagePropertyTIFFSoftware));
    EXPECT_EQ(*tiff->get(kCGImagePropertyTIFFSoftware)->string(), "digiKam-4.11.0");
    ASSERT_TRUE(tiff->get(kCGImagePropertyTIFFModel));
    EXPECT_EQ(tiff->get(kCGImagePropertyTIFFModel)->string()->rfind("E-M1", 0), 0u);

    // The PNG's embedded profile is named; orientation is reported when the file has it.
    auto png = OVImageSource::createWithURL(kData + "/astronaut.png");
    ASSERT_TRUE(png);
    auto pprops = png->copyPropertiesAtIndex(0);
    ASSERT_TRUE(pprops && pprops->get(kCGImagePropertyProfileName));
    EXPECT_EQ(*pprops->get(kCGImagePropertyProfileName)->string(), "sRGB IEC61966-2.1");
    ovtest::TempDir dir;
    ASSERT_TRUE(ovtest::writeImage(dir.file("o.tif"), 2, 2, 3, std::vector<uint8_t>(12, 9), {{"Orientation", 6}}));
    auto o = OVImageSource::createWithURL(dir.file("o.tif"))->copyPropertiesAtIndex(0);
    EXPECT_EQ(o->number(kCGImagePropertyOrientation), 6);
    EXPECT_EQ(o->dictionary(kCGImagePropertyTIFFDictionary)->number(kCGImagePropertyTIFFOrientation), 6);
}

TEST(ImageSource, BytesDecodeLikeTheFile) {
    const auto bytes = ovtest::readBytes(kData + "/astronaut.png");
    auto fromData = OVImageSource::createWithData(bytes);
    auto fromFile = OVImageSource::createWithURL(kData + "/astronaut.png");
    ASSERT_TRUE(fromData && fromFile);
    EXPECT_EQ(fromData->type(), kUTTypePNG);
    EXPECT_EQ(*fromData->copyPropertiesAtIndex(0), *fromFile->copyPropertiesAtIndex(0));
    auto a = fromData->createImageAtIndex(0), b = fromFile->createImageAtIndex(0);
    ASSERT_TRUE(a && b);
    ASSERT_EQ(a->bytesPerRow * a->height, b->bytesPerRow * b->height);
    EXPECT_EQ(0, std::memcmp(a->data.get(), b->data.get(), a->bytesPerRow * a->height));
    EXPECT_FALSE(OVImageSource::createWithData({}));
    // Types are recognised from the bytes alone, also where a zero byte starts the magic number.
    ovtest::TempDir dir;
    ASSERT_TRUE(ovtest::writeDNG(dir.file("a.dng"), {}, [](int, int, int) { return 0.5f; }));
    ASSERT_TRUE(ovtest::writeImage(dir.file("a.tif"), 2, 2, 3, std::vector<uint8_t>(12, 1)));
    EXPECT_EQ(OVImageSource::createWithData(ovtest::readBytes(dir.file("a.dng")))->type(), kUTTypeDNG);
    EXPECT_EQ(OVImageSource::createWithData(ovtest::readBytes(dir.file("a.tif")))->type(), kUTTypeTIFF);
    EXPECT_EQ(OVImageSource::createWithData(ovtest::readBytes(kData + "/ripple-em1.jpg"))->type(), kUTTypeJPEG);
}

TEST(ImageSource, BadFilesGiveErrorsNotImages) {
    ovtest::TempDir dir;
    const auto jpeg = ovtest::readBytes(kData + "/ripple-em1.jpg");
    const auto png = ovtest::readBytes(kData + "/astronaut.png");
    std::vector<uint8_t> corruptPng = png;
    for (size_t i = png.size() / 3; i < png.size() / 3 + 4000; ++i) corruptPng[i] ^= 0x5A;
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        {"empty.jpg", {}},
        {"noise.png", std::vector<uint8_t>(3000, 0x33)},
        {"truncated.jpg", std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + jpeg.size() / 2)},
        {"truncated.png", std::vector<uint8_t>(png.begin(), png.begin() + png.size() / 2)},
        {"corrupt.png", corruptPng},
        {"header-only.jpg", std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + 600)},
        {"huge.png", pngWithHeader(200000, 200000)},
        {"overflow.png", pngWithHeader(0x7FFFFFFF, 0x7FFFFFFF)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ovtest::writeBytes(dir.file(c.name), c.bytes);
        auto src = OVImageSource::createWithURL(dir.file(c.name));
        OVError error;
        OVCGImageRef img = src ? src->createImageAtIndex(0, &error) : nullptr;
        EXPECT_FALSE(img);
        if (src && src->copyPropertiesAtIndex(0)) {
            EXPECT_FALSE(error.localizedDescription.empty());
        }
        auto fromData = OVImageSource::createWithData(c.bytes);
        EXPECT_FALSE(fromData && fromData->createImageAtIndex(0));
    }
    EXPECT_FALSE(OVImageSource::createWithURL(dir.file("missing.jpg")));
}

TEST(ImageSource, RefusesImagesAboveThePixelLimitBeforeAllocating) {
    ovtest::TempDir dir;
    ASSERT_TRUE(ovtest::writeImage(dir.file("a.png"), 20, 20, 3, std::vector<uint8_t>(1200, 100)));
    const uint64_t saved = OVImageSource::maximumPixelCount();
    OVImageSource::setMaximumPixelCount(399);
    OVError error;
    auto img = OVImageSource::createWithURL(dir.file("a.png"))->createImageAtIndex(0, &error);
    OVImageSource::setMaximumPixelCount(saved);
    EXPECT_FALSE(img);
    EXPECT_EQ(error.code, -2);
    EXPECT_TRUE(OVImageSource::createWithURL(dir.file("a.png"))->createImageAtIndex(0));
}

TEST(ImageSource, ThumbnailKeepsAspectAndNeverEnlarges) {
    ovtest::TempDir dir;
    ASSERT_TRUE(ovtest::writeImage(dir.file("a.png"), 60, 40, 3, std::vector<uint8_t>(60 * 40 * 3, 77)));
    auto src = OVImageSource::createWithURL(dir.file("a.png"));
    struct Case {
        double max;
        size_t w, h;
    };
    for (const Case& c : {Case{45, 45, 30}, Case{30, 30, 20}, Case{0, 60, 40}, Case{500, 60, 40}}) {
        auto t = src->createThumbnailAtIndex(0, c.max);
        ASSERT_TRUE(t);
        EXPECT_EQ(t->width, c.w) << c.max;
        EXPECT_EQ(t->height, c.h) << c.max;
        EXPECT_EQ(t->row(t->height / 2)[0], 77);
    }
}

TEST(TypeIdentifiers, TableMapsBothWays) {
    struct Case {
        const char* ext;
        const char* type;
        bool writable;
    };
    for (const Case& c : {Case{"JPG", kUTTypeJPEG, true}, Case{"tif", kUTTypeTIFF, true}, Case{"png", kUTTypePNG, true},
                          Case{"dng", kUTTypeDNG, false}, Case{"NEF", "com.nikon.raw-image", false},
                          Case{"x3f", "com.sigma.raw-image", false}, Case{"txt", "", false}}) {
        EXPECT_EQ(OVTypeIdentifierForExtension(c.ext), c.type) << c.ext;
        EXPECT_EQ(OVTypeCanBeWritten(c.type), c.writable) << c.ext;
    }
    for (const auto& t : OVTypeIdentifierTable())
        EXPECT_EQ(t.cameraRaw, std::string(t.identifier).find("raw") != std::string::npos) << t.identifier;
    EXPECT_EQ(OVPreferredExtensionForType(kUTTypeJPEG), "jpg");
    EXPECT_EQ(OVDisplayNameForType(kUTTypeTIFF), "TIFF image");
    EXPECT_EQ(OVTypeIdentifierForOIIOFormat("png"), kUTTypePNG);
    EXPECT_EQ(OVPathExtension("/a/b.c/name.X3F"), "X3F");
    EXPECT_EQ(OVPathExtension("/a/b.c/name"), "");
    EXPECT_EQ(OVPathExtension("/a/.hidden"), "");
}
