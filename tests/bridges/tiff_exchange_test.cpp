// Exchange TIFFs: what the filter writes, and which results it reads back or refuses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>

#include "bridges/TiffExchange.h"
#include "protocol/protocol_test_support.h"

using namespace ov::bridges;
using TiffExchangeTest = protocol_test::ScratchTest;

namespace {

// Builds the image the round-trip test writes and later compares byte for byte. The i / 7 term
// breaks the 256-byte period that i * 31 alone would have: bytes 44 and 300 come out as 90 and
// 126, so data shifted by 256 bytes would not pass as equal.
FilterImage rampImage(int32_t w, int32_t h, int depth, int components) {
    FilterImage img;
    img.width = w;
    img.height = h;
    img.depth = depth;
    img.components = components;
    img.skipsLastComponent = components == 4;
    // Must follow the assignments above, because rowBytes() takes no argument and can only work
    // from the image's own fields.
    img.pixels.resize(img.rowBytes() * size_t(h));
    for (size_t i = 0; i < img.pixels.size(); ++i) img.pixels[i] = uint8_t(i * 31 + i / 7);
    return img;
}

// Writes a TIFF with libtiff directly, in layouts the filter itself never writes.
struct Layout {
    // The test tables fill this struct by position, so a field that is moved or inserted silently
    // changes what their cases mean. Fields left out keep these defaults: Layout{32, 3} is 32-bit
    // unsigned integers, not floats.
    uint16_t bps = 16, spp = 3, photometric = PHOTOMETRIC_RGB, planar = PLANARCONFIG_CONTIG;
    uint16_t format = SAMPLEFORMAT_UINT, compression = COMPRESSION_NONE;
    uint32_t tile = 0;  // tiled when non-zero
};

// Sample k of pixel i as the test writes it: a value that also tells its position.
double sampleValue(size_t i, int k) { return double((i * 3 + size_t(k) * 17) % 251) / 250.0; }

// The ASSERT macros here leave only this helper, not the test that called it. A caller goes on
// after a failed write and meets the trouble at its own read.
void writeLayout(const std::string& path, uint32_t w, uint32_t h, const Layout& l) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_TRUE(tif);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, l.bps);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, l.spp);
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, l.format);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, l.photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, l.planar);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, l.compression);
    if (l.photometric == PHOTOMETRIC_PALETTE) {
        // libtiff takes one entry per possible sample value from each of the three arrays, so 256
        // entries fit 8-bit samples only. The factor 257 spreads 0 to 255 over the full 16-bit
        // range, as 255 * 257 = 65535.
        std::vector<uint16_t> map(256);
        for (size_t i = 0; i < 256; ++i) map[i] = uint16_t(i * 257);
        TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data(), map.data());
    }
    // A sample beyond the colour channels has to be declared as extra: the fourth after RGB, the
    // second after grey.
    if (l.spp == 4 || l.spp == 2) {
        const uint16_t extra = EXTRASAMPLE_ASSOCALPHA;
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    const size_t b = l.bps / 8;
    const bool separate = l.planar == PLANARCONFIG_SEPARATE;
    // A strip spans the whole width and holds 5 rows. A height of 19 therefore ends in a strip of
    // 4 rows, which exercises the short last strip.
    const uint32_t cw = l.tile ? l.tile : w, ch = l.tile ? l.tile : 5;
    if (l.tile) {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, l.tile);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, l.tile);
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, ch);
    }
    // Separate planes hold one sample per pixel and are written one after the other; contiguous
    // data is a single plane with all samples side by side.
    const int planes = separate ? l.spp : 1, per = separate ? 1 : l.spp;
    std::vector<uint8_t> chunk(size_t(cw) * ch * per * b);
    // Never reset between planes, because libtiff numbers strips and tiles through the whole file:
    // plane by plane, then top to bottom, then left to right. The loops must keep that nesting.
    // With 37 x 19 pixels and tiles of 16 there are 3 x 2 tiles in a plane, so the second plane
    // starts at index 6.
    uint32_t index = 0;
    for (int p = 0; p < planes; ++p)
        for (uint32_t y0 = 0; y0 < h; y0 += ch)
            for (uint32_t x0 = 0; x0 < w; x0 += cw, ++index) {
                // Tiles at the right and bottom edges are only partly covered by the image;
                // without the clearing their padding would hold samples of the tile before.
                std::fill(chunk.begin(), chunk.end(), 0);
                for (uint32_t y = 0; y < ch && y0 + y < h; ++y)
                    for (uint32_t x = 0; x < cw && x0 + x < w; ++x)
                        for (int s = 0; s < per; ++s) {
                            // The pixel index counts across the whole image, not within the chunk,
                            // so the reading test can recompute the value from i alone. With
                            // separate planes s stays 0 and the plane number names the sample.
                            const double v = sampleValue(size_t(y0 + y) * w + x0 + x, separate ? p : s);
                            // Rows are cw pixels apart even where the image ends inside the tile;
                            // using the visible width would slant edge tiles.
                            uint8_t* dst = &chunk[((size_t(y) * cw + x) * per + size_t(s)) * b];
                            if (l.bps == 8) *dst = uint8_t(std::lround(v * 255));
                            else if (l.bps == 16) {
                                const uint16_t u = uint16_t(std::lround(v * 65535));
                                std::memcpy(dst, &u, 2);
                            } else {
                                // Maps 0 to 1 onto -0.25 to 1.25. The bytes are copied with memcpy
                                // because the chunk is a plain byte buffer.
                                const float f = float(v * 1.5 - 0.25);  // out of range on both sides
                                std::memcpy(dst, &f, 4);
                            }
                        }
                // A tile is written at full size even at the edges, but the last strip only with
                // the rows it has: for 16-bit RGB at 37 x 19 that is 4 * 37 * 3 * 2 = 888 bytes.
                const tmsize_t size =
                    l.tile ? tmsize_t(chunk.size()) : tmsize_t(size_t(std::min(ch, h - y0)) * cw * per * b);
                ASSERT_GE(l.tile ? TIFFWriteEncodedTile(tif, index, chunk.data(), size)
                                 : TIFFWriteEncodedStrip(tif, index, chunk.data(), size),
                          0);
            }
    TIFFClose(tif);
}

