// The native document (extension ovd): a binary property list holding the layer controller's keyed archive,
// the upright thumbnail with its size, and the original file's bytes with its extension.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "foundation/OVError.h"
#include "foundation/OVGeometry.h"

namespace ov {

// Keys of the root dictionary. The string values of the first three are the constants' own names.
inline constexpr const char* OVArchiveControllerKey = "OVArchiveControllerKey";
inline constexpr const char* OVArchiveOriginalImageKey = "OVArchiveOriginalImageKey";
inline constexpr const char* OVArchiveExtentionKey = "OVArchiveExtentionKey";
inline constexpr const char* kOVArchiveImageSizeKey = "imageSize";
inline constexpr const char* kOVArchiveThumbnailKey = "thumbnail";

// Document types: the native document's type identifier and the name under which readable images are opened.
inline constexpr const char* kOVNativeDocumentType = "com.crestel.ovd";
inline constexpr const char* kOVNativeDocumentExtension = "ovd";
inline constexpr const char* kOVImageDocumentType = "ImageType";

// Longest extension taken from a file (camera RAW extensions have three or four letters).
inline constexpr size_t kOVMaxArchiveExtensionLength = 10;

struct OVNativeArchiveContents {
    std::vector<uint8_t> controllerArchive;
    OVSize imageSize;  // of the upright thumbnail; zero without one
    std::optional<std::vector<uint8_t>> thumbnailTIFF;
    std::optional<std::vector<uint8_t>> originalImage;
    std::optional<std::string> extension;  // without the dot; may be empty
};

// The file's bytes, keys in the order of the table: controller, size, thumbnail, original, extension.
std::vector<uint8_t> OVNativeArchiveData(const OVNativeArchiveContents& contents);

// Reads a native document. The root must be a dictionary whose controller entry is data; the original's bytes
// must be data and the extension a string when present; "imageSize" and "thumbnail" are not read. An extension
// that is not a short run of ASCII letters and digits is dropped (logged): it only names the temporary copy
// in the caches folder and must never name anything else. Errors have the domain "com.orvane.crestel".
OVResult<OVNativeArchiveContents> OVReadNativeArchive(std::span<const uint8_t> bytes);

// True for "", "jpg", "CR2", "tiff": at most kOVMaxArchiveExtensionLength ASCII letters and digits.
bool OVIsAcceptableArchiveExtension(const std::string& extension);

// "{w, h}" as the platform writes sizes ("{500, 333}", "{0, 0}").
std::string OVSizeString(OVSize size);

}  // namespace ov
