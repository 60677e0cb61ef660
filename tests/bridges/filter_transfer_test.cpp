// Pixel transfer between a simulated host's planes and the interleaved image: scaling, tiles, selections,
// masks, the fourth plane, and the result codes of a failing host.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "bridges/FilterHostSimulator.h"
#include "bridges/FilterTransfer.h"

using namespace ov::bridges;

namespace {

// 16-bit host samples run from 0 to 32768, not 65535, so a 16-bit plane has 32769 levels. Callers
// that take a remainder must add 1 to keep the top level reachable.
uint16_t maxHost(int depth) { return depth == 16 ? 32768 : 255; }

// Fills every plane from a generator with a fixed seed, so a failing case shows the same samples
// on each run. The modulus is maxHost + 1, which lets 32768 occur; that is the one 16-bit level
// for which the widening to 65535 has to clamp.
SimulatedDocument randomDocument(int32_t w, int32_t h, int planes, int depth, unsigned seed) {
    SimulatedDocument d = SimulatedDocument::make(w, h, planes, depth);
    std::mt19937 rng(seed);
    for (auto& plane : d.data)
        for (uint16_t& v : plane) v = uint16_t(rng() % (maxHost(depth) + 1u));
    return d;
}

// The result a faithful application would return for `image`: the same samples, colours inverted if asked.
ResultBitmap bitmapFromImage(const FilterImage& image, bool invert) {
    // The pixels are copied into the bitmap, so inverting them leaves the image as it was. The
    // transfer test relies on this: it builds an unchanged and an inverted result from the same
    // image.
    ResultBitmap bm{image.width, image.height, image.depth, image.components, false, image.pixels};
    const size_t n = size_t(image.width) * size_t(image.height);
    if (invert)
        for (size_t i = 0; i < n; ++i)
            for (size_t k = 0; k < 3; ++k) {
                // An index in samples, not bytes: blue of pixel 2 in a four-component image is 2 *
                // 4 + 2 = 10. Since k stops at 2, a fourth component keeps its value.
                const size_t at = i * size_t(image.components) + k;
                if (image.depth == 16) {
                    // The cast comes before the addition, so `at` steps over 16-bit samples;
                    // sample 10 starts at byte 20.
                    auto* v = reinterpret_cast<uint16_t*>(bm.data.data()) + at;
                    *v = uint16_t(65535 - *v);
                } else {
                    bm.data[at] = uint8_t(255 - bm.data[at]);
                }
            }
    return bm;
}

// Reads one sample by position inside the image, whose origin is the filter rectangle's top left
// corner and not the document's. The 16-bit branch doubles the index to get a byte offset and
// copies the bytes out, which needs no alignment.
uint16_t imageSample(const FilterImage& image, int32_t x, int32_t y, int k) {
    const size_t i = (size_t(y) * size_t(image.width) + size_t(x)) * size_t(image.components) + size_t(k);
    if (image.depth == 8) return image.pixels[i];
    uint16_t v;
    std::memcpy(&v, &image.pixels[i * 2], 2);
    return v;
}

// Starts a phase the way the plug-in does: rectangles in their 32-bit form whenever the host offers them.
FilterRecord* beginAsPlugin(SimulatedHost& host) {
    // Call this anew for every phase, since it works on the record that beginPhase returns. A host
    // without bigDocumentData is left on its 16-bit rectangles, which is what the case with
    // bigDocument off exercises.
    FilterRecord* r = host.beginPhase();
    if (r->bigDocumentData) r->bigDocumentData->PluginUsing32BitCoordinates = 1;
    return r;
}

struct TransferCase {
    const char* what;
    int32_t width, height;
    // Brace order is top, left, bottom, right. {7, 11, 31, 44} therefore starts at x 11, y 7 and
    // is 33 wide and 24 high.
    FilterRect32 rect;  // filter rectangle
    int16_t tileW, tileH;
    int planes, depth;
    bool mask, bigDocument;
};

// The sizes are picked so that tiles often do not divide the rectangle: 37 x 23 with 16 x 10 tiles
// gives columns of 16, 16 and 5 and rows of 10, 10 and 3. A new case must keep its rectangle
// inside the document, because the checks index the document's planes and mask with it.
const TransferCase kCases[] = {
    {"8-bit, whole image, one tile", 40, 30, {0, 0, 30, 40}, 256, 256, 3, 8, false, true},
    {"16-bit, ragged tiles", 37, 23, {0, 0, 23, 37}, 16, 10, 3, 16, false, true},
    {"16-bit, selection off the origin", 50, 40, {7, 11, 31, 44}, 8, 8, 3, 16, false, true},
    {"8-bit, mask, ragged, 16-bit rectangles", 33, 21, {2, 3, 19, 30}, 5, 7, 3, 8, true, false},
    {"16-bit, fourth plane and mask", 29, 17, {1, 2, 16, 27}, 6, 4, 4, 16, true, true},
    {"8-bit, fourth plane, tiles of one row", 12, 9, {0, 0, 9, 12}, 12, 1, 4, 8, false, true},
};

}  // namespace

