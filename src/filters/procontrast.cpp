// The pro-contrast pixel operation, rows split over TBB.
#include "filters/procontrast.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include <immintrin.h>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "foundation/OVMathConstants.h"
#include "foundation/OVWideLanes.h"
#include "vimage/WidePixels.h"

namespace {

constexpr double kE = ov::kOVEuler;

// exp(-(k (shifted))^2) with the product formed in double precision and narrowed, clamped to 0..1.
inline float bandWeight(double k, float shifted) {
    const float t = static_cast<float>(k * static_cast<double>(shifted));
    const float w = std::exp(-(t * t));
    return std::clamp(w, 0.0f, 1.0f);
}

struct Band {
    float pivot;
    float gain;
    float apply(float c) const { return (c - pivot) * gain + pivot; }
};

// 2^(j / 32) for j = 0..31, and ln 2 / 32 split into a high part of 33 significant bits (n times it is exact
// for the n that occur) and the rest.
struct Exp2Table {
    double v[32];
    double ln2Over32Hi, ln2Over32Lo;
    Exp2Table() {
        for (int j = 0; j < 32; ++j) v[j] = double(std::exp2l(static_cast<long double>(j) / 32.0L));
        const long double ln2Over32 = 0.693147180559945309417232121458176568L / 32;
        ln2Over32Hi = std::ldexp(std::floor(std::ldexp(double(ln2Over32), 38)), -38);
        ln2Over32Lo = double(ln2Over32 - ln2Over32Hi);
    }
};
const Exp2Table kExp2;

// Four floats and four doubles as plain vectors: the compiler gives them two SSE registers each in the baseline
// build and one AVX register in the AVX2 build of the rows below, with the same operation in every lane.
typedef float F4 __attribute__((vector_size(16)));
typedef double D4 __attribute__((vector_size(32)));
typedef int64_t L4 __attribute__((vector_size(32)));

// exp of four floats in [-150, 0] as the float nearest the exact value, which is what expf gives up to its
// last-bit rounding: x = (n / 32) ln 2 + r with |r| <= ln 2 / 64 (n ln 2 / 32 split so that n times its high
// part is exact), 2^(n / 32) from the table and the exponent bits, exp(r) by its series to r^6, all in double
// precision (relative error below 2^-46). Lanes outside that range (NaN among them) give garbage; the caller
// replaces them.
__attribute__((always_inline)) inline F4 expNear(F4 x) {
    const D4 xd = __builtin_convertvector(x, D4);
    constexpr double kRound = 6755399441055744.0;  // 1.5 x 2^52: adding and taking it away rounds to an integer
    const D4 shifted = xd * (32.0 / 0.69314718055994530942) + kRound;  // n in the low bits of the mantissa
    const D4 n = shifted - kRound;
    const D4 r = (xd - n * kExp2.ln2Over32Hi) - n * kExp2.ln2Over32Lo;
    D4 p = r * (1.0 / 720) + 1.0 / 120;
    p = p * r + 1.0 / 24;
    p = p * r + 1.0 / 6;
    p = p * r + 0.5;
    p = p * r + 1.0;
    p = p * r + 1.0;
    L4 ni;
    std::memcpy(&ni, &shifted, sizeof ni);
    ni -= 0x4338000000000000LL;  // the bits of kRound: what is left is n
    const D4 table = {kExp2.v[ni[0] & 31], kExp2.v[ni[1] & 31], kExp2.v[ni[2] & 31], kExp2.v[ni[3] & 31]};
    const L4 bits = ((ni >> 5) + 1023) << 52;
    D4 scale;
    std::memcpy(&scale, &bits, sizeof scale);
    return __builtin_convertvector(p * table * scale, F4);
}

// bandWeight of four values at once; lanes outside expNear's range take std::exp.
__attribute__((always_inline)) inline __m128 bandWeights(double k, __m128 shifted) {
    const F4 t = __builtin_convertvector(k * __builtin_convertvector(F4(shifted), D4), F4);
    const F4 x = -(t * t);
    const int good = _mm_movemask_ps(_mm_cmpge_ps(__m128(x), _mm_set1_ps(-150.0f)));  // false for NaN
    // Clamped first so that the unused lanes' integers stay in range.
    F4 w = expNear(F4(_mm_max_ps(__m128(x), _mm_set1_ps(-150.0f))));
    if (good != 0xF)
        for (int i = 0; i < 4; ++i)
            if (!(good >> i & 1)) w[i] = std::exp(x[i]);
    // std::clamp(w, 0, 1) in the operand order that keeps NaN.
    return _mm_min_ps(_mm_set1_ps(1.0f), _mm_max_ps(_mm_setzero_ps(), __m128(w)));
}

// Four pixels of the mix: the one-pixel form's operations in the same order, the weights from bandWeights.
// Lane A of dst keeps what it held.
__attribute__((always_inline)) inline void proContrastQuad(const float* in, float* out, const Band& hi, const Band& mid,
                                                           const Band& lo) {
    __m128 A = _mm_loadu_ps(in), R = _mm_loadu_ps(in + 4), G = _mm_loadu_ps(in + 8), B = _mm_loadu_ps(in + 12);
    _MM_TRANSPOSE4_PS(A, R, G, B);
    const __m128 L = _mm_div_ps(_mm_add_ps(_mm_add_ps(R, G), B), _mm_set1_ps(3.0f));
    const __m128 wS = bandWeights(kE, L);
    const __m128 wM = bandWeights(2.0 * kE, _mm_sub_ps(L, _mm_set1_ps(0.5f)));
    const __m128 wH = bandWeights(kE, _mm_sub_ps(L, _mm_set1_ps(1.0f)));
    const __m128 sum = _mm_add_ps(_mm_add_ps(wM, wH), wS);
    const __m128 positive = _mm_cmpgt_ps(sum, _mm_setzero_ps());
    const __m128 upper = _mm_cmpge_ps(L, _mm_set1_ps(0.5f));
    auto apply = [](const Band& b, __m128 c) {
        const __m128 p = _mm_set1_ps(b.pivot);
        return _mm_add_ps(_mm_mul_ps(_mm_sub_ps(c, p), _mm_set1_ps(b.gain)), p);
    };
    auto mix = [&](__m128 v) {
        const __m128 h = apply(hi, v), l = apply(lo, v);
        const __m128 mixed =
            _mm_div_ps(_mm_add_ps(_mm_add_ps(_mm_mul_ps(wH, h), _mm_mul_ps(wM, apply(mid, v))), _mm_mul_ps(wS, l)),
                       sum);
        return _mm_blendv_ps(_mm_blendv_ps(l, h, upper), mixed, positive);
    };
    __m128 keep = _mm_setzero_ps(), oR = mix(R), oG = mix(G), oB = mix(B);
    _MM_TRANSPOSE4_PS(keep, oR, oG, oB);
    const __m128 pixels[4] = {keep, oR, oG, oB};
    for (int i = 0; i < 4; ++i) _mm_storeu_ps(out + 4 * i, _mm_blend_ps(_mm_loadu_ps(out + 4 * i), pixels[i], 0b1110));
}

// The same exponential, bandWeights and pixel mix for eight pixels where the processor has 256-bit registers:
// eight floats a register, the double-precision steps four lanes a register, 2^(n / 32) read by a gather. Every
// lane runs the operations of expNear, bandWeights and proContrastQuad in their order, so the results are
// identical to the four-pixel form's.

OV_WIDE_INLINE __m256d expNearWide(__m256d xd) {
    const __m256d round = _mm256_set1_pd(6755399441055744.0);
    const __m256d shifted = _mm256_add_pd(_mm256_mul_pd(xd, _mm256_set1_pd(32.0 / 0.69314718055994530942)), round);
    const __m256d n = _mm256_sub_pd(shifted, round);
    const __m256d r = _mm256_sub_pd(_mm256_sub_pd(xd, _mm256_mul_pd(n, _mm256_set1_pd(kExp2.ln2Over32Hi))),
                                    _mm256_mul_pd(n, _mm256_set1_pd(kExp2.ln2Over32Lo)));
    __m256d p = _mm256_add_pd(_mm256_mul_pd(r, _mm256_set1_pd(1.0 / 720)), _mm256_set1_pd(1.0 / 120));
    p = _mm256_add_pd(_mm256_mul_pd(p, r), _mm256_set1_pd(1.0 / 24));
    p = _mm256_add_pd(_mm256_mul_pd(p, r), _mm256_set1_pd(1.0 / 6));
    p = _mm256_add_pd(_mm256_mul_pd(p, r), _mm256_set1_pd(0.5));
    p = _mm256_add_pd(_mm256_mul_pd(p, r), _mm256_set1_pd(1.0));
    p = _mm256_add_pd(_mm256_mul_pd(p, r), _mm256_set1_pd(1.0));
    const __m256i ni = _mm256_sub_epi64(_mm256_castpd_si256(shifted), _mm256_set1_epi64x(0x4338000000000000LL));
    const __m256d table = _mm256_i64gather_pd(kExp2.v, _mm256_and_si256(ni, _mm256_set1_epi64x(31)), 8);
    // n >> 5 rounded down, from a logical shift of n + 2^20 (n is far inside +-2^20 here).
    const __m256i high = _mm256_sub_epi64(_mm256_srli_epi64(_mm256_add_epi64(ni, _mm256_set1_epi64x(1 << 20)), 5),
                                          _mm256_set1_epi64x((1 << 15) - 1023));
    const __m256d scale = _mm256_castsi256_pd(_mm256_slli_epi64(high, 52));
    return _mm256_mul_pd(_mm256_mul_pd(p, table), scale);
}

OV_WIDE_INLINE __m256 bandWeightsWide(double k, __m256 shifted) {
    const __m256d kd = _mm256_set1_pd(k);
    const __m256 t =
        _mm256_set_m128(_mm256_cvtpd_ps(_mm256_mul_pd(kd, _mm256_cvtps_pd(_mm256_extractf128_ps(shifted, 1)))),
                        _mm256_cvtpd_ps(_mm256_mul_pd(kd, _mm256_cvtps_pd(_mm256_castps256_ps128(shifted)))));
    const __m256 x = _mm256_xor_ps(_mm256_mul_ps(t, t), _mm256_set1_ps(-0.0f));
    const int good = _mm256_movemask_ps(_mm256_cmp_ps(x, _mm256_set1_ps(-150.0f), _CMP_GE_OQ));
    const __m256 clamped = _mm256_max_ps(x, _mm256_set1_ps(-150.0f));
    __m256 w = _mm256_set_m128(_mm256_cvtpd_ps(expNearWide(_mm256_cvtps_pd(_mm256_extractf128_ps(clamped, 1)))),
                               _mm256_cvtpd_ps(expNearWide(_mm256_cvtps_pd(_mm256_castps256_ps128(clamped)))));
    if (good != 0xFF) {
        alignas(32) float xs[8], ws[8];
        _mm256_store_ps(xs, x);
        _mm256_store_ps(ws, w);
        for (int i = 0; i < 8; ++i)
            if (!(good >> i & 1)) ws[i] = std::exp(xs[i]);
        w = _mm256_load_ps(ws);
    }
    return _mm256_min_ps(_mm256_set1_ps(1.0f), _mm256_max_ps(_mm256_setzero_ps(), w));
}

OV_WIDE_INLINE __m256 applyWide(const Band& b, __m256 c) {
    const __m256 p = _mm256_set1_ps(b.pivot);
    return _mm256_add_ps(_mm256_mul_ps(_mm256_sub_ps(c, p), _mm256_set1_ps(b.gain)), p);
}

OV_WIDE_INLINE __m256 mixWide(__m256 v, __m256 wH, __m256 wM, __m256 wS, __m256 sum, __m256 positive, __m256 upper,
                              const Band& hi, const Band& mid, const Band& lo) {
    const __m256 h = applyWide(hi, v), l = applyWide(lo, v);
    const __m256 mixed = _mm256_div_ps(
        _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(wH, h), _mm256_mul_ps(wM, applyWide(mid, v))), _mm256_mul_ps(wS, l)),
        sum);
    return _mm256_blendv_ps(_mm256_blendv_ps(l, h, upper), mixed, positive);
}

