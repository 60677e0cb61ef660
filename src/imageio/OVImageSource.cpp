// Image sources over OpenImageIO, and libjpeg for the common JPEG kinds: identification, the metadata dictionary and
// decoding.
#include "imageio/OVImageSource.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <mutex>
#include <type_traits>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <unistd.h>

#include <OpenImageIO/imageio.h>

#include "foundation/OVLog.h"
#include "foundation/OVPlist.h"
#include "foundation/OVUserDefaults.h"
#include "imageio/OVImageMetadata.h"
#include "imageio/OVJPEGDecoder.h"
#include "imageio/OVJPEGSegments.h"
#include "imageio/OVProfileGuard.h"
#include "imageio/OVResources.h"
#include "imageio/OVTypeIdentifiers.h"

namespace ov {

namespace {

using OIIO::ImageInput;
using OIIO::ImageSpec;
using OIIO::ParamValue;
using OIIO::TypeDesc;

std::atomic<uint64_t> gMaxPixels{0};  // pinned by setMaximumPixelCount; 0: the setting or the default
std::atomic<bool> gJPEGThroughImageLibrary{false};  // tests: JPEG files through the image library

// Never more than 2^31 pixels, so that every pixel index fits the 32-bit arithmetic of the callers.
constexpr uint64_t kPixelCeiling = uint64_t(1) << 31;

// ---- Format sniffing for sources made from bytes ----

uint32_t rd32(const uint8_t* p, bool le) {
    // Each byte is widened to uint32_t before its shift, since a byte of 0x80 or more shifted by
    // 24 would not fit a signed int. Reading byte by byte also works at odd addresses. The caller
    // checks that four bytes exist.
    return le ? uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24
              : uint32_t(p[3]) | uint32_t(p[2]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[0]) << 24;
}
uint16_t rd16(const uint8_t* p, bool le) { return le ? uint16_t(p[0] | p[1] << 8) : uint16_t(p[1] | p[0] << 8); }

// True when IFD 0 of a TIFF holds the DNGVersion tag (50706).
bool tiffIsDNG(std::span<const uint8_t> b) {
    // A TIFF header takes 8 bytes: the byte order mark, the number 42 and the offset of the first
    // directory.
    if (b.size() < 8) return false;
    const bool le = b[0] == 'I';
    uint32_t off = rd32(&b[4], le);
    // An offset below 8 would point back into the header. The sum is made in 64 bits, since an
    // offset near 2^32 would wrap in 32 bits and pass the test.
    if (off < 8 || uint64_t(off) + 2 > b.size()) return false;
    uint16_t n = rd16(&b[off], le);
    for (uint32_t i = 0; i < n; ++i) {
        // The directory is a 2-byte entry count followed by 12-byte entries that begin with their
        // tag. With the directory at offset 8, entry 3 starts at 8 + 2 + 36 = 46.
        uint64_t e = uint64_t(off) + 2 + 12 * uint64_t(i);
        // The count comes from the file and may promise more entries than the bytes hold, so each
        // entry is checked before it is read. A tag found earlier in a truncated directory still
        // counts.
        if (e + 12 > b.size()) return false;
        if (rd16(&b[e], le) == 50706) return true;
    }
    return false;
}

// (type identifier, file extension) recognised from the first bytes; empty when unknown.
std::pair<std::string, std::string> sniff(std::span<const uint8_t> b) {
    // Magic numbers may hold zero bytes, so their lengths come from the literals.
    auto startsN = [&](const char* m, size_t n, size_t at) {
        // The length is tested first, so input shorter than the magic number is a mismatch and
        // memcmp never reads past its end.
        return b.size() >= at + n && std::memcmp(b.data() + at, m, n) == 0;
    };
// sizeof counts the zero bytes inside the literal, and the 1 taken off is its terminator. With
// strlen, "II*\0" would be compared over three bytes only, and the JPEG 2000 signature, which
// begins with a zero byte, would have length 0 and match any input.
#define OV_STARTS(lit, at) startsN(lit, sizeof(lit) - 1, at)
    auto starts = [&](const char* m, size_t at = 0) { return startsN(m, std::strlen(m), at); };
    if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return {kUTTypeJPEG, "jpg"};
    if (starts("\x89PNG\r\n\x1a\n")) return {kUTTypePNG, "png"};
    if (starts("GIF87a") || starts("GIF89a")) return {kUTTypeGIF, "gif"};
    if (starts("BM")) return {kUTTypeBMP, "bmp"};
    // RIFF is a general container: bytes 4 to 7 hold a size and the form type follows at byte 8,
    // so both places must match.
    if (starts("RIFF") && starts("WEBP", 8)) return {kUTTypeWebP, "webp"};
    if (starts("FUJIFILM")) return {"com.fuji.raw-image", "raf"};
    if (OV_STARTS("\x76\x2f\x31\x01", 0)) return {kUTTypeOpenEXR, "exr"};
    if (OV_STARTS("\x00\x00\x00\x0cjP  \r\n\x87\n", 0)) return {kUTTypeJPEG2000, "jp2"};
    // The file opens with a box whose first four bytes are its size, so "ftyp" and the brand after
    // it are looked for from byte 4.
    if (starts("ftypheic", 4) || starts("ftypheix", 4) || starts("ftypmif1", 4)) return {kUTTypeHEIC, "heic"};
    // Several camera formats share the plain TIFF signature. The narrower tests for CR2 and DNG
    // must come first, or those files would be reported as ordinary TIFF.
    if (OV_STARTS("II*\0", 0) || OV_STARTS("MM\0*", 0)) {
        if (starts("CR\x02", 8)) return {"com.canon.cr2-raw-image", "cr2"};
        if (tiffIsDNG(b)) return {kUTTypeDNG, "dng"};
        return {kUTTypeTIFF, "tif"};
    }
    if (starts("IIRO") || starts("IIRS") || starts("MMOR")) return {"com.olympus.or-raw-image", "orf"};
    if (OV_STARTS("IIU\0", 0)) return {"com.panasonic.rw2-raw-image", "rw2"};
#undef OV_STARTS
    // An empty type lets typeFor() settle the matter later from the format that the image library
    // reports.
    return {};
}

// ---- Metadata dictionary from OpenImageIO's attributes ----

OVPropertyValue valueOf(const ParamValue& p) {
    // Turns one attribute into a dictionary value: a lone item becomes a plain number or text,
    // several become an array, and a kind not listed in the switch gives the default value,
    // integer 0.
    const TypeDesc t = p.type();
    // A rational is stored as a pair of 32-bit integers, numerator first, and the pair counts as
    // one item.
    const bool rational = t.vecsemantics == TypeDesc::RATIONAL && t.aggregate == TypeDesc::VEC2;
    // Counts the items that one() can index. An array of three rationals gives 1 * 3 * 1 = 3
    // items, while one three-component float vector gives 1 * 1 * 3 = 3.
    const size_t items = size_t(p.nvalues()) * t.numelements() * (rational ? 1 : size_t(t.aggregate));
    auto one = [&](size_t i) -> OVPropertyValue {
        if (rational) {
            if (t.basetype == TypeDesc::INT32) {
                const int32_t* r = static_cast<const int32_t*>(p.data()) + 2 * i;
                // A zero denominator gives 0 instead of infinity or NaN. An exposure time of 1/125
                // gives 0.008.
                return r[1] ? double(r[0]) / double(r[1]) : 0.0;
            }
            const uint32_t* r = static_cast<const uint32_t*>(p.data()) + 2 * i;
            return r[1] ? double(r[0]) / double(r[1]) : 0.0;
        }
        switch (t.basetype) {
            case TypeDesc::UINT8:
                return int64_t(static_cast<const uint8_t*>(p.data())[i]);
            case TypeDesc::INT8:
                return int64_t(static_cast<const int8_t*>(p.data())[i]);
            case TypeDesc::UINT16:
                return int64_t(static_cast<const uint16_t*>(p.data())[i]);
            case TypeDesc::INT16:
                return int64_t(static_cast<const int16_t*>(p.data())[i]);
            case TypeDesc::UINT32:
                return int64_t(static_cast<const uint32_t*>(p.data())[i]);
            case TypeDesc::INT32:
                return int64_t(static_cast<const int32_t*>(p.data())[i]);
            case TypeDesc::INT64:
                return int64_t(static_cast<const int64_t*>(p.data())[i]);
            case TypeDesc::UINT64:
                return int64_t(static_cast<const uint64_t*>(p.data())[i]);
            case TypeDesc::FLOAT:
                return double(static_cast<const float*>(p.data())[i]);
            case TypeDesc::DOUBLE:
                return static_cast<const double*>(p.data())[i];
            case TypeDesc::HALF:
                return double(p.get_float_indexed(int(i)));
            case TypeDesc::STRING: {
                // Metadata text is UTF-8 from here on; older files' Latin-1 text is converted, not dropped.
                const char* s = static_cast<const char* const*>(p.data())[i];
                return OVTextAsUTF8(s ? s : "");
            }
            default:
                return OVPropertyValue();
        }
    };
    if (items == 1) return one(0);
    OVPropertyArray arr;
    // At most 4096 items are kept, which bounds the work and memory that one oversized attribute
    // can cost. An attribute without items gives an empty array.
    for (size_t i = 0; i < items && i < 4096; ++i) arr.push_back(one(i));
    return arr;
}

bool isBlob(const ParamValue& p) {
    // More than 16 bytes are taken as binary content rather than a readable value, so the loop
    // over the attributes skips them. Shorter byte runs still become integers.
    return p.type().basetype == TypeDesc::UINT8 && p.nvalues() * p.type().numelements() > 16;
}

// "2015-06-21T02:05:56Z" as the EXIF form "2015:06:21 02:05:56"; other text unchanged.
std::string exifDate(std::string s) {
    if (s.size() >= 19 && s[4] == '-' && s[7] == '-' && (s[10] == 'T' || s[10] == ' ')) {
        // Cuts off whatever follows the seconds, such as fractions or a zone. The clock time is
        // not converted: "2015-06-21 02:05:56+02:00" keeps 02:05:56. Dates already written with
        // colons fail the test above and pass through.
        s = s.substr(0, 19);
        s[4] = ':';
        s[7] = ':';
        s[10] = ' ';
    }
    return s;
}

// The embedded ICC profile the image library found; empty when none.
std::span<const uint8_t> profileOf(const ImageSpec& spec) {
    const ParamValue* icc = spec.find_attribute("ICCProfile");
    if (!icc) return {};
    // The span points into the attribute's own storage, so it is valid only while the spec lives
    // and keeps that attribute.
    return {static_cast<const uint8_t*>(icc->data()), size_t(icc->nvalues()) * icc->type().numelements()};
}

void setProfileName(OVImageProperties& props, std::span<const uint8_t> icc) {
    // The name is optional: with no profile, one that yields no colour space, or one without a
    // name, the entry is simply left out.
    if (icc.empty()) return;
    auto cs = OVColorSpace::createWithICCProfile(icc);
    if (cs && !cs->name().empty()) props.set(kCGImagePropertyProfileName, cs->name());
}

const char* const kTIFFKeys[] = {"Make",        "Model",       "Software",         "DateTime",
                                 "Artist",      "Copyright",   "ImageDescription", "HostComputer",
                                 "XResolution", "YResolution", "DocumentName",     "PageName"};
// EXIF entries OpenImageIO names without the "Exif:" prefix.
const char* const kBareExifKeys[] = {"ExposureTime", "FNumber"};

// Sizes, depth and colour model come from the spec's own fields. One pass over the extra
// attributes then sorts them by name prefix into the nested dictionaries, and a second pass fills
// gaps in the EXIF group from the XMP copies.
OVImageProperties propertiesFromSpec(const ImageSpec& spec, const std::string& format) {
    OVImageProperties props, tiff, exif, gps, iptc;
    props.set(kCGImagePropertyPixelWidth, int64_t(spec.width));
    props.set(kCGImagePropertyPixelHeight, int64_t(spec.height));
    int bits = spec.get_int_attribute("oiio:BitsPerSample", 0);
    // Without a stated sample depth, the size of the library's own sample type is used: a 2-byte
    // half float gives 16.
    if (bits <= 0) bits = int(spec.format.size() * 8);
    props.set(kCGImagePropertyDepth, int64_t(bits));
    // Two or four channels count as having alpha even when the reader marked none, so 2 channels
    // become gray and 4 become RGB in the colour model below.
    const bool hasAlpha = spec.alpha_channel >= 0 || (spec.nchannels == 2 || spec.nchannels == 4);
    const int colour = spec.nchannels - (hasAlpha ? 1 : 0);
    props.set(kCGImagePropertyColorModel, colour <= 1 ? kCGImagePropertyColorModelGray : kCGImagePropertyColorModelRGB);
    if (hasAlpha) props.set(kCGImagePropertyHasAlpha, true);
    if (spec.format.is_floating_point()) props.set(kCGImagePropertyIsFloat, true);
    if (const ParamValue* o = spec.find_attribute("Orientation")) {
        // The value goes both to the top level and to the TIFF group, so the two agree here. An
        // attribute that does not convert to an integer reads as 1, the upright orientation.
        int v = o->get_int(1);
        props.set(kCGImagePropertyOrientation, int64_t(v));
        tiff.set(kCGImagePropertyTIFFOrientation, int64_t(v));
    }
    const std::string unit = spec.get_string_attribute("ResolutionUnit");
    const float xres = spec.get_float_attribute("XResolution", 0.0f),
                yres = spec.get_float_attribute("YResolution", 0.0f);
    if (xres > 0 && yres > 0 && (unit == "inch" || unit == "in" || unit == "cm")) {
        // Dots per centimetre become dots per inch: 100 per cm gives 254. An unknown unit gives no
        // DPI entries, since the numbers would have no physical scale.
        const double k = unit == "cm" ? 2.54 : 1.0;
        props.set(kCGImagePropertyDPIWidth, double(xres) * k);
        props.set(kCGImagePropertyDPIHeight, double(yres) * k);
    }
    // These are the unit codes of TIFF: 2 for inch, 3 for centimetre and 1 for no absolute unit,
    // used for any other text. An absent unit adds nothing.
    if (!unit.empty()) tiff.set("ResolutionUnit", int64_t(unit == "inch" || unit == "in" ? 2 : unit == "cm" ? 3 : 1));

    // XMP copies ("exif:", lower case) only fill entries the EXIF block itself did not give.
    std::vector<const ParamValue*> xmpExif;
    for (const ParamValue& p : spec.extra_attribs) {
        const std::string name = p.name().string();
        if (isBlob(p)) continue;
        if (name.rfind("Exif:", 0) == 0) {
            std::string key = name.substr(5);
            // Both names end up under one key, always as an array, so a single 200 is stored as
            // [200]. If a file carries both, the later attribute replaces the earlier one.
            if (key == "PhotographicSensitivity" || key == "ISOSpeedRatings") {
                OVPropertyValue v = valueOf(p);
                exif.set(kCGImagePropertyExifISOSpeedRatings, v.isArray() ? v : OVPropertyValue(OVPropertyArray{v}));
                continue;
            }
            OVPropertyValue v = valueOf(p);
            // The prefix test also catches DateTimeOriginal and DateTimeDigitized. Values that are
            // not text are stored as they came.
            if (key.rfind("DateTime", 0) == 0 && v.string()) v = exifDate(*v.string());
            exif.set(key, std::move(v));
        } else if (name.rfind("exif:", 0) == 0) {
            // Attributes can come in any order, so whether the EXIF block gives the same entry is
            // known only after the loop. The pointers stay valid because the spec is const and
            // outlives this function.
            xmpExif.push_back(&p);
        } else if (name.rfind("GPS:", 0) == 0) {
            gps.set(name.substr(4), valueOf(p));
        } else if (name.rfind("IPTC:", 0) == 0) {
            iptc.set(name.substr(5), valueOf(p));
        } else if (std::find_if(std::begin(kBareExifKeys), std::end(kBareExifKeys),
                                [&](const char* k) { return name == k; }) != std::end(kBareExifKeys)) {
            exif.set(name, valueOf(p));
        } else if (std::find_if(std::begin(kTIFFKeys), std::end(kTIFFKeys), [&](const char* k) { return name == k; }) !=
                   std::end(kTIFFKeys)) {
            OVPropertyValue v = valueOf(p);
            if (name == "DateTime" && v.string()) v = exifDate(*v.string());
            tiff.set(name, std::move(v));
        } else if (name == "tiff:Compression") {
            tiff.set(kCGImagePropertyTIFFCompression, valueOf(p));
        }
    }
    static const char* const xmpKeys[] = {"ExposureTime",      "FNumber",          "ApertureValue",
                                          "FocalLength",       "ISOSpeedRatings",  "DateTimeOriginal",
                                          "DateTimeDigitized", "ExposureBiasValue"};
    for (const ParamValue* p : xmpExif) {
        std::string key = p->name().string().substr(5);
        // Only the listed keys are taken over from XMP; other "exif:" attributes are dropped.
        if (std::find_if(std::begin(xmpKeys), std::end(xmpKeys), [&](const char* k) { return key == k; }) ==
            std::end(xmpKeys))
            continue;
        // An entry from the EXIF block wins over its XMP copy, even when the two values differ.
        if (exif.contains(key)) continue;
        OVPropertyValue v = valueOf(*p);
        // valueOf() turns a rational with a zero denominator into 0, so a zero here may mean that
        // no value was given. A true zero, such as an exposure bias of 0, is left out as well.
        if (v.isNumber() && v.doubleValue() == 0.0) continue;
        // Keeps the array form that the first pass gives this key, so readers of the dictionary
        // meet one shape.
        if (key == "ISOSpeedRatings" && !v.isArray()) v = OVPropertyArray{v};
        if (v.string() && key.rfind("DateTime", 0) == 0) v = exifDate(*v.string());
        exif.set(key, std::move(v));
    }
    if (format == "tiff" || format == "jpeg" || !tiff.empty() || !exif.empty()) {
        if (!tiff.empty()) props.set(kCGImagePropertyTIFFDictionary, tiff);
    }
    // An empty group is not stored, so dictionary() returns null for it and callers need not tell
    // an empty group from a missing one.
    if (!exif.empty()) props.set(kCGImagePropertyExifDictionary, exif);
    if (!gps.empty()) props.set(kCGImagePropertyGPSDictionary, gps);
    if (!iptc.empty()) props.set(kCGImagePropertyIPTCDictionary, iptc);
    setProfileName(props, profileOf(spec));
    return props;
}

// The same dictionary for a JPEG without metadata blocks, from its header alone, as the image library's reader
// gives it: the JFIF density (a resolution and its unit when both values are above 1), the first comment as the
// description and the profile's name.
OVImageProperties propertiesFromJPEG(const OVJPEGInfo& info) {
    OVImageProperties props, tiff;
    props.set(kCGImagePropertyPixelWidth, int64_t(info.width));
    props.set(kCGImagePropertyPixelHeight, int64_t(info.height));
    props.set(kCGImagePropertyDepth, int64_t(8));
    // The component count alone decides: 1 is gray and any other count is reported as RGB.
    props.set(kCGImagePropertyColorModel,
              info.components == 1 ? kCGImagePropertyColorModelGray : kCGImagePropertyColorModelRGB);
    // A density of 1 in either direction gives only the pixels' aspect ratio, which the dictionary has no entry for.
    if (info.xDensity > 1 && info.yDensity > 1) {
        const double xres = double(info.xDensity), yres = double(info.yDensity);
        // In JFIF, unit 1 means dots per inch and 2 dots per centimetre, so a density of 100 with
        // unit 2 gives 254 DPI. Unit 0 names no unit and gets no DPI entries.
        if (info.densityUnit == 1 || info.densityUnit == 2) {
            const double k = info.densityUnit == 2 ? 2.54 : 1.0;
            props.set(kCGImagePropertyDPIWidth, xres * k);
            props.set(kCGImagePropertyDPIHeight, yres * k);
        }
        // The JFIF codes 0, 1 and 2 are one below the matching TIFF codes 1, 2 and 3. A header
        // with 72 by 72 and unit 1 is stored with ResolutionUnit 2. Codes above 2 have no TIFF
        // match, so the unit is left out while both resolutions are kept.
        if (info.densityUnit <= 2) tiff.set("ResolutionUnit", int64_t(info.densityUnit + 1));
        tiff.set("XResolution", xres);
        tiff.set("YResolution", yres);
    }
    // Passing the C string ends the text at the first zero byte in the comment.
    if (info.comment) tiff.set("ImageDescription", OVTextAsUTF8(info.comment->c_str()));
    if (!tiff.empty()) props.set(kCGImagePropertyTIFFDictionary, tiff);
    setProfileName(props, info.iccProfile);
    return props;
}

std::string typeFor(const std::string& format, const std::string& path, const std::string& sniffed) {
    // A type recognised from the bytes wins. Otherwise the library's format name decides, refined
    // by the path's extension for the raw and TIFF readers, because one reader serves many camera
    // formats.
    if (!sniffed.empty()) return sniffed;
    if (format == "raw") {
        std::string t = OVTypeIdentifierForExtension(OVPathExtension(path));
        const OVTypeIdentifierInfo* info = OVTypeIdentifierInfoFor(t);
        // The extension is believed only if it names a camera RAW type. Any other extension on a
        // file the raw reader accepted gives the general camera RAW type.
        return info && info->cameraRaw ? t : std::string(kUTTypeCameraRaw);
    }
    if (format == "tiff") {
        std::string t = OVTypeIdentifierForExtension(OVPathExtension(path));
        const OVTypeIdentifierInfo* info = OVTypeIdentifierInfoFor(t);
        if (info && info->cameraRaw) return t;  // a TIFF-based camera RAW file
    }
    return OVTypeIdentifierForOIIOFormat(format);
}

ImageSpec readConfig() {
    ImageSpec config;
    // Asks the reader not to multiply colour by alpha while loading. A reader may still deliver
    // premultiplied pixels, so createImageAtIndex() looks at the opened file's spec before it
    // labels the image.
    config.attribute("oiio:UnassociatedAlpha", 1);
    return config;
}

void setError(OVError* error, int64_t code, const std::string& text) {
    // Callers may pass a null error when they do not want the reason.
    if (error) *error = OVError(kOVErrorDomainCrestel, code, text);
}

}  // namespace

// State shared by the source and the row sources of its images. They hold it through a shared
// pointer, so it can outlive the OVImageSource itself.
struct OVImageSource::Info {
    bool readable = false;
    std::string refusal;  // why the file was refused before the image library saw it
    // The image library's reading of the file; for a JPEG decoded here, made only when its metadata blocks are
    // asked for (constructing one loads the library).
    std::unique_ptr<ImageSpec> spec;
    // Guards the making of spec, so that concurrent property reads open the file once. A failed
    // attempt also counts as done and leaves spec null.
    std::once_flag specRead;
    std::optional<OVJPEGInfo> jpeg;  // the header of a JPEG decoded here without the image library
    std::string openPath;  // the file OpenImageIO reads (a private copy for sources made from bytes)
    bool ownsFile = false;
    std::once_flag metadataRead;
    std::optional<OVImageProperties> metadata;  // the file's own metadata blocks, read once
    ~Info() {
        // Deletes the private copy when the last holder lets go. An uncached image opens the file
        // at each drawing, so deleting it together with the source would break images still in
        // use.
        if (ownsFile && !openPath.empty()) ::unlink(openPath.c_str());
    }
};

OVImageSource::~OVImageSource() = default;

uint64_t OVImageSource::defaultMaximumPixelCount() {
    static const uint64_t limit = [] {
        long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGE_SIZE);
        // sysconf gives -1 when it cannot answer; the fixed ceiling then stands alone. Otherwise
        // physical memory divided by the editing cost of a pixel sets the limit, worked out once
        // per process.
        if (pages <= 0 || pageSize <= 0) return kPixelCeiling;
        return std::min<uint64_t>(kPixelCeiling, uint64_t(pages) * uint64_t(pageSize) / kOVBytesPerPixelForEditing);
    }();
    return limit;
}

