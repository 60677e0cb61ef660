// The table of uniform type identifiers the decoders report and the export writes.
#include "imageio/OVTypeIdentifiers.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "imageio/OVImageDestination.h"

namespace ov {

// Ties type identifiers to file extensions, image library format names and display names through
// one constant table, and answers whether a type can be written. The table is built on the first
// call and shared from then on; the lookups scan it from the top and take the first match, so row
// order decides when several rows fit. Extension and display name queries go through the
// identifier lookup. Write support comes from the destination's list instead, except for TIFF,
// which is settled beforehand.
const std::vector<OVTypeIdentifierInfo>& OVTypeIdentifierTable() {
    static const std::vector<OVTypeIdentifierInfo> table = {
        {kUTTypeJPEG, "JPEG image", "jpeg", {"jpg", "jpeg", "jpe", "jfif"}, false},
        {kUTTypeTIFF, "TIFF image", "tiff", {"tiff", "tif"}, false},
        {kUTTypePNG, "PNG image", "png", {"png"}, false},
        {kUTTypeGIF, "GIF image", "gif", {"gif"}, false},
        {kUTTypeBMP, "Windows bitmap image", "bmp", {"bmp", "dib"}, false},
        {kUTTypeWebP, "WebP image", "webp", {"webp"}, false},
        {kUTTypeJPEG2000, "JPEG 2000 image", "jpeg2000", {"jp2", "j2k", "jpf"}, false},
        {kUTTypeHEIC, "HEIF image", "heif", {"heic", "heif"}, false},
        {kUTTypeOpenEXR, "OpenEXR image", "openexr", {"exr"}, false},
        {"com.truevision.tga-image", "Targa image", "targa", {"tga"}, false},
        {"public.pbm", "Netpbm image", "pnm", {"pbm", "pgm", "ppm", "pnm"}, false},
        {"com.microsoft.ico", "Windows icon", "ico", {"ico"}, false},
        {"com.adobe.photoshop-image", "Photoshop image", "psd", {"psd"}, false},
        {"public.radiance", "Radiance HDR image", "hdr", {"hdr"}, false},
        // Camera RAW types: read through the RAW path; OpenImageIO's raw reader is the fallback decoder.
        {kUTTypeDNG, "Digital negative (DNG)", "raw", {"dng"}, true},
        {"com.canon.cr2-raw-image", "Canon CR2 raw image", "raw", {"cr2"}, true},
        {"com.canon.cr3-raw-image", "Canon CR3 raw image", "raw", {"cr3"}, true},
        {"com.canon.crw-raw-image", "Canon CRW raw image", "raw", {"crw"}, true},
        {"com.nikon.raw-image", "Nikon raw image", "raw", {"nef"}, true},
        {"com.nikon.nrw-raw-image", "Nikon NRW raw image", "raw", {"nrw"}, true},
        {"com.sony.arw-raw-image", "Sony ARW raw image", "raw", {"arw"}, true},
        {"com.sony.sr2-raw-image", "Sony SR2 raw image", "raw", {"sr2", "srf"}, true},
        {"com.olympus.or-raw-image", "Olympus raw image", "raw", {"orf"}, true},
        {"com.fuji.raw-image", "Fujifilm raw image", "raw", {"raf"}, true},
        {"com.panasonic.rw2-raw-image", "Panasonic raw image", "raw", {"rw2", "raw"}, true},
        {"com.pentax.raw-image", "Pentax raw image", "raw", {"pef", "ptx"}, true},
        {"com.samsung.raw-image", "Samsung raw image", "raw", {"srw"}, true},
        {"com.leica.raw-image", "Leica raw image", "raw", {"rwl"}, true},
        {"com.hasselblad.3fr-raw-image", "Hasselblad raw image", "raw", {"3fr", "fff"}, true},
        {"com.phaseone.raw-image", "Phase One raw image", "raw", {"iiq"}, true},
        {"com.kodak.raw-image", "Kodak raw image", "raw", {"dcr", "kdc"}, true},
        {"com.minolta.raw-image", "Minolta raw image", "raw", {"mrw"}, true},
        {"com.epson.raw-image", "Epson raw image", "raw", {"erf"}, true},
        {"com.sigma.raw-image", "Sigma raw image", "raw", {"x3f"}, true},
        {kUTTypeCameraRaw, "Camera raw image", "raw", {}, true},
    };
    return table;
}

namespace {

std::string lower(std::string s) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char can hold for bytes above 127.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

}  // namespace

// The comparison is exact, case included. The pointer leads into the static table, so callers
// neither free it nor lose it while the program runs.
const OVTypeIdentifierInfo* OVTypeIdentifierInfoFor(const std::string& identifier) {
    for (const auto& t : OVTypeIdentifierTable())
        if (identifier == t.identifier) return &t;
    return nullptr;
}

std::string OVTypeIdentifierForExtension(const std::string& extension) {
    std::string e = lower(extension);
    // One leading dot is dropped, so ".JPG" becomes "jpg" and finds public.jpeg; a second dot
    // would stay and match nothing.
    if (!e.empty() && e[0] == '.') e.erase(0, 1);
    for (const auto& t : OVTypeIdentifierTable())
        for (const char* x : t.extensions)
            if (e == x) return t.identifier;
    return {};
}

std::string OVTypeIdentifierForOIIOFormat(const std::string& format) {
    // Many rows share "raw", and the scan below would stop at the first of them, DNG. The general
    // camera type is returned instead, since the format name alone does not tell the camera make.
    if (format == "raw") return kUTTypeCameraRaw;
    for (const auto& t : OVTypeIdentifierTable())
        if (format == t.oiioFormat) return t.identifier;
    return {};
}

std::string OVPreferredExtensionForType(const std::string& identifier) {
    const OVTypeIdentifierInfo* t = OVTypeIdentifierInfoFor(identifier);
    // The generic camera RAW row has no extensions, so the list is tested before front(), which is
    // undefined on an empty vector.
    return t && !t->extensions.empty() ? t->extensions.front() : std::string();
}

std::string OVDisplayNameForType(const std::string& identifier) {
    const OVTypeIdentifierInfo* t = OVTypeIdentifierInfoFor(identifier);
    return t ? t->displayName : std::string();
}

bool OVTypeHasOwnWriter(const std::string& identifier) { return identifier == kUTTypeTIFF; }

// The table is not consulted, so being listed there does not make a type writable.
bool OVTypeCanBeWritten(const std::string& identifier) {
    // Answered without the writers' probe, which encodes through the image library and so loads it.
    if (OVTypeHasOwnWriter(identifier)) return true;
    const auto& writable = OVWritableTypeIdentifiers();
    return std::find(writable.begin(), writable.end(), identifier) != writable.end();
}

std::string OVPathExtension(const std::string& path) {
    size_t slash = path.find_last_of('/');
    size_t dot = path.find_last_of('.');
    // npos is the largest size_t, so both searches need their own test: without the slash test
    // "photo.jpg" would count as having its dot before the slash. A dot inside a folder name
    // ("/a.b/c") or at the very end ("photo.") gives no extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) || dot + 1 == path.size()) return {};
    // The name starts at 0 or just after the last slash. In "/a/.b" that is index 3, where the dot
    // is, so the result is empty; "/a/.b.JPG" has its last dot at 5 and yields "JPG".
    if (dot == (slash == std::string::npos ? 0 : slash + 1)) return {};  // a hidden file's name, no extension
    return path.substr(dot + 1);
}

}  // namespace ov