// A small file whose header claims more than it holds: tiles of `tile` pixels a side (strips when 0), and a
// first strip or tile whose byte count is `claimedBytes` though only 64 bytes follow.
void writeClaiming(const std::string& path, uint32_t w, uint32_t h, uint32_t tile, uint32_t claimedBytes) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    ASSERT_TRUE(tif);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(8));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(3));
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_RGB));
    TIFFSetField(tif, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_ADOBE_DEFLATE));
    if (tile) {
        // The tile side alone can be the false claim: 4096 x 4096 pixels of three bytes decode to
        // 50,331,648 bytes, for an image of 30 x 20.
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, tile);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, tile);
    } else {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, h);
    }
    std::vector<uint8_t> bytes(64, 0x5a);
    // The raw calls bypass the Deflate codec, so the 64 bytes land in the file as they are and the
    // recorded byte count is 64.
    ASSERT_GE(tile ? TIFFWriteRawTile(tif, 0, bytes.data(), tmsize_t(bytes.size()))
                   : TIFFWriteRawStrip(tif, 0, bytes.data(), tmsize_t(bytes.size())),
              0);
    if (claimedBytes) {
        uint64_t* counts = nullptr;
        // libtiff hands out a pointer to its own array here, not a copy. Changing the entry after
        // the data is written and before TIFFClose puts the false count into the directory that
        // the close writes.
        ASSERT_TRUE(TIFFGetField(tif, tile ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &counts));
        counts[0] = claimedBytes;
    }
    TIFFClose(tif);
}

}  // namespace

