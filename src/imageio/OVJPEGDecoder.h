// JPEG files decoded with libjpeg-turbo directly: the header's readings and the pixels, whole or rows in order.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ov {

// What the header of a JPEG this decoder takes says: the frame, the JFIF density, the ICC profile (joined from
// all its APP2 segments) and the first comment.
struct OVJPEGInfo {
    uint32_t width = 0, height = 0;
    int components = 0;  // 1 (grey) or 3 (RGB)
    std::vector<uint8_t> iccProfile;
    uint8_t densityUnit = 0;  // 0 none, 1 per inch, 2 per centimetre
    uint16_t xDensity = 0, yDensity = 0;
    std::optional<std::string> comment;
    // APP1 (EXIF, XMP) or APP13 (IPTC) segments: metadata this decoder does not turn into attributes.
    bool hasMetadataBlocks = false;
};

// The header of the JPEG at `path` when it is of a kind this decoder takes: 8-bit samples, Huffman coded
// (sequential or progressive), one grey component or three (YCbCr or RGB). Nothing for any other kind (CMYK,
// YCCK, 12-bit, arithmetic coding, lossless) and for headers libjpeg cannot read: those stay with the image
// library.
std::optional<OVJPEGInfo> OVJPEGReadInfo(const std::string& path);

// A decoding of one file, rows from the top in order, in the layout of the image library's JPEG reader:
// 8-bit samples, RGB or grey, the accurate integer inverse transform and smooth chroma upsampling. Any warning
// libjpeg gives (corrupt or missing data) fails the decoding: the pixels it would fill in are not the file's.
class OVJPEGDecoder {
public:
    // Null with `error` when the file cannot be opened or its header read; the decoding starts with the first rows.
    static std::unique_ptr<OVJPEGDecoder> open(const std::string& path, std::string* error);
    ~OVJPEGDecoder();
    OVJPEGDecoder(const OVJPEGDecoder&) = delete;
    OVJPEGDecoder& operator=(const OVJPEGDecoder&) = delete;

    uint32_t width() const;
    uint32_t height() const;
    int components() const;
    // Decodes the next `count` rows into dst, rows `rowBytes` apart. False with `error` on damaged data or when
    // the rows run past the picture's end.
    bool readRows(size_t count, uint8_t* dst, size_t rowBytes, std::string* error);

    struct State;

private:
    explicit OVJPEGDecoder(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace ov
