// Encoding a platform image with its metadata and ICC profile into a file of a given type, written atomically.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "foundation/OVError.h"
#include "imageio/OVCGImage.h"
#include "imageio/OVImageProperties.h"

namespace ov {

// Where a write's time went, for measurements: encoding (with writing the encoded bytes), the checks, and the
// flush to the disk (fsync of the file and its folder).
struct OVImageWriteFigures {
    double encodeSeconds = 0, checkSeconds = 0, syncSeconds = 0;
};

struct OVImageDestinationOptions {
    // JPEG (and WebP) quality from 0 to 1 (the platform's lossy compression quality); 1 is best.
    double compressionQuality = 0.9;
    // TIFF compression in TIFF's numbering: 1 none, 5 LZW, 8 deflate (zip), 32946 deflate; 0 is the default, none.
    int tiffCompression = 0;
    // Whether the colour space's ICC profile is embedded.
    bool embedICCProfile = true;
    // When set, receives where the write's time went.
    OVImageWriteFigures* figures = nullptr;
};

// Writes `image` to `path` as `typeIdentifier` ("public.jpeg", "public.tiff", "public.png", ...). Depth, alpha
// position and float samples follow the image where the format can hold them (8-bit-only formats get 8 bits).
// Metadata: when the dictionary holds the source file's own metadata (kOVImagePropertySourceMetadata) and the
// format can take it, that is carried over whole with the export's changes (OVEmbedSourceMetadata); otherwise the
// dictionary's entries (orientation, "{TIFF}", "{Exif}", "{GPS}", "{IPTC}") are written as far as the format
// carries them. A TIFF is written straight into a temporary file beside the target (its head, metadata included,
// made apart and written in front of the strips); so are a JPEG and a PNG (the encoder's head, up to the first
// scan or image data chunk, is held back until the metadata is in it, the rest streams to the file); other formats
// are encoded in memory and written there. Before the temporary file replaces anything it is checked: every
// write's result, its size, its structure (a TIFF's directory and strips, a JPEG's or PNG's closing marker or
// chunk; the decoder reads every format's header back from the disk, a JPEG's or PNG's channels with it, and a
// JPEG 2000 file's pixels), then it is flushed and renamed over the target (OVAtomicFile), so a failure leaves any
// earlier file untouched and no temporary file behind. Every failure is reported through `error`; nothing is
// printed.
bool OVImageDestinationWrite(const OVCGImage& image, const std::string& path, const std::string& typeIdentifier,
                             const OVImageProperties* properties, const OVImageDestinationOptions& options,
                             OVError* error = nullptr);
// The same, taking the image over: its pixels are released as soon as they are encoded, so the metadata and the
// file are written with one copy of the picture in memory fewer (a batch writes while it renders the next).
bool OVImageDestinationWrite(OVCGImageRef image, const std::string& path, const std::string& typeIdentifier,
                             const OVImageProperties* properties, const OVImageDestinationOptions& options,
                             OVError* error = nullptr);

// The types images can be written as here, in the type table's order: each candidate format is tried once (a small
// picture encoded and read back), so a format whose encoder does not work on this platform is not offered.
const std::vector<std::string>& OVWritableTypeIdentifiers();
// "JPEG image (.jpg), TIFF image (.tiff), ..." of the writable types, for messages.
std::string OVWritableTypesDescription();

}  // namespace ov
