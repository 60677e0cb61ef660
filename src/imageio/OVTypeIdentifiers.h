// The table of uniform type identifiers: identifier <-> file extensions <-> OpenImageIO format <-> display name.
#pragma once
#include <string>
#include <vector>

namespace ov {

struct OVTypeIdentifierInfo {
    const char* identifier;  // "public.jpeg"
    const char* displayName;  // "JPEG image"
    const char* oiioFormat;  // "jpeg"; "raw" for camera RAW types; "" when OpenImageIO cannot write it
    std::vector<const char*> extensions;  // lower case, preferred first
    bool cameraRaw;  // a camera RAW type (its identifier contains "raw")
};

inline constexpr const char* kUTTypeJPEG = "public.jpeg";
inline constexpr const char* kUTTypeTIFF = "public.tiff";
inline constexpr const char* kUTTypePNG = "public.png";
inline constexpr const char* kUTTypeGIF = "com.compuserve.gif";
inline constexpr const char* kUTTypeBMP = "com.microsoft.bmp";
inline constexpr const char* kUTTypeWebP = "org.webmproject.webp";
inline constexpr const char* kUTTypeJPEG2000 = "public.jpeg-2000";
inline constexpr const char* kUTTypeHEIC = "public.heic";
inline constexpr const char* kUTTypeOpenEXR = "com.ilm.openexr-image";
inline constexpr const char* kUTTypeDNG = "com.adobe.raw-image";
inline constexpr const char* kUTTypeCameraRaw = "public.camera-raw-image";

// Every known identifier.
const std::vector<OVTypeIdentifierInfo>& OVTypeIdentifierTable();
// Lookups; null / empty when unknown. Extensions compare without regard to case and without the dot.
const OVTypeIdentifierInfo* OVTypeIdentifierInfoFor(const std::string& identifier);
std::string OVTypeIdentifierForExtension(const std::string& extension);
std::string OVTypeIdentifierForOIIOFormat(const std::string& format);
std::string OVPreferredExtensionForType(const std::string& identifier);
std::string OVDisplayNameForType(const std::string& identifier);
// True when files of this type can be written here (one of OVWritableTypeIdentifiers).
bool OVTypeCanBeWritten(const std::string& identifier);
// True for the types the project's own encoder writes (TIFF): writable without asking the image library.
bool OVTypeHasOwnWriter(const std::string& identifier);
// The path's extension without the dot, as written (case kept); empty when none.
std::string OVPathExtension(const std::string& path);

}  // namespace ov
