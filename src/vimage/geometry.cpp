// Channel permutes, clipping, the exact float power and the separable scaling warp.
#include "vimage/geometry.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include <immintrin.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include "foundation/OVWideLanes.h"

// Wide vector types are used only inside this file's inlined helpers; their argument-passing ABI never crosses
// a call boundary that another translation unit sees.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace ov::vimage {

namespace {

typedef float v4f __attribute__((vector_size(16)));
typedef int32_t v4i __attribute__((vector_size(16)));

inline v4f load4(const float* p) {
    v4f v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline void store4(float* p, v4f v) { std::memcpy(p, &v, sizeof v); }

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
            // NaN fails the first test and lands on minFloat.
            const v4f lo = {minFloat, minFloat, minFloat, minFloat}, hi = {maxFloat, maxFloat, maxFloat, maxFloat};
            size_t x = 0;
            for (; x + 4 <= dest->width; x += 4) {
                v4f v = load4(s + x);
                v = v > lo ? v : lo;
                store4(d + x, v < hi ? v : hi);
            }
            for (; x < dest->width; ++x) {
                float v = s[x];
                v = v > minFloat ? v : minFloat;
                d[x] = v < maxFloat ? v : maxFloat;
            }
        }
    });
    return kNoError;
}

// ---------------------------------------------------------------------------------------------------------
// Power. x^p = 2^(p log2 x). With x = 2^e m, m in [0.699, 1.398), log2 m = log2 c + log2(1 + r) where c is the
// centre of one of 128 slices of that range and r = m / c - 1 is computed exactly (|r| < 2^-8), and 2^y is
// 2^(k/32) from a table times a short polynomial on |f| < 1/64. Both parts are good to about 2^-52 relative;
// p e is exact, and its integer part is split off before it meets the rounding of the rest, so the float
// rounding at the end decides the answer.
namespace {

constexpr double kLn2 = 0.69314718055994530942;
constexpr double kRoundMagic = 6755399441055744.0;  // 1.5 * 2^52
constexpr uint32_t kLogOffset = 0x3f330000;  // 0.69921875: the slices start here
constexpr int kLogBits = 7;

struct PowTables {
    double invc[1 << kLogBits];
    double logc[1 << kLogBits];
    double exp2[32];
    PowTables() {
        for (int i = 0; i < (1 << kLogBits); ++i) {
            const uint32_t mid = kLogOffset + (uint32_t(i) << (23 - kLogBits)) + (1u << (22 - kLogBits));
            float c;
            std::memcpy(&c, &mid, 4);
            // 1/c rounded to 25 significant bits, so that m (24 bits) times it is exact in double precision.
            int ex;
            const double fr = std::frexp(1.0 / double(c), &ex);
            invc[i] = std::ldexp(std::nearbyint(std::ldexp(fr, 25)), ex - 25);
            logc[i] = double(-std::log2l(static_cast<long double>(invc[i])));
        }
        for (int j = 0; j < 32; ++j) exp2[j] = double(std::exp2l(static_cast<long double>(j) / 32.0L));
    }
};

const PowTables& powTables() {
    static const PowTables t;
    return t;
}

// The power core works on kPowLanes floats at a time: several independent SSE chains keep the polynomial
// evaluations from stalling on latency.
constexpr int kPowLanes = 8;  // the table lookups below are written out for 8
typedef float PF __attribute__((vector_size(4 * kPowLanes)));
typedef int32_t PI __attribute__((vector_size(4 * kPowLanes)));
typedef uint32_t PU __attribute__((vector_size(4 * kPowLanes)));
typedef double PD __attribute__((vector_size(8 * kPowLanes)));
typedef int64_t PL __attribute__((vector_size(8 * kPowLanes)));
#define SPLAT(c) (PD{(c), (c), (c), (c), (c), (c), (c), (c)})
__attribute__((always_inline)) inline PF loadN(const float* p) {
    PF v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
__attribute__((always_inline)) inline void storeN(float* p, PF v) { std::memcpy(p, &v, sizeof v); }
__attribute__((always_inline)) inline bool allTrue(PI m) {
    int r = -1;
    for (int i = 0; i < kPowLanes; ++i) r &= m[i];
    return r != 0;
}
// Integer value of an integral double below 2^51, and the double rounded to an integer (ties to even).
__attribute__((always_inline)) inline PL toInt(PD v) {
    PD m = v + kRoundMagic;
    PL bits, magic;
    std::memcpy(&bits, &m, sizeof bits);
    const PD mg = SPLAT(kRoundMagic);
    std::memcpy(&magic, &mg, sizeof magic);
    return bits - magic;
}
__attribute__((always_inline)) inline PD roundInt(PD v) { return (v + kRoundMagic) - kRoundMagic; }

// With |power| <= 6 every normal positive x keeps p log2 x inside (-1000, 1000), so the range test is skipped.
template <bool kCheckRange>
__attribute__((always_inline)) inline void powBlock(const float* x, float* out, float power, const PowTables& T) {
    PF xv = loadN(x);
    PI bits;
    std::memcpy(&bits, &xv, sizeof bits);
    // Positive, normal and finite: 0x00800000 <= bits < 0x7f800000 (negative floats are negative integers).
    const PI ok = (bits >= 0x00800000) & (bits < 0x7f800000);
    // Unsigned arithmetic: lanes that are not "ok" may wrap, which is defined there and their results unused.
    const PU ubits = PU(bits);
    const PU tmpu = ubits - kLogOffset;
    const PI e = PI(tmpu) >> 23;
    const PI slice = PI((tmpu >> (23 - kLogBits)) & ((1u << kLogBits) - 1));
    const PI mb = PI(ubits - (tmpu & 0xff800000u));
    PF m;
    std::memcpy(&m, &mb, sizeof m);
    // Table lookups built from scalar loads in registers (a vector filled lane by lane through memory would
    // stall on store forwarding).
    int si[kPowLanes];
    std::memcpy(si, &slice, sizeof si);
    const PD invc = {T.invc[si[0]], T.invc[si[1]], T.invc[si[2]], T.invc[si[3]],
                     T.invc[si[4]], T.invc[si[5]], T.invc[si[6]], T.invc[si[7]]};
    const PD logc = {T.logc[si[0]], T.logc[si[1]], T.logc[si[2]], T.logc[si[3]],
                     T.logc[si[4]], T.logc[si[5]], T.logc[si[6]], T.logc[si[7]]};
    const PD r = __builtin_convertvector(m, PD) * invc - 1.0;  // exact
    // log2(1 + r) = r (1 - r/2 + r^2/3 - ...) / ln 2, to r^6.
    PD q = SPLAT(-1.0 / (6 * kLn2));
    q = q * r + 1.0 / (5 * kLn2);
    q = q * r - 1.0 / (4 * kLn2);
    q = q * r + 1.0 / (3 * kLn2);
    q = q * r - 1.0 / (2 * kLn2);
    q = q * r + 1.0 / kLn2;
    const PD log2m = logc + q * r;
    const double p = power;
    const PD a = __builtin_convertvector(e, PD) * p;  // exact: 24-bit p times an 8-bit integer
    const PD na = roundInt(a);
    const PD t = (a - na) + log2m * p;
    const PD k = roundInt(t * 32.0);
    const PD f = t - k * (1.0 / 32.0);
    const PD g = f * kLn2;
    PD poly = SPLAT(1.0 / 720.0);
    poly = poly * g + 1.0 / 120.0;
    poly = poly * g + 1.0 / 24.0;
    poly = poly * g + 1.0 / 6.0;
    poly = poly * g + 0.5;
    poly = poly * g + 1.0;
    poly = poly * g + 1.0;
    const PL ki = toInt(k);
    const PL n = toInt(na) + (ki >> 5);
    const PL kj = ki & 31;
    int64_t j[kPowLanes];
    std::memcpy(j, &kj, sizeof j);
    const PD table = {T.exp2[j[0]], T.exp2[j[1]], T.exp2[j[2]], T.exp2[j[3]],
                      T.exp2[j[4]], T.exp2[j[5]], T.exp2[j[6]], T.exp2[j[7]]};
    typedef uint64_t PUL __attribute__((vector_size(8 * kPowLanes)));
    const PUL sb = PUL(n + 1023) << 52;
    PD scale;
    std::memcpy(&scale, &sb, sizeof scale);
    const PF res = __builtin_convertvector(poly * table * scale, PF);
    PI good = ok;
    if constexpr (kCheckRange) {
        const PL inRange = (n > -1000) & (n < 1000);
        good &= __builtin_convertvector(inRange != 0, PI);
    }
    storeN(out, res);
    // The fallback reads the loaded values, not x: out may be x.
    if (__builtin_expect(!allTrue(good), 0)) {
        for (int i = 0; i < kPowLanes; ++i)
            if (!good[i]) out[i] = std::pow(xv[i], power);
    }
}

template <bool kCheckRange>
__attribute__((always_inline)) inline void powRangeT(float* dst, const float* src, size_t count, float power) {
    const PowTables& T = powTables();
    size_t i = 0;
    for (; i + kPowLanes <= count; i += kPowLanes) powBlock<kCheckRange>(src + i, dst + i, power, T);
    if (i < count) {
        float in[kPowLanes], out[kPowLanes];
        std::fill(in, in + kPowLanes, 1.0f);
        std::memcpy(in, src + i, (count - i) * sizeof(float));
        powBlock<kCheckRange>(in, out, power, T);
        std::memcpy(dst + i, out, (count - i) * sizeof(float));
    }
}

// The same arithmetic written for AVX2 (four doubles a register, hardware table gathers), chosen at run time
// where the processor has it. No fused multiply-add: every operation rounds as in the portable form, so both
// give bit-identical results.
// GCC 12's gather intrinsics read an undefined source register on purpose; its warning about that is noise.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
template <bool kCheckRange>
OV_WIDE_INLINE __m128 powQuadAVX2(__m128 x, float power, const PowTables& T, int* good) {
    const __m128i bits = _mm_castps_si128(x);
    const __m128i ok = _mm_and_si128(_mm_cmpgt_epi32(bits, _mm_set1_epi32(0x007fffff)),
                                     _mm_cmplt_epi32(bits, _mm_set1_epi32(0x7f800000)));
    const __m128i tmp = _mm_sub_epi32(bits, _mm_set1_epi32(int32_t(kLogOffset)));
    const __m128i e = _mm_srai_epi32(tmp, 23);
    const __m128i slice = _mm_and_si128(_mm_srli_epi32(tmp, 23 - kLogBits), _mm_set1_epi32((1 << kLogBits) - 1));
    const __m128i mb = _mm_sub_epi32(bits, _mm_and_si128(tmp, _mm_set1_epi32(int32_t(0xff800000))));
    const __m256d invc = _mm256_i32gather_pd(T.invc, slice, 8);
    const __m256d logc = _mm256_i32gather_pd(T.logc, slice, 8);
    const __m256d r = _mm256_sub_pd(_mm256_mul_pd(_mm256_cvtps_pd(_mm_castsi128_ps(mb)), invc), _mm256_set1_pd(1.0));
    __m256d q = _mm256_set1_pd(-1.0 / (6 * kLn2));
    q = _mm256_add_pd(_mm256_mul_pd(q, r), _mm256_set1_pd(1.0 / (5 * kLn2)));
    q = _mm256_sub_pd(_mm256_mul_pd(q, r), _mm256_set1_pd(1.0 / (4 * kLn2)));
    q = _mm256_add_pd(_mm256_mul_pd(q, r), _mm256_set1_pd(1.0 / (3 * kLn2)));
    q = _mm256_sub_pd(_mm256_mul_pd(q, r), _mm256_set1_pd(1.0 / (2 * kLn2)));
    q = _mm256_add_pd(_mm256_mul_pd(q, r), _mm256_set1_pd(1.0 / kLn2));
    const __m256d log2m = _mm256_add_pd(logc, _mm256_mul_pd(q, r));
    const __m256d p = _mm256_set1_pd(double(power));
    const __m256d a = _mm256_mul_pd(_mm256_cvtepi32_pd(e), p);
    const int kNearest = _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC;
    const __m256d na = _mm256_round_pd(a, kNearest);
    const __m256d t = _mm256_add_pd(_mm256_sub_pd(a, na), _mm256_mul_pd(log2m, p));
    const __m256d k = _mm256_round_pd(_mm256_mul_pd(t, _mm256_set1_pd(32.0)), kNearest);
    const __m256d f = _mm256_sub_pd(t, _mm256_mul_pd(k, _mm256_set1_pd(1.0 / 32.0)));
    const __m256d g = _mm256_mul_pd(f, _mm256_set1_pd(kLn2));
    __m256d poly = _mm256_set1_pd(1.0 / 720.0);
    poly = _mm256_add_pd(_mm256_mul_pd(poly, g), _mm256_set1_pd(1.0 / 120.0));
    poly = _mm256_add_pd(_mm256_mul_pd(poly, g), _mm256_set1_pd(1.0 / 24.0));
    poly = _mm256_add_pd(_mm256_mul_pd(poly, g), _mm256_set1_pd(1.0 / 6.0));
    poly = _mm256_add_pd(_mm256_mul_pd(poly, g), _mm256_set1_pd(0.5));
    poly = _mm256_add_pd(_mm256_mul_pd(poly, g), _mm256_set1_pd(1.0));
    poly = _mm256_add_pd(_mm256_mul_pd(poly, g), _mm256_set1_pd(1.0));
    const __m128i ki = _mm256_cvtpd_epi32(k);
    const __m128i n = _mm_add_epi32(_mm256_cvtpd_epi32(na), _mm_srai_epi32(ki, 5));
    const __m256d table = _mm256_i32gather_pd(T.exp2, _mm_and_si128(ki, _mm_set1_epi32(31)), 8);
    const __m256d scale =
        _mm256_castsi256_pd(_mm256_slli_epi64(_mm256_cvtepi32_epi64(_mm_add_epi32(n, _mm_set1_epi32(1023))), 52));
    __m128i valid = ok;
    if constexpr (kCheckRange)
        valid = _mm_and_si128(valid, _mm_and_si128(_mm_cmpgt_epi32(n, _mm_set1_epi32(-1000)),
                                                   _mm_cmplt_epi32(n, _mm_set1_epi32(1000))));
    *good = _mm_movemask_ps(_mm_castsi128_ps(valid));
    return _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_mul_pd(poly, table), scale));
}