uint64_t OVImageSource::maximumPixelCount() {
    // The order is the pinned value, then the user's setting, then the memory-based default. Zero
    // means not pinned, so a pinned limit of zero pixels cannot be expressed.
    if (uint64_t pinned = gMaxPixels.load()) return pinned;
    const double megapixels = OVUserDefaults::standardUserDefaults().doubleForKey(OVMaximumImageMegapixelsKey, 0);
    // The setting counts millions: 50 allows 50,000,000 pixels. It is clamped before the
    // conversion, so a huge value ends at 2^31 pixels and a tiny positive one at 1 instead of 0.
    if (megapixels > 0) return uint64_t(std::clamp(megapixels * 1e6, 1.0, double(kPixelCeiling)));
    return defaultMaximumPixelCount();
}

// Passing 0 removes the pin and brings the setting or the default back into force.
void OVImageSource::setMaximumPixelCount(uint64_t pixels) { gMaxPixels.store(std::min(pixels, kPixelCeiling)); }

bool OVImageSizeWithinLimit(uint64_t width, uint64_t height) {
    size_t pixels = 0;
    // The product is checked for overflow before it is compared, since a wrapped product could
    // look small enough. An image with an empty side is refused too.
    return width > 0 && height > 0 && OVCheckedMul(size_t(width), size_t(height), &pixels) &&
           pixels <= OVImageSource::maximumPixelCount();
}

