// Self-guided filter, fused tile by tile: box means of I and I^2, the coefficients a and b, their box means and
// the output, streamed down each tile with running sums.
#include "filters/guided.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>

#include <immintrin.h>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "filters/edgescratch.h"
#include "foundation/OVLog.h"
#include "foundation/OVWideLanes.h"

namespace {

using ov::edgescratch::Array;

// The radius is truncated to an int; larger values count as the largest int.
constexpr int64_t kMaxRadius = INT_MAX;

inline int64_t clampIndex(int64_t i, int64_t n) { return i < 0 ? 0 : (i >= n ? n - 1 : i); }

// Sum of v(clamp(i)) over i in [lo, hi] for v defined on [0, n) (squared when Square), in double: samples beyond
// the edges repeat the edge sample and are counted rather than added one by one, so huge radii cost nothing extra.
// get(i) points at the N interleaved lanes of index i.
template <int N, bool Square = false, typename T, typename Get>
inline void windowSum(double* out, int64_t lo, int64_t hi, int64_t n, Get get) {
    auto value = [](const T* p, int l) { return Square ? double(p[l] * p[l]) : double(p[l]); };
    const int64_t below = std::max<int64_t>(0, std::min<int64_t>(hi, -1) - lo + 1);
    const int64_t above = std::max<int64_t>(0, hi - std::max<int64_t>(lo, n) + 1);
    for (int l = 0; l < N; ++l) out[l] = 0.0;
    if (below > 0) {
        const T* e = get(0);
        for (int l = 0; l < N; ++l) out[l] = double(below) * value(e, l);
    }
    for (int64_t i = std::max<int64_t>(lo, 0); i <= std::min<int64_t>(hi, n - 1); ++i) {
        const T* v = get(i);
        for (int l = 0; l < N; ++l) out[l] += value(v, l);
    }
    if (above > 0) {
        const T* e = get(n - 1);
        for (int l = 0; l < N; ++l) out[l] += double(above) * value(e, l);
    }
}

// windowSum of four lanes of doubles (S indexed by column, four lanes a column) for two sums at once, each lane
// the same operations in the same order, in 256-bit registers.
OV_WIDE void windowSumPairWide(double* out1, double* out2, int64_t lo, int64_t hi, int64_t n, const double* S1,
                               const double* S2) {
    const int64_t below = std::max<int64_t>(0, std::min<int64_t>(hi, -1) - lo + 1);
    const int64_t above = std::max<int64_t>(0, hi - std::max<int64_t>(lo, n) + 1);
    __m256d a = _mm256_setzero_pd(), b = _mm256_setzero_pd();
    if (below > 0) {
        a = _mm256_mul_pd(_mm256_set1_pd(double(below)), _mm256_loadu_pd(S1));
        b = _mm256_mul_pd(_mm256_set1_pd(double(below)), _mm256_loadu_pd(S2));
    }
    for (int64_t i = std::max<int64_t>(lo, 0); i <= std::min<int64_t>(hi, n - 1); ++i) {
        a = _mm256_add_pd(a, _mm256_loadu_pd(S1 + i * 4));
        b = _mm256_add_pd(b, _mm256_loadu_pd(S2 + i * 4));
    }
    if (above > 0) {
        a = _mm256_add_pd(a, _mm256_mul_pd(_mm256_set1_pd(double(above)), _mm256_loadu_pd(S1 + (n - 1) * 4)));
        b = _mm256_add_pd(b, _mm256_mul_pd(_mm256_set1_pd(double(above)), _mm256_loadu_pd(S2 + (n - 1) * 4)));
    }
    _mm256_storeu_pd(out1, a);
    _mm256_storeu_pd(out2, b);
}

// One row's step of columnWindowSums over [k0, k1): S = scale v (set), S += v, or S += scale v, where v is the
// sample in double (squared in float first when square); four doubles at a time where the processor has 256-bit
// registers, the same operations lane by lane.
enum class RowStep { set, add, addScaled };

OV_WIDE int64_t rowStepWide(double* S, const float* v, int64_t k0, int64_t k1, bool square, RowStep step,
                            double scale) {
    const __m256d f = _mm256_set1_pd(scale);
    int64_t k = k0;
    for (; k + 4 <= k1; k += 4) {
        __m128 x = _mm_loadu_ps(v + k);
        if (square) x = _mm_mul_ps(x, x);
        const __m256d d = _mm256_cvtps_pd(x);
        if (step == RowStep::set) _mm256_storeu_pd(S + k, _mm256_mul_pd(f, d));
        else if (step == RowStep::add) _mm256_storeu_pd(S + k, _mm256_add_pd(_mm256_loadu_pd(S + k), d));
        else _mm256_storeu_pd(S + k, _mm256_add_pd(_mm256_loadu_pd(S + k), _mm256_mul_pd(f, d)));
    }
    return k;
}

template <bool Square>
inline void rowStep(double* S, const float* v, int64_t k0, int64_t k1, RowStep step, double scale, bool wide) {
    int64_t k = wide ? rowStepWide(S, v, k0, k1, Square, step, scale) : k0;
    for (; k < k1; ++k) {
        const double d = Square ? double(v[k] * v[k]) : double(v[k]);
        if (step == RowStep::set) S[k] = scale * d;
        else if (step == RowStep::add) S[k] += d;
        else S[k] += scale * d;
    }
}

// windowSum for many columns at once: S[k] for k in [k0, k1) is the sum over rows i in [lo, hi] (clamped to
// [0, n)) of row(i)[k], squared when Square. Row by row, so the columns' sums are independent chains (each the
// same additions in the same order as windowSum) instead of one chain after another down each column.
template <bool Square, typename Row>
inline void columnWindowSums(double* S, int64_t k0, int64_t k1, int64_t lo, int64_t hi, int64_t n, Row row, bool wide) {
    const int64_t below = std::max<int64_t>(0, std::min<int64_t>(hi, -1) - lo + 1);
    const int64_t above = std::max<int64_t>(0, hi - std::max<int64_t>(lo, n) + 1);
    if (below > 0) rowStep<Square>(S, row(0), k0, k1, RowStep::set, double(below), wide);
    else std::fill(S + k0, S + k1, 0.0);
    for (int64_t i = std::max<int64_t>(lo, 0); i <= std::min<int64_t>(hi, n - 1); ++i)
        rowStep<Square>(S, row(i), k0, k1, RowStep::add, 0.0, wide);
    if (above > 0) rowStep<Square>(S, row(n - 1), k0, k1, RowStep::addScaled, double(above), wide);
}

// S[k] += double(add[k]) - double(sub[k]) (squared first when Square) over n floats: moving column sums down a
// row. Two doubles at a time.
template <bool Square>
void slideSums(double* S, const float* add, const float* sub, int64_t n) {
    int64_t k = 0;
    for (; k + 4 <= n; k += 4) {
        __m128 a = _mm_loadu_ps(add + k), b = _mm_loadu_ps(sub + k);
        if (Square) {
            a = _mm_mul_ps(a, a);
            b = _mm_mul_ps(b, b);
        }
        const __m128d lo = _mm_sub_pd(_mm_cvtps_pd(a), _mm_cvtps_pd(b));
        const __m128d hi = _mm_sub_pd(_mm_cvtps_pd(_mm_movehl_ps(a, a)), _mm_cvtps_pd(_mm_movehl_ps(b, b)));
        _mm_storeu_pd(S + k, _mm_add_pd(_mm_loadu_pd(S + k), lo));
        _mm_storeu_pd(S + k + 2, _mm_add_pd(_mm_loadu_pd(S + k + 2), hi));
    }
    for (; k < n; ++k)
        S[k] += Square ? double(add[k] * add[k]) - double(sub[k] * sub[k]) : double(add[k]) - double(sub[k]);
}

// The four-lane steps with 256-bit registers where the processor has them: four double sums in one register,
// four floats a step in the column sums. Lane by lane the same double and float operations, so the results are
// identical.

OV_WIDE void slideSumsWide(double* S, const float* add, const float* sub, int64_t n, bool square) {
    int64_t k = 0;
    for (; k + 4 <= n; k += 4) {
        __m128 a = _mm_loadu_ps(add + k), b = _mm_loadu_ps(sub + k);
        if (square) {
            a = _mm_mul_ps(a, a);
            b = _mm_mul_ps(b, b);
        }
        _mm256_storeu_pd(S + k,
                         _mm256_add_pd(_mm256_loadu_pd(S + k), _mm256_sub_pd(_mm256_cvtps_pd(a), _mm256_cvtps_pd(b))));
    }
    for (; k < n; ++k)
        S[k] += square ? double(add[k] * add[k]) - double(sub[k] * sub[k]) : double(add[k]) - double(sub[k]);
}

// slideSumsWide of one pair of rows into the sums of I (S1) and of I^2 (S2) in one sweep.
OV_WIDE void slideSumPairWide(double* S1, double* S2, const float* add, const float* sub, int64_t n) {
    int64_t k = 0;
    for (; k + 4 <= n; k += 4) {
        const __m128 a = _mm_loadu_ps(add + k), b = _mm_loadu_ps(sub + k);
        _mm256_storeu_pd(S1 + k,
                         _mm256_add_pd(_mm256_loadu_pd(S1 + k), _mm256_sub_pd(_mm256_cvtps_pd(a), _mm256_cvtps_pd(b))));
        const __m128 a2 = _mm_mul_ps(a, a), b2 = _mm_mul_ps(b, b);
        _mm256_storeu_pd(S2 + k, _mm256_add_pd(_mm256_loadu_pd(S2 + k),
                                               _mm256_sub_pd(_mm256_cvtps_pd(a2), _mm256_cvtps_pd(b2))));
    }
    for (; k < n; ++k) {
        S1[k] += double(add[k]) - double(sub[k]);
        S2[k] += double(add[k] * add[k]) - double(sub[k] * sub[k]);
    }
}

OV_WIDE_INLINE __m128 meanWide(__m256d sum, __m256d inv) { return _mm256_cvtpd_ps(_mm256_mul_pd(sum, inv)); }

// Four-lane running sums s, t of column `at` stepped to column at + 1 by the column sums S, T.
OV_WIDE_INLINE void nextColumn(__m256d& s, __m256d& t, const double* S, const double* T, int64_t at, int64_t w,
                               int64_t r) {
    const int64_t add = std::min(at + r + 1, w - 1) * 4, sub = std::max<int64_t>(at - r, 0) * 4;
    s = _mm256_add_pd(s, _mm256_sub_pd(_mm256_loadu_pd(S + add), _mm256_loadu_pd(S + sub)));
    t = _mm256_add_pd(t, _mm256_sub_pd(_mm256_loadu_pd(T + add), _mm256_loadu_pd(T + sub)));
}

// Two pixels' four-lane floats in one register.
OV_WIDE_INLINE __m256 joinHalves(__m128 lo, __m128 hi) {
    return _mm256_insertf128_ps(_mm256_castps128_ps256(lo), hi, 1);
}

// Four lanes: a and b of columns [x, x1) of one row (see GuidedFilter::coefficients). The running sums step from
// column to column as in the plain form; the pixel steps take two columns a register (one division for both).
OV_WIDE void coefficientsWide(const double* rs1, const double* rs2, const double* S1, const double* S2, int64_t x,
                              int64_t x1, int64_t w, int64_t r, double inv, const float* eps2, float* A, float* B) {
    __m256d s1 = _mm256_loadu_pd(rs1), s2 = _mm256_loadu_pd(rs2);
    const __m256d vinv = _mm256_set1_pd(inv);
    const __m128 e2 = _mm_loadu_ps(eps2), zero = _mm_setzero_ps();
    const __m256 e2x2 = joinHalves(e2, e2);
    for (;; x += 2) {
        const __m128 meanI0 = meanWide(s1, vinv), meanII0 = meanWide(s2, vinv);
        if (x + 1 == x1) {
            const __m128 var = _mm_sub_ps(meanII0, _mm_mul_ps(meanI0, meanI0));
            const __m128 den = _mm_add_ps(var, e2);
            const __m128 a = _mm_and_ps(_mm_div_ps(var, den), _mm_cmpneq_ps(den, zero));
            _mm_storeu_ps(A + x * 4, a);
            _mm_storeu_ps(B + x * 4, _mm_sub_ps(meanI0, _mm_mul_ps(a, meanI0)));
            break;
        }
        nextColumn(s1, s2, S1, S2, x, w, r);
        const __m256 meanI = joinHalves(meanI0, meanWide(s1, vinv));
        const __m256 meanII = joinHalves(meanII0, meanWide(s2, vinv));
        const __m256 var = _mm256_sub_ps(meanII, _mm256_mul_ps(meanI, meanI));
        const __m256 den = _mm256_add_ps(var, e2x2);
        const __m256 a = _mm256_and_ps(_mm256_div_ps(var, den), _mm256_cmp_ps(den, _mm256_setzero_ps(), _CMP_NEQ_UQ));
        _mm256_storeu_ps(A + x * 4, a);
        _mm256_storeu_ps(B + x * 4, _mm256_sub_ps(meanI, _mm256_mul_ps(a, meanI)));
        if (x + 2 == x1) break;
        nextColumn(s1, s2, S1, S2, x + 1, w, r);
    }
}

// Four lanes: mean(a) I + mean(b) over columns [x, x1) of one row (see GuidedFilter::output), two columns a
// register as in coefficientsWide.
OV_WIDE void outputWide(const double* rsa, const double* rsb, const double* SA, const double* SB, int64_t x, int64_t x1,
                        int64_t w, int64_t r, double inv, const float* I, float* O) {
    __m256d sa = _mm256_loadu_pd(rsa), sb = _mm256_loadu_pd(rsb);
    const __m256d vinv = _mm256_set1_pd(inv);
    for (;; x += 2) {
        const __m128 ma0 = meanWide(sa, vinv), mb0 = meanWide(sb, vinv);
        if (x + 1 == x1) {
            _mm_storeu_ps(O + x * 4, _mm_add_ps(_mm_mul_ps(ma0, _mm_loadu_ps(I + x * 4)), mb0));
            break;
        }
        nextColumn(sa, sb, SA, SB, x, w, r);
        const __m256 ma = joinHalves(ma0, meanWide(sa, vinv)), mb = joinHalves(mb0, meanWide(sb, vinv));
        _mm256_storeu_ps(O + x * 4, _mm256_add_ps(_mm256_mul_ps(ma, _mm256_loadu_ps(I + x * 4)), mb));
        if (x + 2 == x1) break;
        nextColumn(sa, sb, SA, SB, x + 1, w, r);
    }
}

// outputWide for two rows at once (sums rsa, rsb, SA, SB, pixels I, O of the first; the same with 2 of the
// second): the two rows' running sums are independent chains, stepped side by side so that neither waits on
// the other's additions. Each row gets the operations of outputWide in the same order.
OV_WIDE void outputWideTwoRows(const double* rsa, const double* rsb, const double* SA, const double* SB, const float* I,
                               float* O, const double* rsa2, const double* rsb2, const double* SA2, const double* SB2,
                               const float* I2, float* O2, int64_t x, int64_t x1, int64_t w, int64_t r, double inv) {
    __m256d sa = _mm256_loadu_pd(rsa), sb = _mm256_loadu_pd(rsb);
    __m256d ta = _mm256_loadu_pd(rsa2), tb = _mm256_loadu_pd(rsb2);
    const __m256d vinv = _mm256_set1_pd(inv);
    for (;; x += 2) {
        const __m128 ma0 = meanWide(sa, vinv), mb0 = meanWide(sb, vinv);
        const __m128 na0 = meanWide(ta, vinv), nb0 = meanWide(tb, vinv);
        if (x + 1 == x1) {
            _mm_storeu_ps(O + x * 4, _mm_add_ps(_mm_mul_ps(ma0, _mm_loadu_ps(I + x * 4)), mb0));
            _mm_storeu_ps(O2 + x * 4, _mm_add_ps(_mm_mul_ps(na0, _mm_loadu_ps(I2 + x * 4)), nb0));
            break;
        }
        nextColumn(sa, sb, SA, SB, x, w, r);
        nextColumn(ta, tb, SA2, SB2, x, w, r);
        const __m256 ma = joinHalves(ma0, meanWide(sa, vinv)), mb = joinHalves(mb0, meanWide(sb, vinv));
        const __m256 na = joinHalves(na0, meanWide(ta, vinv)), nb = joinHalves(nb0, meanWide(tb, vinv));
        _mm256_storeu_ps(O + x * 4, _mm256_add_ps(_mm256_mul_ps(ma, _mm256_loadu_ps(I + x * 4)), mb));
        _mm256_storeu_ps(O2 + x * 4, _mm256_add_ps(_mm256_mul_ps(na, _mm256_loadu_ps(I2 + x * 4)), nb));
        if (x + 2 == x1) break;
        nextColumn(sa, sb, SA, SB, x + 1, w, r);
        nextColumn(ta, tb, SA2, SB2, x + 1, w, r);
    }
}

// D[k] = S[k] + (double(add[k]) - double(sub[k])) over n floats: slideSumsWide (not squared) into another buffer.
OV_WIDE void slideSumsIntoWide(double* D, const double* S, const float* add, const float* sub, int64_t n) {
    int64_t k = 0;
    for (; k + 4 <= n; k += 4)
        _mm256_storeu_pd(D + k,
                         _mm256_add_pd(_mm256_loadu_pd(S + k), _mm256_sub_pd(_mm256_cvtps_pd(_mm_loadu_ps(add + k)),
                                                                             _mm256_cvtps_pd(_mm_loadu_ps(sub + k)))));
    for (; k < n; ++k) D[k] = S[k] + (double(add[k]) - double(sub[k]));
}

// Two running sums of one lane at n columns from x, sliding by the column sums S and T: into m and p.
inline void stepSums(double s, double t, const double* S, const double* T, int64_t x, int64_t n, int64_t w, int64_t r,
                     double* m, double* p) {
    for (int64_t k = 0;; ++k) {
        m[k] = s;
        p[k] = t;
        if (k + 1 == n) break;
        const int64_t at = x + k, add = std::min(at + r + 1, w - 1), sub = std::max<int64_t>(at - r, 0);
        s += S[add] - S[sub];
        t += T[add] - T[sub];
    }
}

// One lane: the running sums are a chain from column to column, so they are stepped first, one after another as
// in the plain form, into m1 and m2; the pixel steps then run eight columns at a time.
OV_WIDE void coefficientsGrayWide(double rs1, double rs2, const double* S1, const double* S2, int64_t x, int64_t x1,
                                  int64_t w, int64_t r, double inv, float eps2, float* A, float* B, double* m1,
                                  double* m2) {
    const int64_t n = x1 - x;
    stepSums(rs1, rs2, S1, S2, x, n, w, r, m1, m2);
    const __m256d vinv = _mm256_set1_pd(inv);
    const __m128 e2 = _mm_set1_ps(eps2), zero = _mm_setzero_ps();
    int64_t k = 0;
    for (; k + 4 <= n; k += 4) {
        const __m128 meanI = meanWide(_mm256_loadu_pd(m1 + k), vinv), meanII = meanWide(_mm256_loadu_pd(m2 + k), vinv);
        const __m128 var = _mm_sub_ps(meanII, _mm_mul_ps(meanI, meanI));
        const __m128 den = _mm_add_ps(var, e2);
        const __m128 a = _mm_and_ps(_mm_div_ps(var, den), _mm_cmpneq_ps(den, zero));
        _mm_storeu_ps(A + x + k, a);
        _mm_storeu_ps(B + x + k, _mm_sub_ps(meanI, _mm_mul_ps(a, meanI)));
    }
    for (; k < n; ++k) {
        const float meanI = float(m1[k] * inv), meanII = float(m2[k] * inv);
        const float var = meanII - meanI * meanI;
        const float den = var + eps2;
        const float a = den != 0.0f ? var / den : 0.0f;
        A[x + k] = a;
        B[x + k] = meanI - a * meanI;
    }
}

OV_WIDE void outputGrayWide(double rsa, double rsb, const double* SA, const double* SB, int64_t x, int64_t x1,
                            int64_t w, int64_t r, double inv, const float* I, float* O, double* ma, double* mb) {
    const int64_t n = x1 - x;
    stepSums(rsa, rsb, SA, SB, x, n, w, r, ma, mb);
    const __m256d vinv = _mm256_set1_pd(inv);
    int64_t k = 0;
    for (; k + 4 <= n; k += 4)
        _mm_storeu_ps(O + x + k,
                      _mm_add_ps(_mm_mul_ps(meanWide(_mm256_loadu_pd(ma + k), vinv), _mm_loadu_ps(I + x + k)),
                                 meanWide(_mm256_loadu_pd(mb + k), vinv)));
    for (; k < n; ++k) O[x + k] = float(ma[k] * inv) * I[x + k] + float(mb[k] * inv);
}

template <bool Square>
void slideColumnSums(double* S, const float* add, const float* sub, int64_t n, bool wide) {
    if (wide) slideSumsWide(S, add, sub, n, Square);
    else slideSums<Square>(S, add, sub, n);
}

// Box sums are kept in double, as the box blurs keep them, so the means do not drift along long rows and a
// tile's means agree with the whole image's to far below float precision; a mean is float(sum * (1 / count)).
template <int N>
struct GuidedFilter {
    const float* src;
    float* dst;
    int64_t w, h, r;
    double inv;  // 1 / (2r + 1)^2
    float eps2[N];  // added to the variance, per lane
    bool wide;  // 256-bit registers
    const ov::GuidedRowsDone* rowsDone;  // told of each output row stretch once written (or null)

