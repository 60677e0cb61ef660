// Tests of the RAW path on synthetic DNG files: development upright, the camera record, the shooting record,
// the centred crop, and records whose numbers would hang or poison the development.
#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "engine/OVImage.h"
#include "filters/colortemp.h"
#include "imageio/image_fixtures.h"

using namespace ov;

namespace {

const float* pixel(const OVImage& img, size_t x, size_t y) { return img.data() + (y * img.imageWidth() + x) * 4; }

// Grey 0.25 everywhere but a red block in the sensor's top-left quadrant.
float markedScene(int x, int y, int c) {
    if (x < 32 && y < 20) return c == 0 ? 0.9f : 0.1f;
    return 0.25f;
}

std::string writeDNG(const ovtest::TempDir& dir, const std::string& name, const ovtest::DNGOptions& o) {
    const std::string path = dir.file(name);
    EXPECT_TRUE(ovtest::writeDNG(path, o, markedScene));
    return path;
}

}  // namespace

TEST(RawDecode, DevelopsTheSyntheticDNGUpright) {
    ovtest::TempDir dir;
    // Where the centre (16, 10) of the marked quadrant of the 64 x 40 sensor lands, per orientation.
    struct Case {
        int orientation;
        uint64_t w, h;
        size_t mx, my;
    };
    const Case cases[] = {{1, 64, 40, 16, 10}, {3, 64, 40, 47, 29}, {6, 40, 64, 29, 16}, {8, 40, 64, 10, 47}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.orientation);
        ovtest::DNGOptions o;
        o.orientation = c.orientation;
        auto img = OVImage::imageWithURL(writeDNG(dir, "o" + std::to_string(c.orientation) + ".dng", o));
        ASSERT_TRUE(img);
        EXPECT_TRUE(OVCamDataIsRaw(img->camData()));
        EXPECT_EQ(img->imageWidth(), c.w);
        EXPECT_EQ(img->imageHeight(), c.h);
        EXPECT_TRUE(img->type().empty());
        EXPECT_EQ(img->originalBitsPerComponent(), 16);
        EXPECT_EQ(img->exportDepth(), 16);
        EXPECT_EQ(img->originalAlphaInfo(), 0u);
        EXPECT_FALSE(img->originalColorSpace());
        ASSERT_TRUE(img->colorSpace());
        const float* m = pixel(*img, c.mx, c.my);
        EXPECT_GT(m[1], 0.9f);
        EXPECT_LT(m[2], 0.5f);
        // Elsewhere grey: developed 0.25, stored raised to 1/2.4 (preview mode); lane A 1 stays 1.
        const float* g = pixel(*img, c.w - 1 - c.mx, c.h - 1 - c.my);
        for (int k = 1; k < 4; ++k) EXPECT_NEAR(g[k], std::pow(0.25, 1 / 2.4), 0.01);
        EXPECT_EQ(g[0], 1.0f);
        // A region of it is linear again.
        auto region = img->OVImageFromRect({0, 0, double(c.w), double(c.h)}, {1000, 1000}, false);
        EXPECT_NEAR(pixel(*region, c.w - 1 - c.mx, c.h - 1 - c.my)[2], 0.25, 0.01);
    }
    // The same bytes take the same way.
    ovtest::DNGOptions o;
    const auto bytes = ovtest::readBytes(writeDNG(dir, "bytes.dng", o));
    auto fromData = OVImage::imageWithData(bytes);
    auto fromFile = OVImage::imageWithURL(dir.file("bytes.dng"));
    ASSERT_TRUE(fromData && fromFile);
    EXPECT_TRUE(OVCamDataEqual(fromData->camData(), fromFile->camData()));
    EXPECT_EQ(0, std::memcmp(fromData->data(), fromFile->data(), fromFile->bytesPerRow() * fromFile->imageHeight()));
}