TEST(FilterScalingTest, SixteenBitLevelsSurviveTheRoundTripExactly) {
    // In: v -> 2v, clamped at 65535. Back: min(32768, round(x * 65535 / 2)) of x = value / 65535.
    for (uint32_t v = 0; v <= 32768; ++v) {
        // Only 32768 reaches the clamp: doubled it would be 65536, so it becomes 65535. On the way
        // back 65535 / 2 = 32767.5 rounds up to 32768, which is why the top level survives too.
        const uint16_t full = hostToFull16(v);
        ASSERT_EQ(full, std::min<uint32_t>(2 * v, 65535)) << v;
        ASSERT_EQ(unitToHost16(full / 65535.0), v) << v;
    }
    // The old write-back (x * 32767, truncated) lost a level for all but one of 32769.
    int shifted = 0;
    // For v below 32768 the product is v * 65534 / 65535, slightly less than v, so dropping the
    // fraction gives v - 1. The top level gives 32767. Only 0 comes back unchanged, hence 32768
    // shifted levels.
    for (uint32_t v = 0; v <= 32768; ++v) shifted += uint32_t(hostToFull16(v) / 65535.0 * 32767) != v;
    EXPECT_EQ(shifted, 32768);
    for (uint32_t b = 0; b <= 255; ++b) ASSERT_EQ(unitToHost8(b / 255.0), b);
    struct Case {
        // The unit value is multiplied by 32767.5 for 16 bits and by 255 for 8 bits, then rounded.
        // 0.5 gives 16383.75, so 16384, and 127.5, so 128; 0.999999 gives about 32767.47, so
        // 32767, yet 255 in 8 bits. Values outside 0 to 1 are clamped and NaN becomes 0.
        double x;
        uint16_t host16;
        uint8_t host8;
    } cases[] = {{0, 0, 0},
                 {1, 32768, 255},
                 {0.5, 16384, 128},
                 {2, 32768, 255},
                 {-1, 0, 0},
                 {NAN, 0, 0},
                 {1.0 / 65535, 1, 0},
                 {0.25 / 32767.5, 0, 0},
                 {0.75 / 32767.5, 1, 0},
                 {127.5 / 255, 16384, 128},
                 {0.999999, 32767, 255}};
    for (const Case& c : cases) {
        EXPECT_EQ(unitToHost16(c.x), c.host16) << c.x;
        EXPECT_EQ(unitToHost8(c.x), c.host8) << c.x;
    }
}

