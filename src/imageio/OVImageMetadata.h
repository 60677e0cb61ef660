// The whole metadata of a source file (EXIF with maker notes, IPTC, XMP, the JPEG comment), read and written with
// exiv2 and kept in the metadata dictionary, so that an export carries it over and changes only what it must.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/OVError.h"
#include "imageio/OVImageProperties.h"

namespace ov {

// Key of the dictionary entry that holds the source file's own metadata, a dictionary of:
//   "Exif"       data: every EXIF entry (maker notes included) in the layout of OVImageMetadata.cpp, without the
//                embedded thumbnail and the entries that describe the source file's pixel layout or colour profile
//   "ByteOrder"  integer: 1 little-endian ("II"), 2 big-endian ("MM"), the EXIF block's own order
//   "IPTC"       data: the IPTC-IIM datasets
//   "XMP"        string: the XMP packet as found in the file
//   "Comment"    string: the JPEG comment
// Entries are present only when the file has them.
inline constexpr const char* kOVImagePropertySourceMetadata = "{SourceMetadata}";

// Reads the metadata of the file at `path` (any format exiv2 knows: JPEG, TIFF and the TIFF-based RAW formats,
// PNG, WebP, JPEG 2000, ...). None when the format is unknown, the file unreadable or holding no metadata.
// Never prints: exiv2's messages are silenced.
std::optional<OVImageProperties> OVReadSourceMetadata(const std::string& path);

// The EXIF orientation (1..8) of the file at `path` as exiv2 reads it; none when the file has no such entry or
// exiv2 cannot read it. Never prints.
std::optional<int64_t> OVReadSourceOrientation(const std::string& path);

// Makes the dictionary's "{TIFF}" entries (make, model, description, copyright, artist, date, resolution) and the
// shooting and lens entries of "{Exif}" say what the EXIF block of `source` says, where it has them: the EXIF block
// is the first authority for these, over copies in XMP and over the short camera names a RAW decoder reports.
void OVApplySourceMetadata(OVImageProperties& properties, const OVImageProperties& source);

// The dictionary's own entries ("{TIFF}", "{Exif}", "{GPS}", "{IPTC}", the resolution) in the form held under
// kOVImagePropertySourceMetadata, for images that have no source blocks (made in code, or from a file whose
// metadata exiv2 cannot read). Entries exiv2 has no name or text form for are left out.
OVImageProperties OVSourceMetadataFromProperties(const OVImageProperties& properties);

// What an export changes in the metadata it carries over.
struct OVMetadataChanges {
    size_t width = 0, height = 0;  // pixel size of the exported image
    int orientation = 1;  // the exported pixels' orientation (1 when they are upright)
    std::string software;  // the program that wrote the file; empty keeps the source's entry
    std::string profileName;  // description of the embedded ICC profile; empty leaves XMP's profile name alone
    std::vector<uint8_t> iccProfile;  // the profile, embedded where the encoder did not embed one
};

// True when the metadata of a source can be put into files of this type ("public.jpeg", "public.tiff",
// "public.png", "org.webmproject.webp", "public.jpeg-2000").
bool OVSourceMetadataWritable(const std::string& typeIdentifier);

// Puts the source metadata (`source`, the dictionary under kOVImagePropertySourceMetadata) into the encoded file
// held in `bytes`, with the export's changes: orientation, pixel dimensions, colour space (sRGB, the working
// space's primaries), software; the source's thumbnail is left out (it shows the unedited picture). The encoder's
// own colour profile stays. False with `error` when the metadata cannot be written; `bytes` is then left empty.
bool OVEmbedSourceMetadata(std::vector<uint8_t>& bytes, const OVImageProperties& source,
                           const OVMetadataChanges& changes, OVError* error);

}  // namespace ov
