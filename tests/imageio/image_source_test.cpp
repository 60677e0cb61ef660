// Tests of image sources: formats and depths, the metadata dictionary, bytes versus files, and bad files.
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/OVUserDefaults.h"
#include "foundation/env_guard.h"
#include "imageio/OVImageSource.h"
#include "imageio/OVTypeIdentifiers.h"
#include "imageio/image_fixtures.h"

using namespace ov;

// OpenImageIO keeps a copy of each reader's error text per thread and never frees it; that is the library's
// own bookkeeping, not a leak of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:OpenImageIO_v2_4::ImageInput::geterror\n"; }

namespace {

// The directory comes from a compile-time macro. The tests append "/name" to it themselves.
const std::string kData = CRESTEL_TESTDATA_DIR;

// Bitwise CRC-32 in its reflected form: the register starts as all ones and is complemented at the
// end, as PNG requires. Zero bytes of input therefore give 0.
uint32_t crc32(const uint8_t* p, size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        // `0u - (c & 1u)` is all ones when the low bit is set and zero otherwise, so the
        // polynomial is mixed in only for a set bit, without a branch.
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

// A PNG whose header claims w x h pixels, followed by an empty image data chunk.
std::vector<uint8_t> pngWithHeader(uint32_t w, uint32_t h) {
    // The fixed PNG signature. A reader that identifies files by content stops here if one byte
    // differs, and then the sizes in the header would never be reached.
    std::vector<uint8_t> b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // Appends one chunk to `b`: length, type, data, CRC. The length counts the data alone, while
    // the CRC covers type and data, which is why those two are first joined in `body`. Numbers go
    // out high byte first, so the 13 bytes of IHDR are announced as 00 00 00 0D.
    auto chunk = [&](const char* type, const std::vector<uint8_t>& data) {
        const uint32_t n = uint32_t(data.size());
        for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(n >> s));
        // Takes exactly four characters, leaving out the string's terminator.
        std::vector<uint8_t> body(type, type + 4);
        body.insert(body.end(), data.begin(), data.end());
        b.insert(b.end(), body.begin(), body.end());
        const uint32_t c = crc32(body.data(), body.size());
        for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(c >> s));
    };
    // Width and height are stored as given, with no check, so a caller can claim any size. 200000
    // becomes 00 03 0D 40.
    std::vector<uint8_t> ihdr;
    for (uint32_t v : {w, h})
        for (int s = 24; s >= 0; s -= 8) ihdr.push_back(uint8_t(v >> s));
    // Eight bits a sample, colour type 2 (RGB), then the standard compression and filter methods
    // and no interlacing. The combination is valid, so only the size or the lack of pixels can be
    // the reason for a refusal.
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});
    chunk("IHDR", ihdr);
    // A complete zlib stream that inflates to nothing: header, one empty final block, and the
    // checksum of no data. The chunk itself is well formed, but the pixels run out before the
    // first row.
    chunk("IDAT", {0x78, 0x9c, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
    chunk("IEND", {});
    return b;
}

}  // namespace

