// Small helpers shared by the pro-contrast, structure, details, micro-sharpness and vignette effects: parameter
// positions, the picture scale of a render, owned float planes and the checks every render starts with.
#pragma once
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <mutex>
#include <new>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "effects/EffectSupport.h"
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

// Writes mask rows y0 .. y1 - 1 (mask points at row y0) into the alternate image as a grey picture (1, m, m, m)
// when the image is w x h.
inline void fillMaskPicture(const OVImageRef& alternate, const float* mask, size_t w, size_t h, size_t y0, size_t y1) {
    if (!alternate || !alternate->data() || alternate->imageWidth() != w || alternate->imageHeight() != h) return;
    const fx::PixelRows rows(*alternate);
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
        for (float* b : all_) std::free(b);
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
        fx::forEachRow(height, [&](size_t y) {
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

// Clamp to 0..1 exactly as fx::clamp01 (NaN and -0 pass unchanged), in the form the compiler turns into min and
// max instructions instead of branches; for the per-pixel loops.
inline float unit(float v) { return std::min(std::max(v, 0.0f), 1.0f); }

// exp(-(k x)^2) with the product formed in double precision, narrowed, then squared and negated in single
// precision: the band weights of the tonal effects.
inline float bellWeight(double k, float x) {
    const float t = float(k * double(x));
    return std::exp(-(t * t));
}

constexpr double kE = 2.718281828459045;

}  // namespace ov::detailfx