OVError OVImageTooLargeError(uint64_t width, uint64_t height, const std::string& what) {
    const double megapixels = double(width) * double(height) / 1e6;
    const double limit = double(OVImageSource::maximumPixelCount()) / 1e6;
    char text[512];
    // snprintf cuts the message to the buffer, so a very long description shortens the text
    // instead of overrunning it.
    std::snprintf(text, sizeof text,
                  "The %s of %llu x %llu pixels (%.1f megapixels) is larger than the %.1f megapixels this computer "
                  "can edit and export. The limit is the setting \"%s\".",
                  what.c_str(), (unsigned long long)width, (unsigned long long)height, megapixels, limit,
                  OVMaximumImageMegapixelsKey);
    return OVError(kOVErrorDomainCrestel, kOVImageTooLargeError, text);
}

std::shared_ptr<OVImageSource> OVImageSource::createWithURL(const std::string& path) {
    std::ifstream probe(path, std::ios::binary);
    // Null means that the path could not be opened. A file that opens but holds no readable
    // picture still gives a source, with a count() of 0, so the caller can ask it for refusal().
    if (path.empty() || !probe) return nullptr;
    std::shared_ptr<OVImageSource> s(new OVImageSource());
    s->path_ = path;
    s->info_ = std::make_shared<Info>();
    s->info_->openPath = path;
    // A JPEG that lacks only its end-of-image marker decodes whole when the marker is added: it is read from a
    // private copy that has it (a file cut short inside its image data still fails to decode).
    char head[3] = {}, tail[2] = {};
    probe.read(head, 3);
    // On a file too short for these reads the stream enters its failed state, and the test of
    // probe below then skips the repair.
    probe.seekg(-2, std::ios::end);
    probe.read(tail, 2);
    // Looking at the first three and last two bytes first spares reading the whole file in the
    // usual case. Only a JPEG that does not end in FF D9 is loaded and examined in full.
    if (probe && uint8_t(head[0]) == 0xFF && uint8_t(head[1]) == 0xD8 && uint8_t(head[2]) == 0xFF &&
        !(uint8_t(tail[0]) == 0xFF && uint8_t(tail[1]) == 0xD9)) {
        probe.seekg(0);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(probe)), std::istreambuf_iterator<char>());
        // If the private copy cannot be written, openPath still names the original file and
        // identification goes on with that.
        if (OVJPEGLacksEndOfImage(bytes) && s->privateCopy(bytes, ".jpg", true))
            OVLog("%s: the JPEG data end without an end-of-image marker; decoding them as far as they go",
                  path.c_str());
    }
    // The result is not needed here, because identify() records it in info_ for the other methods.
    s->identify();
    return s;
}

