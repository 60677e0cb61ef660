// Eight packed four-lane pixels to and from four lane registers, for the effects' 256-bit pixel loops.
#pragma once
#include <immintrin.h>
#include "foundation/OVWideLanes.h"

namespace ov::widepixels {

// Eight packed pixels (two a register) as four lane registers, pixels in the order 0 2 4 6 1 3 5 7; and back.
OV_WIDE_INLINE void splitPixels(const float* p, __m256& A, __m256& R, __m256& G, __m256& B) {
    const __m256 p0 = _mm256_loadu_ps(p), p1 = _mm256_loadu_ps(p + 8), p2 = _mm256_loadu_ps(p + 16),
                 p3 = _mm256_loadu_ps(p + 24);
    const __m256 t0 = _mm256_unpacklo_ps(p0, p1), t1 = _mm256_unpackhi_ps(p0, p1);
    const __m256 t2 = _mm256_unpacklo_ps(p2, p3), t3 = _mm256_unpackhi_ps(p2, p3);
    A = _mm256_shuffle_ps(t0, t2, 0x44);
    R = _mm256_shuffle_ps(t0, t2, 0xEE);
    G = _mm256_shuffle_ps(t1, t3, 0x44);
    B = _mm256_shuffle_ps(t1, t3, 0xEE);
}

OV_WIDE_INLINE void joinPixels(float* p, __m256 A, __m256 R, __m256 G, __m256 B) {
    const __m256 u0 = _mm256_unpacklo_ps(A, R), u1 = _mm256_unpackhi_ps(A, R);
    const __m256 u2 = _mm256_unpacklo_ps(G, B), u3 = _mm256_unpackhi_ps(G, B);
    _mm256_storeu_ps(p, _mm256_shuffle_ps(u0, u2, 0x44));
    _mm256_storeu_ps(p + 8, _mm256_shuffle_ps(u0, u2, 0xEE));
    _mm256_storeu_ps(p + 16, _mm256_shuffle_ps(u1, u3, 0x44));
    _mm256_storeu_ps(p + 24, _mm256_shuffle_ps(u1, u3, 0xEE));
}

}  // namespace ov::widepixels
