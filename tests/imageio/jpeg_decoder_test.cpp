// Tests of the direct JPEG decoding: pixels, dictionary, colour space and errors the same as the image library's.
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <lcms2.h>

#include "imageio/OVImageSource.h"
#include "imageio/OVJPEGDecoder.h"
#include "imageio/image_fixtures.h"

using namespace ov;

namespace jpegdecodertest {

// The build has to define this directory. The sample photographs are found from it, one of them
// two levels up under samples.
const std::string kPhotographs = CRESTEL_TESTDATA_DIR;

// One encoder setup for encode(). Left at its defaults it gives a baseline 4:2:0 YCbCr file of 33
// x 21 pixels. With 16-pixel blocks that is two whole blocks and one pixel across, and one block
// and five rows down, so partial blocks at both edges are covered without asking.
struct JPEGKind {
    int width = 33, height = 21;
    int components = 3;
    J_COLOR_SPACE space = JCS_YCbCr;  // the colour space inside the file
    // encode() applies these only to three-component YCbCr files; for the other colour spaces they
    // are ignored.
    int hSampling = 2, vSampling = 2;  // of the first component: 4:2:0 by default
    bool progressive = false;
    bool arithmetic = false;
    // Counted in rows of coded blocks, not in pixel rows; 0 writes no restart markers.
    int restartRows = 0;
    // As in the JFIF header: 0 means the two densities give only the pixel's aspect, 1 dots per
    // inch, 2 dots per centimetre.
    uint8_t densityUnit = 0;
    uint16_t xDensity = 1, yDensity = 1;
    bool jfif = true;
    std::string comment;
    std::vector<uint8_t> icc;
    std::vector<uint8_t> app1;  // an APP1 segment's body (EXIF)
};

// A picture with smooth gradients and sharp edges, so that upsampling and the inverse transform show.
uint8_t sample(int x, int y, int c) {
    // Flat patches of 5 x 3 pixels, placed along diagonals, take 250, 20, 40 or 60 by component.
    // They cut hard edges into the gradient.
    if (((x / 5) + (y / 3)) % 4 == 0) return uint8_t(c == 0 ? 250 : 20 * c);
    // The modulo wraps the ramp and so adds further edges: in row 0 of component 0, x = 36 gives
    // 252 and x = 37 gives 3.
    return uint8_t((x * 7 + y * 3 + c * 60) % 256);
}

// libjpeg hands its callbacks only a pointer to the jpeg_error_mgr. The cast back to ErrorJump in
// encode() works because pub is the first member, so pub must stay first.
struct ErrorJump {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

// Encodes the picture with libjpeg; empty bytes when it refuses the settings.
std::vector<uint8_t> encode(const JPEGKind& k) {
    // The order of the calls matters here: each libjpeg helper overwrites fields that later lines
    // then adjust, so moving a setting up can silently lose it.
    jpeg_compress_struct c;
    ErrorJump err;
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // Set before jpeg_create_compress, which can already report errors through it.
    c.err = jpeg_std_error(&err.pub);
    // libjpeg's own error_exit ends the process, and the handler must not return to libjpeg, so it
    // jumps back to the setjmp below.
    err.pub.error_exit = [](j_common_ptr ci) { std::longjmp(reinterpret_cast<ErrorJump*>(ci->err)->jump, 1); };
    // Made before the setjmp, so that a jump back does not pass over the vector's construction and
    // the return below still frees it.
    std::vector<uint8_t> row(size_t(k.width) * size_t(k.components));
    // Returns 0 on the first pass. After a libjpeg error control arrives here again with 1, and
    // the half-made encoder and its output buffer are released.
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&c);
        std::free(out);
        return {};
    }
    jpeg_create_compress(&c);
    // With a null buffer and size 0 libjpeg allocates the output itself with malloc, which is why
    // this function releases it with free.
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = JDIMENSION(k.width);
    c.image_height = JDIMENSION(k.height);
    c.input_components = k.components;
    c.in_color_space = k.components == 1 ? JCS_GRAYSCALE : k.components == 4 ? JCS_CMYK : JCS_RGB;
    // Reads in_color_space to choose its defaults, so the input fields have to be filled in first.
    jpeg_set_defaults(&c);
    // Replaces the file colour space the defaults chose, such as YCbCr for RGB input. It also
    // resets the sampling factors and the JFIF flag, so both are set after it.
    jpeg_set_colorspace(&c, k.space);
    jpeg_set_quality(&c, 85, TRUE);
    if (k.components == 3 && k.space == JCS_YCbCr) {
        c.comp_info[0].h_samp_factor = k.hSampling;
        c.comp_info[0].v_samp_factor = k.vSampling;
    }
    // Builds its scan script from the component count and the file's colour space, so it follows
    // jpeg_set_colorspace.
    if (k.progressive) jpeg_simple_progression(&c);
    c.arith_code = k.arithmetic ? TRUE : FALSE;
    c.restart_in_rows = k.restartRows;
    c.write_JFIF_header = k.jfif ? TRUE : FALSE;
    c.density_unit = k.densityUnit;
    c.X_density = k.xDensity;
    c.Y_density = k.yDensity;
    // Writes the start of the file, including the JFIF segment. Extra markers are accepted only
    // between this call and the first scanline, hence the place of the three writes below.
    jpeg_start_compress(&c, TRUE);
    if (!k.app1.empty()) jpeg_write_marker(&c, JPEG_APP0 + 1, k.app1.data(), unsigned(k.app1.size()));
    // Splits a profile too long for one segment over several numbered APP2 segments.
    if (!k.icc.empty()) jpeg_write_icc_profile(&c, k.icc.data(), unsigned(k.icc.size()));
    if (!k.comment.empty())
        jpeg_write_marker(&c, JPEG_COM, reinterpret_cast<const JOCTET*>(k.comment.data()), unsigned(k.comment.size()));
    while (c.next_scanline < c.image_height) {
        for (int x = 0; x < k.width; ++x)
            for (int ch = 0; ch < k.components; ++ch)
                row[size_t(x * k.components + ch)] = sample(x, int(c.next_scanline), ch);
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    // Flushes the last data and stores the final address and length in out and size. The buffer
    // may have moved while it grew, so out is read only after this.
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::vector<uint8_t> bytes(out, out + size);
    std::free(out);
    return bytes;
}

// An EXIF block (big-endian) holding the orientation and the camera's make.
std::vector<uint8_t> exifBlock(uint16_t orientation) {
    std::vector<uint8_t> b = {'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 42, 0, 0, 0, 8, 0, 2};
    // Each entry is twelve bytes: tag, type, count and a four-byte value field. The orientation
    // fills the first half of its field, high byte first, so 6 becomes 0, 6, 0, 0.
    const uint8_t entries[] = {0x01,
                               0x0F,
                               0,
                               2,
                               0,
                               0,
                               0,
                               4,
                               'C',
                               'r',
                               's',
                               0,  // Make "Crs"
                               0x01,
                               0x12,
                               0,
                               3,
                               0,
                               0,
                               0,
                               1,
                               uint8_t(orientation >> 8),
                               uint8_t(orientation),
                               0,
                               0};
    b.insert(b.end(), std::begin(entries), std::end(entries));
    b.insert(b.end(), {0, 0, 0, 0});
    return b;
}

// A sound RGB profile above 64 KB (a long copyright text), so that it needs several APP2 segments.
std::vector<uint8_t> largeProfile() {
    cmsCIExyY white = {0.3127, 0.3290, 1.0};
    cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
    // All three channels share one curve object, so it is freed once below.
    cmsToneCurve* curves[3] = {gamma, gamma, gamma};
    cmsHPROFILE p = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsMLU* text = cmsMLUalloc(nullptr, 1);
    // The 70000 characters alone exceed the 65535 bytes that a segment's two-byte length can
    // express.
    cmsMLUsetASCII(text, "en", "US", std::string(70000, 'c').c_str());
    cmsWriteTag(p, cmsSigCopyrightTag, text);
    cmsMLU* name = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(name, "en", "US", "Large test profile");
    cmsWriteTag(p, cmsSigProfileDescriptionTag, name);
    // The first save, without a buffer, only reports the size needed; the second fills a buffer of
    // that size.
    cmsUInt32Number n = 0;
    cmsSaveProfileToMem(p, nullptr, &n);
    std::vector<uint8_t> bytes(n);
    cmsSaveProfileToMem(p, bytes.data(), &n);
    cmsMLUfree(text);
    cmsMLUfree(name);
    cmsFreeToneCurve(gamma);
    cmsCloseProfile(p);
    return bytes;
}

// The rows of an image, drawn through its row reader when it has no pixels of its own.
std::vector<uint8_t> pixelsOf(const OVCGImage& image, std::string* error) {
    // Bytes of a row without its padding, so that images with different bytesPerRow can still be
    // compared byte for byte.
    const size_t packed = image.width * image.bitsPerPixel / 8;
    std::vector<uint8_t> out(packed * image.height);
    if (image.data) {
        for (size_t y = 0; y < image.height; ++y) std::memcpy(&out[y * packed], image.row(y), packed);
        return out;
    }
    // A failure to open or to read gives empty bytes and leaves the reason in error, which
    // expectSame compares between the two readings.
    auto reader = image.rowSource->openReader(error);
    if (!reader) return {};
    std::vector<uint8_t> rows(image.bytesPerRow * image.height);
    // In uneven bands, as the drawing asks for them.
    for (size_t y = 0; y < image.height;) {
        // The bands are 1, 2 and 4 rows high in turn: 21 rows are asked for as 0-1, 1-3, 3-7, 7-8
        // and so on. The end is always past y, so the loop finishes, and min keeps the last band
        // inside the image.
        const size_t y1 = std::min(image.height, y + 1 + y % 7);
        if (!reader->readRows(y, y1, rows.data() + y * image.bytesPerRow, error)) return {};
        y = y1;
    }
    for (size_t y = 0; y < image.height; ++y) std::memcpy(&out[y * packed], &rows[y * image.bytesPerRow], packed);
    return out;
}

// The dictionary as text, a line an entry, for the failure messages.
std::string describe(const OVImageProperties& d, const std::string& indent = "") {
    // Nested dictionaries recurse with a deeper indent. Data and arrays show only their size, so
    // two dictionaries that differ just inside one of those print alike although the comparison
    // fails.
    std::string out;
    for (const auto& [key, v] : d.entries()) {
        out += indent + key + " = ";
        char number[64];
        if (const OVImageProperties* nested = v.dictionary()) {
            out += "{\n" + describe(*nested, indent + "  ") + indent + "}";
        } else if (v.string()) {
            out += "\"" + *v.string() + "\"";
        } else if (v.data()) {
            out += std::to_string(v.data()->size()) + " bytes";
        } else if (v.array()) {
            out += "[" + std::to_string(v.array()->size()) + "]";
        } else {
            // The prefix tells an integer 1 from a true or a plain 1, and 17 significant digits
            // are enough to tell any two different doubles apart.
            std::snprintf(number, sizeof number, "%s%.17g",
                          v.isInteger() ? "int "
                          : v.isBool()  ? "bool "
                                        : "",
                          v.doubleValue());
            out += number;
        }
        out += "\n";
    }
    return out;
}

// A message without the file name it ends with: the two readings decode private copies of their own.
std::string withoutPath(std::string message) {
    // Cuts at the first space, bracket and quote: 'bad file ("/tmp/a.jpg")' becomes 'bad file'. A
    // message without them is kept whole.
    const size_t at = message.find(" (\"");
    return at == std::string::npos ? message : message.substr(0, at);
}

// What one way of decoding gives for a file. When the source does not open, opened stays false and
// the rest keeps its defaults; error belongs to the cached image only.
struct Reading {
    bool opened = false;
    std::string type;
    size_t count = 0;
    std::optional<OVImageProperties> properties;
    OVCGImageRef cached, uncached;
    OVError error;
};

// Opens the file by one of the two routes and collects everything expectSame looks at.
Reading read(const std::string& path, bool throughImageLibrary) {
    OVSetJPEGThroughImageLibraryForTesting(throughImageLibrary);
    Reading r;
    auto source = OVImageSource::createWithURL(path);
    // Switched back before the early return, so that a file that does not open cannot leave later
    // readings on the library's route. The calls below run with the switch off, so the comparison
    // relies on the source settling its route when it is created.
    OVSetJPEGThroughImageLibraryForTesting(false);
    if (!source) return r;
    r.opened = true;
    r.type = source->type();
    r.count = source->count();
    r.properties = source->copyPropertiesAtIndex(0);
    r.cached = source->createImageAtIndex(0, &r.error);
    r.uncached = source->createImageAtIndex(0, nullptr, false);
    return r;
}

// Everything a caller sees of the two readings is the same.
void expectSame(const Reading& direct, const Reading& library) {
    EXPECT_EQ(direct.opened, library.opened);
    EXPECT_EQ(direct.type, library.type);
    EXPECT_EQ(direct.count, library.count);
    // The ASSERT checks leave this function where the lines after them would use a value that only
    // one side has.
    ASSERT_EQ(direct.properties.has_value(), library.properties.has_value());
    if (direct.properties) {
        EXPECT_TRUE(*direct.properties == *library.properties) << "direct:\n"
                                                               << describe(*direct.properties) << "image library:\n"
                                                               << describe(*library.properties);
    }
    ASSERT_EQ(bool(direct.cached), bool(library.cached))
        << direct.error.localizedDescription << " / " << library.error.localizedDescription;
    EXPECT_EQ(direct.error.code, library.error.code);
    EXPECT_EQ(withoutPath(direct.error.localizedDescription), withoutPath(library.error.localizedDescription));
    ASSERT_EQ(bool(direct.uncached), bool(library.uncached));
    // Both sides failed, and their codes and messages are already compared.
    if (!direct.cached) return;
    for (const auto& [a, b] :
         {std::pair{direct.cached, library.cached}, std::pair{direct.uncached, library.uncached}}) {
        EXPECT_EQ(a->width, b->width);
        EXPECT_EQ(a->height, b->height);
        EXPECT_EQ(a->bitsPerComponent, b->bitsPerComponent);
        EXPECT_EQ(a->bitsPerPixel, b->bitsPerPixel);
        EXPECT_EQ(a->bitmapInfo, b->bitmapInfo);
        ASSERT_TRUE(a->colorSpace && b->colorSpace);
        EXPECT_TRUE(a->colorSpace->sameProfile(*b->colorSpace));
        EXPECT_EQ(a->colorSpace->name(), b->colorSpace->name());
        std::string whyA, whyB;
        // An image without pixels of its own may fail only when its rows are read, so emptiness
        // and message are compared as well as the bytes.
        const auto pa = pixelsOf(*a, &whyA), pb = pixelsOf(*b, &whyB);
        EXPECT_EQ(pa.empty(), pb.empty());
        EXPECT_EQ(withoutPath(whyA), withoutPath(whyB));
        EXPECT_TRUE(pa == pb) << "the pixels differ";
    }
    // The cached and uncached images of the direct route must agree too; the library's pair then
    // agrees through the comparisons in the loop.
    EXPECT_TRUE(pixelsOf(*direct.cached, nullptr) == pixelsOf(*direct.uncached, nullptr));
}

}  // namespace jpegdecodertest

using namespace jpegdecodertest;

// Every kind of JPEG decodes to the image library's pixels, dictionary and colour space; the kinds libjpeg is not
// trusted with here stay with the library.
TEST(JPEGDecoder, KindsDecodeAsTheImageLibraryDecodesThem) {
    struct Case {
        const char* name;
        JPEGKind kind;
        bool direct;  // decoded here, not by the image library
    };
    // k420 is left at the defaults, and each other kind changes only what its case is about.
    JPEGKind k444, k422, k420, odd, one, progressive, grey, restarts, rgb, profile, oriented, inches, centimetres,
        aspect, noJFIF, commented, cmyk, arithmetic, greyProgressive;
    k444.hSampling = k444.vSampling = 1;
    // The horizontal factor stays 2, which makes 2 x 1 sampling.
    k422.vSampling = 1;
    odd.width = 37;
    odd.height = 23;
    one.width = one.height = 1;
    progressive.progressive = true;
    progressive.width = 61;
    grey.components = 1;
    grey.space = JCS_GRAYSCALE;
    // Copied only after grey has its component count and colour space.
    greyProgressive = grey;
    greyProgressive.progressive = true;
    restarts.restartRows = 1;
    // 67 rows make five rows of 16-pixel blocks, so a restart after each block row puts four
    // restart markers in the scan.
    restarts.height = 67;
    rgb.space = JCS_RGB;
    profile.icc = largeProfile();
    oriented.app1 = exifBlock(6);
    inches.densityUnit = 1;
    inches.xDensity = inches.yDensity = 300;
    centimetres.densityUnit = 2;
    // Unequal on purpose: 100 and 50 dots per centimetre are 254 and 127 per inch, so swapped axes
    // or a missed conversion would show.
    centimetres.xDensity = 100;
    centimetres.yDensity = 50;
    aspect.xDensity = 1;
    aspect.yDensity = 2;
    noJFIF.jfif = false;
    commented.comment = "A kite over the sea";
    cmyk.components = 4;
    cmyk.space = JCS_CMYK;
    arithmetic.arithmetic = true;
    const Case cases[] = {
        {"baseline 4:4:4", k444, true},
        {"baseline 4:2:2", k422, true},
        {"baseline 4:2:0", k420, true},
        {"odd size", odd, true},
        {"1 x 1", one, true},
        {"progressive", progressive, true},
        {"greyscale", grey, true},
        {"greyscale progressive", greyProgressive, true},
        {"restart markers", restarts, true},
        {"RGB inside", rgb, true},
        {"ICC profile in two segments", profile, true},
        {"EXIF orientation", oriented, true},
        {"dots per inch", inches, true},
        {"dots per centimetre, unequal", centimetres, true},
        {"pixel aspect only", aspect, true},
        {"no JFIF segment", noJFIF, true},
        {"comment", commented, true},
        {"CMYK", cmyk, false},
        {"arithmetic coding", arithmetic, false},
    };
    ovtest::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> bytes = encode(c.kind);
        // Stops here when libjpeg refuses the settings, for instance when it is built without
        // arithmetic coding.
        ASSERT_FALSE(bytes.empty());
        const std::string path = dir.file("kind.jpg");
        ovtest::writeBytes(path, bytes);
        // Checks which decoder is expected to take the file. If both readings went to the library,
        // they would agree and prove nothing about the direct decoder.
        EXPECT_EQ(OVJPEGReadInfo(path).has_value(), c.direct);
        const Reading direct = read(path, false), library = read(path, true);
        // Two equal failures would also satisfy expectSame, so the library has to succeed first.
        ASSERT_TRUE(library.cached) << library.error.localizedDescription;
        expectSame(direct, library);
    }
    // The photographs: EXIF, XMP and a profile, 4:4:4.
    for (const std::string& path : {kPhotographs + "/ripple-em1.jpg", kPhotographs + "/../../samples/kite-em1.jpg"}) {
        SCOPED_TRACE(path);
        EXPECT_TRUE(OVJPEGReadInfo(path));
        expectSame(read(path, false), read(path, true));
    }
    // The orientation reaches the dictionary.
    ovtest::writeBytes(dir.file("o.jpg"), encode(oriented));
    const Reading o = read(dir.file("o.jpg"), false);
    ASSERT_TRUE(o.properties);
    // expectSame only shows that the routes agree, which they would also do if both lost the
    // orientation; this checks the value itself.
    EXPECT_EQ(o.properties->number(kCGImagePropertyOrientation), 6);
}