// Runs a four-lane power over [0, count): eight values a step, then one at a time; lanes the quad marks as not
// handled (zero, negatives, subnormals, infinities, NaN, out of range) take powf of the loaded input, since dst
// may be src.
template <typename Quad>
OV_WIDE_INLINE void quadRangeAVX2(float* dst, const float* src, size_t count, float power, Quad quad) {
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        int g0, g1;
        const __m128 s0 = _mm_loadu_ps(src + i), s1 = _mm_loadu_ps(src + i + 4);
        const __m128 r0 = quad(s0, &g0);
        const __m128 r1 = quad(s1, &g1);
        _mm_storeu_ps(dst + i, r0);
        _mm_storeu_ps(dst + i + 4, r1);
        if (__builtin_expect((g0 & g1) != 0xF, 0)) {
            float in[8];
            _mm_storeu_ps(in, s0);
            _mm_storeu_ps(in + 4, s1);
            const int g = g0 | (g1 << 4);
            for (int l = 0; l < 8; ++l)
                if (!(g & (1 << l))) dst[i + l] = std::pow(in[l], power);
        }
    }
    for (; i < count; ++i) {
        float in[4] = {src[i], 1.0f, 1.0f, 1.0f}, out[4];
        int g;
        _mm_storeu_ps(out, quad(_mm_loadu_ps(in), &g));
        dst[i] = (g & 1) ? out[0] : std::pow(src[i], power);
    }
}