    const float* pixel(int64_t x, int64_t y) const { return src + (y * w + x) * N; }

    // a and b of one row over columns [x, x1), from running sums rs1, rs2 (of I and I^2) that start at x and
    // slide by the column sums S1, S2 (indexed by absolute column).
    // scratch: two rows of doubles for the one-lane wide form (or null).
    void coefficients(double* rs1, double* rs2, const double* S1, const double* S2, int64_t x, int64_t x1, float* A,
                      float* B, double* scratch) const {
        if constexpr (N == 4)
            if (wide) return coefficientsWide(rs1, rs2, S1, S2, x, x1, w, r, inv, eps2, A, B);
        if constexpr (N == 1)
            if (wide && scratch)
                return coefficientsGrayWide(rs1[0], rs2[0], S1, S2, x, x1, w, r, inv, eps2[0], A, B, scratch,
                                            scratch + (x1 - x));
        for (;; ++x) {
            for (int l = 0; l < N; ++l) {
                const float meanI = float(rs1[l] * inv);
                const float meanII = float(rs2[l] * inv);
                const float var = meanII - meanI * meanI;
                const float den = var + eps2[l];
                const float a = den != 0.0f ? var / den : 0.0f;
                A[x * N + l] = a;
                B[x * N + l] = meanI - a * meanI;
            }
            if (x + 1 == x1) break;
            const int64_t add = std::min(x + r + 1, w - 1) * N, sub = std::max<int64_t>(x - r, 0) * N;
            for (int l = 0; l < N; ++l) rs1[l] += S1[add + l] - S1[sub + l];
            for (int l = 0; l < N; ++l) rs2[l] += S2[add + l] - S2[sub + l];
        }
    }

