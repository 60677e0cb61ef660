// OVImage: decoding, camera records, modes, regions, export images, copies and swap files.
#include "engine/OVImage.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <future>
#include <map>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "filters/colortemp.h"
#include "foundation/OVLog.h"
#include "imageio/OVResources.h"
#include "imageio/OVTypeIdentifiers.h"
#include "vimage/geometry.h"

namespace ov {

namespace {

// This and the export power are inverses, so a picture can go back and forth: 0.5 becomes about
// 0.749 in preview mode, and 0.749 raised to 2.4 is 0.5 again.
constexpr float kPreviewPower = 0.41666666f;  // the float nearest 1/2.4
constexpr float kExportPower = 2.4f;

// Guards the map from bundleInfo(), which takes no lock itself; callers hold this one while they
// use the reference.
std::mutex gBundleMutex;
std::map<std::string, std::string>& bundleInfo() {
    // Never destroyed: background work may still read it while the process exits.
    static auto* info = new std::map<std::string, std::string>;
    return *info;
}

// Guards the swap registry, including the deletion of a file whose last holder leaves.
std::mutex gSwapMutex;
// Maps a swap file's path to the number of images holding it. The caller must hold gSwapMutex.
std::map<std::string, int64_t>& swapRegistry() {
    static std::map<std::string, int64_t> registry;
    return registry;
}

// Rows of a float buffer in parallel.
template <typename Fn>
void forRows(size_t rows, Fn&& fn) {
    // Calls run at the same time and in no fixed order, so fn may write only what belongs to its
    // own row.
    tbb::parallel_for(tbb::blocked_range<size_t>(0, rows), [&](const tbb::blocked_range<size_t>& r) {
        for (size_t y = r.begin(); y < r.end(); ++y) fn(y);
    });
}

// Large pixel buffers ask for transparent huge pages: touching 384 MB in 4 KB pages costs far more than the
// conversion that fills them.
void adviseHugePages(void* p, size_t bytes) {
    // The limit is 8 MiB, reached by 1024 x 512 pixels of four floats.
    if (bytes >= (size_t(8) << 20)) OVAdviseHugePages(p, bytes);
}

inline float saturate(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }  // NaN gives 0

// Rebuilds the space from its profile bytes, so the copy does not share the object. A space
// without a profile becomes null in the copy.
OVColorSpaceRef colorSpaceCopy(const OVColorSpaceRef& cs) {
    if (!cs || cs->iccProfile().empty()) return nullptr;
    return OVColorSpace::createWithICCProfile(cs->iccProfile());
}

// Both name and version must be set; with only one of them the fallback is used.
std::string softwareText(const char* fallback) {
    auto name = OVBundleInfoValue("CFBundleName");
    auto version = OVBundleInfoValue("CFBundleShortVersionString");
    if (name && version) return *name + " " + *version;
    return fallback;
}

// Orientation of a metadata copy: the top-level entry, replaced by the "{TIFF}" entry when that has one; both
// entries are removed and a "{TIFF}" dictionary is made when missing.
int32_t takeOrientation(OVImageProperties& props) {
    int32_t orientation = 0;
    if (const OVPropertyValue* o = props.get(kCGImagePropertyOrientation)) orientation = int32_t(o->integerValue());
    props.remove(kCGImagePropertyOrientation);
    if (OVImageProperties* tiff = props.mutableDictionary(kCGImagePropertyTIFFDictionary)) {
        if (const OVPropertyValue* o = tiff->get(kCGImagePropertyTIFFOrientation)) {
            orientation = int32_t(o->integerValue());
            tiff->remove(kCGImagePropertyTIFFOrientation);
        }
    } else {
        props.set(kCGImagePropertyTIFFDictionary, OVImageProperties());
    }
    return orientation;
}

// Does nothing when the "{TIFF}" dictionary is missing. The callers run after a step that creates
// it.
void setSoftware(OVImageProperties& props, const char* fallback) {
    if (OVImageProperties* tiff = props.mutableDictionary(kCGImagePropertyTIFFDictionary))
        tiff->set(kCGImagePropertyTIFFSoftware, softwareText(fallback));
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Plain functions

void OVSetBundleInfoValue(const std::string& key, const std::string& value) {
    std::lock_guard<std::mutex> lock(gBundleMutex);
    bundleInfo()[key] = value;
}

void OVRemoveBundleInfoValue(const std::string& key) {
    std::lock_guard<std::mutex> lock(gBundleMutex);
    bundleInfo().erase(key);
}

// Returns a copy of the value, so it stays valid after the lock is released and the entry is
// changed or removed.
std::optional<std::string> OVBundleInfoValue(const std::string& key) {
    std::lock_guard<std::mutex> lock(gBundleMutex);
    auto it = bundleInfo().find(key);
    if (it == bundleInfo().end()) return std::nullopt;
    return it->second;
}

// The profile is read again on each call. A null result makes the decoders refuse the picture,
// because they have no space to convert into.
OVColorSpaceRef cs() {
    auto icc = OVDataForResource("sRGB Gamma22", "icc");
    if (!icc) {
        OVLog("The working colour profile \"sRGB Gamma22.icc\" is missing from %s", OVResourcesDirectory().c_str());
        return nullptr;
    }
    OVColorSpaceRef space = OVColorSpace::createWithICCProfile(*icc);
    if (!space || space->model() != OVColorModel::RGB) {
        OVLog("The working colour profile \"sRGB Gamma22.icc\" cannot be read");
        return nullptr;
    }
    return space;
}

// Both orientation entries are taken out without being reported. The pixels are turned upright
// when they are drawn, so a remaining entry would turn them a second time in a reader that honours
// it.
std::optional<OVImageProperties> ExtractProperties(const OVImageSource* source) {
    if (!source) return std::nullopt;
    std::optional<OVImageProperties> props = source->copyPropertiesAtIndex(0);
    if (!props) return std::nullopt;
    props->remove(kCGImagePropertyOrientation);
    if (OVImageProperties* tiff = props->mutableDictionary(kCGImagePropertyTIFFDictionary))
        tiff->remove(kCGImagePropertyTIFFOrientation);
    else props->set(kCGImagePropertyTIFFDictionary, OVImageProperties());
    return props;
}

// Values that are not found are stored as 0. initWithLibrawData() relies on that: it fills in
// LibRaw's value only where a field is still 0.
void ExtractTechnnicalInfo(ExifData* exif, const OVImageProperties* properties) {
    if (!exif) return;
    const OVImageProperties* e = properties ? properties->dictionary(kCGImagePropertyExifDictionary) : nullptr;
    auto number = [&](const char* key) -> double { return e ? e->number(key) : 0.0; };
    exif->shutter = float(number(kCGImagePropertyExifExposureTime));
    double iso = 0.0;
    if (e) {
        if (const OVPropertyValue* v = e->get(kCGImagePropertyExifISOSpeedRatings)) {
            // The sensitivity may be a list or a single number. Of a list the last entry counts,
            // and an empty list gives 0.
            if (const OVPropertyArray* a = v->array()) iso = a->empty() ? 0.0 : a->back().doubleValue();
            else if (v->isNumber()) iso = v->doubleValue();
        }
    }
    exif->iso_speed = float(iso);
    double f = number(kCGImagePropertyExifFNumber);
    // Without an f-number it is derived from the aperture value as a power of the square root of
    // 2: a value of 4 gives f/4 and 6 gives f/8. An aperture value of 0 counts as absent.
    if (f == 0.0) {
        const double av = number(kCGImagePropertyExifApertureValue);
        if (av != 0.0) f = std::pow(1.4142135623730951, av);
    }
    exif->FNumber = float(f);
    exif->focal_len = float(number(kCGImagePropertyExifFocalLength));
}

// Splits a freshly read dictionary into camera values, orientation and depth. Missing properties
// are first replaced by an empty dictionary, so callers may dereference props afterwards.
void TakeDecodedProperties(std::optional<OVImageProperties>& props, ExifData* exif, int32_t* orientation,
                           int32_t* depth) {
    if (!props) props = OVImageProperties();
    int32_t o = 0;
    if (const OVPropertyValue* v = props->get(kCGImagePropertyOrientation)) o = int32_t(v->integerValue());
    props->remove(kCGImagePropertyOrientation);
    ExtractTechnnicalInfo(exif, &*props);
    *depth = int32_t(props->number(kCGImagePropertyDepth));
    if (OVImageProperties* tiff = props->mutableDictionary(kCGImagePropertyTIFFDictionary)) {
        if (const OVPropertyValue* v = tiff->get(kCGImagePropertyTIFFOrientation)) {
            // The "{TIFF}" entry wins over the top-level one: with 1 at the top and 6 here, the
            // result is 6.
            o = int32_t(v->integerValue());
            tiff->remove(kCGImagePropertyTIFFOrientation);
        }
    } else {
        props->set(kCGImagePropertyTIFFDictionary, OVImageProperties());
    }
    // Must come after the branch above, which makes sure that the "{TIFF}" dictionary exists.
    setSoftware(*props, "Crestel");
    *orientation = o;
}

void CreateCGImageFromSource(const OVImageSource* source, OVCGImageRef* image, ExifData* exif, int32_t* orientation,
                             int32_t* depth, std::optional<OVImageProperties>* properties, std::string* type,
                             OVError* errorOut) {
    OVCGImageRef img;
    // These stand when nothing could be decoded: orientation -1, meaning none was read, and 8 bits
    // of depth.
    int32_t o = -1, d = 8;
    std::optional<OVImageProperties> props;
    if (source) {
        OVError error;
        // Not cached: the pixels are decoded while they are drawn into the working image.
        img = source->createImageAtIndex(0, &error, false);
        if (!img) {
            OVLog("Decoding failed: %s", error.localizedDescription.c_str());
            if (errorOut) *errorOut = error;
        }
    }
    if (img) {
        props = source->copyPropertiesAtIndex(0);
        TakeDecodedProperties(props, exif, &o, &d);
    }
    if (image) *image = img;
    if (orientation) *orientation = o;
    if (depth) *depth = d;
    // Assigned on failure too, which clears the properties the caller held before. The type is
    // likewise set whenever there is a source, decoded or not.
    if (properties) *properties = std::move(props);
    if (type) *type = source ? source->type() : std::string();
}

namespace {

// Row y's R, G, B lanes of a float buffer at 8, 16 or 32 bits a sample (8 and 16 clamped to 0..1, then truncated).
void exportRowF(const float* buffer, size_t width, size_t y, size_t bpc, uint8_t* row) {
    // A pixel is four floats with alpha first, so the colours are lanes 1 to 3. Row 2 of a picture
    // 100 pixels wide starts at float 800.
    const float* s = buffer + y * width * 4;
    if (bpc == 8) {
        // Truncation, not rounding: 0.5 becomes 127, as 127.5 loses its fraction. Only a full 1.0
        // reaches 255.
        for (size_t x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) row[3 * x + c] = uint8_t(int(saturate(s[4 * x + 1 + c]) * 255.0f));
    } else if (bpc == 16) {
        uint16_t* r16 = reinterpret_cast<uint16_t*>(row);
        for (size_t x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) r16[3 * x + c] = uint16_t(int(saturate(s[4 * x + 1 + c]) * 65535.0f));
    } else {
        float* rf = reinterpret_cast<float*>(row);
        for (size_t x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) rf[3 * x + c] = s[4 * x + 1 + c];
    }
}

// Samples of 8 bits need no byte order flag; 16 and 32 bits are written as little-endian words,
// and 32 bits are also marked as floats.
uint32_t exportBitmapInfo(size_t bpc) {
    return bpc == 8    ? 0u
           : bpc == 16 ? uint32_t(kCGBitmapByteOrder16Little)
                       : uint32_t(kCGBitmapByteOrder32Little | kCGBitmapFloatComponents);
}

// Bits a sample, bytes a row and in all of an export of `depth` from a float buffer; false when there is nothing
// to export or the sizes overflow.
bool exportLayout(const float* buffer, size_t width, size_t height, int64_t depth, size_t* bpc, size_t* rowBytes,
                  size_t* total) {
    *bpc = depth == 8 ? 8 : depth == 16 ? 16 : 32;
    // Three samples take 3, 6 or 12 bytes a pixel at 8, 16 or 32 bits, so a row of 1000 pixels at
    // 16 bits is 6000 bytes. Both products are checked, as they size the allocation.
    return buffer && width != 0 && height != 0 && OVCheckedMul(width, 3 * *bpc / 8, rowBytes) &&
           OVCheckedMul(*rowBytes, height, total);
}

// The rows of a float buffer converted when asked, any rows in any order, by several readers at once.
class ExportRows final : public OVCGImageRowSource {
public:
    // Keeps the bare pointer and does not own the pixels: the float buffer must outlive each image
    // made from these rows.
    ExportRows(const float* buffer, size_t width, size_t bpc) : buffer_(buffer), width_(width), bpc_(bpc) {}
    // True because a row is computed from the buffer alone and needs no earlier row.
    bool randomAccess() const override { return true; }
    std::unique_ptr<OVCGImageRowReader> openReader(std::string*) const override {
        return std::make_unique<Reader>(*this);
    }

private:
    struct Reader final : OVCGImageRowReader {
        explicit Reader(const ExportRows& rows) : rows(rows) {}
        // The first requested row goes to the start of dst: for rows 10 to 12, row 10 lands at
        // offset 0 and row 11 one row length later. The end row y1 is not included.
        bool readRows(size_t y0, size_t y1, uint8_t* dst, std::string*) override {
            const size_t rowBytes = rows.width_ * 3 * rows.bpc_ / 8;
            for (size_t y = y0; y < y1; ++y)
                exportRowF(rows.buffer_, rows.width_, y, rows.bpc_, dst + (y - y0) * rowBytes);
            return true;
        }
        // A reader refers to its source and must not outlive it. It has no state of its own that
        // changes, so several can run side by side.
        const ExportRows& rows;
    };
    const float* buffer_;
    size_t width_, bpc_;
};

}  // namespace

// Converts the whole buffer at once into memory the image takes over, so the caller may free or
// change the floats afterwards.
OVCGImageRef CreateCGImageFromDataF(const float* buffer, size_t width, size_t height, int64_t depth,
                                    const OVColorSpaceRef& colorSpace) {
    size_t bpc = 0, rowBytes = 0, total = 0;
    if (!exportLayout(buffer, width, height, depth, &bpc, &rowBytes, &total)) return nullptr;
    OVAlignedPtr<uint8_t> out = OVAlignedAlloc<uint8_t>(total);
    if (!out) return nullptr;
    uint8_t* base = out.get();
    forRows(height, [&](size_t y) { exportRowF(buffer, width, y, bpc, base + y * rowBytes); });
    return OVCGImageCreate(width, height, bpc, 3 * bpc, rowBytes, colorSpace, exportBitmapInfo(bpc), std::move(out));
}

// Converts nothing yet: rows are made when the image is read. The buffer must stay alive and
// unchanged until then, in return for needing no second full-size buffer.
OVCGImageRef CreateCGImageRowsFromDataF(const float* buffer, size_t width, size_t height, int64_t depth,
                                        const OVColorSpaceRef& colorSpace) {
    size_t bpc = 0, rowBytes = 0, total = 0;
    if (!exportLayout(buffer, width, height, depth, &bpc, &rowBytes, &total)) return nullptr;
    return OVCGImageCreateWithRowSource(width, height, bpc, 3 * bpc, rowBytes, colorSpace, exportBitmapInfo(bpc),
                                        std::make_shared<ExportRows>(buffer, width, bpc));
}

// Computes in * inverse(inT * in), the transpose of the usual pseudoinverse, so out has the same
// shape as in. With twice the 3 x 3 identity, the product is 4 on the diagonal, its inverse 0.25,
// and out has 0.5 there.
void pseudoinverse(const double in[][3], double out[][3], int size) {
    double w[3][6];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 6; ++j) w[i][j] = (j == i + 3) ? 1.0 : 0.0;
    // The left half of w receives the symmetric product inT * in; the right half starts as the
    // identity.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < size; ++k) w[i][j] += in[k][i] * in[k][j];
    // Gauss-Jordan elimination: each pass scales one row to a leading 1 and clears that column in
    // the other rows. After three passes the right half holds the inverse.
    for (int i = 0; i < 3; ++i) {
        double num = w[i][i];
        for (int j = 0; j < 6; ++j) w[i][j] /= num;
        for (int k = 0; k < 3; ++k) {
            if (k == i) continue;
            num = w[k][i];
            for (int j = 0; j < 6; ++j) w[k][j] -= w[i][j] * num;
        }
    }
    for (int i = 0; i < size; ++i)
        for (int j = 0; j < 3; ++j) {
            out[i][j] = 0.0;
            for (int k = 0; k < 3; ++k) out[i][j] += w[j][k + 3] * in[i][k];
        }
}

// ---------------------------------------------------------------------------------------------------------
// Life cycle and records

OVImage::OVImage() : camData_(OVNeutralCamData()), exifData_{} {}

// Gives up this image's hold on its swap file; the file is deleted when no other image holds it.
OVImage::~OVImage() {
    if (!swapPath_.empty()) unregisterSwapPath(swapPath_);
}

void OVImage::getCamData(CamData* camData) const {
    if (camData) *camData = camData_;
}

void OVImage::resetCamData() { camData_ = OVNeutralCamData(); }

// A source with 32 bits a sample is exported with 16 by default, and anything below 8 is raised to
// 8.
void OVImage::setExportDepth(int64_t depth) { exportDepth_ = std::clamp<int64_t>(depth, 8, 16); }

int32_t OVImage::orientation() const {
    if (!imageProperties_) return 0;
    const OVPropertyValue* v = imageProperties_->get(kCGImagePropertyOrientation);
    return v ? int32_t(v->integerValue()) : 0;
}

void OVImage::setOrientation(int32_t orientation) {
    OVImageProperties props = imageProperties_ ? *imageProperties_ : OVImageProperties();
    props.set(kCGImagePropertyOrientation, int64_t(orientation));
    imageProperties_ = std::move(props);
}

// Changes the description only. The caller must see to it that the pixel buffer matches the new
// size and stride.
void OVImage::setGeometry(uint64_t width, uint64_t height, uint64_t bytesPerRow, uint64_t bitsPerPixel,
                          uint64_t bitsPerComponent) {
    invalidateCGImage();
    imageWidth_ = width;
    imageHeight_ = height;
    bytesPerRow_ = bytesPerRow;
    bitsPerPixel_ = bitsPerPixel;
    bitsPerComponent_ = bitsPerComponent;
}

// Replaces the buffer but leaves the stored width and height alone; the caller sets them. Without
// `zero` the contents are undefined and must be written completely.
bool OVImage::allocatePixels(uint64_t width, uint64_t height, bool zero) {
    invalidateCGImage();
    size_t pixels = 0, floats = 0;
    if (!OVCheckedMul(size_t(width), size_t(height), &pixels) || !OVCheckedMul(pixels, 4, &floats)) return false;
    data_ = OVAlignedAlloc<float>(floats);
    if (!data_) return false;
    // The advice comes before the first write, because pages are chosen when memory is first
    // touched.
    adviseHugePages(data_.get(), floats * sizeof(float));
    if (zero) std::memset(data_.get(), 0, floats * sizeof(float));
    return true;
}

// ---------------------------------------------------------------------------------------------------------
// Decoding

const std::vector<std::string>& OVImage::exceptionalImageTypes() {
    static const std::vector<std::string> types{"x3f"};
    return types;
}

namespace {

bool isExceptional(const std::string& path) {
    const std::string ext = OVPathExtension(path);
    const auto& types = OVImage::exceptionalImageTypes();
    return std::find(types.begin(), types.end(), ext) != types.end();
}

// Both dimensions must be present. Otherwise the size is 0 x 0, which initWithLibrawData() reads
// as "do not crop".
OVSize metadataSize(const std::optional<OVImageProperties>& props) {
    if (!props) return OVSize();
    bool hw = false, hh = false;
    double w = props->number(kCGImagePropertyPixelWidth, &hw), h = props->number(kCGImagePropertyPixelHeight, &hh);
    return hw && hh ? OVSize{w, h} : OVSize();
}

}  // namespace

namespace {
// Turns an initialiser's result into the factories' convention: the image on success, null and a
// filled error on failure. The error is left untouched on success.
OVImageRef decoded(const OVImageRef& image, bool ok, OVError* error) {
    if (ok) return image;
    if (error) *error = image->decodeError();
    return nullptr;
}
}  // namespace

OVImageRef OVImage::imageWithURL(const std::string& path, OVError* error) {
    auto image = std::make_shared<OVImage>();
    return decoded(image, image->initWithURL(path), error);
}

OVImageRef OVImage::imageWithData(std::span<const uint8_t> data, OVError* error) {
    auto image = std::make_shared<OVImage>();
    return decoded(image, image->initWithData(data), error);
}

OVImageRef OVImage::thumbImageWithURL(const std::string& path, OVSize thumbnailSize, OVError* error) {
    auto image = std::make_shared<OVImage>();
    return decoded(image, image->initWithURL(path, thumbnailSize), error);
}

// Falls back to a general message when decoding stopped before a specific cause was recorded.
OVError OVImage::decodeError() const {
    if (decodeError_) return *decodeError_;
    return OVError(kOVErrorDomainCrestel, -1, "The file is not a picture that can be opened, or it is damaged.");
}

// Decides without decoding pixels: readable properties are enough, and a listed extension passes
// even without them. A picture accepted here can still fail to open.
bool OVImage::canReadImageAtURL(const std::string& path) {
    auto source = OVImageSource::createWithURL(path);
    if (ExtractProperties(source.get())) return true;
    return isExceptional(path);
}

// Goes by the source's type text, not by a file extension, so it also works for pictures given as
// bytes.
bool OVImage::checkForUnsupportedLibrawFormat(const OVImageSource* source) const {
    return source && source->type().find("raw") != std::string::npos;
}

bool OVImage::decodeSource(OVImageSourceRef source, bool rawRoad, const std::function<libraw_data_t*()>& openRaw) {
    if (rawRoad) {
        // When LibRaw cannot open the data, the ordinary image source below gets its chance. Once
        // a record is open its result is final, and a failure there is not retried.
        if (libraw_data_t* record = openRaw()) {
            source.reset();
            const bool ok = initWithLibrawData(record, metadataSize(imageProperties_));
            // Closed on success and on failure alike; the pixels have left the record by now.
            libraw_close(record);
            return ok;
        }
    }
    if (!source) return false;
    OVCGImageRef decoded;
    int32_t orientation = 0, depth = 0;
    OVError error;
    // Reads the properties afresh and replaces those stored earlier, this time keeping the
    // orientation for the drawing below.
    CreateCGImageFromSource(source.get(), &decoded, &exifData_, &orientation, &depth, &imageProperties_, &type_,
                            &error);
    source.reset();
    if (!decoded) decodeError_ = error;
    if (!decoded) return false;
    return extractBitmap(*decoded, orientation);
}

bool OVImage::decodeBesideProperties(OVImageSourceRef source) {
    // The pixels are drawn upright by the orientation exiv2 reads while the dictionary is read on a thread of its
    // own; should the dictionary's orientation differ, they are drawn again by it.
    std::future<std::optional<OVImageProperties>> later =
        std::async(std::launch::async, [source] { return source->copyPropertiesAtIndex(0); });
    // When this equals the dictionary's orientation, the pixels are drawn once. If the hint says 1
    // and the dictionary 6, the first drawing is thrown away and made again with swapped sides.
    const int32_t guess = int32_t(source->orientationHint());
    OVError error;
    OVCGImageRef decoded = source->createImageAtIndex(0, &error, false);
    if (!decoded) OVLog("Decoding failed: %s", error.localizedDescription.c_str());
    // Saved so that an error from a first drawing with the wrong orientation does not outlast a
    // second one that succeeds.
    const std::optional<OVError> errorBefore = decodeError_;
    bool drawn = decoded && extractBitmap(*decoded, guess);
    // Waits for the reading thread. Nothing below may use the dictionary before this point.
    std::optional<OVImageProperties> props = later.get();
    type_ = source->type();
    if (!decoded) {
        // The camera values are still recorded when the pixels cannot be decoded, although the
        // properties themselves are dropped.
        ExtractTechnnicalInfo(&exifData_, props ? &*props : nullptr);
        imageProperties_.reset();
        decodeError_ = error;
        return false;
    }
    int32_t orientation = 0, depth = 0;
    TakeDecodedProperties(props, &exifData_, &orientation, &depth);
    imageProperties_ = std::move(props);
    // extractBitmap() resets the pixel description and allocates anew, so it can simply run again
    // on the same decoded picture.
    if (orientation != guess) {
        decodeError_ = errorBefore;
        drawn = extractBitmap(*decoded, orientation);
    }
    return drawn;
}

bool OVImage::initWithURL(const std::string& path) {
    OVImageSourceRef source = OVImageSource::createWithURL(path);
    // A JPEG's EXIF, XMP or IPTC blocks are read through the image library, whose first load takes longer than the
    // decode: the two run side by side.
    if (source && source->propertiesNeedImageLibrary() && !isExceptional(path) &&
        !checkForUnsupportedLibrawFormat(source.get()))
        return decodeBesideProperties(std::move(source));
    // Stored before decoding because the raw path takes the expected picture size from here to
    // place its crop.
    imageProperties_ = ExtractProperties(source.get());
    ExtractTechnnicalInfo(&exifData_, imageProperties_ ? &*imageProperties_ : nullptr);
    const bool exceptional = isExceptional(path);
    // A file without readable properties is given up unless its extension is listed; such a file
    // goes on to LibRaw.
    if (!exceptional && !imageProperties_) return false;
    const bool rawRoad = checkForUnsupportedLibrawFormat(source.get()) || exceptional;
    return decodeSource(std::move(source), rawRoad, [&] { return RawLoader::loadDataFromPath(path); });
}

bool OVImage::initWithData(std::span<const uint8_t> data) {
    OVImageSourceRef source = OVImageSource::createWithData(data);
    if (source && source->propertiesNeedImageLibrary() && !checkForUnsupportedLibrawFormat(source.get()))
        return decodeBesideProperties(std::move(source));
    imageProperties_ = ExtractProperties(source.get());
    ExtractTechnnicalInfo(&exifData_, imageProperties_ ? &*imageProperties_ : nullptr);
    // Bytes carry no file name, so only the type can choose the raw path here, and missing
    // properties do not end the attempt early.
    const bool rawRoad = checkForUnsupportedLibrawFormat(source.get());
    // LibRaw reads the caller's bytes in place; they stay alive until the record is closed.
    return decodeSource(std::move(source), rawRoad, [&] { return RawLoader::loadDataFromData(data); });
}

bool OVImage::initWithURL(const std::string& path, OVSize size) {
    OVImageSourceRef source = OVImageSource::createWithURL(path);
    if (!source) return false;
    std::optional<OVImageProperties> props = source->copyPropertiesAtIndex(0);
    int32_t orientation = -1;
    double w = 0, h = 0;
    if (props) {
        orientation = takeOrientation(*props);
        if (OVImageProperties* exif = props->mutableDictionary(kCGImagePropertyExifDictionary))
            exif->remove(kCGImagePropertyExifColorSpace);
        setSoftware(*props, "Greyline");
        w = float(props->number(kCGImagePropertyPixelWidth));
        h = float(props->number(kCGImagePropertyPixelHeight));
        // The dictionary gives the sides as stored. Orientations 5 to 8 are quarter turns, so the
        // sides are exchanged to compare them with the upright target size.
        if (orientation > 4) std::swap(w, h);
    }
    // The larger ratio makes the thumbnail cover the target rather than fit inside it, and the
    // limit of 1 prevents enlarging. For 6000 x 4000 into 300 x 300 the ratios are 0.05 and 0.075;
    // 0.075 gives 450 x 300.
    const double s = std::min(1.0, std::max(size.width / w, size.height / h));
    // The source is asked for the length of the longer side, 450 in that example.
    const double m = std::max(s * h, s * w);
    OVError error;
    OVCGImageRef thumb = source->createThumbnailAtIndex(0, m, &error);
    thumbnailSize_ = size;
    imageProperties_ = std::move(props);
    type_ = source->type();
    source.reset();
    if (!thumb) {
        decodeError_ = error;
        return false;
    }
    return extractBitmap(*thumb, orientation);
}

bool OVImage::extractBitmap(const OVCGImage& image, int32_t orientation) {
    const uint64_t W = image.width, H = image.height;
    // A quarter turn exchanges the sides: 4000 x 3000 with orientation 6 becomes 3000 x 4000, with
    // rows of 48000 bytes.
    const bool swapped = orientation >= 5 && orientation <= 8;
    const uint64_t outW = swapped ? H : W, outH = swapped ? W : H;
    // The camera record is reset, so that a record from earlier use of this object does not
    // describe the new pixels.
    camData_ = OVNeutralCamData();
    colorSpace_ = cs();
    bitsPerComponent_ = 32;
    bitsPerPixel_ = 128;
    bytesPerRow_ = 16 * outW;
    originalAlphaInfo_ = image.alphaInfo();
    originalColorSpace_ = image.colorSpace;
    originalBitsPerComponent_ = int64_t(image.bitsPerComponent);
    setExportDepth(int64_t(image.bitsPerComponent));
    // Without the working colour space there is nothing to convert into: no image rather than a black one.
    if (!colorSpace_) return false;
    // Checked before allocating, so an oversized picture is refused with its own message rather
    // than as a lack of memory.
    if (!OVImageSizeWithinLimit(outW, outH)) {
        decodeError_ = OVImageTooLargeError(outW, outH);
        OVLog("%s", decodeError_->localizedDescription.c_str());
        return false;
    }
    if (!allocatePixels(outW, outH, false)) {
        decodeError_ =
            OVError(kOVErrorDomainCrestel, kOVImageTooLargeError, "There is not enough memory to open the picture.");
        OVLog("Not enough memory for an image of %" PRIu64 " x %" PRIu64 " pixels", outW, outH);
        return false;
    }
    // Stored only once the buffer exists, so the size never announces pixels that could not be
    // allocated here.
    imageWidth_ = outW;
    imageHeight_ = outH;
    if (!OVDrawImageUpright(image, orientation, *colorSpace_, data_.get())) {
        decodeError_ = OVError(kOVErrorDomainCrestel, -3, "The picture's data are damaged or incomplete.");
        OVLog("Decoding failed: the image data are damaged or incomplete");
        // A partly drawn picture is not kept: pixels and size are both taken back, so later calls
        // see an image without data.
        data_.reset();
        imageWidth_ = imageHeight_ = 0;
        return false;
    }
    return true;
}

bool OVImage::initWithLibrawData(libraw_data_t* data, OVSize overridenSize) {
    if (!data) return false;
    originalBitsPerComponent_ = 16;
    setExportDepth(16);
    // These settings must be in place before extraction. They ask LibRaw for 16-bit linear samples
    // in the camera's own colours, as the power curve is applied here at the end and the colour
    // matrices travel in the camera record.
    data->params.output_bps = 16;
    data->params.highlight = 1;
    data->params.output_color = 0;
    data->params.gamm[0] = 1.0;
    data->params.gamm[1] = 1.0;

    const auto& other = data->other;
    // Values from the file's metadata take precedence; LibRaw's are used only for fields that are
    // still 0.
    if (exifData_.shutter == 0) exifData_.shutter = other.shutter;
    if (exifData_.FNumber == 0) exifData_.FNumber = other.aperture;
    if (exifData_.iso_speed == 0) exifData_.iso_speed = other.iso_speed;
    if (exifData_.focal_len == 0) exifData_.focal_len = other.focal_len;

    auto& color = data->color;
    CamData cam;
    std::memset(&cam, 0, sizeof cam);
    double A[4][3];
    // A is the transpose of LibRaw's 3 x 4 matrix, with one row per camera colour. Only its first
    // three rows enter the inversion, so a fourth colour has no part in it.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 3; ++j) A[i][j] = color.rgb_cam[j][i];
    pseudoinverse(A, cam.cam_rgb, 3);

    // The white level doubled into 16 bits. A level of 0 would double forever: it counts as full scale.
    int32_t m = color.maximum == 0 ? 65535 : int32_t(std::min<unsigned>(color.maximum, unsigned(INT32_MAX)));
    while (m < 32768) m *= 2;  // "while 2m is below 65536"
    // A 12-bit level of 4095 is doubled four times to 65520, and a 14-bit 16383 twice to 65532. A
    // level of 32768 or more stays as it is.
    cam.rgbMax = m;
    cam.colors = data->idata.colors;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            cam.rgb_cam[r][c] = color.rgb_cam[r][c];
            cam.cam_xyz[r][c] = color.cam_xyz[r][c];
        }
    for (int k = 0; k < 4; ++k) cam.pre_mul[k] = color.pre_mul[k];
    // A multiplier of 0 becomes 1 because it is a divisor in the sum below. The change is made in
    // LibRaw's own record, not in the copy.
    for (int k = 0; k < 4; ++k)
        if (color.cam_mul[k] == 0) color.cam_mul[k] = 1.0f;
    double white[3];
    for (int r = 0; r < 3; ++r) {
        double sum = 0.0;
        // Each camera colour is weighted by the ratio of its two multipliers and taken through the
        // matrix. The resulting RGB triple is what the default temperature and green are derived
        // from.
        for (int k = 0; k < 3; ++k) sum += float(color.rgb_cam[r][k] * color.pre_mul[k] / color.cam_mul[k]);
        white[r] = sum;
    }
    double kelvin = 6500.0, green = 1.0;
    RGB_to_Temperature(white, &kelvin, &green);
    // A conversion that does not give a finite number falls back to 6500 and 1, so later steps
    // start from usable defaults.
    if (!std::isfinite(kelvin)) kelvin = 6500.0;
    if (!std::isfinite(green)) green = 1.0;
    cam.default_temperature = float(kelvin);
    cam.default_green = float(green);

