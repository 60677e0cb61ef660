// Highlights and shadows: a blurred luminance plane of the whole picture steers a per-pixel tone curve.
#include "effects/HighlightsShadows.h"

#include <immintrin.h>

#include <cmath>
#include <vector>

#include "effects/EffectSupport.h"
#include "filters/boxblur.h"
#include "foundation/OVLog.h"
#include "foundation/OVWideLanes.h"
#include "vimage/WidePixels.h"

namespace ov {

float OVHighlightsStrength(float v) {
    if (v == 0.0f) return 0.0f;
    float k = (v + 100.0f) * -0.0035f + 0.35f;
    if (k > 0.0f) k = k * 1.25f;
    return k;
}

float OVShadowsStrength(float v) {
    if (v == 0.0f) return 0.0f;
    return (v + 100.0f) * 0.0075f - 0.75f;
}

int OVHighlightsBlurRadius(size_t planeWidth) { return int(float(planeWidth) * 60.0f / 500.0f); }

int OVShadowsBlurRadius(size_t planeWidth) {
    const float w = float(planeWidth);
    return int(w * 0.05f + w * 0.05f);
}

namespace {

inline float clampTo(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

// The luminance source: the thumbnail when given (the preview sees the regions of the whole picture), else the
// input itself.
const OVImageRef& luminanceSource(const OVImageRef& input, const OVImageRef& thumbnail) {
    return thumbnail && thumbnail->data() && thumbnail->imageWidth() > 0 && thumbnail->imageHeight() > 0 ? thumbnail
                                                                                                         : input;
}

// Both effects' render: the row pass over every row or, when its planes found no memory, the image unchanged.
void renderOrPassUnchanged(OVEffect& effect, const OVImageRef& input, const OVImageRef& outputImage,
                           const OVImageRef& thumbnail, OVPreprocessor* preprocessor) {
    if (!fx::sameSizeWithPixels(input, outputImage)) return;
    if (effect.renderByRows(input, outputImage, thumbnail, preprocessor)) return;
    const OVImageRef& source = luminanceSource(input, thumbnail);
    OVLog("%s: no memory for a %llu x %llu plane; image left unchanged", effect.className().c_str(),
          (unsigned long long)source->imageWidth(), (unsigned long long)source->imageHeight());
    fx::copyPixels(input, outputImage);
}

// A plane of the luminance source and a second one the same size, which receives the three-box Gaussian of
// the first (the first is its scratch): two planes and no copy, where blurring in place needs a third plane's
// worth of copying.
struct PlanePair {
    OVAlignedPtr<float> values, blurred;
    PlanePair(size_t width, size_t height) : values(fx::newPlane(width, height)) {
        if (values) blurred = fx::newPlane(width, height);
        if (!blurred) values.reset();
    }
    explicit operator bool() const { return bool(values); }
    void blur(size_t width, size_t height, int radius) {
        FastGaussianBlurPlanarFWithScratch(blurred.get(), values.get(), values.get(), int(width), int(height), radius);
    }
};

// The lift of four pixels at once (SSE), every operation the one-pixel form's in the same order, so the results
// are identical: the double-precision steps on two pixels a register, clamps as max and min instructions whose
// operand order keeps NaN where the scalar comparisons keep it.
inline void liftQuad(const float* s, float* o, const float* l4, float q, bool spread, double aLess03) {
    __m128 A = _mm_loadu_ps(s), R = _mm_loadu_ps(s + 4), G = _mm_loadu_ps(s + 8), B = _mm_loadu_ps(s + 12);
    _MM_TRANSPOSE4_PS(A, R, G, B);
    const __m128 zero = _mm_setzero_ps(), half = _mm_set1_ps(0.5f), one = _mm_set1_ps(1.0f), two = _mm_set1_ps(2.0f);
    const __m128 l = _mm_loadu_ps(l4);
    const __m128 d = _mm_mul_ps(_mm_sub_ps(l, half), _mm_set1_ps(q));
    const __m128 m = _mm_min_ps(two, _mm_max_ps(half, _mm_add_ps(d, half)));  // clampTo(d + 0.5, 0.5, 2)
    const __m128 oneLessM = _mm_sub_ps(one, m), w = _mm_sub_ps(_mm_mul_ps(two, m), one);
    // Low and high pixel pairs as doubles.
    auto lo = [](__m128 v) { return _mm_cvtps_pd(v); };
    auto hi = [](__m128 v) { return _mm_cvtps_pd(_mm_movehl_ps(v, v)); };
    auto join = [](__m128d a, __m128d b) { return _mm_movelh_ps(_mm_cvtpd_ps(a), _mm_cvtpd_ps(b)); };
    __m128d fLo = _mm_set1_pd(1.0), fHi = fLo;
    if (spread) {
        const __m128 dist = _mm_andnot_ps(_mm_set1_ps(-0.0f), _mm_sub_ps(half, l));  // fabs(0.5 - l)
        const __m128d k = _mm_set1_pd(aLess03), two64 = _mm_set1_pd(2.0);
        fLo = _mm_add_pd(fLo, _mm_mul_pd(_mm_mul_pd(two64, lo(dist)), k));
        fHi = _mm_add_pd(fHi, _mm_mul_pd(_mm_mul_pd(two64, hi(dist)), k));
    }
    auto channel = [&](__m128 v) {
        const __m128 t = _mm_mul_ps(_mm_mul_ps(two, v), oneLessM);
        const __m128 r = _mm_max_ps(zero, v);  // std::max(v, 0)
        const __m128 c1 = join(_mm_add_pd(lo(t), _mm_mul_pd(lo(w), _mm_sqrt_pd(lo(r)))),
                               _mm_add_pd(hi(t), _mm_mul_pd(hi(w), _mm_sqrt_pd(hi(r)))));
        const __m128 c1l = _mm_sub_ps(c1, l);
        return join(_mm_add_pd(_mm_mul_pd(lo(c1l), fLo), lo(l)), _mm_add_pd(_mm_mul_pd(hi(c1l), fHi), hi(l)));
    };
    const __m128 r2 = channel(R), g2 = channel(G), b2 = channel(B);
    auto lumaOf = [](__m128 r, __m128 g, __m128 b) {
        return _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(fx::kLumaR), r), _mm_mul_ps(_mm_set1_ps(fx::kLumaG), g)),
                          _mm_mul_ps(_mm_set1_ps(fx::kLumaB), b));
    };
    auto floor = [zero](__m128 y) {  // y < 0 ? 0.001 : y + 0.001
        const __m128 e = _mm_set1_ps(0.001f);
        return _mm_blendv_ps(_mm_add_ps(y, e), e, _mm_cmplt_ps(y, zero));
    };
    // No negative channel enters the new brightness, and a lift never darkens (see the one-pixel form).
    const __m128 y2 = lumaOf(_mm_max_ps(zero, r2), _mm_max_ps(zero, g2), _mm_max_ps(zero, b2));
    const __m128 ratio = _mm_max_ps(one, _mm_div_ps(floor(y2), floor(lumaOf(R, G, B))));
    auto clamp01 = [&](__m128 v) { return _mm_min_ps(one, _mm_max_ps(zero, v)); };
    __m128 oa = one, orr = clamp01(_mm_mul_ps(R, ratio)), og = clamp01(_mm_mul_ps(G, ratio)),
           ob = clamp01(_mm_mul_ps(B, ratio));
    _MM_TRANSPOSE4_PS(oa, orr, og, ob);
    _mm_storeu_ps(o, oa);
    _mm_storeu_ps(o + 4, orr);
    _mm_storeu_ps(o + 8, og);
    _mm_storeu_ps(o + 12, ob);
}

