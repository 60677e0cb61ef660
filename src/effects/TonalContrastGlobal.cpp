// The structure effect: slider maps, the tab rule, and the global and micro passes.
#include "effects/TonalContrastGlobal.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>

#include <immintrin.h>

#include "effects/EffectSupport.h"
#include "filters/blur.h"
#include "filters/guided.h"
#include "filters/pyramid.h"
#include "filters/truncated_kernel.h"
#include "foundation/OVAlignedBuffer.h"
#include "foundation/OVLog.h"
#include "foundation/OVQueue.h"
#include "foundation/OVWideLanes.h"
#include "vimage/WidePixels.h"

namespace ov {

namespace {

// The two levels of the micro pass's grey pyramid, owned by one render: each render has its own, so the preview's
// and the thumbnail's renders may run at the same time. Freed when the render ends.
struct PyramidLevels {
    float* planes[2] = {nullptr, nullptr};
    PyramidLevels() = default;
    PyramidLevels(const PyramidLevels&) = delete;
    PyramidLevels& operator=(const PyramidLevels&) = delete;
    ~PyramidLevels() { free(); }
    void free() {
        for (float*& p : planes) {
            OVAlignedFreeBytes(p);
            p = nullptr;
        }
    }
};

// A plane for the pyramid's first level, released as the pyramid's own planes are; null when the
// size overflows or the memory cannot be had (the pyramid then makes the level itself).
float* newLumaPlane(size_t w, size_t h) {
    size_t count = 0, bytes = 0;
    if (!OVCheckedMul(w, h, &count) || !OVCheckedMul(count, sizeof(float), &bytes)) return nullptr;
    return static_cast<float*>(OVAlignedAllocBytes(bytes));
}

inline __m128 unit4(__m128 v) { return _mm_min_ps(_mm_max_ps(v, _mm_setzero_ps()), _mm_set1_ps(1.0f)); }

// b + (o - b) gain(b), clamped: one pixel's four lanes, or four values of one lane.
inline __m128 boost4(__m128 o, __m128 b, const OVStructureGainTable& gain) {
    return unit4(_mm_add_ps(b, _mm_mul_ps(_mm_sub_ps(o, b), gain.four(b))));
}

// dst pixel = (1, R, G, B of p times ratio); dst may be p.
inline void scalePixel(const float* p, float* dst, float ratio) {
    _mm_storeu_ps(dst, _mm_blend_ps(_mm_mul_ps(_mm_loadu_ps(p), _mm_set1_ps(ratio)), _mm_set1_ps(1.0f), 0x1));
}

OV_WIDE_INLINE __m256 unitWide(__m256 v) {
    return _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(1.0f));
}

// A bell weight between two table nodes, clamped.
OV_WIDE_INLINE __m256 weightWide(__m256 lo, __m256 hi, __m256 f) {
    return unitWide(_mm256_add_ps(lo, _mm256_mul_ps(_mm256_sub_ps(hi, lo), f)));
}

// OVStructureGainTable::four for eight values: each value's two table rows are one 256-bit load, and a transpose
// gathers the three bells below and above the eight values. Lane by lane the same steps, so the same gains.
OV_WIDE_INLINE __m256 gainWide(const OVStructureGainTable& gain, __m256 b) {
    const int steps = int(OVStructureGainTable::kSteps);
    const __m256 t = _mm256_mul_ps(b, _mm256_set1_ps(float(steps)));
    const __m256i i = _mm256_max_epi32(_mm256_min_epi32(_mm256_cvttps_epi32(t), _mm256_set1_epi32(steps - 1)),
                                       _mm256_setzero_si256());
    const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
    const int inRange =
        _mm256_movemask_ps(_mm256_and_ps(_mm256_cmp_ps(b, zero, _CMP_GE_OQ), _mm256_cmp_ps(b, one, _CMP_LE_OQ)));
    if (inRange == 0xFF) {
        // Steps whose gain does not vary (see OVStructureGainTable::flatGains) need no interpolation.
        if (!std::isnan(gain.uniformGain())) return _mm256_set1_ps(gain.uniformGain());
        const __m256 flat = _mm256_i32gather_ps(gain.flatGains(), i, 4);
        if (_mm256_movemask_ps(_mm256_cmp_ps(flat, flat, _CMP_ORD_Q)) == 0xFF) return flat;
    }
    const __m256 f = _mm256_sub_ps(t, _mm256_cvtepi32_ps(i));
    alignas(32) int at[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(at), i);
    const float* table = gain.rows();
    __m256 r[8];
    for (int k = 0; k < 8; ++k) r[k] = _mm256_loadu_ps(table + 4 * at[k]);  // wH wM wS wS at i, then at i + 1
    const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
    const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
    const __m256 t4 = _mm256_unpacklo_ps(r[4], r[5]), t5 = _mm256_unpackhi_ps(r[4], r[5]);
    const __m256 t6 = _mm256_unpacklo_ps(r[6], r[7]), t7 = _mm256_unpackhi_ps(r[6], r[7]);
    // Values 0-3 in the low half, their upper rows in the high half; likewise values 4-7.
    const __m256 h03 = _mm256_shuffle_ps(t0, t2, 0x44), m03 = _mm256_shuffle_ps(t0, t2, 0xEE);
    const __m256 s03 = _mm256_shuffle_ps(t1, t3, 0x44);
    const __m256 h47 = _mm256_shuffle_ps(t4, t6, 0x44), m47 = _mm256_shuffle_ps(t4, t6, 0xEE);
    const __m256 s47 = _mm256_shuffle_ps(t5, t7, 0x44);
    const float* a = gain.amounts();
    const __m256 wH = weightWide(_mm256_permute2f128_ps(h03, h47, 0x20), _mm256_permute2f128_ps(h03, h47, 0x31), f);
    const __m256 wM = weightWide(_mm256_permute2f128_ps(m03, m47, 0x20), _mm256_permute2f128_ps(m03, m47, 0x31), f);
    const __m256 wS = weightWide(_mm256_permute2f128_ps(s03, s47, 0x20), _mm256_permute2f128_ps(s03, s47, 0x31), f);
    const __m256 m =
        _mm256_max_ps(_mm256_max_ps(_mm256_mul_ps(_mm256_set1_ps(a[0]), wH), _mm256_mul_ps(_mm256_set1_ps(a[1]), wM)),
                      _mm256_mul_ps(_mm256_set1_ps(a[2]), wS));
    __m256 g = _mm256_add_ps(_mm256_set1_ps(1.0f), _mm256_mul_ps(_mm256_set1_ps(4.0f), m));
    if (inRange != 0xFF) {
        alignas(32) float gs[8], v[8];
        _mm256_store_ps(gs, g);
        _mm256_store_ps(v, b);
        for (int k = 0; k < 8; ++k)
            if (!(inRange & (1 << k))) gs[k] = OVStructureDetailGain(v[k], a[0], a[1], a[2]);
        g = _mm256_load_ps(gs);
    }
    return g;
}

// boost4 for eight values.
OV_WIDE_INLINE __m256 boostWide(__m256 o, __m256 b, const OVStructureGainTable& gain) {
    return unitWide(_mm256_add_ps(b, _mm256_mul_ps(_mm256_sub_ps(o, b), gainWide(gain, b))));
}

using widepixels::joinPixels;
using widepixels::splitPixels;

// boostAroundBase's row eight pixels at a time; returns the pixels done.
OV_WIDE size_t boostRowWide(const float* s, const float* b, float* d, size_t w, const OVStructureGainTable& gain,
                            float* luma, float& lowest, float& highest) {
    const __m256i toValues = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);  // from the order of splitPixels
    __m256 lo = _mm256_set1_ps(lowest), hi = _mm256_set1_ps(highest);
    size_t x = 0;
    for (; x + 8 <= w; x += 8) {
        __m256 A, R, G, B, bA, bR, bG, bB;
        splitPixels(s + 4 * x, A, R, G, B);
        splitPixels(b + 4 * x, bA, bR, bG, bB);
        R = boostWide(R, bR, gain), G = boostWide(G, bG, gain), B = boostWide(B, bB, gain);
        joinPixels(d + 4 * x, A, R, G, B);
        if (luma) {
            const __m256 y = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(R, _mm256_set1_ps(fx::kLumaR)),
                                                         _mm256_mul_ps(G, _mm256_set1_ps(fx::kLumaG))),
                                           _mm256_mul_ps(B, _mm256_set1_ps(fx::kLumaB)));
            _mm256_storeu_ps(luma + x, _mm256_permutevar8x32_ps(y, toValues));
            lo = _mm256_min_ps(lo, y);
            hi = _mm256_max_ps(hi, y);
        }
    }
    alignas(32) float l[8], h[8];
    _mm256_store_ps(l, lo);
    _mm256_store_ps(h, hi);
    for (int k = 0; k < 8; ++k) lowest = std::min(lowest, l[k]), highest = std::max(highest, h[k]);
    return x;
}

