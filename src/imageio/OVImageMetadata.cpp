// Source metadata through exiv2: read whole from a file, kept in the metadata dictionary, written into exports.
//
// The EXIF entries are kept in a layout of our own rather than as an EXIF block, because exiv2's EXIF block
// encoder is lossy (it leaves out tags a JPEG would not hold and shrinks blocks above 64 KB): a record a tag,
//   u16 key length, key ("Exif.Photo.FNumber"), u16 exiv2 type id, u32 value size, value bytes (little-endian),
//   u32 data-area size, data-area bytes,
// which gives back exiv2's own model of the block, maker notes included, for the encoder of the export's format.
#include "imageio/OVImageMetadata.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>
#include <mutex>

#include <exiv2/exiv2.hpp>

#include "imageio/OVTypeIdentifiers.h"

namespace ov {

namespace {

std::recursive_mutex gXmpMutex;

void xmpLock(void* data, bool lock) {
    auto* m = static_cast<std::recursive_mutex*>(data);
    if (lock) m->lock();
    else m->unlock();
}

// exiv2 reports through exceptions and results here; its own messages would go to the standard error stream.
void initialiseExiv2() {
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        Exiv2::XmpParser::initialize(xmpLock, &gXmpMutex);
    });
}

// Entries that describe the source file rather than the photograph: its pixel layout and storage, embedded
// previews and thumbnails, its colour profile, the RAW data's description (CFA, DNG tags), and blocks carried
// separately (XMP, IPTC). An export describes its own pixels.
bool describesSourceFile(const Exiv2::Exifdatum& d) {
    const std::string group = d.groupName();
    if (group == "Thumbnail" || group == "PanasonicRaw" || group.rfind("SubImage", 0) == 0 ||
        group.rfind("SubThumb", 0) == 0 ||
        (group.size() > 5 && group.rfind("Image", 0) == 0 && std::isdigit(static_cast<unsigned char>(group[5]))))
        return true;
    if (group != "Image") return false;
    static const uint16_t kLayout[] = {0x00fe, 0x00ff, 0x0100, 0x0101, 0x0102, 0x0103, 0x0106, 0x0107, 0x0108, 0x0109,
                                       0x010a, 0x0111, 0x0115, 0x0116, 0x0117, 0x0118, 0x0119, 0x011c, 0x0122, 0x0123,
                                       0x0124, 0x0125, 0x012d, 0x013d, 0x013e, 0x013f, 0x0140, 0x0142, 0x0143, 0x0144,
                                       0x0145, 0x014a, 0x014c, 0x0152, 0x0153, 0x0154, 0x0155, 0x015b, 0x0200, 0x0201,
                                       0x0202, 0x0203, 0x0205, 0x0206, 0x0207, 0x0208, 0x0209, 0x0211, 0x0212, 0x0213,
                                       0x0214, 0x02bc, 0x828d, 0x828e, 0x83bb, 0x8649, 0x8773, 0xea1c};
    const uint16_t tag = d.tag();
    if (std::find(std::begin(kLayout), std::end(kLayout), tag) != std::end(kLayout)) return true;
    return (tag >= 0xc612 && tag <= 0xc7ff) || (tag >= 0xcd2d && tag <= 0xcd4f);  // DNG's raw-data tags
}

void putU16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
void putU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

std::vector<uint8_t> recordsOf(const Exiv2::ExifData& exif) {
    std::vector<uint8_t> out;
    for (const Exiv2::Exifdatum& d : exif) {
        if (describesSourceFile(d)) continue;
        const std::string key = d.key();
        std::vector<uint8_t> value(size_t(std::max<long>(d.size(), 0)));
        if (!value.empty()) d.copy(value.data(), Exiv2::littleEndian);
        const Exiv2::DataBuf area = d.dataArea();
        if (key.size() > 0xffff || value.size() > 0xffffffffu || area.size_ < 0) continue;
        putU16(out, uint32_t(key.size()));
        out.insert(out.end(), key.begin(), key.end());
        putU16(out, uint32_t(d.typeId()));
        putU32(out, uint32_t(value.size()));
        out.insert(out.end(), value.begin(), value.end());
        putU32(out, uint32_t(area.size_));
        if (area.size_ > 0) out.insert(out.end(), area.pData_, area.pData_ + area.size_);
    }
    return out;
}