OV_WIDE_INLINE __m256 lumaOf(__m256 r, __m256 g, __m256 b) {
    return _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(fx::kLumaR), r),
                                       _mm256_mul_ps(_mm256_set1_ps(fx::kLumaG), g)),
                         _mm256_mul_ps(_mm256_set1_ps(fx::kLumaB), b));
}

// liftQuad for eight pixels where the processor has 256-bit registers: the pixels split into one register a lane
// (pixels in the order 0 2 4 6 1 3 5 7, the plane values permuted to match), four doubles a register for the
// double-precision steps; every lane runs liftQuad's operations in its order, so the results are identical.
OV_WIDE void liftOctet(const float* s, float* o, const float* l8, float q, bool spread, double aLess03) {
    __m256 A, R, G, B;
    widepixels::splitPixels(s, A, R, G, B);
    const __m256 zero = _mm256_setzero_ps(), half = _mm256_set1_ps(0.5f), one = _mm256_set1_ps(1.0f),
                 two = _mm256_set1_ps(2.0f);
    const __m256 l = _mm256_permutevar8x32_ps(_mm256_loadu_ps(l8), _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7));
    const __m256 d = _mm256_mul_ps(_mm256_sub_ps(l, half), _mm256_set1_ps(q));
    const __m256 m = _mm256_min_ps(two, _mm256_max_ps(half, _mm256_add_ps(d, half)));
    const __m256 oneLessM = _mm256_sub_ps(one, m), w = _mm256_sub_ps(_mm256_mul_ps(two, m), one);
    const __m256d wLo = _mm256_cvtps_pd(_mm256_castps256_ps128(w)), wHi = _mm256_cvtps_pd(_mm256_extractf128_ps(w, 1));
    const __m256d lLo = _mm256_cvtps_pd(_mm256_castps256_ps128(l)), lHi = _mm256_cvtps_pd(_mm256_extractf128_ps(l, 1));
    __m256d fLo = _mm256_set1_pd(1.0), fHi = fLo;
    if (spread) {
        const __m256 dist = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), _mm256_sub_ps(half, l));
        const __m256d k = _mm256_set1_pd(aLess03), two64 = _mm256_set1_pd(2.0);
        fLo = _mm256_add_pd(fLo, _mm256_mul_pd(_mm256_mul_pd(two64, _mm256_cvtps_pd(_mm256_castps256_ps128(dist))), k));
        fHi =
            _mm256_add_pd(fHi, _mm256_mul_pd(_mm256_mul_pd(two64, _mm256_cvtps_pd(_mm256_extractf128_ps(dist, 1))), k));
    }
    const __m256 lifted[3] = {R, G, B};
    __m256 c2[3];
    for (int c = 0; c < 3; ++c) {
        const __m256 v = lifted[c];
        const __m256 t = _mm256_mul_ps(_mm256_mul_ps(two, v), oneLessM);
        const __m256 r = _mm256_max_ps(zero, v);
        const __m128 c1Lo = _mm256_cvtpd_ps(
            _mm256_add_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(t)),
                          _mm256_mul_pd(wLo, _mm256_sqrt_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(r))))));
        const __m128 c1Hi = _mm256_cvtpd_ps(
            _mm256_add_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(t, 1)),
                          _mm256_mul_pd(wHi, _mm256_sqrt_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(r, 1))))));
        const __m256 c1l = _mm256_sub_ps(_mm256_set_m128(c1Hi, c1Lo), l);
        const __m128 outLo =
            _mm256_cvtpd_ps(_mm256_add_pd(_mm256_mul_pd(_mm256_cvtps_pd(_mm256_castps256_ps128(c1l)), fLo), lLo));
        const __m128 outHi =
            _mm256_cvtpd_ps(_mm256_add_pd(_mm256_mul_pd(_mm256_cvtps_pd(_mm256_extractf128_ps(c1l, 1)), fHi), lHi));
        c2[c] = _mm256_set_m128(outHi, outLo);
    }
    const __m256 e = _mm256_set1_ps(0.001f);
    const __m256 y2 = lumaOf(_mm256_max_ps(zero, c2[0]), _mm256_max_ps(zero, c2[1]), _mm256_max_ps(zero, c2[2]));
    const __m256 y0 = lumaOf(R, G, B);
    const __m256 ratio =
        _mm256_max_ps(one,
                      _mm256_div_ps(_mm256_blendv_ps(_mm256_add_ps(y2, e), e, _mm256_cmp_ps(y2, zero, _CMP_LT_OQ)),
                                    _mm256_blendv_ps(_mm256_add_ps(y0, e), e, _mm256_cmp_ps(y0, zero, _CMP_LT_OQ))));
    widepixels::joinPixels(o, one, _mm256_min_ps(one, _mm256_max_ps(zero, _mm256_mul_ps(R, ratio))),
                           _mm256_min_ps(one, _mm256_max_ps(zero, _mm256_mul_ps(G, ratio))),
                           _mm256_min_ps(one, _mm256_max_ps(zero, _mm256_mul_ps(B, ratio))));
}

}  // namespace

