// OVImage: the engine's image container (ARGBFFFF pixels, metadata, camera and shooting records), its decoders,
// preview/export modes, regions, export images, copies and swap files.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/CamData.h"
#include "foundation/OVAlignedBuffer.h"
#include "foundation/OVGeometry.h"
#include "foundation/OVObject.h"
#include "imageio/OVCGImage.h"
#include "imageio/OVColorSpace.h"
#include "imageio/OVImageProperties.h"
#include "imageio/OVImageSource.h"
#include "imageio/RawLoader.h"

namespace ov {

class OVImage;
using OVImageRef = std::shared_ptr<OVImage>;

// Pixels are imageWidth x imageHeight pixels of four floats (A, R, G, B), rows packed (16 x width bytes),
// 64-byte aligned and owned by the image. Decoded ordinary images hold working-space values 0..1; a RAW image
// holds the camera's linear RGB raised to 1/2.4 (preview mode). Lane A carries no alpha while editing.
class OVImage : public OVObject {
public:
    OVImage();
    ~OVImage() override;
    OVImage(const OVImage&) = delete;
    OVImage& operator=(const OVImage&) = delete;

    // ---- Decoding (nil results are empty pointers / false) ----
    // On failure *error (when given) tells the user why: a file that is no picture, a damaged one, or a picture
    // beyond the pixel limit (code kOVImageTooLargeError, naming the limit).
    static OVImageRef imageWithURL(const std::string& path, OVError* error = nullptr);
    static OVImageRef imageWithData(std::span<const uint8_t> data, OVError* error = nullptr);
    static OVImageRef thumbImageWithURL(const std::string& path, OVSize thumbnailSize, OVError* error = nullptr);
    // File extensions that always take the RAW path: {"x3f"}.
    static const std::vector<std::string>& exceptionalImageTypes();
    static bool canReadImageAtURL(const std::string& path);

    // Initialisers on a fresh image; false stands for nil.
    bool initWithURL(const std::string& path);
    bool initWithData(std::span<const uint8_t> data);
    bool initWithURL(const std::string& path, OVSize thumbnailSize);
    // Develops an opened, unpacked LibRaw record; the caller closes it afterwards whatever the result.
    bool initWithLibrawData(libraw_data_t* data, OVSize overridenSize);
    // True when the source's type identifier contains "raw".
    bool checkForUnsupportedLibrawFormat(const OVImageSource* source) const;
    // Fills pixels and geometry from a decoded image turned upright by `orientation`. False only when the size
    // cannot be allocated or the working colour space is missing (the decoders then answer nil).
    bool extractBitmap(const OVCGImage& image, int32_t orientation);

    // Why the last decoder of this image answered nil (a general message when nothing more is known).
    OVError decodeError() const;

    void getCamData(CamData* camData) const;
    void resetCamData();
    ExifData exifData() const { return exifData_; }
    void readImageProperties() {}

    // ---- Accessors ----
    float* data() const { return data_.get(); }
    uint64_t imageWidth() const { return imageWidth_; }
    uint64_t imageHeight() const { return imageHeight_; }
    uint64_t bytesPerRow() const { return bytesPerRow_; }
    uint64_t bitsPerPixel() const { return bitsPerPixel_; }
    uint64_t bitsPerComponent() const { return bitsPerComponent_; }
    const std::optional<OVImageProperties>& imageProperties() const { return imageProperties_; }
    int64_t originalBitsPerComponent() const { return originalBitsPerComponent_; }
    // The source file's type identifier; empty (nil) for a RAW image.
    const std::string& type() const { return type_; }
    int64_t exportDepth() const { return exportDepth_; }
    // Stores the depth clamped to 8..16.
    void setExportDepth(int64_t depth);
    bool restoreAlpha() const { return restoreAlpha_; }
    void setRestoreAlpha(bool restore) { restoreAlpha_ = restore; }
    bool locked() const { return locked_.load(std::memory_order_acquire); }
    OVSize thumbnailSize() const { return thumbnailSize_; }
    void setThumbnailSize(OVSize size) { thumbnailSize_ = size; }
    // The metadata's top-level orientation entry, 0 when none.
    int32_t orientation() const;
    // Sets the top-level orientation entry (the pixels are not turned).
    void setOrientation(int32_t orientation);
    const OVColorSpaceRef& colorSpace() const { return colorSpace_; }
    const OVColorSpaceRef& originalColorSpace() const { return originalColorSpace_; }
    uint32_t originalAlphaInfo() const { return originalAlphaInfo_; }
    const std::string& swapPath() const { return swapPath_; }
    const CamData& camData() const { return camData_; }