// Each case runs two phases on one host. The first copies the rectangle in and writes it back
// unchanged; the second writes an inverted result made from the image of the first. That reuse
// works only because the first write-back must leave the document as it was.
TEST(FilterTransferTest, CopyInAndWriteBackOverTilesSelectionsMasksAndPlanes) {
    for (const TransferCase& c : kCases) {
        SCOPED_TRACE(c.what);
        SimulatedDocument doc = randomDocument(c.width, c.height, c.planes, c.depth, 7);
        if (c.mask) {
            doc.mask.assign(size_t(c.width) * size_t(c.height), 0);
            // Every fifth pixel, where i is a multiple of 5, is unselected. The masked documents
            // are 33 and 29 wide, neither a multiple of 5, so the gaps shift from row to row and a
            // mask read with the wrong row length would show.
            for (size_t i = 0; i < doc.mask.size(); ++i) doc.mask[i] = (i * 7 % 5) ? 255 : 0;
        }
        // The reference for all later comparisons; the host's document is expected to change in
        // the second phase.
        const SimulatedDocument original = doc;
        SimulatedHost host(doc);
        host.filterRect = c.rect;
        host.tileWidth = c.tileW;
        host.tileHeight = c.tileH;
        host.bigDocument = c.bigDocument;
        FilterRecord* r = beginAsPlugin(host);

        // Filled by copyToImage and handed to both write-backs, so it has to outlive the first
        // phase.
        FourthPlane fourth;
        int16_t result = 0;
        std::string message;
        auto image = copyToImage(r, &fourth, &result, &message);
        ASSERT_TRUE(image) << message;
        EXPECT_EQ(result, 0);
        const int32_t W = c.rect.right - c.rect.left, H = c.rect.bottom - c.rect.top;
        ASSERT_EQ(image->width, W);
        ASSERT_EQ(image->height, H);
        EXPECT_EQ(image->components, c.planes);
        EXPECT_EQ(image->skipsLastComponent, c.planes == 4);
        // Every tile reported once, in order, with the total.
        const int32_t tiles = ((H + c.tileH - 1) / c.tileH) * ((W + c.tileW - 1) / c.tileW);
        ASSERT_EQ(host.progress().size(), size_t(tiles));
        for (int32_t i = 0; i < tiles; ++i) EXPECT_EQ(host.progress()[size_t(i)], std::make_pair(i + 1, tiles));
        // One advanceState request per tile and plane. The 33 x 24 selection with 8 x 8 tiles has
        // 5 * 3 = 15 tiles, so three planes take 45 requests, while progress is reported only 15
        // times.
        EXPECT_EQ(host.advanceCalls(), tiles * c.planes);

        for (int32_t y = 0; y < H; ++y)
            for (int32_t x = 0; x < W; ++x) {
                // Image positions count from the rectangle's corner; adding left and top turns
                // them into document positions. The mask covers the whole document, so it is
                // indexed with these and with the document's width.
                const int32_t dx = c.rect.left + x, dy = c.rect.top + y;
                const bool selected = !c.mask || original.mask[size_t(dy) * size_t(c.width) + size_t(dx)];
                for (int k = 0; k < c.planes; ++k) {
                    const uint16_t v = original.at(k, dx, dy);
                    // An unselected pixel is black in every component, the fourth included.
                    // Selected 16-bit samples are widened to the full range, so 16384 is expected
                    // as 32768; 8-bit samples pass as they are.
                    const uint16_t expected = !selected ? 0 : c.depth == 16 ? hostToFull16(v) : v;
                    ASSERT_EQ(imageSample(*image, x, y, k), expected) << x << "," << y << " plane " << k;
                }
                if (c.planes == 4) {
                    const size_t i = size_t(y) * size_t(W) + size_t(x);
                    // The saved fourth plane covers the rectangle only and keeps the host's own
                    // levels, whereas the same samples in the image are widened. Comparing it with
                    // hostToFull16 values would fail.
                    const uint16_t saved =
                        c.depth == 16 ? reinterpret_cast<const uint16_t*>(fourth.samples.data())[i] : fourth.samples[i];
                    ASSERT_EQ(saved, selected ? original.at(3, dx, dy) : 0);
                }
            }

        // An unchanged result leaves every selected sample exactly as it was.
        ASSERT_TRUE(writeBack(r, bitmapFromImage(*image, false), &fourth, false, &result, &message)) << message;
        // Ends the phase that began before the copy; the document is inspected only after this.
        host.endPhase(true);
        // Covers the whole document, not just the rectangle. Masked-out pixels are 0 in the image
        // and in the saved fourth plane, so they match here only if the write-back leaves them out
        // instead of storing those zeros.
        for (int k = 0; k < c.planes; ++k)
            for (int32_t y = 0; y < c.height; ++y)
                for (int32_t x = 0; x < c.width; ++x) ASSERT_EQ(host.document().at(k, x, y), original.at(k, x, y));

        // An inverted result changes selected colour samples inside the rectangle only; the fourth plane comes
        // back exactly, masked-out pixels and everything outside keep their values.
        r = beginAsPlugin(host);
        ASSERT_TRUE(writeBack(r, bitmapFromImage(*image, true), &fourth, false, &result, &message)) << message;
        // Write-back reports progress by plane, not by tile, and counts the fourth plane: the last
        // pair is (4, 4) for four planes and (3, 3) for three.
        EXPECT_EQ(host.progress().back(), std::make_pair(c.planes, c.planes));
        host.endPhase(true);
        for (int32_t y = 0; y < c.height; ++y)
            for (int32_t x = 0; x < c.width; ++x) {
                const bool inRect = x >= c.rect.left && x < c.rect.right && y >= c.rect.top && y < c.rect.bottom;
                const bool selected = !c.mask || original.mask[size_t(y) * size_t(c.width) + size_t(x)];
                for (int k = 0; k < c.planes; ++k) {
                    const uint16_t v = original.at(k, x, y);
                    // The original value stands unless rectangle, mask and colour plane all agree.
                    // Inversion happens at full range and is then scaled back: a 16-bit 0 becomes
                    // 65535 and then 32768, and 32768 becomes 0. In 8 bits, 10 becomes 245.
                    uint16_t expected = v;
                    if (inRect && selected && k < 3)
                        expected =
                            c.depth == 16 ? unitToHost16((65535 - hostToFull16(v)) / 65535.0) : uint16_t(255 - v);
                    ASSERT_EQ(host.document().at(k, x, y), expected) << x << "," << y << " plane " << k;
                }
            }
    }
}

