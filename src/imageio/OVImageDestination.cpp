// Encoding platform images to files (TIFF, JPEG and PNG straight into the file, the other formats through
// OpenImageIO in memory), with metadata and ICC profile, checked and written atomically.
#include "imageio/OVImageDestination.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <span>
#include <vector>

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>
#include <tiffio.h>

#include "foundation/OVFileWriting.h"
#include "imageio/OVImageDestinationFaults.h"
#include "imageio/OVImageMetadata.h"
#include "imageio/OVJPEGSegments.h"
#include "imageio/OVTiffWriter.h"
#include "imageio/OVTypeIdentifiers.h"

namespace ov {

namespace {

constexpr uint8_t kPNGSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
// What closes a JPEG (EOI) and a PNG (the IEND chunk): a head with it is a small file of its own.
constexpr uint8_t kJPEGEnd[2] = {0xFF, 0xD9};
constexpr uint8_t kPNGEnd[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};

using OIIO::ImageInput;
using OIIO::ImageOutput;
using OIIO::ImageSpec;
using OIIO::TypeDesc;

// Bytes in memory the encoders write into and may read back from (the TIFF library reads what it wrote when it
// adds a directory; OpenImageIO's plain memory output cannot be read).
class MemoryOutput final : public OIIO::Filesystem::IOVecOutput {
public:
    explicit MemoryOutput(std::vector<unsigned char>& bytes) : IOVecOutput(bytes) {}
    size_t read(void* buf, size_t size) override {
        const size_t n = pread(buf, size, m_pos);
        m_pos += int64_t(n);
        return n;
    }
    size_t pread(void* buf, size_t size, int64_t offset) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (offset < 0 || size_t(offset) >= m_buf.size()) return 0;
        size = std::min(size, m_buf.size() - size_t(offset));
        std::memcpy(buf, m_buf.data() + offset, size);
        return size;
    }
};

// Where the head of an encoder's output ends, in the bytes it has written so far: a JPEG's segments before its
// first scan header (SOI, APPn, DQT, SOF, DHT, ...), a PNG's chunks before its first image data chunk. Nothing
// while that place has not come yet.
std::optional<size_t> headEnd(std::span<const uint8_t> bytes, bool png) {
    if (!png) {
        OVJPEGSegments segments(bytes);
        while (const std::optional<OVJPEGSegment> s = segments.next())
            if (s->marker == 0xDA) return s->offset;
        return std::nullopt;
    }
    if (bytes.size() < 8 || std::memcmp(bytes.data(), kPNGSignature, 8) != 0) return std::nullopt;
    for (size_t at = 8; at + 8 <= bytes.size();) {
        if (std::memcmp(bytes.data() + at + 4, "IDAT", 4) == 0) return at;
        const uint32_t length = uint32_t(bytes[at]) << 24 | uint32_t(bytes[at + 1]) << 16 |
                                uint32_t(bytes[at + 2]) << 8 | uint32_t(bytes[at + 3]);
        if (length > 0x7fffffffu) return std::nullopt;  // beyond the format's limit: not a chunk
        at += 12 + size_t(length);
    }
    return std::nullopt;
}

// Encoder output written through to the temporary file, the file's head held back: once the head (see headEnd)
// is complete, `edit` puts the metadata into it, the edited head is written, and everything after it streams to
// the file at its place behind the edited head. Without `edit` every byte goes straight through. The encoder is
// never told of a failure (so a library that cannot take one never meets it): a failed write stays in the file's
// failure(), a failed edit or an encoder that writes back into the head here, and later bytes are dropped.
class HeadFirstOutput final : public OIIO::Filesystem::IOProxy {
public:
    using HeadEditor = std::function<bool(std::vector<uint8_t>& head)>;
    HeadFirstOutput(OVAtomicFile& file, bool png, HeadEditor edit)
        : IOProxy("", Write), file_(file), png_(png), edit_(std::move(edit)), holding_(bool(edit_)) {}
    const char* proxytype() const override { return "headfirst"; }
    size_t write(const void* buf, size_t size) override {
        pwrite(buf, size, m_pos);
        m_pos += int64_t(size);
        return size;
    }
    size_t pwrite(const void* buf, size_t size, int64_t offset) override {
        if (size == 0 || !failed_.empty() || file_.failure() != 0) return size;
        const auto* bytes = static_cast<const uint8_t*>(buf);
        if (offset < 0 || (holding_ && uint64_t(offset) > held_.size()) || (!holding_ && uint64_t(offset) < start_)) {
            failed_ = "the encoder wrote out of order";
            return size;
        }
        end_ = std::max(end_, uint64_t(offset) + size);
        if (!holding_) {
            file_.writeAt(uint64_t(offset) - start_ + headSize_, std::span<const uint8_t>(bytes, size));
            return size;
        }
        if (held_.size() < uint64_t(offset) + size) held_.resize(uint64_t(offset) + size);
        std::memcpy(held_.data() + offset, bytes, size);
        if (const std::optional<size_t> at = headEnd(held_, png_)) release(*at);
        return size;
    }
    size_t size() const override { return size_t(end_); }

