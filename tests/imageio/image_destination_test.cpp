// Tests of encoding platform images to files: depth, alpha position, metadata, profile, options, atomic writes,
// JPEG and PNG streamed into the file as the whole-file path makes them.
#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include "foundation/OVFileWriting.h"
#include "foundation/file_limit.h"
#include "imageio/OVImageDestination.h"
#include "imageio/OVImageDestinationFaults.h"
#include "imageio/OVImageMetadata.h"
#include "imageio/OVImageSource.h"
#include "imageio/OVTypeIdentifiers.h"
#include "imageio/image_fixtures.h"
#include "imageio/metadata_fixtures.h"

using namespace ov;

namespace {

// A w x h image with components cpp of bpc bits; colour sample k of pixel p is (p * 3 + k) / (3 w h) of full
// scale, alpha full scale.
OVCGImageRef makeImage(size_t w, size_t h, size_t bpc, size_t cpp, uint32_t alphaInfo) {
    // Rows are packed with no padding: 7 pixels of 4 components at 16 bits take 7 * 4 * 16 / 8 =
    // 56 bytes. Tests that find sample k of pixel p at (p * cpp + k) rely on this, as they never
    // look at bytesPerRow.
    const size_t rowBytes = w * cpp * bpc / 8;
    OVAlignedPtr<uint8_t> buf = OVAlignedAlloc<uint8_t>(rowBytes * h);
    // True when the component beside the colours comes before them. Skipped components count too,
    // since they take up the same place as alpha.
    const bool first = alphaInfo == kCGImageAlphaFirst || alphaInfo == kCGImageAlphaPremultipliedFirst ||
                       alphaInfo == kCGImageAlphaNoneSkipFirst;
    for (size_t p = 0; p < w * h; ++p)
        for (size_t k = 0; k < cpp; ++k) {
            // Only four-component pixels have an alpha or a skipped component, and both are filled
            // with full scale here. With alpha at 1.0, premultiplied and straight colours are the
            // same numbers, so one expected value serves both kinds.
            const bool isAlpha = cpp == 4 && (first ? k == 0 : k == 3);
            // In an alpha-first pixel, components 1 to 3 hold colours 0 to 2. For component 0 the
            // unsigned subtraction wraps round, but the result is not used, because isAlpha then
            // chooses 1.0.
            const size_t colour = first && cpp == 4 ? k - 1 : k;
            // The divisor is one more than the largest numerator, so colours stay below full
            // scale. In a 7 x 5 image the last sample is (34 * 3 + 2) / 105 = 104 / 105.
            const double v = isAlpha ? 1.0 : double(p * 3 + colour) / double(3 * w * h);
            const size_t i = p * cpp + k;
            // The conversions to integers cut off the fraction: 1 / 105 of 255 is 2.43 and is
            // stored as 2. A stored sample can therefore lie almost one step below the ideal
            // value, which the reading tests must allow for.
            if (bpc == 8) buf[i] = uint8_t(v * 255);
            if (bpc == 16) reinterpret_cast<uint16_t*>(buf.get())[i] = uint16_t(v * 65535);
            if (bpc == 32) reinterpret_cast<float*>(buf.get())[i] = float(v);
        }
    // The 16-bit and float samples were stored through native pointers, so these flags describe
    // them on a little-endian machine. 8-bit samples have no byte order and get no flag.
    uint32_t info = alphaInfo | (bpc == 16 ? uint32_t(kCGBitmapByteOrder16Little) : 0u) |
                    (bpc == 32 ? uint32_t(kCGBitmapByteOrder32Little | kCGBitmapFloatComponents) : 0u);
    // The image takes over the buffer; buf is empty after the move.
    return OVCGImageCreate(w, h, bpc, bpc * cpp, rowBytes, OVColorSpace::createSRGB(), info, std::move(buf));
}

std::vector<std::string> dirEntries(const std::string& dir) {
    // directory_iterator gives names in no fixed order, so they are sorted before a test compares
    // them with a literal list. It leaves out only the "." and ".." entries, so a temporary file
    // left behind shows up whatever its name.
    std::vector<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// Each case writes the same 7 x 5 gradient in another layout, then checks the file's channel
// count, sample type and pixel values. The colours are expected in the same order wherever the
// source keeps its alpha.
TEST(ImageDestination, KeepsDepthAndPutsAlphaLast) {
    // bpc, cpp and alpha describe the image in memory, the expect fields what the file must hold.
    // lossless chooses how closely the samples have to match.
    struct Case {
        const char* file;
        const char* type;
        size_t bpc, cpp;
        uint32_t alpha;
        int expectChannels;
        OIIO::TypeDesc expectType;
        bool lossless;
    };
    // The file has fewer channels than the image in two situations: a skipped component is dropped
    // (e.png), and JPEG has no place for alpha (f.jpg). g.jpg also goes from 16 bits down to 8,
    // the depth JPEG is written with.
    const Case cases[] = {
        {"a.tif", kUTTypeTIFF, 16, 3, kCGImageAlphaNone, 3, OIIO::TypeDesc::UINT16, true},
        {"b.tif", kUTTypeTIFF, 16, 4, kCGImageAlphaFirst, 4, OIIO::TypeDesc::UINT16, true},
        {"c.tif", kUTTypeTIFF, 32, 3, kCGImageAlphaNone, 3, OIIO::TypeDesc::FLOAT, true},
        {"d.png", kUTTypePNG, 8, 4, kCGImageAlphaLast, 4, OIIO::TypeDesc::UINT8, true},
        {"e.png", kUTTypePNG, 16, 4, kCGImageAlphaNoneSkipFirst, 3, OIIO::TypeDesc::UINT16, true},
        {"f.jpg", kUTTypeJPEG, 8, 4, kCGImageAlphaPremultipliedLast, 3, OIIO::TypeDesc::UINT8, false},
        {"g.jpg", kUTTypeJPEG, 16, 3, kCGImageAlphaNone, 3, OIIO::TypeDesc::UINT8, false},
    };
    ovtest::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        auto img = makeImage(7, 5, c.bpc, c.cpp, c.alpha);
        ASSERT_TRUE(img);
        OVError error;
        ASSERT_TRUE(OVImageDestinationWrite(*img, dir.file(c.file), c.type, nullptr, {}, &error))
            << error.localizedDescription;
        // Opening the file with OpenImageIO shows the channel count and sample type that are
        // really stored, apart from anything OVImageSource might make of them.
        auto in = OIIO::ImageInput::open(dir.file(c.file));
        ASSERT_TRUE(in);
        const OIIO::ImageSpec& spec = in->spec();
        EXPECT_EQ(spec.nchannels, c.expectChannels);
        EXPECT_EQ(spec.format, c.expectType);
        std::vector<float> px(7 * 5 * spec.nchannels);
        // Asking for FLOAT makes the reader scale integer samples to the range 0 to 1, so files of
        // 8, 16 and 32 bits can be held against the same expected fractions.
        ASSERT_TRUE(in->read_image(0, 0, 0, spec.nchannels, OIIO::TypeDesc::FLOAT, px.data()));
        // Lossless files may be off by one step of the source depth, because makeImage cuts off
        // fractions; the extra 1e-6 covers float rounding. Float images use the 16-bit step. JPEG
        // loses detail by design and gets 0.06, about 15 levels of 255.
        const double tol = c.lossless ? (c.bpc == 8 ? 1.0 / 255 : 1.0 / 65535) + 1e-6 : 0.06;
        for (size_t p = 0; p < 35; ++p) {
            // 105 is 3 * 7 * 5, the divisor makeImage used. Channel 1 of pixel 2 must come back
            // near 7 / 105 = 0.067; alpha moved to the wrong end would shift the colours and fail
            // here.
            for (int k = 0; k < 3; ++k)
                ASSERT_NEAR(px[p * spec.nchannels + k], double(p * 3 + k) / 105.0, tol) << "pixel " << p;
            // Alpha can be compared exactly: the largest integer of either depth scales to exactly
            // 1.0.
            if (spec.nchannels == 4) {
                ASSERT_EQ(px[p * 4 + 3], 1.0f);
            }
        }
    }
}

TEST(ImageDestination, WritesMetadataAndProfile) {
    // The ISO speed is given as an array, the form the EXIF dictionary uses for it, and is
    // expected back as an array below.
    OVImageProperties exif{{kCGImagePropertyExifExposureTime, 0.004},
                           {kCGImagePropertyExifFNumber, 2.8},
                           {kCGImagePropertyExifFocalLength, 35.0},
                           {kCGImagePropertyExifISOSpeedRatings, OVPropertyArray{int64_t(400)}}};
    OVImageProperties tiff{{kCGImagePropertyTIFFMake, "Maker"},
                           {kCGImagePropertyTIFFModel, "Model 1"},
                           {kCGImagePropertyTIFFSoftware, "Crestel 1.0"}};
    // The orientation stands at the top level, outside the EXIF and TIFF dictionaries, and is read
    // back from the same place.
    OVImageProperties props{{kCGImagePropertyOrientation, int64_t(6)},
                            {kCGImagePropertyExifDictionary, exif},
                            {kCGImagePropertyTIFFDictionary, tiff}};
    ovtest::TempDir dir;
    for (const char* type : {kUTTypeTIFF, kUTTypeJPEG}) {
        SCOPED_TRACE(type);
        const std::string path = dir.file(std::string("m.") + OVPreferredExtensionForType(type));
        auto img = makeImage(4, 3, 8, 3, kCGImageAlphaNone);
        OVError error;
        ASSERT_TRUE(OVImageDestinationWrite(*img, path, type, &props, {}, &error)) << error.localizedDescription;
        auto back = OVImageSource::createWithURL(path)->copyPropertiesAtIndex(0);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->number(kCGImagePropertyOrientation), 6);
        const OVImageProperties* e = back->dictionary(kCGImagePropertyExifDictionary);
        const OVImageProperties* t = back->dictionary(kCGImagePropertyTIFFDictionary);
        ASSERT_TRUE(e && t);
        // EXIF stores these three as fractions of two integers, so they are compared with a small
        // tolerance and not for equality.
        EXPECT_NEAR(e->number(kCGImagePropertyExifExposureTime), 0.004, 1e-6);
        EXPECT_NEAR(e->number(kCGImagePropertyExifFNumber), 2.8, 1e-6);
        EXPECT_NEAR(e->number(kCGImagePropertyExifFocalLength), 35.0, 1e-6);
        // The array must exist before its last element is read on the next line.
        ASSERT_TRUE(e->get(kCGImagePropertyExifISOSpeedRatings) &&
                    e->get(kCGImagePropertyExifISOSpeedRatings)->array());
        EXPECT_EQ(e->get(kCGImagePropertyExifISOSpeedRatings)->array()->back().integerValue(), 400);
        for (const char* key : {kCGImagePropertyTIFFMake, kCGImagePropertyTIFFModel, kCGImagePropertyTIFFSoftware})
            EXPECT_EQ(*t->get(key)->string(), *tiff.get(key)->string());
        auto decoded = OVImageSource::createWithURL(path)->createImageAtIndex(0);
        ASSERT_TRUE(decoded && decoded->colorSpace);
        // The written options are the defaults, so this also pins down that the colour profile is
        // embedded unless the caller says otherwise. The whole profile is compared, not just its
        // name.
        EXPECT_EQ(decoded->colorSpace->iccProfile(), img->colorSpace->iccProfile());
    }
}