// The records back as exiv2's model; a record that is cut short ends the list, one exiv2 no longer knows is
// skipped.
Exiv2::ExifData exifOf(const std::vector<uint8_t>& records) {
    Exiv2::ExifData exif;
    size_t p = 0;
    auto u16 = [&](uint32_t* v) {
        if (records.size() - p < 2) return false;
        *v = uint32_t(records[p]) | uint32_t(records[p + 1]) << 8;
        p += 2;
        return true;
    };
    auto u32 = [&](uint32_t* v) {
        if (records.size() - p < 4) return false;
        *v = uint32_t(records[p]) | uint32_t(records[p + 1]) << 8 | uint32_t(records[p + 2]) << 16 |
             uint32_t(records[p + 3]) << 24;
        p += 4;
        return true;
    };
    while (p < records.size()) {
        uint32_t keySize = 0, type = 0, valueSize = 0, areaSize = 0;
        if (!u16(&keySize) || records.size() - p < keySize) break;
        const std::string key(records.begin() + long(p), records.begin() + long(p + keySize));
        p += keySize;
        if (!u16(&type) || !u32(&valueSize) || records.size() - p < valueSize) break;
        const uint8_t* value = records.data() + p;
        p += valueSize;
        if (!u32(&areaSize) || records.size() - p < areaSize) break;
        const uint8_t* area = records.data() + p;
        p += areaSize;
        try {
            Exiv2::Value::AutoPtr v = Exiv2::Value::create(Exiv2::TypeId(type));
            if (v->read(value, long(valueSize), Exiv2::littleEndian) != 0) continue;
            if (areaSize > 0) v->setDataArea(area, long(areaSize));
            exif.add(Exiv2::ExifKey(key), v.get());
        } catch (const std::exception&) {}
    }
    return exif;
}

std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    return s;
}

const Exiv2::Exifdatum* find(const Exiv2::ExifData& exif, const char* key) {
    auto it = exif.findKey(Exiv2::ExifKey(key));
    return it == exif.end() ? nullptr : &*it;
}

bool writable(const Exiv2::Image& image, Exiv2::MetadataId block) {
    const Exiv2::AccessMode mode = image.checkMode(block);
    return mode == Exiv2::amWrite || mode == Exiv2::amReadWrite;
}

void applyChanges(Exiv2::ExifData& exif, const OVMetadataChanges& c) {
    Exiv2::ExifThumb(exif).erase();
    if (find(exif, "Exif.Image.Orientation") || c.orientation != 1)
        exif["Exif.Image.Orientation"] = uint16_t(c.orientation);
    // Sizes as LONG: a SHORT cannot hold every size an export may have.
    if (find(exif, "Exif.Photo.PixelXDimension")) exif["Exif.Photo.PixelXDimension"] = uint32_t(c.width);
    if (find(exif, "Exif.Photo.PixelYDimension")) exif["Exif.Photo.PixelYDimension"] = uint32_t(c.height);
    // The pixels are in the working space, whose primaries are sRGB's, whatever the source's space was.
    if (find(exif, "Exif.Photo.ColorSpace")) exif["Exif.Photo.ColorSpace"] = uint16_t(1);
    if (const Exiv2::Exifdatum* interop = find(exif, "Exif.Iop.InteroperabilityIndex"))
        if (interop->toString() == "R03") exif["Exif.Iop.InteroperabilityIndex"] = std::string("R98");
    if (!c.software.empty()) exif["Exif.Image.Software"] = c.software;
}

