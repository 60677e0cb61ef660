// OVImage: decoding, modes, regions, export images, copies and swap files.
#include "engine/OVImage.h"

namespace ov {

OVImage::OVImage() : camData_(OVNeutralCamData()), exifData_{} {}
OVImage::~OVImage() = default;
OVImageRef OVImage::imageWithURL(const std::string&) { return nullptr; }
OVImageRef OVImage::imageWithData(std::span<const uint8_t>) { return nullptr; }
OVImageRef OVImage::thumbImageWithURL(const std::string&, OVSize) { return nullptr; }
const std::vector<std::string>& OVImage::exceptionalImageTypes() { static const std::vector<std::string> t{"x3f"}; return t; }
bool OVImage::canReadImageAtURL(const std::string&) { return false; }
bool OVImage::initWithURL(const std::string&) { return false; }
bool OVImage::initWithData(std::span<const uint8_t>) { return false; }
bool OVImage::initWithURL(const std::string&, OVSize) { return false; }
bool OVImage::initWithLibrawData(libraw_data_t*, OVSize) { return false; }
bool OVImage::checkForUnsupportedLibrawFormat(const OVImageSource*) const { return false; }
bool OVImage::extractBitmap(const OVCGImage&, int32_t) { return false; }
void OVImage::getCamData(CamData* c) const { if (c) *c = camData_; }
void OVImage::resetCamData() { camData_ = OVNeutralCamData(); }
void OVImage::setExportDepth(int64_t d) { exportDepth_ = d < 8 ? 8 : d > 16 ? 16 : d; }
int32_t OVImage::orientation() const { return 0; }
void OVImage::setOrientation(int32_t) {}
void OVImage::setGeometry(uint64_t w, uint64_t h, uint64_t bpr, uint64_t bpp, uint64_t bpc) { imageWidth_ = w; imageHeight_ = h; bytesPerRow_ = bpr; bitsPerPixel_ = bpp; bitsPerComponent_ = bpc; }
void OVImage::raiseToPower(float*, uint64_t, uint64_t, float) {}
void OVImage::convertToPreviewMode() {}
void OVImage::convertToExportMode() {}
OVAlignedPtr<float> OVImage::newDataFromRect(OVRect, OVSize, bool, OVSize*, bool) const { return {}; }
OVAlignedPtr<float> OVImage::newDataFromRect(OVRect r, OVSize s, OVSize* n, bool q) const { return newDataFromRect(r, s, false, n, q); }
OVImageRef OVImage::OVImageFromRect(OVRect, OVSize, bool, bool) const { return nullptr; }
OVImageRef OVImage::OVImageFromRect(OVRect r, OVSize s, bool q) const { return OVImageFromRect(r, s, false, q); }
OVImageRef OVImage::OVImageConstrainedToSize(OVSize) const { return nullptr; }
OVCGImageRef OVImage::CGImage() { return nullptr; }
OVCGImageRef OVImage::CGImageFromRect(OVRect, OVSize, bool) const { return nullptr; }
OVCGImageRef OVImage::CGImageConstrainedToSize(OVSize) const { return nullptr; }
OVCGImageRef OVImage::newCGImageForExport() const { return nullptr; }
OVImageRef OVImage::copyNoData() const { return nullptr; }
OVImageRef OVImage::copy() const { return nullptr; }
bool OVImage::makeEmptyData() { return false; }
std::string OVImage::description() const { return {}; }
int64_t OVImage::registerSwapPath(const std::string&) { return 0; }
void OVImage::unregisterSwapPath(const std::string&) {}
int64_t OVImage::swapPathCount(const std::string&) { return 0; }
std::string OVImage::swapDirectory() { return {}; }
bool OVImage::swapAndClearData(bool) { return false; }
bool OVImage::load() { return false; }
OVImageRef OVImage::swapAndReturnCopy() { return nullptr; }
std::optional<OVImageProperties> ExtractProperties(const OVImageSource*) { return std::nullopt; }
void ExtractTechnnicalInfo(ExifData*, const OVImageProperties*) {}
void CreateCGImageFromSource(const OVImageSource*, OVCGImageRef*, ExifData*, int32_t*, int32_t*, std::optional<OVImageProperties>*, std::string*) {}
OVColorSpaceRef cs() { return nullptr; }
OVCGImageRef CreateCGImageFromDataF(const float*, size_t, size_t, int64_t, const OVColorSpaceRef&) { return nullptr; }
void pseudoinverse(const double[][3], double[][3], int) {}
void OVSetBundleInfoValue(const std::string&, const std::string&) {}
std::optional<std::string> OVBundleInfoValue(const std::string&) { return std::nullopt; }

}  // namespace ov
