// Channel permutes, clipping, the exact float power and the separable scaling warp.
#include "vimage/geometry.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

namespace ov::vimage {

namespace {

typedef float v4f __attribute__((vector_size(16)));
typedef int32_t v4i __attribute__((vector_size(16)));
typedef double v4d __attribute__((vector_size(32)));
typedef int64_t v4l __attribute__((vector_size(32)));

inline v4f load4(const float* p) {
    v4f v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void store4(float* p, v4f v) { std::memcpy(p, &v, sizeof v); }
#define OV_SPLAT4(c) (v4d{(c), (c), (c), (c)})

}  // namespace

Error PermuteChannels_ARGBFFFF(const Buffer* src, const Buffer* dest, const uint8_t permuteMap[4], Flags flags) {
    if (!permuteMap) return kNullPointerArgument;
    if (Error e = checkBuffer(src, 16)) return e;
    if (Error e = checkBuffer(dest, 16)) return e;
    if (src->width != dest->width || src->height != dest->height) return kBufferSizeMismatch;
    for (int i = 0; i < 4; ++i)
        if (permuteMap[i] > 3) return kInvalidParameter;
    const uint8_t m0 = permuteMap[0], m1 = permuteMap[1], m2 = permuteMap[2], m3 = permuteMap[3];
    forEachRowBand(dest->height, flags, [&](size_t y0, size_t y1) {
        for (size_t y = y0; y < y1; ++y) {
            const float* s = rowPtr<const float>(*src, y);
            float* d = rowPtr<float>(*dest, y);
            for (size_t x = 0; x < dest->width; ++x) {
                const float p[4] = {s[4 * x], s[4 * x + 1], s[4 * x + 2], s[4 * x + 3]};
                d[4 * x] = p[m0];
                d[4 * x + 1] = p[m1];
                d[4 * x + 2] = p[m2];
                d[4 * x + 3] = p[m3];
            }
        }
    });
    return kNoError;
}

Error Clip_PlanarF(const Buffer* src, const Buffer* dest, float maxFloat, float minFloat, Flags flags) {
    if (Error e = checkBuffer(src, 4)) return e;
    if (Error e = checkBuffer(dest, 4)) return e;
    if (src->width != dest->width || src->height != dest->height) return kBufferSizeMismatch;
    if (!(minFloat <= maxFloat)) return kInvalidParameter;
    forEachRowBand(dest->height, flags, [&](size_t y0, size_t y1) {
        for (size_t y = y0; y < y1; ++y) {
            const float* s = rowPtr<const float>(*src, y);
            float* d = rowPtr<float>(*dest, y);
            for (size_t x = 0; x < dest->width; ++x) {
                float v = s[x];
                // Written so that NaN fails both tests and lands on minFloat.
                v = v < maxFloat ? v : (v >= maxFloat ? maxFloat : minFloat);
                d[x] = v > minFloat ? v : minFloat;
            }
        }
    });
    return kNoError;
}

// ---------------------------------------------------------------------------------------------------------
// Power. x^p = 2^(p log2 x) with x = 2^e m, m in [sqrt(1/2), sqrt(2)). log2 m comes from the atanh series,
// exp2 from its Taylor series; both are accurate to about 2^-52 relative in double precision. p e is exact in
// double, and its integer part is split off before it meets the rounding of p log2 m, so the final error is
// some 2^-50 of the result: the float rounding at the end decides the answer.
namespace {

constexpr double kInvLn2 = 1.4426950408889634074;
constexpr double kLn2 = 0.69314718055994530942;
constexpr double kRoundMagic = 6755399441055744.0;  // 1.5 * 2^52

// The power core works on kPowLanes floats at a time: several independent SSE chains keep the long polynomial
// evaluations from stalling on latency.
constexpr int kPowLanes = 8;
typedef float PF __attribute__((vector_size(4 * kPowLanes)));
typedef int32_t PI __attribute__((vector_size(4 * kPowLanes)));
typedef double PD __attribute__((vector_size(8 * kPowLanes)));
typedef int64_t PL __attribute__((vector_size(8 * kPowLanes)));
#define SPLAT(c) (PD{(c), (c), (c), (c), (c), (c), (c), (c)})
inline PF loadN(const float* p) { PF v; std::memcpy(&v, p, sizeof v); return v; }
inline void storeN(float* p, PF v) { std::memcpy(p, &v, sizeof v); }
inline bool allTrue(PI m) {
    int r = -1;
    for (int i = 0; i < kPowLanes; ++i) r &= m[i];
    return r != 0;
}

// With |power| <= 6 every normal positive x keeps p log2 x inside (-1000, 1000), so the range test is skipped.
template <bool kCheckRange>
inline void powBlock(const float* x, float* out, float power) {
    PF xv = loadN(x);
    PI bits;
    std::memcpy(&bits, &xv, sizeof bits);
    // Positive, normal and finite: 0x00800000 <= bits < 0x7f800000 (negative floats are negative integers).
    PI ok = (bits >= 0x00800000) & (bits < 0x7f800000);
    PI tmp = bits - 0x3f3504f3;
    PI e = tmp >> 23;
    PI mb = bits - (e << 23);
    PF m;
    std::memcpy(&m, &mb, sizeof m);
    PD md = __builtin_convertvector(m, PD);
    PD ed = __builtin_convertvector(e, PD);
    PD s = (md - 1.0) / (md + 1.0);
    PD s2 = s * s;
    PD q = SPLAT(1.0 / 19);
    q = q * s2 + 1.0 / 17;
    q = q * s2 + 1.0 / 15;
    q = q * s2 + 1.0 / 13;
    q = q * s2 + 1.0 / 11;
    q = q * s2 + 1.0 / 9;
    q = q * s2 + 1.0 / 7;
    q = q * s2 + 1.0 / 5;
    q = q * s2 + 1.0 / 3;
    PD lnm = 2.0 * (s + s * s2 * q);
    const double p = power;
    PD a = ed * p;  // exact: 24-bit p times an 8-bit integer
    PD ra = (a + kRoundMagic) - kRoundMagic;
    PD t = (a - ra) + (lnm * kInvLn2) * p;
    PD rt = (t + kRoundMagic) - kRoundMagic;
    PD f = t - rt;
    PD n = ra + rt;
    PD g = f * kLn2;
    PD r = SPLAT(1.0 / 479001600.0);  // 1/12!
    r = r * g + 1.0 / 39916800.0;
    r = r * g + 1.0 / 3628800.0;
    r = r * g + 1.0 / 362880.0;
    r = r * g + 1.0 / 40320.0;
    r = r * g + 1.0 / 5040.0;
    r = r * g + 1.0 / 720.0;
    r = r * g + 1.0 / 120.0;
    r = r * g + 1.0 / 24.0;
    r = r * g + 1.0 / 6.0;
    r = r * g + 0.5;
    r = r * g + 1.0;
    r = r * g + 1.0;
    // 2^n from the bits of n + magic: the low bits hold n as a two's-complement integer.
    PD nm = n + kRoundMagic;
    PL ni;
    std::memcpy(&ni, &nm, sizeof ni);
    PD magic = SPLAT(kRoundMagic);
    PL mi;
    std::memcpy(&mi, &magic, sizeof mi);
    PL sb = ((ni - mi) + 1023) << 52;
    PD scale;
    std::memcpy(&scale, &sb, sizeof scale);
    PF res = __builtin_convertvector(r * scale, PF);
    PI good = ok;
    if constexpr (kCheckRange) {
        PL inRange = (n > -1000.0) & (n < 1000.0);
        good &= __builtin_convertvector(inRange != 0, PI);
    }
    storeN(out, res);
    if (__builtin_expect(!allTrue(good), 0)) {
        for (int i = 0; i < kPowLanes; ++i)
            if (!good[i]) out[i] = std::pow(x[i], power);
    }
}

template <bool kCheckRange>
void powRangeT(float* dst, const float* src, size_t count, float power) {
    size_t i = 0;
    for (; i + kPowLanes <= count; i += kPowLanes) powBlock<kCheckRange>(src + i, dst + i, power);
    if (i < count) {
        float in[kPowLanes], out[kPowLanes];
        std::fill(in, in + kPowLanes, 1.0f);
        std::memcpy(in, src + i, (count - i) * sizeof(float));
        powBlock<kCheckRange>(in, out, power);
        std::memcpy(dst + i, out, (count - i) * sizeof(float));
    }
}

void powRange(float* dst, const float* src, size_t count, float power) {
    if (std::fabs(power) <= 6.0f)
        powRangeT<false>(dst, src, count, power);
    else
        powRangeT<true>(dst, src, count, power);
}

}  // namespace

float PowExact(float x, float power) {
    float in[kPowLanes], out[kPowLanes];
    std::fill(in, in + kPowLanes, 1.0f);
    in[0] = x;
    powRange(out, in, kPowLanes, power);
    return out[0];
}

void PowArray(float* dst, const float* src, size_t count, float power) {
    constexpr size_t kChunk = 16384;
    if (count <= kChunk) {
        powRange(dst, src, count, power);
        return;
    }
    tbb::parallel_for(tbb::blocked_range<size_t>(0, (count + kChunk - 1) / kChunk), [&](const tbb::blocked_range<size_t>& r) {
        for (size_t c = r.begin(); c < r.end(); ++c) {
            size_t b = c * kChunk, e = std::min(count, b + kChunk);
            powRange(dst + b, src + b, e - b, power);
        }
    });
}

Error Pow_PlanarF(const Buffer* src, const Buffer* dest, float power, Flags flags) {
    if (Error e = checkBuffer(src, 4)) return e;
    if (Error e = checkBuffer(dest, 4)) return e;
    if (src->width != dest->width || src->height != dest->height) return kBufferSizeMismatch;
    if (src->rowBytes == src->width * 4 && dest->rowBytes == dest->width * 4 && !(flags & kDoNotTile)) {
        PowArray(static_cast<float*>(dest->data), static_cast<const float*>(src->data), src->width * src->height, power);
        return kNoError;
    }
    forEachRowBand(dest->height, flags, [&](size_t y0, size_t y1) {
        for (size_t y = y0; y < y1; ++y) powRange(rowPtr<float>(*dest, y), rowPtr<const float>(*src, y), dest->width, power);
    });
    return kNoError;
}

// ---------------------------------------------------------------------------------------------------------
// Scaling warp: separable filtering with per-output weight tables whose source indices are clamped to the
// image (edge extension) and merged, so the inner loops never test bounds.
namespace {

struct Taps {
    int maxTaps = 0;
    std::vector<int> start;
    std::vector<int> count;
    std::vector<float> weights;  // maxTaps a row
};

double lanczos3(double x) {
    x = std::fabs(x);
    if (x < 1e-12) return 1.0;
    if (x >= 3.0) return 0.0;
    const double px = M_PI * x;
    return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}
double triangle(double x) {
    x = std::fabs(x);
    return x < 1.0 ? 1.0 - x : 0.0;
}

// centre(i) gives output i's centre as a continuous source index (integer = a source pixel's centre).
template <typename Centre>
Taps makeTaps(int outN, int inN, double scale, bool hq, Centre centre) {
    Taps t;
    const double radius = hq ? 3.0 : 1.0;
    const double stretch = scale < 1.0 ? 1.0 / scale : 1.0;  // kernel widening when reducing
    const double support = radius * stretch;
    t.maxTaps = std::min(inN, int(std::ceil(2 * support)) + 2);
    t.start.resize(outN);
    t.count.resize(outN);
    t.weights.assign(size_t(outN) * t.maxTaps, 0.0f);
    std::vector<double> w(t.maxTaps);
    for (int i = 0; i < outN; ++i) {
        const double c = centre(i);
        long j0 = long(std::ceil(c - support)), j1 = long(std::floor(c + support));
        int lo = int(std::clamp<long>(j0, 0, inN - 1)), hi = int(std::clamp<long>(j1, 0, inN - 1));
        if (hi - lo + 1 > t.maxTaps) {  // cannot happen except at the rounding edge; keep the centre part
            hi = lo + t.maxTaps - 1;
        }
        std::fill(w.begin(), w.end(), 0.0);
        double sum = 0;
        for (long j = j0; j <= j1; ++j) {
            double k = hq ? lanczos3((j - c) / stretch) : triangle((j - c) / stretch);
            if (k == 0.0) continue;
            int jj = int(std::clamp<long>(j, lo, hi));
            w[jj - lo] += k;
            sum += k;
        }
        if (sum == 0.0) {  // a centre far outside the image: take the nearest pixel
            int jj = int(std::clamp<long>(std::lround(c), lo, hi));
            w.assign(t.maxTaps, 0.0);
            w[jj - lo] = 1.0;
            sum = 1.0;
        }
        t.start[i] = lo;
        t.count[i] = hi - lo + 1;
        for (int k = 0; k < t.count[i]; ++k) t.weights[size_t(i) * t.maxTaps + k] = float(w[k] / sum);
    }
    return t;
}

}  // namespace

Error AffineWarp_ARGBFFFF(const Buffer* src, const Buffer* dest, void* /*tempBuffer*/, const AffineTransform* transform,
                          const float /*backColor*/[4], Flags flags) {
    if (!transform) return kNullPointerArgument;
    if (Error e = checkBuffer(src, 16)) return e;
    if (Error e = checkBuffer(dest, 16)) return e;
    if (dest->width == 0 || dest->height == 0) return kNoError;
    if (src->width == 0 || src->height == 0) return kInvalidParameter;
    if (flags & kBackgroundColorFill) return kInvalidEdgeStyle;
    if (!(flags & kEdgeExtend)) return kInvalidEdgeStyle;
    const AffineTransform& T = *transform;
    if (T.b != 0.0f || T.c != 0.0f || !(T.a > 0.0f) || !(T.d > 0.0f) || !std::isfinite(T.tx) || !std::isfinite(T.ty))
        return kInvalidParameter;
    if (src->width > size_t(INT32_MAX) || src->height > size_t(INT32_MAX) || dest->width > size_t(INT32_MAX) ||
        dest->height > size_t(INT32_MAX))
        return kInvalidParameter;
    const bool hq = (flags & kHighQualityResampling) != 0;
    const int sW = int(src->width), sH = int(src->height), dW = int(dest->width), dH = int(dest->height);
    const double a = T.a, d = T.d, tx = T.tx, ty = T.ty;
    Taps tx_ = makeTaps(dW, sW, a, hq, [&](int c) { return (c + 0.5 - tx) / a - 0.5; });
    Taps ty_ = makeTaps(dH, sH, d, hq, [&](int r) {
        const double yCentre = dH - r - 0.5;         // from the bottom of dest
        const double v = (yCentre - ty) / d;          // from the bottom of src
        return sH - v - 0.5;                          // as a row index from the top
    });
    // Columns any output column reads.
    int cx0 = sW, cx1 = -1;
    for (int c = 0; c < dW; ++c) {
        cx0 = std::min(cx0, tx_.start[c]);
        cx1 = std::max(cx1, tx_.start[c] + tx_.count[c] - 1);
    }
    const size_t span = size_t(cx1 - cx0 + 1);
    const size_t grain = 4;
    auto band = [&](size_t r0, size_t r1) {
        std::vector<float> tmp(span * 4);
        for (size_t r = r0; r < r1; ++r) {
            const int ys = ty_.start[r], yn = ty_.count[r];
            const float* wy = &ty_.weights[r * ty_.maxTaps];
            // Vertical pass over the columns in use.
            {
                const float* s0 = rowPtr<const float>(*src, size_t(ys)) + size_t(cx0) * 4;
                const float w0 = wy[0];
                for (size_t i = 0; i < span * 4; ++i) tmp[i] = w0 * s0[i];
                for (int k = 1; k < yn; ++k) {
                    const float* sk = rowPtr<const float>(*src, size_t(ys + k)) + size_t(cx0) * 4;
                    const float wk = wy[k];
                    for (size_t i = 0; i < span * 4; ++i) tmp[i] += wk * sk[i];
                }
            }
            float* out = rowPtr<float>(*dest, r);
            for (int c = 0; c < dW; ++c) {
                const float* wx = &tx_.weights[size_t(c) * tx_.maxTaps];
                const float* p = tmp.data() + size_t(tx_.start[c] - cx0) * 4;
                v4f acc = {0, 0, 0, 0};
                for (int k = 0; k < tx_.count[c]; ++k) acc += wx[k] * load4(p + 4 * k);
                store4(out + 4 * size_t(c), acc);
            }
        }
    };
    if (flags & kDoNotTile)
        band(0, size_t(dH));
    else
        tbb::parallel_for(tbb::blocked_range<size_t>(0, size_t(dH), grain),
                          [&](const tbb::blocked_range<size_t>& rr) { band(rr.begin(), rr.end()); });
    return kNoError;
}

}  // namespace ov::vimage