TEST(RawDecode, CameraRecordFromLibRaw) {
    ovtest::TempDir dir;
    struct Case {
        uint32_t white;
        int32_t rgbMax;
    };
    for (const Case& c : {Case{4095, 65520}, Case{16383, 65532}, Case{65535, 65535}, Case{32768, 32768}}) {
        ovtest::DNGOptions o;
        o.whiteLevel = c.white;
        auto img = OVImage::imageWithURL(writeDNG(dir, "w" + std::to_string(c.white) + ".dng", o));
        ASSERT_TRUE(img) << c.white;
        EXPECT_EQ(img->camData().rgbMax, c.rgbMax) << c.white;
    }
    auto img = OVImage::imageWithURL(dir.file("w4095.dng"));
    CamData cam;
    img->getCamData(&cam);
    img->getCamData(nullptr);  // nothing happens
    EXPECT_EQ(cam.colors, 3);
    // The colour matrix of the file is XYZ to linear sRGB, so the camera's colour is sRGB: both matrices are
    // the identity in rows 0 to 2, row 3 stays zero, and the daylight multipliers are 1.
    for (int r = 0; r < 4; ++r)
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(cam.rgb_cam[r][k], r == k ? 1.0 : 0.0, 2e-3);
            EXPECT_NEAR(cam.cam_rgb[r][k], r == k ? 1.0 : 0.0, 2e-3);
            if (r == 3) {
                EXPECT_EQ(cam.cam_xyz[r][k], 0.0);
            }
        }
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(cam.pre_mul[k], 1.0f, 2e-3);
    // As shot neutral (0.5, 1, 0.8): camera multipliers (2, 1, 1.25), camera white (0.5, 1, 0.8).
    double kelvin = 0, green = 0;
    const double white[3] = {0.5, 1.0, 0.8};
    RGB_to_Temperature(white, &kelvin, &green);
    EXPECT_NEAR(cam.default_temperature, kelvin, 5.0);
    EXPECT_NEAR(cam.default_green, green, 2e-3);
    // resetCamData makes it an ordinary image.
    img->resetCamData();
    EXPECT_FALSE(OVCamDataIsRaw(img->camData()));
}

TEST(RawDecode, RecordOnlyFillsShootingFieldsTheMetadataLeftZero) {
    ovtest::TempDir dir;
    const std::string path = writeDNG(dir, "a.dng", {});
    libraw_data_t* rec = RawLoader::loadDataFromPath(path);
    ASSERT_TRUE(rec);
    rec->other.iso_speed = 800;
    rec->other.shutter = 0.01f;
    rec->other.aperture = 5.6f;
    rec->other.focal_len = 0;
    OVImage img;
    img.setExifData({100, 0, 0, 24});
    ASSERT_TRUE(img.initWithLibrawData(rec, {0, 0}));
    libraw_close(rec);
    const ExifData e = img.exifData();
    EXPECT_EQ(e.iso_speed, 100.0f);
    EXPECT_EQ(e.shutter, 0.01f);
    EXPECT_EQ(e.FNumber, 5.6f);
    EXPECT_EQ(e.focal_len, 24.0f);
}

