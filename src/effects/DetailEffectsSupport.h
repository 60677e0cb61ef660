// Small helpers shared by the pro-contrast, structure, details, micro-sharpness and vignette effects: parameter
// positions, the picture scale of a render, owned float planes and the checks every render starts with.
#pragma once
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "effects/EffectPixels.h"
#include "engine/OVEffect.h"
#include "engine/OVImage.h"
#include "engine/OVPreprocessor.h"
#include "foundation/OVAlignedBuffer.h"

namespace ov::detailfx {

// Position of a parameter in the effect's list, or -1 when the effect does not hold it.
inline int parameterIndex(OVEffect& effect, const OVParameter* parameter) {
    const auto& list = effect.parameters();
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].get() == parameter) return int(i);
    return -1;
}

// Whether parameter i is away from its default; a NaN value counts as away.
inline bool isOffDefault(OVEffect& effect, size_t i) {
    const auto& list = effect.parameters();
    if (i >= list.size()) return false;
    return !(list[i]->value() == list[i]->defaultValue());
}

// z = whole picture width / crop width: how much larger distances are on the whole picture than on the crop the
// input shows. 1 without a preprocessor or with a crop that gives no finite positive ratio.
inline float pictureScale(const OVPreprocessor* preprocessor) {
    if (!preprocessor) return 1.0f;
    const double z = preprocessor->originalSize().width / preprocessor->cropRect().size.width;
    if (!std::isfinite(z) || !(z > 0.0)) return 1.0f;
    return float(z);
}

// Both images hold packed ARGBFFFF pixels of one size (what the filters take).
inline bool packedPair(const OVImageRef& input, const OVImageRef& output) {
    return fx::sameSizeWithPixels(input, output) && input->bytesPerRow() == input->imageWidth() * 16 &&
           output->bytesPerRow() == output->imageWidth() * 16;
}

// An image like the input (size, metadata) with fresh, unset pixels: the mask pictures of the alternate view.
inline OVImageRef newImageLike(const OVImageRef& input) {
    OVImageRef image = input ? input->copyNoData() : nullptr;
    if (image && !image->makeEmptyData()) image = nullptr;
    return image;
}

// Writes the mask plane into the alternate image as a grey picture (1, m, m, m) when the image has its size.
inline void fillMaskPicture(const OVImageRef& alternate, const float* mask, size_t w, size_t h) {
    if (!alternate || !alternate->data() || alternate->imageWidth() != w || alternate->imageHeight() != h) return;
    const fx::PixelRows rows(*alternate);
    fx::forEachRow(h, [&](size_t y) {
        float* row = rows.row(y);
        const float* m = mask + y * w;
        for (size_t x = 0; x < w; ++x) {
            row[4 * x] = 1.0f;
            row[4 * x + 1] = row[4 * x + 2] = row[4 * x + 3] = m[x];
        }
    });
}

// Float to int with truncation toward zero; NaN gives 0 and values beyond the int range the nearest end.
inline int64_t truncatedInt(double v, int64_t lo = std::numeric_limits<int32_t>::min(),
                            int64_t hi = std::numeric_limits<int32_t>::max()) {
    if (std::isnan(v)) return 0;
    if (v <= double(lo)) return lo;
    if (v >= double(hi)) return hi;
    return int64_t(v);
}

// A plane the pyramid filled (freed with std::free) or one of ours; reset() frees it.
struct MallocPlane {
    float* data = nullptr;
    MallocPlane() = default;
    explicit MallocPlane(float* p) : data(p) {}
    MallocPlane(const MallocPlane&) = delete;
    MallocPlane& operator=(const MallocPlane&) = delete;
    ~MallocPlane() { reset(); }
    void reset() {
        std::free(data);
        data = nullptr;
    }
    float* release() {
        float* p = data;
        data = nullptr;
        return p;
    }
};

// Luma of an ARGBFFFF pixel exactly as the grey detail pyramid forms its level 0, so a level can be recomputed
// from the pixels it came from instead of being kept.
inline float pyramidLuma(const float* p) { return (p[1] * 0.299f + p[2] * 0.587f) + p[3] * 0.114f; }

// exp(-(k x)^2) with the product formed in double precision, narrowed, then squared and negated in single
// precision: the band weights of the tonal effects.
inline float bellWeight(double k, float x) {
    const float t = float(k * double(x));
    return std::exp(-(t * t));
}

constexpr double kE = 2.718281828459045;

}  // namespace ov::detailfx
