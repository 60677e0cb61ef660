// Fixed-size row blocks that the compiler vectorises at -O2: a constant trip count that is a multiple of the
// vector width and locals that alias nothing need neither a scalar epilogue nor a run-time alias check.
#pragma once
#include <cstddef>

namespace ov::vimage::rowblocks {

constexpr size_t kBlock = 16;

// out[k] = start + the sum over t of weights[t] x rows[t][offset + k], for k in [0, count), added in tap order.
// Built for AVX2 and for the baseline, taken by the wide-lanes switch; neither contracts into fused multiply-adds, so both
// give identical results.
void weightedSum(float* out, const float* const* rows, const float* weights, size_t taps, size_t offset, size_t count,
                 float start = 0.0f);

// sums[k] += in[k] - outgoing[k]: one step of the running column sums of a box mean.
template <typename Sum, typename In>
inline void slide(Sum* sums, const In* in, const In* outgoing, size_t count) {
    size_t k0 = 0;
    for (; k0 + kBlock <= count; k0 += kBlock) {
        Sum d[kBlock];
        for (size_t k = 0; k < kBlock; ++k) d[k] = Sum(in[k0 + k]) - Sum(outgoing[k0 + k]);
        for (size_t k = 0; k < kBlock; ++k) sums[k0 + k] += d[k];
    }
    for (; k0 < count; ++k0) sums[k0] += Sum(in[k0]) - Sum(outgoing[k0]);
}

// sums[k] += times x in[k].
template <typename Sum, typename In>
inline void accumulate(Sum* sums, const In* in, Sum times, size_t count) {
    size_t k0 = 0;
    for (; k0 + kBlock <= count; k0 += kBlock) {
        Sum d[kBlock];
        for (size_t k = 0; k < kBlock; ++k) d[k] = times * Sum(in[k0 + k]);
        for (size_t k = 0; k < kBlock; ++k) sums[k0 + k] += d[k];
    }
    for (; k0 < count; ++k0) sums[k0] += times * Sum(in[k0]);
}

// out[k] = Out(in[k]).
template <typename Out, typename In>
inline void convert(Out* out, const In* in, size_t count) {
    size_t k0 = 0;
    for (; k0 + kBlock <= count; k0 += kBlock) {
        Out d[kBlock];
        for (size_t k = 0; k < kBlock; ++k) d[k] = Out(in[k0 + k]);
        for (size_t k = 0; k < kBlock; ++k) out[k0 + k] = d[k];
    }
    for (; k0 < count; ++k0) out[k0] = Out(in[k0]);
}

}  // namespace ov::vimage::rowblocks
