// Detail enhancement over a cached gray pyramid.
#include "filters/detail.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_reduce.h>

#include "filters/edgescratch.h"
#include "filters/pyramid.h"
#include "foundation/OVLog.h"
#include "foundation/OVMathConstants.h"
#include "vimage/convert.h"

namespace {

// The pyramid of the last rebuild and the size it was made for. Touched only from the image-processing queue.
struct PyramidCache {
    // The cache owns these four planes, which splitColorImageToGrayDetails8 hands over and
    // release() returns with std::free.
    float* levels[4] = {nullptr, nullptr, nullptr, nullptr};
    int width = 0;
    int height = 0;

    // The size stays 0 x 0 until a build has succeeded, so a failed or released pyramid never
    // matches a real image.
    bool valid(int w, int h) const {
        return levels[0] && levels[1] && levels[2] && levels[3] && width == w && height == h;
    }
    void release() {
        // Works on a partly filled set too, since freeing null does nothing; nulling each pointer
        // makes a second release harmless.
        for (float*& p : levels) {
            std::free(p);
            p = nullptr;
        }
        width = height = 0;
    }
};
PyramidCache gPixelsDetails;

// Largest |upper - lower| over the plane, starting from -1.
float maxDifference(const float* upper, const float* lower, size_t n) {
    // Each chunk starts from -1, which is below any absolute difference, so the way the range is
    // split cannot change the maximum.
    return tbb::parallel_reduce(
        tbb::blocked_range<size_t>(0, n, 1 << 16), -1.0f,
        [&](const tbb::blocked_range<size_t>& r, float m) {
            for (size_t i = r.begin(); i < r.end(); ++i) m = std::max(m, std::fabs(upper[i] - lower[i]));
            return m;
        },
        [](float a, float b) { return std::max(a, b); });
}

inline int to8(float v) {
    // The conversion truncates instead of rounding: 0.5 becomes 127.5 and then 127. Limiting
    // afterwards catches channels that the chroma terms push outside 0..1.
    const int q = int(v * 255.0f);
    return q < 0 ? 0 : (q > 255 ? 255 : q);
}

}  // namespace

void ov::releaseDetailEnhancementPyramid() { gPixelsDetails.release(); }

