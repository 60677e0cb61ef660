// Metadata fixtures and checks with exiv2: a photograph's whole metadata (EXIF with a maker note, IPTC, XMP with
// language-tagged text, a thumbnail, a comment) put into a file, and the check that a written file carries every
// entry of its source except those an export changes.
#pragma once
#include <set>
#include <string>
#include <vector>

#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>

namespace ovtest {

// Adds a camera's metadata to the image file at `path` (any format exiv2 writes).
inline void addCameraMetadata(const std::string& path, int orientation) {
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(path);
    image->readMetadata();
    Exiv2::ExifData& exif = image->exifData();
    exif["Exif.Image.Make"] = "Canon";
    exif["Exif.Image.Model"] = "Canon EOS 5D";
    exif["Exif.Image.ImageDescription"] = "A red kite over the hill";
    exif["Exif.Image.Copyright"] = "(c) Jo Photographer";
    exif["Exif.Image.Artist"] = "Jo Photographer";
    exif["Exif.Image.Orientation"] = uint16_t(orientation);
    exif["Exif.Image.XResolution"] = Exiv2::URational(300, 1);
    exif["Exif.Image.YResolution"] = Exiv2::URational(300, 1);
    exif["Exif.Image.ResolutionUnit"] = uint16_t(2);
    exif["Exif.Photo.ExposureTime"] = Exiv2::URational(1, 250);
    exif["Exif.Photo.FNumber"] = Exiv2::URational(28, 10);
    exif["Exif.Photo.ISOSpeedRatings"] = uint16_t(400);
    exif["Exif.Photo.DateTimeOriginal"] = "2021:05:04 10:11:12";
    exif["Exif.Photo.FocalLength"] = Exiv2::URational(35, 1);
    exif["Exif.Photo.LensMake"] = "Canon";
    exif["Exif.Photo.LensModel"] = "EF 35mm f/2";
    Exiv2::URationalValue spec;
    spec.read("35/1 35/1 2/1 2/1");
    exif.add(Exiv2::ExifKey("Exif.Photo.LensSpecification"), &spec);
    exif["Exif.Photo.ColorSpace"] = uint16_t(65535);
    exif["Exif.Photo.PixelXDimension"] = uint32_t(64);
    exif["Exif.Photo.PixelYDimension"] = uint32_t(48);
    exif["Exif.GPSInfo.GPSLatitudeRef"] = "N";
    Exiv2::URationalValue latitude;
    latitude.read("51/1 30/1 0/1");
    exif.add(Exiv2::ExifKey("Exif.GPSInfo.GPSLatitude"), &latitude);
    exif["Exif.Canon.OwnerName"] = "Jo Photographer";  // a maker note
    exif["Exif.Canon.FirmwareVersion"] = "Firmware 1.1.1";
    const Exiv2::byte thumbnail[] = {0xFF, 0xD8, 0xFF, 0xD9};
    Exiv2::ExifThumb(exif).setJpegThumbnail(thumbnail, 4);
    Exiv2::IptcData& iptc = image->iptcData();
    iptc["Iptc.Application2.Caption"] = "Kite";
    iptc["Iptc.Application2.City"] = "Wellington";
    Exiv2::XmpData& xmp = image->xmpData();
    xmp["Xmp.dc.description"] = "lang=\"x-default\" A red kite";
    xmp["Xmp.dc.rights"] = "lang=\"x-default\" (c) Jo Photographer";
    xmp["Xmp.tiff.Orientation"] = std::to_string(orientation);
    xmp["Xmp.exif.PixelXDimension"] = "64";
    xmp["Xmp.xmp.Rating"] = "4";
    if (image->checkMode(Exiv2::mdComment) == Exiv2::amReadWrite) image->setComment("A comment");
    image->writeMetadata();
}

struct Metadata {
    Exiv2::ExifData exif;
    Exiv2::IptcData iptc;
    Exiv2::XmpData xmp;
    std::string xmpPacket;
    std::string comment;

