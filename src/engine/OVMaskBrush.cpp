// Mask brush arithmetic: fall-off table and footprint, stamps, gradient ramp, pixel hue.
#include "engine/OVMaskBrush.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstring>

#include <immintrin.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "foundation/OVAlignedBuffer.h"
#include "foundation/OVMathConstants.h"
#include "foundation/OVWideLanes.h"

namespace ov {

namespace {

// Process-wide brush tables, rebuilt only when the radii change. Touched only on the image-processing queue.
int32_t sLookUpCache[256];
OVAlignedPtr<uint8_t> brushCache;
int32_t brushCacheSide = 0;
int32_t brushCacheCentre = 0;
float oldBrushRadius0 = -1.0f;
float oldBrushRadius1 = -1.0f;

bool radiiMatch(float a, float b) {
    if (a == b) return true;
    float diff = std::fabs(a - b);
    return a != 0.0f && b != 0.0f && diff >= FLT_MIN && diff / (std::fabs(a) + std::fabs(b)) < 1e-8f;
}

constexpr float kInv255 = 1.0f / 255.0f;

inline int32_t clamp255(int32_t v) { return std::min(255, std::max(0, v)); }

// u (+) v in single precision with truncation: the form of the last columns of a row and of the hue stamp.
inline int32_t screenExact(float u, float v) { return clamp255(int32_t(u + v - u * v * kInv255)); }

// u (+) v as the integer lanes compute it.
inline int32_t screenLane(int32_t u, int32_t v) { return std::min(255, u + v - ((u * v) >> 8)); }

// Rows in parallel, in chunks big enough that small windows run on the calling thread.
template <class Fn>
void forRows(int64_t begin, int64_t end, int64_t rowPixels, Fn&& fn) {
    const int64_t grain = std::max<int64_t>(1, (int64_t(1) << 15) / std::max<int64_t>(1, rowPixels));
    tbb::parallel_for(tbb::blocked_range<int64_t>(begin, end, grain), [&](const tbb::blocked_range<int64_t>& r) {
        for (int64_t y = r.begin(); y != r.end(); ++y) fn(y);
    });
}

// Eight integer lanes of the footprint stamp: session s' = max(s, min(a, f (+) s)), blend from s' and c.
template <bool Erase>
inline void stampLanes8(__m128i f, __m128i s, __m128i c, __m128i a, __m128i* sOut, __m128i* bOut) {
    const __m128i v255 = _mm_set1_epi16(255);
    auto screen = [&](__m128i u, __m128i v) {
        __m128i prod = _mm_srli_epi16(_mm_mullo_epi16(u, v), 8);
        return _mm_min_epi16(_mm_sub_epi16(_mm_add_epi16(u, v), prod), v255);
    };
    const __m128i sp = _mm_max_epi16(s, _mm_min_epi16(a, screen(f, s)));
    *sOut = sp;
    if constexpr (Erase) {
        // ((255 - s') c + 128) / 255 rounded, exactly, as t + (t >> 8) >> 8 with t = (255 - s') c + 128.
        const __m128i t = _mm_add_epi16(_mm_mullo_epi16(_mm_sub_epi16(v255, sp), c), _mm_set1_epi16(128));
        *bOut = _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
    } else {
        *bOut = screen(sp, c);
    }
}

OV_WIDE_INLINE __m256i screenWide(__m256i u, __m256i v) {
    const __m256i prod = _mm256_srli_epi16(_mm256_mullo_epi16(u, v), 8);
    return _mm256_min_epi16(_mm256_sub_epi16(_mm256_add_epi16(u, v), prod), _mm256_set1_epi16(255));
}

OV_WIDE_INLINE __m256i load16Wide(const uint8_t* p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// Sixteen pixels of the footprint stamp in one 256-bit register of 16-bit lanes. s' and b leave packed in one
// register (s' in the low half, b in the high half once the 64-bit quarters are put in order).
template <bool Erase>
OV_WIDE_INLINE void stampBlockWide(const uint8_t* fp, uint8_t* ses, const uint8_t* com, uint8_t* bl, __m256i va) {
    const __m256i f = load16Wide(fp), s = load16Wide(ses), c = load16Wide(com);
    const __m256i sp = _mm256_max_epi16(s, _mm256_min_epi16(va, screenWide(f, s)));
    __m256i b;
    if constexpr (Erase) {
        const __m256i t = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_sub_epi16(_mm256_set1_epi16(255), sp), c),
                                           _mm256_set1_epi16(128));
        b = _mm256_srli_epi16(_mm256_add_epi16(t, _mm256_srli_epi16(t, 8)), 8);
    } else {
        b = screenWide(sp, c);
    }
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(sp, b), 0xD8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(ses), _mm256_castsi256_si128(packed));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bl), _mm256_extracti128_si256(packed, 1));
}

