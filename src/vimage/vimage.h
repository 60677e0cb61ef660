// The image operations the filters and the engine call: buffers, layouts, flags, error codes and shared rules.
//
// Layouts (all rows start at data + y * rowBytes; rowBytes may exceed the packed row size):
//   ARGBFFFF  four floats a pixel in the order A, R, G, B
//   PlanarF   one float a pixel
//   ARGB8888  four bytes a pixel in the order A, R, G, B
//   Planar8   one byte a pixel
//
// Shared rules (a function's own comment only says what differs):
// - Regions: dest's width and height are the region computed. For the convolutions, dest pixel (x, y) is
//   centred on src pixel (x + srcOffsetToROI_X, y + srcOffsetToROI_Y); the region must lie inside src, else
//   kRoiLargerThanInputBuffer. Conversions and channel writes need src and dest of equal width and height.
// - Edges: convolutions need kEdgeExtend and no other edge mode: a tap outside src reads the nearest src pixel
//   (row and column clamped separately). Other edge modes answer kInvalidEdgeStyle.
// - Kernels are applied as written, not mirrored: kernel[i * kernel_width + j] weighs the src pixel
//   (dy, dx) = (i - kernel_height / 2, j - kernel_width / 2) from the centre. Kernel sides must be odd.
// - Float convolutions sum in single precision, starting from the bias (0 without one) and adding the products
//   in row-major kernel order, each lane on its own.
// - 8-bit box and tent: exact integer weighted sum, divided by the integer total weight with round-half-up,
//   i.e. (sum + total / 2) / total. The tent of side 2r + 1 weighs offset d by r + 1 - |d| along each axis.
// - dest may be src only where a function's comment says so (only the channel overwrite); otherwise a dest
//   whose data pointer equals src's answers kInvalidParameter, and other overlaps are not allowed.
// - Threading: rows are split over TBB unless kDoNotTile is set, which runs on the calling thread. Each row's
//   arithmetic does not depend on the split, so the results are identical either way.
// - Bad arguments are answered with an error code and dest untouched: null data or kernel pointers
//   (kNullPointerArgument), a rowBytes below the packed row (kInvalidParameter), size mismatches
//   (kBufferSizeMismatch), even or zero kernel sides or sides above kMaxKernelSide (kInvalidKernelSize; this
//   keeps the 8-bit weighted sums inside 64 bits). An empty dest region is a no-op.
//   Scratch memory that cannot be had answers kMemoryAllocationError. Temporary buffer arguments are accepted
//   for argument compatibility and ignored: each call allocates its own scratch.
#pragma once
#include <cstddef>
#include <cstdint>

// Qt (in the interface's files) defines "emit" as a macro, and TBB names a member function so.
#pragma push_macro("emit")
#undef emit
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#pragma pop_macro("emit")

namespace ov::vimage {

struct Buffer {
    void* data = nullptr;
    size_t height = 0;
    size_t width = 0;
    size_t rowBytes = 0;
};

using Error = long;
enum : Error {
    kNoError = 0,
    kRoiLargerThanInputBuffer = -1,
    kInvalidKernelSize = -2,
    kInvalidEdgeStyle = -3,
    kInvalidOffset = -4,
    kMemoryAllocationError = -5,
    kNullPointerArgument = -6,
    kInvalidParameter = -7,
    kBufferSizeMismatch = -8,
    kUnknownFlagsBit = -9,
};

using Flags = uint32_t;
enum : Flags {
    kNoFlags = 0,
    kLeaveAlphaUnchanged = 1u << 0,
    kCopyInPlace = 1u << 1,
    kBackgroundColorFill = 1u << 2,
    kEdgeExtend = 1u << 3,
    kDoNotTile = 1u << 4,
    kHighQualityResampling = 1u << 5,
    kTruncateKernel = 1u << 6,
};

constexpr uint32_t kMaxKernelSide = 32767;

// Channel bits of copy masks for ARGB8888: A is the first byte of a pixel.
enum : uint8_t { kChannelA = 8, kChannelR = 4, kChannelG = 2, kChannelB = 1 };

template <typename T>
inline T* rowPtr(const Buffer& b, size_t y) {
    return reinterpret_cast<T*>(static_cast<uint8_t*>(b.data) + y * b.rowBytes);
}

// Runs fn(y0, y1) over [0, rows) in bands on TBB, or once on the calling thread with kDoNotTile. Bands are not
// split below minRows rows (running sums pay a start-up per band).
template <typename Fn>
inline void forEachRowBand(size_t rows, Flags flags, Fn&& fn, size_t minRows = 1) {
    if (rows == 0) return;
    if ((flags & kDoNotTile) || rows == 1) {
        fn(size_t(0), rows);
        return;
    }
    tbb::parallel_for(tbb::blocked_range<size_t>(0, rows, minRows),
                      [&](const tbb::blocked_range<size_t>& r) { fn(r.begin(), r.end()); });
}

// Checks data and rowBytes of a buffer holding pixels of pixelBytes bytes.
inline Error checkBuffer(const Buffer* b, size_t pixelBytes) {
    if (!b) return kNullPointerArgument;
    if (b->width == 0 || b->height == 0) return kNoError;
    if (!b->data) return kNullPointerArgument;
    if (b->width > SIZE_MAX / pixelBytes || b->rowBytes < b->width * pixelBytes) return kInvalidParameter;
    return kNoError;
}

}  // namespace ov::vimage