    // Field setters for the keyed coding of images (the archive decoder) and for scratch images.
    void setGeometry(uint64_t width, uint64_t height, uint64_t bytesPerRow, uint64_t bitsPerPixel = 128,
                     uint64_t bitsPerComponent = 32);
    // Takes over a buffer of bytesPerRow x imageHeight bytes (64-byte aligned, released with free).
    void adoptData(OVAlignedPtr<float> data) {
        invalidateCGImage();
        data_ = std::move(data);
    }
    OVAlignedPtr<float> takeData() {
        invalidateCGImage();
        return std::move(data_);
    }
    void setImageProperties(std::optional<OVImageProperties> properties) { imageProperties_ = std::move(properties); }
    void setType(std::string type) { type_ = std::move(type); }
    void setColorSpace(OVColorSpaceRef cs) {
        invalidateCGImage();
        colorSpace_ = std::move(cs);
    }
    void setOriginalColorSpace(OVColorSpaceRef cs) { originalColorSpace_ = std::move(cs); }
    void setOriginalBitsPerComponent(int64_t bits) { originalBitsPerComponent_ = bits; }
    void setOriginalAlphaInfo(uint32_t info) { originalAlphaInfo_ = info; }
    void setCamData(const CamData& cam) { camData_ = cam; }
    void setExifData(const ExifData& exif) { exifData_ = exif; }

    // ---- Modes and samples ----
    // Raises every sample (all four lanes) of width x height pixels to `power`, in place, rows in parallel.
    static void raiseToPower(float* data, uint64_t width, uint64_t height, float power);
    void convertToPreviewMode();
    void convertToExportMode();

    // ---- Regions (rectangles in pixels, origin at the lower-left corner) ----
    // A new buffer of the region scaled down into the size; its size through newSize (may be null). Empty on
    // allocation failure or an empty result.
    OVAlignedPtr<float> newDataFromRect(OVRect rect, OVSize constrainedToSize, bool fitToSize, OVSize* newSize,
                                        bool highQuality) const;
    OVAlignedPtr<float> newDataFromRect(OVRect rect, OVSize constrainedToSize, OVSize* newSize, bool highQuality) const;
    OVImageRef OVImageFromRect(OVRect rect, OVSize constrainedToSize, bool fitToScale, bool highQuality) const;
    OVImageRef OVImageFromRect(OVRect rect, OVSize constrainedToSize, bool highQuality) const;
    OVImageRef OVImageConstrainedToSize(OVSize size) const;

    // ---- Platform images ----
    // 8-bit RGB of the whole buffer in the image's colour space, made on the first call and kept by the image
    // until its pixels change through one of its own members (new or released buffers, mode conversions,
    // geometry, colour space). Code that writes into data() after asking for it calls invalidateCGImage().
    // Empty without pixels. Safe to call from several threads.
    OVCGImageRef CGImage();
    void invalidateCGImage();
    OVCGImageRef CGImageFromRect(OVRect rect, OVSize constrainedToSize, bool highQuality) const;
    OVCGImageRef CGImageConstrainedToSize(OVSize size) const;
    // The image the export writes (depth, alpha layout per the export depth and restore-alpha flag).
    OVCGImageRef newCGImageForExport() const;

    // ---- Copies and buffers ----
    OVImageRef copyNoData() const;
    // copyNoData plus a copy of resident pixels.
    OVImageRef copy() const;
    // Without pixels: lets go of the swap path and allocates an uninitialised buffer. False on allocation failure.
    bool makeEmptyData();
    std::string description() const;

