// Gaussian blurs of ARGBFFFF images and PlanarF planes, the edge masks built on them, and a second-difference
// edge filter.
#include "filters/blur.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <vector>

#include <immintrin.h>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "filters/exposure.h"
#include "foundation/OVAlignedBuffer.h"
#include "foundation/OVLog.h"
#include "foundation/OVMathConstants.h"
#include "foundation/OVWideLanes.h"
#include "vimage/convolve.h"
#include "vimage/rowblocks.h"

const float kernelTable[18] = {
    3, 0,  -3, 10, 0, -10, 3,  0,   -3,  // horizontal gradient
    3, 10, 3,  0,  0, 0,   -3, -10, -3,  // vertical gradient
};

namespace {

// Beyond this the kernel (2 sigma + 1 taps) spans more than any image could use.
constexpr float kMaxSigma = 65536.0f;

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
        const float t = float(double(d / sigma) * ov::kOVEuler);
        w[size_t(i)] = std::exp(-(t * t));
        sum += w[size_t(i)];
    }
    for (float& v : w) v /= sum;
    return w;
}

// Separable Gaussian over tiles of rows and column strips. Per output row of a tile, the vertical pass sums
// the tap rows over the strip and its horizontal halo into a scratch row, and the horizontal pass reads that row
// into dst. Strips are narrow enough that the tap rows' segments stay in L2 from one output row to the next, so
// every source row comes from memory once. Each output value is the same sum in the same order whatever the
// tiling, so the result does not depend on it.
template <int L>
void gaussianSeparable(float* dst, const float* src, size_t w, size_t h, const std::vector<float>& weights) {
    const long s = long(weights.size()), n = s / 2;
    const size_t rowLen = w * L;
    // Columns [n, w - n) read every horizontal tap directly; the others fold their clamped taps.
    const size_t innerBegin = std::min(size_t(n), w), innerEnd = w > size_t(2 * n) ? w - size_t(n) : innerBegin;
    // Folded taps of the edge columns only: [0, innerBegin) first, then [innerEnd, w).
    std::vector<FoldedTaps> edgeTaps(innerBegin + (w - innerEnd));
    for (size_t x = 0; x < w; ++x)
        if (x < innerBegin) edgeTaps[x] = foldTaps(weights, n, long(x), long(w));
        else if (x >= innerEnd) edgeTaps[innerBegin + (x - innerEnd)] = foldTaps(weights, n, long(x), long(w));

    constexpr size_t kSegmentBytes = 128 * 1024;  // tap-row segments of one strip, kept in L2
    const size_t stripWidth = std::min(w, std::max<size_t>(size_t(4 * n), kSegmentBytes / (size_t(s) * L * 4)));
    const size_t strips = (w + stripWidth - 1) / stripWidth;
    const size_t bandRows = std::max<size_t>(16, (h + 31) / 32);
    const size_t bands = (h + bandRows - 1) / bandRows;

    tbb::parallel_for(tbb::blocked_range<size_t>(0, strips * bands), [&](const tbb::blocked_range<size_t>& tiles) {
        // The row scratch and tap lists, kept by the thread for its next chunk (the body makes no nested parallel
        // call): with every thread on one heap, allocating them per chunk queues the threads on its lock.
        struct RowSite;
        struct TapSite;
        struct WeightSite;
        const std::span<float> row(ov::OVThreadScratch<RowSite>((std::min(w, stripWidth + size_t(2 * n))) * L),
                                   (std::min(w, stripWidth + size_t(2 * n))) * L);
        const float** const tapLists = ov::OVThreadScratch<TapSite, const float*>(3 * size_t(s) + 2);
        const float** const rowTaps = tapLists;  // s entries
        const float** const tapRows = tapLists + s;  // up to s + 2 entries
        float* const tapWeights = ov::OVThreadScratch<WeightSite>(size_t(s) + 2);
        for (long j = 0; j < s; ++j) rowTaps[size_t(j)] = row.data() + j * L;
        for (size_t tile = tiles.begin(); tile < tiles.end(); ++tile) {
            const size_t x0 = (tile % strips) * stripWidth, x1 = std::min(w, x0 + stripWidth);
            const size_t y0 = (tile / strips) * bandRows, y1 = std::min(h, y0 + bandRows);
            const size_t vx0 = x0 > size_t(n) ? x0 - size_t(n) : 0, vx1 = std::min(w, x1 + size_t(n));
            auto at = [&](size_t column, int lane) { return row[(column - vx0) * L + size_t(lane)]; };
            const size_t ix0 = std::max(x0, innerBegin), ix1 = std::min(x1, innerEnd);
            for (size_t y = y0; y < y1; ++y) {
                // Vertical taps of this row, clamped rows folded.
                const FoldedTaps v = foldTaps(weights, n, long(y), long(h));
                size_t taps = 0;
                auto addTap = [&](const float* r, float weight) {
                    tapRows[taps] = r;
                    tapWeights[taps++] = weight;
                };
                if (v.hasLow) addTap(src, v.lowWeight);
                for (long i = v.first; i <= v.last; ++i)
                    addTap(src + size_t(long(y) + i - n) * rowLen, weights[size_t(i)]);
                if (v.hasHigh) addTap(src + (h - 1) * rowLen, v.highWeight);
                ov::vimage::rowblocks::weightedSum(row.data(), tapRows, tapWeights, taps, vx0 * L, (vx1 - vx0) * L);

                float* out = dst + y * rowLen;
                if (ix1 > ix0)  // tap j of output column x reads scratch column x + j - n
                    ov::vimage::rowblocks::weightedSum(out + ix0 * L, rowTaps, weights.data(), size_t(s),
                                                       (ix0 - size_t(n) - vx0) * L, (ix1 - ix0) * L);
                for (size_t x = x0; x < x1; ++x) {
                    if (x == ix0 && ix1 > ix0) x = ix1;
                    if (x >= x1) break;
                    const FoldedTaps& f = edgeTaps[x < innerBegin ? x : innerBegin + (x - innerEnd)];
                    for (int c = 0; c < L; ++c) {
                        float sum = 0.0f;
                        if (f.hasLow) sum += f.lowWeight * at(0, c);
                        for (long j = f.first; j <= f.last; ++j)
                            sum += weights[size_t(j)] * at(size_t(long(x) + j - n), c);
                        if (f.hasHigh) sum += f.highWeight * at(w - 1, c);
                        out[x * L + size_t(c)] = sum;
                    }
                }
            }
        }
    });
}