// Writes the bytes to a temporary file for the decoders, which read by path. info_ must exist
// already, and it is changed only after everything was written, so a failure leaves the earlier
// openPath in force.
bool OVImageSource::privateCopy(std::span<const uint8_t> data, const std::string& extension, bool addEndOfImage) {
    std::string path;
    int fd = OVCreateTemporaryFile("data-", extension, &path);
    if (fd < 0) return false;
    static const uint8_t kEndOfImage[2] = {0xFF, 0xD9};
    bool ok = true;
    // The marker is a second part written after the data; its span is empty when none is wanted,
    // and the loop then has nothing to do.
    for (std::span<const uint8_t> part : {data, std::span<const uint8_t>(kEndOfImage, addEndOfImage ? 2 : 0)}) {
        size_t done = 0;
        while (ok && done < part.size()) {
            const ssize_t w = ::write(fd, part.data() + done, part.size() - done);
            // A write may be interrupted or take only some of the bytes. An interruption is
            // retried and a short write goes on from where it stopped, while a result of 0 counts
            // as failure so that the loop cannot spin.
            if (w < 0 && errno == EINTR) continue;
            ok = w > 0;
            if (ok) done += size_t(w);
        }
    }
    // close() stands first so that it runs even after a failed write and the descriptor is not
    // leaked. Its own failure counts, since some file systems report write errors only then.
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        ::unlink(path.c_str());
        return false;
    }
    info_->openPath = path;
    // From here on Info owns the temporary file and deletes it in its destructor.
    info_->ownsFile = true;
    return true;
}

