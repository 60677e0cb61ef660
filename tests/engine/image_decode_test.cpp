// Tests of decoding into the image container: orientation, shooting record, metadata, thumbnails, alpha, the
// working colour space, the exceptional RAW extension and files that must give no image.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/OVImage.h"
#include "imageio/OVImageSource.h"
#include "imageio/OVTypeIdentifiers.h"
#include "imageio/image_fixtures.h"

using namespace ov;

namespace {

// The folder of sample files, set by the build as a string macro.
const std::string kData = CRESTEL_TESTDATA_DIR;

// Rows are taken to be free of padding, so the width alone gives the row step. Lane 0 is alpha and
// lane 1 is red.
const float* pixel(const OVImage& img, size_t x, size_t y) { return img.data() + (y * img.imageWidth() + x) * 4; }

// Sets an environment variable for the scope of a test.
class ScopedEnv {
public:
    // The name is kept as a pointer, so it must outlive the object; a string literal does.
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        // The old value is copied before setenv runs, because the pointer from getenv may no
        // longer hold it afterwards.
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        // A variable that did not exist before is removed again, which is not the same as leaving
        // it set but empty.
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

}  // namespace

TEST(ImageDecode, EveryOrientationTurnsThePixelsUpright) {
    ovtest::TempDir dir;
    const int W = 3, H = 2;
    std::vector<uint8_t> px(W * H * 3, 0);
    // Each pixel gets its own red value, from 20 in steps of 40 up to 220 at (2, 1), so a pixel in
    // the wrong place cannot go unnoticed.
    for (int r = 0; r < H; ++r)
        for (int c = 0; c < W; ++c) px[(r * W + c) * 3] = uint8_t(20 + 40 * (r * W + c));
    ASSERT_TRUE(ovtest::writeImage(dir.file("o1.tif"), W, H, 3, px));
    // The file without an orientation entry gives the reference values. It is decoded before the
    // loop, which writes o1.tif again.
    auto ref = OVImage::imageWithURL(dir.file("o1.tif"));
    ASSERT_TRUE(ref);
    // Where source pixel (c, r) lands, per orientation.
    auto land = [&](int o, int c, int r) -> std::pair<int, int> {
        // Orientations 5 to 8 swap the axes, so x then runs over H and y over W. For orientation
        // 6, source (0, 0) lands at (1, 0) and source (2, 1) at (0, 2).
        switch (o) {
            case 2:
                return {W - 1 - c, r};
            case 3:
                return {W - 1 - c, H - 1 - r};
            case 4:
                return {c, H - 1 - r};
            case 5:
                return {r, c};
            case 6:
                return {H - 1 - r, c};
            case 7:
                return {H - 1 - r, W - 1 - c};
            case 8:
                return {r, W - 1 - c};
            default:
                return {c, r};
        }
    };
    for (int o = 1; o <= 8; ++o) {
        SCOPED_TRACE(o);
        const std::string path = dir.file("o" + std::to_string(o) + ".tif");
        ASSERT_TRUE(ovtest::writeImage(path, W, H, 3, px, {{"Orientation", o}}));
        auto img = OVImage::imageWithURL(path);
        ASSERT_TRUE(img);
        // The 3 x 2 file has to come out as 2 x 3 from orientation 5 on.
        EXPECT_EQ(img->imageWidth(), uint64_t(o >= 5 ? H : W));
        EXPECT_EQ(img->imageHeight(), uint64_t(o >= 5 ? W : H));
        EXPECT_EQ(img->bytesPerRow(), img->imageWidth() * 16);
        for (int r = 0; r < H; ++r)
            for (int c = 0; c < W; ++c) {
                auto [x, y] = land(o, c, r);
                EXPECT_EQ(pixel(*img, x, y)[1], pixel(*ref, c, r)[1]) << "source " << c << "," << r;
            }
        // The orientation lives on only in the metadata, and decoding removed it there too.
        EXPECT_EQ(img->orientation(), 0);
        // The pointers are used right after, so a missing dictionary must stop the test here.
        ASSERT_TRUE(img->imageProperties());
        EXPECT_FALSE(img->imageProperties()->contains(kCGImagePropertyOrientation));
        const OVImageProperties* tiff = img->imageProperties()->dictionary(kCGImagePropertyTIFFDictionary);
        ASSERT_TRUE(tiff);
        EXPECT_FALSE(tiff->contains(kCGImagePropertyTIFFOrientation));
    }
}

// A JPEG with EXIF blocks is decoded while its dictionary is read beside it, drawn upright by the orientation
// exiv2 reads; the result must be the one of reading the dictionary first, also when that orientation is wrong
// (an out-of-range value exiv2's reading leaves out but the dictionary keeps: the pixels are drawn again).
TEST(ImageDecode, JPEGDecodedBesideItsDictionaryAsAfterIt) {
    ovtest::TempDir dir;
    const int W = 24, H = 16;
    std::vector<uint8_t> px(W * H * 3);
    // The pattern varies from sample to sample, and the picture is not square, so a wrong turn
    // changes the bytes or the size.
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t((i * 37) % 251);
    // One real photograph is tested next to the small files written below.
    std::vector<std::string> files = {kData + "/ripple-em1.jpg"};
    for (int o : {1, 6, 8, 9}) {
        const std::string path = dir.file("o" + std::to_string(o) + ".jpg");
        ASSERT_TRUE(ovtest::writeImage(path, W, H, 3, px, {{"Orientation", o}}));
        files.push_back(path);
    }
    struct Reading {
        OVImageRef image;
        bool beside = false;
    };
    // Reads one file by either way. The switch is global, so it is set before anything is opened
    // and put back to false before returning, leaving the next read and later tests with the
    // default.
    auto read = [](const std::string& path, bool throughImageLibrary) {
        OVSetJPEGThroughImageLibraryForTesting(throughImageLibrary);
        Reading r;
        // Asks a separate source which way applies, because the decoded image does not tell. If
        // the source cannot be opened, the answer stays false.
        if (auto source = OVImageSource::createWithURL(path)) r.beside = source->propertiesNeedImageLibrary();
        r.image = OVImage::imageWithURL(path);
        OVSetJPEGThroughImageLibraryForTesting(false);
        return r;
    };
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        const Reading beside = read(path, false), after = read(path, true);
        // Makes sure the two readings really took different ways; otherwise the comparisons below
        // would set one way against itself.
        EXPECT_TRUE(beside.beside);
        EXPECT_FALSE(after.beside);
        ASSERT_TRUE(beside.image && after.image);
        const OVImage &a = *beside.image, &b = *after.image;
        ASSERT_EQ(a.imageWidth(), b.imageWidth());
        ASSERT_EQ(a.imageHeight(), b.imageHeight());
        // Exact bytes are compared, since both ways must give the same picture and not just a
        // similar one.
        EXPECT_EQ(std::memcmp(a.data(), b.data(), a.imageHeight() * a.bytesPerRow()), 0);
        EXPECT_EQ(a.orientation(), b.orientation());
        EXPECT_EQ(a.type(), b.type());
        ASSERT_TRUE(a.imageProperties() && b.imageProperties());
        // The whole metadata trees must match, including the entry with the out-of-range
        // orientation.
        EXPECT_TRUE(*a.imageProperties() == *b.imageProperties());
        const ExifData ea = a.exifData(), eb = b.exifData();
        EXPECT_EQ(ea.shutter, eb.shutter);
        EXPECT_EQ(ea.iso_speed, eb.iso_speed);
        EXPECT_EQ(ea.FNumber, eb.FNumber);
        EXPECT_EQ(ea.focal_len, eb.focal_len);
    }
}