// The micro pass's last step for one row, eight pixels at a time (see render); returns the pixels done.
OV_WIDE size_t microRowWide(const float* p, const float* y0row, const float* y1row, const float* e, float* d, size_t w,
                            const OVStructureGainTable& gain) {
    const __m256i order = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    const __m256 zero = _mm256_setzero_ps(), guard = _mm256_set1_ps(0.001f), one = _mm256_set1_ps(1.0f);
    size_t x = 0;
    for (; x + 8 <= w; x += 8) {
        const __m256 l0 = _mm256_loadu_ps(y0row + x), l1 = _mm256_loadu_ps(y1row + x);
        const __m256 yb = boostWide(l0, l1, gain);
        const __m256 eb = e ? _mm256_loadu_ps(e + x) : one;
        const __m256 t = unitWide(_mm256_add_ps(yb, _mm256_mul_ps(_mm256_sub_ps(l0, yb), eb)));
        const __m256 ratio =
            _mm256_div_ps(_mm256_add_ps(_mm256_max_ps(t, zero), guard), _mm256_add_ps(_mm256_max_ps(l0, zero), guard));
        const __m256 k = _mm256_permutevar8x32_ps(ratio, order);
        __m256 A, R, G, B;
        splitPixels(p + 4 * x, A, R, G, B);
        joinPixels(d + 4 * x, one, _mm256_mul_ps(R, k), _mm256_mul_ps(G, k), _mm256_mul_ps(B, k));
    }
    return x;
}

