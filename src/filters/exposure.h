// Film-like exposure curve and its inverse, tabulated once before main, and apply_exposure built on them.
#pragma once
#include <emmintrin.h>

#include <cstddef>
#include <vector>

// Lagrange interpolation through all count points (one polynomial), in single precision, unclamped.
float spline(const float points[][2], int count, float x);

// Forward tables of N entries: table[i] = clamp(spline(points, 17, (float)i / 65535), 0, 1).
template <int N>
class CTableCurveDarkness {
public:
    void get(float* table);
};

// As CTableCurveDarkness with the exposure scaled by 0.95: the curve ends at the polynomial's value at 0.95.
template <int N>
class CTableCurveLightness {
public:
    void get(float* table);
};

// A forward curve (index = exposure x 65535, value = pixel value) and its inverse (index = pixel value x 65535,
// value = exposure), one after the other.
template <typename Curve, int N>
class CExposure {
public:
    void generateCurve();
    // Maps x back to an exposure, multiplies it by gain and maps it forward; a < 1 steepens around b.
    float apply(float x, float gain, float a, float b) const;
    // The same from the inverse-table index of x onwards.
    float applyIndex(int i, float gain, float a, float b) const;

    float forward[N];
    float inverse[N];
};

// The Darkness instance's apply: a value in [0, 1].
float apply_exposure(float x, float gain, float a, float b);

namespace ov {

// Index of a table position v x 65535: truncated, clamped to 0..65534, NaN and infinities clamped too.
inline int exposureTableIndex(float scaled) {
    if (!(scaled > 0.0f)) return 0;
    if (scaled >= 65534.0f) return 65534;
    return int(scaled);
}

// apply_exposure(x, gain, a, b) for one fixed gain, a and b, tabulated over the 65535 indices its input can
// take: one lookup a value instead of two dependent ones, with identical results. Worth building for more
// than about 65535 values.
class ExposureLookup {
public:
    ExposureLookup(float gain, float a, float b);
    float operator()(float x) const { return table_[size_t(exposureTableIndex(((x - b_) * a_ + b_) * 65535.0f))]; }
    // Four values at once (SSE), with the same results: max and min in the operand order that sends NaN and
    // values up to 0 to index 0 and values from 65534 on to 65534, then truncation.
    __m128 operator()(__m128 x) const {
        const __m128 scaled =
            _mm_mul_ps(_mm_add_ps(_mm_mul_ps(_mm_sub_ps(x, _mm_set1_ps(b_)), _mm_set1_ps(a_)), _mm_set1_ps(b_)),
                       _mm_set1_ps(65535.0f));
        const __m128i index = _mm_cvttps_epi32(_mm_min_ps(_mm_max_ps(scaled, _mm_setzero_ps()), _mm_set1_ps(65534.0f)));
        alignas(16) int32_t k[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(k), index);
        return _mm_setr_ps(table_[size_t(k[0])], table_[size_t(k[1])], table_[size_t(k[2])], table_[size_t(k[3])]);
    }

    // The table and the map to its index, for wider vector forms of the lookup above.
    const float* table() const { return table_.data(); }
    float a() const { return a_; }
    float b() const { return b_; }

private:
    float a_, b_;
    std::vector<float> table_;
};

}  // namespace ov

// Plain lookups in the Lightness (L) and Darkness (S) instances at index clamp((int)(v x 65535), 0, 65534).
float pixel_value_from_exposureL(float e);
float exposure_from_pixel_valueL(float p);
float pixel_value_from_exposureS(float e);
float exposure_from_pixel_valueS(float p);