std::shared_ptr<OVImageSource> OVImageSource::createWithData(std::span<const uint8_t> data) {
    if (data.empty()) return nullptr;
    std::shared_ptr<OVImageSource> s(new OVImageSource());
    // A non-null bytes_ also tells identify() that the source was made from memory and not from a
    // path.
    s->bytes_ = std::make_shared<std::vector<uint8_t>>(data.begin(), data.end());
    s->info_ = std::make_shared<Info>();
    auto [type, ext] = sniff(data);
    const bool addEndOfImage = type == kUTTypeJPEG && OVJPEGLacksEndOfImage(data);
    // The extension gives the image library a hint about which reader to try. Without a private
    // copy there is nothing the decoders could open, so the failure ends the creation.
    if (!s->privateCopy(data, ext.empty() ? "" : "." + ext, addEndOfImage)) return nullptr;
    if (addEndOfImage) OVLog("JPEG data end without an end-of-image marker; decoding them as far as they go");
    // The sniffed type must be set before identify(), which hands it to typeFor(), where it takes
    // precedence.
    s->type_ = type;
    s->identify();
    return s;
}

bool OVImageSource::identify() {
    // The TIFF and JPEG readers decode the embedded profile while they identify the file: a damaged one must not
    // reach them.
    std::string why;
    // A refusal leaves readable false, so count() is 0, and createImageAtIndex() reports the
    // stored sentence as its error.
    if (!OVEmbeddedProfilesAreSound(info_->openPath, &why)) {
        info_->refusal = "The picture cannot be opened: " + why + ".";
        return false;
    }
    // JPEG files are first tried from their header alone, without the image library. If
    // OVJPEGReadInfo() gives nothing, jpeg stays empty and the file goes on to the library below.
    if (!gJPEGThroughImageLibrary.load()) {
        char head[3] = {};
        if (std::ifstream probe(info_->openPath, std::ios::binary);
            probe.read(head, 3) && uint8_t(head[0]) == 0xFF && uint8_t(head[1]) == 0xD8 && uint8_t(head[2]) == 0xFF)
            info_->jpeg = OVJPEGReadInfo(info_->openPath);
        if (info_->jpeg) {
            format_ = "jpeg";
            info_->readable = true;
            type_ = typeFor(format_, path_, type_);
            return true;
        }
    }
    ImageSpec config = readConfig();
    auto in = ImageInput::open(info_->openPath, &config);
    if (!in) {
        (void)OIIO::geterror();
        // A source made from a path loses its type when no reader accepts the file. One made from
        // bytes keeps the type that sniffing found, although it is not readable.
        if (bytes_ == nullptr) type_.clear();
        return false;
    }
    format_ = in->format_name();
    info_->spec = std::make_unique<ImageSpec>(in->spec());
    // Uses up the once flag with an empty call, so copyPropertiesAtIndex() sees the spec as
    // already read and does not open the file again.
    std::call_once(info_->specRead, [] {});
    info_->readable = info_->spec->width > 0 && info_->spec->height > 0 && info_->spec->nchannels > 0;
    type_ = typeFor(format_, path_, type_);
    in->close();
    return info_->readable;
}

size_t OVImageSource::count() const { return info_ && info_->readable ? 1 : 0; }

std::string OVImageSource::refusal() const { return info_ ? info_->refusal : std::string(); }

bool OVImageSource::propertiesNeedImageLibrary() const {
    // True only for a JPEG that was identified from its header but carries metadata blocks. The
    // first request for its properties then opens it with the image library, which the caller may
    // want to plan for.
    return info_ && info_->readable && info_->jpeg && info_->jpeg->hasMetadataBlocks;
}

int64_t OVImageSource::orientationHint() const {
    // 0 stands for no answer, either because the source is unreadable or because the file gives no
    // orientation.
    return info_ && info_->readable ? OVReadSourceOrientation(info_->openPath).value_or(0) : 0;
}

std::optional<OVImageProperties> OVImageSource::copyPropertiesAtIndex(size_t index) const {
    if (index != 0 || !info_ || !info_->readable) return std::nullopt;
    OVImageProperties props;
    // The header holds all that the dictionary needs when there are no metadata blocks, so the
    // image library stays out of it.
    if (info_->jpeg && !info_->jpeg->hasMetadataBlocks) {
        props = propertiesFromJPEG(*info_->jpeg);
    } else {
        // EXIF, XMP and IPTC blocks are named and typed as the image library reads them: a JPEG that has them is
        // read by it for its dictionary.
        std::call_once(info_->specRead, [this] {
            ImageSpec config = readConfig();
            if (auto in = ImageInput::open(info_->openPath, &config))
                info_->spec = std::make_unique<ImageSpec>(in->spec());
            else (void)OIIO::geterror();
        });
        // identify() always sets spec for a readable file that is not in jpeg, so a null spec here
        // means a JPEG that the library could not open. Its header still gives the basic entries.
        props = info_->spec ? propertiesFromSpec(*info_->spec, format_) : propertiesFromJPEG(*info_->jpeg);
    }
    // Must follow the step above, since the comment is looked up in spec. The file is read once,
    // and later calls use the stored result, including an empty one.
    std::call_once(info_->metadataRead, [this] {
        info_->metadata = OVReadSourceMetadata(info_->openPath);
        // A PNG's text comment, which exiv2 does not read, belongs to the file's own metadata too.
        const std::string comment =
            info_->spec ? std::string(info_->spec->get_string_attribute("Comment")) : std::string();
        // A comment that the metadata reader already found is kept. Without any metadata, a
        // dictionary is created just to hold the comment.
        if (!comment.empty() && !(info_->metadata && info_->metadata->contains("Comment"))) {
            if (!info_->metadata) info_->metadata = OVImageProperties();
            info_->metadata->set("Comment", comment);
        }
    });
    if (info_->metadata) {
        // The file's metadata is first worked into the standard entries and then attached whole
        // under its own key. The attached dictionary is a deep copy, so changes to the result do
        // not reach the stored one.
        OVApplySourceMetadata(props, *info_->metadata);
        props.set(kOVImagePropertySourceMetadata, *info_->metadata);
    }
    return props;
}