// boostInPlace's row for lane c, eight pixels at a time: the eight pixels are split into lane registers, lane
// c + 1 taken out and lane c replaced, and joined again; returns the pixels done.
OV_WIDE size_t boostLaneWide(float* p, float* l, const float* b, size_t w, size_t c, const OVStructureGainTable& gain) {
    // splitPixels holds pixels 0 2 4 6 1 3 5 7: from that order to 0 .. 7 and back.
    const __m256i toValues = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    const __m256i toSplit = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    size_t x = 0;
    for (; x + 8 <= w; x += 8) {
        const __m256 r = boostWide(_mm256_loadu_ps(l + x), _mm256_loadu_ps(b + x), gain);
        __m256 lanes[4];
        splitPixels(p + 4 * x, lanes[0], lanes[1], lanes[2], lanes[3]);
        if (c < 3) _mm256_storeu_ps(l + x, _mm256_permutevar8x32_ps(lanes[c + 1], toValues));
        lanes[c] = _mm256_permutevar8x32_ps(r, toSplit);
        joinPixels(p + 4 * x, lanes[0], lanes[1], lanes[2], lanes[3]);
    }
    return x;
}

// Lanes R, G, B of n pixels: the base b (in `base`) plus the detail around it times the gain of b, clamped;
// lane A from the source. base and out may be one buffer. With `luma`, also the brightness of each result, and
// the least and greatest of those brought into lowest and highest (the lanes are clamped, so all are finite).
void boostAroundBase(const float* s, const float* b, float* d, size_t n, const OVStructureGainTable& gain, bool wide,
                     float* luma, float& lowest, float& highest) {
    for (size_t x = wide ? boostRowWide(s, b, d, n, gain, luma, lowest, highest) : 0; x < n; ++x) {
        const __m128 o = _mm_loadu_ps(s + 4 * x);
        _mm_storeu_ps(d + 4 * x, _mm_blend_ps(boost4(o, _mm_loadu_ps(b + 4 * x), gain), o, 0x1));
        if (luma) {
            luma[x] = fx::luma(d + 4 * x);
            lowest = std::min(lowest, luma[x]), highest = std::max(highest, luma[x]);
        }
    }
}

