// The effects' shared helpers: slider positions, clamps and luma, row and band splitting with their scratch, the
// mapping from an output pixel to a plane of the whole picture (thumbnail planes, the layer mask), four-pixel lanes
// and the colour model, and the checks every render starts with.
//
// Every effect reads ARGBFFFF images (four floats a pixel, A R G B, rows of bytesPerRow bytes), splits rows over
// TBB, and computes each output pixel from the input pixel at the same place only (plus read-only planes made
// before the first output row, or band by band with their halos), so input and output may be one image.
#pragma once
#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

// Qt (in the interface's files) defines "emit" as a macro, and TBB names a member function so.
#pragma push_macro("emit")
#undef emit
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#pragma pop_macro("emit")

#include "engine/OVEffect.h"
#include "engine/OVImage.h"
#include "engine/OVPreprocessor.h"
#include "engine/OVRowPass.h"
#include "foundation/OVAlignedBuffer.h"
#include "foundation/OVMathConstants.h"

namespace ov {

class OVPreprocessor;

namespace fx {

// Position of a -100..100 slider on 0..1 (0.5 at 0), in single precision: the start of every slider map.
inline float sliderPosition(float v) { return (v + 100.0f) * 0.005f; }

// Clamp to 0..1; NaN and -0 pass unchanged. In the form the compiler turns into min and max instructions instead
// of branches, for the per-pixel loops.
inline float clamp01(float v) { return std::min(std::max(v, 0.0f), 1.0f); }

// The shared luma (foundation/OVMathConstants.h) under the names the effects use.
inline constexpr float kLumaR = kOVLumaR, kLumaG = kOVLumaG, kLumaB = kOVLumaB;
template <class T>
inline T luma(T r, T g, T b) {
    return OVLuma(r, g, b);
}
// The luma of an ARGBFFFF pixel.
inline float luma(const float* argb) { return luma(argb[1], argb[2], argb[3]); }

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

// z = the whole picture's width over the crop's width (double division, used in single precision): distances
// scale with it so that a zoomed preview looks like the export. 1 without a preprocessor or without a usable
// size, so that a stray crop never turns a radius into NaN or infinity.
inline float pictureScale(const OVPreprocessor* preprocessor) {
    if (!preprocessor) return 1.0f;
    const double z = preprocessor->originalSize().width / preprocessor->cropRect().size.width;
    return std::isfinite(z) && z > 0.0 ? float(z) : 1.0f;
}

// Truncated crop rectangle and picture size of a preprocessor (all zero without one).
void cropGeometry(const OVPreprocessor* preprocessor, int64_t* cropX, int64_t* cropY, int64_t* cropW, int64_t* cropH,
                  int64_t* originalWidth, int64_t* originalHeight);

// A plane of floats, 64-byte aligned; empty on allocation failure.
OVAlignedPtr<float> newPlane(size_t width, size_t height);

// ---- Four-pixel lanes and the colour model ---------------------------------------------------------------------

// Four lanes of floats (one SSE register) through GCC vector extensions. Each operation acts lane by lane with
// the IEEE rounding of the scalar operation, so a lane computes bit for bit what the scalar expression computes.
typedef float v4f __attribute__((vector_size(16)));
typedef int32_t v4i __attribute__((vector_size(16)));
typedef uint32_t v4u __attribute__((vector_size(16)));

// Clamp to 0..1 lane by lane; NaN stays NaN, as in the scalar clamp01.
inline v4f clamp01(v4f v) {
    const v4f zero = {0.0f, 0.0f, 0.0f, 0.0f}, one = {1.0f, 1.0f, 1.0f, 1.0f};
    const v4f upper = v > one ? one : v;
    return v < zero ? zero : upper;
}

// Luma and chroma of an RGB value, in single precision, summed left to right (T is float or v4f).
template <class T>
struct YCbCrOf {
    T y, cb, cr;
};
using YCbCr = YCbCrOf<float>;

template <class T>
inline YCbCrOf<T> toYCbCr(T r, T g, T b) {
    return {luma(r, g, b), -0.1687f * r - 0.3313f * g + 0.5f * b, 0.5f * r - 0.4187f * g - 0.0813f * b};
}

// R, G, B rebuilt from a new luma and the old chroma, each clamped to 0..1.
template <class T>
inline void fromYCbCr(T y, T cb, T cr, T* r, T* g, T* b) {
    *r = clamp01(y + 1.402f * cr);
    *g = clamp01(y - 0.34414f * cb - 0.71414f * cr);
    *b = clamp01(y + 1.772f * cb);
}

inline void fromYCbCr(float y, float cb, float cr, float* rgb) { fromYCbCr(y, cb, cr, rgb, rgb + 1, rgb + 2); }

// Four ARGBFFFF pixels split into lanes.
struct Quad {
    v4f a, r, g, b;
};

// Two-vector shuffles with constant lane lists (lanes 4..7 are the second vector's), as GCC and clang both
// take them: interleaving the low or high halves, and taking the first or second halves of both.
#define OV_SHUFFLE_LO(a, b) __builtin_shufflevector(a, b, 0, 4, 1, 5)
#define OV_SHUFFLE_HI(a, b) __builtin_shufflevector(a, b, 2, 6, 3, 7)
#define OV_SHUFFLE_FIRST(a, b) __builtin_shufflevector(a, b, 0, 1, 4, 5)
#define OV_SHUFFLE_SECOND(a, b) __builtin_shufflevector(a, b, 2, 3, 6, 7)

// The first `count` (1..4) pixels at p; the lanes past them read as 0.
inline Quad loadQuad(const float* p, size_t count = 4) {
    float buffer[16] = {};
    if (count < 4) {
        std::memcpy(buffer, p, count * 16);
        p = buffer;
    }
    v4f p0, p1, p2, p3;
    std::memcpy(&p0, p, 16);
    std::memcpy(&p1, p + 4, 16);
    std::memcpy(&p2, p + 8, 16);
    std::memcpy(&p3, p + 12, 16);
    const v4f ar01 = OV_SHUFFLE_LO(p0, p1), ar23 = OV_SHUFFLE_LO(p2, p3);
    const v4f gb01 = OV_SHUFFLE_HI(p0, p1), gb23 = OV_SHUFFLE_HI(p2, p3);
    return {OV_SHUFFLE_FIRST(ar01, ar23), OV_SHUFFLE_SECOND(ar01, ar23), OV_SHUFFLE_FIRST(gb01, gb23),
            OV_SHUFFLE_SECOND(gb01, gb23)};
}

// Writes the first `count` (1..4) pixels of q to p.
inline void storeQuad(float* p, const Quad& q, size_t count = 4) {
    const v4f ar01 = OV_SHUFFLE_LO(q.a, q.r), gb01 = OV_SHUFFLE_LO(q.g, q.b);
    const v4f ar23 = OV_SHUFFLE_HI(q.a, q.r), gb23 = OV_SHUFFLE_HI(q.g, q.b);
    const v4f px[4] = {OV_SHUFFLE_FIRST(ar01, gb01), OV_SHUFFLE_SECOND(ar01, gb01), OV_SHUFFLE_FIRST(ar23, gb23),
                       OV_SHUFFLE_SECOND(ar23, gb23)};
    std::memcpy(p, px, count * 16);
}

// The first `count` (1..4) floats of a plane at p; the lanes past them read as 0.
inline v4f loadPlane(const float* p, size_t count = 4) {
    v4f v = {0.0f, 0.0f, 0.0f, 0.0f};
    std::memcpy(&v, p, count * 4);
    return v;
}

// fn(x, count) for x = 0, 4, 8, ... below width, count being 4 except for the last, shorter group of a row.
template <class Fn>
inline void forEachQuad(size_t width, Fn&& fn) {
    size_t x = 0;
    for (; x + 4 <= width; x += 4) fn(x, size_t(4));
    if (x < width) fn(x, width - x);
}

// exp(x) lane by lane for x <= 0, to about one unit in the last place: x is split as n ln 2 + r (n the nearest
// integer to x / ln 2, ln 2 in two parts), exp(r) a degree-7 polynomial, times 2^n built from the exponent bits.
// Below -87.3 (where the result leaves the normal range) the result is that of -87.3, about 1e-38. NaN stays NaN.
inline v4f expNonPositive(v4f x) {
    const v4f lowest = {-87.3f, -87.3f, -87.3f, -87.3f};
    x = x < lowest ? lowest : x;
    const v4f shift = {12582912.0f, 12582912.0f, 12582912.0f, 12582912.0f};  // 1.5 x 2^23: rounds to an integer
    const v4f zero = {0.0f, 0.0f, 0.0f, 0.0f};
    v4f n = (x * 1.44269504088896341f + shift) - shift;
    n = n == n ? n : zero;  // NaN: any exponent will do, the polynomial is NaN
    const v4f r = (x - n * 0.693359375f) - n * -2.12194440e-4f;
    v4f p = 1.9875691500e-4f * r + 1.3981999507e-3f;
    p = p * r + 8.3334519073e-3f;
    p = p * r + 4.1665795894e-2f;
    p = p * r + 1.6666665459e-1f;
    p = p * r + 5.0000001201e-1f;
    p = p * (r * r) + r + 1.0f;
    const v4u bits = v4u(__builtin_convertvector(n, v4i) + 127) << 23;
    v4f scale;
    std::memcpy(&scale, &bits, 16);
    return p * scale;
}

// True when input and output hold packed pixels of one size that the int-sized filters can take: the image
// filters address rows as width * 4 floats, and their sizes are ints.
inline bool filterableImages(const OVImageRef& input, const OVImageRef& output) {
    if (!sameSizeWithPixels(input, output)) return false;
    const uint64_t w = input->imageWidth(), h = input->imageHeight();
    return w > 0 && h > 0 && w <= uint64_t(INT_MAX) && h <= uint64_t(INT_MAX) && input->bytesPerRow() == w * 16 &&
           output->bytesPerRow() == w * 16;
}

// ---- Parameters, images and bands -------------------------------------------------------------------------------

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

// Both images hold packed ARGBFFFF pixels of one size (what the filters take).
inline bool packedPair(const OVImageRef& input, const OVImageRef& output) {
    return sameSizeWithPixels(input, output) && input->bytesPerRow() == input->imageWidth() * 16 &&
           output->bytesPerRow() == output->imageWidth() * 16;
}

// An image like the input (size, metadata) with fresh, unset pixels: the mask pictures of the alternate view.
inline OVImageRef newImageLike(const OVImageRef& input) {
    OVImageRef image = input ? input->copyNoData() : nullptr;
    if (image && !image->makeEmptyData()) image = nullptr;
    return image;
}

// Writes mask rows y0 .. y1 - 1 (mask points at row y0) into the alternate image as a grey picture (1, m, m, m)
// when the image is w x h.
inline void fillMaskPicture(const OVImageRef& alternate, const float* mask, size_t w, size_t h, size_t y0, size_t y1) {
    if (!alternate || !alternate->data() || alternate->imageWidth() != w || alternate->imageHeight() != h) return;
    const PixelRows rows(*alternate);
    for (size_t y = y0; y < y1; ++y) {
        float* row = rows.row(y);
        const float* m = mask + (y - y0) * w;
        for (size_t x = 0; x < w; ++x) {
            row[4 * x] = 1.0f;
            row[4 * x + 1] = row[4 * x + 2] = row[4 * x + 3] = m[x];
        }
    }
}

// Rows of the bands that the local stages (edge masks, small blurs, the last pixel pass) work in, so that their
// planes stay small and in cache. Results do not depend on it; tests change it to check that.
inline std::atomic<size_t> bandRowsOverride{0};
// The most rows a band of any picture has: what a band's scratch is sized for.
inline size_t bandRows() {
    const size_t rows = bandRowsOverride.load(std::memory_order_relaxed);
    return rows ? rows : 64;
}
// Rows of the bands of a picture `height` rows tall: at most bandRows(), and as many bands as a whole number of
// rounds over the threads needs, so that no round leaves most threads idle (1118 rows on 8 threads: 24 bands of
// 47 rows instead of 18 of 64), but never fewer than 16 rows while bandRows() allows them.
inline size_t bandRows(size_t height) {
    const size_t most = bandRows();
    if (bandRowsOverride.load(std::memory_order_relaxed) != 0) return most;
    const size_t threads = size_t(std::max(1, tbb::this_task_arena::max_concurrency()));
    const size_t round = threads * most, bands = threads * std::max<size_t>(1, (height + round - 1) / round);
    return std::min(most, std::max<size_t>(16, (height + bands - 1) / bands));
}

// fn(y0, y1) for consecutive bands of bandRows(height) rows covering [0, height), bands in parallel. A thread
// waiting inside one band (for the filters' own parallel loops) does not start another, so no more bands are
// open at once than there are threads, which bounds their scratch.
template <class Fn>
inline void forEachBand(size_t height, Fn&& fn) {
    const size_t rows = bandRows(height), count = (height + rows - 1) / rows;
    tbb::parallel_for(tbb::blocked_range<size_t>(0, count, 1), [&](const tbb::blocked_range<size_t>& r) {
        for (size_t b = r.begin(); b != r.end(); ++b)
            tbb::this_task_arena::isolate([&] { fn(b * rows, std::min(height, (b + 1) * rows)); });
    });
}

// Scratch blocks for band passes: a band takes a block of `floats` floats for its run and gives it back, and
// blocks are reused by later bands (a thread waiting inside one band may run another band, so a block belongs to
// a band, never to a thread). Blocks come from the heap, whose policy keeps them for the next preview render
// and maps them directly inside a full-size render, so an export's bands give their memory back when it ends.
class BandScratch {
public:
    explicit BandScratch(size_t floats) : bytes_(std::max<size_t>(floats, 1) * sizeof(float)) {}
    BandScratch(const BandScratch&) = delete;
    BandScratch& operator=(const BandScratch&) = delete;
    ~BandScratch() {
        for (float* b : all_) OVAlignedFreeBytes(b);
    }

