// Fixed-size row blocks that the compiler vectorises at -O2 (the weighted sum, built for both lane widths).
#include "vimage/rowblocks.h"
#include "foundation/OVWideLanes.h"

namespace ov::vimage::rowblocks {

__attribute__((always_inline)) inline void weightedSumLanes(float* out, const float* const* rows, const float* weights,
                                                            size_t taps, size_t offset, size_t count, float start) {
    // 32 lanes: enough independent accumulator chains to hide the add latency with 8-lane vectors too.
    constexpr size_t kLanes = 32;
    size_t k0 = 0;
    for (; k0 + kLanes <= count; k0 += kLanes) {
        // Fully unrolled, so that the accumulators stay in registers across the taps.
        float acc[kLanes];
#pragma GCC unroll 32
        for (size_t k = 0; k < kLanes; ++k) acc[k] = start;
        for (size_t t = 0; t < taps; ++t) {
            const float w = weights[t];
            const float* in = rows[t] + offset + k0;
#pragma GCC unroll 32
            for (size_t k = 0; k < kLanes; ++k) acc[k] += w * in[k];
        }
#pragma GCC unroll 32
        for (size_t k = 0; k < kLanes; ++k) out[k0 + k] = acc[k];
    }
    for (; k0 < count; ++k0) {
        float acc = start;
        for (size_t t = 0; t < taps; ++t) acc += weights[t] * rows[t][offset + k0];
        out[k0] = acc;
    }
}

OV_WIDE_AND_NARROW(weightedSum,
                   (float* out, const float* const* rows, const float* weights, size_t taps, size_t offset,
                    size_t count, float start),
                   (out, rows, weights, taps, offset, count, start))

}  // namespace ov::vimage::rowblocks