void NWFX_DetailEnhancement(float* dst, const float* src, int width, int height, bool recompute, float strength1,
                            float threshold1, float small1, float strength2, float threshold2, float small2,
                            float strength3, float threshold3, float small3, float s, float r) {
    if (!dst || !src || width <= 0 || height <= 0) return;
    const size_t w = size_t(width), h = size_t(height), n = w * h;
    ov::edgescratch::Array<uint8_t> copy8(n * 4, true);
    if (!copy8) {
        ov::OVLog("NWFX_DetailEnhancement: cannot allocate the 8-bit copy of a %dx%d image; output is the input", width,
                  height);
        std::memcpy(dst, src, n * 16);
        return;
    }
    // Each row is described as w * 4 single samples, so one planar call converts all four
    // interleaved channels with the same 0..1 range. Row strides are 16 bytes per pixel for floats
    // and 4 for the 8-bit copy.
    const ov::vimage::Buffer in{const_cast<float*>(src), h, w * 4, w * 16};
    const ov::vimage::Buffer out{copy8.get(), h, w * 4, w * 4};
    if (const long err = ov::vimage::ConvertPlanarFtoPlanar8(&in, &out, 1.0f, 0.0f, ov::vimage::kNoFlags))
        ov::OVLog("NWFX_DetailEnhancement vImageConvert_PlanarFtoPlanar8 error %li", err);

    // Reuse the cache only when it holds a pyramid of this size; otherwise rebuild whatever the caller said.
    if (recompute || !gPixelsDetails.valid(width, height)) {
        // The old planes go first: the build stores new pointers in levels, and the old ones would
        // otherwise be lost.
        gPixelsDetails.release();
        // With s = 2 and r = 1 the spatial sigmas of levels 1 to 3 are 4, 6 and 16, and their
        // range sigmas are 0.1. A change of s or r takes effect only on a rebuild, because valid()
        // compares the size alone.
        const float spatial[4] = {1.0f, 2.0f * s, 3.0f * s, 8.0f * s};
        const float range[4] = {1.0f, 0.1f * r, 0.1f * r, 0.1f * r};
        if (!ov::splitColorImageToGrayDetails8(copy8.get(), gPixelsDetails.levels, spatial, range, 4, width, height,
                                               0)) {
            // Frees whatever planes a failed build left behind and keeps the cache invalid, so the
            // next call tries again.
            gPixelsDetails.release();
            ov::OVLog("NWFX_DetailEnhancement: the detail pyramid could not be built; output is the input");
            std::memcpy(dst, src, n * 16);
            return;
        }
        gPixelsDetails.width = width;
        gPixelsDetails.height = height;
    }
    const float* L0 = gPixelsDetails.levels[0];
    const float* L1 = gPixelsDetails.levels[1];
    const float* L2 = gPixelsDetails.levels[2];
    const float* L3 = gPixelsDetails.levels[3];
    // Thresholds are relative to the strongest difference of each band in the whole image: with M2
    // = 0.2 and threshold2 = 0.1, differences below 0.02 get the gain small2.
    const float M1 = maxDifference(L0, L1, n), M2 = maxDifference(L1, L2, n), M3 = maxDifference(L2, L3, n);
    // A strength of 0.25 is neutral, as 4 * 0.25 = 1.
    const float S1 = 4.0f * strength1, S2 = 4.0f * strength2, S3 = 4.0f * strength3;
    const uint8_t* px = copy8.get();

    // Rows can run in any order: each writes only its own pixels of dst and reads data that no
    // longer changes.
    tbb::parallel_for(tbb::blocked_range<size_t>(0, h), [&](const tbb::blocked_range<size_t>& rows) {
        for (size_t y = rows.begin(); y < rows.end(); ++y) {
            for (size_t i = y * w; i < (y + 1) * w; ++i) {
                const float R = float(px[i * 4 + 1]) * 0.00392156886f;
                const float G = float(px[i * 4 + 2]) * 0.00392156886f;
                const float B = float(px[i * 4 + 3]) * 0.00392156886f;
                const float Y = ov::OVLuma(R, G, B);
                // The weights of each chroma sum to zero, so a gray pixel has practically no
                // chroma and stays gray whatever happens to its luma.
                const float Cb = (-0.1687f * R - 0.3313f * G) + 0.5f * B;
                const float Cr = (0.5f * R - 0.4187f * G) - 0.0813f * B;
                // The three bands telescope to Y - L3, so with neutral strengths and gains of 1
                // the sum below gives back Y, up to rounding.
                const float d1 = Y - L1[i], d2 = L1[i] - L2[i], d3 = L2[i] - L3[i];
                // A level difference of 0 everywhere makes |d| / M not a number, and no small gain applies.
                const float g1 = threshold1 > std::fabs(d1) / M1 ? small1 : 1.0f;
                const float g2 = threshold2 > std::fabs(d2) / M2 ? small2 : 1.0f;
                const float g3 = threshold3 > std::fabs(d3) / M3 ? small3 : 1.0f;
                float Yn = L3[i] + (((d2 * g2) * S2 + (d1 * g1) * S1) + (d3 * g3) * S3);
                // The comparisons are ordered so that a NaN fails the first one and becomes 0
                // before it reaches the integer conversion in to8.
                Yn = Yn > 0.0f ? (Yn < 1.0f ? Yn : 1.0f) : 0.0f;
                float* o = dst + i * 4;
                o[0] = 1.0f;
                o[1] = float(to8(Yn + 1.402f * Cr)) / 255.0f;
                o[2] = float(to8((Yn - 0.34414f * Cb) - 0.71414f * Cr)) / 255.0f;
                o[3] = float(to8(Yn + 1.772f * Cb)) / 255.0f;
            }
        }
    });
}