template <bool kCheckRange>
OV_WIDE void powRangeAVX2T(float* dst, const float* src, size_t count, float power) {
    const PowTables& T = powTables();
    quadRangeAVX2(dst, src, count, power,
                  [&](__m128 x, int* good) OV_WIDE { return powQuadAVX2<kCheckRange>(x, power, T, good); });
}

#pragma GCC diagnostic pop

void powRangeAVX2(float* dst, const float* src, size_t count, float power) {
    if (std::fabs(power) <= 6.0f) powRangeAVX2T<false>(dst, src, count, power);
    else powRangeAVX2T<true>(dst, src, count, power);
}

void powRangePortable(float* dst, const float* src, size_t count, float power) {
    if (std::fabs(power) <= 6.0f) powRangeT<false>(dst, src, count, power);
    else powRangeT<true>(dst, src, count, power);
}

// Powers up to 3 in magnitude (the modes' 2.4 and 1/2.4 among them) take a shorter way: x = 2^e m with m in
// [1, 2), x^p = 2^(e p) m^p, 2^(e p) from a table over the 254 exponents, and m^p = c^p (1 + t)^p around the
// centre c of one of 256 slices of [1, 2), t = (m - c) / c with |t| < 2^-9, (1 + t)^p by its binomial series
// to t^4 (the first term left out is below 2^-50 for |p| <= 3). As above, the float rounding at the end decides.
constexpr float kBinomialMaxPower = 3.0f;