// Writes the same white bitmap twice, with ignoreSelection as the only difference. With the flag
// off the empty selection must protect every pixel; with it on, every sample must become 255.
TEST(FilterTransferTest, IgnoringTheSelectionWritesMaskedPixelsToo) {
    SimulatedDocument doc = randomDocument(8, 6, 3, 8, 3);
    doc.mask.assign(48, 0);  // nothing selected
    SimulatedHost host(doc);
    FilterRecord* r = beginAsPlugin(host);
    int16_t result = 0;
    // With three planes there is no fourth plane to keep, so null is passed for it, and null for
    // the message as well.
    auto image = copyToImage(r, nullptr, &result, nullptr);
    ASSERT_TRUE(image);
    for (uint8_t v : image->pixels) ASSERT_EQ(v, 0);  // masked-out pixels are black in the exchange image
    ResultBitmap white{8, 6, 8, 3, false, PixelBuffer(8 * 6 * 3, 255)};
    ASSERT_TRUE(writeBack(r, white, nullptr, /*ignoreSelection=*/false, &result, nullptr));
    host.endPhase(true);
    EXPECT_TRUE(host.document() == doc);
    r = beginAsPlugin(host);
    ASSERT_TRUE(writeBack(r, white, nullptr, /*ignoreSelection=*/true, &result, nullptr));
    host.endPhase(true);
    for (int k = 0; k < 3; ++k)
        for (uint16_t v : host.document().data[size_t(k)]) ASSERT_EQ(v, 255);
}

TEST(FilterTransferTest, ResultDepthsAndLayoutsConvertToTheDocumentsDepth) {
    // One pixel at mid grey in each result layout, written into an 8-bit and a 16-bit document.
    ResultBitmap b8{1, 1, 8, 3, false, {128, 128, 128}};
    // With the grey flag set, the first sample feeds all three planes. The 7 must not appear
    // anywhere in the document.
    ResultBitmap grey8{1, 1, 8, 2, true, {128, 7}};  // grey and an extra sample
    ResultBitmap b16{1, 1, 16, 4, false, PixelBuffer(8)};
    // Since 65535 = 255 * 257, 32896 / 65535 is exactly 128 / 255, so this pixel has the same unit
    // value as the 8-bit one. The fourth sample, 65535, must not reach a plane.
    const uint16_t grey16[4] = {32896, 32896, 32896, 65535};  // 128 * 257
    std::memcpy(b16.data.data(), grey16, 8);
    ResultBitmap b32{1, 1, 32, 3, false, PixelBuffer(12)};
    const float grey32[3] = {128 / 255.0f, 128 / 255.0f, 128 / 255.0f};
    std::memcpy(b32.data.data(), grey32, 12);
    ResultBitmap over32{1, 1, 32, 3, false, PixelBuffer(12)};
    const float outOfRange[3] = {-0.5f, 7.0f, NAN};  // clamped, NaN read as 0
    std::memcpy(over32.data.data(), outOfRange, 12);
    for (int depth : {8, 16}) {
        // In a 16-bit document mid is 128 / 255 * 32767.5 = 16448, and top is the host's highest
        // level, 32768 instead of 65535.
        const uint16_t mid = depth == 8 ? 128 : unitToHost16(128 / 255.0), top = depth == 8 ? 255 : 32768;
        struct Case {
            const ResultBitmap* bm;
            uint16_t expected[3];
        } cases[] = {{&b8, {mid, mid, mid}},
                     {&grey8, {mid, mid, mid}},
                     {&b16, {mid, mid, mid}},
                     {&b32, {mid, mid, mid}},
                     {&over32, {0, top, 0}}};
        for (const Case& c : cases) {
            // A new black document for each case, so a value written by the previous layout cannot
            // satisfy the check. No copyToImage comes first: write-back works from the record and
            // the bitmap alone.
            SimulatedHost host(SimulatedDocument::make(1, 1, 3, depth));
            int16_t result = 0;
            ASSERT_TRUE(writeBack(beginAsPlugin(host), *c.bm, nullptr, false, &result, nullptr));
            host.endPhase(true);
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(host.document().at(k, 0, 0), c.expected[k]) << depth << "/" << c.bm->depth << " plane " << k;
        }
    }
}