TEST(ImageSource, DecodesFormatsInTheirOwnDepth) {
    // One row per file to write and read back. The extension in `name` picks the writer, and
    // `bits` picks which of the three sample buffers is used.
    struct Case {
        const char* name;
        int channels;
        int bits;  // 8, 16 or 32 (float)
        const char* type;
        uint32_t alphaInfo;
        // Set when the stored samples must come back bit for bit. The JPEG and WebP rows leave it
        // false and are checked for size, depth and layout only.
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
    // With an odd width an RGB row of 8-bit samples takes 15 bytes, which BMP pads to 16 in the
    // file, so a reader that ignores row padding would shift the later rows.
    const int w = 5, h = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file(c.name);
        const size_t n = size_t(w) * h * c.channels;
        bool written = false;
        std::vector<uint8_t> s8(n);
        std::vector<uint16_t> s16(n);
        std::vector<float> sf(n);
        // The integer steps are odd, so no value repeats within these small images and a swapped
        // sample shows up. In the 16-bit data, sample 1 is 4099 (0x1003), whose two bytes differ,
        // so a wrong byte order shows too. The floats stay within 0 to 1, with 1 excluded.
        for (size_t i = 0; i < n; ++i) {
            s8[i] = uint8_t(i * 37 % 256);
            s16[i] = uint16_t(i * 4099 % 65536);
            sf[i] = float(i) / float(n);
        }
        // Exactly one of these three lines runs for each row of the table. A depth other than 8,
        // 16 or 32 would leave `written` false and stop the test at the assertion.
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
            // Rows are compared one at a time through `row(y)`, so padding that the image may keep
            // after its last sample does not count.
            for (size_t y = 0; y < size_t(h); ++y) {
                const uint8_t* row = img->row(y);
                // This counts samples, not bytes. For rgba16 it is 5 * 4 = 20, so row 1 starts at
                // `s16[20]` and 40 bytes are compared.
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
    // The value is dereferenced on the next line, so its absence has to end the test here.
    ASSERT_TRUE(props->get(kCGImagePropertyColorModel));
    EXPECT_EQ(*props->get(kCGImagePropertyColorModel)->string(), "RGB");
    const OVImageProperties* exif = props->dictionary(kCGImagePropertyExifDictionary);
    ASSERT_TRUE(exif);
    EXPECT_DOUBLE_EQ(exif->number(kCGImagePropertyExifExposureTime), 8.0);
    EXPECT_NEAR(exif->number(kCGImagePropertyExifFNumber), 5.6, 1e-6);  // the EXIF block's, not XMP's 0
    EXPECT_DOUBLE_EQ(exif->number(kCGImagePropertyExifFocalLength), 7.0);
    // The EXIF block's APEX value (f/5.6), not the 4 that the file's XMP copy says.
    EXPECT_NEAR(exif->number(kCGImagePropertyExifApertureValue), 4.97085, 1e-5);
    // The sensitivity is held as an array, not a plain number, so the test first makes sure of the
    // array and then reads its last element.
    const OVPropertyValue* iso = exif->get(kCGImagePropertyExifISOSpeedRatings);
    ASSERT_TRUE(iso && iso->array());
    EXPECT_EQ(iso->array()->back().integerValue(), 200);
    // `string()` is tested before it is dereferenced. A value that is not text becomes "" and
    // fails the comparison instead of crashing the test.
    EXPECT_EQ(exif->get("DateTimeOriginal")->string() ? *exif->get("DateTimeOriginal")->string() : "",
              "2015:06:21 02:05:56");
    const OVImageProperties* tiff = props->dictionary(kCGImagePropertyTIFFDictionary);
    ASSERT_TRUE(tiff);
    ASSERT_TRUE(tiff->get(kCGImagePropertyTIFFSoftware));
    EXPECT_EQ(*tiff->get(kCGImagePropertyTIFFSoftware)->string(), "digiKam-4.11.0");
    ASSERT_TRUE(tiff->get(kCGImagePropertyTIFFModel));
    // `rfind` with position 0 can match only at the start, so this is a prefix test, and
    // characters after the model name are accepted.
    EXPECT_EQ(tiff->get(kCGImagePropertyTIFFModel)->string()->rfind("E-M1", 0), 0u);

    // The PNG's embedded profile is named; orientation is reported when the file has it.
    auto png = OVImageSource::createWithURL(kData + "/astronaut.png");
    ASSERT_TRUE(png);
    auto pprops = png->copyPropertiesAtIndex(0);
    ASSERT_TRUE(pprops && pprops->get(kCGImagePropertyProfileName));
    EXPECT_EQ(*pprops->get(kCGImagePropertyProfileName)->string(), "sRGB IEC61966-2.1");
    ovtest::TempDir dir;
    // 2 x 2 pixels of 3 channels need 12 samples. The orientation must then appear both at the top
    // level and in the TIFF dictionary.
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
    // Both sides are dereferenced, so the dictionaries are compared by content and not by pointer.
    EXPECT_EQ(*fromData->copyPropertiesAtIndex(0), *fromFile->copyPropertiesAtIndex(0));
    auto a = fromData->createImageAtIndex(0), b = fromFile->createImageAtIndex(0);
    ASSERT_TRUE(a && b);
    // The total sizes must agree before the `memcmp` below, which would otherwise read past the
    // end of the shorter buffer.
    ASSERT_EQ(a->bytesPerRow * a->height, b->bytesPerRow * b->height);
    EXPECT_EQ(0, std::memcmp(a->data.get(), b->data.get(), a->bytesPerRow * a->height));
    // Empty input gives no source at all, rather than a source without images.
    EXPECT_FALSE(OVImageSource::createWithData({}));
    // Types are recognised from the bytes alone, also where a zero byte starts the magic number.
    ovtest::TempDir dir;
    // The default options and a flat grey scene are enough, since only the type is checked. A DNG
    // is a TIFF container, so the leading signature cannot tell it from the plain TIFF written
    // next.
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
    // Flips bits in 4000 bytes from one third of the way in, leaving the signature and header
    // intact so that the damage is met while decoding. The PNG must have at least 6000 bytes for
    // this range to stay inside it.
    for (size_t i = png.size() / 3; i < png.size() / 3 + 4000; ++i) corruptPng[i] ^= 0x5A;
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    // The cases run from no bytes at all to intact headers with impossible sizes. 200000 x 200000
    // is 40 thousand million pixels, more than 32 bits can count. 0x7FFFFFFF is the largest side
    // PNG allows, and at three bytes a pixel the product no longer fits a signed 64-bit number.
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
        // A file may be turned down at either stage: no source, or a source that yields no image.
        // Both count as a refusal.
        OVCGImageRef img = src ? src->createImageAtIndex(0, &error) : nullptr;
        EXPECT_FALSE(img);
        // A message is demanded only from a source that could at least report properties. Without
        // a source `error` was never passed on and is still empty.
        if (src && src->copyPropertiesAtIndex(0)) {
            EXPECT_FALSE(error.localizedDescription.empty());
        }
        // The same bytes from memory must fail as well, where no file name can hint at the format.
        auto fromData = OVImageSource::createWithData(c.bytes);
        EXPECT_FALSE(fromData && fromData->createImageAtIndex(0));
    }
    EXPECT_FALSE(OVImageSource::createWithURL(dir.file("missing.jpg")));
}

TEST(ImageSource, RefusesImagesAboveThePixelLimitBeforeAllocating) {
    ovtest::TempDir dir;
    // 20 x 20 is 400 pixels, one more than the limit of 399 set below, so the test sits right at
    // the boundary.
    ASSERT_TRUE(ovtest::writeImage(dir.file("a.png"), 20, 20, 3, std::vector<uint8_t>(1200, 100)));
    OVImageSource::setMaximumPixelCount(399);
    OVError error;
    auto img = OVImageSource::createWithURL(dir.file("a.png"))->createImageAtIndex(0, &error);
    // The limit is static and would carry over into later tests, so it is put back before the
    // checks. Zero lifts the override and does not mean "no pixels": the last line of this test
    // decodes the same file again.
    OVImageSource::setMaximumPixelCount(0);
    EXPECT_FALSE(img);
    EXPECT_EQ(error.code, kOVImageTooLargeError);
    // The message names the picture's size, the limit and the setting that changes it.
    for (const char* part : {"20 x 20 pixels", "0.0 megapixels", OVMaximumImageMegapixelsKey})
        EXPECT_NE(error.localizedDescription.find(part), std::string::npos) << error.localizedDescription;
    // The file now opens, which shows that the refusal came from the limit and not from the file.
    EXPECT_TRUE(OVImageSource::createWithURL(dir.file("a.png"))->createImageAtIndex(0));
}

// A 62 KB PNG asked for 1.13 GB: the default limit leaves room for what editing and exporting the picture take.
TEST(ImageSource, ThePixelLimitFollowsMemoryAndTheSetting) {
    ovtest::TempDir dir;
    // Set before the first use of the settings below, so that configuration kept under the XDG
    // folder lands in the temporary one. `config` is declared after `dir` and so is destroyed
    // first, while the folder still exists.
    ScopedEnv config("XDG_CONFIG_HOME", dir.file("config").c_str());
    const uint64_t machine = OVImageSource::defaultMaximumPixelCount();
    // Physical memory in bytes. Each factor is widened to 64 bits before the multiplication.
    const uint64_t memory = uint64_t(::sysconf(_SC_PHYS_PAGES)) * uint64_t(::sysconf(_SC_PAGE_SIZE));
    EXPECT_LE(machine * kOVBytesPerPixelForEditing, memory);
    EXPECT_EQ(OVImageSource::maximumPixelCount(), machine);
    // The setting counts millions of pixels and may be a fraction: 0.25 gives 250000.
    OVUserDefaults::standardUserDefaults().setDouble(0.25, OVMaximumImageMegapixelsKey);
    EXPECT_EQ(OVImageSource::maximumPixelCount(), 250000u);
    // The limit is inclusive. 500 x 500 is exactly 250000 and passes, while 501 x 500 is 250500
    // and does not. In the message that size, 0.2505 million, is rounded to 0.3.
    EXPECT_TRUE(OVImageSizeWithinLimit(500, 500));
    EXPECT_FALSE(OVImageSizeWithinLimit(501, 500));
    EXPECT_NE(OVImageTooLargeError(501, 500).localizedDescription.find("0.3 megapixels"), std::string::npos);
    // 600 x 500 is 300000 pixels, over the limit. The file has no pixel data, so the too-large
    // code shows that the size was judged before a decoding failure could be reported.
    ovtest::writeBytes(dir.file("wide.png"), pngWithHeader(600, 500));
    OVError error;
    EXPECT_FALSE(OVImageSource::createWithURL(dir.file("wide.png"))->createImageAtIndex(0, &error));
    EXPECT_EQ(error.code, kOVImageTooLargeError);
    // Removing the key, rather than storing a value, brings back the default for this machine and
    // leaves nothing behind for later tests.
    OVUserDefaults::standardUserDefaults().removeObjectForKey(OVMaximumImageMegapixelsKey);
    EXPECT_EQ(OVImageSource::maximumPixelCount(), machine);
}

// An ICC profile tag whose first tag points far outside the profile: the image library's TIFF reader crashed on
// it while the file was only being identified.
std::vector<uint8_t> tiffWithProfile(const std::vector<uint8_t>& profile) {
    // Little-endian header. The last four bytes are a placeholder for the directory's offset,
    // which is known only after the pixel and the profile have been appended.
    std::vector<uint8_t> b = {'I', 'I', 42, 0, 0, 0, 0, 0};
    auto put16 = [&](uint16_t v) { b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)}); };
    auto put32 = [&](uint32_t v) {
        b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
    };
    // Fixed by the layout: the header takes 8 bytes, the single RGB pixel the next 3, and the
    // profile starts at 11. Changing what comes before the profile means changing these too.
    const uint32_t pixels = 8, iccAt = 11;
    b.insert(b.end(), {10, 20, 30});
    b.insert(b.end(), profile.begin(), profile.end());
    // TIFF wants the directory at an even offset. A profile of 160 bytes ends at 171, so one byte
    // is added and the directory starts at 172.
    if (b.size() % 2) b.push_back(0);
    const uint32_t ifd = uint32_t(b.size());
    std::memcpy(&b[4], &ifd, 4);
    // Directory entries, which TIFF requires in ascending tag order. Type 3 is a two-byte number,
    // 4 a four-byte number and 7 raw bytes. The last entry gives the profile's true size and
    // place, so damage lies inside the profile and not in the TIFF around it.
    struct Entry {
        uint16_t tag, type;
        uint32_t count, value;
    } entries[] = {{256, 3, 1, 1}, {257, 3, 1, 1},
                   {258, 3, 1, 8}, {259, 3, 1, 1},
                   {262, 3, 1, 2}, {273, 4, 1, pixels},
                   {277, 3, 1, 3}, {278, 3, 1, 1},
                   {279, 4, 1, 3}, {34675, 7, uint32_t(profile.size()), iccAt}};
    // The number of entries, which must be changed together with the table above.
    put16(10);
    for (const Entry& e : entries) {
        put16(e.tag);
        put16(e.type);
        put32(e.count);
        // Each entry has a four-byte value field. A two-byte value fills its first half and the
        // rest is zero. The profile does not fit, so its entry holds an offset instead.
        if (e.type == 3) {
            put16(uint16_t(e.value));
            put16(0);
        } else {
            put32(e.value);
        }
    }
    // A zero offset to the next directory ends the chain, so the file has one image.
    put32(0);
    return b;
}

