// Encoding platform images to files through OpenImageIO, with metadata and ICC profile, written atomically.
#include "imageio/OVImageDestination.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <OpenImageIO/imageio.h>

#include "imageio/OVTypeIdentifiers.h"

namespace ov {

namespace {

using OIIO::ImageOutput;
using OIIO::ImageSpec;
using OIIO::TypeDesc;

void fail(OVError* error, int64_t code, const std::string& text) {
    if (error) *error = OVError(kOVErrorDomainCrestel, code, text);
}

void setAttribute(ImageSpec& spec, const std::string& name, const OVPropertyValue& v) {
    if (v.isString()) {
        spec.attribute(name, *v.string());
    } else if (v.isInteger() || v.isBool()) {
        spec.attribute(name, int(v.integerValue()));
    } else if (v.isReal()) {
        spec.attribute(name, float(v.doubleValue()));
    } else if (const OVPropertyArray* a = v.array()) {
        if (a->empty()) return;
        bool allInt = true, allNum = true;
        for (const auto& e : *a) {
            allNum = allNum && e.isNumber();
            allInt = allInt && (e.isInteger() || e.isBool());
        }
        if (!allNum) return;
        if (allInt) {
            std::vector<int> vals;
            for (const auto& e : *a) vals.push_back(int(e.integerValue()));
            spec.attribute(name, TypeDesc(TypeDesc::INT, int(vals.size())), vals.data());
        } else {
            std::vector<float> vals;
            for (const auto& e : *a) vals.push_back(float(e.doubleValue()));
            spec.attribute(name, TypeDesc(TypeDesc::FLOAT, int(vals.size())), vals.data());
        }
    }
}

void applyMetadata(ImageSpec& spec, const OVImageProperties& props) {
    if (const OVImageProperties* tiff = props.dictionary(kCGImagePropertyTIFFDictionary)) {
        for (const auto& [key, value] : tiff->entries()) {
            if (key == kCGImagePropertyTIFFOrientation || key == kCGImagePropertyTIFFCompression) continue;
            if (key == "ResolutionUnit") {
                int64_t u = value.integerValue();
                spec.attribute("ResolutionUnit", u == 3 ? "cm" : u == 2 ? "inch" : "none");
                continue;
            }
            setAttribute(spec, key, value);
        }
    }
    if (const OVImageProperties* exif = props.dictionary(kCGImagePropertyExifDictionary)) {
        for (const auto& [key, value] : exif->entries()) {
            if (key == "ExposureTime" || key == "FNumber") {
                setAttribute(spec, key, value);
            } else if (key == kCGImagePropertyExifISOSpeedRatings) {
                const OVPropertyArray* a = value.array();
                const OVPropertyValue* first = a && !a->empty() ? &a->front() : (value.isNumber() ? &value : nullptr);
                if (first) spec.attribute("Exif:PhotographicSensitivity", int(first->integerValue()));
            } else if (key == kCGImagePropertyExifPixelXDimension) {
                spec.attribute("Exif:PixelXDimension", spec.width);
            } else if (key == kCGImagePropertyExifPixelYDimension) {
                spec.attribute("Exif:PixelYDimension", spec.height);
            } else {
                setAttribute(spec, "Exif:" + key, value);
            }
        }
    }
    if (const OVImageProperties* gps = props.dictionary(kCGImagePropertyGPSDictionary))
        for (const auto& [key, value] : gps->entries()) setAttribute(spec, "GPS:" + key, value);
    if (const OVImageProperties* iptc = props.dictionary(kCGImagePropertyIPTCDictionary))
        for (const auto& [key, value] : iptc->entries()) setAttribute(spec, "IPTC:" + key, value);
    bool present = false;
    double o = props.number(kCGImagePropertyOrientation, &present);
    if (present && o >= 1 && o <= 8) spec.attribute("Orientation", int(o));
    double dx = props.number(kCGImagePropertyDPIWidth, &present), dy = props.number(kCGImagePropertyDPIHeight);
    if (present && dx > 0 && dy > 0 && !spec.find_attribute("XResolution")) {
        spec.attribute("XResolution", float(dx));
        spec.attribute("YResolution", float(dy));
        spec.attribute("ResolutionUnit", "inch");
    }
}

std::string directoryOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool OVImageDestinationWrite(const OVCGImage& image, const std::string& path, const std::string& typeIdentifier,
                             const OVImageProperties* properties, const OVImageDestinationOptions& options,
                             OVError* error) {
    const OVTypeIdentifierInfo* type = OVTypeIdentifierInfoFor(typeIdentifier);
    if (!type || !OVTypeCanBeWritten(typeIdentifier)) {
        fail(error, -1, "Images cannot be saved as \"" + typeIdentifier + "\".");
        return false;
    }
    const size_t cpp = image.componentsPerPixel();
    const uint32_t ai = image.alphaInfo();
    const bool hasAlpha = image.hasAlpha();
    const bool skip = ai == kCGImageAlphaNoneSkipFirst || ai == kCGImageAlphaNoneSkipLast;
    const int colour = int(cpp) - ((hasAlpha || skip) ? 1 : 0);
    if (!image.data || image.width == 0 || image.height == 0 || colour != 3 || image.width > INT32_MAX ||
        image.height > INT32_MAX) {
        fail(error, -1, "The image cannot be saved: unsupported pixel layout.");
        return false;
    }
    auto out = ImageOutput::create(type->oiioFormat);
    if (!out) {
        fail(error, -1, "No encoder for \"" + typeIdentifier + "\": " + OIIO::geterror());
        return false;
    }
    const bool keepAlpha = hasAlpha && out->supports("alpha");
    const int nc = keepAlpha ? 4 : 3;
    const TypeDesc srcType = image.bitsPerComponent == 8    ? TypeDesc::UINT8
                             : image.bitsPerComponent == 16 ? TypeDesc::UINT16
                                                            : TypeDesc::FLOAT;
    ImageSpec spec(int(image.width), int(image.height), nc, srcType);
    if (keepAlpha) {
        spec.alpha_channel = 3;
        spec.attribute("oiio:UnassociatedAlpha", (ai == kCGImageAlphaLast || ai == kCGImageAlphaFirst) ? 1 : 0);
    }
    if (properties) applyMetadata(spec, *properties);
    if (options.embedICCProfile && image.colorSpace && !image.colorSpace->iccProfile().empty()) {
        const auto& icc = image.colorSpace->iccProfile();
        spec.attribute("ICCProfile", TypeDesc(TypeDesc::UINT8, int(icc.size())), icc.data());
    }
    const std::string fmt = type->oiioFormat;
    if (fmt == "jpeg" || fmt == "webp") {
        int q = int(options.compressionQuality * 100.0 + 0.5);
        q = q < 1 ? 1 : q > 100 ? 100 : q;
        spec.attribute("Compression", std::string(fmt) + ":" + std::to_string(q));
        spec.attribute("CompressionQuality", q);
    } else if (fmt == "tiff") {
        const int c = options.tiffCompression;
        spec.attribute("Compression", c == 5 ? "lzw" : (c == 8 || c == 32946) ? "zip" : "none");
    }

    // Pixels as OpenImageIO takes them: colour first, alpha (kept) last, nothing skipped.
    const size_t sb = image.bitsPerComponent / 8;
    const size_t rowOut = image.width * size_t(nc) * sb;
    std::vector<uint8_t> pixels;
    const uint8_t* data = image.data.get();
    size_t stride = image.bytesPerRow;
    if (size_t(nc) != cpp || image.alphaFirst()) {
        pixels.resize(rowOut * image.height);
        const size_t colourAt = image.alphaFirst() && cpp == 4 ? 1 : 0;
        const size_t alphaAt = image.alphaFirst() ? 0 : cpp - 1;
        for (size_t y = 0; y < image.height; ++y) {
            const uint8_t* s = image.row(y);
            uint8_t* d = pixels.data() + y * rowOut;
            for (size_t x = 0; x < image.width; ++x) {
                std::memcpy(d + x * nc * sb, s + (x * cpp + colourAt) * sb, 3 * sb);
                if (keepAlpha) std::memcpy(d + (x * nc + 3) * sb, s + (x * cpp + alphaAt) * sb, sb);
            }
        }
        data = pixels.data();
        stride = rowOut;
    }

    // Written to a new file beside the target, which replaces the target only when complete.
    const std::string dir = directoryOf(path);
    std::string tmpl = dir + "/.crestel-export-XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    int fd = ::mkstemp(name.data());
    if (fd < 0) {
        fail(error, -4, "The file \"" + path + "\" could not be written: " + std::strerror(errno));
        return false;
    }
    const std::string tmp = name.data();
    struct stat st;
    ::fchmod(fd, ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644);
    ::close(fd);
    bool ok = out->open(tmp, spec) && out->write_image(srcType, data, OIIO::AutoStride, OIIO::stride_t(stride)) &&
              out->close();
    std::string why = ok ? std::string() : out->geterror();
    out.reset();
    if (ok) {
        int f = ::open(tmp.c_str(), O_RDONLY | O_CLOEXEC);
        if (f >= 0) {
            ok = ::fsync(f) == 0;
            ::close(f);
        }
        if (!ok) why = std::strerror(errno);
    }
    if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) {
        ok = false;
        why = std::strerror(errno);
    }
    if (!ok) {
        ::unlink(tmp.c_str());
        fail(error, -4, "The file \"" + path + "\" could not be written: " + why);
        return false;
    }
    return true;
}

}  // namespace ov