// The plug-in's own refusals give fixed codes, while a code returned by the host's advanceState
// must come through unchanged; -4242 and -77 are arbitrary so that they cannot be mistaken for one
// of the fixed ones.
TEST(FilterTransferTest, FailingHostsAndBadRecordsGiveTheirCodes) {
    struct Case {
        const char* what;
        int planes;
        int16_t mode;
        int depth;
        int16_t tile;
        // Counted from 1, with -1 meaning that the failure does not happen. A 40 x 40 document in
        // 16 x 16 tiles needs 9 tiles and 27 requests, so both failures strike with most of the
        // copy still to do.
        int failAdvanceAt, abortAt;
        int16_t expected;
    } cases[] = {
        {"zero tile size", 3, filterModeRGBColor, 8, 0, -1, -1, filterHostInsufficientError},
        {"zero planes", 0, filterModeRGBColor, 8, 16, -1, -1, filterHostInsufficientError},
        {"two planes", 2, filterModeRGBColor, 8, 16, -1, -1, filterBadModeError},
        {"greyscale mode", 3, 1, 8, 16, -1, -1, filterBadModeError},
        {"32 bits", 3, filterModeRGB48, 32, 16, -1, -1, filterBadModeError},
        {"advanceState fails", 3, filterModeRGBColor, 8, 16, 3, -1, -4242},
        {"abort after the first tile", 3, filterModeRGBColor, 8, 16, -1, 1, filterUserCanceledError},
    };
    for (const Case& c : cases) {
        SimulatedDocument doc = randomDocument(40, 40, std::max(c.planes, 0), 8, 1);
        // Set after the samples were made as 8-bit, so the record can announce a layout, such as
        // 32 bits, that the refusal has to catch from the record's fields.
        doc.planes = c.planes;
        doc.imageMode = c.mode;
        doc.depth = c.depth;
        SimulatedHost host(doc);
        host.tileWidth = host.tileHeight = c.tile;
        host.failAdvanceAt = c.failAdvanceAt;
        host.failAdvanceCode = -4242;
        host.abortAtProgress = c.abortAt;
        int16_t result = 0;
        std::string message;
        EXPECT_FALSE(copyToImage(beginAsPlugin(host), nullptr, &result, &message)) << c.what;
        EXPECT_EQ(result, c.expected) << c.what;
        EXPECT_FALSE(message.empty()) << c.what;
    }
    // Write-back: a result of another size, and a host that refuses the output.
    SimulatedHost host(randomDocument(10, 10, 3, 16, 2));
    int16_t result = 0;
    std::string message;
    // One column short of the document. The buffer is right for its own size, at 3 samples of 2
    // bytes per pixel, so the size mismatch is the reason for the refusal, and the message must
    // name 9 x 10.
    ResultBitmap small{9, 10, 16, 3, false, PixelBuffer(9 * 10 * 6, 0)};
    EXPECT_FALSE(writeBack(beginAsPlugin(host), small, nullptr, false, &result, &message));
    EXPECT_EQ(result, filterUserCanceledError);
    EXPECT_NE(message.find("9 x 10"), std::string::npos) << message;
    host.failAdvanceAt = 2;
    host.failAdvanceCode = -77;
    ResultBitmap right{10, 10, 16, 3, false, PixelBuffer(10 * 10 * 6, 0)};
    EXPECT_FALSE(writeBack(beginAsPlugin(host), right, nullptr, false, &result, &message));
    EXPECT_EQ(result, -77);
}