// The same picture is written several times with one option changed each time, so a difference
// between the files can only come from that option.
TEST(ImageDestination, QualityAndCompressionOptionsApply) {
    ovtest::TempDir dir;
    const size_t w = 64, h = 64;
    OVAlignedPtr<uint8_t> buf = OVAlignedAlloc<uint8_t>(w * h * 3);
    uint32_t s = 1;
    // A simple generator with a fixed seed gives the same noise on each run; unsigned overflow
    // wraps by definition. The top byte of each state is kept, as the low bits of such a generator
    // repeat quickly. The first byte is 1103527590 >> 24 = 65.
    for (size_t i = 0; i < w * h * 3; ++i) buf[i] = uint8_t((s = s * 1103515245 + 12345) >> 24);
    // Bitmap info 0 means no alpha and the default byte order, which fits 24-bit pixels.
    auto img = OVCGImageCreate(w, h, 8, 24, w * 3, OVColorSpace::createSRGB(), 0, std::move(buf));
    OVImageDestinationOptions low, high, lzw, zip;
    low.compressionQuality = 0.2;
    high.compressionQuality = 0.95;
    // The option takes the numbers of the TIFF Compression tag: 5 is LZW and 8 is Deflate, which
    // OpenImageIO reports as "lzw" and "zip".
    lzw.tiffCompression = 5;
    zip.tiffCompression = 8;
    ASSERT_TRUE(OVImageDestinationWrite(*img, dir.file("low.jpg"), kUTTypeJPEG, nullptr, low));
    ASSERT_TRUE(OVImageDestinationWrite(*img, dir.file("high.jpg"), kUTTypeJPEG, nullptr, high));
    // Noise is costly for JPEG to keep, so the quality setting shows plainly in the size of the
    // file.
    EXPECT_LT(std::filesystem::file_size(dir.file("low.jpg")), std::filesystem::file_size(dir.file("high.jpg")));
    ASSERT_TRUE(OVImageDestinationWrite(*img, dir.file("none.tif"), kUTTypeTIFF, nullptr, {}));
    ASSERT_TRUE(OVImageDestinationWrite(*img, dir.file("zip.tif"), kUTTypeTIFF, nullptr, zip));
    ASSERT_TRUE(OVImageDestinationWrite(*img, dir.file("lzw.tif"), kUTTypeTIFF, nullptr, lzw));
    // A file that does not open gives "?", which equals none of the expected names, so the test
    // fails at the comparison and does not go through a null reader.
    auto compression = [&](const char* f) {
        auto in = OIIO::ImageInput::open(dir.file(f));
        return in ? std::string(in->spec().get_string_attribute("compression")) : std::string("?");
    };
    // Default options leave a TIFF uncompressed.
    EXPECT_EQ(compression("none.tif"), "none");
    EXPECT_EQ(compression("zip.tif"), "zip");
    EXPECT_EQ(compression("lzw.tif"), "lzw");
}