// The footprint stamp's lane columns 16 at a time where the processor has 256-bit integer registers; returns
// the columns done (a multiple of 16, at most `lanes`).
template <bool Erase>
OV_WIDE int64_t stampLanesWide(const uint8_t* fp, uint8_t* ses, const uint8_t* com, uint8_t* bl, int64_t lanes,
                               int32_t a) {
    const __m256i va = _mm256_set1_epi16(int16_t(a));
    int64_t i = 0;
    for (; i + 32 <= lanes; i += 32) {
        stampBlockWide<Erase>(fp + i, ses + i, com + i, bl + i, va);
        stampBlockWide<Erase>(fp + i + 16, ses + i + 16, com + i + 16, bl + i + 16, va);
    }
    for (; i + 16 <= lanes; i += 16) stampBlockWide<Erase>(fp + i, ses + i, com + i, bl + i, va);
    return i;
}

// One row of the footprint stamp over n columns: the first n & ~3 in lane arithmetic (16, then 8, then 4 at a
// time), the remaining 0 to 3 in single precision.
template <bool Erase>
void footprintRow(const uint8_t* fp, uint8_t* ses, const uint8_t* com, uint8_t* bl, int64_t n, int32_t a) {
    const int64_t lanes = n & ~int64_t(3);
    const __m128i zero = _mm_setzero_si128();
    const __m128i va = _mm_set1_epi16(int16_t(a));
    int64_t i = 0;
    if (ov::OVWideLanes()) i = stampLanesWide<Erase>(fp, ses, com, bl, lanes, a);
    for (; i + 16 <= lanes; i += 16) {
        const __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(fp + i));
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ses + i));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(com + i));
        __m128i sLo, bLo, sHi, bHi;
        stampLanes8<Erase>(_mm_unpacklo_epi8(f, zero), _mm_unpacklo_epi8(s, zero), _mm_unpacklo_epi8(c, zero), va, &sLo,
                           &bLo);
        stampLanes8<Erase>(_mm_unpackhi_epi8(f, zero), _mm_unpackhi_epi8(s, zero), _mm_unpackhi_epi8(c, zero), va, &sHi,
                           &bHi);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(ses + i), _mm_packus_epi16(sLo, sHi));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(bl + i), _mm_packus_epi16(bLo, bHi));
    }
    for (; i + 4 <= lanes;) {
        // 8 or 4 pixels through the low lanes of one register.
        const int64_t k = (i + 8 <= lanes) ? 8 : 4;
        uint8_t f8[8] = {}, s8[8] = {}, c8[8] = {}, so[16], bo[16];
        std::memcpy(f8, fp + i, size_t(k));
        std::memcpy(s8, ses + i, size_t(k));
        std::memcpy(c8, com + i, size_t(k));
        __m128i sOut, bOut;
        stampLanes8<Erase>(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(f8)), zero),
                           _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s8)), zero),
                           _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(c8)), zero), va, &sOut,
                           &bOut);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(so), _mm_packus_epi16(sOut, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(bo), _mm_packus_epi16(bOut, zero));
        std::memcpy(ses + i, so, size_t(k));
        std::memcpy(bl + i, bo, size_t(k));
        i += k;
    }
    for (; i < n; ++i) {
        const int32_t s = ses[i], c = com[i];
        const int32_t sp = std::max(s, std::min(a, screenExact(float(fp[i]), float(s))));
        ses[i] = uint8_t(sp);
        bl[i] = uint8_t(Erase ? OVMaskEraseBlend(sp, c) : screenExact(float(sp), float(c)));
    }
}