// Pixels [0, w) of a row in groups of eight; returns the pixels done. Lane A of out keeps what it held.
OV_WIDE size_t proContrastOctets(const float* in, float* out, size_t w, const Band& hi, const Band& mid,
                                 const Band& lo) {
    size_t x = 0;
    for (; x + 8 <= w; x += 8) {
        __m256 A, R, G, B, keep, unused0, unused1, unused2;
        ov::widepixels::splitPixels(in + 4 * x, A, R, G, B);
        ov::widepixels::splitPixels(out + 4 * x, keep, unused0, unused1, unused2);
        const __m256 L = _mm256_div_ps(_mm256_add_ps(_mm256_add_ps(R, G), B), _mm256_set1_ps(3.0f));
        const __m256 wS = bandWeightsWide(kE, L);
        const __m256 wM = bandWeightsWide(2.0 * kE, _mm256_sub_ps(L, _mm256_set1_ps(0.5f)));
        const __m256 wH = bandWeightsWide(kE, _mm256_sub_ps(L, _mm256_set1_ps(1.0f)));
        const __m256 sum = _mm256_add_ps(_mm256_add_ps(wM, wH), wS);
        const __m256 positive = _mm256_cmp_ps(sum, _mm256_setzero_ps(), _CMP_GT_OQ);
        const __m256 upper = _mm256_cmp_ps(L, _mm256_set1_ps(0.5f), _CMP_GE_OQ);
        ov::widepixels::joinPixels(out + 4 * x, keep, mixWide(R, wH, wM, wS, sum, positive, upper, hi, mid, lo),
                                   mixWide(G, wH, wM, wS, sum, positive, upper, hi, mid, lo),
                                   mixWide(B, wH, wM, wS, sum, positive, upper, hi, mid, lo));
    }
    return x;
}