bool acceptSigma(float sigma, const char* function, std::atomic<bool>& logged) {
    if (std::isfinite(sigma) && sigma > 0.0f && sigma <= kMaxSigma) return true;
    if (!logged.exchange(true))
        ov::OVLog("%s: sigma %g refused; the image is passed through unchanged", function, sigma);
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
    try {
        gaussianSeparable<L>(dst, src, w, h, gaussianWeights(sigma));
    } catch (const std::bad_alloc&) {
        ov::OVLog("%s: out of memory; the image is passed through unblurred", function);
        std::memcpy(dst, src, w * h * L * sizeof(float));
    }
}

std::atomic<bool> gRefusedARGB{false}, gRefusedF{false}, gRefusedMaskARGB{false}, gRefusedMaskF{false};

// The exposure table of the last mask gain, shared by the masks made with that gain (a picture's bands make
// theirs one after another with the same gain). A missing table is built, when build is set, outside the lock,
// so a thread that waits inside the build for other work never holds it; otherwise the result is empty.
std::shared_ptr<const ov::ExposureLookup> maskLookup(float gain, bool build) {
    static std::mutex lock;
    static float lastGain = 0.0f;
    static std::shared_ptr<const ov::ExposureLookup> last;
    {
        const std::lock_guard<std::mutex> hold(lock);
        if (last && lastGain == gain) return last;
    }
    if (!build) return nullptr;
    auto made = std::make_shared<const ov::ExposureLookup>(gain, 0.8f, 0.5f);
    const std::lock_guard<std::mutex> hold(lock);
    lastGain = gain;
    last = made;
    return made;
}

