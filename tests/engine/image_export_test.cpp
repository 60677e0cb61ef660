// Tests of exporting images to files as the application does: types from names, the sample photographs' metadata
// and a RAW source's carried over whole, JPEG files that lack only their end marker.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/OVImage.h"
#include "engine/OVImageExport.h"
#include "foundation/OVLog.h"
#include "imageio/OVTypeIdentifiers.h"
#include "imageio/image_fixtures.h"
#include "imageio/metadata_fixtures.h"

using namespace ov;

namespace {

const std::string kData = CRESTEL_TESTDATA_DIR;
const std::string kSamples = std::string(CRESTEL_SOURCE_DIR) + "/samples";

}  // namespace

// A name says the type; a name that says no type the table can write is refused, naming the types that can be
// written, and nothing is written (JPEG data under a ".webp" name was the fault).
TEST(FileExport, TheNameChoosesTheTypeAndUnknownTypesAreRefused) {
    ovtest::TempDir dir;
    auto img = OVImage::imageWithURL(kData + "/astronaut.png");
    ASSERT_TRUE(img);
    struct Case {
        const char* name;
        const char* magic;  // the file's first bytes, or null when it must be refused
    };
    const Case cases[] = {{"a.jpg", "\xFF\xD8\xFF"}, {"b.TIF", "II*"},   {"c.png", "\x89PNG"}, {"d.webp", "RIFF"},
                          {"e.jp2", "\0\0\0\x0cjP"}, {"f.xyz", nullptr}, {"g", nullptr},       {"h.dng", nullptr},
                          {"i.cr2", nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OVError error;
        const bool ok = OVExportImage(*img, dir.file(c.name), {}, &error);
        EXPECT_EQ(ok, c.magic != nullptr) << error.localizedDescription;
        if (c.magic) {
            const std::vector<uint8_t> bytes = ovtest::readBytes(dir.file(c.name));
            const size_t n = std::string(c.name) == "e.jp2" ? 6 : std::strlen(c.magic);
            ASSERT_GE(bytes.size(), n);
            EXPECT_EQ(0, std::memcmp(bytes.data(), c.magic, n));
        } else {
            EXPECT_NE(error.localizedDescription.find("JPEG image (.jpg)"), std::string::npos)
                << error.localizedDescription;
            EXPECT_FALSE(std::filesystem::exists(dir.file(c.name)));
        }
    }
    // An option out of its range is an error too, before anything is written.
    OVExportOptions bad;
    bad.depth = 12;
    OVError error;
    EXPECT_FALSE(OVExportImage(*img, dir.file("z.tif"), bad, &error));
    EXPECT_FALSE(std::filesystem::exists(dir.file("z.tif")));
}

// The sample photographs keep every tag through an export but those the export changes (as exiftool or exiv2
// show them): decoded by the engine, exported as JPEG, TIFF and PNG.
TEST(FileExport, TheSamplePhotographsKeepTheirMetadata) {
    ovtest::TempDir dir;
    for (const std::string& photo : {kSamples + "/kite-em1.jpg", kData + "/ripple-em1.jpg"}) {
        auto img = OVImage::imageWithURL(photo);
        ASSERT_TRUE(img) << photo;
        const ovtest::Metadata before = ovtest::readMetadata(photo);
        for (const char* name : {"out.jpg", "out.tif", "out.png"}) {
            SCOPED_TRACE(photo + " as " + name);
            OVError error;
            ASSERT_TRUE(OVExportImage(*img, dir.file(name), {}, &error)) << error.localizedDescription;
            const ovtest::Metadata after = ovtest::readMetadata(dir.file(name));
            // (Their description, "OLYMPUS DIGITAL CAMERA", used to become the XMP's "x-default".)
            ovtest::expectCarriedOver(before, after);
            if (before.xmp.empty()) {
                EXPECT_EQ(after.xmpPacket, before.xmpPacket);  // a packet that does not parse
            }
        }
    }
}

// A RAW file's own metadata: its make and model as the camera wrote them (not the RAW library's short names), the
// shooting and lens entries, its XMP; none of the entries that describe the RAW data.
TEST(FileExport, ARawSourceKeepsItsOwnMetadata) {
    ovtest::TempDir dir;
    const std::string raw = dir.file("camera.dng");
    ovtest::DNGOptions o;
    ASSERT_TRUE(ovtest::writeDNG(raw, o, [](int, int, int) { return 0.3f; }));
    {
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(raw);
        image->readMetadata();
        image->exifData()["Exif.Image.Make"] = "OLYMPUS IMAGING CORP.";
        image->exifData()["Exif.Image.Model"] = "E-M1";
        image->exifData()["Exif.Photo.ExposureTime"] = Exiv2::URational(1, 125);
        image->exifData()["Exif.Photo.LensModel"] = "OLYMPUS M.12-40mm F2.8";
        image->xmpData()["Xmp.xmp.Rating"] = "5";
        image->writeMetadata();
    }
    auto img = OVImage::imageWithURL(raw);
    ASSERT_TRUE(img);
    ASSERT_TRUE(OVCamDataIsRaw(img->camData()));
    const OVImageProperties* tiff = img->imageProperties()->dictionary(kCGImagePropertyTIFFDictionary);
    ASSERT_TRUE(tiff && tiff->get(kCGImagePropertyTIFFMake));
    EXPECT_EQ(*tiff->get(kCGImagePropertyTIFFMake)->string(), "OLYMPUS IMAGING CORP.");
    for (const char* name : {"raw.jpg", "raw.tif"}) {
        SCOPED_TRACE(name);
        OVError error;
        ASSERT_TRUE(OVExportImage(*img, dir.file(name), {}, &error)) << error.localizedDescription;
        const ovtest::Metadata after = ovtest::readMetadata(dir.file(name));
        EXPECT_EQ(after.exifValue("Exif.Image.Make"), "OLYMPUS IMAGING CORP.");
        EXPECT_EQ(after.exifValue("Exif.Image.Model"), "E-M1");
        EXPECT_EQ(after.exifValue("Exif.Photo.ExposureTime"), "1/125");
        EXPECT_EQ(after.exifValue("Exif.Photo.LensModel"), "OLYMPUS M.12-40mm F2.8");
        EXPECT_EQ(after.exifValue("Exif.Image.UniqueCameraModel"), "(none)");  // DNG tags describe the RAW data
        EXPECT_EQ(after.exifValue("Exif.Image.ColorMatrix1"), "(none)");
        EXPECT_EQ(after.exifValue("Exif.Image.CFAPattern"), "(none)");
        EXPECT_EQ(after.exifValue("Exif.Image.Orientation"), "1");
        EXPECT_EQ(after.xmpValue("Xmp.xmp.Rating"), "5");
    }
}

// A JPEG whose data end without the end-of-image marker decodes whole (with a logged warning), from a file and
// from bytes; a file cut short inside its image data is still refused.
TEST(FileExport, AJPEGWithoutItsEndMarkerDecodesAndACutOneDoesNot) {
    ovtest::TempDir dir;
    const std::vector<uint8_t> whole = ovtest::readBytes(kData + "/ripple-em1.jpg");
    ASSERT_GT(whole.size(), 1000u);
    ASSERT_EQ(whole[whole.size() - 2], 0xFF);
    ASSERT_EQ(whole[whole.size() - 1], 0xD9);
    const std::vector<uint8_t> noEnd(whole.begin(), whole.end() - 2);
    std::vector<uint8_t> cut(whole.begin(), whole.begin() + long(whole.size() * 2 / 3));
    std::vector<uint8_t> cutWithEnd = cut;
    cutWithEnd.insert(cutWithEnd.end(), {0xFF, 0xD9});
    ovtest::writeBytes(dir.file("noend.jpg"), noEnd);
    ovtest::writeBytes(dir.file("cut.jpg"), cut);
    ovtest::writeBytes(dir.file("cutend.jpg"), cutWithEnd);

    auto reference = OVImage::imageWithURL(kData + "/ripple-em1.jpg");
    ASSERT_TRUE(reference);
    const unsigned long logged = OVLogCount();
    const bool quiet = OVLogSetQuiet(true);
    auto fromFile = OVImage::imageWithURL(dir.file("noend.jpg"));
    auto fromBytes = OVImage::imageWithData(noEnd);
    EXPECT_FALSE(OVImage::imageWithURL(dir.file("cut.jpg")));
    EXPECT_FALSE(OVImage::imageWithURL(dir.file("cutend.jpg")));
    EXPECT_FALSE(OVImage::imageWithData(cut));
    OVLogSetQuiet(quiet);
    EXPECT_GT(OVLogCount(), logged);
    for (const auto& img : {fromFile, fromBytes}) {
        ASSERT_TRUE(img);
        ASSERT_EQ(img->imageWidth(), reference->imageWidth());
        ASSERT_EQ(img->imageHeight(), reference->imageHeight());
        EXPECT_EQ(0, std::memcmp(img->data(), reference->data(), size_t(img->imageWidth() * img->imageHeight()) * 16));
    }
}