// Rows y0 to y1 - 1, built twice: for the baseline and for AVX2 (wider double-precision vectors in the
// exponential), taken by the wide-lanes switch; both run the same operations in every lane, so they give the
// same results.
__attribute__((always_inline)) inline void proContrastRowsLanes(const float* src, float* dst, size_t w, size_t y0,
                                                                size_t y1, const Band& hi, const Band& mid,
                                                                const Band& lo) {
    for (size_t y = y0; y != y1; ++y) {
        const float* in = src + y * w * 4;
        float* out = dst + y * w * 4;
        size_t x = ov::OVWideLanes() ? proContrastOctets(in, out, w, hi, mid, lo) : 0;
        for (; x + 4 <= w; x += 4) proContrastQuad(in + 4 * x, out + 4 * x, hi, mid, lo);
        for (; x < w; ++x) {
            const float R = in[4 * x + 1], G = in[4 * x + 2], B = in[4 * x + 3];
            const float L = (R + G + B) / 3.0f;
            const float wS = bandWeight(kE, L);
            const float wM = bandWeight(2.0 * kE, L - 0.5f);
            const float wH = bandWeight(kE, L - 1.0f);
            const float sum = wM + wH + wS;
            const float rgb[3] = {R, G, B};
            for (int c = 0; c < 3; ++c) {
                const float v = rgb[c];
                float o;
                if (sum > 0.0f) {
                    o = (wH * hi.apply(v) + wM * mid.apply(v) + wS * lo.apply(v)) / sum;
                } else {
                    // Far outside 0..1 every weight underflows to 0; the limit of the mix is the nearer
                    // outer band, where 0 / 0 would give NaN.
                    o = L >= 0.5f ? hi.apply(v) : lo.apply(v);
                }
                out[4 * x + 1 + c] = o;
            }
        }
    }
}