// Brings v into the least (below) or greatest value held by a, from any thread.
void lowerTo(std::atomic<float>& a, float v) {
    for (float c = a.load(std::memory_order_relaxed); v < c && !a.compare_exchange_weak(c, v);) {}
}
void raiseTo(std::atomic<float>& a, float v) {
    for (float c = a.load(std::memory_order_relaxed); v > c && !a.compare_exchange_weak(c, v);) {}
}

// The global pass in place: one colour lane at a time through the grey guided filter, which computes each lane
// exactly as the four-lane filter does, so two planes replace a copy of the whole image. The pass that writes a
// lane back also takes out the next one.
bool boostInPlace(float* image, size_t w, size_t h, float radius, float eps, const OVStructureGainTable& gain) {
    OVAlignedPtr<float> lane = fx::newPlane(w, h), base = fx::newPlane(w, h);
    if (!lane || !base) return false;
    const bool wide = ov::OVWideLanes();
    fx::forEachRow(h, [&](size_t y) {
        const float* p = image + y * w * 4;
        float* l = lane.get() + y * w;
        for (size_t x = 0; x < w; ++x) l[x] = p[4 * x + 1];
    });
    for (size_t c = 1; c < 4; ++c) {
        guided_filter_gray(lane.get(), base.get(), w, h, radius, eps);
        fx::forEachRow(h, [&](size_t y) {
            float* p = image + y * w * 4;
            float* l = lane.get() + y * w;
            const float* b = base.get() + y * w;
            size_t x = wide ? boostLaneWide(p, l, b, w, c, gain) : 0;
            alignas(16) float r[4];
            for (; x + 4 <= w; x += 4) {
                _mm_store_ps(r, boost4(_mm_loadu_ps(l + x), _mm_loadu_ps(b + x), gain));
                for (size_t k = 0; k < 4; ++k) {
                    if (c < 3) l[x + k] = p[4 * (x + k) + c + 1];
                    p[4 * (x + k) + c] = r[k];
                }
            }
            for (; x < w; ++x) {
                const float v = fx::clamp01(b[x] + (l[x] - b[x]) * gain(b[x]));
                if (c < 3) l[x] = p[4 * x + c + 1];
                p[4 * x + c] = v;
            }
        });
    }
    return true;
}

// edgeRows' inner columns [x, end) of one row eight at a time, lane by lane the same steps; returns the first
// column not done.
OV_WIDE size_t edgeRowWide(const float* row, const float* up, const float* down, float* out, size_t x, size_t end,
                           float scale) {
    const __m256 k = _mm256_set1_ps(scale), zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f);
    for (; x + 8 <= end; x += 8) {
        const __m256 gx = _mm256_sub_ps(_mm256_loadu_ps(row + x + 1), _mm256_loadu_ps(row + x - 1));
        const __m256 gy = _mm256_sub_ps(_mm256_loadu_ps(up + x), _mm256_loadu_ps(down + x));
        const __m256 v = _mm256_mul_ps(k, _mm256_sqrt_ps(_mm256_add_ps(_mm256_mul_ps(gx, gx), _mm256_mul_ps(gy, gy))));
        _mm256_storeu_ps(out + x, _mm256_min_ps(one, _mm256_max_ps(zero, v)));
    }
    return x;
}

