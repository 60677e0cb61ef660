// OVPreprocessor: input, scratch-image pool and the cache of pre-adjusted inputs.
#include "engine/OVPreprocessor.h"

#include <cstdio>
#include <cstring>

#include "engine/OVEngineSupport.h"
#include "engine/OVImage.h"

namespace ov {

const char* const OVPreprocessorGammaCorrection = "OVPreprocessorGammaCorrection";
const char* const OVPreprocessorBlur = "OVPreprocessorBlur";
const char* const OVPreprocessorSkinTone = "OVPreprocessorSkinTone";

OVPreprocessor::OVPreprocessor() { std::memset(&camData_, 0, sizeof camData_); }
OVPreprocessor::~OVPreprocessor() = default;

void OVPreprocessor::setImage(const OVImageRef& image, OVSize originalSize, OVRect cropRect, const CamData& camData) {
    resetCache();
    camData_ = camData;
    image_ = image;
    originalSize_ = originalSize;
    cropRect_ = cropRect;
}

void OVPreprocessor::resetCache() {
    cache_.clear();
    image_.reset();
    cropRect_ = OVRect();
    originalSize_ = OVSize();
    recycledImages_.clear();
}

OVEVWBFilter* OVPreprocessor::evFilter() {
    if (!evFilter_) evFilter_ = std::make_unique<OVEVWBFilter>();
    return evFilter_.get();
}

OVImageRef OVPreprocessor::makeDummyImage() {
    if (!recycledImages_.empty()) {
        OVImageRef img = std::move(recycledImages_.back());
        recycledImages_.pop_back();
        return img;
    }
    if (!image_) return nullptr;
    // Every pixel of a scratch image is overwritten by its user, so the input's pixels need not be copied.
    OVImageRef img = image_->copyNoData();
    if (!img || !img->makeEmptyData()) return nullptr;
    return img;
}

void OVPreprocessor::freeDummyImage(const OVImageRef& image) {
    if (!image || !image_) return;
    if (double(image->imageWidth()) == double(image_->imageWidth()) &&
        double(image->imageHeight()) == double(image_->imageHeight()))
        recycledImages_.push_back(image);
}

OVImageRef OVPreprocessor::imageByApplyingEffect(const std::string& name, const std::vector<double>& values) {
    // The name and each value are kept apart by a separator no name contains, so (1, 20.5) and (12, 0.5) differ.
    std::string key = name;
    for (double v : values) {
        char buf[40];
        std::snprintf(buf, sizeof buf, "\x1f%.17g", v);
        key += buf;
    }
    auto it = cache_.find(key);
    if (it != cache_.end()) return it->second;
    if (!image_) return nullptr;
    OVImageRef r;
    if (name == OVPreprocessorGammaCorrection && OVCamDataIsRaw(camData_)) {
        r = applyEffect(name, values);
    } else {
        // For every other case the pre-adjusted input is a plain copy of the input; effects never write into the
        // image they are given, so the input itself serves and no full-size copy is made.
        r = image_;
    }
    if (r) cache_[key] = r;
    return r;
}

OVImageRef OVPreprocessor::applyEffect(const std::string& name, const std::vector<double>& values) {
    if (!image_) return nullptr;
    OVImageRef c = OVEngineCopyImage(image_);
    if (!c) return nullptr;
    c->load();
    if (name == OVPreprocessorGammaCorrection && OVCamDataIsRaw(camData_)) {
        OVEVWBFilter* filter = evFilter();
        filter->setWhiteLevel(whiteLevel_);
        filter->filterRawImage(c, c, camData_.default_temperature, camData_.default_green, 1.0f);
    }
    return c;
}

}  // namespace ov