// Builds a 160-byte profile with one tag: a 128-byte header, a four-byte tag count, a 12-byte tag
// entry, then 16 bytes of tag data at 144. `offset` and `length` go into the entry unchecked; 144
// and 16 describe the data truthfully, and other values make the damage.
std::vector<uint8_t> profileWithTag(uint32_t offset, uint32_t length) {
    std::vector<uint8_t> p(144 + 16, 0);
    // ICC numbers are big-endian, unlike those of the TIFF around them: 160 is written as 00 00 00
    // A0.
    auto be = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) p[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
    };
    // The size field and the signature at 36 are kept correct, so a reader gets past the header
    // and reaches the tag under test.
    be(0, uint32_t(p.size()));
    be(8, 0x02100000);
    std::memcpy(&p[12], "mntrRGB XYZ ", 12);
    std::memcpy(&p[36], "acsp", 4);
    be(128, 1);
    std::memcpy(&p[132], "desc", 4);
    be(136, offset);
    be(140, length);
    std::memcpy(&p[144], "desc", 4);
    return p;
}

// A small JPEG whose profile is split into `parts` APP2 segments right after its start marker; `sequence` gives
// the number (1-based) of the part each segment holds, in file order, when not the plain order.
std::vector<uint8_t> jpegWithProfile(const std::string& scratch, const std::vector<uint8_t>& profile, int parts = 1,
                                     std::vector<int> sequence = {}) {
    // `EXPECT_TRUE` is used because GoogleTest's fatal assertions work only in functions that
    // return void. The scratch file is overwritten on every call.
    EXPECT_TRUE(ovtest::writeImage(scratch, 8, 8, 3, std::vector<uint8_t>(8 * 8 * 3, 90)));
    const std::vector<uint8_t> plain = ovtest::readBytes(scratch);
    // Only the two-byte start marker is copied first. The profile segments follow it, and the rest
    // of the plain JPEG comes after them.
    std::vector<uint8_t> b(plain.begin(), plain.begin() + 2);
    // Rounds up so that no bytes are left over. 160 bytes in 3 parts give a step of 54 and parts
    // of 54, 54 and 52.
    const size_t step = (profile.size() + size_t(parts) - 1) / size_t(parts);
    for (int i = 0; i < parts; ++i) {
        const int number = sequence.empty() ? i + 1 : sequence[size_t(i)];
        // Both ends are clamped to the profile's size, so a part number beyond `parts` gives an
        // empty segment instead of reading outside the profile.
        const size_t from = std::min(profile.size(), size_t(number - 1) * step);
        const size_t to = std::min(profile.size(), from + step);
        // A JPEG segment length counts its own two bytes but not the marker. The 14 are the
        // 12-byte tag and the two part numbers. A whole 160-byte profile gives 176. The field has
        // 16 bits, so a part may hold at most 65519 bytes.
        const size_t length = 2 + 14 + (to - from);
        b.insert(b.end(), {0xFF, 0xE2, uint8_t(length >> 8), uint8_t(length)});
        const char tag[] = "ICC_PROFILE";
        // `sizeof` includes the terminating zero, which belongs to the tag in the file.
        b.insert(b.end(), tag, tag + sizeof tag);
        b.push_back(uint8_t(number));
        b.push_back(uint8_t(parts));
        b.insert(b.end(), profile.begin() + long(from), profile.begin() + long(to));
    }
    b.insert(b.end(), plain.begin() + 2, plain.end());
    return b;
}