// Damaged and cut files fail, or decode, as they do through the image library; bytes decode as the file does.
TEST(JPEGDecoder, DamageGivesTheImageLibrarysResult) {
    JPEGKind big;
    big.width = 160;
    big.height = 120;
    const std::vector<uint8_t> good = encode(big);
    JPEGKind progressiveKind = big;
    progressiveKind.progressive = true;
    const std::vector<uint8_t> progressive = encode(progressiveKind);
    ASSERT_FALSE(good.empty() || progressive.empty());
    // keep must not exceed the size of b.
    auto cut = [](const std::vector<uint8_t>& b, size_t keep) {
        return std::vector<uint8_t>(b.begin(), b.begin() + long(keep));
    };
    // Inverts chosen bits in n bytes but leaves the last two alone, so the end marker survives. An
    // FF turns into A5 and an A5 into FF, so markers can vanish or appear inside the range.
    auto flipped = [](std::vector<uint8_t> b, size_t from, size_t n) {
        for (size_t i = from; i < from + n && i + 2 < b.size(); ++i) b[i] ^= 0x5A;
        return b;
    };
    std::vector<uint8_t> noEnd = cut(good, good.size() - 2);
    std::vector<uint8_t> trailing = good;
    trailing.insert(trailing.end(), 100, 0x42);
    // A restart marker where the file has no restart interval: libjpeg warns and fills the rest of the picture.
    std::vector<uint8_t> markerInScan = good;
    markerInScan.insert(markerInScan.begin() + long(good.size() / 2), {0xFF, 0xD5});
    // Stray bytes after the last scan's data, before the end marker: the picture itself is whole.
    std::vector<uint8_t> strayBeforeEnd = noEnd;
    strayBeforeEnd.insert(strayBeforeEnd.end(), {0x12, 0x34, 0x56, 0xFF, 0xD9});
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool decodes;
    };
    // A missing end marker alone is tolerated because the scan is whole, while half a scan is not.
    // Bytes 30 to 49 lie among the values of the first quantisation table, which start at 25, so
    // flipping them spoils the colours but no segment length.
    const Case cases[] = {
        {"no end marker", noEnd, true},
        {"cut in the scan", cut(good, good.size() / 2), false},
        {"cut progressive", cut(progressive, progressive.size() * 2 / 3), false},
        {"cut in the header", cut(good, 200), false},
        {"corrupt scan", flipped(good, good.size() / 2, 40), true},
        {"corrupt tables", flipped(good, 30, 20), true},
        {"bytes after the end", trailing, true},
        {"marker inside the scan", markerInScan, false},
        {"stray bytes before the end marker", strayBeforeEnd, true},
    };
    ovtest::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.file("damaged.jpg");
        ovtest::writeBytes(path, c.bytes);
        const Reading direct = read(path, false);
        expectSame(direct, read(path, true));
        // Pins the outcome itself, since expectSame would accept both routes changing together.
        EXPECT_EQ(bool(direct.cached), c.decodes) << direct.error.localizedDescription;
        auto fromData = OVImageSource::createWithData(c.bytes);
        auto fromFile = OVImageSource::createWithURL(path);
        ASSERT_TRUE(fromData && fromFile);
        const OVCGImageRef a = fromData->createImageAtIndex(0), b = fromFile->createImageAtIndex(0);
        ASSERT_EQ(bool(a), bool(b));
        if (a) {
            // Compares whole rows, padding included, using the first image's stride for both.
            EXPECT_EQ(0, std::memcmp(a->data.get(), b->data.get(), a->bytesPerRow * a->height));
        }
    }
}