TEST(ImageDecode, PhotographCarriesShootingRecordTypeAndSoftware) {
    auto img = OVImage::imageWithURL(kData + "/ripple-em1.jpg");
    ASSERT_TRUE(img);
    EXPECT_EQ(img->imageWidth(), 2560u);
    EXPECT_EQ(img->imageHeight(), 1600u);
    EXPECT_EQ(img->type(), kUTTypeJPEG);
    EXPECT_EQ(img->bitsPerPixel(), 128u);
    EXPECT_EQ(img->bitsPerComponent(), 32u);
    EXPECT_EQ(img->originalBitsPerComponent(), 8);
    EXPECT_EQ(img->exportDepth(), 8);
    EXPECT_EQ(img->originalAlphaInfo(), kCGImageAlphaNone);
    EXPECT_FALSE(OVCamDataIsRaw(img->camData()));
    const ExifData e = img->exifData();
    EXPECT_FLOAT_EQ(e.iso_speed, 200.0f);
    EXPECT_FLOAT_EQ(e.shutter, 8.0f);
    EXPECT_FLOAT_EQ(e.FNumber, 5.6f);
    EXPECT_FLOAT_EQ(e.focal_len, 7.0f);
    const OVImageProperties* tiff = img->imageProperties()->dictionary(kCGImagePropertyTIFFDictionary);
    ASSERT_TRUE(tiff && tiff->get(kCGImagePropertyTIFFSoftware));
    EXPECT_EQ(*tiff->get(kCGImagePropertyTIFFSoftware)->string(), "Crestel");
    ASSERT_TRUE(img->colorSpace());
    EXPECT_EQ(img->colorSpace()->name(), "sRGB Gamma22");
    // Checks 64 pixels instead of all four million. A step of 4001 is not a multiple of the width
    // 2560, so the samples move across the columns as well as down; the last one, 63 * 4001 =
    // 252063, is well inside the image.
    for (size_t i = 0; i < 64; ++i) {
        const float* p = img->data() + i * 4001 * 4;
        EXPECT_EQ(p[0], 1.0f);
        for (int k = 1; k < 4; ++k) EXPECT_TRUE(p[k] >= 0.0f && p[k] <= 1.0f);
    }

    // With the application's name and version the entry names both; bytes decode like the file.
    OVSetBundleInfoValue("CFBundleName", "Crestel DW");
    OVSetBundleInfoValue("CFBundleShortVersionString", "2.1");
    auto fromData = OVImage::imageWithData(ovtest::readBytes(kData + "/ripple-em1.jpg"));
    // The bundle values are global, so they go before the first assertion that could leave the
    // test early.
    OVRemoveBundleInfoValue("CFBundleName");
    OVRemoveBundleInfoValue("CFBundleShortVersionString");
    ASSERT_TRUE(fromData);
    EXPECT_EQ(*fromData->imageProperties()->dictionary(kCGImagePropertyTIFFDictionary)->get("Software")->string(),
              "Crestel DW 2.1");
    EXPECT_EQ(0, std::memcmp(fromData->data(), img->data(), img->bytesPerRow() * img->imageHeight()));
    const ExifData e2 = fromData->exifData();
    // Compares all four fields of the record at once, bit for bit.
    EXPECT_EQ(std::memcmp(&e2, &e, sizeof e), 0);
}

