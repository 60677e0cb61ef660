// A program linked with the image library bound late: exporting a TIFF never loads that library.
#include <gtest/gtest.h>
#include <tiffio.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "engine/OVImageExport.h"
#include "engine/engine_fixtures.h"
#include "imageio/OVColorSpace.h"
#include "imageio/OVTypeIdentifiers.h"

namespace {

using namespace ov;

// Whether the image library itself (not its small utility library, an ordinary dependency) is mapped.
bool imageLibraryLoaded() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find("/libOpenImageIO.so") != std::string::npos) return true;
    return false;
}

struct TiffHeader {
    uint32_t width = 0, height = 0;
    uint16_t samples = 0, bits = 0;
    bool hasProfile = false;
};

TiffHeader readHeader(const std::string& path) {
    TiffHeader h;
    TIFF* tiff = TIFFOpen(path.c_str(), "r");
    if (!tiff) return h;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &h.width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &h.height);
    TIFFGetField(tiff, TIFFTAG_SAMPLESPERPIXEL, &h.samples);
    TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, &h.bits);
    uint32_t count = 0;
    void* data = nullptr;
    h.hasProfile = TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &count, &data) && count > 0;
    TIFFClose(tiff);
    return h;
}

// Every TIFF export (its type from the name or given, each depth, compressed or not, with metadata and a profile)
// is written, checked and read back without the image library; the first type only the image library writes
// loads it, which shows the check sees it.
TEST(LateImageLibrary, ATiffExportNeverLoadsTheImageLibrary) {
    ASSERT_FALSE(imageLibraryLoaded()) << "the program was not linked with the image library bound late";
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("late-image-library-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    OVImageRef image = enginetest::makeRamp(96, 64);
    image->setColorSpace(OVColorSpace::createSRGB());
    image->setImageProperties(
        OVImageProperties{{kCGImagePropertyTIFFDictionary, OVImageProperties{{kCGImagePropertyTIFFMake, "Maker"}}}});
    struct Case {
        const char* name;
        const char* type;
        int depth;
        int compression;
    };
    const Case cases[] = {
        {"a.tif", "", 8, 0},           {"b.tiff", "", 16, 5}, {"c.tif", "", 32, 8},
        {"d.tif", kUTTypeTIFF, 16, 0}, {"e.tif", "", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OVExportOptions options;
        options.typeIdentifier = c.type;
        options.depth = c.depth;
        options.tiffCompression = c.compression;
        OVError error;
        const std::string path = (dir / c.name).string();
        ASSERT_TRUE(OVExportImage(*image, path, options, &error)) << error.localizedDescription;
        const TiffHeader h = readHeader(path);
        EXPECT_EQ(h.width, 96u);
        EXPECT_EQ(h.height, 64u);
        EXPECT_GE(h.samples, 3);
        if (c.depth) {
            EXPECT_EQ(h.bits, c.depth);
        }
        EXPECT_TRUE(h.hasProfile);
        EXPECT_FALSE(imageLibraryLoaded());
    }
    EXPECT_EQ(OVExportTypeForPath((dir / "x.tif").string(), nullptr), kUTTypeTIFF);
    EXPECT_TRUE(OVTypeCanBeWritten(kUTTypeTIFF));
    EXPECT_FALSE(imageLibraryLoaded());

    OVError error;
    ASSERT_TRUE(OVExportImage(*image, (dir / "f.png").string(), {}, &error)) << error.localizedDescription;
    EXPECT_TRUE(imageLibraryLoaded());
    std::filesystem::remove_all(dir);
}

}  // namespace