    // A centred crop to the size the metadata reports, only when that size fits inside LibRaw's frame.
    // The metadata reports the picture turned upright; LibRaw's frame is the sensor's, before its turn.
    const double fw = data->sizes.width, fh = data->sizes.height;
    // Bit 4 is set for quarter turns, such as LibRaw's values 5 and 6. A metadata size of 4000 x
    // 6000 is then compared as 6000 x 4000 with the unturned frame.
    const bool turned = (data->sizes.flip & 4) != 0;
    const double sw = turned ? overridenSize.height : overridenSize.width;
    const double sh = turned ? overridenSize.width : overridenSize.height;
    if (sw != 0 || sh != 0) {
        if (sw >= 1 && sh >= 1 && sw <= fw && sh <= fh) {
            // Half the surplus goes to each side: a 6032 x 4032 frame cropped to 6000 x 4000
            // starts at 16, 16. The last two entries are width and height, not the opposite
            // corner.
            data->params.cropbox[0] = unsigned(int((fw - sw) * 0.5));
            data->params.cropbox[1] = unsigned(int((fh - sh) * 0.5));
            data->params.cropbox[2] = unsigned(int(sw));
            data->params.cropbox[3] = unsigned(int(sh));
        } else {
            OVLog("RAW crop of %.0f x %.0f ignored: the frame is %.0f x %.0f", sw, sh, fw, fh);
        }
    }

