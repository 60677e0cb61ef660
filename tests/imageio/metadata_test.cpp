// Tests of the source's metadata: read whole from a file, shown right in the dictionary, and carried over by every
// format that can hold it, with only the export's changes.
#include <gtest/gtest.h>

#include "imageio/OVImageDestination.h"
#include "imageio/OVImageMetadata.h"
#include "imageio/OVImageSource.h"
#include "imageio/OVTypeIdentifiers.h"
#include "imageio/image_fixtures.h"
#include "imageio/metadata_fixtures.h"

using namespace ov;

namespace {

// A 64 x 48 photograph as a camera leaves it, turned by `orientation`, with its whole metadata.
std::string cameraJPEG(const ovtest::TempDir& dir, int orientation) {
    std::vector<uint8_t> px(64 * 48 * 3);
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(40 + i % 160);
    const std::string path = dir.file("camera.jpg");
    EXPECT_TRUE(ovtest::writeImage(path, 64, 48, 3, px));
    ovtest::addCameraMetadata(path, orientation);
    return path;
}

// The image a decoder makes of it: turned upright, so 48 x 64, orientation entries gone.
OVCGImageRef upright() {
    OVAlignedPtr<uint8_t> buf = OVAlignedAlloc<uint8_t>(48 * 64 * 3);
    for (size_t i = 0; i < 48 * 64 * 3; ++i) buf[i] = uint8_t(30 + i % 190);
    return OVCGImageCreate(48, 64, 8, 24, 48 * 3, OVColorSpace::createSRGB(), 0, std::move(buf));
}

}  // namespace

// The dictionary shows the EXIF block's entries: the image description and copyright rather than the XMP copies,
// the resolution unit, the lens, the shooting record.
TEST(SourceMetadata, TheDictionaryShowsTheExifBlock) {
    ovtest::TempDir dir;
    auto props = OVImageSource::createWithURL(cameraJPEG(dir, 6))->copyPropertiesAtIndex(0);
    ASSERT_TRUE(props);
    const OVImageProperties* tiff = props->dictionary(kCGImagePropertyTIFFDictionary);
    const OVImageProperties* exif = props->dictionary(kCGImagePropertyExifDictionary);
    ASSERT_TRUE(tiff && exif);
    auto text = [](const OVImageProperties* d, const char* key) {
        const OVPropertyValue* v = d->get(key);
        return v && v->string() ? *v->string() : std::string("(none)");
    };
    EXPECT_EQ(text(tiff, "ImageDescription"), "A red kite over the hill");
    EXPECT_EQ(text(tiff, "Copyright"), "(c) Jo Photographer");
    EXPECT_EQ(text(tiff, "Make"), "Canon");
    EXPECT_EQ(tiff->number("ResolutionUnit"), 2);
    EXPECT_EQ(text(exif, "LensModel"), "EF 35mm f/2");
    EXPECT_EQ(text(exif, "LensMake"), "Canon");
    EXPECT_NEAR(exif->number(kCGImagePropertyExifExposureTime), 0.004, 1e-9);
    ASSERT_TRUE(props->dictionary(kOVImagePropertySourceMetadata));
    const OVImageProperties& source = *props->dictionary(kOVImagePropertySourceMetadata);
    EXPECT_TRUE(source.get("Exif") && source.get("Exif")->data());
    EXPECT_TRUE(source.get("IPTC") && source.get("IPTC")->data());
    EXPECT_TRUE(source.get("XMP") && source.get("XMP")->string());
    EXPECT_EQ(text(&source, "Comment"), "A comment");
}

