// Film-like exposure curve and its inverse, tabulated once before main, and apply_exposure built on them.
#include "filters/exposure.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

namespace {

constexpr int kCurveLength = 65535;

// The 17 control points (exposure, pixel value): the single-precision values of p / 13 and q / 63.
#define CRESTEL_EXPOSURE_CURVE_POINTS                                                                                 \
    {                                                                                                                 \
        {float(-1 / 13.0), float(-0.2 / 63)}, {float(0 / 13.0), float(0 / 63.0)}, {float(0.3 / 13), float(0 / 63.0)}, \
            {float(1 / 13.0), float(0.3 / 63)}, {float(2 / 13.0), float(1.2 / 63)},                                   \
            {float(3 / 13.0), float(2.7 / 63)}, {float(4 / 13.0), float(5 / 63.0)},                                   \
            {float(5 / 13.0), float(10.2 / 63)}, {float(6 / 13.0), float(21.2 / 63)},                                 \
            {float(7 / 13.0), float(36.5 / 63)}, {float(8 / 13.0), float(50.7 / 63)},                                 \
            {float(9 / 13.0), float(59 / 63.0)}, {float(10 / 13.0), float(61.7 / 63)},                                \
            {float(11 / 13.0), float(62.6 / 63)}, {float(12 / 13.0), float(62.8 / 63)},                               \
            {float(12.5 / 13), float(62.9 / 63)}, {                                                                   \
            float(13 / 13.0), float(63 / 63.0)                                                                        \
        }                                                                                                             \
    }

inline float clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

inline int tableIndex(float scaled) { return ov::exposureTableIndex(scaled); }

// Forward table: table[i] = clamp(spline(points, 17, ((float)i x xScale) / N), 0, 1). The polynomial is
// evaluated with the same float operations in the same order as spline() (so bit-identical), blocked so that
// the compiler vectorises across neighbouring i.
template <int N>
void fillForward(const float points[][2], float xScale, float* table) {
    constexpr int kBlock = 16, kCount = 17;
    for (int base = 0; base < N; base += kBlock) {
        float x[kBlock], sum[kBlock] = {}, product[kBlock];
        for (int v = 0; v < kBlock; ++v) x[v] = (float(base + v) * xScale) / float(N);
        for (int k = 0; k < kCount; ++k) {
            for (int v = 0; v < kBlock; ++v) product[v] = 1.0f;
            for (int j = 0; j < kCount; ++j) {
                if (j == k) continue;
                const float xj = points[j][0], denom = points[k][0] - points[j][0];
                for (int v = 0; v < kBlock; ++v) product[v] = product[v] * ((x[v] - xj) / denom);
            }
            for (int v = 0; v < kBlock; ++v) sum[v] = sum[v] + points[k][1] * product[v];
        }
        for (int v = 0; v < kBlock && base + v < N; ++v) table[base + v] = clamp01(sum[v]);
    }
}

}  // namespace

float spline(const float points[][2], int count, float x) {
    float sum = 0.0f;
    for (int k = 0; k < count; ++k) {
        float product = 1.0f;
        for (int j = 0; j < count; ++j)
            if (j != k) product = product * ((x - points[j][0]) / (points[k][0] - points[j][0]));
        sum = sum + points[k][1] * product;
    }
    return sum;
}

template <int N>
void CTableCurveDarkness<N>::get(float* table) {
    static const float expCurvePoints[17][2] = CRESTEL_EXPOSURE_CURVE_POINTS;
    fillForward<N>(expCurvePoints, 1.0f, table);  // (float)i * 1 is exact, so this is (float)i / 65535
}

template <int N>
void CTableCurveLightness<N>::get(float* table) {
    static const float expCurvePoints[17][2] = CRESTEL_EXPOSURE_CURVE_POINTS;
    fillForward<N>(expCurvePoints, 0.95f, table);
}

template <typename Curve, int N>
void CExposure<Curve, N>::generateCurve() {
    Curve().get(forward);
    for (int i = 0; i < N; ++i) inverse[i] = -1.0f;
    // Several exposures may land on one pixel value: ascending order lets the largest win.
    for (int i = 0; i < N; ++i) inverse[int(forward[i] * float(N - 1))] = float(i) / float(N);
    for (int i = 0; i < N; ++i)
        if (inverse[i] < 0.0f) inverse[i] = i == 0 ? 0.0f : inverse[i - 1];
}

template <typename Curve, int N>
float CExposure<Curve, N>::apply(float x, float gain, float a, float b) const {
    return applyIndex(tableIndex(((x - b) * a + b) * float(N)), gain, a, b);
}

template <typename Curve, int N>
float CExposure<Curve, N>::applyIndex(int i, float gain, float a, float b) const {
    const float e = gain * inverse[i];
    const int j = tableIndex(e * float(N));
    const float v = (forward[j] - b) / a + b;
    if (v < 0.0f) return 0.0f;
    return v < 1.0f ? v : 1.0f;
}

template class CTableCurveDarkness<kCurveLength>;
template class CTableCurveLightness<kCurveLength>;
template class CExposure<CTableCurveLightness<kCurveLength>, kCurveLength>;
template class CExposure<CTableCurveDarkness<kCurveLength>, kCurveLength>;

namespace {

// Zero-initialised statics, filled by the initialiser below before main and only read afterwards.
CExposure<CTableCurveLightness<kCurveLength>, kCurveLength> exposureInstanceL;
CExposure<CTableCurveDarkness<kCurveLength>, kCurveLength> exposureInstanceD;

struct ExposureCurvesAtLoad {
    ExposureCurvesAtLoad() {
        exposureInstanceL.generateCurve();
        exposureInstanceD.generateCurve();
    }
} exposureCurvesAtLoad;

}  // namespace

float apply_exposure(float x, float gain, float a, float b) { return exposureInstanceD.apply(x, gain, a, b); }

// Entries are independent, so blocks of them are filled in parallel (about 0.3 ms on one thread, on the path of
// every exposure render and edge mask).
ov::ExposureLookup::ExposureLookup(float gain, float a, float b) : a_(a), b_(b), table_(size_t(kCurveLength)) {
    tbb::parallel_for(tbb::blocked_range<int>(0, kCurveLength, 4096), [&](const tbb::blocked_range<int>& range) {
        for (int i = range.begin(); i < range.end(); ++i)
            table_[size_t(i)] = exposureInstanceD.applyIndex(i, gain, a, b);
    });
}

float pixel_value_from_exposureL(float e) { return exposureInstanceL.forward[tableIndex(e * 65535.0f)]; }
float exposure_from_pixel_valueL(float p) { return exposureInstanceL.inverse[tableIndex(p * 65535.0f)]; }
float pixel_value_from_exposureS(float e) { return exposureInstanceD.forward[tableIndex(e * 65535.0f)]; }
float exposure_from_pixel_valueS(float p) { return exposureInstanceD.inverse[tableIndex(p * 65535.0f)]; }