    uint64_t w = 0, h = 0;
    float* pixels = nullptr;
    if (!RawLoader::extractDataAndRecycle(data, &w, &h, &pixels)) return false;
    // Takes ownership at once, so the pixels are freed if the working colour space turns out to be
    // missing.
    OVAlignedPtr<float> owned(pixels);
    colorSpace_ = cs();
    if (!colorSpace_) return false;
    // The camera record and pixels are stored together, after the last step that can fail, so
    // neither appears without the other.
    camData_ = cam;
    data_ = std::move(owned);
    bitsPerComponent_ = 32;
    bitsPerPixel_ = 128;
    bytesPerRow_ = w * 16;
    imageWidth_ = w;
    imageHeight_ = h;
    originalColorSpace_.reset();
    originalAlphaInfo_ = 0;
    // The samples arrive linear. Raising them here leaves a new raw image in preview mode, the
    // state convertToExportMode() expects.
    raiseToPower(data_.get(), w, h, kPreviewPower);
    return true;
}

// ---------------------------------------------------------------------------------------------------------
// Modes

void OVImage::raiseToPower(float* data, uint64_t width, uint64_t height, float power) {
    if (!data) return;
    // Works in place on all four lanes. Alpha is raised too, which leaves 0 and 1 unchanged.
    vimage::PowArray(data, data, size_t(width) * size_t(height) * 4, power);
}

// No flag records the current mode, so calls must alternate with convertToExportMode(). Applied
// twice, 0.5 would become 0.749 and then 0.887.
void OVImage::convertToPreviewMode() {
    invalidateCGImage();
    if (data_ && OVCamDataIsRaw(camData_)) raiseToPower(data_.get(), imageWidth_, imageHeight_, kPreviewPower);
}

void OVImage::convertToExportMode() {
    invalidateCGImage();
    // The inverse step, back to linear values. Images without a raw camera record keep their
    // pixels in both modes.
    if (data_ && OVCamDataIsRaw(camData_)) raiseToPower(data_.get(), imageWidth_, imageHeight_, kExportPower);
}

// ---------------------------------------------------------------------------------------------------------
// Regions

OVAlignedPtr<float> OVImage::newDataFromRect(OVRect rect, OVSize target, bool fitToSize, OVSize* newSize,
                                             bool highQuality) const {
    // Cleared first, so each early return below leaves a size of 0 x 0 beside the null buffer.
    if (newSize) *newSize = OVSize();
    if (!data_ || imageWidth_ == 0 || imageHeight_ == 0) return {};
    const double W = double(imageWidth_), H = double(imageHeight_);
    const double x = rect.origin.x, y = rect.origin.y;
    double w = rect.size.width, h = rect.size.height;
    // A rectangle reaching past the far edge is shortened: with W = 100, x = 80 and w = 50, the
    // width becomes 20. The scale is then computed from the shortened size.
    if (x + w > W) w -= x + w - W;
    if (y + h > H) h -= y + h - H;
    double sx, sy;
    if (fitToSize) {
        // Fitting scales each axis on its own and may change the proportions; otherwise the
        // smaller ratio serves both. 400 x 200 into 100 x 100 gives 100 x 100 or 100 x 50. The
        // limit of 1 prevents enlarging.
        sx = std::min(target.width / w, 1.0);
        sy = std::min(target.height / h, 1.0);
    } else {
        sx = sy = std::min(std::min(target.width / w, target.height / h), 1.0);
    }
    const double x0 = x * sx, y0 = y * sy, w1 = w * sx, h1 = h * sy;
    // The negated comparisons also catch NaN, for instance from 0 divided by 0. The limit of 1e9
    // keeps the conversions to int below in range.
    if (!std::isfinite(x0) || !std::isfinite(y0) || !std::isfinite(w1) || !std::isfinite(h1) || !(sx > 0) ||
        !(sy > 0) || std::fabs(w1 + x0) > 1e9 || std::fabs(h1 + y0) > 1e9)
        return {};
    const int ix = int(std::floor(x0)), iy = int(std::floor(y0));
    // Both edges are rounded outward so that partly covered pixels are included: from 10.4 to 30.7
    // gives columns 10 to 30, which is 21.
    const int outW = int(std::ceil(w1 + x0)) - ix, outH = int(std::ceil(h1 + y0)) - iy;
    if (outW <= 0 || outH <= 0) return {};
    OVAlignedPtr<float> out = OVAlignedAlloc<float>(size_t(outW) * size_t(outH) * 4);
    if (!out) return {};
    adviseHugePages(out.get(), size_t(outW) * size_t(outH) * 16);
    float* o = out.get();
    if (highQuality && (sx < 1.0 || sy < 1.0)) {
        vimage::Buffer src{data_.get(), size_t(imageHeight_), size_t(imageWidth_), size_t(bytesPerRow_)};
        vimage::Buffer dst{o, size_t(outH), size_t(outW), size_t(outW) * 16};
        // Scales the source and shifts the scaled rectangle's corner to the origin of the output.
        const vimage::AffineTransform t{float(sx), 0.0f, 0.0f, float(sy), float(-x0), float(-y0)};
        vimage::AffineWarp_ARGBFFFF(&src, &dst, nullptr, &t, nullptr,
                                    vimage::kEdgeExtend | vimage::kHighQualityResampling);
        vimage::Buffer plane{o, size_t(outH), size_t(outW) * 4, size_t(outW) * 16};
        // High-quality resampling can overshoot at hard edges, so the result is clipped to 0..1.
        // The four lanes are treated as one plane four times as wide.
        vimage::Clip_PlanarF(&plane, &plane, 1.0f, 0.0f, vimage::kNoFlags);
    } else {
        const int64_t xs = int64_t(x0);
        // The rectangle's y counts up from the bottom edge, while rows are stored from the top.
        // With H = 100, y = 0 and h = 20 at full size, reading starts at row 80.
        const int64_t ys = int64_t((H - y - h) * sy);
        const int64_t last = int64_t(imageWidth_) * int64_t(imageHeight_) - 1;
        const float* src = data_.get();
        std::vector<int64_t> cols(outW);
        // Nearest pixel without filtering: at half scale, output columns 0, 1, 2 read source
        // columns 0, 2, 4. The list is computed once because it is the same for each row.
        for (int c = 0; c < outW; ++c) cols[c] = int64_t(double(xs + c) / sx);
        forRows(size_t(outH), [&](size_t r) {
            const int64_t row = int64_t(double(ys + int64_t(r)) / sy);
            float* d = o + r * size_t(outW) * 4;
            for (int c = 0; c < outW; ++c) {
                int64_t idx = cols[c] + row * int64_t(imageWidth_);
                // Rounding outward can point just past the picture; the clamp keeps the read
                // inside the buffer.
                idx = std::clamp<int64_t>(idx, 0, last);
                std::memcpy(d + size_t(c) * 4, src + idx * 4, 16);
            }
        });
    }
    if (newSize) *newSize = OVSize{double(outW), double(outH)};
    // Raw images are stored in preview mode, so the extracted copy is made linear here. The
    // image's own pixels are not touched.
    if (OVCamDataIsRaw(camData_)) raiseToPower(o, uint64_t(outW), uint64_t(outH), kExportPower);
    return out;
}

OVAlignedPtr<float> OVImage::newDataFromRect(OVRect rect, OVSize constrainedToSize, OVSize* newSize,
                                             bool highQuality) const {
    return newDataFromRect(rect, constrainedToSize, false, newSize, highQuality);
}

// Leaves out size, row bytes and pixels, which differ between a full copy and a region; each
// caller sets them itself.
void OVImage::copyFieldsInto(OVImage& c) const {
    c.bitsPerPixel_ = bitsPerPixel_;
    c.bitsPerComponent_ = bitsPerComponent_;
    c.camData_ = camData_;
    c.exifData_ = exifData_;
    c.originalBitsPerComponent_ = originalBitsPerComponent_;
    c.exportDepth_ = exportDepth_;
    c.originalAlphaInfo_ = originalAlphaInfo_;
    c.restoreAlpha_ = restoreAlpha_;
    c.type_ = type_;
    c.imageProperties_ = imageProperties_;
    // The copy shares the swap file and is counted as another holder, so the file survives until
    // both have let go of it.
    if (!swapPath_.empty()) {
        c.swapPath_ = swapPath_;
        registerSwapPath(swapPath_);
    }
    c.colorSpace_ = colorSpaceCopy(colorSpace_);
    c.originalColorSpace_ = colorSpaceCopy(originalColorSpace_);
}

OVImageRef OVImage::OVImageFromRect(OVRect rect, OVSize constrainedToSize, bool fitToScale, bool highQuality) const {
    const float* _data = data_.get();
    OVParameterAssert(NULL != _data);
    if (!_data) return nullptr;
    OVSize size;
    OVAlignedPtr<float> buffer = newDataFromRect(rect, constrainedToSize, fitToScale, &size, highQuality);
    if (!buffer) return nullptr;
    auto image = std::make_shared<OVImage>();
    copyFieldsInto(*image);
    image->data_ = std::move(buffer);
    image->imageWidth_ = uint64_t(size.width);
    image->imageHeight_ = uint64_t(size.height);
    // Computed from the new width, since a region's rows are packed without padding: 300 pixels of
    // 128 bits are 4800 bytes.
    image->bytesPerRow_ = image->bitsPerPixel_ * image->imageWidth_ / 8;
    return image;
}

OVImageRef OVImage::OVImageFromRect(OVRect rect, OVSize constrainedToSize, bool highQuality) const {
    return OVImageFromRect(rect, constrainedToSize, false, highQuality);
}

OVImageRef OVImage::OVImageConstrainedToSize(OVSize size) const {
    return OVImageFromRect(OVRect(0, 0, double(imageWidth_), double(imageHeight_)), size, true);
}

// ---------------------------------------------------------------------------------------------------------
// Platform images

OVCGImageRef OVImage::CGImage() {
    // Held during the conversion as well, so callers arriving together wait for one picture
    // instead of each making their own.
    std::lock_guard<std::mutex> lock(cgImageMutex_);
    if (!data_) return nullptr;
    if (cgImage_) return cgImage_;
    locked_.store(true, std::memory_order_release);
    cgImage_ = CreateCGImageFromDataF(data_.get(), size_t(imageWidth_), size_t(imageHeight_), 8, colorSpace_);
    locked_.store(false, std::memory_order_release);
    return cgImage_;
}

// Must run whenever the pixels or their size change, or CGImage() would go on handing out the old
// picture. References already handed out stay valid.
void OVImage::invalidateCGImage() {
    std::lock_guard<std::mutex> lock(cgImageMutex_);
    cgImage_.reset();
}

OVCGImageRef OVImage::CGImageFromRect(OVRect rect, OVSize constrainedToSize, bool highQuality) const {
    OVSize size;
    OVAlignedPtr<float> buffer = newDataFromRect(rect, constrainedToSize, &size, highQuality);
    if (!buffer) return nullptr;
    // The conversion copies the samples, so the temporary buffer may end with this function.
    return CreateCGImageFromDataF(buffer.get(), size_t(size.width), size_t(size.height), originalBitsPerComponent_,
                                  colorSpace_);
}

OVCGImageRef OVImage::CGImageConstrainedToSize(OVSize size) const {
    return CGImageFromRect(OVRect(0, 0, double(imageWidth_), double(imageHeight_)), size, false);
}

OVCGImageRef OVImage::newCGImageForExport() const {
    if (!data_) return nullptr;
    const size_t W = size_t(imageWidth_), H = size_t(imageHeight_);
    // Without alpha restoring, the chosen export depth applies; the paths below use the bit depth
    // of the source instead.
    if (!restoreAlpha_) return CreateCGImageFromDataF(data_.get(), W, H, exportDepth_, colorSpace_);
    // An "alpha only" layout cannot carry colour: it is exported like a source without alpha.
    if (originalAlphaInfo_ == kCGImageAlphaNone || originalAlphaInfo_ == kCGImageAlphaOnly)
        return CreateCGImageFromDataF(data_.get(), W, H, originalBitsPerComponent_, colorSpace_);
    const int64_t d = originalBitsPerComponent_;
    const size_t bpc = d == 8 ? 8 : d == 16 ? 16 : 32;
    const bool first = originalAlphaInfo_ == kCGImageAlphaPremultipliedFirst ||
                       originalAlphaInfo_ == kCGImageAlphaFirst || originalAlphaInfo_ == kCGImageAlphaNoneSkipFirst;
    // Where the source had alpha first, colours go to samples 1 to 3; otherwise they go to 0 to 2,
    // with alpha last.
    const size_t colourAt = first ? 1 : 0, alphaAt = first ? 0 : 3;
    size_t rowBytes = 0, total = 0;
    // Four samples of bpc / 8 bytes make bpc / 2 bytes a pixel: 4, 8 or 16.
    if (!OVCheckedMul(W, bpc / 2, &rowBytes) || !OVCheckedMul(rowBytes, H, &total)) return nullptr;
    OVAlignedPtr<uint8_t> out = OVAlignedAlloc<uint8_t>(total);
    if (!out) return nullptr;
    uint8_t* base = out.get();
    const float* src = data_.get();
    forRows(H, [&](size_t y) {
        const float* s = src + y * W * 4;
        uint8_t* row = base + y * rowBytes;
        for (size_t x = 0; x < W; ++x) {
            if (bpc == 8) {
                uint8_t* p = row + 4 * x;
                for (int c = 0; c < 3; ++c) p[colourAt + c] = uint8_t(int(saturate(s[4 * x + 1 + c]) * 255.0f));
                // Alpha is written as fully opaque rather than taken from the buffer. Colours
                // multiplied by an alpha of 1 do not change, so the same values serve
                // premultiplied and plain layouts.
                p[alphaAt] = 255;
            } else if (bpc == 16) {
                uint16_t* p = reinterpret_cast<uint16_t*>(row) + 4 * x;
                for (int c = 0; c < 3; ++c) p[colourAt + c] = uint16_t(int(saturate(s[4 * x + 1 + c]) * 65535.0f));
                p[alphaAt] = 65535;
            } else {
                float* p = reinterpret_cast<float*>(row) + 4 * x;
                for (int c = 0; c < 3; ++c) p[colourAt + c] = s[4 * x + 1 + c];
                p[alphaAt] = 1.0f;
            }
        }
    });
    uint32_t info = bpc == 8    ? 0u
                    : bpc == 16 ? uint32_t(kCGBitmapByteOrder16Little)
                                : uint32_t(kCGBitmapByteOrder32Little | kCGBitmapFloatComponents);
    // The source's alpha layout is added to the format flags, so readers find alpha where the loop
    // above put it.
    info |= originalAlphaInfo_;
    return OVCGImageCreate(W, H, bpc, 4 * bpc, rowBytes, colorSpace_, info, std::move(out));
}

// ---------------------------------------------------------------------------------------------------------
// Copies and buffers

OVImageRef OVImage::copyNoData() const {
    // The result has its size but no pixels. The caller must supply them, or call makeEmptyData(),
    // before using it as a picture.
    auto c = std::make_shared<OVImage>();
    c->imageWidth_ = imageWidth_;
    c->imageHeight_ = imageHeight_;
    c->bytesPerRow_ = bytesPerRow_;
    copyFieldsInto(*c);
    return c;
}

OVImageRef OVImage::copy() const {
    OVImageRef c = copyNoData();
    if (data_) {
        size_t bytes = 0;
        if (!OVCheckedMul(size_t(bytesPerRow_), size_t(imageHeight_), &bytes)) return nullptr;
        // Bytes are rounded up to whole floats: 10 bytes would need 3 floats.
        c->data_ = OVAlignedAlloc<float>((bytes + 3) / 4);
        if (!c->data_) return nullptr;
        adviseHugePages(c->data_.get(), bytes);
        std::memcpy(c->data_.get(), data_.get(), bytes);
    }
    return c;
}

// Keeps existing pixels as they are; only an image without any gets a new buffer, whose contents
// are undefined.
bool OVImage::makeEmptyData() {
    if (data_) return true;
    invalidateCGImage();
    // New pixels no longer match the swap file, so the image lets go of it. With the path left in
    // place, swapAndClearData() would take the new pixels for saved and drop them.
    if (!swapPath_.empty()) {
        unregisterSwapPath(swapPath_);
        swapPath_.clear();
    }
    return allocatePixels(imageWidth_, imageHeight_, false);
}

std::string OVImage::description() const {
    char buf[160];
    std::snprintf(buf, sizeof buf, "%li x %li, %li bytes per row, %li bits per pixel, %li bits per component",
                  long(imageWidth_), long(imageHeight_), long(bytesPerRow_), long(bitsPerPixel_),
                  long(bitsPerComponent_));
    return buf;
}

// ---------------------------------------------------------------------------------------------------------
// Swap files

int64_t OVImage::registerSwapPath(const std::string& path) {
    std::lock_guard<std::mutex> lock(gSwapMutex);
    // An unknown path starts at 0, so its first registration returns 1.
    return ++swapRegistry()[path];
}

void OVImage::unregisterSwapPath(const std::string& path) {
    // The lock covers the count and the deletion together, so no other image can register the path
    // in between. With two holders the first call only lowers the count to 1; the second deletes
    // the file.
    std::lock_guard<std::mutex> lock(gSwapMutex);
    auto& registry = swapRegistry();
    auto it = registry.find(path);
    if (it == registry.end()) return;  // never registered: not ours to delete
    if (it->second > 1) {
        --it->second;
        return;
    }
    registry.erase(it);
    ::unlink(path.c_str());
}

int64_t OVImage::swapPathCount(const std::string& path) {
    std::lock_guard<std::mutex> lock(gSwapMutex);
    auto it = swapRegistry().find(path);
    return it == swapRegistry().end() ? 0 : it->second;
}

std::string OVImage::swapDirectory() { return OVPrivateTemporaryDirectory(); }

bool OVImage::swapAndClearData(bool clear) {
    if (clear) invalidateCGImage();
    // A path means that the pixels have already been written, so nothing is written again and
    // memory is simply released if asked. load() clears the path, so a later swap makes a new
    // file.
    if (!swapPath_.empty()) {
        if (clear) data_.reset();
        return true;
    }
    if (!data_) return false;
    size_t bytes = 0;
    // Pixels are written without a header at 16 bytes each; load() computes the same length from
    // the stored width and height.
    if (!OVCheckedMul(size_t(imageWidth_) * 16, size_t(imageHeight_), &bytes)) return false;
    // A new file with an unpredictable name in a folder only this user may enter: no name can be guessed
    // and replaced by a link beforehand.
    std::string path;
    int fd = OVCreateTemporaryFile("swap-", "", &path);
    if (fd < 0) return false;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(data_.get());
    size_t done = 0;
    while (done < bytes) {
        // A write may accept fewer bytes than offered, so the loop continues from `done`. Each
        // request is limited to 1 GiB, and one interrupted by a signal is repeated.
        ssize_t n = ::write(fd, p + done, std::min<size_t>(bytes - done, size_t(1) << 30));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += size_t(n);
    }
    // Closing can report a write error that had been delayed, so its result counts as well.
    const bool ok = ::close(fd) == 0 && done == bytes;
    if (!ok) {
        ::unlink(path.c_str());
        return false;
    }
    // The pixels are released only after the whole file is written; each failure above leaves them
    // in memory.
    if (clear) data_.reset();
    registerSwapPath(path);
    swapPath_ = path;
    return true;
}

bool OVImage::load() {
    if (data_) return true;
    const std::string& _swapPath = swapPath_;
    const std::string nil;  // an absent swap path is the empty string
    OVParameterAssert(nil != _swapPath);
    if (_swapPath.empty()) return false;
    size_t bytes = 0;
    if (!OVCheckedMul(size_t(imageWidth_) * 16, size_t(imageHeight_), &bytes)) return false;
    // Read into a separate buffer, so a failed or short read leaves the image and its swap file as
    // they were.
    OVAlignedPtr<float> buf = OVAlignedAlloc<float>(bytes / 4);
    if (!buf) return false;
    int fd = ::open(swapPath_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    uint8_t* p = reinterpret_cast<uint8_t*>(buf.get());
    size_t done = 0;
    while (done < bytes) {
        ssize_t n = ::read(fd, p + done, std::min<size_t>(bytes - done, size_t(1) << 30));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += size_t(n);
    }
    ::close(fd);
    // The file ended early or could not be read; a partial picture is not accepted.
    if (done != bytes) return false;
    data_ = std::move(buf);
    const std::string path = swapPath_;
    // With the pixels back in memory this image needs the file no longer. The path is cleared and
    // the hold given up, which deletes the file unless another image still counts on it.
    swapPath_.clear();
    unregisterSwapPath(path);
    return true;
}

OVImageRef OVImage::swapAndReturnCopy() {
    if (!data_) return nullptr;
    // Made before the swap, so the copy does not become a holder of a file this call creates: it
    // gets the pixels, and this image keeps the file.
    OVImageRef c = copyNoData();
    // Called without clearing, because the pixels are to be handed over next. If writing fails
    // they stay here and no copy is returned.
    if (!swapAndClearData(false)) return nullptr;
    c->data_ = std::move(data_);
    return c;
}

}  // namespace ov