    // Output of one row over columns [x, x1): mean(a) I + mean(b) from running sums that start at x.
    void output(double* rsa, double* rsb, const double* SA, const double* SB, int64_t x, int64_t x1, const float* I,
                float* O, double* scratch) const {
        if constexpr (N == 4)
            if (wide) return outputWide(rsa, rsb, SA, SB, x, x1, w, r, inv, I, O);
        if constexpr (N == 1)
            if (wide && scratch)
                return outputGrayWide(rsa[0], rsb[0], SA, SB, x, x1, w, r, inv, I, O, scratch, scratch + (x1 - x));
        for (;; ++x) {
            for (int l = 0; l < N; ++l) O[x * N + l] = float(rsa[l] * inv) * I[x * N + l] + float(rsb[l] * inv);
            if (x + 1 == x1) break;
            const int64_t add = std::min(x + r + 1, w - 1) * N, sub = std::max<int64_t>(x - r, 0) * N;
            for (int l = 0; l < N; ++l) rsa[l] += SA[add + l] - SA[sub + l];
            for (int l = 0; l < N; ++l) rsb[l] += SB[add + l] - SB[sub + l];
        }
    }

    // The running sums over the window about column x of the column sums S and T (indexed by absolute column).
    void windowSums(double* s, double* t, int64_t x, const double* S, const double* T) const {
        if constexpr (N == 4)
            if (wide) return windowSumPairWide(s, t, x - r, x + r, w, S, T);
        windowSum<N, false, double>(s, x - r, x + r, w, [&](int64_t i) { return S + i * N; });
        windowSum<N, false, double>(t, x - r, x + r, w, [&](int64_t i) { return T + i * N; });
    }