    // A block held for one band; empty when no memory could be had.
    class Lease {
    public:
        Lease(BandScratch& owner, float* block) : owner_(owner), block_(block) {}
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        ~Lease() {
            if (block_) owner_.giveBack(block_);
        }
        float* get() const { return block_; }

    private:
        BandScratch& owner_;
        float* block_;
    };
    Lease take() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!free_.empty()) {
                float* b = free_.back();
                free_.pop_back();
                return Lease(*this, b);
            }
        }
        void* p = OVAlignedAllocBytes(bytes_);
        if (!p) return Lease(*this, nullptr);
        std::lock_guard<std::mutex> lock(mutex_);
        all_.push_back(static_cast<float*>(p));
        return Lease(*this, static_cast<float*>(p));
    }

private:
    void giveBack(float* block) {
        std::lock_guard<std::mutex> lock(mutex_);
        free_.push_back(block);
    }
    size_t bytes_;
    std::mutex mutex_;
    std::vector<float*> all_, free_;
};

// A plane that a pass needs band by band, with `halo` rows beyond each band. When the same pass overwrites the
// image the plane is computed from (working in place), the rows that some band needs from outside its own are
// computed up front, before any band writes; otherwise, and for a band's own rows, rows are computed when the
// band runs. row(y, dst) computes plane row y (width floats) from the image as it was.
class BandHalos {
public:
    using RowFn = std::function<void(size_t y, float* dst)>;
    BandHalos(size_t width, size_t height, size_t halo, bool inPlace, RowFn row)
        : w_(width), h_(height), halo_(halo), row_(row) {
        if (!inPlace) return;
        const size_t rows = bandRows(height);  // the bands forEachBand makes
        slot_.assign(height, SIZE_MAX);
        size_t count = 0;
        for (size_t y0 = 0; y0 < height; y0 += rows) {
            const size_t y1 = std::min(height, y0 + rows);
            for (size_t y = y0 > halo ? y0 - halo : 0; y < y0; ++y)
                if (slot_[y] == SIZE_MAX) slot_[y] = count++;
            for (size_t y = y1; y < std::min(height, y1 + halo); ++y)
                if (slot_[y] == SIZE_MAX) slot_[y] = count++;
        }
        // Not cleared: every slot is written below before any band reads it.
        saved_ = OVAlignedAlloc<float>(count * width);
        if (!saved_) throw std::bad_alloc();
        forEachRow(height, [&](size_t y) {
            if (slot_[y] != SIZE_MAX) row_(y, saved_.get() + slot_[y] * w_);
        });
    }
    // The band's rows with their halo, clamped to the image: [first(y0), last(y1)).
    size_t first(size_t y0) const { return y0 > halo_ ? y0 - halo_ : 0; }
    size_t last(size_t y1) const { return std::min(h_, y1 + halo_); }
    // Fills dst with plane rows first(y0) .. last(y1) - 1 for the band [y0, y1).
    void fill(size_t y0, size_t y1, float* dst) const {
        for (size_t y = first(y0); y < last(y1); ++y) {
            float* d = dst + (y - first(y0)) * w_;
            if ((y >= y0 && y < y1) || slot_.empty()) row_(y, d);
            else std::copy_n(saved_.get() + slot_[y] * w_, w_, d);
        }
    }

private:
    size_t w_, h_, halo_;
    RowFn row_;
    std::vector<size_t> slot_;
    OVAlignedPtr<float> saved_;
};

