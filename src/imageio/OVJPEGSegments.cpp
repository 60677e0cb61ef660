// The JPEG segment walk and the readings built on it.
#include "imageio/OVJPEGSegments.h"

namespace ov {

OVJPEGSegments::OVJPEGSegments(std::span<const uint8_t> bytes) : bytes_(bytes) {
    startsWithImage_ = bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xD8;
    position_ = startsWithImage_ ? 2 : bytes.size();
}

std::optional<OVJPEGSegment> OVJPEGSegments::next() {
    const size_t n = bytes_.size();
    size_t stray = 0;
    while (position_ + 1 < n) {
        const uint8_t first = bytes_[position_], second = bytes_[position_ + 1];
        if (first != 0xFF) {
            if (!inScan_) ++stray;  // entropy-coded data in a scan, stray bytes elsewhere
            ++position_;
            continue;
        }
        if (second == 0xFF) {  // fill byte
            ++position_;
            continue;
        }
        if (second == 0x00 || (inScan_ && second >= 0xD0 && second <= 0xD7)) {
            // A stuffed zero (in a scan; stray elsewhere) or a restart inside the scan.
            if (!inScan_) stray += 2;
            position_ += 2;
            continue;
        }
        OVJPEGSegment segment{second, position_, {}, stray};
        inScan_ = false;
        if (isStandalone(second)) {
            position_ += 2;
            return segment;
        }
        const size_t length = position_ + 4 <= n ? size_t(bytes_[position_ + 2]) << 8 | bytes_[position_ + 3] : 0;
        if (length < 2 || length > n - position_ - 2) {  // cut off, or longer than the bytes left
            damaged_ = true;
            position_ = n;
            return std::nullopt;
        }
        segment.body = bytes_.subspan(position_ + 4, length - 2);
        position_ += 2 + length;
        inScan_ = second == 0xDA;
        return segment;
    }
    position_ = n;  // stray or scan bytes running to the end
    return std::nullopt;
}

std::optional<OVSize> OVJPEGPixelSize(std::span<const uint8_t> bytes) {
    OVJPEGSegments segments(bytes);
    while (auto s = segments.next()) {
        if (s->strayBytes) return std::nullopt;
        if (s->marker == 0xD9 || s->marker == 0xDA) return std::nullopt;  // before any frame header
        if (!OVJPEGSegments::isFrameHeader(s->marker)) continue;
        if (s->body.size() < 6) return std::nullopt;
        const double height = double(size_t(s->body[1]) << 8 | s->body[2]);
        const double width = double(size_t(s->body[3]) << 8 | s->body[4]);
        if (width < 1 || height < 1) return std::nullopt;
        return OVSize{width, height};
    }
    return std::nullopt;
}

bool OVJPEGLacksEndOfImage(std::span<const uint8_t> bytes) {
    const size_t n = bytes.size();
    if (n < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8) return false;
    if (bytes[n - 2] == 0xFF && bytes[n - 1] == 0xD9) return false;
    OVJPEGSegments segments(bytes);
    while (auto s = segments.next())
        if (s->marker == 0xD9) return false;
    return true;
}

}  // namespace ov