TEST(ImageDecode, ShootingRecordFromMetadata) {
    struct Case {
        const char* name;
        OVImageProperties exif;
        ExifData expected;
    };
    // The expected records list ISO, exposure time, f-number and focal length in that order. An
    // APEX aperture A means f = 2^(A/2), so 4 gives f/4. By that formula 0 would give f/1, but it
    // is taken as not given and leaves 0.
    const Case cases[] = {
        {"APEX aperture 4 gives f/4", {{kCGImagePropertyExifApertureValue, 4.0}}, {0, 0, 4.0f, 0}},
        {"aperture 0 leaves 0", {{kCGImagePropertyExifApertureValue, 0.0}}, {0, 0, 0, 0}},
        {"FNumber wins",
         {{kCGImagePropertyExifFNumber, 2.8}, {kCGImagePropertyExifApertureValue, 4.0}},
         {0, 0, 2.8f, 0}},
        {"last ISO entry",
         {{kCGImagePropertyExifISOSpeedRatings, OVPropertyArray{int64_t(100), int64_t(640)}}},
         {640, 0, 0, 0}},
        {"all four",
         {{kCGImagePropertyExifExposureTime, 0.5},
          {kCGImagePropertyExifISOSpeedRatings, OVPropertyArray{int64_t(50)}},
          {kCGImagePropertyExifFNumber, 11.0},
          {kCGImagePropertyExifFocalLength, 85.0}},
         {50, 0.5f, 11.0f, 85.0f}},
    };
    for (const Case& c : cases) {
        OVImageProperties props{{kCGImagePropertyExifDictionary, c.exif}};
        // Filling the record with nines first shows that fields absent from the metadata are set
        // to zero and not just left alone.
        ExifData e{9, 9, 9, 9};
        ExtractTechnnicalInfo(&e, &props);
        EXPECT_EQ(std::memcmp(&e, &c.expected, sizeof e), 0) << c.name;
    }
    ExifData e{9, 9, 9, 9};
    ExtractTechnnicalInfo(&e, nullptr);
    // Without metadata the record is still cleared.
    EXPECT_EQ(e.iso_speed + e.shutter + e.FNumber + e.focal_len, 0.0f);
    ExtractTechnnicalInfo(nullptr, nullptr);  // no record: nothing happens
}