// E = clamp01(12.8 |gradient|) of rows [y0, y1) of the plane into `e` (row y0 first), central differences with
// the pixel itself standing in for a neighbour outside the image.
void edgeRows(const float* y0plane, float* e, size_t w, size_t h, size_t y0, size_t y1, bool wide) {
    const float kScale = 16.0f * 0.8f;
    for (size_t y = y0; y < y1; ++y) {
        const float* row = y0plane + y * w;
        const float* up = y0plane + (y > 0 ? y - 1 : y) * w;
        const float* down = y0plane + (y + 1 < h ? y + 1 : y) * w;
        float* out = e + (y - y0) * w;
        auto one = [&](size_t x) {
            const float gx = row[x + 1 < w ? x + 1 : x] - row[x > 0 ? x - 1 : x];
            const float gy = up[x] - down[x];
            out[x] = fx::clamp01(kScale * std::sqrt(gx * gx + gy * gy));
        };
        one(0);
        // Columns with both neighbours inside, four at a time: the same steps (a correctly rounded square root,
        // clamps in the order of fx::clamp01).
        size_t x = 1;
        if (wide && w > 1) x = edgeRowWide(row, up, down, out, x, w - 1, kScale);
        for (; x + 4 < w; x += 4) {
            const __m128 gx = _mm_sub_ps(_mm_loadu_ps(row + x + 1), _mm_loadu_ps(row + x - 1));
            const __m128 gy = _mm_sub_ps(_mm_loadu_ps(up + x), _mm_loadu_ps(down + x));
            const __m128 v =
                _mm_mul_ps(_mm_set1_ps(kScale), _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(gx, gx), _mm_mul_ps(gy, gy))));
            _mm_storeu_ps(out + x, _mm_min_ps(_mm_set1_ps(1.0f), _mm_max_ps(_mm_setzero_ps(), v)));
        }
        for (; x < w; ++x) one(x);
    }
}

}  // namespace

float OVStructureGlobalSoftness(float value) { return 2.0f * (value / 100.0f); }

float OVStructureGlobalStrength(float value) {
    const float x = value / 100.0f;
    return x <= 0.5f ? 1.8f * x + 0.1f : 2.0f * (x - 0.5f) + 1.0f;
}

float OVStructureMicroSoftness(float value) {
    const float x = value / 100.0f;
    return x <= 0.5f ? 0.1f * x + 0.05f : 1.8f * (x - 0.5f) + 0.1f;
}

float OVStructureMicroStrength(float value) {
    const float x = value / 100.0f;
    return x <= 0.5f ? 3.8f * x + 0.1f : 2.0f * (x - 0.5f) + 2.0f;
}

float OVStructureDetailGain(float b, float highlights, float midtones, float shadows) {
    using fx::bellWeight;
    // A zero amount contributes exactly 0 to the maximum, so its weight need not be computed.
    const float wH = highlights != 0.0f ? fx::clamp01(2.0f * bellWeight(kOVEuler, b - 1.0f)) : 0.0f;
    const float wM = midtones != 0.0f ? fx::clamp01(2.0f * bellWeight(1.25 * kOVEuler, b - 0.5f)) : 0.0f;
    const float wS = shadows != 0.0f ? fx::clamp01(2.5f * bellWeight(kOVEuler, b)) : 0.0f;
    return 1.0f + 4.0f * std::max(std::max(highlights * wH, midtones * wM), shadows * wS);
}

