// 8-bit images and their rotation by quarter turns (exact) or any other angle (nearest pixel).
#include "foundation/OVBitmap8.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ov {

// Builds zero-filled 8-bit pixel buffers and turns them by an angle. The factory checks the sizes
// and allocates, and rotation calls it for each new canvas, so a refused size or a failed
// allocation comes back as null there too. Rotation walks the output pixels and looks up the
// source of each, which leaves no holes. The source is only read.
std::shared_ptr<OVBitmap8> OVBitmap8::make(size_t width, size_t height, size_t channels, size_t rowBytes) {
    if (channels < 1 || channels > 4) return nullptr;
    size_t packed = 0, total = 0;
    if (!OVCheckedMul(width, channels, &packed)) return nullptr;
    if (rowBytes == 0) rowBytes = packed;
    // Padding is accepted but a short row is not: 5 pixels of 3 channels pack to 15 bytes, so 16
    // passes and 14 fails.
    if (rowBytes < packed || !OVCheckedMul(rowBytes, height, &total)) return nullptr;
    OVAlignedPtr<uint8_t> pixels = OVAlignedAlloc<uint8_t>(total);
    if (!pixels) return nullptr;
    std::memset(pixels.get(), 0, total);
    return std::make_shared<OVBitmap8>(Token{}, width, height, channels, rowBytes, std::move(pixels));
}

// Checks nothing itself: the buffer must already cover rowBytes × height.
OVBitmap8::OVBitmap8(Token, size_t width, size_t height, size_t channels, size_t rowBytes, OVAlignedPtr<uint8_t> pixels)
    : width_(width), height_(height), channels_(channels), rowBytes_(rowBytes), pixels_(std::move(pixels)) {}

std::shared_ptr<OVBitmap8> OVBitmap8::imageRotated(float degrees) {
    // fmod keeps the sign, so 450 becomes 90 and -450 becomes -90; hence both signs are matched
    // below.
    const float angle = std::fmod(degrees, 360.0f);
    if (angle == 0.0f) return sharedAs<OVBitmap8>();
    const size_t w = width_, h = height_, c = channels_;
    const int quarter = angle == 90.0f || angle == -270.0f    ? 1
                        : angle == 180.0f || angle == -180.0f ? 2
                        : angle == 270.0f || angle == -90.0f  ? 3
                                                              : 0;
    if (quarter) {
        auto out = quarter == 2 ? make(w, h, c) : make(h, w, c);
        if (!out) return nullptr;
        // Each output pixel (x, y), rows top first, reads the source pixel that the turn brings there.
        for (size_t y = 0; y < out->height(); ++y) {
            uint8_t* dst = out->row(y);
            for (size_t x = 0; x < out->width(); ++x) {
                size_t sx, sy;
                // With w = 3 and h = 2, output (0, 0) reads source (2, 0): the top right corner
                // moves to the top left.
                if (quarter == 1) sx = w - 1 - y, sy = x;  // a quarter turn counter-clockwise
                else if (quarter == 2) sx = w - 1 - x, sy = h - 1 - y;
                else sx = y, sy = h - 1 - x;  // a quarter turn clockwise
                std::memcpy(dst + x * c, row(sy) + sx * c, c);
            }
        }
        return out;
    }
    const size_t side = std::max(w, h) + 20;
    auto out = make(side, side, c);
    if (!out) return nullptr;
    const double radians = double(angle) * M_PI / 180.0;
    const double cs = std::cos(radians), sn = std::sin(radians);
    const double half = double(side) / 2;
    // Inverse mapping in coordinates with y growing upwards, as the drawing that defines the turn uses.
    for (size_t j = 0; j < side; ++j) {
        uint8_t* dst = out->row(j);
        const double dy = double(side) - (double(j) + 0.5) - half;
        for (size_t i = 0; i < side; ++i) {
            // Offsets run from the canvas centre to pixel centres: with side 120, i = 0 gives
            // -59.5.
            const double dx = double(i) + 0.5 - half;
            const double u = dx * cs + dy * sn + double(w) / 2;
            const double v = -dx * sn + dy * cs + double(h) / 2;
            const double col = std::floor(u), rowFromTop = std::floor(double(h) - v);
            // Tested as doubles, before the casts to size_t, which could not hold a negative.
            // Skipped pixels keep the zeros from make.
            if (col < 0 || rowFromTop < 0 || col >= double(w) || rowFromTop >= double(h)) continue;
            std::memcpy(dst + i * c, row(size_t(rowFromTop)) + size_t(col) * c, c);
        }
    }
    return out;
}

}  // namespace ov