TEST(ImageDecode, ThumbnailsCoverTheBoxAndTurnUpright) {
    ovtest::TempDir dir;
    ASSERT_TRUE(ovtest::writeImage(dir.file("wide.png"), 600, 400, 3, std::vector<uint8_t>(600 * 400 * 3, 90)));
    ASSERT_TRUE(ovtest::writeImage(dir.file("small.png"), 200, 100, 3, std::vector<uint8_t>(200 * 100 * 3, 90)));
    ASSERT_TRUE(ovtest::writeImage(dir.file("turned.tif"), 60, 40, 3, std::vector<uint8_t>(60 * 40 * 3, 90),
                                   {{"Orientation", 6}}));
    struct Case {
        const char* file;
        OVSize box;
        uint64_t w, h;
    };
    // The scale is the larger of the two side ratios, so the thumbnail fills the box and may stick
    // out on one side. For 600 x 400 in a 30 x 30 box the ratios are 0.05 and 0.075, and 0.075
    // gives 45 x 30. A scale above 1 is not used.
    const Case cases[] = {
        {"wide.png", {30, 30}, 45, 30},  // s = 0.075: largest side 45
        {"small.png", {500, 500}, 200, 100},  // never enlarged
        {"turned.tif", {20, 20}, 20, 30},  // upright 40 x 60, s = 0.5, then turned
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        auto t = OVImage::thumbImageWithURL(dir.file(c.file), c.box);
        ASSERT_TRUE(t);
        EXPECT_EQ(t->imageWidth(), c.w);
        EXPECT_EQ(t->imageHeight(), c.h);
        // This is the box that was asked for, not the size of the picture: for wide.png it stays
        // 30 x 30 while the image is 45 x 30.
        EXPECT_EQ(t->thumbnailSize(), c.box);
        EXPECT_EQ(t->orientation(), 0);
        const ExifData e = t->exifData();
        // These files carry no shooting data, so the record has to be all zero.
        EXPECT_EQ(e.iso_speed + e.shutter + e.FNumber + e.focal_len, 0.0f);
        EXPECT_EQ(*t->imageProperties()->dictionary(kCGImagePropertyTIFFDictionary)->get("Software")->string(),
                  "Greyline");
    }
    auto photo = OVImage::thumbImageWithURL(kData + "/ripple-em1.jpg", {256, 256});
    ASSERT_TRUE(photo);
    // 2560 * 0.16 is 409.6 and is rounded to the nearest pixel, not cut to 409.
    EXPECT_EQ(photo->imageWidth(), 410u);  // s = max(256/2560, 256/1600) = 0.16
    EXPECT_EQ(photo->imageHeight(), 256u);
    EXPECT_FALSE(photo->imageProperties()->dictionary(kCGImagePropertyExifDictionary)->contains("ColorSpace"));
}