// Gradient columns [0, lanes) of one row, 16 at a time, eight single-precision lanes per step; returns the
// columns done. Same operations per column as the 128-bit form, so the same bytes.
OV_WIDE int64_t gradientLanesWide(const uint8_t* bl, uint8_t* out, int64_t lanes, float csdy, float sn, float cx,
                                  float length, float k, float amount) {
    const __m256 vcsdy = _mm256_set1_ps(csdy), vsn = _mm256_set1_ps(sn), vl = _mm256_set1_ps(length),
                 vk = _mm256_set1_ps(k), va = _mm256_set1_ps(amount), vcx = _mm256_set1_ps(cx),
                 v0 = _mm256_setzero_ps(), v1 = _mm256_set1_ps(1.0f), step = _mm256_set_ps(7, 6, 5, 4, 3, 2, 1, 0);
    const __m256i v255 = _mm256_set1_epi16(255);
    int64_t x = 0;
    for (; x + 16 <= lanes; x += 16) {
        __m256i g[2];
        for (int h = 0; h < 2; ++h) {
            const __m256 dx = _mm256_sub_ps(_mm256_add_ps(_mm256_set1_ps(float(x + 8 * h)), step), vcx);
            __m256 t = _mm256_mul_ps(_mm256_add_ps(_mm256_sub_ps(vcsdy, _mm256_mul_ps(vsn, dx)), vl), vk);
            t = _mm256_min_ps(_mm256_max_ps(t, v0), v1);
            g[h] = _mm256_cvtps_epi32(_mm256_mul_ps(t, va));
        }
        const __m256i g16 = _mm256_permute4x64_epi64(_mm256_packs_epi32(g[0], g[1]), 0xD8);
        const __m256i b16 = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bl + x)));
        const __m256i prod = _mm256_srli_epi16(_mm256_mullo_epi16(g16, b16), 8);
        const __m256i r = _mm256_min_epi16(_mm256_sub_epi16(_mm256_add_epi16(g16, b16), prod), v255);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x),
                         _mm_packus_epi16(_mm256_castsi256_si128(r), _mm256_extracti128_si256(r, 1)));
    }
    return x;
}

// Hues of n consecutive ARGBFFFF pixels, four at a time with the same operations as NWPixelF2H (so the same
// values for every pixel that is a number), which sidesteps its unpredictable branches.
void hueRow(const float* px, int64_t n, float* out) {
    int64_t i = 0;
    const __m128 zero = _mm_setzero_ps(), two = _mm_set1_ps(2.0f), four = _mm_set1_ps(4.0f), six = _mm_set1_ps(6.0f),
                 sixty = _mm_set1_ps(60.0f);
    for (; i + 4 <= n; i += 4) {
        __m128 a = _mm_loadu_ps(px + 4 * i), r = _mm_loadu_ps(px + 4 * i + 4), g = _mm_loadu_ps(px + 4 * i + 8),
               b = _mm_loadu_ps(px + 4 * i + 12);
        _MM_TRANSPOSE4_PS(a, r, g, b);  // now a, r, g, b hold lanes A, R, G, B of the four pixels
        const __m128 mx = _mm_max_ps(r, _mm_max_ps(g, b)), mn = _mm_min_ps(r, _mm_min_ps(g, b));
        const __m128 delta = _mm_sub_ps(mx, mn);
        const __m128 isR = _mm_cmpeq_ps(mx, r), isG = _mm_andnot_ps(isR, _mm_cmpeq_ps(mx, g));
        const __m128 isB = _mm_andnot_ps(_mm_or_ps(isR, isG), _mm_castsi128_ps(_mm_set1_epi32(-1)));
        const __m128 num = _mm_or_ps(_mm_and_ps(isR, _mm_sub_ps(g, b)),
                                     _mm_or_ps(_mm_and_ps(isG, _mm_sub_ps(b, r)), _mm_and_ps(isB, _mm_sub_ps(r, g))));
        const __m128 off = _mm_or_ps(_mm_and_ps(isG, two), _mm_and_ps(isB, four));
        __m128 h = _mm_add_ps(_mm_div_ps(num, delta), off);
        h = _mm_add_ps(h, _mm_and_ps(_mm_and_ps(isR, _mm_cmplt_ps(h, zero)), six));
        h = _mm_and_ps(_mm_mul_ps(h, sixty), _mm_cmpgt_ps(delta, zero));
        _mm_storeu_ps(out + i, h);
    }
    for (; i < n; ++i) out[i] = NWPixelF2H(px + 4 * i);
}

