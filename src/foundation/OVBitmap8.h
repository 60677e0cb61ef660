// A small 8-bit image (interleaved channels, rows top first, 64-byte aligned rows of rowBytes) and its rotation.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "foundation/OVAlignedBuffer.h"
#include "foundation/OVObject.h"

namespace ov {

class OVBitmap8 : public OVObject {
    struct Token {};

public:
    // A zero-filled image; rowBytes 0 means width × channels. Empty when channels is not 1 to 4, rowBytes is
    // shorter than a row, the size overflows or the memory cannot be had. Zero width or height is allowed.
    static std::shared_ptr<OVBitmap8> make(size_t width, size_t height, size_t channels, size_t rowBytes = 0);
    OVBitmap8(Token, size_t width, size_t height, size_t channels, size_t rowBytes, OVAlignedPtr<uint8_t> pixels);

    size_t width() const { return width_; }
    size_t height() const { return height_; }
    size_t channels() const { return channels_; }
    size_t rowBytes() const { return rowBytes_; }
    uint8_t* data() { return pixels_.get(); }
    const uint8_t* data() const { return pixels_.get(); }
    uint8_t* row(size_t y) { return pixels_.get() + y * rowBytes_; }
    const uint8_t* row(size_t y) const { return pixels_.get() + y * rowBytes_; }

    // The image turned counter-clockwise about its centre by `degrees`, taken modulo 360 with its sign. An angle
    // that is 0 modulo 360 answers this very image. Quarter turns (±90, ±270) swap width and height and ±180
    // keeps them, moving pixels exactly. Any other angle gives a square canvas of side max(width, height) + 20
    // with the image drawn at its centre (nearest pixel) on zeros. Empty when the memory cannot be had.
    std::shared_ptr<OVBitmap8> imageRotated(float degrees);

private:
    size_t width_, height_, channels_, rowBytes_;
    OVAlignedPtr<uint8_t> pixels_;
};

}  // namespace ov