struct BinomialTables {
    float power = 0;
    double scale[254];  // 2^(e p), e = -126..127
    double cp[256];  // c^p for each slice centre
    double invc[256];  // 1 / c
    double a1, a2, a3, a4;  // binomial coefficients C(p, k)
    explicit BinomialTables(float p) : power(p) {
        const long double lp = p;
        for (int e = -126; e <= 127; ++e) scale[e + 126] = double(std::exp2l(lp * e));
        for (int i = 0; i < 256; ++i) {
            const long double c = 1.0L + (2 * i + 1) / 512.0L;
            cp[i] = double(std::pow(c, lp));
            invc[i] = double(1.0L / c);
        }
        a1 = double(lp);
        a2 = double(lp * (lp - 1) / 2);
        a3 = double(lp * (lp - 1) * (lp - 2) / 6);
        a4 = double(lp * (lp - 1) * (lp - 2) * (lp - 3) / 24);
    }
};

// The tables of the last few powers asked for (the modes alternate between two).
std::shared_ptr<const BinomialTables> binomialTables(float power) {
    static std::mutex mutex;
    static std::shared_ptr<const BinomialTables> recent[4];
    static unsigned next = 0;
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& t : recent)
        if (t && t->power == power) return t;
    auto t = std::make_shared<const BinomialTables>(power);
    recent[next++ % 4] = t;
    return t;
}

