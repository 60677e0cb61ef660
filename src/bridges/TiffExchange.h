// The exchange image as a TIFF file: written from the filter area, read back as the result.
#pragma once
#include <optional>
#include <string>

#include "bridges/FilterTransfer.h"

namespace ov::bridges {

// Writes one uncompressed TIFF image (a fourth component marked as an unspecified extra sample, never alpha;
// the ICC profile when the image has one; the resolutions in dots per inch) to `fd`, which is closed.
bool writeExchangeTiff(int fd, const std::string& path, const FilterImage& image, double dpiX, double dpiY,
                       std::string* error);

// Reads the first image of a TIFF as it is stored (8 and 16 bits unsigned, 32-bit float; grey, RGB, with or
// without extra components; stripped or tiled; any compression libtiff decodes). Refuses, with a message, a file that is not a readable TIFF, one that is truncated, one of
// another size than `expectedWidth` x `expectedHeight`, and layouts it does not handle.
std::optional<ResultBitmap> readResultTiff(const std::string& path, int32_t expectedWidth, int32_t expectedHeight,
                                           std::string* error);

}  // namespace ov::bridges
