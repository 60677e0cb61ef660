// Gaussian blurs of ARGBFFFF images and PlanarF planes, the edge masks built on them, and a second-difference
// edge filter.
#include "filters/blur.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "filters/exposure.h"
#include "foundation/OVAlignedBuffer.h"
#include "foundation/OVLog.h"
#include "vimage/convolve.h"

const float kernelTable[18] = {
    3, 0, -3, 10, 0, -10, 3, 0, -3,  // horizontal gradient
    3, 10, 3, 0, 0, 0, -3, -10, -3,  // vertical gradient
};

namespace {

constexpr float kMaxSigma = 16777216.0f;

// Taps of one output position after folding: taps that the edge clamp sends to the first or last sample are
// merged into one weight each, so a kernel far wider than the image costs no more than the image is wide.
struct FoldedTaps {
    float lowWeight = 0, highWeight = 0;  // weights of sample 0 and sample len - 1 (when hasLow / hasHigh)
    bool hasLow = false, hasHigh = false;
    long first = 0, last = -1;  // kernel taps j in [first, last] read sample pos + j - n directly
};

FoldedTaps foldTaps(const std::vector<float>& w, long n, long pos, long len) {
    FoldedTaps f;
    const long s = long(w.size());
    f.first = std::max(0L, n - pos);
    f.last = std::min(s - 1, len - 1 - pos + n);
    // A tap reading exactly sample 0 or len - 1 stays a direct tap; only taps beyond the edge are folded.
    for (long j = 0; j < std::min(f.first, s); ++j) f.lowWeight += w[j];
    for (long j = std::max(f.last + 1, 0L); j < s; ++j) f.highWeight += w[j];
    f.hasLow = f.first > 0;
    f.hasHigh = f.last < s - 1;
    return f;
}

// The normalised one-dimensional kernel. The two-dimensional weight exp(-(e d / sigma)^2) with
// d^2 = di^2 + dj^2 is the product of exp(-(e di / sigma)^2) and exp(-(e dj / sigma)^2), so the normalised
// square kernel is the outer product of this one, to float rounding.
std::vector<float> gaussianWeights(float sigma) {
    const int n = int(std::ceil(sigma));
    const int s = n >= 1 ? 2 * n + 1 : 3;
    std::vector<float> w(static_cast<size_t>(s));
    float sum = 0.0f;
    for (int i = 0; i < s; ++i) {
        const float d = std::fabs(float(i) + 0.5f - float(s) / 2.0f);
        const float t = float(double(d / sigma) * 2.718281828459045);
        w[size_t(i)] = std::exp(-(t * t));
        sum += w[size_t(i)];
    }
    for (float& v : w) v /= sum;
    return w;
}

// Separable Gaussian, fused per output row: the vertical pass writes one row of L-lane pixels into a scratch
// row, the horizontal pass reads it into dst. Loops run over contiguous lanes in chunks that stay in L1.
template <int L>
void gaussianSeparable(float* dst, const float* src, size_t w, size_t h, const std::vector<float>& weights) {
    const long s = long(weights.size()), n = s / 2;
    const size_t rowLen = w * L;
    constexpr size_t kChunk = 1024;
    // Horizontal: columns [n, w - n) read every tap directly; the others fold their clamped taps.
    const size_t innerBegin = std::min(size_t(n), w), innerEnd = w > size_t(2 * n) ? w - size_t(n) : innerBegin;
    std::vector<FoldedTaps> edgeTaps(w);
    for (size_t x = 0; x < w; ++x)
        if (x < innerBegin || x >= innerEnd) edgeTaps[x] = foldTaps(weights, n, long(x), long(w));

    tbb::parallel_for(tbb::blocked_range<size_t>(0, h), [&](const tbb::blocked_range<size_t>& range) {
        std::vector<float> row(rowLen);
        std::vector<const float*> tapRows;
        std::vector<float> tapWeights;
        alignas(64) float acc[kChunk];
        for (size_t y = range.begin(); y < range.end(); ++y) {
            // Vertical taps of this row, clamped rows folded.
            const FoldedTaps v = foldTaps(weights, n, long(y), long(h));
            tapRows.clear();
            tapWeights.clear();
            if (v.hasLow) tapRows.push_back(src), tapWeights.push_back(v.lowWeight);
            for (long i = v.first; i <= v.last; ++i)
                tapRows.push_back(src + size_t(long(y) + i - n) * rowLen), tapWeights.push_back(weights[size_t(i)]);
            if (v.hasHigh) tapRows.push_back(src + (h - 1) * rowLen), tapWeights.push_back(v.highWeight);
            for (size_t k0 = 0; k0 < rowLen; k0 += kChunk) {
                const size_t m = std::min(kChunk, rowLen - k0);
                std::fill(acc, acc + m, 0.0f);
                for (size_t t = 0; t < tapRows.size(); ++t) {
                    const float wt = tapWeights[t];
                    const float* in = tapRows[t] + k0;
                    for (size_t k = 0; k < m; ++k) acc[k] += wt * in[k];
                }
                std::memcpy(row.data() + k0, acc, m * sizeof(float));
            }

            float* out = dst + y * rowLen;
            const size_t innerLo = innerBegin * L, innerHi = innerEnd * L;
            for (size_t k0 = innerLo; k0 < innerHi; k0 += kChunk) {
                const size_t m = std::min(kChunk, innerHi - k0);
                std::fill(acc, acc + m, 0.0f);
                for (long j = 0; j < s; ++j) {
                    const float wt = weights[size_t(j)];
                    const float* in = row.data() + ptrdiff_t(k0) + (j - n) * L;  // k0 >= n L keeps this inside the row
                    for (size_t k = 0; k < m; ++k) acc[k] += wt * in[k];
                }
                std::memcpy(out + k0, acc, m * sizeof(float));
            }
            for (size_t x = 0; x < w; ++x) {
                if (x == innerBegin && innerEnd > innerBegin) x = innerEnd;
                if (x >= w) break;
                const FoldedTaps& f = edgeTaps[x];
                for (int c = 0; c < L; ++c) {
                    float sum = 0.0f;
                    if (f.hasLow) sum += f.lowWeight * row[size_t(c)];
                    for (long j = f.first; j <= f.last; ++j)
                        sum += weights[size_t(j)] * row[size_t(long(x) + j - n) * L + size_t(c)];
                    if (f.hasHigh) sum += f.highWeight * row[(w - 1) * L + size_t(c)];
                    out[x * L + size_t(c)] = sum;
                }
            }
        }
    });
}

bool acceptSigma(float sigma, const char* function, std::atomic<bool>& logged) {
    if (std::isfinite(sigma) && sigma > 0.0f && sigma <= kMaxSigma) return true;
    if (!logged.exchange(true)) ov::OVLog("%s: sigma %g refused; the image is passed through unchanged", function, sigma);
    return false;
}

template <int L>
void gaussianBlur(float* dst, const float* src, int width, int height, float sigma, const char* function,
                  std::atomic<bool>& logged) {
    if (width <= 0 || height <= 0) return;
    OVParameterAssert(dst != nullptr && src != nullptr);
    const size_t w = size_t(width), h = size_t(height);
    if (!acceptSigma(sigma, function, logged)) {
        if (dst != src) std::memcpy(dst, src, w * h * L * sizeof(float));
        return;
    }
    OVParameterAssert(dst != src);
    gaussianSeparable<L>(dst, src, w, h, gaussianWeights(sigma));
}

std::atomic<bool> gRefusedARGB{false}, gRefusedF{false}, gRefusedMaskARGB{false}, gRefusedMaskF{false};

// Both passes of the edge mask in one: the 3 by 3 gradients of the blurred luma, then the exposure curve.
// blurred holds the luma of the blurred image (one float a pixel); L is 4 for ARGBFFFF output, 1 for PlanarF.
template <int L>
void edgeMaskFromBlurredLuma(const float* blurred, float* dst, size_t w, size_t h, float amount) {
    const float f = 0.5f * amount + 0.25f;
    const float gain = std::pow(amount, 4.0f) + 1.0f;
    tbb::parallel_for(tbb::blocked_range<size_t>(0, h), [&](const tbb::blocked_range<size_t>& range) {
        for (size_t y = range.begin(); y < range.end(); ++y) {
            const float* rows[3] = {blurred + (y > 0 ? y - 1 : y) * w, blurred + y * w,
                                    blurred + (y + 1 < h ? y + 1 : y) * w};
            float* out = dst + y * w * L;
            for (size_t x = 0; x < w; ++x) {
                const size_t cols[3] = {x > 0 ? x - 1 : x, x, x + 1 < w ? x + 1 : x};
                float gx = 0.0f, gy = 0.0f;
                for (int dy = 0; dy < 3; ++dy)
                    for (int dx = 0; dx < 3; ++dx) {
                        const float luma = rows[dy][cols[dx]];
                        gx += luma * kernelTable[dy * 3 + dx] * f;
                        gy += luma * kernelTable[9 + dy * 3 + dx] * f;
                    }
                gx *= 0.11111111f;
                gy *= 0.11111111f;
                float m = 10.0f * std::sqrt(gx * gx + gy * gy);
                m = std::clamp(m, 0.0f, 1.0f);
                float v = apply_exposure(m, gain, 0.8f, 0.5f);
                v = std::clamp(v, 0.0f, 1.0f);
                if constexpr (L == 4) {
                    out[x * 4 + 0] = 1.0f;
                    out[x * 4 + 1] = v;
                    out[x * 4 + 2] = v;
                    out[x * 4 + 3] = v;
                } else {
                    out[x] = v;
                }
            }
        }
    });
}

}  // namespace