OVStructureGainTable::OVStructureGainTable(float highlights, float midtones, float shadows)
    : a_{highlights, midtones, shadows, shadows}, bells_(4 * (kSteps + 1), 0.0f) {
    using fx::bellWeight;
    const double k[3] = {kOVEuler, 1.25 * kOVEuler, kOVEuler};
    const float shift[3] = {1.0f, 0.5f, 0.0f}, scale[3] = {2.0f, 2.0f, 2.5f};
    for (size_t band = 0; band < 3; ++band) {
        // A band without amount adds 0 to the maximum whatever its weight, so its bell is not needed.
        if (a_[band] == 0.0f) continue;
        for (size_t i = 0; i <= kSteps; ++i)
            bells_[4 * i + band] = scale[band] * bellWeight(k[band], float(i) / float(kSteps) - shift[band]);
    }
    for (size_t i = 0; i <= kSteps; ++i) bells_[4 * i + 3] = bells_[4 * i + 2];

    // Flat steps. With every amount finite and at least 0, each product amount x weight is at most its amount, so
    // where the band of the largest amount has weight 1 the maximum is exactly that amount. Both ends at least 1
    // (and at most 2.5) make the interpolation at least 1 for any fraction 0..1, so the clamp gives exactly 1.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    flat_.assign(kSteps, nan);
    uniform_ = nan;
    bool usable = true;
    for (size_t band = 0; band < 3; ++band) usable = usable && std::isfinite(a_[band]) && a_[band] >= 0.0f;
    if (!usable) return;
    const float top = std::max(std::max(a_[0], a_[1]), a_[2]);
    const float flatGain = 1.0f + 4.0f * top;
    bool all = true;
    for (size_t i = 0; i < kSteps; ++i) {
        bool flat = false;
        for (size_t band = 0; band < 3; ++band)
            flat = flat || (a_[band] == top && bells_[4 * i + band] >= 1.0f && bells_[4 * i + band] <= 2.5f &&
                            bells_[4 * i + 4 + band] >= 1.0f && bells_[4 * i + 4 + band] <= 2.5f);
        if (flat) flat_[i] = flatGain;
        all = all && flat;
    }
    if (all) uniform_ = flatGain;
}

void OVTonalContrastGlobalEffect::parameterChanged(OVParameter* parameter, bool* notifyParent) {
    if (!notifyParent) return;
    const int i = fx::parameterIndex(*this, parameter);
    for (int first : {kHighlights, kHighlightsMicro}) {  // the tab's Highlights; Softness and Strength follow Shadows
        if (i >= first && i < first + 3) {
            *notifyParent = true;
        } else if (i >= first + 3 && i < first + 5) {
            for (int k = first; k < first + 3; ++k)
                if (fx::isOffDefault(*this, size_t(k))) *notifyParent = true;
        }
    }
}

void OVTonalContrastGlobalEffect::processImage(const OVImageRef& input, const OVImageRef& outputImage,
                                               const OVImageRef& thumbnail, OVPreprocessor* preprocessor) {
    runSynchronouslyOnImageProcessingQueue([&] { render(input, outputImage, preprocessor); });
}

