// The platform image: a bitmap with its layout, bitmap information and colour space, as decoders hand it out
// and as export images are handed to the encoder.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "foundation/OVAlignedBuffer.h"
#include "imageio/OVColorSpace.h"

namespace ov {

// Alpha layout codes and bitmap information flags in the platform's numbering.
enum : uint32_t {
    kCGImageAlphaNone = 0,
    kCGImageAlphaPremultipliedLast = 1,
    kCGImageAlphaPremultipliedFirst = 2,
    kCGImageAlphaLast = 3,
    kCGImageAlphaFirst = 4,
    kCGImageAlphaNoneSkipLast = 5,
    kCGImageAlphaNoneSkipFirst = 6,
    kCGImageAlphaOnly = 7,
    kCGBitmapAlphaInfoMask = 0x1F,
    kCGBitmapFloatComponents = 0x100,
    kCGBitmapByteOrderMask = 0x7000,
    kCGBitmapByteOrder16Little = 0x1000,
    kCGBitmapByteOrder32Little = 0x2000,
};

// Rows of an image decoded on demand: a reader hands out rows in order from the top, into the caller's buffer
// (rows packed at the image's bytesPerRow). False when decoding fails (a damaged or truncated file).
class OVCGImageRowReader {
public:
    virtual ~OVCGImageRowReader() = default;
    virtual bool readRows(size_t y0, size_t y1, uint8_t* dst, std::string* error) = 0;
};

class OVCGImageRowSource {
public:
    virtual ~OVCGImageRowSource() = default;
    // A new reader at the first row; null when the file cannot be opened again.
    virtual std::unique_ptr<OVCGImageRowReader> openReader(std::string* error) const = 0;
    // True when a reader takes any rows in any order and several readers may read at once (rows made from
    // pixels in memory rather than decoded from a file).
    virtual bool randomAccess() const { return false; }
};

// An immutable bitmap. Samples are 8-bit, 16-bit (host order) or 32-bit float; 1 to 4 components a pixel
// (gray, gray + alpha, RGB, RGB + alpha/skip); the alpha information says where alpha sits. The pixels are
// either held in `data` or, for an image decoded without caching, produced on demand by `rowSource` each time
// the image is drawn (data then empty).
struct OVCGImage {
    size_t width = 0;
    size_t height = 0;
    size_t bitsPerComponent = 0;
    size_t bitsPerPixel = 0;
    size_t bytesPerRow = 0;
    uint32_t bitmapInfo = 0;
    OVColorSpaceRef colorSpace;
    OVAlignedPtr<uint8_t> data;
    std::shared_ptr<const OVCGImageRowSource> rowSource;

    uint32_t alphaInfo() const { return bitmapInfo & kCGBitmapAlphaInfoMask; }
    bool floatComponents() const { return (bitmapInfo & kCGBitmapFloatComponents) != 0; }
    size_t componentsPerPixel() const { return bitsPerComponent ? bitsPerPixel / bitsPerComponent : 0; }
    bool hasAlpha() const;  // alpha first or last, premultiplied or not (not the skipped forms)
    bool alphaFirst() const;  // alpha (or the skipped component) precedes the colour
    const uint8_t* row(size_t y) const { return data.get() + y * bytesPerRow; }
};
using OVCGImageRef = std::shared_ptr<const OVCGImage>;

// Takes over `data` (bytesPerRow x height bytes). Null when the layout is inconsistent.
OVCGImageRef OVCGImageCreate(size_t width, size_t height, size_t bitsPerComponent, size_t bitsPerPixel,
                             size_t bytesPerRow, OVColorSpaceRef colorSpace, uint32_t bitmapInfo,
                             OVAlignedPtr<uint8_t> data);
// An image whose rows come from `rows` when drawn.
OVCGImageRef OVCGImageCreateWithRowSource(size_t width, size_t height, size_t bitsPerComponent, size_t bitsPerPixel,
                                          size_t bytesPerRow, OVColorSpaceRef colorSpace, uint32_t bitmapInfo,
                                          std::shared_ptr<const OVCGImageRowSource> rows);

}  // namespace ov