    // After the encoder is done: whether the head was found and all went in order (the file's own failure apart),
    // with the file's expected size, or why not. `metadataFailed` tells an edit that failed.
    bool finished(uint64_t* fileSize, bool* metadataFailed, std::string* why) const {
        *metadataFailed = editFailed_;
        if (!failed_.empty() || holding_) {
            *why = !failed_.empty() ? failed_ : "the encoder produced no image data";
            return false;
        }
        *fileSize = end_ - start_ + headSize_;
        return true;
    }

private:
    // The head ends at `at` of the held bytes: edited and written, with what follows it.
    void release(size_t at) {
        std::vector<uint8_t> head(held_.begin(), held_.begin() + ptrdiff_t(at));
        holding_ = false;
        if (!edit_(head)) {
            editFailed_ = true;
            failed_ = "the metadata could not be written";
            return;
        }
        start_ = at;
        headSize_ = head.size();
        if (file_.writeAt(0, head))
            file_.writeAt(headSize_, std::span<const uint8_t>(held_.data() + at, held_.size() - at));
        held_ = {};
    }

    OVAtomicFile& file_;
    const bool png_;
    const HeadEditor edit_;
    bool holding_;
    std::vector<uint8_t> held_;
    uint64_t start_ = 0;  // where the body starts in the encoder's output
    uint64_t headSize_ = 0;  // the edited head's size: where the body starts in the file
    uint64_t end_ = 0;  // the encoder's bytes
    bool editFailed_ = false;
    std::string failed_;
};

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

// The resolution the dictionary states: the TIFF entries, else the dots per inch; unit in TIFF's numbering.
struct Resolution {
    double x = 0, y = 0;
    int unit = 2;
};
std::optional<Resolution> resolutionOf(const OVImageProperties& props) {
    if (const OVImageProperties* tiff = props.dictionary(kCGImagePropertyTIFFDictionary)) {
        bool hasX = false, hasY = false;
        const double x = tiff->number("XResolution", &hasX), y = tiff->number("YResolution", &hasY);
        if (hasX && hasY && x > 0 && y > 0) {
            const int64_t u = tiff->get("ResolutionUnit") ? tiff->get("ResolutionUnit")->integerValue() : 2;
            return Resolution{x, y, u == 3 ? 3 : u == 2 ? 2 : 1};
        }
    }
    bool present = false;
    const double dx = props.number(kCGImagePropertyDPIWidth, &present), dy = props.number(kCGImagePropertyDPIHeight);
    if (present && dx > 0 && dy > 0) return Resolution{dx, dy, 2};
    return std::nullopt;
}

// The resolution the file states (a JPEG's JFIF density, a PNG's physical size).
void applyResolution(ImageSpec& spec, const OVImageProperties& props) {
    if (const std::optional<Resolution> r = resolutionOf(props)) {
        spec.attribute("XResolution", float(r->x));
        spec.attribute("YResolution", float(r->y));
        spec.attribute("ResolutionUnit", r->unit == 3 ? "cm" : r->unit == 2 ? "inch" : "none");
    }
}

// The dictionary's entries as the encoder's attributes, as far as its format carries them (images without the
// source's own metadata blocks).
void applyMetadata(ImageSpec& spec, const OVImageProperties& props) {
    applyResolution(spec, props);
    if (const OVImageProperties* tiff = props.dictionary(kCGImagePropertyTIFFDictionary)) {
        for (const auto& [key, value] : tiff->entries()) {
            if (key == kCGImagePropertyTIFFOrientation || key == kCGImagePropertyTIFFCompression ||
                key == "ResolutionUnit" || key == "XResolution" || key == "YResolution")
                continue;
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
}

// PNG's plain text chunks are Latin-1; other text goes in a UTF-8 chunk, which the metadata writer makes.
bool isASCII(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The orientation an export states: the dictionary's, else upright.
int exportOrientation(const OVImageProperties* props) {
    bool present = false;
    const double o = props ? props->number(kCGImagePropertyOrientation, &present) : 0.0;
    return present && o >= 1 && o <= 8 ? int(o) : 1;
}

// OpenImageIO picks some codecs by the file name (JPEG 2000: ".jp2" a JP2 file, ".j2k" a bare code stream).
std::string encoderFileName(const OVTypeIdentifierInfo& type) {
    return std::string("export.") + (type.extensions.empty() ? type.oiioFormat : type.extensions.front());
}

// Encodes the image through `proxy` (memory, or the head-holding writer into the file), so that no encoder ever
// writes to the disk itself: a library that cannot report a failed write (or ends the process on one) never meets
// one. The channels the file holds go to `channels`.
bool encode(const OVCGImage& image, const OVTypeIdentifierInfo& type, const OVImageProperties* properties,
            bool exiv2Metadata, const OVImageDestinationOptions& options, OIIO::Filesystem::IOProxy& proxy,
            int* channels, std::string* why) {
    const size_t cpp = image.componentsPerPixel();
    const uint32_t ai = image.alphaInfo();
    const std::string fmt = type.oiioFormat;
    auto out = ImageOutput::create(fmt);
    if (!out || !out->supports("ioproxy")) {
        *why = "there is no encoder for this type here";
        (void)OIIO::geterror();
        return false;
    }
    const bool keepAlpha = image.hasAlpha() && out->supports("alpha");
    const int nc = keepAlpha ? 4 : 3;
    if (channels) *channels = nc;
    const TypeDesc srcType = image.bitsPerComponent == 8    ? TypeDesc::UINT8
                             : image.bitsPerComponent == 16 ? TypeDesc::UINT16
                                                            : TypeDesc::FLOAT;
    ImageSpec spec(int(image.width), int(image.height), nc, srcType);
    if (keepAlpha) {
        spec.alpha_channel = 3;
        spec.attribute("oiio:UnassociatedAlpha", (ai == kCGImageAlphaLast || ai == kCGImageAlphaFirst) ? 1 : 0);
    }
    if (properties) {
        if (exiv2Metadata) {
            applyResolution(spec, *properties);
            const OVImageProperties* own = properties->dictionary(kOVImagePropertySourceMetadata);
            const OVPropertyValue* comment = own ? own->get("Comment") : nullptr;
            if (fmt == "png" && comment && comment->string() && isASCII(*comment->string()))
                spec.attribute("Comment", *comment->string());
        } else applyMetadata(spec, *properties);
    }
    // The encoders that carry a profile themselves; the metadata writer adds it to WebP and JPEG 2000 files.
    if (options.embedICCProfile && image.colorSpace && !image.colorSpace->iccProfile().empty() &&
        (fmt == "jpeg" || fmt == "png" || fmt == "tiff")) {
        const auto& icc = image.colorSpace->iccProfile();
        spec.attribute("ICCProfile", TypeDesc(TypeDesc::UINT8, int(icc.size())), icc.data());
    }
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
    try {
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
        bool ok = out->set_ioproxy(&proxy) && out->open(encoderFileName(type), spec) &&
                  out->write_image(srcType, data, OIIO::AutoStride, OIIO::stride_t(stride)) && out->close();
        if (!ok) *why = out->geterror();
        return ok;
    } catch (const std::bad_alloc&) {
        *why = "there is not enough memory to encode the image";
        return false;
    }
}

// What the encoder made reads back as an image of the expected size (and `channels`, unless 0): an encoder that
// quietly produces nothing usable (an empty or cut file) is caught before it replaces anything. The decoder reads
// the header; a JPEG 2000 file, whose encoder has written files without pixels here, is decoded whole.
bool readsBack(std::unique_ptr<ImageInput> in, const OVTypeIdentifierInfo& type, size_t width, size_t height,
               int channels, std::string* why) {
    if (!in) {
        *why = "the encoded image does not read back: " + OIIO::geterror();
        return false;
    }
    const ImageSpec& spec = in->spec();
    bool ok = size_t(spec.width) == width && size_t(spec.height) == height &&
              (channels ? spec.nchannels == channels : spec.nchannels >= 3);
    if (!ok) *why = "the encoded image reads back with another size or other channels";
    if (ok && std::string(type.oiioFormat) == "jpeg2000") {
        std::vector<uint8_t> pixels;
        try {
            pixels.resize(size_t(spec.image_bytes()));
        } catch (const std::bad_alloc&) {
            *why = "there is not enough memory to read the encoded image back";
            return false;
        }
        ok = in->read_image(0, 0, 0, spec.nchannels, spec.format, pixels.data());
        if (!ok) *why = "the encoded image's pixels do not read back: " + in->geterror();
    }
    in->close();
    return ok;
}

bool readsBack(const std::vector<uint8_t>& bytes, const OVTypeIdentifierInfo& type, size_t width, size_t height,
               int channels, std::string* why) {
    if (bytes.empty()) {
        *why = "the encoder produced no data";
        return false;
    }
    OIIO::Filesystem::IOMemReader reader(const_cast<uint8_t*>(bytes.data()), bytes.size());
    return readsBack(ImageInput::open(encoderFileName(type), nullptr, &reader), type, width, height, channels, why);
}

// libtiff's first error on opening a file, kept for the message instead of printed.
int keepFirstTiffError(TIFF*, void* userData, const char* module, const char* format, va_list args) {
    std::string& text = *static_cast<std::string*>(userData);
    if (text.empty()) {
        char line[512];
        std::vsnprintf(line, sizeof line, format, args);
        text = module && *module ? std::string(module) + ": " + line : line;
    }
    return 1;
}

int ignoreTiffWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// A TIFF file's first directory as a TIFF decoder reads it (libtiff: the image library is not needed for it):
// the size, at least three samples a pixel (`channels` exactly, unless 0) of 8, 16 or 32 bits.
bool tiffFileReadsBack(const std::string& file, size_t width, size_t height, int channels, std::string* why) {
    std::string tiffError;
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (!options) {
        *why = "there is not enough memory to read the written file back";
        return false;
    }
    TIFFOpenOptionsSetErrorHandlerExtR(options, keepFirstTiffError, &tiffError);
    TIFFOpenOptionsSetWarningHandlerExtR(options, ignoreTiffWarning, nullptr);
    TIFF* tiff = TIFFOpenExt(file.c_str(), "r", options);
    TIFFOpenOptionsFree(options);
    if (!tiff) {
        *why =
            "the written file does not read back: " + (tiffError.empty() ? std::string("not a TIFF file") : tiffError);
        return false;
    }
    uint32_t w = 0, h = 0;
    uint16_t samples = 0, bits = 0;
    const bool read = TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &w) == 1 &&
                      TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &h) == 1 &&
                      TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples) == 1 &&
                      TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits) == 1;
    TIFFClose(tiff);
    const bool ok = read && w == width && h == height && (channels ? samples == channels : samples >= 3) &&
                    (bits == 8 || bits == 16 || bits == 32);
    if (!ok) *why = "the encoded image reads back with another size or other channels";
    return ok;
}