// The TIFF and JPEG readers decode an embedded profile while they only identify a file, and crashed on damaged
// ones: such files are refused with a message that names the profile, and sound profiles still open.
TEST(ImageSource, AFileWithADamagedProfileIsRefusedWithAMessage) {
    ovtest::TempDir dir;
    const std::string scratch = dir.file("scratch.jpg");
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
    };
    const auto withProfile = [&](const char* container, const std::vector<uint8_t>& profile) {
        return std::string(container) == "tif" ? tiffWithProfile(profile) : jpegWithProfile(scratch, profile);
    };
    const auto sRGB = ovtest::readBytes(std::string(CRESTEL_RESOURCES_DIR) + "/sRGB Gamma22.icc");
    std::vector<Case> cases;
    for (const char* container : {"tif", "jpg"}) {
        // Offset and length added in 32 bits wrap round to 84, which looks as if it lay inside the
        // 160 bytes. A bounds check has to avoid that sum.
        cases.push_back({"tag far outside the profile", withProfile(container, profileWithTag(0xfffffff0u, 100))});
        // Here the offset is right and only the length is wrong; their 32-bit sum wraps to 143.
        cases.push_back({"tag longer than the profile", withProfile(container, profileWithTag(144, 0xffffffffu))});
        auto longText = profileWithTag(144, 16);
        // The tag fits the profile exactly, but byte 152 is the high byte of the text count inside
        // it, which becomes 0x7f000000. Checking the tag table alone does not find this.
        longText[152] = 0x7f;
        cases.push_back({"text count past the tag", withProfile(container, longText)});
        cases.push_back({"profile shorter than its header", withProfile(container, std::vector<uint8_t>(40, 1))});
    }
    // Three parts are announced in both of these. The first has number 2 twice and no 3; the
    // second lacks 2 and has a 4, beyond the announced count.
    cases.push_back({"parts numbered twice", jpegWithProfile(scratch, sRGB, 3, {1, 2, 2})});
    cases.push_back({"a part missing", jpegWithProfile(scratch, sRGB, 3, {1, 3, 4})});
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        // The TIFFs built here start with 'I' and the JPEGs with 0xFF, so the first byte is enough
        // to choose the label and the extension.
        const bool tiff = c.file[0] == 'I';
        SCOPED_TRACE(std::string(c.what) + (tiff ? " (TIFF)" : " (JPEG)"));
        const std::string path = dir.file("damaged" + std::to_string(i) + (tiff ? ".tif" : ".jpg"));
        ovtest::writeBytes(path, c.file);
        auto source = OVImageSource::createWithURL(path);
        // A refused file still gives a source, with no images and a text in `refusal()`, so that a
        // caller can say why. The same reason must also come through the error of
        // `createImageAtIndex`.
        ASSERT_TRUE(source);
        EXPECT_EQ(source->count(), 0u);
        EXPECT_NE(source->refusal().find("colour profile"), std::string::npos) << source->refusal();
        OVError error;
        EXPECT_FALSE(source->createImageAtIndex(0, &error));
        EXPECT_NE(error.localizedDescription.find("colour profile"), std::string::npos);
    }
    // A sound profile (the working one) passes, whole or in parts, and the picture is read.
    const std::vector<std::pair<std::string, std::vector<uint8_t>>> sound = {
        {"sound.tif", tiffWithProfile(sRGB)},
        {"sound.jpg", jpegWithProfile(scratch, sRGB)},
        {"parts.jpg", jpegWithProfile(scratch, sRGB, 3, {2, 1, 3})}};
    // In parts.jpg the second part is stored first, so the profile is sound only if the reader
    // joins the parts by number and not by position.
    for (const auto& [name, bytes] : sound) {
        ovtest::writeBytes(dir.file(name), bytes);
        auto source = OVImageSource::createWithURL(dir.file(name));
        ASSERT_TRUE(source) << name;
        EXPECT_EQ(source->count(), 1u) << name << ": " << source->refusal();
        OVError error;
        EXPECT_TRUE(source->createImageAtIndex(0, &error)) << name << ": " << error.localizedDescription;
    }
}