    // An entry's value as text, "(none)" when there is none.
    std::string exifValue(const char* key) const {
        auto it = exif.findKey(Exiv2::ExifKey(key));
        return it == exif.end() ? std::string("(none)") : it->toString();
    }
    std::string xmpValue(const char* key) const {
        auto it = xmp.findKey(Exiv2::XmpKey(key));
        return it == xmp.end() ? std::string("(none)") : it->toString();
    }
};

inline Metadata readMetadata(const std::string& path) {
    Exiv2::Image::AutoPtr image = Exiv2::ImageFactory::open(path);
    image->readMetadata();
    Metadata m{image->exifData(), image->iptcData(), image->xmpData(), image->xmpPacket(), image->comment()};
    auto tag = m.exif.findKey(Exiv2::ExifKey("Exif.Image.XMLPacket"));
    if (m.xmpPacket.empty() && tag != m.exif.end()) {  // a TIFF's packet that does not parse
        std::vector<Exiv2::byte> bytes(size_t(tag->size()));
        tag->copy(bytes.data(), Exiv2::littleEndian);
        m.xmpPacket.assign(bytes.begin(), bytes.end());
    }
    return m;
}

// Entries an export changes or that describe the file rather than the photograph.
inline bool exportChanges(const std::string& key) {
    static const std::set<std::string> changed = {"Exif.Image.Orientation",     "Exif.Image.Software",
                                                  "Exif.Photo.ColorSpace",      "Exif.Photo.PixelXDimension",
                                                  "Exif.Photo.PixelYDimension", "Exif.Image.ExifTag",
                                                  "Exif.Image.GPSTag",          "Exif.Photo.InteroperabilityTag",
                                                  "Exif.Photo.MakerNote",       "Exif.MakerNote.Offset",
                                                  "Exif.Image.XMLPacket",       "Exif.Image.InterColorProfile",
                                                  "Xmp.tiff.Orientation",       "Xmp.exif.PixelXDimension",
                                                  "Xmp.exif.PixelYDimension",   "Xmp.tiff.ImageWidth",
                                                  "Xmp.tiff.ImageLength",       "Xmp.exif.ColorSpace"};
    return changed.count(key) || key.rfind("Exif.Thumbnail.", 0) == 0;
}

// Every EXIF, IPTC and XMP entry of `source` is in `written` with the same value, except what an export changes.
inline void expectCarriedOver(const Metadata& source, const Metadata& written, bool iptc = true) {
    for (const Exiv2::Exifdatum& d : source.exif) {
        if (exportChanges(d.key())) continue;
        auto it = written.exif.findKey(Exiv2::ExifKey(d.key()));
        if (it == written.exif.end()) {
            ADD_FAILURE() << d.key() << " is missing";
            continue;
        }
        // A TIFF's resolution unit is the file's own tag, which holds only the valid units (0 becomes 1, none).
        if (d.key() == "Exif.Image.ResolutionUnit" && d.toLong() == 0 && it->toLong() == 1) continue;
        EXPECT_EQ(it->toString(), d.toString()) << d.key();
    }
    if (iptc) {
        for (const Exiv2::Iptcdatum& d : source.iptc) {
            auto it = written.iptc.findKey(Exiv2::IptcKey(d.key()));
            if (it == written.iptc.end()) ADD_FAILURE() << d.key() << " is missing";
            else EXPECT_EQ(it->toString(), d.toString()) << d.key();
        }
    }
    for (const Exiv2::Xmpdatum& d : source.xmp) {
        if (exportChanges(d.key())) continue;
        auto it = written.xmp.findKey(Exiv2::XmpKey(d.key()));
        if (it == written.xmp.end()) ADD_FAILURE() << d.key() << " is missing";
        else EXPECT_EQ(it->toString(), d.toString()) << d.key();
    }
}

}  // namespace ovtest