TEST(ImageDecode, TransparentPixelsBecomeBlackAndTheLayoutIsKept) {
    ovtest::TempDir dir;
    // Three white pixels, with alpha 0, 255 and 128.
    const std::vector<uint8_t> px = {255, 255, 255, 0, 255, 255, 255, 255, 255, 255, 255, 128};
    ASSERT_TRUE(ovtest::writeImage(dir.file("alpha.png"), 3, 1, 4, px));
    auto img = OVImage::imageWithURL(dir.file("alpha.png"));
    ASSERT_TRUE(img);
    // The file's own alpha layout is reported even though the stored pixels no longer follow it.
    EXPECT_EQ(img->originalAlphaInfo(), kCGImageAlphaLast);
    for (int k = 1; k < 4; ++k) {
        // Colour is multiplied by alpha: white at alpha 0 turns black, and at 128 it becomes 128 /
        // 255, about 0.502.
        EXPECT_EQ(pixel(*img, 0, 0)[k], 0.0f);
        EXPECT_FLOAT_EQ(pixel(*img, 1, 0)[k], 1.0f);
        EXPECT_NEAR(pixel(*img, 2, 0)[k], 128.0 / 255.0, 1e-6);
    }
}

TEST(ImageDecode, DepthsSetOriginalAndExportDepth) {
    ovtest::TempDir dir;
    // 48 samples are 4 x 4 pixels of three channels; the gray file below needs only 16.
    ASSERT_TRUE(ovtest::writeImage(dir.file("a16.tif"), 4, 4, 3, std::vector<uint16_t>(48, 40000)));
    ASSERT_TRUE(ovtest::writeImage(dir.file("af.tif"), 4, 4, 3, std::vector<float>(48, 0.25f)));
    ASSERT_TRUE(ovtest::writeImage(dir.file("g8.png"), 4, 4, 1, std::vector<uint8_t>(16, 200)));
    struct Case {
        const char* file;
        int64_t original, exportDepth;
    };
    // Export depth does not simply follow the original: the 32-bit float file is exported at 16
    // bits, while 8 and 16 stay as they are.
    for (const Case& c : {Case{"a16.tif", 16, 16}, Case{"af.tif", 32, 16}, Case{"g8.png", 8, 8}}) {
        auto img = OVImage::imageWithURL(dir.file(c.file));
        ASSERT_TRUE(img) << c.file;
        EXPECT_EQ(img->originalBitsPerComponent(), c.original) << c.file;
        EXPECT_EQ(img->exportDepth(), c.exportDepth) << c.file;
        // Each file has equal values in its channels, so red and blue must still match after
        // conversion to the working colour space.
        EXPECT_EQ(pixel(*img, 1, 1)[1], pixel(*img, 1, 1)[3]) << c.file;  // gray stays gray
    }
}

TEST(ImageDecode, ExceptionalExtensionAndReadability) {
    ovtest::TempDir dir;
    const auto png = ovtest::readBytes(kData + "/astronaut.png");
    ovtest::writeBytes(dir.file("junk.x3f"), std::vector<uint8_t>(500, 0x42));
    ovtest::writeBytes(dir.file("junk.X3F"), std::vector<uint8_t>(500, 0x42));
    // A picture with the exceptional extension but ordinary content, to reach the fallback after
    // the RAW loader has refused it.
    ovtest::writeBytes(dir.file("png.x3f"), png);
    ovtest::writeBytes(dir.file("notes.txt"), std::vector<uint8_t>(100, 'a'));
    // A yes here is no promise that decoding works: junk.x3f counts as readable, yet gives no
    // image further down.
    EXPECT_TRUE(OVImage::canReadImageAtURL(kData + "/ripple-em1.jpg"));
    EXPECT_TRUE(OVImage::canReadImageAtURL(dir.file("junk.x3f")));  // the RAW path is always offered
    EXPECT_FALSE(OVImage::canReadImageAtURL(dir.file("junk.X3F")));  // exact, case-sensitive comparison
    EXPECT_FALSE(OVImage::canReadImageAtURL(dir.file("notes.txt")));
    EXPECT_FALSE(OVImage::canReadImageAtURL(dir.file("missing.jpg")));
    EXPECT_EQ(OVImage::exceptionalImageTypes(), std::vector<std::string>{"x3f"});
    // The RAW loader refuses both; the platform decoder reads the PNG, not the junk.
    EXPECT_FALSE(OVImage::imageWithURL(dir.file("junk.x3f")));
    auto img = OVImage::imageWithURL(dir.file("png.x3f"));
    ASSERT_TRUE(img);
    EXPECT_EQ(img->imageWidth(), 512u);
    // The picture came from the platform decoder, so its camera record must not claim to be RAW in
    // spite of the extension.
    EXPECT_FALSE(OVCamDataIsRaw(img->camData()));
}