// The squared gradients of one row of the edge mask for whole blocks of 16 pixels, from the row's three padded
// neighbour rows (pixel x reads padded columns x to x + 2). Only the taps with nonzero weights are summed, in
// the same order as the full 3 by 3 sum: with finite lumas a zero-weight tap adds only a signed zero, which
// leaves every sum the same up to the sign of a zero result, and that sign is lost in the squares.
__attribute__((always_inline)) inline void squaredGradientsOfFiniteRowsLanes(const float* __restrict r0,
                                                                             const float* __restrict r1,
                                                                             const float* __restrict r2, size_t blocks,
                                                                             float f, float* __restrict squared) {
    for (size_t b = 0; b < blocks; ++b) {
        const float* a = r0 + b * 16;
        const float* c = r1 + b * 16;
        const float* e = r2 + b * 16;
        float* out = squared + b * 16;
        for (size_t k = 0; k < 16; ++k) {
            float gx = (a[k] * kernelTable[0]) * f;
            gx += (a[k + 2] * kernelTable[2]) * f;
            gx += (c[k] * kernelTable[3]) * f;
            gx += (c[k + 2] * kernelTable[5]) * f;
            gx += (e[k] * kernelTable[6]) * f;
            gx += (e[k + 2] * kernelTable[8]) * f;
            float gy = (a[k] * kernelTable[9]) * f;
            gy += (a[k + 1] * kernelTable[10]) * f;
            gy += (a[k + 2] * kernelTable[11]) * f;
            gy += (e[k] * kernelTable[15]) * f;
            gy += (e[k + 1] * kernelTable[16]) * f;
            gy += (e[k + 2] * kernelTable[17]) * f;
            gx *= 0.11111111f;
            gy *= 0.11111111f;
            out[k] = gx * gx + gy * gy;
        }
    }
}

OV_WIDE_AND_NARROW(squaredGradientsOfFiniteRows,
                   (const float* __restrict r0, const float* __restrict r1, const float* __restrict r2, size_t blocks,
                    float f, float* __restrict squared),
                   (r0, r1, r2, blocks, f, squared))

// Copies a row of n values to p + 1 with its first value repeated before it and its last after it up to
// padded values in all; returns whether every value is finite (no infinity, no NaN).
bool copyPaddedRow(const float* in, float* p, size_t n, size_t padded) {
    const __m128i magnitude = _mm_set1_epi32(0x7fffffff);
    __m128i largest = _mm_setzero_si128();
    p[0] = in[0];
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + 1 + i), v);
        largest = _mm_max_epu32(largest, _mm_and_si128(v, magnitude));
    }
    alignas(16) uint32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), largest);
    uint32_t most = std::max(std::max(lanes[0], lanes[1]), std::max(lanes[2], lanes[3]));
    for (; i < n; ++i) {
        uint32_t bits;
        std::memcpy(&bits, in + i, 4);
        most = std::max(most, bits & 0x7fffffffu);
        p[1 + i] = in[i];
    }
    std::fill(p + 1 + n, p + padded, in[n - 1]);
    return most < 0x7f800000u;
}

// The curve step of the edge mask for count values (a multiple of 8), eight at a time with AVX2: the same
// operations as the four-wide form (clamp of 10 sqrt, table index, table value, clamp), the table read by gather.
template <int L>
OV_WIDE void maskCurveAvx2(const float* squared, float* out, size_t count, const ov::ExposureLookup& lookup) {
    const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f), ten = _mm256_set1_ps(10.0f);
    const __m256 a = _mm256_set1_ps(lookup.a()), b = _mm256_set1_ps(lookup.b()), scale = _mm256_set1_ps(65535.0f),
                 last = _mm256_set1_ps(65534.0f);
    const float* table = lookup.table();
    for (size_t k = 0; k < count; k += 8) {
        const __m256 m =
            _mm256_min_ps(one, _mm256_max_ps(zero, _mm256_mul_ps(ten, _mm256_sqrt_ps(_mm256_loadu_ps(squared + k)))));
        const __m256 scaled = _mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(m, b), a), b), scale);
        const __m256i index = _mm256_cvttps_epi32(_mm256_min_ps(_mm256_max_ps(scaled, zero), last));
        const __m256 v = _mm256_min_ps(one, _mm256_max_ps(zero, _mm256_i32gather_ps(table, index, 4)));
        if constexpr (L == 4) {
            const __m128 one4 = _mm_set1_ps(1.0f);
            float* o = out + k * 4;
            for (int half = 0; half < 2; ++half) {
                const __m128 q = half ? _mm256_extractf128_ps(v, 1) : _mm256_castps256_ps128(v);
                _mm_storeu_ps(o + half * 16, _mm_blend_ps(_mm_shuffle_ps(q, q, 0x00), one4, 1));
                _mm_storeu_ps(o + half * 16 + 4, _mm_blend_ps(_mm_shuffle_ps(q, q, 0x55), one4, 1));
                _mm_storeu_ps(o + half * 16 + 8, _mm_blend_ps(_mm_shuffle_ps(q, q, 0xAA), one4, 1));
                _mm_storeu_ps(o + half * 16 + 12, _mm_blend_ps(_mm_shuffle_ps(q, q, 0xFF), one4, 1));
            }
        } else {
            _mm256_storeu_ps(out + k, v);
        }
    }
}