// One pixel of the hue-aware stamp: strength (the fall-off value) scaled by the hue weight, then the session and
// blend values in single precision.
inline void huePixel(int32_t strength, float weight, int32_t a, bool erase, uint8_t* ses, const uint8_t* com,
                     uint8_t* bl) {
    const float v = float(int32_t(float(strength) * weight));
    const float s = float(*ses);
    const int32_t c = *com;
    const int32_t sp = std::max(0, std::min(a, int32_t(s + v - s * v * kInv255)));
    *ses = uint8_t(sp);
    *bl = uint8_t(erase ? OVMaskEraseBlend(sp, c) : screenExact(float(sp), float(c)));
}

// n pixels of the hue-aware stamp, four at a time with the same single-precision operations as huePixel.
// strength: the fall-off values; weights: the hue weights of the same pixels.
void hueStampRun(const int32_t* strength, const float* weight, int64_t n, int32_t a, bool erase, uint8_t* ses,
                 const uint8_t* com, uint8_t* bl) {
    const __m128 inv = _mm_set1_ps(kInv255);
    const __m128i va = _mm_set1_epi32(a), zero = _mm_setzero_si128(), v255 = _mm_set1_epi32(255),
                  v128 = _mm_set1_epi32(128);
    int64_t i = 0;
    for (; i + 4 <= n; i += 4) {
        int32_t s4, c4;
        std::memcpy(&s4, ses + i, 4);
        std::memcpy(&c4, com + i, 4);
        const __m128i si = _mm_cvtepu8_epi32(_mm_cvtsi32_si128(s4)), ci = _mm_cvtepu8_epi32(_mm_cvtsi32_si128(c4));
        const __m128 v = _mm_cvtepi32_ps(_mm_cvttps_epi32(
            _mm_mul_ps(_mm_cvtepi32_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(strength + i))),
                       _mm_loadu_ps(weight + i))));
        const __m128 sf = _mm_cvtepi32_ps(si);
        __m128i sp = _mm_cvttps_epi32(_mm_sub_ps(_mm_add_ps(sf, v), _mm_mul_ps(_mm_mul_ps(sf, v), inv)));
        sp = _mm_max_epi32(zero, _mm_min_epi32(va, sp));
        __m128i b;
        if (erase) {
            const __m128i t = _mm_add_epi32(_mm_mullo_epi32(_mm_sub_epi32(v255, sp), ci), v128);
            b = _mm_srli_epi32(_mm_add_epi32(t, _mm_srli_epi32(t, 8)), 8);
        } else {
            const __m128 spf = _mm_cvtepi32_ps(sp), cf = _mm_cvtepi32_ps(ci);
            b = _mm_cvttps_epi32(_mm_sub_ps(_mm_add_ps(spf, cf), _mm_mul_ps(_mm_mul_ps(spf, cf), inv)));
            b = _mm_max_epi32(zero, _mm_min_epi32(v255, b));
        }
        const __m128i packed = _mm_packus_epi16(_mm_packus_epi32(sp, b), zero);  // s' bytes 0-3, b bytes 4-7
        const int64_t both = _mm_cvtsi128_si64(packed);
        std::memcpy(ses + i, &both, 4);
        std::memcpy(bl + i, reinterpret_cast<const char*>(&both) + 4, 4);
    }
    for (; i < n; ++i) huePixel(strength[i], weight[i], a, erase, ses + i, com + i, bl + i);
}

}  // namespace