void applyChanges(Exiv2::XmpData& xmp, const OVMetadataChanges& c) {
    auto setIfPresent = [&](const char* key, const std::string& value) {
        auto it = xmp.findKey(Exiv2::XmpKey(key));
        if (it != xmp.end()) it->setValue(value);
    };
    if (xmp.findKey(Exiv2::XmpKey("Xmp.tiff.Orientation")) != xmp.end() || c.orientation != 1)
        xmp["Xmp.tiff.Orientation"] = std::to_string(c.orientation);
    setIfPresent("Xmp.tiff.ImageWidth", std::to_string(c.width));
    setIfPresent("Xmp.tiff.ImageLength", std::to_string(c.height));
    setIfPresent("Xmp.exif.PixelXDimension", std::to_string(c.width));
    setIfPresent("Xmp.exif.PixelYDimension", std::to_string(c.height));
    setIfPresent("Xmp.exif.ColorSpace", "1");
    if (!c.profileName.empty()) setIfPresent("Xmp.photoshop.ICCProfile", c.profileName);
    if (!c.software.empty()) setIfPresent("Xmp.tiff.Software", c.software);
}

// A packet that does not parse (XMP written with repeated properties is common) is carried as found; only the
// values an export changes are replaced where they stand as plain text, element or attribute form.
std::string changedPacket(std::string packet, const OVMetadataChanges& c) {
    const std::pair<const char*, std::string> values[] = {
        {"tiff:Orientation", std::to_string(c.orientation)}, {"tiff:ImageWidth", std::to_string(c.width)},
        {"tiff:ImageLength", std::to_string(c.height)},      {"exif:PixelXDimension", std::to_string(c.width)},
        {"exif:PixelYDimension", std::to_string(c.height)},  {"exif:ColorSpace", "1"}};
    for (const auto& [name, value] : values) {
        for (size_t at = packet.find(name); at != std::string::npos; at = packet.find(name, at + 1)) {
            if (at > 0 && packet[at - 1] == '/') continue;  // a closing tag
            size_t begin = at + std::strlen(name), end = std::string::npos;
            if (packet.compare(begin, 1, ">") == 0) {
                end = packet.find('<', ++begin);
            } else if (packet.compare(begin, 2, "=\"") == 0 || packet.compare(begin, 2, "='") == 0) {
                const char quote = packet[begin + 1];
                begin += 2;
                end = packet.find(quote, begin);
            }
            if (end == std::string::npos || end - begin > 16) continue;  // another form: left as it is
            packet.replace(begin, end - begin, value);
        }
    }
    return packet;
}

// Puts an ICC profile chunk into a WebP file: after the extended header (made when the file has the simple layout),
// whose profile flag is set, as the container's layout asks. A file that has a profile chunk is left alone.
void addWebPProfile(std::vector<uint8_t>& webp, const std::vector<uint8_t>& icc, size_t width, size_t height) {
    auto u32 = [&](size_t at) {
        return uint32_t(webp[at]) | uint32_t(webp[at + 1]) << 8 | uint32_t(webp[at + 2]) << 16 |
               uint32_t(webp[at + 3]) << 24;
    };
    auto chunk = [](const char* id, const std::vector<uint8_t>& payload) {
        std::vector<uint8_t> c(id, id + 4);
        putU32(c, uint32_t(payload.size()));
        c.insert(c.end(), payload.begin(), payload.end());
        if (payload.size() % 2) c.push_back(0);
        return c;
    };
    if (webp.size() < 20 || std::memcmp(webp.data(), "RIFF", 4) != 0 || std::memcmp(webp.data() + 8, "WEBP", 4) != 0)
        return;
    for (size_t at = 12; at + 8 <= webp.size(); at += 8 + ((u32(at + 4) + 1) & ~1u))
        if (std::memcmp(webp.data() + at, "ICCP", 4) == 0) return;
    if (std::memcmp(webp.data() + 12, "VP8X", 4) != 0) {
        std::vector<uint8_t> header(10, 0);
        for (int i = 0; i < 3; ++i) {
            header[4 + i] = uint8_t((width - 1) >> (8 * i));
            header[7 + i] = uint8_t((height - 1) >> (8 * i));
        }
        const std::vector<uint8_t> vp8x = chunk("VP8X", header);
        webp.insert(webp.begin() + 12, vp8x.begin(), vp8x.end());
    }
    webp[20] |= 0x20;  // the profile flag
    const std::vector<uint8_t> iccp = chunk("ICCP", icc);
    webp.insert(webp.begin() + 12 + 8 + 10, iccp.begin(), iccp.end());
    const uint32_t riff = uint32_t(webp.size() - 8);
    for (int i = 0; i < 4; ++i) webp[4 + i] = uint8_t(riff >> (8 * i));
}

}  // namespace

