// Image sources: a file or a file's bytes read through OpenImageIO (the common JPEG kinds through libjpeg directly),
// giving the metadata dictionary of image 0, the type identifier, the decoded image and reduced renderings.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "foundation/OVError.h"
#include "imageio/OVCGImage.h"
#include "imageio/OVImageProperties.h"

namespace ov {

// User-defaults key of the pixel limit in megapixels (a number; absent or 0: the machine's default).
inline constexpr const char* OVMaximumImageMegapixelsKey = "OVMaximumImageMegapixels";
// Bytes of memory a pixel of the source may take while a picture is edited and exported: a full-size export of
// the default layer with every group on peaks at about 54 bytes a pixel (decode included; measured on a 4.1 MP
// photograph), the rest is room for further layers' masks, inputs and outputs and the export's encoded copy.
inline constexpr uint64_t kOVBytesPerPixelForEditing = 128;
// Error code of a picture, mask or layer larger than the pixel limit.
inline constexpr int64_t kOVImageTooLargeError = -2;

// Whether a picture of width x height pixels is within the pixel limit.
bool OVImageSizeWithinLimit(uint64_t width, uint64_t height);
// The error that refuses a picture of that size: it names the size, the limit and the setting that changes it.
OVError OVImageTooLargeError(uint64_t width, uint64_t height, const std::string& what = "picture");

class OVImageSource {
public:
    // Null when the file cannot be opened. A file OpenImageIO does not recognise still gives a source, whose
    // type is empty and which has neither metadata nor images.
    static std::shared_ptr<OVImageSource> createWithURL(const std::string& path);
    // The bytes are copied. Null for an empty buffer.
    static std::shared_ptr<OVImageSource> createWithData(std::span<const uint8_t> data);

    ~OVImageSource();

    // The uniform type identifier ("public.jpeg", "com.adobe.raw-image", ...), empty when unknown.
    const std::string& type() const { return type_; }
    // OpenImageIO's format name ("jpeg", "tiff", ...), empty when unknown.
    const std::string& formatName() const { return format_; }
    const std::string& path() const { return path_; }
    size_t count() const;
    // Why the file was refused before the image library read it (a damaged colour profile); empty otherwise.
    std::string refusal() const;

    // The metadata dictionary of image `index`; none when the source holds no readable image.
    std::optional<OVImageProperties> copyPropertiesAtIndex(size_t index) const;
    // Whether that dictionary is still to be read through the image library (a JPEG with EXIF, XMP or IPTC blocks,
    // decoded without it): its first load takes longer than the decode, so callers may read it beside the pixels.
    bool propertiesNeedImageLibrary() const;
    // The EXIF orientation exiv2 reads from the file (1..8), 0 when it has none: what the dictionary's orientation
    // will almost always be, known without the image library.
    int64_t orientationHint() const;

    // Decodes image `index` in the file's own layout (8, 16 or 32-bit float samples; alpha last; the
    // embedded ICC profile as its colour space, sRGB or generic gray when there is none). Orientation is
    // not applied. Null on failure; `error` (optional) tells why: an unreadable, truncated or corrupt file,
    // or a size whose buffer would overflow or exceed the decoder's memory limit. Without `shouldCache` the
    // header is checked now and the pixels are decoded while the image is drawn (a damaged file then makes the
    // drawing fail), so no second full-size copy is held.
    OVCGImageRef createImageAtIndex(size_t index, OVError* error = nullptr, bool shouldCache = true) const;

    // A rendering of image `index` whose longer side is at most maxPixelSize (never larger than the image,
    // so 0 or a size above the image's gives the full size), not turned upright.
    OVCGImageRef createThumbnailAtIndex(size_t index, double maxPixelSize, OVError* error = nullptr) const;

    // The pixel limit: the largest picture (width x height) that is decoded, and the largest mask or layer a
    // document may hold. A picture is only worth opening when it can also be edited and exported, which takes
    // about kOVBytesPerPixelForEditing bytes a pixel (the source, the layer's input, output and caches, the
    // masks, the export's copies): by default the machine's memory divided by that, never more than 2^31. The
    // user-defaults entry OVMaximumImageMegapixelsKey (a number of megapixels above 0) replaces the default.
    static uint64_t maximumPixelCount();
    // Pins the limit (tests, memory-constrained tools); 0 returns to the setting and the default.
    static void setMaximumPixelCount(uint64_t pixels);
    // The limit the machine's memory gives.
    static uint64_t defaultMaximumPixelCount();

private:
    OVImageSource() = default;
    bool identify();
    // Decodes a JPEG whose header OVJPEGReadInfo took, without the image library.
    OVCGImageRef createJPEGImage(OVError* error, bool shouldCache) const;
    // Makes the file OpenImageIO reads a private temporary copy of `data` (with an end-of-image marker added when
    // asked), removed with the source. False when the copy cannot be written.
    bool privateCopy(std::span<const uint8_t> data, const std::string& extension, bool addEndOfImage);
    std::string path_;
    std::shared_ptr<std::vector<uint8_t>> bytes_;  // when made from data
    std::string type_;
    std::string format_;
    struct Info;
    std::shared_ptr<Info> info_;
};
using OVImageSourceRef = std::shared_ptr<OVImageSource>;

// Tests: true sends JPEG files through the image library as every other format (the reference the direct decoding
// is compared with); false, the default, decodes the JPEG kinds libjpeg takes here. Sources made after the call
// follow it.
void OVSetJPEGThroughImageLibraryForTesting(bool throughImageLibrary);

// Draws a decoded image into a float bitmap of four lanes a pixel (A, R, G, B; lane A set to 1), turned upright
// by the EXIF orientation (values outside 1..8 count as 1), converting its colours from the image's colour
// space into `working`; alpha is composited over black. dst holds outW x outH pixels, rows packed, where
// outW x outH is W x H, or H x W for orientations 5 to 8. False when the colour conversion cannot be made.
bool OVDrawImageUpright(const OVCGImage& image, int32_t orientation, const OVColorSpace& working, float* dst);

}  // namespace ov