// Small TIFFs are where the metadata writer rewrites the tags in place; every compression and depth must still
// come back pixel for pixel with the metadata on.
TEST(ImageDestination, CompressedTiffsWithMetadataReadBackExactly) {
    ovtest::TempDir dir;
    OVImageProperties withSoftware, tiff, withCompression, compressionOnly;
    tiff.set(kCGImagePropertyTIFFSoftware, std::string("Crestel DW"));
    withSoftware.set(kCGImagePropertyTIFFDictionary, tiff);
    // The dictionary claims LZW while the options below ask for 0, 5 and 8. If this entry reached
    // the file's tags in the rounds with 0 or 8, a reader would unpack the strips by the wrong
    // method, and the pixel comparison would fail.
    compressionOnly.set(kCGImagePropertyTIFFCompression, int64_t(5));
    withCompression.set(kCGImagePropertyTIFFDictionary, compressionOnly);
    for (const size_t bpc : {size_t(8), size_t(16)})
        for (const int compression : {0, 5, 8}) {
            // The sizes run from 105 bytes of pixels (7 x 5 at 8 bits) to 1.8 MB (640 x 480 at 16
            // bits), so the tags are rewritten in very small files as well as in larger ones.
            for (const auto& [w, h] : {std::pair<size_t, size_t>{64, 48}, {7, 5}, {640, 480}})
                for (const OVImageProperties* props : {&withSoftware, &withCompression}) {
                    SCOPED_TRACE(std::to_string(bpc) + " bits, compression " + std::to_string(compression) + ", " +
                                 std::to_string(w) + "x" + std::to_string(h));
                    // makeImage supplies the layout only; the loop after it overwrites the whole
                    // buffer in place. That needs rows without padding, as the loop counts w * h *
                    // 3 * bpc / 8 bytes in one run.
                    auto img = makeImage(w, h, bpc, 3, kCGImageAlphaNone);
                    // Noise, so that the compressed strips are not tiny
                    for (size_t i = 0; i < w * h * 3 * bpc / 8; ++i) img->data[i] = uint8_t((i * 977) >> 3);
                    OVImageDestinationOptions options;
                    options.tiffCompression = compression;
                    // The rounds share one file name, so each write after the first also replaces
                    // an existing TIFF.
                    const std::string path = dir.file("c.tif");
                    OVError error;
                    ASSERT_TRUE(OVImageDestinationWrite(*img, path, kUTTypeTIFF, props, options, &error))
                        << error.localizedDescription;
                    auto in = OIIO::ImageInput::open(path);
                    ASSERT_TRUE(in);
                    // Only one of the two property sets has a Software entry; comparing the
                    // pointers tells which one this round uses.
                    if (props == &withSoftware) {
                        EXPECT_EQ(in->spec().get_string_attribute("Software"), "Crestel DW");
                    }
                    // The samples are read in the depth they were written with. No conversion
                    // takes place, so the bytes can be compared directly with the image's own.
                    const OIIO::TypeDesc type = bpc == 16 ? OIIO::TypeDesc::UINT16 : OIIO::TypeDesc::UINT8;
                    std::vector<uint8_t> back(w * h * 3 * bpc / 8);
                    ASSERT_TRUE(in->read_image(0, 0, 0, 3, type, back.data()));
                    EXPECT_TRUE(std::equal(back.begin(), back.end(), img->data.get()));
                }
        }
}

// The failing writes run one after another in the same folder, and its contents are checked after
// the last of them. A successful write to the same target then shows what replacing it changes and
// what it keeps.
TEST(ImageDestination, FailedWritesLeaveNoDamagedOrStrayFiles) {
    ovtest::TempDir dir;
    auto img = makeImage(4, 3, 8, 3, kCGImageAlphaNone);
    const std::string target = dir.file("keep.jpg");
    // Four bytes that are no JPEG stand for the earlier file, so a change to it cannot go
    // unnoticed. The mode it gets next, 0640, differs from the 0644 a new file commonly has, which
    // lets the last checks see whether the mode was carried over.
    ovtest::writeBytes(target, {1, 2, 3, 4});
    ::chmod(target.c_str(), 0640);
    std::filesystem::create_directory(dir.file("folder.png"));
    struct Case {
        std::string path;
        const char* type;
    };
    const Case failing[] = {
        {target, kUTTypeDNG},  // a type that cannot be written
        {target, "public.nonsense"},  // an unknown type
        {dir.file("folder.png"), kUTTypePNG},  // the name of an existing folder
        {dir.file("no/such/dir/x.png"), kUTTypePNG},  // a missing folder
        {target + "/x.png", kUTTypePNG},  // a folder that is a file (ENOTDIR)
        {target + "/x.jpg", kUTTypeJPEG},
        {target + "/x.tif", kUTTypeTIFF},
    };
    for (const Case& c : failing) {
        OVError error;
        EXPECT_FALSE(OVImageDestinationWrite(*img, c.path, c.type, nullptr, {}, &error)) << c.path;
        // A failure must come with a message as well as the false result, whichever step it
        // happened in.
        EXPECT_FALSE(error.localizedDescription.empty());
    }
    EXPECT_EQ(ovtest::readBytes(target), (std::vector<uint8_t>{1, 2, 3, 4}));
    // The listing would also show a temporary file that a failed write had left next to its
    // target.
    EXPECT_EQ(dirEntries(dir.path()), (std::vector<std::string>{"folder.png", "keep.jpg"}));
    // A successful write replaces the file whole and keeps its permissions.
    ASSERT_TRUE(OVImageDestinationWrite(*img, target, kUTTypeJPEG, nullptr, {}));
    EXPECT_TRUE(OVImageSource::createWithURL(target)->createImageAtIndex(0));
    struct stat st;
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The mask removes the file type bits that st_mode holds beside the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(dirEntries(dir.path()), (std::vector<std::string>{"folder.png", "keep.jpg"}));
}

namespace {

// A noise picture: it compresses badly, so every format's file is many times larger than a few kilobytes.
OVCGImageRef noiseImage(size_t w, size_t h, size_t bpc) {
    // The layout is three components without padding, so the tests can treat the image as one run
    // of bytes. For 256 x 256 at 8 bits that is 196608 bytes.
    const size_t rowBytes = w * 3 * bpc / 8;
    OVAlignedPtr<uint8_t> buf = OVAlignedAlloc<uint8_t>(rowBytes * h);
    uint32_t s = 7;
    // Filling byte by byte makes both halves of a 16-bit sample random, so neither half compresses
    // well. The fixed seed makes two calls with the same size and depth give the same picture.
    for (size_t i = 0; i < rowBytes * h; ++i) buf[i] = uint8_t((s = s * 1103515245 + 12345) >> 24);
    return OVCGImageCreate(w, h, bpc, bpc * 3, rowBytes, OVColorSpace::createSRGB(),
                           bpc == 16 ? uint32_t(kCGBitmapByteOrder16Little) : 0u, std::move(buf));
}

}  // namespace

