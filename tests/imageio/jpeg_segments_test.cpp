// The JPEG segment walk over whole and damaged streams, and the pixel size, end-of-image and profile readings on it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imageio/OVJPEGSegments.h"
#include "imageio/OVProfileGuard.h"

namespace ov {
namespace {

using Bytes = std::vector<uint8_t>;

// The left side is taken by value, so the shared constants below can start a chain without being
// changed.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A segment with its length.
Bytes segment(uint8_t marker, const Bytes& body) {
    // The length counts its own two bytes but not the marker: the 9-byte body of kFrame gives 0,
    // 11.
    const size_t length = body.size() + 2;
    return Bytes{0xFF, marker, uint8_t(length >> 8), uint8_t(length)} + body;
}

const Bytes kSOI = {0xFF, 0xD8}, kEOI = {0xFF, 0xD9};
const Bytes kApp0 = segment(0xE0, {'J', 'F', 'I', 'F', 0, 1, 2});
// A frame header of 32 x 16 pixels, one component.
const Bytes kFrame = segment(0xC0, {8, 0, 16, 0, 32, 1, 1, 0x11, 0});
// Only the scan's header has a length. The coded data after it has none, so the walk must search
// that data for the next real marker.
const Bytes kScan = segment(0xDA, {1, 1, 0, 0, 63, 0});
// Entropy-coded data with a stuffed zero, a restart and a fill byte.
const Bytes kData = {0x12, 0xFF, 0x00, 0x34, 0xFF, 0xD0, 0x56, 0xFF, 0xFF, 0xD1, 0x78};

// Each stream is walked by hand first and then given to the two helpers, which start again from
// the bytes.
TEST(JPEGSegments, WholeAndDamagedStreams) {
    struct Case {
        const char* what;
        Bytes bytes;
        // The start marker is not among them, but the end marker is.
        std::vector<uint8_t> markers;  // as walked
        // Expected only where a segment's length is cut off, below two or runs past the end. Stray
        // bytes, or a stream that just stops, do not count as damage.
        bool damaged;
        std::optional<OVSize> size;
        // Expected false also for streams that hold no complete marker after the start, or are no
        // JPEG at all.
        bool lacksEndOfImage;
    };
    const OVSize size{32, 16};
    // The length past the end claims 0x1000, or 4096, bytes with three left. After a bad length
    // the walk gives up even though a whole frame follows. A frame behind stray bytes or behind a
    // scan is still walked but gives no size, and neither does a height of 0.
    const Case cases[] = {
        {"whole", kSOI + kApp0 + kFrame + kScan + kData + kEOI, {0xE0, 0xC0, 0xDA, 0xD9}, false, size, false},
        {"two scans",
         kSOI + kFrame + kScan + kData + kScan + kData + kEOI,
         {0xC0, 0xDA, 0xDA, 0xD9},
         false,
         size,
         false},
        {"bytes after the end",
         kSOI + kFrame + kScan + kData + kEOI + Bytes{1, 2, 0xFF},
         {0xC0, 0xDA, 0xD9},
         false,
         size,
         false},
        {"cut in the scan", kSOI + kFrame + kScan + kData, {0xC0, 0xDA}, false, size, true},
        {"cut after a lone 0xFF", kSOI + kFrame + kScan + kData + Bytes{0xFF}, {0xC0, 0xDA}, false, size, true},
        {"length past the end", kSOI + Bytes{0xFF, 0xE1, 0x10, 0x00, 1, 2, 3}, {}, true, std::nullopt, true},
        {"length under two", kSOI + Bytes{0xFF, 0xE0, 0x00, 0x01} + kFrame, {}, true, std::nullopt, true},
        {"length cut off", kSOI + Bytes{0xFF, 0xE0, 0x00}, {}, true, std::nullopt, true},
        {"marker cut off", kSOI + Bytes{0xFF}, {}, false, std::nullopt, false},
        {"fill before the frame", kSOI + Bytes{0xFF, 0xFF, 0xFF} + kFrame, {0xC0}, false, size, true},
        {"stray bytes before the frame", kSOI + Bytes{0x12, 0x34} + kFrame, {0xC0}, false, std::nullopt, true},
        {"scan before any frame", kSOI + kScan + kData + kFrame + kEOI, {0xDA, 0xC0, 0xD9}, false, std::nullopt, false},
        {"frame too short", kSOI + segment(0xC0, {8, 0, 16, 0}), {0xC0}, false, std::nullopt, true},
        {"height given later",
         kSOI + segment(0xC2, {8, 0, 0, 0, 32, 1, 1, 0x11, 0}),
         {0xC2},
         false,
         std::nullopt,
         true},
        {"tables share the frame range",
         kSOI + segment(0xC4, {0, 0, 16, 0, 32, 0}) + kFrame,
         {0xC4, 0xC0},
         false,
         size,
         true},
        {"not a JPEG", Bytes{0x89, 'P', 'N', 'G', 0xFF, 0xC0, 0, 8}, {}, false, std::nullopt, false},
        {"start only", kSOI, {}, false, std::nullopt, false},
        {"nothing", {}, {}, false, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // An exact-size copy, so that a read past the end is caught by the address sanitizer.
        const Bytes bytes = c.bytes;
        OVJPEGSegments walk(bytes);
        std::vector<uint8_t> markers;
        while (auto s = walk.next()) {
            markers.push_back(s->marker);
            // Two bytes for the marker, two for the length when there is a body, then the body. It
            // is an ASSERT because the next lines index the bytes at that offset.
            ASSERT_LE(s->offset + 2 + (s->body.empty() ? 0 : 2) + s->body.size(), bytes.size());
            EXPECT_EQ(bytes[s->offset], 0xFF);
            // Together with the line above, this fixes the offset at the last FF before the
            // marker: with three fill bytes after the start it is 5, not 2.
            EXPECT_EQ(bytes[s->offset + 1], s->marker);
        }
        EXPECT_EQ(markers, c.markers);
        EXPECT_EQ(walk.damaged(), c.damaged);
        EXPECT_FALSE(walk.next());  // stays at the end
        EXPECT_EQ(OVJPEGPixelSize(bytes), c.size);
        EXPECT_EQ(OVJPEGLacksEndOfImage(bytes), c.lacksEndOfImage);
    }
}

TEST(JPEGSegments, StrayBytesAreCountedBeforeTheirMarkerButNotInAScan) {
    // The FF 00 pair is no marker outside a scan either, so all four bytes count as stray before
    // the frame. The 11 bytes of coded data before the end marker count as none.
    const Bytes bytes = kSOI + Bytes{0x12, 0xFF, 0x00, 0x34} + kFrame + kScan + kData + kEOI;
    OVJPEGSegments walk(bytes);
    std::vector<size_t> stray;
    while (auto s = walk.next()) stray.push_back(s->strayBytes);
    EXPECT_EQ(stray, (std::vector<size_t>{4, 0, 0}));
}

// Colour profiles in APP2 segments: parts whose lengths run past the end or that follow stray bytes are not read.
TEST(JPEGSegments, ProfilePartsAreReadOnlyFromWholeSegmentsBeforeTheScan) {
    // Builds one APP2 part: the identifier with its closing zero, the part's number counted from
    // 1, the number of parts, then 20 bytes of data.
    auto part = [](int sequence, int count) {
        Bytes body{'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0, uint8_t(sequence), uint8_t(count)};
        return segment(0xE2, body + Bytes(20, 0));
    };
    // Serves as a probe: its numbering cannot be right, so reading it makes the profile unsound.
    // Where it is present and the result is still sound, the part was passed over.
    const Bytes partTwoOfOne = part(2, 1);
    struct Case {
        const char* what;
        Bytes bytes;
        bool sound;
        // Stays empty when the profile is sound.
        std::string why;
    };
    // In the case cut short only the last byte is gone, which is enough to make the segment's
    // length run past the end.
    const Case cases[] = {
        {"no profile", kSOI + kFrame + kScan + kData + kEOI, true, ""},
        {"part two of one", kSOI + partTwoOfOne + kFrame, false, "the colour profile's parts do not fit together"},
        {"one of two parts", kSOI + part(1, 2) + kFrame + kScan, false, "parts of the colour profile are missing"},
        {"after the scan", kSOI + kFrame + kScan + kData + partTwoOfOne + kEOI, true, ""},
        {"after stray bytes", kSOI + Bytes{1, 2} + partTwoOfOne, true, ""},
        {"cut short", kSOI + Bytes(partTwoOfOne.begin(), partTwoOfOne.end() - 1), true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Fresh for each case, so a message from an earlier one cannot be mistaken for this one's.
        std::string why;
        EXPECT_EQ(OVJPEGProfileIsSound(std::span<const uint8_t>(c.bytes), &why), c.sound);
        EXPECT_EQ(why, c.why);
    }
}

}  // namespace
}  // namespace ov