    // ---- Swap files ----
    static int64_t registerSwapPath(const std::string& path);
    static void unregisterSwapPath(const std::string& path);
    // The registry's count of a path (0 when not registered); for tests.
    static int64_t swapPathCount(const std::string& path);
    // The private folder swap files are made in (created on first use, mode 0700).
    static std::string swapDirectory();
    bool swapAndClearData(bool clear);
    bool swap() { return swapAndClearData(true); }
    bool load();
    OVImageRef swapAndReturnCopy();

private:
    // The common end of the two decoders: the RAW path when asked and the loader opens the file, else the
    // platform decoder.
    bool decodeSource(OVImageSourceRef source, bool rawRoad, const std::function<libraw_data_t*()>& openRaw);
    // A JPEG whose dictionary is read through the image library: decoded while that dictionary is read.
    bool decodeBesideProperties(OVImageSourceRef source);
    void copyFieldsInto(OVImage& c) const;
    bool allocatePixels(uint64_t width, uint64_t height, bool zero);

    OVAlignedPtr<float> data_;
    uint64_t imageWidth_ = 0;
    uint64_t imageHeight_ = 0;
    uint64_t bytesPerRow_ = 0;
    uint64_t bitsPerPixel_ = 128;
    uint64_t bitsPerComponent_ = 32;
    std::optional<OVImageProperties> imageProperties_;
    std::string type_;
    std::string swapPath_;
    OVColorSpaceRef colorSpace_;
    OVColorSpaceRef originalColorSpace_;
    int64_t originalBitsPerComponent_ = 0;
    int64_t exportDepth_ = 8;
    uint32_t originalAlphaInfo_ = 0;
    CamData camData_;
    ExifData exifData_;
    bool restoreAlpha_ = false;
    std::atomic<bool> locked_{false};
    OVSize thumbnailSize_;
    std::mutex cgImageMutex_;
    OVCGImageRef cgImage_;
    std::optional<OVError> decodeError_;
};

// ---- Plain functions of the container ----
// Metadata of image 0 without orientation entries (top level and "{TIFF}"); a "{TIFF}" entry always exists.
std::optional<OVImageProperties> ExtractProperties(const OVImageSource* source);
// Fills the shooting record from the "{Exif}" entries; nothing for a null record.
void ExtractTechnnicalInfo(ExifData* exif, const OVImageProperties* properties);
// Decodes image 0: the image, orientation (-1 when there is no image), depth, metadata with "Software" set and
// orientation removed, and the type identifier.
// *error (when given) receives the decoder's reason when there is no image.
// The decoded image's share of its dictionary: the orientation taken out (top level, then "{TIFF}"; 0 when none),
// the shooting record and the depth read, "Software" set; an empty dictionary when there is none.
void TakeDecodedProperties(std::optional<OVImageProperties>& props, ExifData* exif, int32_t* orientation,
                           int32_t* depth);
void CreateCGImageFromSource(const OVImageSource* source, OVCGImageRef* image, ExifData* exif, int32_t* orientation,
                             int32_t* depth, std::optional<OVImageProperties>* properties, std::string* type,
                             OVError* error = nullptr);
// The working colour space ("sRGB Gamma22" ICC resource); empty when the resource is missing or unreadable.
OVColorSpaceRef cs();
// An RGB platform image without alpha at depth 8, 16 or (any other value) 32-bit float from lanes R, G, B.
// Samples are clamped to 0..1 for 8 and 16 bits, then truncated.
OVCGImageRef CreateCGImageFromDataF(const float* buffer, size_t width, size_t height, int64_t depth,
                                    const OVColorSpaceRef& colorSpace);
// The same image with its rows converted only when asked (any rows, in any order, on several threads), so that a
// writer that takes rows needs no full-size copy; `buffer` must outlive the image.
OVCGImageRef CreateCGImageRowsFromDataF(const float* buffer, size_t width, size_t height, int64_t depth,
                                        const OVColorSpaceRef& colorSpace);
// Left pseudo-inverse out = in (in^T in)^-1 of a size x 3 matrix.
void pseudoinverse(const double in[][3], double out[][3], int size);

// The application's information dictionary entries the decoders read ("CFBundleName",
// "CFBundleShortVersionString"); set by the program at start-up.
void OVSetBundleInfoValue(const std::string& key, const std::string& value);
std::optional<std::string> OVBundleInfoValue(const std::string& key);
void OVRemoveBundleInfoValue(const std::string& key);

}  // namespace ov