TEST_F(TiffExchangeTest, WrittenImagesReadBackWithTheirResolutionProfileAndFourthComponent) {
    for (int depth : {8, 16})
        for (int components : {3, 4}) {
            SCOPED_TRACE(std::to_string(depth) + " bits, " + std::to_string(components) + " components");
            FilterImage img = rampImage(21, 13, depth, components);
            img.iccProfile = {1, 2, 3, 4, 5};
            const std::string path = (root_ / ("x" + std::to_string(depth) + std::to_string(components))).string();
            std::string error;
            // The two resolutions differ so that swapped axes would show.
            ASSERT_TRUE(writeExchangeTiff(::open(path.c_str(), O_WRONLY | O_CREAT, 0600), path, img, 300, 150, &error))
                << error;
            // Opened with libtiff itself, so the tags are checked independently of the filter's
            // own reader.
            TIFF* tif = TIFFOpen(path.c_str(), "r");
            ASSERT_TRUE(tif);
            // The results of the next three reads are not checked; starting from zero makes a
            // missing tag fail the comparisons below.
            float xres = 0, yres = 0;
            uint16_t unit = 0, extraCount = 0, *extra = nullptr;
            uint32_t iccSize = 0;
            void* icc = nullptr;
            TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xres);
            TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yres);
            TIFFGetField(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
            EXPECT_EQ(xres, 300);
            EXPECT_EQ(yres, 150);
            EXPECT_EQ(unit, RESUNIT_INCH);
            ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_ICCPROFILE, &iccSize, &icc));
            // The profile is copied into a vector while the file is open, since icc points into
            // memory that TIFFClose releases.
            EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t*>(icc), static_cast<uint8_t*>(icc) + iccSize),
                      img.iccProfile);
            if (components == 4) {
                ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra));
                EXPECT_EQ(extra[0], EXTRASAMPLE_UNSPECIFIED);  // carried, never shown as transparency
            }
            TIFFClose(tif);

            auto bm = readResultTiff(path, 21, 13, &error);
            ASSERT_TRUE(bm) << error;
            EXPECT_EQ(bm->depth, depth);
            EXPECT_EQ(bm->components, components);
            EXPECT_FALSE(bm->grey);
            // With both end iterators given, a difference in length fails too, not only a
            // differing byte.
            EXPECT_TRUE(std::equal(bm->data.begin(), bm->data.end(), img.pixels.begin(), img.pixels.end()));
        }
}

TEST_F(TiffExchangeTest, ResultsInOtherLayoutsAreRead) {
    struct Case {
        const char* what;
        Layout layout;
    } cases[] = {
        {"16-bit RGB, strips", {}},
        {"8-bit RGBA", {8, 4}},
        {"16-bit planes separate", {16, 3, PHOTOMETRIC_RGB, PLANARCONFIG_SEPARATE}},
        {"8-bit tiled, LZW", {8, 3, PHOTOMETRIC_RGB, PLANARCONFIG_CONTIG, SAMPLEFORMAT_UINT, COMPRESSION_LZW, 16}},
        {"16-bit grey", {16, 1, PHOTOMETRIC_MINISBLACK}},
        {"float RGB, deflate",
         {32, 3, PHOTOMETRIC_RGB, PLANARCONFIG_CONTIG, SAMPLEFORMAT_IEEEFP, COMPRESSION_ADOBE_DEFLATE}},
        {"16-bit separate, tiled",
         {16, 4, PHOTOMETRIC_RGB, PLANARCONFIG_SEPARATE, SAMPLEFORMAT_UINT, COMPRESSION_NONE, 16}},
    };
    // Neither side is a multiple of the 16-pixel tile, nor the height of the 5-row strip, so
    // partial chunks occur in both arrangements.
    const uint32_t w = 37, h = 19;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = (root_ / "layout.tif").string();
        writeLayout(path, w, h, c.layout);
        std::string error;
        auto bm = readResultTiff(path, w, h, &error);
        ASSERT_TRUE(bm) << error;
        // Fatal, as are the checks on the pointer and the components, because the loop below
        // indexes and casts the data on the strength of them.
        ASSERT_EQ(bm->depth, c.layout.bps);
        const bool grey = c.layout.photometric == PHOTOMETRIC_MINISBLACK;
        EXPECT_EQ(bm->grey, grey);
        ASSERT_EQ(bm->components, c.layout.spp);
        for (size_t i = 0; i < size_t(w) * h; ++i)
            for (int k = 0; k < c.layout.spp; ++k) {
                const double v = sampleValue(i, k);
                // The result is interleaved even when the file keeps its planes apart: with three
                // components, sample 1 of pixel 2 is at 2 * 3 + 1 = 7.
                const size_t at = i * c.layout.spp + size_t(k);
                // Exact equality holds for floats as well, since both sides narrow the same double
                // expression and the compressions used are lossless. It also shows that values
                // below 0 and above 1 are not clamped.
                if (c.layout.bps == 8) ASSERT_EQ(bm->data[at], std::lround(v * 255)) << i;
                else if (c.layout.bps == 16)
                    ASSERT_EQ(reinterpret_cast<const uint16_t*>(bm->data.data())[at], std::lround(v * 65535)) << i;
                else ASSERT_EQ(reinterpret_cast<const float*>(bm->data.data())[at], float(v * 1.5 - 0.25)) << i;
            }
    }
}