    // Output pixels [x0, x1) x [y0, y1).
    bool tile(int64_t x0, int64_t x1, int64_t y0, int64_t y1) const {
        const int64_t ax0 = std::max<int64_t>(0, x0 - r), ax1 = std::min(w, x1 + r);  // columns of a and b
        const int64_t sx0 = std::max<int64_t>(0, ax0 - r), sx1 = std::min(w, ax1 + r);  // columns of the I sums
        const int64_t ay0 = std::max<int64_t>(0, y0 - r), ay1 = std::min(h, y1 + r);  // rows of a and b
        const int64_t aw = ax1 - ax0, sw = sx1 - sx0;
        const int64_t ringRows = std::min<int64_t>(2 * r + 2, ay1 - ay0);
        Array<double> sumI(size_t(sw * N)), sumII(size_t(sw * N));
        Array<double> sumA(size_t(aw * N)), sumB(size_t(aw * N));
        Array<float> ringA(size_t(ringRows * aw * N)), ringB(size_t(ringRows * aw * N));
        Array<double> rowScratch(N == 1 && wide ? size_t(2 * aw) : 0);
        // The four-lane wide form makes output rows in pairs and keeps the second row's column sums here.
        const bool pairs = N == 4 && wide;
        Array<double> sumA2(pairs ? size_t(aw * N) : 0), sumB2(pairs ? size_t(aw * N) : 0);
        if (!sumI || !sumII || !sumA || !sumB || !ringA || !ringB || (N == 1 && wide && !rowScratch) ||
            (pairs && (!sumA2 || !sumB2)))
            return false;
        double* scratch = rowScratch.get();
        double* SI = sumI.get() - sx0 * N;  // indexed by absolute column
        double* SII = sumII.get() - sx0 * N;
        double* SA = sumA.get() - ax0 * N;
        double* SB = sumB.get() - ax0 * N;
        auto ringRow = [&](Array<float>& ring, int64_t row) {
            return ring.get() + ((row - ay0) % ringRows) * aw * N - ax0 * N;
        };

        // Column sums of I and I^2 for row ay0.
        const auto imageRow = [&](int64_t j) { return src + j * w * N; };
        columnWindowSums<false>(SI, sx0 * N, sx1 * N, ay0 - r, ay0 + r, h, imageRow, wide);
        columnWindowSums<true>(SII, sx0 * N, sx1 * N, ay0 - r, ay0 + r, h, imageRow, wide);

        // Stage 1: rows of a and b, computed on demand in increasing order.
        int64_t nextRow = ay0;
        auto produce = [&](int64_t upTo) {
            for (; nextRow <= upTo; ++nextRow) {
                const int64_t m = nextRow;
                double rs1[N], rs2[N];
                windowSums(rs1, rs2, ax0, SI, SII);
                coefficients(rs1, rs2, SI, SII, ax0, ax1, ringRow(ringA, m), ringRow(ringB, m), scratch);
                if (m + 1 < ay1) {  // move the column sums down to row m + 1
                    const float* in = src + (clampIndex(m + r + 1, h) * w + sx0) * N;
                    const float* out = src + (clampIndex(m - r, h) * w + sx0) * N;
                    if (wide) {
                        slideSumPairWide(SI + sx0 * N, SII + sx0 * N, in, out, sw * N);
                    } else {
                        slideColumnSums<false>(SI + sx0 * N, in, out, sw * N, wide);
                        slideColumnSums<true>(SII + sx0 * N, in, out, sw * N, wide);
                    }
                }
            }
        };

        // Stage 2: column sums of a and b for row y0, then the output rows.
        produce(std::min(h - 1, y0 + r));
        columnWindowSums<false>(
            SA, ax0 * N, ax1 * N, y0 - r, y0 + r, h, [&](int64_t j) -> const float* { return ringRow(ringA, j); },
            wide);
        columnWindowSums<false>(
            SB, ax0 * N, ax1 * N, y0 - r, y0 + r, h, [&](int64_t j) -> const float* { return ringRow(ringB, j); },
            wide);
        double* SA2 = pairs ? sumA2.get() - ax0 * N : nullptr;
        double* SB2 = pairs ? sumB2.get() - ax0 * N : nullptr;
        // Column sums of the row after y (subtracting the ring row y - r, adding y + r + 1), from `from` into `to`.
        auto slideInto = [&](double* toA, double* toB, const double* fromA, const double* fromB, int64_t y) {
            const int64_t addRow = std::min(y + r + 1, h - 1), subRow = std::max<int64_t>(y - r, 0);
            produce(addRow);
            slideSumsIntoWide(toA + ax0 * N, fromA + ax0 * N, ringRow(ringA, addRow) + ax0 * N,
                              ringRow(ringA, subRow) + ax0 * N, aw * N);
            slideSumsIntoWide(toB + ax0 * N, fromB + ax0 * N, ringRow(ringB, addRow) + ax0 * N,
                              ringRow(ringB, subRow) + ax0 * N, aw * N);
        };
        int64_t y = y0;
        if constexpr (N == 4) {
            for (; pairs && y + 1 < y1; y += 2) {
                slideInto(SA2, SB2, SA, SB, y);
                double rsa[N], rsb[N], rsa2[N], rsb2[N];
                windowSums(rsa, rsb, x0, SA, SB);
                windowSums(rsa2, rsb2, x0, SA2, SB2);
                outputWideTwoRows(rsa, rsb, SA, SB, src + y * w * N, dst + y * w * N, rsa2, rsb2, SA2, SB2,
                                  src + (y + 1) * w * N, dst + (y + 1) * w * N, x0, x1, w, r, inv);
                if (rowsDone) {
                    (*rowsDone)(uint64_t(y), uint64_t(x0), uint64_t(x1));
                    (*rowsDone)(uint64_t(y + 1), uint64_t(x0), uint64_t(x1));
                }
                if (y + 2 < y1) slideInto(SA, SB, SA2, SB2, y + 1);
            }
        }
        for (; y < y1; ++y) {
            double rsa[N], rsb[N];
            windowSums(rsa, rsb, x0, SA, SB);
            output(rsa, rsb, SA, SB, x0, x1, src + y * w * N, dst + y * w * N, scratch);
            if (rowsDone) (*rowsDone)(uint64_t(y), uint64_t(x0), uint64_t(x1));
            if (y + 1 < y1) {
                const int64_t addRow = std::min(y + r + 1, h - 1), subRow = std::max<int64_t>(y - r, 0);
                produce(addRow);
                slideColumnSums<false>(SA + ax0 * N, ringRow(ringA, addRow) + ax0 * N, ringRow(ringA, subRow) + ax0 * N,
                                       aw * N, wide);
                slideColumnSums<false>(SB + ax0 * N, ringRow(ringB, addRow) + ax0 * N, ringRow(ringB, subRow) + ax0 * N,
                                       aw * N, wide);
            }
        }
        return true;
    }
};

// Tile sides from the image size and radius only, never the thread count, so results do not depend on it. A
// tile computes a and b over its sides plus r on each side and the column sums over 2r more, so its work is about
// (2 tw + 6r)(th + 2r): of the splits into 16 near-equal tiles (two whole rounds over 8 threads, with room for the
// scheduler to even out) the one with the least total work, each side at least max(32, 2r); on images too small
// for that, 8, 4, 2 tiles or one.
void tileGeometry(int64_t w, int64_t h, int64_t r, int64_t& tw, int64_t& th) {
    const auto cfg = ov::edgescratch::scheduleForTesting();
    const int64_t minSide = std::max<int64_t>(32, 2 * r);
    tw = w;
    th = h;
    for (int64_t count : {16, 8, 4, 2}) {
        double best = -1.0;
        for (int64_t cols = 1; cols <= count; cols *= 2) {
            const int64_t cw = (w + cols - 1) / cols, ch = (h + count / cols - 1) / (count / cols);
            if (cw < minSide || ch < minSide) continue;
            const double work = double(2 * cw + 6 * r) * double(ch + 2 * r) * double(count);
            if (best < 0.0 || work < best) best = work, tw = cw, th = ch;
        }
        if (best >= 0.0) break;
    }
    if (cfg.tileColumns) tw = int64_t(cfg.tileColumns);
    if (cfg.tileRows) th = int64_t(cfg.tileRows);
    tw = std::clamp<int64_t>(tw, 1, std::max<int64_t>(w, 1));
    th = std::clamp<int64_t>(th, 1, std::max<int64_t>(h, 1));
}

template <int N>
void guidedFilter(const char* name, const float* src, float* dst, uint64_t width, uint64_t height, float radius,
                  const float (&eps2)[N], const ov::GuidedRowsDone* rowsDone = nullptr) {
    if (!src || !dst || width == 0 || height == 0) return;
    if (width > uint64_t(INT64_MAX) / height / N) return;
    int64_t r = 0;
    if (radius >= 1.0f) r = radius >= float(kMaxRadius) ? kMaxRadius : int64_t(radius);
    const double side = 2.0 * double(r) + 1.0;
    GuidedFilter<N> f{src,     dst, int64_t(width), int64_t(height), r, 1.0 / (side * side), {}, ov::OVWideLanes(),
                      rowsDone};
    std::copy(std::begin(eps2), std::end(eps2), f.eps2);
    int64_t tw, th;
    tileGeometry(f.w, f.h, r, tw, th);
    const int64_t cols = (f.w + tw - 1) / tw, rows = (f.h + th - 1) / th;
    std::atomic<bool> failed{false};
    tbb::parallel_for(tbb::blocked_range<int64_t>(0, cols * rows, 1), [&](const tbb::blocked_range<int64_t>& t) {
        for (int64_t k = t.begin(); k < t.end(); ++k) {
            const int64_t x0 = (k % cols) * tw, y0 = (k / cols) * th;
            if (!f.tile(x0, std::min(f.w, x0 + tw), y0, std::min(f.h, y0 + th))) failed = true;
        }
    });
    if (failed) {
        ov::OVLog("%s: scratch memory cannot be allocated; output is a copy of the input", name);
        std::memcpy(dst, src, size_t(width) * size_t(height) * N * sizeof(float));
        if (rowsDone) tbb::parallel_for(uint64_t(0), height, [&](uint64_t y) { (*rowsDone)(y, 0, width); });
    }
}

}  // namespace

void guided_filter_argb(const float* src, float* dst, uint64_t width, uint64_t height, float radius, float epsilon) {
    const float e2 = epsilon * epsilon;
    const float eps2[4] = {0.0f, e2, e2, e2};
    guidedFilter<4>("guided_filter_argb", src, dst, width, height, radius, eps2);
}

void ov::guidedFilterArgbRows(const float* src, float* dst, uint64_t width, uint64_t height, float radius,
                              float epsilon, const GuidedRowsDone& rowsDone) {
    const float e2 = epsilon * epsilon;
    const float eps2[4] = {0.0f, e2, e2, e2};
    guidedFilter<4>("guided_filter_argb", src, dst, width, height, radius, eps2, rowsDone ? &rowsDone : nullptr);
}

void guided_filter_gray(const float* src, float* dst, uint64_t width, uint64_t height, float radius, float epsilon) {
    const float eps2[1] = {epsilon * epsilon};
    guidedFilter<1>("guided_filter_gray", src, dst, width, height, radius, eps2);
}