__attribute__((always_inline)) inline void binomialBlock(const float* x, float* out, float power,
                                                         const BinomialTables& T) {
    PF xv = loadN(x);
    PI bits;
    std::memcpy(&bits, &xv, sizeof bits);
    const PI ok = (bits >= 0x00800000) & (bits < 0x7f800000);
    const PI exponent = ((bits >> 23) - 1) & ok;  // 0..253 for normal numbers, 0 elsewhere
    const PI slice = (bits >> 15) & 255;
    const PI mb = (bits & 0x7fffff) | 0x3f800000;
    PF m;
    std::memcpy(&m, &mb, sizeof m);
    int ei[kPowLanes], si[kPowLanes];
    std::memcpy(ei, &exponent, sizeof ei);
    std::memcpy(si, &slice, sizeof si);
    const PD scale = {T.scale[ei[0]], T.scale[ei[1]], T.scale[ei[2]], T.scale[ei[3]],
                      T.scale[ei[4]], T.scale[ei[5]], T.scale[ei[6]], T.scale[ei[7]]};
    const PD cp = {T.cp[si[0]], T.cp[si[1]], T.cp[si[2]], T.cp[si[3]],
                   T.cp[si[4]], T.cp[si[5]], T.cp[si[6]], T.cp[si[7]]};
    const PD invc = {T.invc[si[0]], T.invc[si[1]], T.invc[si[2]], T.invc[si[3]],
                     T.invc[si[4]], T.invc[si[5]], T.invc[si[6]], T.invc[si[7]]};
    const PD c = __builtin_convertvector(slice * 2 + 1, PD) * (1.0 / 512.0) + 1.0;  // exact
    const PD t = (__builtin_convertvector(m, PD) - c) * invc;
    PD q = SPLAT(T.a4);
    q = q * t + T.a3;
    q = q * t + T.a2;
    q = q * t + T.a1;
    const PD binomial = q * t + 1.0;
    storeN(out, __builtin_convertvector(scale * cp * binomial, PF));
    // The fallback reads the loaded values, not x: out may be x.
    if (__builtin_expect(!allTrue(ok), 0)) {
        for (int i = 0; i < kPowLanes; ++i)
            if (!ok[i]) out[i] = std::pow(xv[i], power);
    }
}

