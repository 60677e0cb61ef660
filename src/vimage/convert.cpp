// Conversions between 8-bit and float planes, and channel overwrites of ARGB8888 images.
#include "vimage/convert.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ov::vimage {
namespace {

// Converts or overwrites whole images row by row, after this one check of both buffers, their
// sizes and the flags. A nonzero Error stops the call before a pixel is written. The rows are then
// handed out in bands; a row's result depends on that source row alone, so bands need no order
// among themselves. Within a row the conversions work in blocks of 16 and finish the remainder one
// by one.
Error checkPair(const Buffer* src, size_t srcPixel, const Buffer* dest, size_t destPixel, Flags flags) {
    if (Error e = checkBuffer(src, srcPixel)) return e;
    if (Error e = checkBuffer(dest, destPixel)) return e;
    if (src->width != dest->width || src->height != dest->height) return kBufferSizeMismatch;
    if (flags & ~kDoNotTile) return kUnknownFlagsBit;
    return kNoError;
}

}  // namespace

Error ConvertPlanar8toPlanarF(const Buffer* src, const Buffer* dest, float maxFloat, float minFloat, Flags flags) {
    if (Error e = checkPair(src, 1, dest, sizeof(float), flags)) return e;
    const float range = maxFloat - minFloat;
    const size_t w = src->width;
    forEachRowBand(src->height, flags, [&](size_t y0, size_t y1) {
        for (size_t y = y0; y < y1; ++y) {
            const uint8_t* in = rowPtr<const uint8_t>(*src, y);
            float* out = rowPtr<float>(*dest, y);
            // Local copies cannot be changed by writes through out, so the compiler need not
            // reload them for each pixel.
            const float r = range, lo = minFloat;
            size_t x = 0;
            for (; x + 16 <= w; x += 16) {  // fixed blocks through a local vectorise at -O2
                float block[16];
                for (size_t k = 0; k < 16; ++k) block[k] = float(in[x + k]) * r / 255.0f + lo;
                std::memcpy(out + x, block, sizeof block);
            }
            // The same expression as in the block, so a value does not depend on its column: a
            // width of 20 takes one block and four single steps.
            for (; x < w; ++x) out[x] = float(in[x]) * r / 255.0f + lo;
        }
    });
    return kNoError;
}

Error ConvertPlanarFtoPlanar8(const Buffer* src, const Buffer* dest, float maxFloat, float minFloat, Flags flags) {
    if (Error e = checkPair(src, sizeof(float), dest, 1, flags)) return e;
    // Written as a negated comparison so that a NaN bound is refused too; the second test refuses
    // a range that is infinite or overflows.
    if (!(maxFloat > minFloat) || !std::isfinite(maxFloat - minFloat)) return kInvalidParameter;
    const float scale = 255.0f / (maxFloat - minFloat);
    const size_t w = src->width;
    forEachRowBand(src->height, flags, [&](size_t y0, size_t y1) {
        for (size_t y = y0; y < y1; ++y) {
            const float* in = rowPtr<const float>(*src, y);
            uint8_t* out = rowPtr<uint8_t>(*dest, y);
            const float lo = minFloat, sc = scale;
            auto toByte = [lo, sc](float f) { return floatToByte(f, lo, sc); };
            size_t x = 0;
            for (; x + 16 <= w; x += 16) {
                int block[16];
                for (size_t k = 0; k < 16; ++k) block[k] = toByte(in[x + k]);
                // toByte stays within 0 to 255, so narrowing loses nothing.
                for (size_t k = 0; k < 16; ++k) out[x + k] = uint8_t(block[k]);
            }
            for (; x < w; ++x) out[x] = uint8_t(toByte(in[x]));
        }
    });
    return kNoError;
}

Error OverwriteChannelsWithScalarARGB8888(uint8_t scalar, const Buffer* src, const Buffer* dest, uint8_t copyMask,
                                          Flags flags) {
    if (Error e = checkPair(src, 4, dest, 4, flags)) return e;
    if (copyMask > 15) return kInvalidParameter;
    const size_t w = src->width;
    bool set[4];
    // The highest of the four mask bits belongs to the first byte: a mask of 5 (binary 0101) sets
    // bytes 1 and 3 and keeps bytes 0 and 2.
    for (int c = 0; c < 4; ++c) set[c] = (copyMask >> (3 - c)) & 1;
    forEachRowBand(src->height, flags, [&](size_t y0, size_t y1) {
        for (size_t y = y0; y < y1; ++y) {
            const uint8_t* in = rowPtr<const uint8_t>(*src, y);
            uint8_t* out = rowPtr<uint8_t>(*dest, y);
            // The row is copied first and the chosen channels are written over it; in place the
            // copy is skipped, since memcpy must not be given overlapping memory.
            if (in != out) std::memcpy(out, in, w * 4);
            for (int c = 0; c < 4; ++c)
                if (set[c])
                    for (size_t x = 0; x < w; ++x) out[x * 4 + c] = scalar;
        }
    });
    return kNoError;
}

}  // namespace ov::vimage
