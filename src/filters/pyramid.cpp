// Gray detail pyramid: the luma level and the smoothed levels above it.
#include "filters/pyramid.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "filters/bilateral_grid.h"
#include "filters/edgescratch.h"
#include "filters/truncated_kernel.h"
#include "foundation/OVAlignedBuffer.h"
#include "foundation/OVLog.h"
#include "foundation/OVMathConstants.h"

namespace {

// A size whose pixel or byte count overflows size_t fails OVCheckedMul and leaves p null, so it
// takes the same logged path as a failed acquisition. Callers must test for null; the plane still
// has to be filled.
float* newPlane(const char* name, uint64_t width, uint64_t height) {
    size_t count = 0, bytes = 0;
    float* p = nullptr;
    if (ov::OVCheckedMul(size_t(width), size_t(height), &count) && ov::OVCheckedMul(count, sizeof(float), &bytes))
        p = static_cast<float*>(ov::edgescratch::acquireForCaller(bytes));
    if (!p)
        ov::OVLog("%s: cannot allocate a %llux%llu level plane", name, (unsigned long long)width,
                  (unsigned long long)height);
    return p;
}

// luma receives a pointer to lane A of a pixel, so p[1] to p[3] are R, G and B. With width 100,
// pixel (3, 2) is read from element 812 and written to plane[203]. Tasks write disjoint rows, so
// no lock is needed.
template <typename Pixel, typename Luma>
void fillLuma(float* plane, const Pixel* src, uint64_t width, uint64_t height, Luma luma) {
    tbb::parallel_for(tbb::blocked_range<uint64_t>(0, height), [&](const tbb::blocked_range<uint64_t>& r) {
        for (uint64_t y = r.begin(); y < r.end(); ++y) {
            const Pixel* s = src + y * width * 4;
            float* d = plane + y * width;
            for (uint64_t x = 0; x < width; ++x) d[x] = luma(s + x * 4);
        }
    });
}

// Makes level k from level k - 1; false (logged) when the filter could not filter, leaving an unfiltered copy.
bool smoothLevel(const char* name, const float* below, float* level, uint64_t width, uint64_t height,
                 float spatial_sigma, float range_sigma, int use_grid) {
    bool done;
    // The grid filter takes int dimensions, and the casts below would change a larger value, so
    // such a level becomes a plain copy and counts as not smoothed.
    if (use_grid && (width > uint64_t(INT_MAX) || height > uint64_t(INT_MAX))) {
        std::memcpy(level, below, size_t(width) * size_t(height) * sizeof(float));
        done = false;
    } else if (use_grid) {
        done = ov::bilateralGridGray(below, level, int(width), int(height), spatial_sigma, range_sigma);
    } else {
        done = ov::truncatedKernelBilateralGray(below, level, width, height, spatial_sigma, range_sigma);
    }
    if (!done) ov::OVLog("%s: a level could not be smoothed and is a copy of the level below", name);
    return done;
}

}  // namespace

void split_color_image_to_gray_details_f(const float* src, float** levels, const float* spatial_sigmas,
                                         const float* range_sigmas, uint64_t level_count, uint64_t width,
                                         uint64_t height, int use_grid) {
    static const char* kName = "split_color_image_to_gray_details_f";
    if (level_count == 0 || !levels || !src || width == 0 || height == 0) return;
    if (!levels[0]) {
        float* plane = newPlane(kName, width, height);
        if (!plane) return;
        fillLuma(plane, src, width, height, [](const float* p) { return ov::OVLuma(p[1], p[2], p[3]); });
        levels[0] = plane;
    }
    // Each round needs levels[k - 1] to be non-null. That holds because level 0 was given or made
    // above, and a failed allocation returns before any higher level is tried.
    for (uint64_t k = 1; k < level_count; ++k) {
        if (levels[k]) continue;
        float* plane = newPlane(kName, width, height);
        if (!plane) return;
        // The result is dropped because this entry point returns nothing; even an unsmoothed copy
        // is stored, so the next level has its input.
        smoothLevel(kName, levels[k - 1], plane, width, height, spatial_sigmas[k], range_sigmas[k], use_grid);
        levels[k] = plane;
    }
}

bool ov::splitColorImageToGrayDetails8(const uint8_t* src, float** levels, const float* spatial_sigmas,
                                       const float* range_sigmas, int level_count, int width, int height,
                                       int use_grid) {
    static const char* kName = "split_color_image_to_gray_details";
    if (level_count < 1 || !levels || !src || width <= 0 || height <= 0) return true;
    // The product is taken in 64 bits, where two ints cannot overflow: 46340 x 46340 passes, 46341
    // x 46341 (2147488281) is refused before anything is allocated.
    if (int64_t(width) * int64_t(height) > int64_t(INT_MAX)) {
        OVLog("%s: %dx%d pixels are more than the 8-bit pyramid handles", kName, width, height);
        return false;
    }
    const uint64_t w = uint64_t(width), h = uint64_t(height);
    if (!levels[0]) {
        float* plane = newPlane(kName, w, h);
        if (!plane) return false;
        fillLuma(plane, src, w, h,
                 [](const uint8_t* p) { return ov::OVLuma(float(p[1]), float(p[2]), float(p[3])) * 0.00392156886f; });
        levels[0] = plane;
    }
    bool ok = true;
    for (int k = 1; k < level_count; ++k) {
        // Only a missing plane is allocated, but smoothing runs either way and overwrites a plane
        // the caller supplied. For a new image the caller must therefore null levels[0], or the
        // upper levels are rebuilt from the old luma.
        if (!levels[k]) {
            levels[k] = newPlane(kName, w, h);
            if (!levels[k]) return false;
        }
        // With &= the call runs even after an earlier level failed; a short-circuiting && would
        // leave the later planes unfilled.
        ok &= smoothLevel(kName, levels[k - 1], levels[k], w, h, spatial_sigmas[k], range_sigmas[k], use_grid);
    }
    return ok;
}

// Drops the success flag, so callers of this form learn of a failure only from the log or from a
// level left null.
void split_color_image_to_gray_details(const uint8_t* src, float** levels, const float* spatial_sigmas,
                                       const float* range_sigmas, int level_count, int width, int height,
                                       int use_grid) {
    ov::splitColorImageToGrayDetails8(src, levels, spatial_sigmas, range_sigmas, level_count, width, height, use_grid);
}