__attribute__((always_inline)) inline void binomialRangeT(float* dst, const float* src, size_t count, float power,
                                                          const BinomialTables& T) {
    size_t i = 0;
    for (; i + kPowLanes <= count; i += kPowLanes) binomialBlock(src + i, dst + i, power, T);
    if (i < count) {
        float in[kPowLanes], out[kPowLanes];
        std::fill(in, in + kPowLanes, 1.0f);
        std::memcpy(in, src + i, (count - i) * sizeof(float));
        binomialBlock(in, out, power, T);
        std::memcpy(dst + i, out, (count - i) * sizeof(float));
    }
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
OV_WIDE_INLINE __m128 binomialQuadAVX2(__m128 x, const BinomialTables& T, int* good) {
    const __m128i bits = _mm_castps_si128(x);
    const __m128i ok = _mm_and_si128(_mm_cmpgt_epi32(bits, _mm_set1_epi32(0x007fffff)),
                                     _mm_cmplt_epi32(bits, _mm_set1_epi32(0x7f800000)));
    const __m128i exponent = _mm_and_si128(_mm_sub_epi32(_mm_srai_epi32(bits, 23), _mm_set1_epi32(1)), ok);
    const __m128i slice = _mm_and_si128(_mm_srai_epi32(bits, 15), _mm_set1_epi32(255));
    const __m128i mb = _mm_or_si128(_mm_and_si128(bits, _mm_set1_epi32(0x7fffff)), _mm_set1_epi32(0x3f800000));
    const __m256d scale = _mm256_i32gather_pd(T.scale, exponent, 8);
    const __m256d cp = _mm256_i32gather_pd(T.cp, slice, 8);
    const __m256d invc = _mm256_i32gather_pd(T.invc, slice, 8);
    const __m256d c =
        _mm256_add_pd(_mm256_mul_pd(_mm256_cvtepi32_pd(_mm_add_epi32(_mm_add_epi32(slice, slice), _mm_set1_epi32(1))),
                                    _mm256_set1_pd(1.0 / 512.0)),
                      _mm256_set1_pd(1.0));
    const __m256d t = _mm256_mul_pd(_mm256_sub_pd(_mm256_cvtps_pd(_mm_castsi128_ps(mb)), c), invc);
    __m256d q = _mm256_set1_pd(T.a4);
    q = _mm256_add_pd(_mm256_mul_pd(q, t), _mm256_set1_pd(T.a3));
    q = _mm256_add_pd(_mm256_mul_pd(q, t), _mm256_set1_pd(T.a2));
    q = _mm256_add_pd(_mm256_mul_pd(q, t), _mm256_set1_pd(T.a1));
    const __m256d binomial = _mm256_add_pd(_mm256_mul_pd(q, t), _mm256_set1_pd(1.0));
    *good = _mm_movemask_ps(_mm_castsi128_ps(ok));
    return _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_mul_pd(scale, cp), binomial));
}
#pragma GCC diagnostic pop

OV_WIDE void binomialRangeAVX2(float* dst, const float* src, size_t count, float power, const BinomialTables& T) {
    quadRangeAVX2(dst, src, count, power, [&](__m128 x, int* good) OV_WIDE { return binomialQuadAVX2(x, T, good); });
}

void binomialRangePortable(float* dst, const float* src, size_t count, float power, const BinomialTables& T) {
    binomialRangeT(dst, src, count, power, T);
}

void powRange(float* dst, const float* src, size_t count, float power, const BinomialTables* binomial) {
    if (binomial) {
        if (ov::OVWideLanes()) binomialRangeAVX2(dst, src, count, power, *binomial);
        else binomialRangePortable(dst, src, count, power, *binomial);
        return;
    }
    if (ov::OVWideLanes()) powRangeAVX2(dst, src, count, power);
    else powRangePortable(dst, src, count, power);
}

std::shared_ptr<const BinomialTables> tablesFor(float power) {
    return std::fabs(power) <= kBinomialMaxPower ? binomialTables(power) : nullptr;
}

}  // namespace

float PowExact(float x, float power) {
    float in[kPowLanes], out[kPowLanes];
    std::fill(in, in + kPowLanes, 1.0f);
    in[0] = x;
    const auto tables = tablesFor(power);
    powRange(out, in, kPowLanes, power, tables.get());
    return out[0];
}

