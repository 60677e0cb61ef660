// Mask brush arithmetic: fall-off table and footprint, stamps, gradient ramp, pixel hue.
#include "engine/OVMaskBrush.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include <emmintrin.h>
#include <smmintrin.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "foundation/OVAlignedBuffer.h"

namespace ov {

namespace {

// Process-wide brush tables, rebuilt only when the radii change. Touched only on the image-processing queue.
int32_t sLookUpCache[256];
OVAlignedPtr<uint8_t> brushCache;
int32_t brushCacheSide = 0;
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

// One row of the footprint stamp over n columns: the first n & ~3 in lane arithmetic, the rest exact.
void footprintRow(const uint8_t* fp, uint8_t* ses, const uint8_t* com, uint8_t* bl, int64_t n, int32_t a,
                  bool erase) {
    const int64_t lanes = n & ~int64_t(3);
    int64_t i = 0;
    const __m128i zero = _mm_setzero_si128();
    const __m128i v255 = _mm_set1_epi16(255);
    const __m128i v128 = _mm_set1_epi16(128);
    const __m128i va = _mm_set1_epi16(int16_t(a));
    auto screen = [&](__m128i u, __m128i v) {
        __m128i prod = _mm_srli_epi16(_mm_mullo_epi16(u, v), 8);
        return _mm_min_epi16(_mm_sub_epi16(_mm_add_epi16(u, v), prod), v255);
    };
    auto half = [&](__m128i f, __m128i s, __m128i c) {
        __m128i sp = _mm_max_epi16(s, _mm_min_epi16(va, screen(f, s)));
        __m128i b;
        if (erase) {
            __m128i t = _mm_add_epi16(_mm_mullo_epi16(_mm_sub_epi16(v255, sp), c), v128);
            b = _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
        } else {
            b = screen(sp, c);
        }
        return std::make_pair(sp, b);
    };
    for (; i + 16 <= lanes; i += 16) {
        __m128i f = _mm_loadu_si128(reinterpret_cast<const __m128i*>(fp + i));
        __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(ses + i));
        __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(com + i));
        auto lo = half(_mm_unpacklo_epi8(f, zero), _mm_unpacklo_epi8(s, zero), _mm_unpacklo_epi8(c, zero));
        auto hi = half(_mm_unpackhi_epi8(f, zero), _mm_unpackhi_epi8(s, zero), _mm_unpackhi_epi8(c, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(ses + i), _mm_packus_epi16(lo.first, hi.first));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(bl + i), _mm_packus_epi16(lo.second, hi.second));
    }
    for (; i < lanes; ++i) {
        int32_t s = ses[i], c = com[i];
        int32_t sp = std::max(s, std::min(a, screenLane(fp[i], s)));
        ses[i] = uint8_t(sp);
        bl[i] = uint8_t(erase ? OVMaskEraseBlend(sp, c) : screenLane(sp, c));
    }
    for (; i < n; ++i) {
        int32_t s = ses[i], c = com[i];
        int32_t sp = std::max(s, std::min(a, screenExact(float(fp[i]), float(s))));
        ses[i] = uint8_t(sp);
        bl[i] = uint8_t(erase ? OVMaskEraseBlend(sp, c) : screenExact(float(sp), float(c)));
    }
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
            const double z = (double(u) - (1.0 - double(soft))) * 2.718281828459045 / double(soft);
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
    oldBrushRadius0 = ri;
    oldBrushRadius1 = ro;
    std::memcpy(table, sLookUpCache, sizeof sLookUpCache);
    return brushCache.get();
}

int32_t createLookupSide() { return brushCacheSide; }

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

void OVMaskFootprintStamp(const OVMaskPlanes& planes, const OVStampWindow& window, const uint8_t* footprint,
                          int32_t d, int32_t a, bool erase) {
    if (window.empty() || !footprint) return;
    const int64_t fx = window.xs - window.x0, fy = window.ys - window.y0;
    const int64_t n = window.x1 - window.xs;
    forRows(window.ys, window.y1, n, [&](int64_t y) {
        const uint8_t* fp = footprint + (fy + (y - window.ys)) * int64_t(d) + fx;
        const int64_t p = y * planes.width + window.xs;
        footprintRow(fp, planes.session + p, planes.committed + p, planes.blend + p, n, a, erase);
    });
}

void OVMaskHueStamp(const OVMaskPlanes& planes, const OVStampWindow& window, const int32_t* lookUp, float scale,
                    int32_t a, bool erase, const float* image, size_t rowFloats, const float* weights) {
    if (window.empty()) return;
    const float cx = float(window.cx), cy = float(window.cy);
    forRows(window.ys, window.y1, window.x1 - window.xs, [&](int64_t y) {
        const float dy = cy - float(y);
        const int64_t p = y * planes.width;
        const float* row = image ? image + size_t(y) * rowFloats : nullptr;
        for (int64_t x = window.xs; x < window.x1; ++x) {
            const float dx = cx - float(x);
            const int32_t di = int32_t(std::min(std::sqrt(dx * dx + dy * dy) * scale, 255.0f));
            float weight = 1.0f;
            if (row) {
                int32_t k = int32_t(NWPixelF2H(row + 4 * x));
                if (!(k >= 0 && k < 360)) k = 0;  // 360 is 0; a pixel that is not a number counts as 0 too
                weight = weights[k];
            }
            const float v = float(int32_t(float(lookUp[di]) * weight));
            const float s = float(planes.session[p + x]);
            const int32_t c = planes.committed[p + x];
            const int32_t sp = std::max(0, std::min(a, int32_t(s + v - s * v * kInv255)));
            planes.session[p + x] = uint8_t(sp);
            planes.blend[p + x] = uint8_t(erase ? OVMaskEraseBlend(sp, c) : screenExact(float(sp), float(c)));
        }
    });
}

void OVMaskGradient(const uint8_t* blend, uint8_t* session, int64_t width, int64_t height, float cx, float cy,
                    float sn, float cs, float length, float k, float amount) {
    const int64_t lanes = width & ~int64_t(3);
    forRows(0, height, width, [&](int64_t r) {
        const float dy = float(height - r) - cy;
        const float csdy = cs * dy;
        const uint8_t* bl = blend + r * width;
        uint8_t* out = session + r * width;
        const __m128 vcsdy = _mm_set1_ps(csdy), vsn = _mm_set1_ps(sn), vl = _mm_set1_ps(length),
                     vk = _mm_set1_ps(k), va = _mm_set1_ps(amount), vcx = _mm_set1_ps(cx), v0 = _mm_setzero_ps(),
                     v1 = _mm_set1_ps(1.0f), step = _mm_set_ps(3, 2, 1, 0);
        auto ramp4 = [&](int64_t x) {
            __m128 dx = _mm_sub_ps(_mm_add_ps(_mm_set1_ps(float(x)), step), vcx);
            __m128 t = _mm_mul_ps(_mm_add_ps(_mm_sub_ps(vcsdy, _mm_mul_ps(vsn, dx)), vl), vk);
            t = _mm_min_ps(_mm_max_ps(t, v0), v1);
            return _mm_cvtps_epi32(_mm_mul_ps(t, va));  // nearest, ties to even
        };
        int64_t x = 0;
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