const uint8_t* createLookup(int32_t* table, float ri, float ro) {
    if (radiiMatch(ri, oldBrushRadius0) && radiiMatch(ro, oldBrushRadius1) && brushCache) {
        std::memcpy(table, sLookUpCache, sizeof sLookUpCache);
        return brushCache.get();
    }
    if (!(ro >= 1.0f) || !(ro < 1e6f)) return nullptr;

    const float ratio = ri / ro;
    const float soft = (ro - ri) / ro;
    for (int k = 0; k < 256; ++k) {
        const float u = float(k) / 256.0f;
        float value;
        if (ratio > u) {
            value = 1.0f;
        } else if (soft < 1e-6f) {
            value = 0.0f;
        } else {
            const double z = (double(u) - (1.0 - double(soft))) * kOVEuler / double(soft);
            const float zf = float(z);
            value = std::exp(-(zf * zf));
        }
        sLookUpCache[k] = int32_t(value * 255.0f);
    }
    sLookUpCache[255] = 0;

    const int32_t d = int32_t(2.0f * ro + 1.0f);
    const int32_t c = int32_t(ro + 1.0f);
    size_t bytes;
    brushCache.reset();
    brushCacheSide = 0;
    oldBrushRadius0 = oldBrushRadius1 = -1.0f;
    if (!OVCheckedMul(size_t(d), size_t(d), &bytes)) return nullptr;
    brushCache = OVAlignedAlloc<uint8_t>(bytes);
    if (!brushCache) return nullptr;
    const float scale = (1.0f / ro) * 255.0f;
    uint8_t* fp = brushCache.get();
    tbb::parallel_for(tbb::blocked_range<int32_t>(0, d), [&](const tbb::blocked_range<int32_t>& rows) {
        for (int32_t r = rows.begin(); r != rows.end(); ++r) {
            const int64_t dr = int64_t(c) - r;
            for (int32_t col = 0; col < d; ++col) {
                const int64_t dc = int64_t(c) - col;
                const float dist = std::sqrt(float(dc * dc + dr * dr)) * scale;
                fp[size_t(r) * size_t(d) + size_t(col)] = uint8_t(sLookUpCache[int32_t(std::min(dist, 255.0f))]);
            }
        }
    });
    brushCacheSide = d;
    brushCacheCentre = c;
    oldBrushRadius0 = ri;
    oldBrushRadius1 = ro;
    std::memcpy(table, sLookUpCache, sizeof sLookUpCache);
    return brushCache.get();
}

int32_t createLookupSide() { return brushCacheSide; }
int32_t createLookupCentre() { return brushCacheCentre; }

float NWPixelF2H(const float* pixel) {
    const float r = pixel[1], g = pixel[2], b = pixel[3];
    const float mx = std::max(r, std::max(g, b));
    const float mn = std::min(r, std::min(g, b));
    const float delta = mx - mn;
    if (!(delta > 0.0f)) return 0.0f;
    float h;
    if (mx == r) {
        h = (g - b) / delta;
        if (h < 0.0f) h += 6.0f;
    } else if (mx == g) {
        h = (b - r) / delta + 2.0f;
    } else {
        h = (r - g) / delta + 4.0f;
    }
    return h * 60.0f;
}

