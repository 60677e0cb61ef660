// Writing an image to a file as the export does: the type from the name or the caller, the export rendering of
// the pixels, the source's metadata carried over, the file appearing only whole.
#pragma once
#include <string>
#include <vector>

#include "engine/OVImage.h"
#include "foundation/OVError.h"
#include "imageio/OVImageDestination.h"

namespace ov {

struct OVExportOptions {
    // The file type ("public.jpeg", ...); empty: the type the path's extension names.
    std::string typeIdentifier;
    // JPEG and WebP quality from 0 to 1; 1 is best.
    double compressionQuality = 0.9;
    // TIFF compression in TIFF's numbering: 0 or 1 none, 5 LZW, 8 deflate.
    int tiffCompression = 0;
    // Bits a sample: 8, 16 or 32 (floats); formats that hold fewer get what they hold. 0: the image's export
    // rendering (its export depth, or the source's layout when restoring alpha).
    int depth = 0;
    // When set, receives where the write's time went (encoding and writing, checks, the flush to the disk).
    OVImageWriteFigures* figures = nullptr;
};

// The types images can be exported as, in the type table's order (see OVWritableTypeIdentifiers).
const std::vector<std::string>& OVExportTypeIdentifiers();

// The type the path's extension names when images can be written as it; otherwise empty, with an error whose
// description names the types that can be written (an unknown extension, a type such as a camera RAW format that
// cannot be written, a name without extension).
std::string OVExportTypeForPath(const std::string& path, OVError* error);

// Writes `image` (its pixels must be present) to `path` through a temporary file that is checked (its structure,
// its header as the decoder reads it), flushed and renamed over the target (OVImageDestinationWrite). The metadata dictionary goes with it, the
// source file's own metadata whole (orientation, pixel size, colour space and software changed). Every failure
// (a type that cannot be written, a bad option, a full disk, a missing folder, an encoder that fails) is false
// with `error` set, leaves any earlier file as it was and no other file behind. Nothing is printed.
bool OVExportImage(const OVImage& image, const std::string& path, const OVExportOptions& options, OVError* error);

}  // namespace ov