// The same of the file on the disk; a TIFF through libtiff.
bool fileReadsBack(const std::string& file, const OVTypeIdentifierInfo& type, size_t width, size_t height, int channels,
                   std::string* why) {
    if (std::string(type.oiioFormat) == "tiff") return tiffFileReadsBack(file, width, height, channels, why);
    std::unique_ptr<ImageInput> in = ImageInput::create(type.oiioFormat);
    ImageSpec spec;
    if (in && !in->open(file, spec)) {
        *why = "the written file does not read back: " + in->geterror();
        (void)OIIO::geterror();
        return false;
    }
    return readsBack(std::move(in), type, width, height, channels, why);
}

std::mutex gFaultMutex;
std::function<void(OVAtomicFile&)> gFault;
std::atomic<bool> gWriteInMemory{false};

void injectFault(OVAtomicFile& file) {
    std::function<void(OVAtomicFile&)> fault;
    {
        std::lock_guard<std::mutex> lock(gFaultMutex);
        fault = gFault;
    }
    if (fault) fault(file);
}

double secondsSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The writable types in the table's order, each tried once: a small picture encoded and read back. The types our
// own encoder writes are writable without a try.
std::vector<std::string> probeWritableTypes() {
    static const char* const kCandidates[] = {"jpeg",  "tiff",    "png",      "webp", "bmp",
                                              "targa", "openexr", "jpeg2000", "pnm",  "hdr"};
    const size_t w = 64, h = 48;  // JPEG 2000 encodes nothing usable for pictures under 32 pixels a side
    OVAlignedPtr<uint8_t> buf = OVAlignedAlloc<uint8_t>(w * h * 3);
    if (!buf) return {};
    for (size_t i = 0; i < w * h * 3; ++i) buf[i] = uint8_t(30 + (i % 3) * 60 + (i / 3) % w);  // smooth ramps
    const OVCGImageRef probe = OVCGImageCreate(w, h, 8, 24, w * 3, OVColorSpace::createSRGB(), 0, std::move(buf));
    std::vector<std::string> writable;
    for (const OVTypeIdentifierInfo& t : OVTypeIdentifierTable()) {
        if (t.cameraRaw || std::find_if(std::begin(kCandidates), std::end(kCandidates), [&](const char* c) {
                               return std::strcmp(c, t.oiioFormat) == 0;
                           }) == std::end(kCandidates))
            continue;
        if (OVTypeHasOwnWriter(t.identifier)) {
            writable.push_back(t.identifier);
            continue;
        }
        std::vector<uint8_t> bytes;
        MemoryOutput proxy(bytes);
        std::string why;
        if (!probe || !encode(*probe, t, nullptr, false, {}, proxy, nullptr, &why) ||
            !readsBack(bytes, t, w, h, 0, &why))
            continue;
        OIIO::Filesystem::IOMemReader reader(bytes.data(), bytes.size());
        auto in = ImageInput::open(encoderFileName(t), nullptr, &reader);
        std::vector<uint8_t> back(w * h * 3);
        if (!in || !in->read_image(0, 0, 0, 3, TypeDesc::UINT8, back.data())) {
            (void)OIIO::geterror();
            continue;
        }
        bool same = true;
        for (size_t i = 0; i < back.size() && same; ++i) same = std::abs(int(back[i]) - int(probe->data[i])) <= 26;
        if (same) writable.push_back(t.identifier);
    }
    return writable;
}