std::unique_ptr<OVRowPass> OVHighlightsEffect::rowPass(const OVImageRef& input, const OVImageRef& outputImage,
                                                       const OVImageRef& thumbnail, OVPreprocessor* preprocessor) {
    if (!fx::sameSizeWithPixels(input, outputImage)) return nullptr;
    const float k = OVHighlightsStrength(parameterValue(0));
    // At 0 every weight is 0 and each value comes back unchanged: no plane is needed.
    if (k == 0.0f) return fx::copyRowsPass(input, outputImage);
    const OVImageRef& source = luminanceSource(input, thumbnail);
    const fx::PixelRows src(*source);
    auto planes = std::make_shared<PlanePair>(src.width, src.height);
    if (!*planes) return nullptr;
    fx::forEachRow(src.height, [&](size_t y) {
        const float* s = src.row(y);
        float* p = planes->values.get() + y * src.width;
        for (size_t x = 0; x < src.width; ++x) p[x] = std::min(1.0f, (fx::luma(s + 4 * x) - 0.195f) / 0.805f);
    });
    planes->blur(src.width, src.height, OVHighlightsBlurRadius(src.width));

    const fx::PixelRows in(*input), out(*outputImage);
    return OVMakeRowPass([k, planes, in, out,
                          map = fx::PlaneMapping(in.width, in.height, src.width, src.height, preprocessor)](size_t y) {
        const float* blurred = planes->blurred.get();
        const float* srow = in.row(y);
        float* drow = out.row(y);
        map.forEachChunk(blurred + map.rowOffset(y), [&](size_t x0, size_t n, const float* l) {
            const float* s = srow + 4 * x0;
            float* d = drow + 4 * x0;
            if (k < 0.0f) {  // brighten
                for (size_t i = 0; i < n; ++i) {
                    const float m = fx::clamp01(-2.0f * l[i] * k);
                    d[4 * i] = s[4 * i];
                    for (size_t c = 1; c < 4; ++c) {
                        const float v = s[4 * i + c];
                        d[4 * i + c] = v + (std::pow(v + 1.0f, 1.0f + m) - 1.0f - v) * m;
                    }
                }
            } else {  // darken: a pixel a vector, the same operations per lane, lane 0 passed through
                for (size_t i = 0; i < n; ++i) {
                    const __m128 w = _mm_set1_ps(fx::clamp01(2.0f * l[i] * k));
                    const __m128 v = _mm_loadu_ps(s + 4 * i);
                    const __m128 curve = _mm_sub_ps(_mm_mul_ps(_mm_mul_ps(v, v), v), v);
                    _mm_storeu_ps(d + 4 * i, _mm_blend_ps(_mm_add_ps(v, _mm_mul_ps(curve, w)), v, 1));
                }
            }
        });
    });
}

