// Shared pixel helpers of the tone, colour and opacity effects: slider position, clamps, row splitting and the
// mapping from an output pixel to a plane of the whole picture (thumbnail planes, the layer mask).
//
// Every effect here reads ARGBFFFF images (four floats a pixel, A R G B, rows of bytesPerRow bytes), splits rows
// over TBB, and computes each output pixel from the input pixel at the same place only (plus read-only planes
// made before the first output row), so input and output may be one image.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// Qt (in the interface's files) defines "emit" as a macro, and TBB names a member function so.
#pragma push_macro("emit")
#undef emit
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#pragma pop_macro("emit")

#include "engine/OVImage.h"
#include "engine/OVRowPass.h"

namespace ov {

class OVPreprocessor;

namespace fx {

// Position of a -100..100 slider on 0..1 (0.5 at 0), in single precision: the start of every slider map.
inline float sliderPosition(float v) { return (v + 100.0f) * 0.005f; }

// Clamp to 0..1; NaN stays NaN.
inline float clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

// Row work over TBB; fn(y) for every row, waiting for all of them.
template <class Fn>
inline void forEachRow(size_t height, Fn&& fn) {
    tbb::parallel_for(tbb::blocked_range<size_t>(0, height), [&](const tbb::blocked_range<size_t>& r) {
        for (size_t y = r.begin(); y != r.end(); ++y) fn(y);
    });
}

// Row pointers of an ARGBFFFF image.
struct PixelRows {
    float* data = nullptr;
    size_t stride = 0;  // floats a row
    size_t width = 0, height = 0;

    explicit PixelRows(const OVImage& image)
        : data(image.data()),
          stride(size_t(image.bytesPerRow() / sizeof(float))),
          width(size_t(image.imageWidth())),
          height(size_t(image.imageHeight())) {}
    float* row(size_t y) const { return data + y * stride; }
};

// True when both images hold pixels of the same size; the effects do nothing otherwise.
bool sameSizeWithPixels(const OVImageRef& input, const OVImageRef& output);

// Copies the input pixels to the output when they are different images.
void copyPixels(const OVImageRef& input, const OVImageRef& output);
// copyPixels as a row pass (rows left as they are when input and output are one image); none when the sizes differ.
std::unique_ptr<OVRowPass> copyRowsPass(const OVImageRef& input, const OVImageRef& output);

// Where output pixel (x, y) of a W x H image (a crop of the whole picture, rows from the top, possibly scaled)
// lands in a plane of LW x LH samples covering the whole picture: the crop rectangle (origin at the bottom left)
// and the whole picture's size come from the preprocessor. Integer arithmetic with truncating division, in 64
// bits, and every index clamped into the plane. Without a preprocessor, or with an empty picture size or crop,
// the output is taken as the whole picture.
class PlaneMapping {
public:
    PlaneMapping(size_t width, size_t height, size_t planeWidth, size_t planeHeight,
                 const OVPreprocessor* preprocessor);
    PlaneMapping(size_t width, size_t height, size_t planeWidth, size_t planeHeight, int64_t cropX, int64_t cropY,
                 int64_t cropW, int64_t cropH, int64_t originalWidth, int64_t originalHeight);

    size_t column(size_t x) const { return columns_[x]; }
    size_t row(size_t y) const;
    // Offset of the plane row that output row y reads.
    size_t rowOffset(size_t y) const { return row(y) * planeWidth_; }
    // True when output column x reads plane column x (the full-size render of the whole picture).
    bool identityColumns() const { return identityColumns_; }

    // Calls fn(x0, n, samples) over the output row in chunks, samples[i] being the plane sample of output pixel
    // x0 + i: the plane row itself when the columns map one to one, else a gathered copy. Keeps the per-pixel
    // kernels on contiguous data.
    template <class T, class Fn>
    void forEachChunk(const T* planeRow, Fn&& fn) const {
        constexpr size_t kChunk = 256;
        T gathered[kChunk];
        for (size_t x0 = 0; x0 < width_; x0 += kChunk) {
            const size_t n = std::min(kChunk, width_ - x0);
            if (identityColumns_) {
                fn(x0, n, planeRow + x0);
                continue;
            }
            for (size_t i = 0; i < n; ++i) gathered[i] = planeRow[columns_[x0 + i]];
            fn(x0, n, static_cast<const T*>(gathered));
        }
    }

    // The crop geometry in effect after the fallbacks above.
    int64_t cropX = 0, cropY = 0, cropW = 0, cropH = 0, originalWidth = 0, originalHeight = 0;

private:
    void build();

    size_t width_, height_, planeWidth_, planeHeight_;
    std::vector<uint32_t> columns_;
    bool identityColumns_ = false;
};

// Truncated crop rectangle and picture size of a preprocessor (all zero without one).
void cropGeometry(const OVPreprocessor* preprocessor, int64_t* cropX, int64_t* cropY, int64_t* cropW, int64_t* cropH,
                  int64_t* originalWidth, int64_t* originalHeight);

// A plane of floats, 64-byte aligned; empty on allocation failure.
OVAlignedPtr<float> newPlane(size_t width, size_t height);

}  // namespace fx
}  // namespace ov
