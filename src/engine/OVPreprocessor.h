// OVPreprocessor: a layer's input (image, crop geometry, camera record, mask), its pool of scratch images and its
// cache of pre-adjusted inputs that effects ask for by name. Used only on the image-processing queue.
#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/CamData.h"
#include "engine/OVEVWBFilter.h"
#include "foundation/OVGeometry.h"

namespace ov {

class OVImage;
class OVMask;
using OVImageRef = std::shared_ptr<OVImage>;

// Names of pre-adjusted inputs. Only the first is computed; the others give plain copies.
extern const char* const OVPreprocessorGammaCorrection;
extern const char* const OVPreprocessorBlur;
extern const char* const OVPreprocessorSkinTone;

class OVPreprocessor {
public:
    OVPreprocessor();
    ~OVPreprocessor();

    // Drops the old input and everything made from it, then stores the new one.
    void setImage(const OVImageRef& image, OVSize originalSize, OVRect cropRect, const CamData& camData);
    // Forgets the input, crop, size, cache and pool; the camera record, mask and white level stay.
    void resetCache();

    const OVImageRef& image() const { return image_; }
    OVRect cropRect() const { return cropRect_; }
    OVSize originalSize() const { return originalSize_; }
    CamData camData() const { return camData_; }
    const std::shared_ptr<OVMask>& mask() const { return mask_; }
    void setMask(const std::shared_ptr<OVMask>& mask) { mask_ = mask; }
    // The white level of the source the input was developed from (the layer controller measures it).
    float whiteLevel() const { return whiteLevel_; }
    void setWhiteLevel(float whiteLevel) { whiteLevel_ = whiteLevel; }
    OVEVWBFilter* evFilter();

    // A scratch image of the input's size with stale pixels, from the pool when it has one; none without input.
    OVImageRef makeDummyImage();
    // Returns a scratch image to the pool when it has the input's size; otherwise it is dropped.
    void freeDummyImage(const OVImageRef& image);
    size_t pooledImageCount() const { return recycledImages_.size(); }

    // The pre-adjusted input for a name and values, made once per input and then served from the cache.
    OVImageRef imageByApplyingEffect(const std::string& name, const std::vector<double>& values = {});
    // A new pre-adjusted copy of the input (not cached); none without input. The values are not used.
    OVImageRef applyEffect(const std::string& name, const std::vector<double>& values = {});

private:
    OVImageRef image_;
    OVRect cropRect_;
    OVSize originalSize_;
    std::map<std::string, OVImageRef> cache_;
    std::unique_ptr<OVEVWBFilter> evFilter_;
    std::vector<OVImageRef> recycledImages_;
    CamData camData_;
    std::shared_ptr<OVMask> mask_;
    float whiteLevel_ = 65535.0f;
};

}  // namespace ov