std::string failedWrite(const std::string& path, const std::string& why) {
    return "The file \"" + path + "\" could not be written: " + why;
}

}  // namespace

const std::vector<std::string>& OVWritableTypeIdentifiers() {
    static const std::vector<std::string> writable = probeWritableTypes();
    return writable;
}

std::string OVWritableTypesDescription() {
    std::string text;
    for (const std::string& id : OVWritableTypeIdentifiers()) {
        if (!text.empty()) text += ", ";
        text += OVDisplayNameForType(id) + " (." + OVPreferredExtensionForType(id) + ")";
    }
    return text;
}

namespace {

// The source's own blocks to carry over and the export's changes to them; where the source had none (a comment at
// most), the dictionary's entries.
void metadataToCarry(const OVImageProperties& properties, size_t width, size_t height,
                     const OVColorSpaceRef& colorSpace, const OVImageDestinationOptions& options,
                     OVImageProperties* source, OVMetadataChanges* changes) {
    const OVImageProperties* own = properties.dictionary(kOVImagePropertySourceMetadata);
    *source = own ? *own : OVImageProperties();
    if (!source->contains("Exif") && !source->contains("IPTC") && !source->contains("XMP")) {
        const OVImageProperties entries = OVSourceMetadataFromProperties(properties);
        for (const auto& [key, value] : entries.entries()) source->set(key, value);
    }
    changes->width = width;
    changes->height = height;
    changes->orientation = exportOrientation(&properties);
    if (const OVImageProperties* tiff = properties.dictionary(kCGImagePropertyTIFFDictionary))
        if (const OVPropertyValue* software = tiff->get(kCGImagePropertyTIFFSoftware))
            if (software->string()) changes->software = *software->string();
    if (options.embedICCProfile && colorSpace) {
        changes->profileName = colorSpace->name();
        changes->iccProfile = colorSpace->iccProfile();
    }
}

// The source's metadata put into the encoded bytes (a whole file, or a TIFF's head), as error -5 when it fails.
bool embedMetadata(std::vector<uint8_t>& bytes, const OVImageProperties& properties, size_t width, size_t height,
                   const OVColorSpaceRef& colorSpace, const OVImageDestinationOptions& options, const std::string& path,
                   OVError* error) {
    OVImageProperties source;
    OVMetadataChanges changes;
    metadataToCarry(properties, width, height, colorSpace, options, &source, &changes);
    OVError metadataError;
    if (OVEmbedSourceMetadata(bytes, source, changes, &metadataError)) return true;
    fail(error, -5, failedWrite(path, metadataError.localizedDescription));
    return false;
}

// The temporary file beside the target, as error -4 when it cannot be made.
bool openTemporary(OVAtomicFile& file, const std::string& path, OVError* error) {
    OVError openError;
    if (file.open(path, &openError)) return true;
    fail(error, -4, failedWrite(path, std::strerror(int(openError.code))));
    return false;
}

// True when the file ends as a whole JPEG or PNG does (EOI, the IEND chunk); other formats pass.
bool endsWhole(const OVAtomicFile& file, uint64_t size, const std::string& format, std::string* why) {
    const std::span<const uint8_t> end = format == "jpeg"  ? std::span<const uint8_t>(kJPEGEnd)
                                         : format == "png" ? std::span<const uint8_t>(kPNGEnd)
                                                           : std::span<const uint8_t>();
    uint8_t last[sizeof kPNGEnd];
    const std::span<uint8_t> tail(last, end.size());
    if (end.empty() || (size >= end.size() && file.readAt(size - end.size(), tail) &&
                        std::equal(end.begin(), end.end(), tail.begin())))
        return true;
    *why = "the file does not end as a whole image does";
    return false;
}

// The checks of the written temporary file, then the flush and the rename; `size` is what was written.
bool checkAndCommit(OVAtomicFile& file, uint64_t size, const OVTypeIdentifierInfo& type, size_t width, size_t height,
                    int channels, const std::string& path, const OVImageDestinationOptions& options, OVError* error) {
    const auto t0 = std::chrono::steady_clock::now();
    injectFault(file);
    std::string why;
    if (file.failure() != 0) {
        fail(error, -4, failedWrite(path, std::strerror(file.failure())));
        return false;
    }
    const int64_t onDisk = file.size();
    bool ok = onDisk >= 0 && uint64_t(onDisk) == size;
    if (!ok) why = "the file on the disk has " + std::to_string(onDisk) + " bytes instead of " + std::to_string(size);
    const std::string format = type.oiioFormat;
    if (ok && format == "tiff") ok = OVTiffCheckFile(file, size, width, height, channels, &why);
    ok = ok && endsWhole(file, size, format, &why);
    // The decoder's view of the header; formats whose channels may read back otherwise are held to three at least.
    const bool exactChannels = format == "jpeg" || format == "png";
    ok = ok && fileReadsBack(file.temporaryPath(), type, width, height, exactChannels ? channels : 0, &why);
    if (!ok) {
        file.abandon();
        fail(error, -3, failedWrite(path, why));
        return false;
    }
    if (options.figures) options.figures->checkSeconds = secondsSince(t0);
    OVError writeError;
    if (!file.commit(&writeError, options.figures ? &options.figures->syncSeconds : nullptr)) {
        fail(error, -4, failedWrite(path, std::strerror(int(writeError.code))));
        return false;
    }
    return true;
}

// The metadata put into a JPEG's or PNG's head alone: closed (EOI, the IEND chunk) it is a small file of its own,
// which the metadata writer rewrites; the closing bytes are taken off again.
bool embedMetadataInHead(std::vector<uint8_t>& head, bool png, const OVImageProperties& properties, size_t width,
                         size_t height, const OVColorSpaceRef& colorSpace, const OVImageDestinationOptions& options,
                         const std::string& path, OVError* error) {
    const std::span<const uint8_t> end = png ? std::span<const uint8_t>(kPNGEnd) : std::span<const uint8_t>(kJPEGEnd);
    head.insert(head.end(), end.begin(), end.end());
    if (!embedMetadata(head, properties, width, height, colorSpace, options, path, error)) return false;
    if (head.size() < end.size() || !std::equal(end.begin(), end.end(), head.end() - ptrdiff_t(end.size()))) {
        fail(error, -5, failedWrite(path, "the metadata writer did not keep the end of the file's head"));
        return false;
    }
    head.resize(head.size() - end.size());
    return true;
}

// A JPEG or PNG encoded straight into its file: the head held back until it is complete, the metadata put into it,
// the rest streamed behind it as the encoder makes it.
bool writeStreamed(const OVCGImage& image, OVCGImageRef* owned, const std::string& path,
                   const OVTypeIdentifierInfo& type, const OVImageProperties* properties, bool exiv2Metadata,
                   const OVImageDestinationOptions& options, OVError* error) {
    const auto t0 = std::chrono::steady_clock::now();
    OVAtomicFile file;
    if (!openTemporary(file, path, error)) return false;
    const bool png = std::string(type.oiioFormat) == "png";
    HeadFirstOutput::HeadEditor edit;
    if (exiv2Metadata)
        edit = [&](std::vector<uint8_t>& head) {
            return embedMetadataInHead(head, png, *properties, image.width, image.height, image.colorSpace, options,
                                       path, error);
        };
    HeadFirstOutput output(file, png, edit);
    std::string why;
    int channels = 3;
    const bool encoded = encode(image, type, properties, exiv2Metadata, options, output, &channels, &why);
    // What the rest needs of the image; past this point its pixels may be gone.
    const size_t width = image.width, height = image.height;
    if (owned) owned->reset();
    if (options.figures) options.figures->encodeSeconds = secondsSince(t0);
    uint64_t size = 0;
    bool metadataFailed = false;
    std::string order;
    const bool inOrder = output.finished(&size, &metadataFailed, &order);
    if (metadataFailed) return false;  // reported by the edit
    // A failed write is the disk's error, whatever the encoder made of the rest.
    if (file.failure() == 0 && (!encoded || !inOrder)) {
        fail(error, -3, failedWrite(path, encoded ? order : why));
        return false;
    }
    return checkAndCommit(file, size, type, width, height, channels, path, options, error);
}

// A TIFF straight into its file: the head with the metadata made apart, the strips written behind it.
bool writeTiff(const OVCGImage& image, OVCGImageRef* owned, const std::string& path, const OVTypeIdentifierInfo& type,
               const OVImageProperties* properties, const OVImageDestinationOptions& options, OVError* error) {
    const auto t0 = std::chrono::steady_clock::now();
    const size_t cpp = image.componentsPerPixel();
    OVTiffPixels px;
    px.data = image.data.get();
    px.rows = image.rowSource.get();
    px.width = image.width;
    px.height = image.height;
    px.bytesPerRow = image.bytesPerRow;
    px.bytesPerSample = image.bitsPerComponent / 8;
    px.componentsPerPixel = cpp;
    px.channels = image.hasAlpha() ? 4 : 3;
    px.colourAt = image.alphaFirst() && cpp == 4 ? 1 : 0;
    px.alphaAt = image.alphaFirst() ? 0 : cpp - 1;
    const uint32_t ai = image.alphaInfo();
    px.associatedAlpha = !(ai == kCGImageAlphaLast || ai == kCGImageAlphaFirst);
    const int c = options.tiffCompression;
    OVTiffHeadTags tags;
    tags.compression = c == 5 ? 5 : (c == 8 || c == 32946) ? 8 : 1;
    if (properties)
        if (const std::optional<Resolution> r = resolutionOf(*properties)) {
            tags.xResolution = r->x;
            tags.yResolution = r->y;
            tags.resolutionUnit = r->unit;
        }
    if (options.embedICCProfile && image.colorSpace) tags.iccProfile = image.colorSpace->iccProfile();
    std::vector<uint8_t> head;
    try {
        head = OVTiffMakeHead(px, tags);
    } catch (const std::bad_alloc&) {
        fail(error, -3, failedWrite(path, "there is not enough memory to encode the image"));
        return false;
    }
    if (properties &&
        !embedMetadata(head, *properties, image.width, image.height, image.colorSpace, options, path, error))
        return false;
    OVAtomicFile file;
    if (!openTemporary(file, path, error)) return false;
    uint64_t size = 0;
    std::string why;
    const bool written = OVTiffWriteFile(file, std::move(head), px, tags.compression, &size, &why);
    // What the rest needs of the image; past this point its pixels may be gone.
    const size_t width = image.width, height = image.height;
    const int channels = px.channels;
    if (owned) owned->reset();
    if (options.figures) options.figures->encodeSeconds = secondsSince(t0);
    if (!written && file.failure() == 0) {
        fail(error, -3, failedWrite(path, why));
        return false;
    }
    return checkAndCommit(file, size, type, width, height, channels, path, options, error);
}

// Both entry points: `owned`, when given, holds `image` and is let go of once the pixels are encoded.
bool writeImage(const OVCGImage& image, OVCGImageRef* owned, const std::string& path, const std::string& typeIdentifier,
                const OVImageProperties* properties, const OVImageDestinationOptions& options, OVError* error) {
    const OVTypeIdentifierInfo* type = OVTypeIdentifierInfoFor(typeIdentifier);
    if (!type || !OVTypeCanBeWritten(typeIdentifier)) {
        fail(error, -1,
             "Images cannot be saved as \"" + typeIdentifier +
                 "\". Types that can be written: " + OVWritableTypesDescription() + ".");
        return false;
    }
    const size_t cpp = image.componentsPerPixel();
    const uint32_t ai = image.alphaInfo();
    const bool skip = ai == kCGImageAlphaNoneSkipFirst || ai == kCGImageAlphaNoneSkipLast;
    const int colour = int(cpp) - ((image.hasAlpha() || skip) ? 1 : 0);
    // A TIFF is also written from rows made on demand; the other encoders take the pixels in memory.
    const bool tiff = std::string(type->oiioFormat) == "tiff";
    if ((!image.data && !(tiff && image.rowSource)) || image.width == 0 || image.height == 0 || colour != 3 ||
        image.width > INT32_MAX || image.height > INT32_MAX) {
        fail(error, -1, "The image cannot be saved: unsupported pixel layout.");
        return false;
    }
    // The JPEG library ends the process on a picture beyond its limits: refuse it here instead.
    if (std::string(type->oiioFormat) == "jpeg" && (image.width > 65500 || image.height > 65500)) {
        fail(error, -1, "The image is too large for a JPEG file (at most 65500 pixels a side).");
        return false;
    }
    if (tiff) return writeTiff(image, owned, path, *type, properties, options, error);
    // Formats exiv2 writes get all their metadata from it: the source's own blocks, else the dictionary's entries.
    const bool exiv2Metadata = properties && OVSourceMetadataWritable(typeIdentifier);
    const std::string format = type->oiioFormat;
    if ((format == "jpeg" || format == "png") && !gWriteInMemory)
        return writeStreamed(image, owned, path, *type, properties, exiv2Metadata, options, error);
    // The other formats are encoded in memory and written whole.
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<uint8_t> bytes;
    MemoryOutput proxy(bytes);
    std::string why;
    int channels = 3;
    if (!encode(image, *type, properties, exiv2Metadata, options, proxy, &channels, &why)) {
        fail(error, -3, failedWrite(path, why));
        return false;
    }
    // What the rest needs of the image; past this point its pixels may be gone.
    const size_t width = image.width, height = image.height;
    const OVColorSpaceRef colorSpace = image.colorSpace;
    if (owned) owned->reset();
    if (exiv2Metadata && !embedMetadata(bytes, *properties, width, height, colorSpace, options, path, error))
        return false;
    if (bytes.empty()) {
        fail(error, -3, failedWrite(path, "the encoder produced no data"));
        return false;
    }
    OVAtomicFile file;
    if (!openTemporary(file, path, error)) return false;
    file.writeAt(0, bytes);
    if (options.figures) options.figures->encodeSeconds = secondsSince(t0);
    return checkAndCommit(file, bytes.size(), *type, width, height, channels, path, options, error);
}

}  // namespace

bool OVImageDestinationWrite(const OVCGImage& image, const std::string& path, const std::string& typeIdentifier,
                             const OVImageProperties* properties, const OVImageDestinationOptions& options,
                             OVError* error) {
    return writeImage(image, nullptr, path, typeIdentifier, properties, options, error);
}

bool OVImageDestinationWrite(OVCGImageRef image, const std::string& path, const std::string& typeIdentifier,
                             const OVImageProperties* properties, const OVImageDestinationOptions& options,
                             OVError* error) {
    if (!image) {
        fail(error, -1, "The image cannot be saved: there is no image.");
        return false;
    }
    const OVCGImage& pixels = *image;
    return writeImage(pixels, &image, path, typeIdentifier, properties, options, error);
}

void OVSetImageWriteFaultForTesting(std::function<void(OVAtomicFile&)> fault) {
    std::lock_guard<std::mutex> lock(gFaultMutex);
    gFault = std::move(fault);
}

void OVSetImageWriteInMemoryForTesting(bool inMemory) { gWriteInMemory = inMemory; }

}  // namespace ov