void NWFX_GaussianBlurARGBFFFF(float* dst, const float* src, int width, int height, float sigma) {
    gaussianBlur<4>(dst, src, width, height, sigma, "NWFX_GaussianBlurARGBFFFF", gRefusedARGB);
}

void NWFX_GaussianBlurF(float* dst, const float* src, int width, int height, float sigma) {
    gaussianBlur<1>(dst, src, width, height, sigma, "NWFX_GaussianBlurF", gRefusedF);
}

// The luma of the blurred image equals the blur of the luma (both are linear), up to float rounding, so the
// mask blurs one plane instead of four.
void NWFX_MakeEdgesMaskARGBFFFF(const float* src, float* dst, size_t width, size_t height, float amount) {
    if (width == 0 || height == 0) return;
    OVParameterAssert(src != nullptr && dst != nullptr && src != dst);
    size_t count;
    if (!ov::OVCheckedMul(width, height, &count)) return;
    auto luma = ov::OVAlignedAlloc<float>(count), blurred = ov::OVAlignedAlloc<float>(count);
    if (!luma || !blurred) {
        if (!gRefusedMaskARGB.exchange(true)) ov::OVLog("NWFX_MakeEdgesMaskARGBFFFF: out of memory; no mask written");
        return;
    }
    tbb::parallel_for(tbb::blocked_range<size_t>(0, height), [&](const tbb::blocked_range<size_t>& range) {
        for (size_t i = range.begin() * width; i < range.end() * width; ++i)
            luma[i] = 0.299f * src[i * 4 + 1] + 0.587f * src[i * 4 + 2] + 0.114f * src[i * 4 + 3];
    });
    gaussianSeparable<1>(blurred.get(), luma.get(), width, height, gaussianWeights(5.0f));
    edgeMaskFromBlurredLuma<4>(blurred.get(), dst, width, height, amount);
}