// Every format that holds metadata gets the source's whole: every EXIF entry (maker note included), the IPTC
// datasets, the XMP with its language-tagged text, the comment; changed are only the orientation (the pixels are
// upright), the pixel size, the colour space and the software; the old thumbnail is left out.
TEST(SourceMetadata, AnExportCarriesItWholeInEveryFormat) {
    ovtest::TempDir dir;
    const std::string source = cameraJPEG(dir, 6);
    std::optional<OVImageProperties> props = OVImageSource::createWithURL(source)->copyPropertiesAtIndex(0);
    ASSERT_TRUE(props);
    props->remove(kCGImagePropertyOrientation);  // as the decoder leaves it after turning the pixels
    props->mutableDictionary(kCGImagePropertyTIFFDictionary)->remove(kCGImagePropertyTIFFOrientation);
    props->mutableDictionary(kCGImagePropertyTIFFDictionary)->set(kCGImagePropertyTIFFSoftware, "Crestel DW 1.0");
    const ovtest::Metadata before = ovtest::readMetadata(source);
    ASSERT_GT(before.exif.count(), 20);
    for (const char* type : {kUTTypeJPEG, kUTTypeTIFF, kUTTypePNG, kUTTypeWebP, kUTTypeJPEG2000}) {
        SCOPED_TRACE(type);
        const std::string path = dir.file(std::string("out.") + OVPreferredExtensionForType(type));
        OVError error;
        ASSERT_TRUE(OVImageDestinationWrite(*upright(), path, type, &*props, {}, &error)) << error.localizedDescription;
        const ovtest::Metadata after = ovtest::readMetadata(path);
        ovtest::expectCarriedOver(before, after, std::string(type) != kUTTypeWebP);  // WebP holds no IPTC
        EXPECT_EQ(after.exifValue("Exif.Image.Orientation"), "1");
        EXPECT_EQ(after.exifValue("Exif.Photo.PixelXDimension"), "48");
        EXPECT_EQ(after.exifValue("Exif.Photo.PixelYDimension"), "64");
        EXPECT_EQ(after.exifValue("Exif.Photo.ColorSpace"), "1");
        EXPECT_EQ(after.exifValue("Exif.Image.Software"), "Crestel DW 1.0");
        EXPECT_EQ(after.exifValue("Exif.Canon.OwnerName"), "Jo Photographer");
        EXPECT_EQ(after.exifValue("Exif.Thumbnail.JPEGInterchangeFormat"), "(none)");
        EXPECT_EQ(after.xmpValue("Xmp.dc.description"), "lang=\"x-default\" A red kite");
        EXPECT_EQ(after.xmpValue("Xmp.tiff.Orientation"), "1");
        EXPECT_EQ(after.xmpValue("Xmp.exif.PixelXDimension"), "48");
        if (std::string(type) == kUTTypeJPEG) {
            EXPECT_EQ(after.comment, "A comment");
        }
        // The pixels are the image's, in its profile.
        auto back = OVImageSource::createWithURL(path)->createImageAtIndex(0);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->width, 48u);
        EXPECT_EQ(back->height, 64u);
        ASSERT_TRUE(back->colorSpace);
        EXPECT_EQ(back->colorSpace->iccProfile(), upright()->colorSpace->iccProfile());
    }
}

// An XMP packet that does not parse (repeated properties, as some programs write) is carried as found.
TEST(SourceMetadata, AnXMPPacketThatDoesNotParseIsCarriedAsFound) {
    ovtest::TempDir dir;
    std::vector<uint8_t> px(64 * 48 * 3, 90);
    const std::string path = dir.file("repeated.jpg");
    ASSERT_TRUE(ovtest::writeImage(path, 64, 48, 3, px));
    const std::string packet =
        "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
        "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description "
        "xmlns:photoshop='http://ns.adobe.com/photoshop/1.0/' xmlns:tiff='http://ns.adobe.com/tiff/1.0/'>"
        "<photoshop:LegacyIPTCDigest>2C16</photoshop:LegacyIPTCDigest><photoshop:LegacyIPTCDigest>2C16"
        "</photoshop:LegacyIPTCDigest><tiff:Orientation>8</tiff:Orientation></rdf:Description></rdf:RDF>"
        "</x:xmpmeta><?xpacket end='r'?>";
    {
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(path);
        image->readMetadata();
        image->xmpPacket() = packet;
        image->writeXmpFromPacket(true);
        image->writeMetadata();
    }
    auto props = OVImageSource::createWithURL(path)->copyPropertiesAtIndex(0);
    ASSERT_TRUE(props && props->dictionary(kOVImagePropertySourceMetadata));
    props->remove(kCGImagePropertyOrientation);  // as the decoder leaves it after turning the pixels
    for (const char* type : {kUTTypeJPEG, kUTTypeTIFF}) {
        SCOPED_TRACE(type);
        const std::string out = dir.file(std::string("out.") + OVPreferredExtensionForType(type));
        OVError error;
        ASSERT_TRUE(OVImageDestinationWrite(*upright(), out, type, &*props, {}, &error)) << error.localizedDescription;
        std::string expected = packet;
        expected.replace(expected.find(">8<"), 3, ">1<");  // the upright pixels' orientation
        EXPECT_EQ(ovtest::readMetadata(out).xmpPacket, expected);
    }
}