TEST(ImageDestination, EveryOfferedTypeWritesAFileThatReadsBack) {
    // The loop below runs over the list the library itself offers, so a type added to that list is
    // tested here without a change to this test.
    const std::vector<std::string>& types = OVWritableTypeIdentifiers();
    // The everyday types, and JPEG 2000, whose encoder writes nothing unless told the kind of file by its name.
    for (const char* expected : {kUTTypeJPEG, kUTTypeTIFF, kUTTypePNG, kUTTypeJPEG2000})
        EXPECT_NE(std::find(types.begin(), types.end(), expected), types.end()) << expected;
    // In the type table's order, TIFF (written by our own encoder, without a try) in its place among the others.
    std::vector<std::string> inTableOrder;
    // Keeping only the offered types while walking the table gives them in table order. The
    // comparison after it then also fails for an offered type that is missing from the table or is
    // listed more often than the table has it.
    for (const OVTypeIdentifierInfo& t : OVTypeIdentifierTable())
        if (std::find(types.begin(), types.end(), t.identifier) != types.end()) inTableOrder.push_back(t.identifier);
    EXPECT_EQ(types, inTableOrder);
    ovtest::TempDir dir;
    for (const std::string& type : types) {
        // Each type gets both depths, including those such as JPEG whose files are written with 8
        // bits, so a conversion on the way out is covered too.
        for (size_t bpc : {8, 16}) {
            SCOPED_TRACE(type + " " + std::to_string(bpc));
            EXPECT_TRUE(OVTypeCanBeWritten(type));
            const std::string path = dir.file("out" + std::to_string(bpc) + "." + OVPreferredExtensionForType(type));
            OVError error;
            // The image is a temporary, which lives until the end of the full expression, so the
            // reference taken from it stays valid during the call.
            ASSERT_TRUE(OVImageDestinationWrite(*noiseImage(64, 40, bpc), path, type, nullptr, {}, &error))
                << error.localizedDescription;
            auto source = OVImageSource::createWithURL(path);
            ASSERT_TRUE(source);
            auto back = source->createImageAtIndex(0);
            ASSERT_TRUE(back);
            EXPECT_EQ(back->width, 64u);
            EXPECT_EQ(back->height, 40u);
        }
    }
    EXPECT_FALSE(OVTypeCanBeWritten(kUTTypeDNG));
    EXPECT_FALSE(OVTypeCanBeWritten("public.nonsense"));
}

// A disk that fills up: every format's failed write is an error, leaves the earlier file as it was and no other
// file behind, and the process goes on.
TEST(ImageDestination, AWriteThatRunsOutOfSpaceIsAnErrorForEveryFormat) {
    ovtest::TempDir dir;
    // The picture holds 196608 bytes of noise against a limit of 4096, so even the strongly
    // compressing formats run into the limit.
    const auto img = noiseImage(256, 256, 8);
    for (const std::string& type : OVWritableTypeIdentifiers()) {
        SCOPED_TRACE(type);
        const std::string target = dir.file("photo." + OVPreferredExtensionForType(type));
        ovtest::writeBytes(target, {1, 2, 3});
        OVError error;
        // Declared outside the block so the result outlives the limit. The limit covers the write
        // alone: the earlier file is made before it, and the checks, which may write output of
        // their own, run after it has ended.
        bool written;
        {
            ovtest::ScopedFileSizeLimit limit(4096);
            written = OVImageDestinationWrite(*img, target, type, nullptr, {}, &error);
        }
        EXPECT_FALSE(written);
        // Beyond the process's file size limit the system refuses a write with EFBIG, not ENOSPC.
        // The message must contain the system's text for that code, so an error made up later on
        // the way would not pass.
        EXPECT_NE(error.localizedDescription.find(strerror(EFBIG)), std::string::npos) << error.localizedDescription;
        EXPECT_EQ(ovtest::readBytes(target), (std::vector<uint8_t>{1, 2, 3}));
        EXPECT_EQ(dirEntries(dir.path()), std::vector<std::string>{"photo." + OVPreferredExtensionForType(type)});
        // The next type uses another extension, and the listing above expects exactly one file in
        // the folder.
        std::filesystem::remove(target);
    }
}

TEST(ImageDestination, ATypeThatCannotBeWrittenIsRefusedWithTheWritableTypes) {
    ovtest::TempDir dir;
    OVError error;
    // The type is refused with a message that names what can be written instead, each entry with
    // its extension. The empty folder at the end shows that no file was started.
    EXPECT_FALSE(OVImageDestinationWrite(*noiseImage(4, 4, 8), dir.file("x.cr2"), "com.canon.cr2-raw-image", nullptr,
                                         {}, &error));
    EXPECT_NE(error.localizedDescription.find("JPEG image (.jpg)"), std::string::npos) << error.localizedDescription;
    EXPECT_NE(error.localizedDescription.find("PNG image (.png)"), std::string::npos);
    EXPECT_TRUE(dirEntries(dir.path()).empty());
}

// Two forms of the call are compared: one borrows the image and one takes over the caller's
// reference. They must write the same bytes, and after the second the pixels must be freed.
TEST(ImageDestination, TakingTheImageWritesTheSameFileAndLetsThePixelsGo) {
    const OVImageProperties props{{kCGImagePropertyOrientation, int64_t(3)},
                                  {kCGImagePropertyTIFFDictionary,
                                   OVImageProperties{{kCGImagePropertyTIFFMake, "Maker"}}}};
    ovtest::TempDir dir;
    for (const char* type : {kUTTypeTIFF, kUTTypeJPEG, kUTTypePNG}) {
        SCOPED_TRACE(type);
        const std::string ext = OVPreferredExtensionForType(type);
        // JPEG gets an 8-bit source and the others 16 bits. Wrapping the constant in std::string
        // compares the text, where two const char pointers would compare addresses.
        auto kept = makeImage(9, 7, type == std::string(kUTTypeJPEG) ? 8 : 16, 3, kCGImageAlphaNone);
        OVError error;
        ASSERT_TRUE(OVImageDestinationWrite(*kept, dir.file("kept." + ext), type, &props, {}, &error))
            << error.localizedDescription;
        // makeImage is deterministic, so this second image has the same pixels as the first and
        // the two files can be compared byte for byte.
        OVCGImageRef given = makeImage(9, 7, kept->bitsPerComponent, 3, kCGImageAlphaNone);
        // A weak pointer watches the image without keeping it alive. It expires only when the last
        // strong reference is gone, so given has to be moved into the call; a copy would leave the
        // caller holding the pixels.
        std::weak_ptr<const OVCGImage> watch = given;
        ASSERT_TRUE(OVImageDestinationWrite(std::move(given), dir.file("given." + ext), type, &props, {}, &error))
            << error.localizedDescription;
        EXPECT_TRUE(watch.expired());
        EXPECT_EQ(ovtest::readBytes(dir.file("given." + ext)), ovtest::readBytes(dir.file("kept." + ext)));
    }
    OVError error;
    // A null image is reported as an error, and no file is created for it.
    EXPECT_FALSE(OVImageDestinationWrite(OVCGImageRef(), dir.file("none.tif"), kUTTypeTIFF, nullptr, {}, &error));
    EXPECT_NE(error.localizedDescription, "");
    EXPECT_FALSE(std::filesystem::exists(dir.file("none.tif")));
}