namespace {

// The file's metadata as exiv2 reads it; null when it knows no such format. Throws exiv2's errors.
Exiv2::Image::AutoPtr readWithExiv2(const std::string& path) {
    initialiseExiv2();
    // A file of ours, opened as a file: exiv2's own path handling would take "http://..." and "data:..." names as
    // addresses to fetch or decode.
    Exiv2::BasicIo::AutoPtr io(new Exiv2::FileIo(path));
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(std::move(io));
    if (image.get()) image->readMetadata();
    return image;
}

}  // namespace

std::optional<OVImageProperties> OVReadSourceMetadata(const std::string& path) {
    try {
        Exiv2::Image::AutoPtr image = readWithExiv2(path);
        if (!image.get()) return std::nullopt;
        OVImageProperties out;
        std::vector<uint8_t> records = recordsOf(image->exifData());
        if (!records.empty()) {
            out.set("Exif", std::move(records));
            out.set("ByteOrder", int64_t(image->byteOrder() == Exiv2::bigEndian ? 2 : 1));
        }
        if (!image->iptcData().empty()) {
            const Exiv2::DataBuf iim = Exiv2::IptcParser::encode(image->iptcData());
            if (iim.size_ > 0) out.set("IPTC", std::vector<uint8_t>(iim.pData_, iim.pData_ + iim.size_));
        }
        std::string packet = image->xmpPacket();
        if (const Exiv2::Exifdatum* d = packet.empty() ? find(image->exifData(), "Exif.Image.XMLPacket") : nullptr) {
            // A TIFF's packet that does not parse: exiv2 keeps it only as the tag's bytes.
            std::vector<uint8_t> bytes(size_t(std::max<long>(d->size(), 0)));
            if (!bytes.empty()) d->copy(bytes.data(), Exiv2::littleEndian);
            packet.assign(bytes.begin(), bytes.end());
        }
        if (!packet.empty()) out.set("XMP", packet);
        if (!image->comment().empty()) out.set("Comment", image->comment());
        if (out.empty()) return std::nullopt;
        return out;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<int64_t> OVReadSourceOrientation(const std::string& path) {
    try {
        Exiv2::Image::AutoPtr image = readWithExiv2(path);
        if (!image.get()) return std::nullopt;
        const Exiv2::Exifdatum* d = find(image->exifData(), "Exif.Image.Orientation");
        if (!d || d->count() < 1) return std::nullopt;
        const long v = d->toLong(0);
        if (v < 1 || v > 8) return std::nullopt;
        return int64_t(v);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void OVApplySourceMetadata(OVImageProperties& properties, const OVImageProperties& source) {
    const OVPropertyValue* records = source.get("Exif");
    if (!records || !records->data()) return;
    initialiseExiv2();
    const Exiv2::ExifData exif = exifOf(*records->data());
    auto copyOf = [&](const char* key) {
        const OVImageProperties* d = properties.dictionary(key);
        return d ? *d : OVImageProperties();
    };
    OVImageProperties tiff = copyOf(kCGImagePropertyTIFFDictionary), exifDict = copyOf(kCGImagePropertyExifDictionary);
    for (const char* key : {"Make", "Model", "ImageDescription", "Copyright", "Artist", "DateTime", "HostComputer"})
        if (const Exiv2::Exifdatum* d = find(exif, (std::string("Exif.Image.") + key).c_str()))
            tiff.set(key, OVPropertyValue(trimmed(d->toString())));
    if (const Exiv2::Exifdatum* d = find(exif, "Exif.Image.ResolutionUnit"))
        tiff.set("ResolutionUnit", OVPropertyValue(int64_t(d->toLong())));
    for (const char* key : {"XResolution", "YResolution"})
        if (const Exiv2::Exifdatum* d = find(exif, (std::string("Exif.Image.") + key).c_str()))
            tiff.set(key, OVPropertyValue(double(d->toFloat())));
    bool photo = false;
    for (const char* key : {"ExposureTime", "FNumber", "ApertureValue", "FocalLength", "ExposureBiasValue"})
        if (const Exiv2::Exifdatum* d = find(exif, (std::string("Exif.Photo.") + key).c_str())) {
            exifDict.set(key, OVPropertyValue(double(d->toFloat())));
            photo = true;
        }
    if (const Exiv2::Exifdatum* d = find(exif, "Exif.Photo.ISOSpeedRatings")) {
        OVPropertyArray values(size_t(std::max(d->count(), 0L)));
        for (size_t i = 0; i < values.size(); ++i) values[i] = int64_t(d->toLong(long(i)));
        exifDict.set(kCGImagePropertyExifISOSpeedRatings, OVPropertyValue(std::move(values)));
        photo = true;
    }
    for (const char* key : {"DateTimeOriginal", "DateTimeDigitized", "LensMake", "LensModel", "LensSerialNumber",
                            "BodySerialNumber", "LensSpecification"}) {
        const Exiv2::Exifdatum* d = find(exif, (std::string("Exif.Photo.") + key).c_str());
        if (!d) continue;
        photo = true;
        if (std::strcmp(key, "LensSpecification") == 0) {
            OVPropertyArray values(size_t(std::max(d->count(), 0L)));
            for (size_t i = 0; i < values.size(); ++i) values[i] = double(d->toFloat(long(i)));
            exifDict.set(key, OVPropertyValue(std::move(values)));
        } else {
            exifDict.set(key, OVPropertyValue(trimmed(d->toString())));
        }
    }
    properties.set(kCGImagePropertyTIFFDictionary, OVPropertyValue(tiff));
    if (photo) properties.set(kCGImagePropertyExifDictionary, OVPropertyValue(exifDict));
}

namespace {

// A dictionary value as the text exiv2 reads into a value of `type`; none for kinds that have no such text here
// (undefined bytes, comments).
std::optional<std::string> valueText(const OVPropertyValue& v, Exiv2::TypeId type) {
    if (type == Exiv2::asciiString || type == Exiv2::string) {
        if (v.string()) return *v.string();
        return std::nullopt;
    }
    const bool rational = type == Exiv2::unsignedRational || type == Exiv2::signedRational;
    const bool integer = type == Exiv2::unsignedByte || type == Exiv2::unsignedShort || type == Exiv2::unsignedLong ||
                         type == Exiv2::signedByte || type == Exiv2::signedShort || type == Exiv2::signedLong;
    const bool real = type == Exiv2::tiffFloat || type == Exiv2::tiffDouble;
    if (!rational && !integer && !real) return std::nullopt;
    std::string text;
    const OVPropertyArray one{v};
    for (const OVPropertyValue& e : v.array() ? *v.array() : one) {
        if (!e.isNumber()) return std::nullopt;
        if (!text.empty()) text += ' ';
        if (rational) {
            const Exiv2::Rational r = Exiv2::floatToRationalCast(float(e.doubleValue()));
            text += std::to_string(r.first) + "/" + std::to_string(r.second);
        } else if (integer) {
            text += std::to_string(e.integerValue());
        } else {
            text += std::to_string(e.doubleValue());
        }
    }
    return text.empty() ? std::nullopt : std::optional<std::string>(text);
}

void addExif(Exiv2::ExifData& exif, const std::string& key, const OVPropertyValue& v) {
    try {
        const Exiv2::ExifKey k(key);
        const std::optional<std::string> text = valueText(v, k.defaultTypeId());
        if (!text) return;
        Exiv2::Value::AutoPtr value = Exiv2::Value::create(k.defaultTypeId());
        if (value->read(*text) == 0) exif.add(k, value.get());
    } catch (const std::exception&) {  // a name exiv2 does not know
    }
}

// The IPTC names the decoder gives where exiv2 names the dataset otherwise.
std::string iptcName(const std::string& name) {
    static const std::pair<const char*, const char*> kNames[] = {{"Creator", "Byline"},
                                                                 {"CopyrightNotice", "Copyright"},
                                                                 {"OriginatingProgram", "Program"},
                                                                 {"Instructions", "SpecialInstructions"},
                                                                 {"Country", "CountryName"},
                                                                 {"State", "ProvinceState"},
                                                                 {"Sublocation", "SubLocation"},
                                                                 {"CaptionWriter", "Writer"},
                                                                 {"SubCategories", "SuppCategory"}};
    for (const auto& [from, to] : kNames)
        if (name == from) return to;
    return name;
}

}  // namespace

OVImageProperties OVSourceMetadataFromProperties(const OVImageProperties& properties) {
    initialiseExiv2();
    Exiv2::ExifData exif;
    Exiv2::IptcData iptc;
    auto each = [&](const char* dictionary, const auto& fn) {
        if (const OVImageProperties* d = properties.dictionary(dictionary))
            for (const auto& [key, value] : d->entries()) fn(key, value);
    };
    each(kCGImagePropertyTIFFDictionary, [&](const std::string& key, const OVPropertyValue& v) {
        if (key != kCGImagePropertyTIFFOrientation && key != kCGImagePropertyTIFFCompression)
            addExif(exif, "Exif.Image." + key, v);
    });
    each(kCGImagePropertyExifDictionary,
         [&](const std::string& key, const OVPropertyValue& v) { addExif(exif, "Exif.Photo." + key, v); });
    each(kCGImagePropertyGPSDictionary,
         [&](const std::string& key, const OVPropertyValue& v) { addExif(exif, "Exif.GPSInfo.GPS" + key, v); });
    bool hasDPI = false;
    const double dx = properties.number(kCGImagePropertyDPIWidth, &hasDPI);
    const double dy = properties.number(kCGImagePropertyDPIHeight);
    if (hasDPI && dx > 0 && dy > 0 && exif.findKey(Exiv2::ExifKey("Exif.Image.XResolution")) == exif.end()) {
        addExif(exif, "Exif.Image.XResolution", dx);
        addExif(exif, "Exif.Image.YResolution", dy);
        addExif(exif, "Exif.Image.ResolutionUnit", int64_t(2));
    }
    each(kCGImagePropertyIPTCDictionary, [&](const std::string& key, const OVPropertyValue& v) {
        const OVPropertyArray one{v};
        for (const OVPropertyValue& e : v.array() ? *v.array() : one) {
            const std::string text = e.string() ? *e.string() : e.isNumber() ? std::to_string(e.integerValue()) : "";
            if (text.empty()) continue;
            try {
                Exiv2::Iptcdatum datum{Exiv2::IptcKey("Iptc.Application2." + iptcName(key))};
                if (datum.setValue(text) == 0) iptc.add(datum);
            } catch (const std::exception&) {  // a name exiv2 does not know
            }
        }
    });
    OVImageProperties out;
    std::vector<uint8_t> records = recordsOf(exif);
    if (!records.empty()) out.set("Exif", std::move(records));
    if (!iptc.empty()) {
        const Exiv2::DataBuf iim = Exiv2::IptcParser::encode(iptc);
        if (iim.size_ > 0) out.set("IPTC", std::vector<uint8_t>(iim.pData_, iim.pData_ + iim.size_));
    }
    return out;
}

bool OVSourceMetadataWritable(const std::string& typeIdentifier) {
    return typeIdentifier == kUTTypeJPEG || typeIdentifier == kUTTypeTIFF || typeIdentifier == kUTTypePNG ||
           typeIdentifier == kUTTypeWebP || typeIdentifier == kUTTypeJPEG2000;
}

bool OVEmbedSourceMetadata(std::vector<uint8_t>& bytes, const OVImageProperties& source,
                           const OVMetadataChanges& changes, OVError* error) {
    initialiseExiv2();
    try {
        // exiv2 works over the caller's bytes, which stay alive until it is done: it reads them where they are,
        // rewrites a TIFF's tags in place there, or writes a new file into memory of its own (a whole file's copy
        // fewer than handing it a copy, and the picture's bytes are not copied, faulted in and freed once more).
        if (bytes.size() > size_t(std::numeric_limits<long>::max()))
            throw Exiv2::Error(Exiv2::kerFailedToReadImageData);
        Exiv2::BasicIo::AutoPtr memory(new Exiv2::MemIo(bytes.data(), long(bytes.size())));
        Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(memory);
        if (!image.get()) throw Exiv2::Error(Exiv2::kerFileContainsUnknownImageType);
        image->readMetadata();  // what the encoder wrote (its colour profile) stays
        const bool webp = image->mimeType() == "image/webp";
        // exiv2 writes a WebP's profile chunk under a wrong name (the file no longer decodes): added below instead.
        if (!webp && !image->iccProfileDefined() && !changes.iccProfile.empty()) {
            Exiv2::DataBuf icc(changes.iccProfile.data(), long(changes.iccProfile.size()));
            image->setIccProfile(icc);
        }
        const OVPropertyValue* records = source.get("Exif");
        if (records && records->data() && writable(*image, Exiv2::mdExif)) {
            Exiv2::ExifData exif = exifOf(*records->data());
            applyChanges(exif, changes);
            // The block keeps its byte order where the format lets exiv2 choose it (a TIFF has its own).
            if (image->mimeType() != "image/tiff")
                image->setByteOrder(source.number("ByteOrder") == 2 ? Exiv2::bigEndian : Exiv2::littleEndian);
            image->setExifData(exif);
        }
        const OVPropertyValue* iim = source.get("IPTC");
        if (iim && iim->data() && writable(*image, Exiv2::mdIptc)) {
            Exiv2::IptcData iptc;
            if (Exiv2::IptcParser::decode(iptc, iim->data()->data(), uint32_t(iim->data()->size())) == 0)
                image->setIptcData(iptc);
        }
        const OVPropertyValue* packet = source.get("XMP");
        if (packet && packet->string() && writable(*image, Exiv2::mdXmp)) {
            Exiv2::XmpData xmp;
            if (Exiv2::XmpParser::decode(xmp, *packet->string()) == 0) {
                applyChanges(xmp, changes);
                image->setXmpData(xmp);
                image->writeXmpFromPacket(false);
            } else {
                // Set directly: exiv2's setter would refuse the packet for not parsing. A TIFF takes its packet
                // from the XMP container, the other formats from the image.
                const std::string text = changedPacket(*packet->string(), changes);
                image->xmpPacket() = text;
                image->xmpData().setPacket(text);
                image->xmpData().usePacket(true);
                image->writeXmpFromPacket(true);
            }
        }
        const OVPropertyValue* comment = source.get("Comment");
        // A JPEG's comment segment; a PNG takes an ASCII comment in its plain text chunk from the encoder.
        const bool png = image->mimeType() == "image/png";
        if (comment && comment->string() && writable(*image, Exiv2::mdComment) &&
            !(png && std::all_of(comment->string()->begin(), comment->string()->end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; })))
            image->setComment(*comment->string());
        image->writeMetadata();
        Exiv2::BasicIo& io = image->io();
        if (io.open() != 0) throw Exiv2::Error(Exiv2::kerDataSourceOpenFailed, "memory");
        const size_t size = size_t(io.size());
        const uint8_t* written = size ? io.mmap(false) : nullptr;
        if (size && !written) throw Exiv2::Error(Exiv2::kerFailedToReadImageData);
        if (written == bytes.data()) {
            bytes.resize(size);  // rewritten in place
        } else if (size <= bytes.capacity()) {
            bytes.assign(written, written + size);  // into memory already in use: no new pages to fault in
        } else {
            std::vector<uint8_t> out(written, written + size);
            bytes.swap(out);
        }
        io.munmap();
        io.close();
        if (webp && !changes.iccProfile.empty())
            addWebPProfile(bytes, changes.iccProfile, changes.width, changes.height);
        return true;
    } catch (const Exiv2::AnyError& e) {
        bytes.clear();  // possibly rewritten in part
        const std::string what = e.what();
        if (error)
            *error = OVError(kOVErrorDomainCrestel, -5,
                             "The metadata could not be written: " +
                                 (what.empty() ? "metadata library error " + std::to_string(e.code()) : what));
        return false;
    } catch (const std::exception& e) {
        bytes.clear();
        if (error)
            *error = OVError(kOVErrorDomainCrestel, -5, std::string("The metadata could not be written: ") + e.what());
        return false;
    }
}

}  // namespace ov