TEST(ImageDecode, BadFilesAndMissingWorkingProfileGiveNoImage) {
    ovtest::TempDir dir;
    const auto jpeg = ovtest::readBytes(kData + "/ripple-em1.jpg");
    // The first third keeps the start of the file and loses the rest of the picture data. A partly
    // decoded image must not be handed out.
    ovtest::writeBytes(dir.file("truncated.jpg"), std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + jpeg.size() / 3));
    ovtest::writeBytes(dir.file("empty.png"), {});
    ovtest::writeBytes(dir.file("noise.tif"), std::vector<uint8_t>(4096, 0x49));
    for (const char* f : {"truncated.jpg", "empty.png", "noise.tif", "missing.png"}) {
        EXPECT_FALSE(OVImage::imageWithURL(dir.file(f))) << f;
        EXPECT_FALSE(OVImage::thumbImageWithURL(dir.file(f), {50, 50})) << f;
    }
    // Data in memory follows the same rule as files: cut-off or empty bytes give no image.
    EXPECT_FALSE(OVImage::imageWithData(std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + jpeg.size() / 3)));
    EXPECT_FALSE(OVImage::imageWithData({}));

    // Too many pixels: refused before any buffer is made.
    ASSERT_TRUE(ovtest::writeImage(dir.file("ok.png"), 30, 20, 3, std::vector<uint8_t>(1800, 60)));
    // The limit applies to the whole process. It is saved here and put back right after the check,
    // which is an EXPECT and so cannot leave the test before the limit is restored.
    const uint64_t saved = OVImageSource::maximumPixelCount();
    // The picture has 30 * 20 = 600 pixels, well over a limit of 100.
    OVImageSource::setMaximumPixelCount(100);
    EXPECT_FALSE(OVImage::imageWithURL(dir.file("ok.png")));
    OVImageSource::setMaximumPixelCount(saved);

    // Without the working profile there is nothing to convert into: no image, never a black one.
    {
        // The folder exists but holds no profile. It is declared before env, so the variable is
        // put back first and the folder goes after it.
        ovtest::TempDir empty;
        ScopedEnv env("CRESTEL_RESOURCES_DIR", empty.path());
        // Confirms that the profile is really absent, so the two failures below have that cause
        // and not a bad picture.
        EXPECT_FALSE(cs());
        EXPECT_FALSE(OVImage::imageWithURL(dir.file("ok.png")));
        EXPECT_FALSE(OVImage::thumbImageWithURL(dir.file("ok.png"), {10, 10}));
    }
    // The same file decodes once the variable is back. This shows that the file was good and that
    // the failed lookup of the profile is not remembered.
    EXPECT_TRUE(OVImage::imageWithURL(dir.file("ok.png")));
}

TEST(ImageDecode, SetOrientationChangesOnlyTheTopLevelEntry) {
    OVImage img;
    EXPECT_EQ(img.orientation(), 0);
    img.setOrientation(8);  // no metadata yet: a new dictionary
    EXPECT_EQ(img.orientation(), 8);
    // An orientation inside the TIFF dictionary, different from the one set next, to show which of
    // the two places is written.
    OVImageProperties props{{kCGImagePropertyTIFFDictionary, OVImageProperties{{"Orientation", int64_t(3)}}}};
    img.setImageProperties(props);
    img.setOrientation(6);
    EXPECT_EQ(img.orientation(), 6);
    // The nested entry still says 3 while orientation() gives 6, so a caller that wants both to
    // agree has to change the TIFF entry itself.
    EXPECT_EQ(img.imageProperties()->dictionary(kCGImagePropertyTIFFDictionary)->number("Orientation"), 3);
}