OVStampWindow OVMaskStampWindow(double qx, double qy, double ro, int32_t d, int64_t width, int64_t height) {
    OVStampWindow w;
    const double left = qx - ro, top = (double(height) - qy) - ro;
    // Far outside (or not a number): an empty window rather than an out-of-range conversion.
    if (!(std::fabs(left) < 1e15) || !(std::fabs(top) < 1e15)) return w;
    w.x0 = int64_t(left);
    w.y0 = int64_t(top);
    w.x1 = int64_t(std::min(double(width), double(d) + double(w.x0)));
    w.y1 = int64_t(std::min(double(height), double(d) + double(w.y0)));
    w.xs = std::max<int64_t>(w.x0, 0);
    w.ys = std::max<int64_t>(w.y0, 0);
    w.cx = int64_t(double(w.x0) + ro + 1.0);
    w.cy = int64_t(double(w.y0) + ro + 1.0);
    return w;
}

std::vector<OVStampCentre> OVMaskSegmentStamps(double lastX, double lastY, double px, double py, double ro) {
    if (lastX == 0.0 && lastY == 0.0) return {OVStampCentre{px, py}};
    int64_t step = 1;
    if (double(0.3f) * ro > 1.0) step = int64_t(double(0.3f) * ro);
    const int64_t dist = int64_t(std::sqrt(float((lastX - px) * (lastX - px) + (lastY - py) * (lastY - py))));
    if (dist < step) return {};
    const int64_t n = int64_t(std::ceil(double(dist) / double(step)));
    const double dx = (px - lastX) / double(n), dy = (py - lastY) / double(n);
    std::vector<OVStampCentre> centres;
    centres.reserve(size_t(n));
    for (int64_t i = 0; i < n; ++i) centres.push_back(OVStampCentre{px - double(i) * dx, py - double(i) * dy});
    return centres;
}

void OVMaskFootprintStamp(const OVMaskPlanes& planes, const OVStampWindow& window, const uint8_t* footprint, int32_t d,
                          int32_t a, bool erase) {
    if (window.empty() || !footprint) return;
    const int64_t fx = window.xs - window.x0, fy = window.ys - window.y0;
    const int64_t n = window.x1 - window.xs;
    forRows(window.ys, window.y1, n, [&](int64_t y) {
        const uint8_t* fp = footprint + (fy + (y - window.ys)) * int64_t(d) + fx;
        const int64_t p = y * planes.width + window.xs;
        if (erase) footprintRow<true>(fp, planes.session + p, planes.committed + p, planes.blend + p, n, a);
        else footprintRow<false>(fp, planes.session + p, planes.committed + p, planes.blend + p, n, a);
    });
}

void OVMaskHueStamp(const OVMaskPlanes& planes, const OVStampWindow& window, const int32_t* lookUp, float scale,
                    int32_t a, bool erase, const float* image, size_t rowFloats, const float* weights,
                    const uint8_t* footprint, int32_t d, int32_t centre) {
    if (window.empty()) return;
    const float cx = float(window.cx), cy = float(window.cy);
    // The footprint holds lookUp[distance index] for every offset from a centre at (centre, centre); it can stand
    // in when the stamp centre sits there and squared distances stay exact in single precision.
    const bool useFootprint =
        footprint && d > 0 && d <= 2896 && window.cx - window.x0 == centre && window.cy - window.y0 == centre;
    forRows(window.ys, window.y1, window.x1 - window.xs, [&](int64_t y) {
        const float dy = cy - float(y);
        const int64_t p = y * planes.width;
        const uint8_t* fpRow = useFootprint ? footprint + (y - window.y0) * int64_t(d) - window.x0 : nullptr;
        // Strengths and weights of the row first, in blocks that stay in the first-level cache.
        float hues[256], weightRow[256];
        int32_t strength[256];
        for (int64_t x0 = window.xs; x0 < window.x1; x0 += 256) {
            const int64_t n = std::min<int64_t>(256, window.x1 - x0);
            for (int64_t j = 0; j < n; ++j) {
                if (fpRow) {
                    strength[j] = fpRow[x0 + j];
                } else {
                    const float dx = cx - float(x0 + j);
                    strength[j] = lookUp[int32_t(std::min(std::sqrt(dx * dx + dy * dy) * scale, 255.0f))];
                }
            }
            if (image) {
                hueRow(image + size_t(y) * rowFloats + 4 * x0, n, hues);
                for (int64_t j = 0; j < n; ++j) {
                    int32_t k = int32_t(hues[j]);
                    if (!(k >= 0 && k < 360)) k = 0;  // 360 is 0; a pixel that is not a number counts as 0 too
                    weightRow[j] = weights[k];
                }
            } else {
                std::fill(weightRow, weightRow + n, 1.0f);
            }
            hueStampRun(strength, weightRow, n, a, erase, planes.session + p + x0, planes.committed + p + x0,
                        planes.blend + p + x0);
        }
    });
}