// Compressed TIFFs of every layout the writer packs (alpha moved last, a skipped component dropped, floats without
// predictor, many strips compressed in parallel) come back sample for sample.
TEST(ImageDestination, CompressedTiffsOfEveryLayoutReadBackExactly) {
    // channels is the count in the file: it is lower than cpp when the source has a component to
    // be skipped.
    struct Case {
        size_t bpc, cpp;
        uint32_t alpha;
        int channels;
    };
    const Case cases[] = {{8, 4, kCGImageAlphaFirst, 4},
                          {16, 4, kCGImageAlphaPremultipliedLast, 4},
                          {16, 4, kCGImageAlphaNoneSkipFirst, 3},
                          {32, 3, kCGImageAlphaNone, 3},
                          {32, 4, kCGImageAlphaLast, 4}};
    ovtest::TempDir dir;
    // 1 is the TIFF number for no compression, so each layout is also packed without a compressor
    // in between.
    for (const Case& c : cases)
        for (const int compression : {1, 5, 8}) {
            SCOPED_TRACE(std::to_string(c.bpc) + " bits, " + std::to_string(c.cpp) + " components, alpha " +
                         std::to_string(c.alpha) + ", compression " + std::to_string(compression));
            const size_t w = 301, h = 517;  // strips of a few rows, the last one short
            auto img = makeImage(w, h, c.bpc, c.cpp, c.alpha);
            OVImageDestinationOptions options;
            options.tiffCompression = compression;
            OVError error;
            const std::string path = dir.file("l.tif");
            ASSERT_TRUE(OVImageDestinationWrite(*img, path, kUTTypeTIFF, nullptr, options, &error))
                << error.localizedDescription;
            auto in = OIIO::ImageInput::open(path);
            ASSERT_TRUE(in);
            ASSERT_EQ(in->spec().nchannels, c.channels);
            const size_t sb = c.bpc / 8;
            std::vector<uint8_t> back(w * h * size_t(c.channels) * sb);
            // Reading in the file's own sample format avoids any conversion, which makes a
            // comparison of raw bytes possible for floats as well.
            ASSERT_TRUE(in->read_image(0, 0, 0, c.channels, in->spec().format, back.data()));
            // Only the alpha-first layouts used in the table are named. A case with
            // kCGImageAlphaPremultipliedFirst would have to be added here as well.
            const bool first = c.alpha == kCGImageAlphaFirst || c.alpha == kCGImageAlphaNoneSkipFirst;
            for (size_t p = 0; p < w * h; ++p)
                for (int k = 0; k < c.channels; ++k) {
                    // Finds the source component for file channel k. With alpha first, channels 0
                    // to 2 come from components 1 to 3 and channel 3 from component 0. With alpha
                    // last, each channel comes from the component of the same number.
                    const size_t from = k == 3 ? (first ? 0 : c.cpp - 1) : (first && c.cpp == 4 ? k + 1 : k);
                    ASSERT_EQ(std::memcmp(&back[(p * c.channels + k) * sb], &img->data[(p * c.cpp + from) * sb], sb), 0)
                        << "pixel " << p << " channel " << k;
                }
        }
}

// A writer that fails part of the way without saying so (the file cut short, its header or a strip's place
// damaged after it was written): the checks catch it, the earlier file stays and nothing else is left behind.
TEST(ImageDestination, DamageToTheWrittenFileIsCaughtBeforeItReplacesTheTarget) {
    // damage gets the open file after the encoder has written it and changes it behind the
    // writer's back. The two flags limit a fault to the formats whose layout it depends on; the
    // second defaults to false, so most entries leave it out.
    struct Fault {
        const char* name;
        std::function<void(OVAtomicFile&)> damage;
        bool tiffOnly;
        bool jpegAndPngOnly = false;
    };
    // The returned function holds its own copies of the offset and the bytes, as it is called long
    // after this lambda's arguments are gone.
    auto overwrite = [](uint64_t at, std::vector<uint8_t> bytes) {
        return [at, bytes](OVAtomicFile& file) {
            ASSERT_EQ(::pwrite(file.fd(), bytes.data(), bytes.size(), off_t(at)), ssize_t(bytes.size()));
        };
    };
    // In a TIFF, bytes 4 to 7 give the position of the first directory. The bytes ff ff ff 7f read
    // as 0x7fffffff in little-endian order, about 2 GB and far past the end. Sixteen zeros at the
    // start wipe out the signature of each of the three formats.
    const Fault faults[] = {
        {"cut in half", [](OVAtomicFile& f) { ASSERT_EQ(::ftruncate(f.fd(), f.size() / 2), 0); }, false},
        {"cut by one byte", [](OVAtomicFile& f) { ASSERT_EQ(::ftruncate(f.fd(), f.size() - 1), 0); }, false},
        {"header zeroed", overwrite(0, std::vector<uint8_t>(16, 0)), false},
        {"directory beyond the end", overwrite(4, {0xff, 0xff, 0xff, 0x7f}), true},
        // The first strip's offset moved past the end.
        {"a strip beyond the end",
         [](OVAtomicFile& f) {
             // Read in little-endian order this is 0x7ffffff0, an offset far beyond the end of the
             // file.
             uint8_t b[4] = {0xf0, 0xff, 0xff, 0x7f};
             uint8_t entry[12];
             uint8_t count[2];
             // The walk takes the directory to start at byte 8, right after the header, and does
             // not follow the pointer at byte 4. A writer that placed it elsewhere would need a
             // change here. The two bytes hold the number of entries.
             ASSERT_TRUE(f.readAt(8, count));
             // Entries are 12 bytes each and follow the two-byte count, so entry i starts at 10 +
             // 12 * i.
             for (unsigned i = 0; i < unsigned(count[0] | count[1] << 8); ++i) {
                 ASSERT_TRUE(f.readAt(10 + 12 * i, entry));
                 // Tag 273 is StripOffsets; it is stored as the bytes 0x11 0x01, and 17 + 256 =
                 // 273.
                 if ((entry[0] | entry[1] << 8) != 273) continue;
                 // The entry's bytes 4 to 7 hold the number of strips and bytes 8 to 11 a
                 // position. With several strips that is where the list of offsets lies, and its
                 // first element is overwritten. With one strip it is the offset itself, so the
                 // entry is changed: for i = 2, at 10 + 24 + 8 = 42.
                 uint32_t count, at;
                 std::memcpy(&count, entry + 4, 4);
                 std::memcpy(&at, entry + 8, 4);
                 if (count == 1) at = 10 + 12 * i + 8;  // the one offset lies in the entry itself
                 ASSERT_EQ(::pwrite(f.fd(), b, 4, off_t(at)), 4);
             }
         },
         true},
        // The closing marker or chunk gone: the header still reads, the picture's end is missing.
        {"end zeroed",
         [](OVAtomicFile& f) {
             // Twelve bytes are exactly the length of PNG's closing IEND chunk: length, type and
             // checksum of four bytes each. In a JPEG they cover the two-byte end marker and some
             // picture data before it.
             const std::vector<uint8_t> zeros(12, 0);
             ASSERT_EQ(::pwrite(f.fd(), zeros.data(), zeros.size(), off_t(f.size() - 12)), 12);
         },
         false, true},
    };
    // Metadata is included so that the faults hit files that have been through the tag writing as
    // well.
    const OVImageProperties props{
        {kCGImagePropertyTIFFDictionary, OVImageProperties{{kCGImagePropertyTIFFMake, "Maker"}}}};
    ovtest::TempDir dir;
    for (const char* type : {kUTTypeTIFF, kUTTypeJPEG, kUTTypePNG})
        for (const int compression : {1, 5})
            for (const Fault& fault : faults) {
                // A fault that depends on one format's layout is skipped for the others, where it
                // might hit harmless bytes or none of the structure it means.
                if ((fault.tiffOnly && type != std::string(kUTTypeTIFF)) ||
                    (fault.jpegAndPngOnly && type == std::string(kUTTypeTIFF)))
                    continue;
                SCOPED_TRACE(std::string(type) + ", " + fault.name + ", compression " + std::to_string(compression));
                const std::string target = dir.file("photo." + OVPreferredExtensionForType(type));
                ovtest::writeBytes(target, {1, 2, 3});
                OVImageDestinationOptions options;
                options.tiffCompression = compression;
                // The hook stays set until it is cleared. It is removed right after the write and
                // before the checks, so that the good write at the end of the test is not damaged
                // too.
                OVSetImageWriteFaultForTesting(fault.damage);
                OVError error;
                const bool written =
                    OVImageDestinationWrite(*noiseImage(320, 200, 16), target, type, &props, options, &error);
                OVSetImageWriteFaultForTesting(nullptr);
                EXPECT_FALSE(written);
                EXPECT_NE(error.localizedDescription.find("could not be written"), std::string::npos)
                    << error.localizedDescription;
                EXPECT_EQ(ovtest::readBytes(target), (std::vector<uint8_t>{1, 2, 3}));
                EXPECT_EQ(dirEntries(dir.path()),
                          std::vector<std::string>{"photo." + OVPreferredExtensionForType(type)});
                std::filesystem::remove(target);
            }
    // Without the damage the same writes succeed.
    ASSERT_TRUE(OVImageDestinationWrite(*noiseImage(320, 200, 16), dir.file("fine.tif"), kUTTypeTIFF, &props, {}));
}

