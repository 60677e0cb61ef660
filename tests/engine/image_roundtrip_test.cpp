// Round trips through the container: a real photograph as a 16-bit TIFF is decoded, cut and scaled, exported and
// written, and keeps its depth, its metadata and its pixels.
#include <cstring>

#include <OpenImageIO/imagebuf.h>
#include <gtest/gtest.h>

#include "engine/OVImage.h"
#include "imageio/OVImageDestination.h"
#include "imageio/OVTypeIdentifiers.h"
#include "imageio/image_fixtures.h"

using namespace ov;

namespace {

// The test photograph with its metadata as a 16-bit TIFF.
std::string make16BitTIFF(const ovtest::TempDir& dir) {
    OIIO::ImageBuf photo(CRESTEL_TESTDATA_DIR "/ripple-em1.jpg");
    const std::string path = dir.file("photo16.tif");
    photo.set_write_format(OIIO::TypeDesc::UINT16);
    EXPECT_TRUE(photo.write(path)) << photo.geterror();
    return path;
}

std::string attribute(const OIIO::ImageSpec& spec, const char* name) {
    return std::string(spec.get_string_attribute(name));
}

}  // namespace

TEST(ImageRoundTrip, SixteenBitTIFFKeepsDepthMetadataAndPixels) {
    ovtest::TempDir dir;
    const std::string source = make16BitTIFF(dir);
    auto img = OVImage::imageWithURL(source);
    ASSERT_TRUE(img);
    EXPECT_EQ(img->type(), kUTTypeTIFF);
    EXPECT_EQ(img->originalBitsPerComponent(), 16);
    EXPECT_EQ(img->exportDepth(), 16);

    auto region = img->OVImageFromRect({0, 0, double(img->imageWidth()), double(img->imageHeight())}, {640, 640}, true);
    ASSERT_TRUE(region);
    EXPECT_EQ(region->imageWidth(), 640u);
    EXPECT_EQ(region->imageHeight(), 400u);
    EXPECT_EQ(region->type(), kUTTypeTIFF);
    EXPECT_EQ(region->exportDepth(), 16);
    ASSERT_TRUE(region->imageProperties());
    EXPECT_EQ(*region->imageProperties(), *img->imageProperties());

    OVCGImageRef exported = region->newCGImageForExport();
    ASSERT_TRUE(exported);
    EXPECT_EQ(exported->bitsPerComponent, 16u);
    const std::string out = dir.file("out.tif");
    OVError error;
    ASSERT_TRUE(OVImageDestinationWrite(*exported, out, region->type(), &*region->imageProperties(), {}, &error))
        << error.localizedDescription;

    auto in = OIIO::ImageInput::open(out);
    ASSERT_TRUE(in);
    const OIIO::ImageSpec spec = in->spec();
    EXPECT_EQ(spec.format, OIIO::TypeDesc::UINT16);
    EXPECT_EQ(spec.nchannels, 3);
    EXPECT_EQ(spec.width, 640);
    EXPECT_EQ(spec.height, 400);
    EXPECT_EQ(attribute(spec, "Software"), "Crestel");
    EXPECT_EQ(attribute(spec, "Model").rfind("E-M1", 0), 0u);
    EXPECT_EQ(attribute(spec, "Make").rfind("OLYMPUS", 0), 0u);
    std::vector<uint16_t> px(640 * 400 * 3);
    ASSERT_TRUE(in->read_image(0, 0, 0, 3, OIIO::TypeDesc::UINT16, px.data()));
    EXPECT_EQ(0, std::memcmp(px.data(), exported->data.get(), px.size() * 2));  // lossless, 16 bits kept

    // Decoding the written file gives the same shooting record and the working profile as its colour space.
    auto back = OVImage::imageWithURL(out);
    ASSERT_TRUE(back);
    const ExifData a = img->exifData(), b = back->exifData();
    EXPECT_EQ(a.shutter, 8.0f);
    EXPECT_EQ(a.FNumber, b.FNumber);
    EXPECT_EQ(a.shutter, b.shutter);
    EXPECT_EQ(a.focal_len, b.focal_len);
    EXPECT_EQ(a.iso_speed, b.iso_speed);
    ASSERT_TRUE(back->originalColorSpace());
    EXPECT_EQ(back->originalColorSpace()->name(), "sRGB Gamma22");
    EXPECT_EQ(back->originalBitsPerComponent(), 16);
    // The working space converts to itself: the pixels come back to within the 16-bit step.
    for (size_t i = 0; i < 640 * 400; i += 997)
        for (int k = 0; k < 3; ++k)
            ASSERT_NEAR(back->data()[i * 4 + 1 + k], px[i * 3 + k] / 65535.0, 1.0 / 65535 + 1e-6);
}

TEST(ImageRoundTrip, JPEGExportCarriesTheRotationStep) {
    ovtest::TempDir dir;
    auto img = OVImage::imageWithURL(CRESTEL_TESTDATA_DIR "/ripple-em1.jpg");
    ASSERT_TRUE(img);
    auto small = img->OVImageConstrainedToSize({320, 320});
    ASSERT_TRUE(small);
    small->setOrientation(6);
    OVImageDestinationOptions options;
    options.compressionQuality = 0.85;
    const std::string out = dir.file("small.jpg");
    ASSERT_TRUE(
        OVImageDestinationWrite(*small->newCGImageForExport(), out, kUTTypeJPEG, &*small->imageProperties(), options));
    auto back = OVImage::imageWithURL(out);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->imageWidth(), 200u);  // turned upright on decoding
    EXPECT_EQ(back->imageHeight(), 320u);
    EXPECT_EQ(back->exifData().iso_speed, 200.0f);
    EXPECT_EQ(back->originalBitsPerComponent(), 8);
}