namespace {

struct Layout {
    TypeDesc readType;
    int channels = 0;  // channels read (1..4)
    bool alpha = false;  // last channel read is alpha
    size_t sampleBytes = 0;
};

bool chooseLayout(const ImageSpec& spec, Layout* l) {
    // Deep images hold a varying number of samples per pixel, which a plain bitmap cannot
    // represent.
    if (spec.deep || spec.nchannels <= 0) return false;
    int bits = spec.get_int_attribute("oiio:BitsPerSample", 0);
    const TypeDesc f = spec.format;
    // The file's own bit depth can choose a smaller type than the library's format. A 4-bit image
    // is read as 8 bits and a 12-bit one as 16. Half floats state 16 bits too, but the
    // floating-point test sends them on to the float case.
    if (f == TypeDesc::UINT8 || f == TypeDesc::INT8 || (bits > 0 && bits <= 8 && !f.is_floating_point())) {
        l->readType = TypeDesc::UINT8;
        l->sampleBytes = 1;
    } else if (f == TypeDesc::UINT16 || f == TypeDesc::INT16 || (bits > 0 && bits <= 16 && !f.is_floating_point())) {
        l->readType = TypeDesc::UINT16;
        l->sampleBytes = 2;
    } else {
        l->readType = TypeDesc::FLOAT;
        l->sampleBytes = 4;
    }
    const int n = spec.nchannels;
    const int a = spec.alpha_channel;
    if (n == 1) {
        l->channels = 1;
    } else if (n == 2) {
        l->channels = 2;
        l->alpha = true;  // gray + alpha
    } else if (n == 3) {
        l->channels = 3;
    } else {
        l->channels = 4;
        // With four or more channels, the fourth is read as alpha if it is marked so or if no
        // channel is marked.
        l->alpha = (a == 3 || a < 0);
        // An alpha channel elsewhere is not among the first four in the expected place, so only
        // the three colour channels are read. Five channels with alpha at index 4 give an image
        // without alpha.
        if (a >= 0 && a != 3) l->channels = 3;
    }
    return true;
}

OVColorSpaceRef colorSpaceFor(std::span<const uint8_t> icc, int colourChannels) {
    if (!icc.empty()) {
        auto cs = OVColorSpace::createWithICCProfile(icc);
        // The profile must fit the channels actually read. A CMYK profile fails on the component
        // count, and a three-component profile that is not RGB fails on its model. In both cases
        // generic gray or sRGB takes its place.
        if (cs && cs->numberOfComponents() == colourChannels &&
            (cs->model() == OVColorModel::RGB || cs->model() == OVColorModel::Gray))
            return cs;
    }
    return colourChannels == 1 ? OVColorSpace::createGenericGray() : OVColorSpace::createSRGB();
}

// Area-average reduction of an interleaved bitmap in its own sample type: every output pixel is the mean of the
// source pixels under its footprint, partly covered pixels weighted by their coverage.
struct AreaTaps {
    std::vector<size_t> start;
    std::vector<size_t> count;
    // The weights of output pixel o begin at o * maxTaps; entries beyond count[o] stay 0 and are
    // not read.
    std::vector<float> weights;  // maxTaps a row
    size_t maxTaps = 0;
};

AreaTaps areaTaps(size_t in, size_t out) {
    AreaTaps t;
    // Source pixels per output pixel. For 10 reduced to 4 this is 2.5, so output 1 covers 2.5 to
    // 5.0: source pixels 2, 3 and 4 with weights 0.2, 0.4 and 0.4.
    const double scale = double(in) / double(out);
    t.maxTaps = size_t(std::ceil(scale)) + 2;
    t.start.resize(out);
    t.count.resize(out);
    t.weights.assign(out * t.maxTaps, 0.0f);
    for (size_t o = 0; o < out; ++o) {
        const double a = double(o) * scale, b = std::min(double(in), double(o + 1) * scale);
        // The last pixel is found from the ceiling less 1, so an end exactly on a pixel border
        // does not take in the next pixel: an end of 5.0 gives 4.
        size_t i0 = size_t(a), i1 = std::min(in - 1, size_t(std::ceil(b)) - 1);
        // Rounding must not let a row of weights run over into the next one.
        if (i1 - i0 + 1 > t.maxTaps) i1 = i0 + t.maxTaps - 1;
        t.start[o] = i0;
        t.count[o] = i1 - i0 + 1;
        for (size_t i = i0; i <= i1; ++i) {
            const double cover = std::min(b, double(i + 1)) - std::max(a, double(i));
            // Dividing by the footprint's length makes the weights add up to 1, so a flat area
            // keeps its value.
            t.weights[o * t.maxTaps + (i - i0)] = float(cover / (b - a));
        }
    }
    return t;
}

template <typename T>
void areaResizeT(const OVCGImage& src, uint8_t* dst, size_t tw, size_t th, size_t dstRowBytes) {
    const size_t nc = src.componentsPerPixel(), W = src.width;
    // The reduction is separable: for each output row, the source rows are first blended into acc
    // at full width, and acc is then reduced across.
    const AreaTaps tx = areaTaps(W, tw), ty = areaTaps(src.height, th);
    // Tasks share only the source and the weight tables. Each has its own accumulator and writes
    // its own output rows, so no locking is needed.
    tbb::parallel_for(tbb::blocked_range<size_t>(0, th), [&](const tbb::blocked_range<size_t>& r) {
        std::vector<float> acc(W * nc);
        for (size_t oy = r.begin(); oy < r.end(); ++oy) {
            std::fill(acc.begin(), acc.end(), 0.0f);
            for (size_t k = 0; k < ty.count[oy]; ++k) {
                const float w = ty.weights[oy * ty.maxTaps + k];
                const T* row = reinterpret_cast<const T*>(src.row(ty.start[oy] + k));
                for (size_t i = 0; i < W * nc; ++i) acc[i] += w * float(row[i]);
            }
            T* out = reinterpret_cast<T*>(dst + oy * dstRowBytes);
            for (size_t ox = 0; ox < tw; ++ox) {
                for (size_t c = 0; c < nc; ++c) {
                    float v = 0.0f;
                    for (size_t k = 0; k < tx.count[ox]; ++k)
                        v += tx.weights[ox * tx.maxTaps + k] * acc[(tx.start[ox] + k) * nc + c];
                    // Float samples are stored unclamped, which keeps values above 1. Integers are
                    // rounded to nearest and capped at the type's maximum: 127.5 becomes 128, and
                    // 255 plus 0.5 stays 255 instead of wrapping.
                    if constexpr (std::is_floating_point_v<T>) out[ox * nc + c] = v;
                    else out[ox * nc + c] = T(std::clamp(v + 0.5f, 0.0f, float(std::numeric_limits<T>::max())));
                }
            }
        }
    });
}

void areaResize(const OVCGImage& src, uint8_t* dst, size_t tw, size_t th, size_t dstRowBytes) {
    switch (src.bitsPerComponent) {
        case 8:
            areaResizeT<uint8_t>(src, dst, tw, th, dstRowBytes);
            break;
        case 16:
            areaResizeT<uint16_t>(src, dst, tw, th, dstRowBytes);
            break;
        // makeImage() admits 8, 16 and 32 bits only, so this case is 32-bit float.
        default:
            areaResizeT<float>(src, dst, tw, th, dstRowBytes);
            break;
    }
}

}  // namespace

namespace {

// Rows decoded from the file each time the image is drawn.
// A reader of a file's rows, which decoders give only from the top, in order.
class InOrderRowReader : public OVCGImageRowReader {
public:
    bool readRows(size_t y0, size_t y1, uint8_t* dst, std::string* error) final {
        // Refusing a gap or a step back keeps the decoder's position and next_ in agreement. A
        // reversed range must fail as well, because subclasses subtract y0 from y1 as unsigned
        // numbers. Drawing from the top again takes a new reader.
        if (y0 != next_ || y1 < y0) {
            if (error) *error = "rows must be read in order";
            return false;
        }
        if (!decodeRows(y0, y1, dst, error)) return false;
        // Moves on only after success, so next_ counts the rows really delivered.
        next_ = y1;
        return true;
    }

protected:
    // Called with ranges that follow on from each other, starting at row 0. An implementation may
    // therefore depend on its decoder's own position.
    virtual bool decodeRows(size_t y0, size_t y1, uint8_t* dst, std::string* error) = 0;

private:
    size_t next_ = 0;
};

class FileRowReader : public InOrderRowReader {
public:
    FileRowReader(std::unique_ptr<ImageInput> in, Layout l, size_t rowBytes)
        : in_(std::move(in)), layout_(l), rowBytes_(rowBytes) {}

private:
    bool decodeRows(size_t y0, size_t y1, uint8_t* dst, std::string* error) override {
        bool ok = in_->read_scanlines(0, 0, int(y0), int(y1), 0, 0, layout_.channels, layout_.readType, dst,
                                      OIIO::AutoStride, OIIO::stride_t(rowBytes_));
        // The library can report success and still have an error pending, so that is treated as a
        // failed read too.
        if (ok && in_->has_error()) ok = false;
        if (!ok && error) *error = in_->geterror();
        return ok;
    }