OV_WIDE_AND_NARROW(proContrastRows,
                   (const float* src, float* dst, size_t w, size_t y0, size_t y1, const Band& hi, const Band& mid,
                    const Band& lo),
                   (src, dst, w, y0, y1, hi, mid, lo))

}  // namespace

ProContrastRows::ProContrastRows(float h, float offH, float m, float offM, float s, float offS) {
    Band hi, mid, lo;
    const float a = 2.0f * offH;
    if (a > 1.0f) hi = {1.0f, 1.0f + 0.7f * h * a};
    else hi = {a, 1.0f + 0.7f * h};
    mid = {offM, 1.0f + 0.7f * m};
    const float b = 2.0f * offS - 1.0f;
    if (b < 0.0f) lo = {0.0f, 1.0f + 0.5f * s * (1.0f - b)};
    else lo = {b, 1.0f + 0.5f * s};
    const Band* bands[3] = {&hi, &mid, &lo};
    for (int i = 0; i < 3; ++i) {
        pivots_[i] = bands[i]->pivot;
        gains_[i] = bands[i]->gain;
    }
}

void ProContrastRows::operator()(const float* src, float* dst, uint64_t width, uint64_t y0, uint64_t y1) const {
    const Band hi{pivots_[0], gains_[0]}, mid{pivots_[1], gains_[1]}, lo{pivots_[2], gains_[2]};
    proContrastRows(src, dst, static_cast<size_t>(width), static_cast<size_t>(y0), static_cast<size_t>(y1), hi, mid,
                    lo);
}

void proContrast(const float* src, float* dst, uint64_t width, uint64_t height, float h, float offH, float m,
                 float offM, float s, float offS) {
    const ProContrastRows rows(h, offH, m, offM, s, offS);
    tbb::parallel_for(tbb::blocked_range<size_t>(0, static_cast<size_t>(height)),
                      [&](const tbb::blocked_range<size_t>& r) { rows(src, dst, width, r.begin(), r.end()); });
}