// A disk that fills up while the file goes out: for a large TIFF (compressed or not) and for a JPEG and a PNG
// written straight into their file, with metadata, the failure is the disk's error and the earlier file stays.
TEST(ImageDestination, ALargeFileThatRunsOutOfSpaceMidwayIsAnError) {
    ovtest::TempDir dir;
    // 1500 * 1000 pixels of 6 bytes are 9,000,000 bytes, about three times the 3 MB limit. The
    // JPEG is much smaller, so it gets a limit of its own of 256 KB.
    const auto img = noiseImage(1500, 1000, 16);
    const OVImageProperties props{{kCGImagePropertyOrientation, int64_t(1)}};
    struct Case {
        const char* type;
        int compression;
        rlim_t limit;  // past the head, well before the end of the file
    };
    const Case cases[] = {{kUTTypeTIFF, 1, 3 << 20},  // a few strips of the 9 MB file fit
                          {kUTTypeTIFF, 5, 3 << 20},
                          {kUTTypeTIFF, 8, 3 << 20},
                          {kUTTypeJPEG, 0, 256 << 10},
                          {kUTTypePNG, 0, 3 << 20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + ", compression " + std::to_string(c.compression));
        const std::string target = dir.file("large." + OVPreferredExtensionForType(c.type));
        ovtest::writeBytes(target, {7});
        // The compression number matters only to the TIFF cases; the JPEG and PNG rows carry 0 as
        // a filler.
        OVImageDestinationOptions options;
        options.tiffCompression = c.compression;
        OVError error;
        bool written;
        {
            ovtest::ScopedFileSizeLimit limit(c.limit);
            written = OVImageDestinationWrite(*img, target, c.type, &props, options, &error);
        }
        EXPECT_FALSE(written);
        EXPECT_NE(error.localizedDescription.find(strerror(EFBIG)), std::string::npos) << error.localizedDescription;
        EXPECT_EQ(ovtest::readBytes(target), (std::vector<uint8_t>{7}));
        EXPECT_EQ(dirEntries(dir.path()), std::vector<std::string>{"large." + OVPreferredExtensionForType(c.type)});
        std::filesystem::remove(target);
    }
}

// The disk failing under one write of a large TIFF, the strips going out side by side or in order: wherever it
// fails (the first strip, one in the middle while others are written, the last, the head written last) the
// export is the disk's error, the earlier file stays and no temporary file is left.
TEST(ImageDestination, ATiffWhoseDiskFailsUnderAnyOneWriteIsAnError) {
    ovtest::TempDir dir;
    const auto img = noiseImage(1500, 1000, 16);  // 9 MB: 9 strips uncompressed, a few dozen compressed
    const std::string target = dir.file("large.tif");
    struct Case {
        const char* where;
        // A function of the size, because the length of the compressed file is known only after a
        // first write has been made.
        std::function<uint64_t(uint64_t size)> byte;  // the write that covers this byte of the file fails
        int code;
    };
    // Byte 65536 lies behind the head and inside the first strip; byte 0 belongs to the head. The
    // strip in the middle fails with another code than the rest, so a fixed error text could not
    // satisfy all the cases.
    const Case cases[] = {{"the first strip", [](uint64_t) { return 64 << 10; }, EIO},
                          {"a strip in the middle", [](uint64_t size) { return size / 2; }, ENOSPC},
                          {"the last strip", [](uint64_t size) { return size - 1; }, EIO},
                          {"the head", [](uint64_t) { return 0; }, EIO}};
    for (const int compression : {1, 8}) {
        OVImageDestinationOptions options;
        options.tiffCompression = compression;
        // A write without faults measures the file. The same image and options give the same size
        // again, so a position worked out from it falls in the intended part of the next write.
        ASSERT_TRUE(OVImageDestinationWrite(*img, target, kUTTypeTIFF, nullptr, options));
        const uint64_t size = std::filesystem::file_size(target);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.where) + ", compression " + std::to_string(compression));
            ovtest::writeBytes(target, {7});
            const uint64_t byte = c.byte(size);
            // Strips may be written from several threads at once, so the counter the hook changes
            // has to be atomic.
            std::atomic<int> hits{0};
            OVSetFileWriteFaultForTesting([&](uint64_t offset, size_t bytes) {
                // Only a write that covers the byte is counted, since && stops before hits++
                // otherwise. With byte 65536, a write of 65536 bytes at offset 0 ends just before
                // it and passes. The first covering write gets the error code, and a later one
                // would succeed.
                return offset <= byte && byte < offset + bytes && hits++ == 0 ? c.code : 0;
            });
            OVError error;
            const bool written = OVImageDestinationWrite(*img, target, kUTTypeTIFF, nullptr, options, &error);
            // The hook refers to local variables of this loop round, so it must be removed before
            // they go out of scope.
            OVSetFileWriteFaultForTesting(nullptr);
            // Exactly one hit proves that the fault was reached, and that the byte was not written
            // a second time after the failure.
            EXPECT_EQ(hits.load(), 1);
            EXPECT_FALSE(written);
            // The text must belong to the code that was injected, which shows that the first
            // failure is kept and not replaced by a later one.
            EXPECT_NE(error.localizedDescription.find(strerror(c.code)), std::string::npos)
                << error.localizedDescription;
            EXPECT_EQ(ovtest::readBytes(target), (std::vector<uint8_t>{7}));
            EXPECT_EQ(dirEntries(dir.path()), std::vector<std::string>{"large.tif"});
        }
    }
}