// Both passes of the edge mask in one: the 3 by 3 gradients of the blurred luma, then the exposure curve.
// blurred holds the luma of the blurred image (one float a pixel); L is 4 for ARGBFFFF output, 1 for PlanarF.
// The gradients run over fixed blocks of padded row copies, which the compiler vectorises.
template <int L>
void edgeMaskFromBlurredLuma(const float* blurred, float* dst, size_t w, size_t h, float amount) {
    constexpr size_t kBlock = 16;
    const float f = 0.5f * amount + 0.25f;
    const float gain = std::pow(amount, 4.0f) + 1.0f;
    // Large masks look the curve up in a table built for this gain (identical values, one lookup a pixel); small
    // ones too when the table is there already.
    const std::shared_ptr<const ov::ExposureLookup> lookup = maskLookup(gain, w * h > 65535);
    const size_t blocks = (w + kBlock - 1) / kBlock, padded = blocks * kBlock + 2;
    const bool wide = ov::OVWideLanes();
    // Chunks of at least 8 rows: each chunk copies two rows beyond its own.
    tbb::parallel_for(tbb::blocked_range<size_t>(0, h, 8), [&](const tbb::blocked_range<size_t>& range) {
        // The last three source rows, each copied once with one edge pixel repeated on either side and padded
        // to whole blocks; source row r sits in slot r % 3, so the three rows of an output row never collide.
        // Both kept by the thread for its next chunk (the body makes no nested parallel call).
        struct Site;
        float* const scratch = ov::OVThreadScratch<Site>(3 * padded + blocks * kBlock);
        const std::span<float> rows(scratch, 3 * padded), squaredRow(scratch + 3 * padded, blocks * kBlock);
        size_t loaded[3] = {SIZE_MAX, SIZE_MAX, SIZE_MAX};
        bool finite[3] = {};  // rows with an infinity or NaN take the full sum, where a zero-weight tap matters
        auto fetch = [&](size_t r) {
            const size_t slot = r % 3;
            if (loaded[slot] != r) {
                loaded[slot] = r;
                finite[slot] = copyPaddedRow(blurred + r * w, rows.data() + slot * padded, w, padded);
            }
            return slot;
        };
        for (size_t y = range.begin(); y < range.end(); ++y) {
            const size_t slots[3] = {fetch(y > 0 ? y - 1 : y), fetch(y), fetch(y + 1 < h ? y + 1 : y)};
            const bool fast = finite[slots[0]] && finite[slots[1]] && finite[slots[2]];
            const float* rowAt[3] = {rows.data() + slots[0] * padded, rows.data() + slots[1] * padded,
                                     rows.data() + slots[2] * padded};
            float* out = dst + y * w * L;
            if (fast) squaredGradientsOfFiniteRows(rowAt[0], rowAt[1], rowAt[2], blocks, f, squaredRow.data());
            size_t x0 = 0;
            if (fast && lookup && wide) {  // whole blocks in one go; the last partial block below
                x0 = w / kBlock * kBlock;
                maskCurveAvx2<L>(squaredRow.data(), out, x0, *lookup);
            }
            for (; x0 < w; x0 += kBlock) {
                float* squared = squaredRow.data() + x0;
                for (size_t k = 0; k < kBlock && !fast; ++k) {
                    float gx = 0.0f, gy = 0.0f;
#pragma GCC unroll 3
                    for (int dy = 0; dy < 3; ++dy)
#pragma GCC unroll 3
                        for (int dx = 0; dx < 3; ++dx) {
                            const float luma = rowAt[dy][x0 + k + size_t(dx)];
                            gx += luma * kernelTable[dy * 3 + dx] * f;
                            gy += luma * kernelTable[9 + dy * 3 + dx] * f;
                        }
                    gx *= 0.11111111f;
                    gy *= 0.11111111f;
                    squared[k] = gx * gx + gy * gy;
                }
                if (lookup && x0 + kBlock <= w) {
                    // Four values at a time: std::clamp(v, 0, 1) is min(1, max(0, v)) in this operand order.
                    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
                    for (size_t k = 0; k < kBlock; k += 4) {
                        const __m128 m =
                            _mm_min_ps(one, _mm_max_ps(zero, _mm_mul_ps(_mm_set1_ps(10.0f),
                                                                        _mm_sqrt_ps(_mm_loadu_ps(squared + k)))));
                        const __m128 v = _mm_min_ps(one, _mm_max_ps(zero, (*lookup)(m)));
                        if constexpr (L == 4) {
                            float* o = out + (x0 + k) * 4;
                            _mm_storeu_ps(o, _mm_blend_ps(_mm_shuffle_ps(v, v, 0x00), one, 1));
                            _mm_storeu_ps(o + 4, _mm_blend_ps(_mm_shuffle_ps(v, v, 0x55), one, 1));
                            _mm_storeu_ps(o + 8, _mm_blend_ps(_mm_shuffle_ps(v, v, 0xAA), one, 1));
                            _mm_storeu_ps(o + 12, _mm_blend_ps(_mm_shuffle_ps(v, v, 0xFF), one, 1));
                        } else {
                            _mm_storeu_ps(out + x0 + k, v);
                        }
                    }
                    continue;
                }
                for (size_t k = 0; k < kBlock && x0 + k < w; ++k) {
                    const float m = std::clamp(10.0f * std::sqrt(squared[k]), 0.0f, 1.0f);
                    float v = lookup ? (*lookup)(m) : apply_exposure(m, gain, 0.8f, 0.5f);
                    v = std::clamp(v, 0.0f, 1.0f);
                    float* o = out + (x0 + k) * L;
                    if constexpr (L == 4) {
                        o[0] = 1.0f;
                        o[1] = o[2] = o[3] = v;
                    } else {
                        o[0] = v;
                    }
                }
            }
        }
    });
}

