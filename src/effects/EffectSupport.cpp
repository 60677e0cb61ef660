// Shared pixel helpers of the tone, colour and opacity effects.
#include "effects/EffectSupport.h"

#include <cmath>
#include <cstring>

#include "engine/OVPreprocessor.h"

namespace ov::fx {

namespace {

// Truncation toward zero of a size or coordinate; anything not finite or beyond 2^31 counts as 0.
int64_t truncated(double v) {
    // The range test comes before the cast because converting NaN or a value too large for the
    // integer type is undefined.
    if (!std::isfinite(v) || std::fabs(v) >= 2147483648.0) return 0;
    return int64_t(v);
}

// Limits v to 0 .. count - 1. With a count of 0 the result is still 0, which is no valid index, so
// an empty plane must not be read through it.
int64_t clampIndex(int64_t v, size_t count) {
    if (v < 0) return 0;
    if (count == 0) return 0;
    return v >= int64_t(count) ? int64_t(count) - 1 : v;
}

}  // namespace

// Rows may be longer than width * 16 bytes, and the two strides may differ. One image passed as
// both arguments also passes.
bool sameSizeWithPixels(const OVImageRef& input, const OVImageRef& output) {
    return input && output && input->data() && output->data() && input->imageWidth() == output->imageWidth() &&
           input->imageHeight() == output->imageHeight() && input->bytesPerRow() >= input->imageWidth() * 16 &&
           output->bytesPerRow() >= output->imageWidth() * 16;
}

void copyPixels(const OVImageRef& input, const OVImageRef& output) {
    if (!sameSizeWithPixels(input, output) || input == output) return;
    const PixelRows in(*input), out(*output);
    // Copies row by row since the strides can differ; bytes past the last pixel of a row stay
    // untouched.
    forEachRow(in.height, [&](size_t y) { std::memcpy(out.row(y), in.row(y), in.width * 4 * sizeof(float)); });
}

std::unique_ptr<OVRowPass> copyRowsPass(const OVImageRef& input, const OVImageRef& output) {
    if (!sameSizeWithPixels(input, output)) return nullptr;
    // One image on both sides still yields a pass, whose rows do nothing, so that null keeps
    // meaning mismatched images.
    const bool same = input == output;
    // The lambda holds bare row pointers and no image reference, so both pixel buffers must
    // outlive the pass.
    return OVMakeRowPass([same, in = PixelRows(*input), out = PixelRows(*output)](size_t y) {
        if (!same) std::memcpy(out.row(y), in.row(y), in.width * 4 * sizeof(float));
    });
}

void cropGeometry(const OVPreprocessor* preprocessor, int64_t* cropX, int64_t* cropY, int64_t* cropW, int64_t* cropH,
                  int64_t* originalWidth, int64_t* originalHeight) {
    *cropX = *cropY = *cropW = *cropH = *originalWidth = *originalHeight = 0;
    if (!preprocessor) return;
    const OVRect crop = preprocessor->cropRect();
    const OVSize size = preprocessor->originalSize();
    *cropX = truncated(crop.minX());
    *cropY = truncated(crop.minY());
    *cropW = truncated(crop.size.width);
    *cropH = truncated(crop.size.height);
    *originalWidth = truncated(size.width);
    *originalHeight = truncated(size.height);
}

PlaneMapping::PlaneMapping(size_t width, size_t height, size_t planeWidth, size_t planeHeight,
                           const OVPreprocessor* preprocessor)
    : width_(width), height_(height), planeWidth_(planeWidth), planeHeight_(planeHeight) {
    cropGeometry(preprocessor, &cropX, &cropY, &cropW, &cropH, &originalWidth, &originalHeight);
    build();
}

PlaneMapping::PlaneMapping(size_t width, size_t height, size_t planeWidth, size_t planeHeight, int64_t cropX_,
                           int64_t cropY_, int64_t cropW_, int64_t cropH_, int64_t originalWidth_,
                           int64_t originalHeight_)
    : cropX(cropX_),
      cropY(cropY_),
      cropW(cropW_),
      cropH(cropH_),
      originalWidth(originalWidth_),
      originalHeight(originalHeight_),
      width_(width),
      height_(height),
      planeWidth_(planeWidth),
      planeHeight_(planeHeight) {
    build();
}

void PlaneMapping::build() {
    // An empty picture size or crop leaves the mapping undefined; the output is then the whole picture.
    if (originalWidth <= 0 || originalHeight <= 0 || cropW <= 0 || cropH <= 0) {
        // Zero sizes would make the divisions here and in row() fail. With crop and picture both
        // set to the output size, column x reads x * planeWidth / width.
        cropX = cropY = 0;
        cropW = originalWidth = int64_t(width_);
        cropH = originalHeight = int64_t(height_);
    }
    columns_.resize(width_);
    const int64_t w = std::max<int64_t>(1, int64_t(width_));
    identityColumns_ = planeWidth_ == width_;
    for (size_t x = 0; x < width_; ++x) {
        // Multiplies before dividing to keep precision. Width 100, crop 400 wide at 200, picture
        // 1000, plane 50: x = 10 gives 40 + 200 = 240, then 240 * 50 / 1000 = 12.
        const int64_t c = ((int64_t(x) * cropW) / w + cropX) * int64_t(planeWidth_) / originalWidth;
        columns_[x] = uint32_t(clampIndex(c, planeWidth_));
        // Equal widths are not enough, as a crop can shift or stretch the columns; one mismatch
        // clears the flag for good.
        identityColumns_ = identityColumns_ && columns_[x] == x;
    }
}

size_t PlaneMapping::row(size_t y) const {
    const int64_t h = std::max<int64_t>(1, int64_t(height_));
    // The crop's origin is at the bottom, so y is flipped, mapped like a column, and flipped back.
    // With the same numbers vertically, y = 0 gives 99, 596, 29, then row 49 - 29 = 20.
    const int64_t fromBottom = int64_t(height_) - 1 - int64_t(y);
    const int64_t r =
        int64_t(planeHeight_) - 1 - (((fromBottom * cropH) / h + cropY) * int64_t(planeHeight_)) / originalHeight;
    return size_t(clampIndex(r, planeHeight_));
}

OVAlignedPtr<float> newPlane(size_t width, size_t height) {
    size_t n = 0;
    // An overflowing product gives an empty plane, like a failed allocation, instead of a block
    // that is too small.
    if (!OVCheckedMul(width, height, &n)) return {};
    return OVAlignedAlloc<float>(n);
}

}  // namespace ov::fx