namespace {

// Rows of an image in memory handed out on demand, in order only or in any order, failing from a given row on.
class TestRows final : public OVCGImageRowSource {
public:
    // The source shares ownership of the image, so the rows stay available as long as the source
    // lives. A failFrom equal to the image's height never fails, because no request ends beyond
    // the last row.
    TestRows(OVCGImageRef image, bool randomAccess, size_t failFrom)
        : image_(std::move(image)), random_(randomAccess), failFrom_(failFrom) {}
    bool randomAccess() const override { return random_; }
    // Each reader keeps its own position, so several can be open side by side. They refer back to
    // this source and must not outlive it. Opening cannot fail here, so the error string is left
    // alone.
    std::unique_ptr<OVCGImageRowReader> openReader(std::string*) const override {
        return std::make_unique<Reader>(*this);
    }

private:
    struct Reader final : OVCGImageRowReader {
        explicit Reader(const TestRows& rows) : rows(rows) {}
        // Copies rows y0 up to but not including y1 into dst, packed at the image's own row
        // length. A refused request copies nothing and leaves the position as it was.
        bool readRows(size_t y0, size_t y1, uint8_t* dst, std::string* error) override {
            // An in-order source accepts only the row that follows the last one delivered, so a
            // writer that skips, repeats or reorders rows gets an error and not wrong pixels.
            if (!rows.random_ && y0 != next) {
                *error = "rows asked out of order";
                return false;
            }
            // A request that reaches past the limit is refused whole: with failFrom 500, rows 480
            // to 520 fail although the first 20 of them exist.
            if (y1 > rows.failFrom_) {
                *error = "the rows ran out";
                return false;
            }
            // One copy covers the whole range, which needs the rows to lie one after another in
            // memory, as they do in noiseImage.
            const size_t bytes = rows.image_->bytesPerRow;
            std::memcpy(dst, rows.image_->row(y0), (y1 - y0) * bytes);
            next = y1;
            return true;
        }
        const TestRows& rows;
        size_t next = 0;
    };
    OVCGImageRef image_;
    bool random_;
    size_t failFrom_;
};

}  // namespace

// A TIFF is written from rows made on demand as from pixels in memory, whether the rows come in any order or only
// in order; rows that fail part of the way are an error and leave nothing behind.
TEST(ImageDestination, ATiffIsWrittenFromRowsMadeOnDemand) {
    ovtest::TempDir dir;
    const auto img = noiseImage(700, 900, 16);  // several strips
    // The reference file is written from memory with default options, so it is uncompressed.
    ASSERT_TRUE(OVImageDestinationWrite(*img, dir.file("memory.tif"), kUTTypeTIFF, nullptr, {}));
    for (const bool random : {true, false})
        for (const int compression : {1, 8}) {
            SCOPED_TRACE(std::string(random ? "any order" : "in order") + ", compression " +
                         std::to_string(compression));
            OVImageDestinationOptions options;
            options.tiffCompression = compression;
            // Builds a fresh image of the same size and layout whose pixels come from TestRows,
            // with 48 bits per pixel for three 16-bit components. The argument sets where the rows
            // run out.
            auto rows = [&](size_t failFrom) {
                return OVCGImageCreateWithRowSource(img->width, img->height, 16, 48, img->bytesPerRow, img->colorSpace,
                                                    img->bitmapInfo, std::make_shared<TestRows>(img, random, failFrom));
            };
            OVError error;
            ASSERT_TRUE(OVImageDestinationWrite(*rows(img->height), dir.file("rows.tif"), kUTTypeTIFF, nullptr, options,
                                                &error))
                << error.localizedDescription;
            auto in = OIIO::ImageInput::open(dir.file("rows.tif"));
            ASSERT_TRUE(in);
            std::vector<uint8_t> back(img->bytesPerRow * img->height);
            ASSERT_TRUE(in->read_image(0, 0, 0, 3, OIIO::TypeDesc::UINT16, back.data()));
            EXPECT_TRUE(std::equal(back.begin(), back.end(), img->data.get()));
            // Only the uncompressed file can be held against the reference byte for byte. The
            // compressed one is checked through its decoded pixels above.
            if (compression == 1) {
                EXPECT_EQ(ovtest::readBytes(dir.file("rows.tif")), ovtest::readBytes(dir.file("memory.tif")));
            }
            // The rows end at 500 of 900, so some strips can already have been made when the
            // source fails. The source's own message must reach the caller.
            EXPECT_FALSE(
                OVImageDestinationWrite(*rows(500), dir.file("cut.tif"), kUTTypeTIFF, nullptr, options, &error));
            EXPECT_NE(error.localizedDescription.find("the rows ran out"), std::string::npos)
                << error.localizedDescription;
            // rows.tif is left from the successful write of this round; neither cut.tif nor a
            // temporary file may stand beside it.
            EXPECT_EQ(dirEntries(dir.path()), (std::vector<std::string>{"memory.tif", "rows.tif"}));
        }
}

