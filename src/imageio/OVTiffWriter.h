// Writing TIFF files straight into their file: a small head (header, first directory, tag values) that the
// metadata writer can work on alone, then the strips, packed and compressed in parallel and written in order.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/OVFileWriting.h"
#include "imageio/OVCGImage.h"

namespace ov {

// The pixels as they are to be written and how they lie in memory.
struct OVTiffPixels {
    const uint8_t* data = nullptr;  // or, without data, rows made on demand:
    const OVCGImageRowSource* rows = nullptr;
    size_t width = 0, height = 0, bytesPerRow = 0;
    size_t bytesPerSample = 1;  // 1, 2 or 4 (4: floats)
    size_t componentsPerPixel = 3;  // in memory
    size_t colourAt = 0, alphaAt = 0;  // the first colour component's place and alpha's in a pixel
    int channels = 3;  // in the file: 3 colour, or 3 colour and alpha last
    bool associatedAlpha = false;
};

// What the head holds besides the pixel layout.
struct OVTiffHeadTags {
    int compression = 1;  // 1 none, 5 LZW, 8 deflate
    std::optional<double> xResolution, yResolution;
    int resolutionUnit = 2;  // 1 none, 2 inch, 3 centimetre
    std::vector<uint8_t> iccProfile;
};

// The file's head for these pixels: an 8-byte little-endian header, the first directory with the pixel layout
// and `tags`, their values, and a one-byte stand-in for each strip at the very end. The metadata writer may add to
// it (its blocks go before the strips); OVTiffWriteFile then writes it with the real strips.
std::vector<uint8_t> OVTiffMakeHead(const OVTiffPixels& pixels, const OVTiffHeadTags& tags);

// Writes `head` (made by OVTiffMakeHead, metadata possibly added) and the pixels' strips into `file`: the strips
// (their rows made in parallel by a row source with random access, read in order from any other) are packed (and compressed, with the horizontal predictor for integer samples) in parallel and written in order after
// the head's own bytes, then the head goes in front with the strips' offsets and sizes. The file's expected size
// goes to `size`. False with `why` when the head is not one OVTiffMakeHead made, memory runs out or a write fails.
bool OVTiffWriteFile(OVAtomicFile& file, std::vector<uint8_t> head, const OVTiffPixels& pixels, int compression,
                     uint64_t* size, std::string* why);

// Checks the structure of the TIFF file in `file` without decoding its pixels: the header, the first directory
// (every entry's values inside the file), the pixel size and channels, the strips (their number for the height and
// rows a strip, each inside the file, uncompressed ones of their exact size) and the file's size (`size`). False
// with `why` saying what is wrong.
bool OVTiffCheckFile(const OVAtomicFile& file, uint64_t size, size_t width, size_t height, int channels,
                     std::string* why);

}  // namespace ov
