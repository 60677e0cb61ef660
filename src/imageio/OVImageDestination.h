// Encoding a platform image with its metadata and ICC profile into a file of a given type, written atomically.
#pragma once
#include <optional>
#include <string>

#include "foundation/OVError.h"
#include "imageio/OVCGImage.h"
#include "imageio/OVImageProperties.h"

namespace ov {

struct OVImageDestinationOptions {
    // JPEG (and WebP) quality from 0 to 1 (the platform's lossy compression quality); 1 is best.
    double compressionQuality = 0.9;
    // TIFF compression in TIFF's numbering: 1 none, 5 LZW, 8 deflate (zip), 32946 deflate; 0 is the default, none.
    int tiffCompression = 0;
    // Whether the colour space's ICC profile is embedded.
    bool embedICCProfile = true;
};

// Writes `image` to `path` as `typeIdentifier` ("public.jpeg", "public.tiff", "public.png", ...). Depth, alpha
// position and float samples follow the image where the format can hold them (8-bit-only formats get 8 bits);
// the metadata dictionary (orientation, "{TIFF}", "{Exif}", "{GPS}" entries) is written as far as the format
// carries it. The file appears only when it was written completely: the data go to a temporary file in the same
// folder which then replaces the target, so a failure leaves any earlier file untouched.
bool OVImageDestinationWrite(const OVCGImage& image, const std::string& path, const std::string& typeIdentifier,
                             const OVImageProperties* properties, const OVImageDestinationOptions& options,
                             OVError* error = nullptr);

}  // namespace ov