namespace {

// The properties the decoder gives a photograph with its own metadata blocks (EXIF with a maker note, IPTC, XMP, a
// comment) taken at `orientation`.
OVImageProperties photographProperties(const ovtest::TempDir& dir, int orientation) {
    // A small grey JPEG is written, given its metadata blocks and read back through the decoder.
    // The properties are copied out, so the file can be removed before they are used.
    const std::string path = dir.file("camera.jpg");
    EXPECT_TRUE(ovtest::writeImage(path, 32, 24, 3, std::vector<uint8_t>(32 * 24 * 3, 100)));
    ovtest::addCameraMetadata(path, orientation);
    const std::optional<OVImageProperties> props = OVImageSource::createWithURL(path)->copyPropertiesAtIndex(0);
    std::filesystem::remove(path);
    // Without the source's blocks in the properties, the tests that rely on them would pass
    // through the plain dictionary entries only, so their absence is a failure here.
    EXPECT_TRUE(props && props->dictionary(kOVImagePropertySourceMetadata));
    // EXPECT does not stop the function, so a missing result is turned into empty properties and
    // an empty optional is never read.
    return props ? *props : OVImageProperties();
}

// JPEG and PNG files made whole in memory (their metadata written into that copy) while it lives.
struct WritingInMemory {
    WritingInMemory() { OVSetImageWriteInMemoryForTesting(true); }
    // Restoring the switch in the destructor also covers a failed ASSERT, which returns from the
    // test in the middle of the block. Later tests then stream their files again.
    ~WritingInMemory() { OVSetImageWriteInMemoryForTesting(false); }
};

}  // namespace

// A JPEG or PNG goes straight into its file, the metadata put into its held-back head: the file is byte for byte
// the one the whole-file path in memory makes, for each depth and alpha, without metadata, with the dictionary's
// entries and with a photograph's own blocks, upright or turned; and it carries what it should.
TEST(ImageDestination, JpegsAndPngsStreamedIntoTheFileAreTheFilesMadeInMemory) {
    // Alpha and depth describe the source image; channels is what the file must hold. JPEG keeps
    // three channels even from a source with alpha.
    struct Layout {
        const char* type;
        size_t bpc;
        uint32_t alpha;
        int channels;  // in the file
    };
    const Layout layouts[] = {{kUTTypeJPEG, 8, kCGImageAlphaNone, 3}, {kUTTypeJPEG, 16, kCGImageAlphaLast, 3},
                              {kUTTypePNG, 8, kCGImageAlphaNone, 3},  {kUTTypePNG, 8, kCGImageAlphaLast, 4},
                              {kUTTypePNG, 16, kCGImageAlphaNone, 3}, {kUTTypePNG, 16, kCGImageAlphaFirst, 4}};
    // The trace prints these as numbers: 0 for no metadata, 1 for the dictionary entries, 2 for
    // the photograph's own blocks.
    enum Metadata { kNone, kEntries, kOwnBlocks };
    ovtest::TempDir dir;
    for (const int orientation : {1, 6}) {
        const OVImageProperties entries{
            {kCGImagePropertyOrientation, int64_t(orientation)},
            {kCGImagePropertyTIFFDictionary, OVImageProperties{{kCGImagePropertyTIFFMake, "Maker"}}},
            {kCGImagePropertyExifDictionary, OVImageProperties{{kCGImagePropertyExifFNumber, 2.8}}}};
        const OVImageProperties photograph = photographProperties(dir, orientation);
        for (const Layout& l : layouts)
            for (const Metadata metadata : {kNone, kEntries, kOwnBlocks}) {
                SCOPED_TRACE(std::string(l.type) + ", " + std::to_string(l.bpc) + " bits, alpha " +
                             std::to_string(l.alpha) + ", metadata " + std::to_string(metadata) + ", orientation " +
                             std::to_string(orientation));
                // Large enough that the head and the body each span several of the encoder's writes.
                const auto img = makeImage(300, 200, l.bpc, l.alpha == kCGImageAlphaNone ? 3 : 4, l.alpha);
                const OVImageProperties* props = metadata == kNone      ? nullptr
                                                 : metadata == kEntries ? &entries
                                                                        : &photograph;
                OVImageDestinationOptions options;
                // The round without metadata leaves the profile out too, so its file covers a head
                // with nothing put into it.
                options.embedICCProfile = metadata != kNone;
                const std::string ext = "." + OVPreferredExtensionForType(l.type);
                OVError error;
                // The first write goes the usual way. The second differs only in the switch held
                // by the inner block, so a difference between the two files comes from the path
                // taken.
                ASSERT_TRUE(OVImageDestinationWrite(*img, dir.file("streamed" + ext), l.type, props, options, &error))
                    << error.localizedDescription;
                {
                    WritingInMemory inMemory;
                    ASSERT_TRUE(OVImageDestinationWrite(*img, dir.file("memory" + ext), l.type, props, options, &error))
                        << error.localizedDescription;
                }
                const std::vector<uint8_t> streamed = ovtest::readBytes(dir.file("streamed" + ext));
                // The sizes are compared first for a useful message. The contents are compared
                // inside EXPECT_TRUE, which keeps the bytes of the files out of a failure's
                // output.
                EXPECT_EQ(streamed.size(), ovtest::readBytes(dir.file("memory" + ext)).size());
                EXPECT_TRUE(streamed == ovtest::readBytes(dir.file("memory" + ext)));

                auto in = OIIO::ImageInput::open(dir.file("streamed" + ext));
                ASSERT_TRUE(in);
                EXPECT_EQ(in->spec().nchannels, l.channels);
                // Closes this reader before the same file is opened again by the decoder.
                in.reset();
                const auto source = OVImageSource::createWithURL(dir.file("streamed" + ext));
                const std::optional<OVImageProperties> back = source->copyPropertiesAtIndex(0);
                ASSERT_TRUE(back);
                bool stated = false;  // an upright picture need not state its orientation
                const double turned = back->number(kCGImagePropertyOrientation, &stated);
                // A file that states no orientation counts as 1. In the round without metadata no
                // properties are passed, so 1 is expected even when the loop's orientation is 6.
                EXPECT_EQ(stated ? turned : 1.0, metadata == kNone ? 1 : orientation);
                const auto decoded = source->createImageAtIndex(0);
                ASSERT_TRUE(decoded && decoded->colorSpace);
                // With no profile embedded, the decoder still has to give a colour space, but its
                // profile need not match the source's byte for byte.
                if (metadata != kNone) {
                    EXPECT_EQ(decoded->colorSpace->iccProfile(), img->colorSpace->iccProfile());
                }
                const ovtest::Metadata written = ovtest::readMetadata(dir.file("streamed" + ext));
                // The three results tell the sources apart: the make from the photograph's blocks,
                // the one from the dictionary, or "(none)" when the tag is absent.
                EXPECT_EQ(written.exifValue("Exif.Image.Make"), metadata == kOwnBlocks ? "Canon"
                                                                : metadata == kEntries ? "Maker"
                                                                                       : "(none)");
                // These values exist only in the photograph's own blocks: one inside the maker
                // note, one in XMP. Finding them shows that the blocks were carried over and not
                // rebuilt from the dictionary's entries.
                if (metadata == kOwnBlocks) {
                    EXPECT_EQ(written.exifValue("Exif.Canon.OwnerName"), "Jo Photographer");
                    EXPECT_EQ(written.xmpValue("Xmp.dc.description"), "lang=\"x-default\" A red kite");
                    // The comment is checked for JPEG alone, which has a segment of its own for
                    // it.
                    if (l.type == std::string(kUTTypeJPEG)) {
                        EXPECT_EQ(written.comment, "A comment");
                    }
                }
            }
    }
}