// Without scratch memory the mask is written as if no edge were found (every gradient 0), the value a
// constant image gets, rather than leaving the caller's buffer as it was.
template <int L>
void fillEdgelessMask(float* dst, size_t count, float amount) {
    const float v = std::clamp(apply_exposure(0.0f, std::pow(amount, 4.0f) + 1.0f, 0.8f, 0.5f), 0.0f, 1.0f);
    for (size_t i = 0; i < count; ++i) {
        if constexpr (L == 4) {
            dst[i * 4] = 1.0f;
            dst[i * 4 + 1] = dst[i * 4 + 2] = dst[i * 4 + 3] = v;
        } else {
            dst[i] = v;
        }
    }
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
        if (!gRefusedMaskARGB.exchange(true))
            ov::OVLog("NWFX_MakeEdgesMaskARGBFFFF: out of memory; mask without edges");
        fillEdgelessMask<4>(dst, count, amount);
        return;
    }
    tbb::parallel_for(tbb::blocked_range<size_t>(0, height), [&](const tbb::blocked_range<size_t>& range) {
        for (size_t i = range.begin() * width; i < range.end() * width; ++i)
            luma[i] = ov::OVLuma(src[i * 4 + 1], src[i * 4 + 2], src[i * 4 + 3]);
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
        if (!gRefusedMaskF.exchange(true)) ov::OVLog("NWFX_MakeEdgesMaskPlanarF: out of memory; mask without edges");
        fillEdgelessMask<1>(dst, count, amount);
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
