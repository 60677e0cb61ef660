// Histograms of PlanarF and Planar8 images: row bands counted in private histograms, then summed.
#include "vimage/histogram.h"

#include <algorithm>
#include <vector>

#include <tbb/combinable.h>

namespace ov::vimage {
namespace {

// Below this many pixels the work is counted on the calling thread: the private histograms would cost more
// than they save.
constexpr size_t kParallelPixels = size_t(1) << 16;

// The callback must add the pixels of rows [y0, y1) to the counters it is given and never reset
// them, since one histogram can receive several bands.
template <typename CountRows>
void countInBands(const Buffer& src, unsigned long* histogram, unsigned entries, Flags flags, CountRows count) {
    // Clearing precedes the empty-image return, so an empty image yields all zeros, and the sums
    // below start from zero.
    std::fill(histogram, histogram + entries, 0ul);
    if (src.width == 0 || src.height == 0) return;
    // A 256 x 256 image has exactly 65536 pixels and already takes the banded path.
    if ((flags & kDoNotTile) || src.width * src.height < kParallelPixels) {
        count(size_t(0), src.height, histogram);
        return;
    }
    // Each thread's vector is created zero-filled on its first local() call, so bands increment
    // without locks or atomics.
    tbb::combinable<std::vector<unsigned long>> partial([entries] { return std::vector<unsigned long>(entries); });
    forEachRowBand(src.height, flags, [&](size_t y0, size_t y1) { count(y0, y1, partial.local().data()); });
    partial.combine_each([&](const std::vector<unsigned long>& h) {
        // Integer addition makes the totals independent of how the rows were split.
        for (unsigned b = 0; b < entries; ++b) histogram[b] += h[b];
    });
}

}  // namespace

Error HistogramCalculation_PlanarF(const Buffer* src, unsigned long* histogram, unsigned int histogram_entries,
                                   float minVal, float maxVal, Flags flags) {
    if (Error e = checkBuffer(src, sizeof(float))) return e;
    if (!histogram) return kNullPointerArgument;
    // The negated comparison also rejects NaN bounds.
    if (histogram_entries == 0 || !(maxVal > minVal)) return kInvalidParameter;
    // With 10 entries over [-1, 4] the scale is 2, so 0.5 gives t = 3 and lands in bin 3.
    const float scale = float(histogram_entries) / (maxVal - minVal);
    const Buffer& s = *src;
    countInBands(s, histogram, histogram_entries, flags, [&](size_t y0, size_t y1, unsigned long* h) {
        for (size_t y = y0; y < y1; ++y) {
            const float* row = rowPtr<const float>(s, y);
            for (size_t x = 0; x < s.width; ++x) ++h[HistogramBinPlanarF(row[x], scale, minVal, histogram_entries)];
        }
    });
    return kNoError;
}

Error HistogramCalculation_Planar8(const Buffer* src, unsigned long* histogram, Flags flags) {
    if (Error e = checkBuffer(src, 1)) return e;
    if (!histogram) return kNullPointerArgument;
    const Buffer& s = *src;
    // 256 counters cover every byte value, so a pixel indexes them directly without a range check.
    countInBands(s, histogram, 256, flags, [&](size_t y0, size_t y1, unsigned long* h) {
        for (size_t y = y0; y < y1; ++y) {
            const uint8_t* row = rowPtr<const uint8_t>(s, y);
            for (size_t x = 0; x < s.width; ++x) ++h[row[x]];
        }
    });
    return kNoError;
}

}  // namespace ov::vimage