void OVTonalContrastGlobalEffect::render(const OVImageRef& input, const OVImageRef& outputImage,
                                         OVPreprocessor* preprocessor) {
    if (!fx::packedPair(input, outputImage)) return;
    const size_t w = size_t(input->imageWidth()), h = size_t(input->imageHeight());
    const float H = parameterValue(kHighlights) / 100.0f, M = parameterValue(kMidtones) / 100.0f,
                S = parameterValue(kShadows) / 100.0f;
    const float g = OVStructureGlobalSoftness(parameterValue(kSoftness)),
                q = OVStructureGlobalStrength(parameterValue(kStrength));
    const float HM = parameterValue(kHighlightsMicro) / 100.0f, MM = parameterValue(kMidtonesMicro) / 100.0f,
                SM = parameterValue(kShadowsMicro) / 100.0f;
    const float gm = OVStructureMicroSoftness(parameterValue(kSoftnessMicro)),
                qm = OVStructureMicroStrength(parameterValue(kStrengthMicro));
    const float z = fx::pictureScale(preprocessor);
    const float fw = float(w);
    const bool global = H > 0.0f || M > 0.0f || S > 0.0f;
    const bool micro = HM > 0.0f || MM > 0.0f || SM > 0.0f;
    const float* in = input->data();
    float* out = outputImage->data();

    if (!global && !micro) {
        fx::copyPixels(input, outputImage);
        return;
    }

    // The image the micro pass starts from: the global pass's result (left in the output) or the input itself.
    // Level 0 of the micro pass's pyramid (the brightness of that image) comes from the global pass's last step
    // while its pixels are in cache, when there is one; otherwise the pyramid computes it.
    PyramidLevels pixelsDetails;
    if (global && micro && in != out) pixelsDetails.planes[0] = newLumaPlane(w, h);
    float* const luma = pixelsDetails.planes[0];
    // The range of level 0, which the bilateral filter of level 1 needs, is gathered as it is written. Pixels are
    // counted too: a filter that runs out of scratch hands its rows over again, and then the range is not trusted.
    std::atomic<float> lumaLowest{std::numeric_limits<float>::infinity()};
    std::atomic<float> lumaHighest{-std::numeric_limits<float>::infinity()};
    std::atomic<uint64_t> lumaCount{0};
    const float* P = in;
    if (global) {
        const float radius = 2.0f * g * 0.09f * 128.0f * fw * z / 1024.0f;
        const float eps = q * 0.04f;
        const OVStructureGainTable gain(H, M, S);
        if (in != out) {
            // The boost runs on each stretch of the base as soon as the filter has written it, still in cache.
            const bool wide = ov::OVWideLanes();
            guidedFilterArgbRows(in, out, w, h, radius, eps, [&](uint64_t y, uint64_t x0, uint64_t x1) {
                const size_t at = (size_t(y) * w + size_t(x0)) * 4;
                float lo = std::numeric_limits<float>::infinity(), hi = -lo;
                boostAroundBase(in + at, out + at, out + at, size_t(x1 - x0), gain, wide,
                                luma ? luma + size_t(y) * w + size_t(x0) : nullptr, lo, hi);
                if (luma) {
                    lowerTo(lumaLowest, lo);
                    raiseTo(lumaHighest, hi);
                    lumaCount.fetch_add(x1 - x0, std::memory_order_relaxed);
                }
            });
            P = out;
        } else if (boostInPlace(out, w, h, radius, eps, gain)) {
            P = out;
        } else {
            OVLog("OVTonalContrastGlobalEffect: no memory for two %zux%zu planes; global pass skipped", w, h);
        }
    }
    if (!micro) {
        if (P != out) fx::copyPixels(input, outputImage);
        return;
    }

    // Micro pass. Level 0 of the pyramid is the luma of P, level 1 its bilateral base.
    if (w > size_t(INT32_MAX) || h > size_t(INT32_MAX)) return;
    const float spatial[2] = {1.0f, gm * 100.0f * z * fw / 1024.0f};
    const float range[2] = {1.0f, qm * 0.03f};
    if (luma && lumaCount.load() == uint64_t(w) * uint64_t(h)) {
        // Level 1 as the pyramid makes it, from the range gathered above instead of a pass over level 0.
        pixelsDetails.planes[1] = newLumaPlane(w, h);
        if (pixelsDetails.planes[1] &&
            !truncatedKernelBilateralGrayInRange(luma, pixelsDetails.planes[1], w, h, spatial[1], range[1],
                                                 lumaLowest.load(), lumaHighest.load()))
            OVLog(
                "OVTonalContrastGlobalEffect: the brightness base could not be smoothed and is a copy of the "
                "brightness");
    } else {
        split_color_image_to_gray_details_f(P, pixelsDetails.planes, spatial, range, 2, w, h, 0);
    }
    const float* Y0 = pixelsDetails.planes[0];
    const float* Y1 = pixelsDetails.planes[1];
    if (!Y0 || !Y1) {
        OVLog("OVTonalContrastGlobalEffect: the %zux%zu brightness pyramid could not be made; micro pass skipped", w,
              h);
        pixelsDetails.free();
        if (P != out) fx::copyPixels(input, outputImage);
        return;
    }
    const OVStructureGainTable gain(HM * 0.954f, MM * 0.954f, SM * 0.954f);

    // The edge plane, its blur and the last step run band by band: a band's blurred edges need the edge rows of
    // the blur's reach around it, and the blur extends the image's own edges only, so the bands join seamlessly.
    const bool wide = ov::OVWideLanes();
    const float sigma = 1.0f + z * (0.5f * fw) / 1024.0f;
    const size_t reach = size_t(std::max(1.0f, std::ceil(sigma)));
    std::atomic<bool> failed{false};
    const size_t bandPlane = (fx::bandRows(h) + 2 * reach) * w;
    fx::BandScratch scratch(2 * bandPlane);
    fx::forEachBand(h, [&](size_t y0, size_t y1) {
        const size_t e0 = y0 > reach ? y0 - reach : 0, e1 = std::min(h, y1 + reach);
        const fx::BandScratch::Lease lease = scratch.take();
        float* edges = lease.get();
        float* blurred = edges ? edges + bandPlane : nullptr;
        if (edges) {
            edgeRows(Y0, edges, w, h, e0, e1, wide);
            NWFX_GaussianBlurF(blurred, edges, int(w), int(e1 - e0), sigma);
        } else {
            // Without the band's planes its rows keep P's colours (the ratio of a strong edge).
            failed = true;
        }
        for (size_t y = y0; y < y1; ++y) {
            const float* p = P + y * w * 4;
            const float* y0row = Y0 + y * w;
            const float* y1row = Y1 + y * w;
            const float* e = blurred ? blurred + (y - e0) * w : nullptr;
            float* d = out + y * w * 4;
            // Four pixels at a time: Yb, t and the ratio lane by lane as written for one.
            alignas(16) float ratio[4];
            size_t x = wide ? microRowWide(p, y0row, y1row, e, d, w, gain) : 0;
            for (; x + 4 <= w; x += 4) {
                const __m128 l0 = _mm_loadu_ps(y0row + x), l1 = _mm_loadu_ps(y1row + x);
                const __m128 yb = boost4(l0, l1, gain);
                const __m128 eb = e ? _mm_loadu_ps(e + x) : _mm_set1_ps(1.0f);
                const __m128 t = unit4(_mm_add_ps(yb, _mm_mul_ps(_mm_sub_ps(l0, yb), eb)));
                _mm_store_ps(ratio, _mm_div_ps(_mm_add_ps(_mm_max_ps(t, _mm_setzero_ps()), _mm_set1_ps(0.001f)),
                                               _mm_add_ps(_mm_max_ps(l0, _mm_setzero_ps()), _mm_set1_ps(0.001f))));
                for (size_t k = 0; k < 4; ++k) scalePixel(p + 4 * (x + k), d + 4 * (x + k), ratio[k]);
            }
            for (; x < w; ++x) {
                const float l0 = y0row[x], l1 = y1row[x];
                const float Yb = fx::clamp01(l1 + (l0 - l1) * gain(l1));
                const float t = fx::clamp01(Yb + (l0 - Yb) * (e ? e[x] : 1.0f));
                scalePixel(p + 4 * x, d + 4 * x, (std::max(t, 0.0f) + 0.001f) / (std::max(l0, 0.0f) + 0.001f));
            }
        }
    });
    pixelsDetails.free();
    if (failed) OVLog("OVTonalContrastGlobalEffect: no memory for some edge bands; their detail was not raised");
}

}  // namespace ov