void OVMaskGradient(const uint8_t* blend, uint8_t* session, int64_t width, int64_t height, float cx, float cy, float sn,
                    float cs, float length, float k, float amount) {
    const int64_t lanes = width & ~int64_t(3);
    forRows(0, height, width, [&](int64_t r) {
        const float dy = float(height - r) - cy;
        const float csdy = cs * dy;
        const uint8_t* bl = blend + r * width;
        uint8_t* out = session + r * width;
        const __m128 vcsdy = _mm_set1_ps(csdy), vsn = _mm_set1_ps(sn), vl = _mm_set1_ps(length), vk = _mm_set1_ps(k),
                     va = _mm_set1_ps(amount), vcx = _mm_set1_ps(cx), v0 = _mm_setzero_ps(), v1 = _mm_set1_ps(1.0f),
                     step = _mm_set_ps(3, 2, 1, 0);
        auto ramp4 = [&](int64_t x) {
            __m128 dx = _mm_sub_ps(_mm_add_ps(_mm_set1_ps(float(x)), step), vcx);
            __m128 t = _mm_mul_ps(_mm_add_ps(_mm_sub_ps(vcsdy, _mm_mul_ps(vsn, dx)), vl), vk);
            t = _mm_min_ps(_mm_max_ps(t, v0), v1);
            return _mm_cvtps_epi32(_mm_mul_ps(t, va));  // nearest, ties to even
        };
        int64_t x = 0;
        if (ov::OVWideLanes()) x = gradientLanesWide(bl, out, lanes, csdy, sn, cx, length, k, amount);
        const __m128i v255 = _mm_set1_epi16(255), zero = _mm_setzero_si128();
        for (; x + 16 <= lanes; x += 16) {
            __m128i g01 = _mm_packs_epi32(ramp4(x), ramp4(x + 4));
            __m128i g23 = _mm_packs_epi32(ramp4(x + 8), ramp4(x + 12));
            __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bl + x));
            __m128i b01 = _mm_unpacklo_epi8(b, zero), b23 = _mm_unpackhi_epi8(b, zero);
            auto comb = [&](__m128i g, __m128i bb) {
                __m128i prod = _mm_srli_epi16(_mm_mullo_epi16(g, bb), 8);
                return _mm_min_epi16(_mm_sub_epi16(_mm_add_epi16(g, bb), prod), v255);
            };
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(comb(g01, b01), comb(g23, b23)));
        }
        for (; x < lanes; x += 4) {
            alignas(16) int32_t g[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(g), ramp4(x));
            for (int j = 0; j < 4; ++j) out[x + j] = uint8_t(screenLane(g[j], bl[x + j]));
        }
        for (; x < width; ++x) {
            const float dx = float(x) - cx;
            float t = (csdy - sn * dx + length) * k;
            t = t > 0.0f ? t : 0.0f;  // the lane forms' max and min: not a number becomes 0
            t = t < 1.0f ? t : 1.0f;
            out[x] = uint8_t(screenLane(int32_t(t * amount), bl[x]));
        }
    });
}

}  // namespace ov