    std::unique_ptr<ImageInput> in_;
    Layout layout_;
    size_t rowBytes_;
};

class FileRowSource : public OVCGImageRowSource {
public:
    FileRowSource(std::shared_ptr<const void> keepAlive, std::string path, Layout l, int w, int h, size_t rowBytes)
        : keepAlive_(std::move(keepAlive)),
          path_(std::move(path)),
          layout_(l),
          width_(w),
          height_(h),
          rowBytes_(rowBytes) {}
    std::unique_ptr<OVCGImageRowReader> openReader(std::string* error) const override {
        // The file is opened again: it is checked again.
        if (!OVEmbeddedProfilesAreSound(path_, error)) return nullptr;
        // The configuration must be the one used when the image was created, or the alpha form of
        // the rows could differ from the image's label.
        ImageSpec config = readConfig();
        auto in = ImageInput::open(path_, &config);
        // The image was laid out from the size seen earlier. If the file was replaced in the
        // meantime, its rows would no longer fit rowBytes_ and the caller's buffer.
        if (!in || in->spec().width != width_ || in->spec().height != height_) {
            if (error) *error = in ? std::string("the file changed") : OIIO::geterror();
            return nullptr;
        }
        // 0 lets the library choose the number of decoding threads.
        in->threads(0);
        return std::make_unique<FileRowReader>(std::move(in), layout_, rowBytes_);
    }

private:
    std::shared_ptr<const void> keepAlive_;  // the source's private copy of a file's bytes
    std::string path_;
    Layout layout_;
    int width_, height_;
    size_t rowBytes_;
};

}  // namespace

namespace {

// Rows decoded by libjpeg each time the image is drawn.
class JPEGRowReader : public InOrderRowReader {
public:
    JPEGRowReader(std::unique_ptr<OVJPEGDecoder> decoder, size_t rowBytes)
        : decoder_(std::move(decoder)), rowBytes_(rowBytes) {}

private:
    bool decodeRows(size_t y0, size_t y1, uint8_t* dst, std::string* error) override {
        // Only the number of rows is passed, since the decoder continues where it stopped. The
        // order check in the base class makes that the row the caller asked for.
        return decoder_->readRows(y1 - y0, dst, rowBytes_, error);
    }

    std::unique_ptr<OVJPEGDecoder> decoder_;
    size_t rowBytes_;
};

class JPEGRowSource : public OVCGImageRowSource {
public:
    JPEGRowSource(std::shared_ptr<const void> keepAlive, std::string path, uint32_t w, uint32_t h, int components,
                  size_t rowBytes)
        : keepAlive_(std::move(keepAlive)),
          path_(std::move(path)),
          width_(w),
          height_(h),
          components_(components),
          rowBytes_(rowBytes) {}
    std::unique_ptr<OVCGImageRowReader> openReader(std::string* error) const override {
        // The file is opened again: it is checked again.
        if (!OVEmbeddedProfilesAreSound(path_, error)) return nullptr;
        std::string why;
        auto decoder = OVJPEGDecoder::open(path_, &why);
        // The component count is compared as well as the size, because the row length and the
        // colour space were both derived from it.
        if (!decoder || decoder->width() != width_ || decoder->height() != height_ ||
            decoder->components() != components_) {
            if (error) *error = decoder ? std::string("the file changed") : why;
            return nullptr;
        }
        return std::make_unique<JPEGRowReader>(std::move(decoder), rowBytes_);
    }

private:
    std::shared_ptr<const void> keepAlive_;  // the source's private copy of a file's bytes
    std::string path_;
    uint32_t width_, height_;
    int components_;
    size_t rowBytes_;
};

}  // namespace

OVCGImageRef OVImageSource::createJPEGImage(OVError* error, bool shouldCache) const {
    // Expects a readable source whose jpeg is set; createImageAtIndex() checks both before
    // calling.
    const OVJPEGInfo& j = *info_->jpeg;
    const size_t w = j.width, h = j.height, channels = size_t(j.components);
    size_t rowBytes = 0, total = 0;
    // The limit and both products are checked before anything is allocated. A 4000 x 3000 RGB file
    // gives rows of 12,000 bytes and 36,000,000 bytes in all.
    if (!OVImageSizeWithinLimit(w, h) || !OVCheckedMul(w, channels, &rowBytes) || !OVCheckedMul(rowBytes, h, &total)) {
        if (error) *error = OVImageTooLargeError(w, h);
        return nullptr;
    }
    OVColorSpaceRef space = colorSpaceFor(j.iccProfile, j.components);
    if (!shouldCache) {
        // Nothing is decoded yet: the image only remembers how to open the file. Handing over
        // info_ keeps a private copy on disk for as long as the image exists.
        auto rows = std::make_shared<JPEGRowSource>(info_, info_->openPath, j.width, j.height, j.components, rowBytes);
        return OVCGImageCreateWithRowSource(w, h, 8, 8 * channels, rowBytes, std::move(space), kCGImageAlphaNone,
                                            std::move(rows));
    }
    std::string why;
    auto decoder = OVJPEGDecoder::open(info_->openPath, &why);
    // The buffer size comes from the header read at identification, so a file that has changed
    // since then must not be decoded into it.
    if (!decoder || decoder->width() != j.width || decoder->height() != j.height ||
        decoder->components() != j.components) {
        setError(error, -1, "The file could not be opened: " + (decoder ? std::string("the file changed") : why));
        return nullptr;
    }
    OVAlignedPtr<uint8_t> buf = OVAlignedAlloc<uint8_t>(total);
    if (!buf) {
        setError(error, -2, "There is not enough memory to open the image.");
        return nullptr;
    }
    if (!decoder->readRows(h, buf.get(), rowBytes, &why)) {
        // The error codes separate the stages: -1 for opening, -2 for memory and -3 for the pixel
        // data. The library path below uses the same ones.
        setError(error, -3, "The image data are damaged or incomplete: " + why);
        return nullptr;
    }
    return OVCGImageCreate(w, h, 8, 8 * channels, rowBytes, std::move(space), kCGImageAlphaNone, std::move(buf));
}

void OVSetJPEGThroughImageLibraryForTesting(bool throughImageLibrary) {
    // identify() reads the flag when a source is created, so sources that already exist keep their
    // decoder.
    gJPEGThroughImageLibrary.store(throughImageLibrary);
}

