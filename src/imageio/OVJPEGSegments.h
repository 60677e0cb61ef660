// A walk over the markers and segments of JPEG bytes from outside, bounds-checked, with the readings built on it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "foundation/OVGeometry.h"

namespace ov {

// One marker: the byte after its 0xFF, where it stands, and the segment's bytes after the two length bytes (empty
// for the markers without a length: SOI, EOI, TEM and the restarts).
struct OVJPEGSegment {
    uint8_t marker = 0;
    size_t offset = 0;
    std::span<const uint8_t> body;
    // Bytes passed over before the marker that were neither a marker nor fill (0xFF) bytes. Entropy-coded data
    // after a scan header are not counted.
    size_t strayBytes = 0;
};

// Walks bytes that start with SOI marker by marker. After a scan header (SOS) it passes over the entropy-coded
// data, with their stuffed bytes and restart markers, to the next marker. Nothing is read outside the bytes.
class OVJPEGSegments {
public:
    explicit OVJPEGSegments(std::span<const uint8_t> bytes);

    // True when the bytes start with the start-of-image marker; the walk is empty otherwise.
    bool startsWithImage() const { return startsWithImage_; }
    // The next marker after SOI; nothing at the end of the bytes, or where a segment's length is under 2 or runs
    // past the end (damaged() then tells).
    std::optional<OVJPEGSegment> next();
    bool damaged() const { return damaged_; }

    // Markers that carry no length.
    static bool isStandalone(uint8_t marker) { return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD9); }
    // Frame headers (SOF0..SOF15 but DHT, JPG and DAC, which share the range).
    static bool isFrameHeader(uint8_t marker) {
        return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    }

private:
    std::span<const uint8_t> bytes_;
    size_t position_ = 0;
    bool startsWithImage_ = false;
    bool inScan_ = false;
    bool damaged_ = false;
};

// The pixel size in the first frame header before the first scan, read without the image library. Nothing when
// the bytes are not a JPEG, the segments before it are damaged or carry stray bytes, or its size is 0 (a height
// given later by a DNL marker).
std::optional<OVSize> OVJPEGPixelSize(std::span<const uint8_t> bytes);

// True for a JPEG whose bytes end without the end-of-image marker anywhere, through the entropy-coded data of every
// scan. Bytes after the marker (a phone's appended video, padding) count as present. False for other data.
bool OVJPEGLacksEndOfImage(std::span<const uint8_t> bytes);

}  // namespace ov