// Float to int with truncation toward zero; NaN gives 0 and values beyond the int range the nearest end.
inline int64_t truncatedInt(double v, int64_t lo = std::numeric_limits<int32_t>::min(),
                            int64_t hi = std::numeric_limits<int32_t>::max()) {
    if (std::isnan(v)) return 0;
    if (v <= double(lo)) return lo;
    if (v >= double(hi)) return hi;
    return int64_t(v);
}

// A plane the pyramid filled or one of ours (malloc blocks); reset() frees it through the block pool.
struct MallocPlane {
    float* data = nullptr;
    MallocPlane() = default;
    explicit MallocPlane(float* p) : data(p) {}
    MallocPlane(const MallocPlane&) = delete;
    MallocPlane& operator=(const MallocPlane&) = delete;
    ~MallocPlane() { reset(); }
    void reset() {
        OVAlignedFreeBytes(data);
        data = nullptr;
    }
    float* release() {
        float* p = data;
        data = nullptr;
        return p;
    }
};

// exp(-(k x)^2) with the product formed in double precision, narrowed, then squared and negated in single
// precision: the band weights of the tonal effects.
inline float bellWeight(double k, float x) {
    const float t = float(k * double(x));
    return std::exp(-(t * t));
}

}  // namespace fx
}  // namespace ov