OVCGImageRef OVImageSource::createImageAtIndex(size_t index, OVError* error, bool shouldCache) const {
    if (index != 0 || !info_ || !info_->readable) {
        setError(error, -1,
                 info_ && !info_->refusal.empty() ? info_->refusal : "The file is not an image that can be read.");
        return nullptr;
    }
    // The file may have changed since identify() looked at it, so the profiles are checked again
    // before a decoder opens it.
    if (std::string refused; !OVEmbeddedProfilesAreSound(info_->openPath, &refused)) {
        setError(error, -1, "The picture cannot be opened: " + refused + ".");
        return nullptr;
    }
    if (info_->jpeg) return createJPEGImage(error, shouldCache);
    ImageSpec config = readConfig();
    auto in = ImageInput::open(info_->openPath, &config);
    if (!in) {
        setError(error, -1, "The file could not be opened: " + OIIO::geterror());
        return nullptr;
    }
    // A copy, not a reference: the layout, the size and the profile's bytes are still needed after
    // the reader is closed below.
    const ImageSpec spec = in->spec();
    Layout l;
    // A depth above 1 means a volume, which has no single picture to return.
    if (spec.width <= 0 || spec.height <= 0 || spec.depth > 1 || !chooseLayout(spec, &l)) {
        setError(error, -1, "The file holds no image of a supported kind.");
        return nullptr;
    }
    const size_t w = size_t(spec.width), h = size_t(spec.height);
    size_t rowBytes = 0, total = 0;
    // One pixel takes channels times sample bytes: four 16-bit channels need 8, so a row of 1000
    // pixels takes 8000 bytes.
    if (!OVImageSizeWithinLimit(w, h) || !OVCheckedMul(w, size_t(l.channels) * l.sampleBytes, &rowBytes) ||
        !OVCheckedMul(rowBytes, h, &total)) {
        if (error) *error = OVImageTooLargeError(w, h);
        return nullptr;
    }
    // The alpha channel does not count towards the colour space, so gray with alpha looks for a
    // one-component profile.
    const int colour = l.channels - (l.alpha ? 1 : 0);
    uint32_t info = kCGImageAlphaNone;
    if (l.alpha)
        info = in->spec().get_int_attribute("oiio:UnassociatedAlpha", 0) ? kCGImageAlphaLast
                                                                         : kCGImageAlphaPremultipliedLast;
    if (l.sampleBytes == 2) info |= kCGBitmapByteOrder16Little;
    if (l.sampleBytes == 4) info |= kCGBitmapFloatComponents | kCGBitmapByteOrder32Little;
    if (!shouldCache) {
        // The open reader is not handed over. Each drawing opens the file again through the row
        // source, which shares info_ to keep a private copy alive.
        auto rows = std::make_shared<FileRowSource>(info_, info_->openPath, l, spec.width, spec.height, rowBytes);
        return OVCGImageCreateWithRowSource(w, h, l.sampleBytes * 8, l.sampleBytes * 8 * size_t(l.channels), rowBytes,
                                            colorSpaceFor(profileOf(spec), colour), info, std::move(rows));
    }
    OVAlignedPtr<uint8_t> buf = OVAlignedAlloc<uint8_t>(total);
    if (!buf) {
        setError(error, -2, "There is not enough memory to open the image.");
        return nullptr;
    }
    in->threads(0);
    bool ok = in->read_image(0, 0, 0, l.channels, l.readType, buf.get(), OIIO::AutoStride, OIIO::stride_t(rowBytes));
    std::string why = ok ? std::string() : in->geterror();
    // As with single rows, a pending error after a successful return means that the pixels are
    // incomplete.
    if (ok && in->has_error()) {
        ok = false;
        why = in->geterror();
    }
    if (!ok) {
        setError(error, -3, "The image data are damaged or incomplete: " + why);
        return nullptr;
    }
    in->close();
    return OVCGImageCreate(w, h, l.sampleBytes * 8, l.sampleBytes * 8 * size_t(l.channels), rowBytes,
                           colorSpaceFor(profileOf(spec), colour), info, std::move(buf));
}

OVCGImageRef OVImageSource::createThumbnailAtIndex(size_t index, double maxPixelSize, OVError* error) const {
    OVCGImageRef full = createImageAtIndex(index, error);
    if (!full) return nullptr;
    const size_t W = full->width, H = full->height, longSide = std::max(W, H);
    // The negated comparison also catches NaN. A size that is not positive, or not smaller than
    // the image, returns the full picture, so a thumbnail is never enlarged.
    if (!(maxPixelSize > 0) || maxPixelSize >= double(longSide)) return full;
    size_t tl = std::clamp<size_t>(size_t(std::llround(maxPixelSize)), 1, longSide);
    // The long side gets the requested size and the other follows in proportion: 4000 x 3000 at
    // 200 gives 200 x 150. A very narrow image could round to 0, as 4000 x 5 does from 0.25, so at
    // least one pixel is kept.
    size_t tw = W >= H ? tl : std::max<size_t>(1, size_t(std::llround(double(W) * double(tl) / double(H))));
    size_t th = W >= H ? std::max<size_t>(1, size_t(std::llround(double(H) * double(tl) / double(W)))) : tl;
    const size_t nc = full->componentsPerPixel();
    const size_t sb = full->bitsPerComponent / 8;
    const size_t rowBytes = tw * nc * sb;
    OVAlignedPtr<uint8_t> buf = OVAlignedAlloc<uint8_t>(rowBytes * th);
    if (!buf) {
        setError(error, -2, "There is not enough memory for the thumbnail.");
        return nullptr;
    }
    areaResize(*full, buf.get(), tw, th, rowBytes);
    // The reduction keeps the sample type and the channel order, so the full image's colour space
    // and bitmap flags still describe the result.
    return OVCGImageCreate(tw, th, full->bitsPerComponent, full->bitsPerPixel, rowBytes, full->colorSpace,
                           full->bitmapInfo, std::move(buf));
}

// ---- The platform image ----

bool OVCGImage::hasAlpha() const {
    const uint32_t a = alphaInfo();
    // The formats that carry an unused fourth component are not in this list, so they count as
    // having no alpha.
    return a == kCGImageAlphaPremultipliedLast || a == kCGImageAlphaPremultipliedFirst || a == kCGImageAlphaLast ||
           a == kCGImageAlphaFirst;
}

// Answers where the extra component lies, not whether it means anything: with the skip-first
// format this is true while hasAlpha() is false.
bool OVCGImage::alphaFirst() const {
    const uint32_t a = alphaInfo();
    return a == kCGImageAlphaPremultipliedFirst || a == kCGImageAlphaFirst || a == kCGImageAlphaNoneSkipFirst;
}

namespace {

std::shared_ptr<OVCGImage> makeImage(size_t width, size_t height, size_t bitsPerComponent, size_t bitsPerPixel,
                                     size_t bytesPerRow, OVColorSpaceRef colorSpace, uint32_t bitmapInfo) {
    if (width == 0 || height == 0) return nullptr;
    if (bitsPerComponent != 8 && bitsPerComponent != 16 && bitsPerComponent != 32) return nullptr;
    // The pixel must hold a whole number of components, from 1 to 4: 24 bits at 8 each gives 3,
    // while 24 bits at 16 each is refused.
    if (bitsPerPixel % bitsPerComponent != 0 || bitsPerPixel / bitsPerComponent < 1 ||
        bitsPerPixel / bitsPerComponent > 4)
        return nullptr;
    size_t rowMin = 0;
    // Rows may be padded but not shorter than their pixels: 100 pixels of 32 bits need at least
    // 400 bytes.
    if (!OVCheckedMul(width, bitsPerPixel / 8, &rowMin) || bytesPerRow < rowMin) return nullptr;
    auto img = std::make_shared<OVCGImage>();
    img->width = width;
    img->height = height;
    img->bitsPerComponent = bitsPerComponent;
    img->bitsPerPixel = bitsPerPixel;
    img->bytesPerRow = bytesPerRow;
    img->bitmapInfo = bitmapInfo;
    img->colorSpace = std::move(colorSpace);
    return img;
}

}  // namespace

// Makes an image with its pixels in memory. The buffer's length is not known here, so the caller
// must provide at least bytesPerRow times height bytes.
OVCGImageRef OVCGImageCreate(size_t width, size_t height, size_t bitsPerComponent, size_t bitsPerPixel,
                             size_t bytesPerRow, OVColorSpaceRef colorSpace, uint32_t bitmapInfo,
                             OVAlignedPtr<uint8_t> data) {
    if (!data) return nullptr;
    auto img = makeImage(width, height, bitsPerComponent, bitsPerPixel, bytesPerRow, std::move(colorSpace), bitmapInfo);
    if (img) img->data = std::move(data);
    return img;
}

OVCGImageRef OVCGImageCreateWithRowSource(size_t width, size_t height, size_t bitsPerComponent, size_t bitsPerPixel,
                                          size_t bytesPerRow, OVColorSpaceRef colorSpace, uint32_t bitmapInfo,
                                          std::shared_ptr<const OVCGImageRowSource> rows) {
    if (!rows) return nullptr;
    auto img = makeImage(width, height, bitsPerComponent, bitsPerPixel, bytesPerRow, std::move(colorSpace), bitmapInfo);
    // Such an image has a row source in place of data, so code that wants its pixels must open a
    // reader and take the rows from the top.
    if (img) img->rowSource = std::move(rows);
    return img;
}

}  // namespace ov