TEST_F(TiffExchangeTest, UnusableResultsAreRefusedWithAReason) {
    // Written once; the truncated and wrong-size cases below are derived from its bytes.
    const std::string good = (root_ / "good.tif").string();
    writeLayout(good, 30, 20, Layout{});
    auto bytes = ov::protocol::readFile(good, nullptr);
    ASSERT_TRUE(bytes);
    struct Case {
        const char* what;
        std::function<void(const std::string&)> make;
        // The size asked of the reader, which the file need not have: "another size" asks for 31 x
        // 20 of a 30 x 20 file.
        int32_t w, h;
        const char* message;
    } cases[] = {
        {"missing", [](const std::string&) {}, 30, 20, "cannot be used"},
        {"not a TIFF", [](const std::string& p) { protocol_test::writeText(p, "GIF89a not a tiff"); }, 30, 20,
         "cannot be used"},
        {"empty", [](const std::string& p) { protocol_test::writeText(p, ""); }, 30, 20, "cannot be used"},
        {"truncated", [&](const std::string& p) { protocol_test::writeText(p, bytes->substr(0, bytes->size() / 2)); },
         30, 20, "cannot be used"},
        {"another size", [&](const std::string& p) { protocol_test::writeText(p, *bytes); }, 31, 20, "30 x 20 pixels"},
        {"32-bit integers",
         [](const std::string& p) {
             writeLayout(p, 30, 20, Layout{32, 3});
         },
         30, 20, "Unsupported depth : 32"},
        {"palette",
         [](const std::string& p) {
             // Same depth and sample count as an acceptable grey file, so only the photometric tag
             // can cause the refusal.
             writeLayout(p, 30, 20, Layout{8, 1, PHOTOMETRIC_PALETTE});
         },
         30, 20, "not grey or RGB"},
        {"CMYK",
         [](const std::string& p) {
             writeLayout(p, 30, 20, Layout{8, 4, PHOTOMETRIC_SEPARATED});
         },
         30, 20, "not grey or RGB"},
        // Sizes the file claims but cannot back: each once aborted the host or asked it for gigabytes.
        {"tiles of 65536 pixels a side", [](const std::string& p) { writeClaiming(p, 30, 20, 65536, 0); }, 30, 20,
         "tiles of 65536 x 65536 pixels"},
        {"tiles of 4096 pixels a side", [](const std::string& p) { writeClaiming(p, 30, 20, 4096, 0); }, 30, 20,
         "tiles of 4096 x 4096 pixels"},
        {"a tile beyond the end", [](const std::string& p) { writeClaiming(p, 30, 20, 16, 60000); }, 30, 20,
         "beyond the end of the file"},
        {"a strip beyond the end", [](const std::string& p) { writeClaiming(p, 30, 20, 0, 1u << 31); }, 30, 20,
         "beyond the end of the file"},
    };
    for (const Case& c : cases) {
        // A path for each case, so that "missing", which writes nothing, does not find a file left
        // by another case.
        const std::string path = (root_ / (std::string("case-") + c.what)).string();
        c.make(path);
        // Declared inside the loop so that a message from an earlier case cannot satisfy this one.
        std::string error;
        EXPECT_FALSE(readResultTiff(path, c.w, c.h, &error)) << c.what;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
    }
}