TEST(ImageSource, ThumbnailKeepsAspectAndNeverEnlarges) {
    ovtest::TempDir dir;
    ASSERT_TRUE(ovtest::writeImage(dir.file("a.png"), 60, 40, 3, std::vector<uint8_t>(60 * 40 * 3, 77)));
    auto src = OVImageSource::createWithURL(dir.file("a.png"));
    struct Case {
        double max;
        size_t w, h;
    };
    // The maximum applies to the longer side: 45 / 60 is 0.75, so 60 x 40 becomes 45 x 30. Zero
    // means no maximum, and 500 leaves the size alone because a thumbnail is not scaled up.
    for (const Case& c : {Case{45, 45, 30}, Case{30, 30, 20}, Case{0, 60, 40}, Case{500, 60, 40}}) {
        auto t = src->createThumbnailAtIndex(0, c.max);
        ASSERT_TRUE(t);
        EXPECT_EQ(t->width, c.w) << c.max;
        EXPECT_EQ(t->height, c.h) << c.max;
        // The picture has one flat value, so scaling must leave it unchanged.
        EXPECT_EQ(t->row(t->height / 2)[0], 77);
    }
}

TEST(TypeIdentifiers, TableMapsBothWays) {
    struct Case {
        const char* ext;
        const char* type;
        bool writable;
    };
    // Upper-case entries show that the lookup ignores case. An unknown extension gives an empty
    // identifier, and that counts as not writable.
    for (const Case& c : {Case{"JPG", kUTTypeJPEG, true}, Case{"tif", kUTTypeTIFF, true}, Case{"png", kUTTypePNG, true},
                          Case{"dng", kUTTypeDNG, false}, Case{"NEF", "com.nikon.raw-image", false},
                          Case{"x3f", "com.sigma.raw-image", false}, Case{"txt", "", false}}) {
        EXPECT_EQ(OVTypeIdentifierForExtension(c.ext), c.type) << c.ext;
        EXPECT_EQ(OVTypeCanBeWritten(c.type), c.writable) << c.ext;
    }
    // Ties the flag to the identifier's text in both directions: a new table row marked as camera
    // raw needs "raw" in its identifier, and other rows must not contain it.
    for (const auto& t : OVTypeIdentifierTable())
        EXPECT_EQ(t.cameraRaw, std::string(t.identifier).find("raw") != std::string::npos) << t.identifier;
    EXPECT_EQ(OVPreferredExtensionForType(kUTTypeJPEG), "jpg");
    EXPECT_EQ(OVDisplayNameForType(kUTTypeTIFF), "TIFF image");
    EXPECT_EQ(OVTypeIdentifierForOIIOFormat("png"), kUTTypePNG);
    // The extension keeps its case. A dot in a folder name does not count, nor does the leading
    // dot of a hidden file.
    EXPECT_EQ(OVPathExtension("/a/b.c/name.X3F"), "X3F");
    EXPECT_EQ(OVPathExtension("/a/b.c/name"), "");
    EXPECT_EQ(OVPathExtension("/a/.hidden"), "");
}