void PowArray(float* dst, const float* src, size_t count, float power) {
    const auto tables = tablesFor(power);
    constexpr size_t kChunk = 16384;
    if (count <= kChunk) {
        powRange(dst, src, count, power, tables.get());
        return;
    }
    tbb::parallel_for(tbb::blocked_range<size_t>(0, (count + kChunk - 1) / kChunk),
                      [&](const tbb::blocked_range<size_t>& r) {
                          for (size_t c = r.begin(); c < r.end(); ++c) {
                              size_t b = c * kChunk, e = std::min(count, b + kChunk);
                              powRange(dst + b, src + b, e - b, power, tables.get());
                          }
                      });
}

Error Pow_PlanarF(const Buffer* src, const Buffer* dest, float power, Flags flags) {
    if (Error e = checkBuffer(src, 4)) return e;
    if (Error e = checkBuffer(dest, 4)) return e;
    if (src->width != dest->width || src->height != dest->height) return kBufferSizeMismatch;
    if (src->rowBytes == src->width * 4 && dest->rowBytes == dest->width * 4 && !(flags & kDoNotTile)) {
        PowArray(static_cast<float*>(dest->data), static_cast<const float*>(src->data), src->width * src->height,
                 power);
        return kNoError;
    }
    const auto tables = tablesFor(power);
    forEachRowBand(dest->height, flags, [&](size_t y0, size_t y1) {
        for (size_t y = y0; y < y1; ++y)
            powRange(rowPtr<float>(*dest, y), rowPtr<const float>(*src, y), dest->width, power, tables.get());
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

// One warp: the weight tables of both axes and the buffers. Rows are reduced across first: each source row a
// band of output rows needs is filtered once into a ring of the last maxTaps reduced rows, from which every
// output row of the band is filtered down; a source row is thus read once a band and both passes work in cache.
struct WarpJob {
    const Buffer* src;
    const Buffer* dest;
    Taps tx, ty;
    std::vector<float> wide;  // tx.weights, each repeated in four lanes
    size_t ringRows, rowFloats;
    int dW;
};

typedef float v8f __attribute__((vector_size(32)));
__attribute__((always_inline)) inline v8f load8(const float* p) {
    v8f v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
__attribute__((always_inline)) inline void store8(float* p, v8f v) { std::memcpy(p, &v, sizeof v); }

// The sums run in the same order in both forms: across, even taps in one partial sum and odd taps in another
// (two halves of one wide register, or two narrow registers), added at the end; down, each lane on its own.
// So the AVX2 form gives the portable form's results bit for bit.
template <bool kWide>
__attribute__((always_inline)) inline void warpBand(const WarpJob& job, size_t r0, size_t r1) {
    const Taps& tx = job.tx;
    const Taps& ty = job.ty;
    std::vector<float> ring(job.ringRows * job.rowFloats);
    std::vector<const float*> rows(job.ringRows);
    long next = ty.start[r0];  // the next source row to reduce
    for (size_t r = r0; r < r1; ++r) {
        const long ys = ty.start[r], yn = ty.count[r];
        if (next < ys) next = ys;
        for (; next < ys + yn; ++next) {
            const float* s = rowPtr<const float>(*job.src, size_t(next));
            float* h = &ring[(size_t(next) % job.ringRows) * job.rowFloats];
            for (int c = 0; c < job.dW; ++c) {
                const float* wx = &job.wide[size_t(c) * tx.maxTaps * 4];
                const float* p = s + size_t(tx.start[c]) * 4;
                const int n = tx.count[c];
                v4f even, odd;
                int k = 0;
                if constexpr (kWide) {
                    v8f acc = {0, 0, 0, 0, 0, 0, 0, 0};
                    for (; k + 2 <= n; k += 2) acc += load8(wx + 4 * k) * load8(p + 4 * k);
                    even = v4f{acc[0], acc[1], acc[2], acc[3]};
                    odd = v4f{acc[4], acc[5], acc[6], acc[7]};
                } else {
                    even = v4f{0, 0, 0, 0};
                    odd = even;
                    for (; k + 2 <= n; k += 2) {
                        even += load4(wx + 4 * k) * load4(p + 4 * k);
                        odd += load4(wx + 4 * k + 4) * load4(p + 4 * k + 4);
                    }
                }
                if (k < n) even += load4(wx + 4 * k) * load4(p + 4 * k);
                store4(h + 4 * size_t(c), even + odd);
            }
        }
        const float* wy = &ty.weights[r * ty.maxTaps];
        float* out = rowPtr<float>(*job.dest, r);
        for (long k = 0; k < yn; ++k) rows[size_t(k)] = &ring[(size_t(ys + k) % job.ringRows) * job.rowFloats];
        size_t i = 0;
        for (; i + 32 <= job.rowFloats; i += 32) {
            v8f a0 = wy[0] * load8(rows[0] + i), a1 = wy[0] * load8(rows[0] + i + 8);
            v8f a2 = wy[0] * load8(rows[0] + i + 16), a3 = wy[0] * load8(rows[0] + i + 24);
            for (long k = 1; k < yn; ++k) {
                const float* hk = rows[size_t(k)] + i;
                a0 += wy[k] * load8(hk);
                a1 += wy[k] * load8(hk + 8);
                a2 += wy[k] * load8(hk + 16);
                a3 += wy[k] * load8(hk + 24);
            }
            store8(out + i, a0);
            store8(out + i + 8, a1);
            store8(out + i + 16, a2);
            store8(out + i + 24, a3);
        }
        for (; i < job.rowFloats; i += 4) {
            v4f acc = wy[0] * load4(rows[0] + i);
            for (long k = 1; k < yn; ++k) acc += wy[k] * load4(rows[size_t(k)] + i);
            store4(out + i, acc);
        }
    }
}

void warpBandPortable(const WarpJob& job, size_t r0, size_t r1) { warpBand<false>(job, r0, r1); }
OV_WIDE void warpBandAVX2(const WarpJob& job, size_t r0, size_t r1) { warpBand<true>(job, r0, r1); }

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
    Taps ty_ = makeTaps(dH, sH, d, hq, [&](int r) {
        const double yCentre = dH - r - 0.5;  // from the bottom of dest
        const double v = (yCentre - ty) / d;  // from the bottom of src
        return sH - v - 0.5;  // as a row index from the top
    });
    WarpJob job{src, dest, makeTaps(dW, sW, a, hq, [&](int c) { return (c + 0.5 - tx) / a - 0.5; }), ty_, {}, 0, 0, dW};
    job.wide.resize(job.tx.weights.size() * 4);
    for (size_t i = 0; i < job.tx.weights.size(); ++i)
        for (int l = 0; l < 4; ++l) job.wide[4 * i + l] = job.tx.weights[i];
    job.ringRows = size_t(ty_.maxTaps);
    job.rowFloats = size_t(dW) * 4;
    const bool avx2 = ov::OVWideLanes();
    auto band = [&](size_t r0, size_t r1) {
        if (avx2) warpBandAVX2(job, r0, r1);
        else warpBandPortable(job, r0, r1);
    };
    // Bands large enough that the source rows shared with the next band (about maxTaps, reduced once in each) are a
    // small overhead: four times maxTaps source rows a band. A reduction reads 1/d source rows an output row, so its
    // bands hold fewer output rows (a 22.5 MP picture reduced to a 500-pixel thumbnail makes 313 rows: in bands of
    // 4 x maxTaps = 296 output rows it ran on one thread). A reduction's bands stay at least half a thread's share
    // of the rows, so that with few threads it reduces few shared rows twice (on one thread: two bands).
    const size_t threads = size_t(std::max(1, tbb::this_task_arena::max_concurrency()));
    const size_t share = d < 1.0 ? (size_t(dH) + 2 * threads - 1) / (2 * threads) : 0;
    const size_t grain = std::max({size_t(8), size_t(std::ceil(4.0 * ty_.maxTaps * std::min(1.0, d))), share});
    if (flags & kDoNotTile) band(0, size_t(dH));
    else
        tbb::parallel_for(tbb::blocked_range<size_t>(0, size_t(dH), grain),
                          [&](const tbb::blocked_range<size_t>& rr) { band(rr.begin(), rr.end()); });
    return kNoError;
}

}  // namespace ov::vimage