void OVHighlightsEffect::processImage(const OVImageRef& input, const OVImageRef& outputImage,
                                      const OVImageRef& thumbnail, OVPreprocessor* preprocessor) {
    renderOrPassUnchanged(*this, input, outputImage, thumbnail, preprocessor);
}

std::unique_ptr<OVRowPass> OVShadowsEffect::rowPass(const OVImageRef& input, const OVImageRef& outputImage,
                                                    const OVImageRef& thumbnail, OVPreprocessor* preprocessor) {
    if (!fx::sameSizeWithPixels(input, outputImage)) return nullptr;
    const float a = OVShadowsStrength(parameterValue(0));
    const float q = 5.0f * (a * a);

    // With q = 0 every pixel takes d = 0 whatever the plane holds, so the plane is only built when q is not 0.
    std::shared_ptr<PlanePair> planes;
    size_t planeWidth = 0, planeHeight = 0;
    if (q != 0.0f) {
        const OVImageRef& source = luminanceSource(input, thumbnail);
        const fx::PixelRows src(*source);
        planeWidth = src.width;
        planeHeight = src.height;
        planes = std::make_shared<PlanePair>(src.width, src.height);
        if (!*planes) return nullptr;
        float* values = planes->values.get();
        // Row sums in double, added in row order: the mean does not depend on how rows were split.
        std::vector<double> rowSums(src.height);
        fx::forEachRow(src.height, [&](size_t y) {
            const float* s = src.row(y);
            float* p = values + y * src.width;
            double sum = 0.0;
            for (size_t x = 0; x < src.width; ++x) {
                p[x] = fx::luma(s + 4 * x);
                sum += double(p[x]);
            }
            rowSums[y] = sum;
        });
        double total = 0.0;
        for (double s : rowSums) total += s;
        const float mean = float(total / (double(src.width) * double(src.height)));
        // Inverted about the mean: brighter than the mean gives 0.5, darker up to 1.
        fx::forEachRow(src.height, [&](size_t y) {
            float* p = values + y * src.width;
            for (size_t x = 0; x < src.width; ++x) p[x] = std::max(std::min(mean - p[x] + 0.5f, 1.0f), 0.5f);
        });
        planes->blur(src.width, src.height, OVShadowsBlurRadius(src.width));
    }
    const fx::PixelRows in(*input), out(*outputImage);
    const bool spread = a > 0.3f;
    const double aLess03 = double(a) - 0.3;
    return OVMakeRowPass(
        [a, q, spread, aLess03, planes, in, out, wide = ov::OVWideLanes(),
         map = fx::PlaneMapping(in.width, in.height, planeWidth, planeHeight, preprocessor)](size_t y) {
            const float* plane = planes ? planes->blurred.get() : nullptr;  // the blurred plane
            const float* srow = in.row(y);
            float* drow = out.row(y);
            auto kernel = [&](size_t x0, size_t n, const float* l) {
                const float* s = srow + 4 * x0;
                float* o = drow + 4 * x0;
                size_t i = 0;
                if (plane && a > 0.0f) {
                    if (wide)
                        for (; i + 8 <= n; i += 8, s += 32, o += 32) liftOctet(s, o, l + i, q, spread, aLess03);
                    for (; i + 4 <= n; i += 4, s += 16, o += 16) liftQuad(s, o, l + i, q, spread, aLess03);
                }
                for (; i < n; ++i, s += 4, o += 4) {
                    float c2[3];
                    if (!plane) {  // q = 0: power 1 of the non-negative value
                        for (size_t c = 0; c < 3; ++c) c2[c] = std::max(s[1 + c], 0.0f);
                    } else if (a > 0.0f) {  // lift
                        const float d = (l[i] - 0.5f) * q;
                        const float m = clampTo(d + 0.5f, 0.5f, 2.0f);
                        const double f = spread ? 1.0 + 2.0 * double(std::fabs(0.5f - l[i])) * aLess03 : 1.0;
                        for (size_t c = 0; c < 3; ++c) {
                            const float v = s[1 + c];
                            const float c1 = float(double(2.0f * v * (1.0f - m)) +
                                                   double(2.0f * m - 1.0f) * std::sqrt(double(std::max(v, 0.0f))));
                            c2[c] = float(double(c1 - l[i]) * f + double(l[i]));
                        }
                    } else {  // deepen
                        const float d = (l[i] - 0.5f) * q;
                        const float m = clampTo(0.25f * d + 0.5f, 0.5f, 2.0f);
                        const float p = 2.0f - fx::clamp01(1.0f - 2.0f * (m - 0.5f));
                        for (size_t c = 0; c < 3; ++c) {
                            const float v = std::max(s[1 + c], 0.0f);
                            c2[c] = p == 1.0f ? v : std::pow(v, p);
                        }
                    }
                    // Keep the input colour, take only the new brightness. The spread of a strong lift pushes
                    // the weak channels of a dark saturated colour below 0: taken into the new brightness they
                    // would cancel the strong channel's lift and turn a deep blue black, so no channel counts below
                    // 0 there, and a lift's ratio is at least 1. Elsewhere every channel is 0 or more already.
                    const bool lift = plane && a > 0.0f;
                    float y0 = fx::luma(s);
                    float y2 = fx::luma(std::max(c2[0], 0.0f), std::max(c2[1], 0.0f), std::max(c2[2], 0.0f));
                    y0 = y0 < 0.0f ? 0.001f : y0 + 0.001f;
                    y2 = y2 < 0.0f ? 0.001f : y2 + 0.001f;
                    const float ratio = lift ? std::max(y2 / y0, 1.0f) : y2 / y0;
                    const float r = s[1], g = s[2], b = s[3];
                    o[0] = 1.0f;
                    o[1] = fx::clamp01(r * ratio);
                    o[2] = fx::clamp01(g * ratio);
                    o[3] = fx::clamp01(b * ratio);
                }
            };
            if (plane) {
                map.forEachChunk(plane + map.rowOffset(y), kernel);
            } else {
                kernel(0, in.width, nullptr);
            }
        });
}

void OVShadowsEffect::processImage(const OVImageRef& input, const OVImageRef& outputImage, const OVImageRef& thumbnail,
                                   OVPreprocessor* preprocessor) {
    renderOrPassUnchanged(*this, input, outputImage, thumbnail, preprocessor);
}

}  // namespace ov