void NWFX_MakeEdgesMaskPlanarF(const float* src, float* dst, size_t width, size_t height, float amount) {
    if (width == 0 || height == 0) return;
    OVParameterAssert(src != nullptr && dst != nullptr && src != dst);
    size_t count;
    if (!ov::OVCheckedMul(width, height, &count)) return;
    auto blurred = ov::OVAlignedAlloc<float>(count);
    if (!blurred) {
        if (!gRefusedMaskF.exchange(true)) ov::OVLog("NWFX_MakeEdgesMaskPlanarF: out of memory; no mask written");
        return;
    }
    gaussianSeparable<1>(blurred.get(), src, width, height, gaussianWeights(5.0f));
    edgeMaskFromBlurredLuma<1>(blurred.get(), dst, width, height, amount);
}

void NWFX_EdgesARGBFFFF(float* dst, const float* src, int width, int height) {
    if (width <= 0 || height <= 0) return;
    static const float kernel[9] = {0, 1, 0, -1, 0, -1, 0, 1, 0};
    const size_t rowBytes = size_t(width) * 16;
    ov::vimage::Buffer in{const_cast<float*>(src), size_t(height), size_t(width), rowBytes};
    ov::vimage::Buffer out{dst, size_t(height), size_t(width), rowBytes};
    ov::vimage::ConvolveWithBiasARGBFFFF(&in, &out, nullptr, 0, 0, kernel, 3, 3, 0.0f, nullptr,
                                         ov::vimage::kEdgeExtend);
}