TEST(RawDecode, CropFollowsTheMetadataSizeOnlyWhenItFits) {
    ovtest::TempDir dir;
    ovtest::DNGOptions turned;
    turned.orientation = 6;
    const std::string plain = writeDNG(dir, "plain.dng", {});
    const std::string rotated = writeDNG(dir, "rotated.dng", turned);
    struct Case {
        const char* name;
        const std::string* path;
        OVSize size;
        uint64_t w, h;
    };
    const Case cases[] = {
        {"no size: no crop", &plain, {0, 0}, 64, 40},
        {"centred crop", &plain, {60, 36}, 60, 36},
        {"larger than the frame: no crop", &plain, {80, 50}, 64, 40},
        {"one side larger: no crop", &plain, {60, 50}, 64, 40},
        {"upright size of a turned frame", &rotated, {36, 60}, 36, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        libraw_data_t* rec = RawLoader::loadDataFromPath(*c.path);
        ASSERT_TRUE(rec);
        OVImage img;
        ASSERT_TRUE(img.initWithLibrawData(rec, c.size));
        libraw_close(rec);
        EXPECT_EQ(img.imageWidth(), c.w);
        EXPECT_EQ(img.imageHeight(), c.h);
    }
}

TEST(RawDecode, HostileRecordNumbersNeitherHangNorPoison) {
    ovtest::TempDir dir;
    const std::string path = writeDNG(dir, "a.dng", {});
    // A white level of 0 would double forever: it counts as full scale.
    {
        libraw_data_t* rec = RawLoader::loadDataFromPath(path);
        ASSERT_TRUE(rec);
        rec->color.maximum = 0;
        OVImage img;
        ASSERT_TRUE(img.initWithLibrawData(rec, {0, 0}));
        libraw_close(rec);
        EXPECT_EQ(img.camData().rgbMax, 65535);
    }
    // A camera multiplier of 0 counts as 1 and stays 1 in the record.
    {
        libraw_data_t* rec = RawLoader::loadDataFromPath(path);
        ASSERT_TRUE(rec);
        rec->color.cam_mul[0] = 0;
        OVImage img;
        ASSERT_TRUE(img.initWithLibrawData(rec, {0, 0}));
        libraw_close(rec);
        double kelvin = 0, green = 0;
        const double white[3] = {1.0, 1.0, 0.8};
        RGB_to_Temperature(white, &kelvin, &green);
        EXPECT_NEAR(img.camData().default_temperature, kelvin, 5.0);
        EXPECT_TRUE(std::isfinite(img.camData().default_green));
    }
    // As-shot neutral of zeros (camera multipliers 0) and a zero colour matrix still develop with finite numbers.
    ovtest::DNGOptions zero;
    zero.asShotNeutral[0] = zero.asShotNeutral[1] = zero.asShotNeutral[2] = 0;
    for (float& m : zero.colorMatrix) m = 0;
    auto img = OVImage::imageWithURL(writeDNG(dir, "zero.dng", zero));
    ASSERT_TRUE(img);
    EXPECT_TRUE(std::isfinite(img->camData().default_temperature));
    EXPECT_TRUE(std::isfinite(img->camData().default_green));
    for (int k = 0; k < 4; ++k) EXPECT_TRUE(std::isfinite(img->camData().pre_mul[k]) && img->camData().pre_mul[k] >= 0);
    // Not a RAW file at all: the loader refuses.
    ovtest::writeBytes(dir.file("junk.dng"), std::vector<uint8_t>(2000, 0x4D));
    EXPECT_FALSE(RawLoader::loadDataFromPath(dir.file("junk.dng")));
    EXPECT_FALSE(RawLoader::loadDataFromData(std::vector<uint8_t>(2000, 0x4D)));
    EXPECT_FALSE(RawLoader::loadDataFromPath(dir.file("missing.dng")));
}

TEST(Pseudoinverse, HandCheckedMatrices) {
    struct Case {
        const char* name;
        double in[4][3];
        int size;
        double expected[4][3];
    };
    const Case cases[] = {
        {"identity", {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0, 0, 0}}, 3, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {7, 7, 7}}},
        {"diagonal",
         {{2, 0, 0}, {0, 4, 0}, {0, 0, 5}, {9, 9, 9}},
         3,
         {{0.5, 0, 0}, {0, 0.25, 0}, {0, 0, 0.2}, {7, 7, 7}}},
        // A square invertible matrix gives the transpose of its inverse; row 3 takes no part.
        {"general",
         {{2, 1, 0}, {0, 1, 0}, {1, 0, 1}, {5, 5, 5}},
         3,
         {{0.5, 0, -0.5}, {-0.5, 1, 0.5}, {0, 0, 1}, {7, 7, 7}}},
        // Four rows: the left pseudo-inverse of [[1,0,0],[0,1,0],[0,0,1],[1,1,1]].
        {"four rows",
         {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}},
         4,
         {{0.75, -0.25, -0.25}, {-0.25, 0.75, -0.25}, {-0.25, -0.25, 0.75}, {0.25, 0.25, 0.25}}},
    };
    for (const Case& c : cases) {
        double out[4][3];
        for (auto& row : out)
            for (double& v : row) v = 7;
        pseudoinverse(c.in, out, c.size);
        for (int r = 0; r < 4; ++r)
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(out[r][k], c.expected[r][k], 1e-12) << c.name << " " << r << "," << k;
    }
}