namespace {

// A result of one pixel row: the given unit values as samples of `depth` bits.
ResultBitmap resultOf(const std::vector<double>& units, int depth, int components, bool grey) {
    // Units are listed pixel by pixel, so their count must be a multiple of `components`: six
    // units with three components make a row of two pixels.
    ResultBitmap bm;
    bm.width = int32_t(units.size()) / components;
    bm.height = 1;
    bm.depth = depth;
    bm.components = components;
    bm.grey = grey;
    bm.data.resize(units.size() * size_t(depth / 8));
    for (size_t i = 0; i < units.size(); ++i) {
        // No clamping here, so units for 8 and 16 bits must lie within 0 to 1. Only the float form
        // can carry values such as -0.5 or 2.
        if (depth == 8) bm.data[i] = uint8_t(std::lround(units[i] * 255));
        else if (depth == 16) {
            const uint16_t v = uint16_t(std::lround(units[i] * 65535));
            std::memcpy(bm.data.data() + i * 2, &v, 2);
        } else {
            const float v = float(units[i]);
            std::memcpy(bm.data.data() + i * 4, &v, 4);
        }
    }
    return bm;
}

}  // namespace

// Unlike write-back, resultToPixels gives 16-bit samples over the full 0 to 65535 range, so white
// is 65535 here and not 32768.
TEST(FilterTransferTest, ResultsBecomeWholePixelsOfTheHostsDepthAndChannels) {
    struct Case {
        const char* what;
        ResultBitmap result;
        int depth, components;
        std::vector<uint32_t> expected;
    };
    // Values are scaled and rounded: 0.5 is stored as 32768 in 16 bits, and 32768 / 65535 * 255 is
    // just above 127.5, so 128. The luma weights are 0.2126 for red and 0.7152 for green: times
    // 65535 they give 13933 and 46871.
    const Case cases[] = {
        {"16-bit RGB stays as it is", resultOf({0, 0.5, 1}, 16, 3, false), 16, 3, {0, 32768, 65535}},
        {"8-bit RGB into 16 bits", resultOf({0, 128 / 255.0, 1}, 8, 3, false), 16, 3, {0, 32896, 65535}},
        {"16-bit into 8 bits rounds", resultOf({0, 0.5, 1}, 16, 3, false), 8, 3, {0, 128, 255}},
        {"floats are clamped", resultOf({-0.5, 0.25, 2}, 32, 3, false), 16, 3, {0, 16384, 65535}},
        {"a fourth component is dropped", resultOf({0.2, 0.4, 0.6, 1}, 8, 4, false), 8, 3, {51, 102, 153}},
        {"grey fills every channel", resultOf({0.2, 1}, 8, 1, true), 8, 3, {51, 51, 51, 255, 255, 255}},
        {"RGB into grey by its luma", resultOf({1, 0, 0, 0, 1, 0}, 16, 3, false), 16, 1, {13933, 46871}},
        {"grey stays grey", resultOf({0.4}, 16, 1, true), 16, 1, {26214}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The buffer is sized from the expected samples and prefilled with a pattern that no case
        // expects, so a sample left unwritten fails the comparison.
        std::vector<uint8_t> out(c.expected.size() * size_t(c.depth / 8), 0xAB);
        std::string message;
        ASSERT_TRUE(resultToPixels(c.result, c.depth, c.components, out.data(), &message)) << message;
        for (size_t i = 0; i < c.expected.size(); ++i) {
            uint32_t v = out[i];
            if (c.depth == 16) {
                uint16_t s;
                std::memcpy(&s, out.data() + i * 2, 2);
                v = s;
            }
            EXPECT_EQ(v, c.expected[i]) << "sample " << i;
        }
    }
    // Refused: a host layout not handled, and a result holding fewer samples than its size says.
    std::string message;
    std::vector<uint8_t> out(64);
    EXPECT_FALSE(resultToPixels(resultOf({0, 0, 0}, 8, 3, false), 8, 2, out.data(), &message));
    ResultBitmap short_ = resultOf({0, 0, 0}, 16, 3, false);
    // Claims two pixels while the buffer holds one: 12 bytes would be needed and 6 are there.
    // Without the check the conversion would read past the end of the buffer.
    short_.width = 2;
    EXPECT_FALSE(resultToPixels(short_, 16, 3, out.data(), &message));
    EXPECT_NE(message.find("fewer samples"), std::string::npos) << message;
}
