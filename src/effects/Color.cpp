// Colour effects and their colour models: saturation, vibrance (default layer and older), hue, smart saturation,
// colour contrast, and the two older "Color" groups.
#include "effects/Color.h"

#include <smmintrin.h>

#include <cmath>
#include <limits>

#include "effects/EffectSupport.h"
#include "engine/OVEngineSupport.h"
#include "foundation/OVWideLanes.h"

namespace ov {

// ---------------------------------------------------------------------------------------------------------------
// Colour models

OVHSL RGBToHSL(const float* p) {
    // The pixel is alpha first, so colour starts at p[1]. The work is done in double and rounded
    // to float once at the end.
    const double r = p[1], g = p[2], b = p[3];
    const double mx = std::max(r, std::max(g, b)), mn = std::min(r, std::min(g, b));
    const double l = (mx + mn) / 2.0;
    OVHSL o;
    o.l = float(l);
    // Greys leave here with the default hue and saturation of OVHSL, which also keeps d from being
    // zero in the divisions below.
    if (mx == mn) return o;
    const double d = mx - mn;
    const double s = l < 0.5 ? d / (mx + mn) : d / (2.0 - mx - mn);
    // Each term is the channel's distance from the maximum, in sixths of a turn, plus a half that
    // cancels when two terms are subtracted. For (1, 0.5, 0), dg is 0.5833 and db 0.6667, so the
    // hue is 0.0833, or 30 degrees.
    const double dr = ((mx - r) / 6.0 + d / 2.0) / d;
    const double dg = ((mx - g) / 6.0 + d / 2.0) / d;
    const double db = ((mx - b) / 6.0 + d / 2.0) / d;
    double h;
    if (r == mx) h = db - dg;
    else if (g == mx) h = 1.0 / 3.0 + dr - db;
    else h = 2.0 / 3.0 + dg - dr;
    // Reds that lean to blue come out negative: (1, 0, 1) gives -1/6 and wraps to 5/6.
    if (h < 0.0) h += 1.0;
    else if (h > 1.0) h -= 1.0;
    o.h = float(h);
    o.s = float(s);
    return o;
}

namespace {

// One colour value of RGB from HSL, in the precision of T (double for the plain functions, float for the
// default-layer vibrance).
template <class T>
inline T hueToRGB(T p, T q, T t) {
    // One turn of correction is enough for a hue in 0..1 shifted by a third. The value then climbs
    // from p to q over the first sixth, stays at q up to a half, falls back to p by two thirds and
    // stays there. VibranceS::lanes repeats these products in the same order, so a change here has
    // to be made there as well.
    if (t < T(0)) t += T(1);
    else if (t > T(1)) t -= T(1);
    if (T(6) * t < T(1)) return p + (q - p) * T(6) * t;
    if (T(2) * t < T(1)) return q;
    if (T(3) * t < T(2)) return p + (q - p) * (T(2) / T(3) - t) * T(6);
    return p;
}

}  // namespace

double HueToRGB(double p, double q, double t) { return hueToRGB(p, q, t); }

void HSLToRGB(float h, float s, float l, float* r, float* g, float* b) {
    // Without saturation the hue plays no part, so all three channels take the lightness.
    if (s == 0.0f) {
        *r = *g = *b = l;
        return;
    }
    const double L = l, S = s, H = h;
    // q is the highest channel value and p the lowest, placed evenly around L: L = 0.25 and S =
    // 0.5 give q = 0.375 and p = 0.125.
    const double q = L < 0.5 ? L * (1.0 + S) : L + S - L * S;
    const double p = 2.0 * L - q;
    *r = float(HueToRGB(p, q, H + 1.0 / 3.0));
    *g = float(HueToRGB(p, q, H));
    *b = float(HueToRGB(p, q, H - 1.0 / 3.0));
}

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// HSV with double-precision divisions and single-precision results; hue in degrees, undefined (NaN) for black
// and for greys.
struct HSV {
    float h, s, v;
};

inline HSV rgbToHSV(float r, float g, float b) {
    const float mx = std::max(r, std::max(g, b)), mn = std::min(r, std::min(g, b));
    HSV o{kNaN, 0.0f, mx};
    // Written as a negated test so that a NaN maximum leaves here too, with saturation 0 and an
    // undefined hue.
    if (!(mx > 0.0f)) return o;
    const float d = mx - mn;
    o.s = float(double(d) / double(mx));
    double h;
    // A grey has d = 0, and 0 / 0 gives the NaN hue without a branch of its own. On a tie for the
    // maximum, red is taken before green and green before blue.
    if (r == mx) h = double(g - b) / double(d);
    else if (g == mx) h = double(b - r) / double(d) + 2.0;
    else h = double(r - g) / double(d) + 4.0;
    h *= 60.0;
    // Brings reds that lean to blue into range: (1, 0, 0.5) gives -30 and becomes 330. NaN fails
    // the test and stays NaN.
    if (h < 0.0) h += 360.0;
    o.h = float(h);
    return o;
}

inline void hsvToRGB(float h, float s, float v, float* out) {
    // Greys, black and a NaN saturation all end here, before the hue is looked at. This is what
    // lets rgbToHSV hand over an undefined hue for them.
    if (!(s > 0.0f)) {
        out[0] = out[1] = out[2] = v;
        return;
    }
    // A hue of exactly 360, which the wrap in OVHueEffect lets through, starts again in sector 0.
    const double hh = h >= 360.0f ? 0.0 : double(h) / 60.0;
    // An undefined or out-of-range hue falls to the last sector, as any sector number outside 0..4 does.
    const long i = (hh >= 0.0 && hh < 6.0) ? long(hh) : 5;
    const double f = hh - double(i);
    const double V = v, S = s;
    // Within a sector one channel stays at v, one at the low value p, and the third moves: q falls
    // from v to p, t rises from p to v. Hue 90 with s = v = 1 gives i = 1 and f = 0.5, so the
    // result is (0.5, 1, 0).
    const float p = float(V * (1.0 - S)), q = float(V * (1.0 - S * f)), t = float(V * (1.0 - S * (1.0 - f)));
    switch (i) {
        case 0:
            out[0] = v, out[1] = t, out[2] = p;
            break;
        case 1:
            out[0] = q, out[1] = v, out[2] = p;
            break;
        case 2:
            out[0] = p, out[1] = v, out[2] = t;
            break;
        case 3:
            out[0] = p, out[1] = q, out[2] = v;
            break;
        case 4:
            out[0] = t, out[1] = p, out[2] = v;
            break;
        default:
            out[0] = v, out[1] = p, out[2] = q;
            break;
    }
}

// Runs pixel(in, out) over every pixel of the rows; in and out may be the same pixel.
template <class Fn>
void eachPixel(const OVImageRef& input, const OVImageRef& output, Fn&& pixel) {
    // On a mismatch nothing is written to the output, and the images are not dereferenced below.
    if (!fx::sameSizeWithPixels(input, output)) return;
    const fx::PixelRows in(*input), out(*output);
    fx::forEachRow(in.height, [&](size_t y) {
        const float* s = in.row(y);
        float* d = out.row(y);
        // Four floats a pixel, alpha first. Since both pointers can name the same pixel, the
        // callbacks must read what they need before they overwrite it.
        for (size_t x = 0; x < in.width; ++x) pixel(s + 4 * x, d + 4 * x);
    });
}

// Six opaque colours given as n / 255 in single precision.
std::vector<OVGradientColor> gradient(const int (&rgb)[6][3]) {
    // The parameter is a reference to a 6 by 3 array, so a table of another size does not compile.
    std::vector<OVGradientColor> colors;
    for (const auto& c : rgb)
        colors.push_back(
            {double(float(c[0]) / 255.0f), double(float(c[1]) / 255.0f), double(float(c[2]) / 255.0f), 1.0});
    return colors;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------------
// Slider maps

float OVSaturationScale(float v) {
    // Both halves amount to 2t: position 0 gives 0 (grey), 0.5 gives 1 (colours unchanged) and 1
    // gives 2.
    const float t = fx::sliderPosition(v);
    return t <= 0.5f ? 2.0f * t : 2.0f * (t - 0.5f) + 1.0f;
}

float OVVibranceSAmount(float v) {
    // Both halves amount to 0.75t, so the middle gives 0.375 and the end 0.75. VibranceS changes
    // from reducing to raising at an amount of 0.5, which is position 2/3.
    const float t = fx::sliderPosition(v);
    return t <= 0.5f ? 0.75f * t : 0.375f + 0.75f * (t - 0.5f);
}

float OVVibranceExponentBase(float v) {
    // The halves meet at 1 but differ in slope: position 0 gives 0.11, 0.5 gives 1 and 1 gives
    // about 2.6. The older vibrance uses the reciprocal as an exponent on saturation, so 1 means
    // no change.
    const float t = fx::sliderPosition(v);
    return t <= 0.5f ? 1.78f * t + 0.11f : 3.1999998f * (t - 0.5f) + 1.0f;
}

// Maps -100..100 to -180..180 degrees, for instance 50 to 90. Zero is returned directly, so an
// untouched slider does not depend on how 1.8 rounds.
float OVHueShift(float v) { return v == 0.0f ? 0.0f : (v + 100.0f) * 1.8f - 180.0f; }

// ---------------------------------------------------------------------------------------------------------------
// Saturation

OVSaturationEffect::OVSaturationEffect() {
    static const int colors[6][3] = {{31, 31, 31},   {58, 58, 58},  {70, 56, 100},
                                     {40, 112, 145}, {11, 137, 69}, {189, 46, 46}};
    OVParameter::setGradientColors(gradient(colors), OVEngineLocalizedString("Saturation", "Saturation"));
}

std::unique_ptr<OVRowPass> OVSaturationEffect::rowPass(const OVImageRef& input, const OVImageRef& outputImage,
                                                       const OVImageRef&, OVPreprocessor*) {
    if (!fx::sameSizeWithPixels(input, outputImage)) return nullptr;
    // The slider is read once and captured by value, so all rows of a pass use the same scale.
    const float s = OVSaturationScale(parameterValue(0));
    return OVMakeRowPass([s, in = fx::PixelRows(*input), out = fx::PixelRows(*outputImage)](size_t y) {
        // A pixel a vector, the same operations per lane; the clamp as max then min, whose operand order keeps
        // NaN and a negative zero as the one-lane clamp keeps them.
        const __m128 scale = _mm_set1_ps(s), zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
        const float* src = in.row(y);
        float* dst = out.row(y);
        for (size_t x = 0; x < in.width; ++x) {
            const float* p = src + 4 * x;
            const __m128 lum = _mm_set1_ps(fx::luma(p));
            // Moves each channel away from or towards the pixel's luma. With luma 0.4 and a
            // channel at 0.6, scale 2 gives 0.8 and scale 0 gives 0.4.
            const __m128 v = _mm_add_ps(lum, _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(p), lum), scale));
            _mm_storeu_ps(dst + 4 * x, _mm_min_ps(one, _mm_max_ps(zero, v)));
        }
    });
}

void OVSaturationEffect::processImage(const OVImageRef& input, const OVImageRef& outputImage,
                                      const OVImageRef& thumbnail, OVPreprocessor* preprocessor) {
    renderByRows(input, outputImage, thumbnail, preprocessor);
}

// ---------------------------------------------------------------------------------------------------------------
// Vibrance of the default layer

OVVibranceEffectS::OVVibranceEffectS() {
    static const int colors[6][3] = {{31, 31, 31},  {58, 58, 58},  {55, 86, 56},
                                     {96, 100, 56}, {47, 29, 131}, {189, 46, 46}};
    OVParameter::setGradientColors(gradient(colors), OVEngineLocalizedString("Vibrance", "Vibrance"));
}

namespace {

// The settings for one slider value and the pixel maths in two forms. A row uses lanes() for
// blocks of eight and pixel() for what is left, so the two must agree to the bit; a change to one
// alone would show at the right edge of images.
struct VibranceS {
    // For an amount a, reduceMix is 1 - 2a and raise is 20(a - 0.5). Both are 0 at a = 0.5, where
    // the saturation stays as it is.
    float a, reduceMix, raise;
    bool reduce;

    // One pixel; in and out may be the same pixel.
    void pixel(const float* in, float* out) const {
        const float A = in[0], R = in[1], G = in[2], B = in[3];
        const float mx = std::max(R, std::max(G, B)), mn = std::min(R, std::min(G, B));
        const float L = (mx + mn) / 2.0f;
        float S = 0.0f, H = 0.0f;
        // Greys keep S and H at 0, which avoids dividing by a zero difference.
        if (mx != mn) {
            const float d = mx - mn;
            S = L > 0.5f ? d / (2.0f - mx - mn) : d / (mx + mn);
            float h;
            if (R == mx) h = (G - B) / d;
            else if (G == mx) h = (B - R) / d + 2.0f;
            else h = (R - G) / d + 4.0f;
            H = h / 6.0f;
            if (H < 0.0f) H += 1.0f;
            else if (H > 1.0f) H -= 1.0f;
        }
        // A pixel whose maths gave NaN is copied through unchanged.
        if (std::isnan(L) || std::isnan(S) || std::isnan(H)) {
            out[0] = A, out[1] = R, out[2] = G, out[3] = B;
            return;
        }
        // Weight by the distance to red on the hue circle.
        float dh = std::fabs(H);
        // The hue is a circle, so 0.9 is as far from red as 0.1.
        if (dh > 0.5f) dh = 1.0f - dh;
        // No weight close to red, full weight beyond 0.3 and a straight ramp between: a distance
        // of 0.1 gives 0.08125 / 0.28125, about 0.29.
        const float w = dh <= 0.01875f ? 0.0f : (dh <= 0.3f ? (dh - 0.01875f) / (0.3f - 0.01875f) : 1.0f);
        // Strongest at S = 0.5 and zero at S = 0 and S = 1, so middling saturations are moved
        // most.
        const float k = (1.0f - 2.0f * std::fabs(S - 0.5f)) * w;
        const float m = (L + 1.0f) * k * 0.5f;
        // At zero weight raising changes nothing, while reducing still scales S down. With S = L =
        // 0.5 and w = 1, m is 0.75: an amount of 0.75 gives 0.5 + 5 * 0.75 * 0.5 = 2.375, an
        // amount of 0.25 gives 0.28125.
        const float S1 = reduce ? S + (2.0f * a * (1.0f - m) * S - S) * reduceMix : S + raise * m * S;
        // Pulls the result back towards the old saturation, the more so the higher that was: 2.375
        // becomes 1.4375 (cut to 1 below) and 0.28125 becomes 0.390625. At S = 1 nothing changes.
        float S2 = S1 + (S - S1) * S;
        // Greys come this way too, since S = 0 makes S2 = 0; they are written as their lightness.
        if (S2 <= 0.0f) {
            out[0] = A, out[1] = L, out[2] = L, out[3] = L;
            return;
        }
        if (S2 > 1.0f) S2 = 1.0f;
        const float q = L < 0.5f ? L * (1.0f + S2) : L + S2 - L * S2;
        const float p = 2.0f * L - q;
        out[0] = A;
        out[1] = hueToRGB<float>(p, q, H + 1.0f / 3.0f);
        out[2] = hueToRGB<float>(p, q, H);
        out[3] = hueToRGB<float>(p, q, H - 1.0f / 3.0f);
    }

    // Lanes of pixels at once (V: 4 or 8 floats): every branch of the one-pixel form computed with its
    // operations in the same order and the taken one selected, so the results are identical. std::max(x, y)
    // is (y > x ? y : x) and std::min(x, y) is (y < x ? y : x), NaN included.
    template <class V>
    // The lanes come by reference: an eight-lane vector passed by value in the baseline clone would be passed
    // differently than in the AVX2 one, which clang refuses.
    __attribute__((always_inline)) void lanes(const V& R, const V& G, const V& B, V& oR, V& oG, V& oB) const {
        // An integer vector of the same size as V: a comparison sets all bits of a lane when true
        // and none when false, so masks can be combined with | and used in ?:.
        typedef int32_t M __attribute__((vector_size(sizeof(V))));
        const V zero = {}, one = zero + 1.0f;
        // Plain expressions rather than helper functions: a function returning eight lanes would be called
        // differently in the baseline build than in AVX code.
#define CRESTEL_VMAX(x, y) ((x) > (y) ? (x) : (y))
#define CRESTEL_VMIN(x, y) ((x) < (y) ? (x) : (y))
// Clears the sign bit of each lane, which is what fabs does.
#define CRESTEL_VABS(x) (V(M(x) & 0x7fffffff))
        // The operands stand in reverse because std::max(G, B) is (B > G ? B : G). Swapping them
        // would change which value survives when one is NaN or when zeros differ in sign.
        const V bg = CRESTEL_VMAX(B, G), bgMin = CRESTEL_VMIN(B, G);
        const V mx = CRESTEL_VMAX(bg, R), mn = CRESTEL_VMIN(bgMin, R);
        const V L = (mx + mn) * 0.5f;  // halving is exact, as the division by 2
        const M differ = mx != mn;
        const V d = mx - mn;
        // One division each for S and h: the branch's operands are picked first.
        V S = d / (L > 0.5f ? (2.0f - mx) - mn : mx + mn);
        const M isR = R == mx, isG = G == mx;
        // Red is tested before green, as in the if chain of pixel(), so ties for the maximum fall
        // to the same channel.
        const V hq = (isR ? G - B : (isG ? B - R : R - G)) / d;
        const V h = isR ? hq : hq + (isG ? zero + 2.0f : zero + 4.0f);
        V H = h / 6.0f;
        H = H < 0.0f ? H + 1.0f : (H > 1.0f ? H - 1.0f : H);
        // Grey lanes have divided 0 by 0 above. They must be set to zero before the NaN test that
        // follows, or they would be taken for broken pixels.
        S = differ ? S : zero;
        H = differ ? H : zero;
        // A value differs from itself only when it is NaN.
        const M isNaN = (L != L) | (S != S) | (H != H);

        V dh = CRESTEL_VABS(H);
        dh = dh > 0.5f ? 1.0f - dh : dh;
        const V w = dh <= 0.01875f ? zero : (dh <= 0.3f ? (dh - 0.01875f) / (0.3f - 0.01875f) : one);
        const V k = (1.0f - 2.0f * CRESTEL_VABS(S - 0.5f)) * w;
        const V m = (L + 1.0f) * k * 0.5f;
        // reduce is a plain bool, so this picks one formula for all lanes, unlike the lane-by-lane
        // selections around it.
        const V S1 = reduce ? S + (2.0f * a * (1.0f - m) * S - S) * reduceMix : S + raise * m * S;
        V S2 = S1 + (S - S1) * S;
        const M grey = S2 <= 0.0f;
        S2 = S2 > 1.0f ? one : S2;
        const V q = L < 0.5f ? L * (1.0f + S2) : L + S2 - L * S2;
        const V p = 2.0f * L - q;
        const V shifted[3] = {H + 1.0f / 3.0f, H, H - 1.0f / 3.0f};
        V rgb[3];
        for (int c = 0; c < 3; ++c) {
            V t = shifted[c];
            t = t < 0.0f ? t + 1.0f : (t > 1.0f ? t - 1.0f : t);
            const V rise = p + (q - p) * 6.0f * t, fall = p + (q - p) * (2.0f / 3.0f - t) * 6.0f;
            // The nesting keeps the order of tests in hueToRGB, with grey placed in front because
            // pixel() returns before it gets that far.
            rgb[c] = grey ? L : (6.0f * t < 1.0f ? rise : (2.0f * t < 1.0f ? q : (3.0f * t < 2.0f ? fall : p)));
        }
        oR = isNaN ? R : rgb[0];
        oG = isNaN ? G : rgb[1];
        oB = isNaN ? B : rgb[2];
#undef CRESTEL_VMAX
#undef CRESTEL_VMIN
#undef CRESTEL_VABS
    }
};

typedef float F8 __attribute__((vector_size(32)));

// One row: eight pixels at a time (two SSE transposes either side of the lanes), then the rest one by one.
// Built for the baseline and for AVX2 (eight lanes a register), taken by the wide-lanes switch; the same
// operations run in every lane of either.
__attribute__((always_inline)) inline void vibranceSRowLanes(const VibranceS& v, const float* s, float* d,
                                                             size_t width) {
    size_t x = 0;
    // With a width of 19, two blocks cover pixels 0 to 15 and the last three go through pixel().
    for (; x + 8 <= width; x += 8) {
        const float* in = s + 4 * x;
        __m128 A0 = _mm_loadu_ps(in), R0 = _mm_loadu_ps(in + 4), G0 = _mm_loadu_ps(in + 8), B0 = _mm_loadu_ps(in + 12);
        __m128 A1 = _mm_loadu_ps(in + 16), R1 = _mm_loadu_ps(in + 20), G1 = _mm_loadu_ps(in + 24),
               B1 = _mm_loadu_ps(in + 28);
        // Turns four pixels of A, R, G, B into one vector per channel. Alpha stays in A0 and A1,
        // skips the colour maths and is put back by the second pair of transposes.
        _MM_TRANSPOSE4_PS(A0, R0, G0, B0);
        _MM_TRANSPOSE4_PS(A1, R1, G1, B1);
        const F8 R = __builtin_shufflevector(R0, R1, 0, 1, 2, 3, 4, 5, 6, 7);
        const F8 G = __builtin_shufflevector(G0, G1, 0, 1, 2, 3, 4, 5, 6, 7);
        const F8 B = __builtin_shufflevector(B0, B1, 0, 1, 2, 3, 4, 5, 6, 7);
        F8 oR, oG, oB;
        v.lanes<F8>(R, G, B, oR, oG, oB);
        __m128 r0 = __builtin_shufflevector(oR, oR, 0, 1, 2, 3), r1 = __builtin_shufflevector(oR, oR, 4, 5, 6, 7);
        __m128 g0 = __builtin_shufflevector(oG, oG, 0, 1, 2, 3), g1 = __builtin_shufflevector(oG, oG, 4, 5, 6, 7);
        __m128 b0 = __builtin_shufflevector(oB, oB, 0, 1, 2, 3), b1 = __builtin_shufflevector(oB, oB, 4, 5, 6, 7);
        _MM_TRANSPOSE4_PS(A0, r0, g0, b0);
        _MM_TRANSPOSE4_PS(A1, r1, g1, b1);
        float* out = d + 4 * x;
        const __m128 pixels[8] = {A0, r0, g0, b0, A1, r1, g1, b1};
        // Stores begin after all eight pixels have been loaded, so source and destination can be
        // the same row.
        for (int i = 0; i < 8; ++i) _mm_storeu_ps(out + 4 * i, pixels[i]);
    }
    for (; x < width; ++x) v.pixel(s + 4 * x, d + 4 * x);
}

OV_WIDE_AND_NARROW(vibranceSRow, (const VibranceS& v, const float* s, float* d, size_t width), (v, s, d, width))

}  // namespace

std::unique_ptr<OVRowPass> OVVibranceEffectS::rowPass(const OVImageRef& input, const OVImageRef& outputImage,
                                                      const OVImageRef&, OVPreprocessor*) {
    if (!fx::sameSizeWithPixels(input, outputImage)) return nullptr;
    const float a = OVVibranceSAmount(parameterValue(0));
    // The values follow the field order of VibranceS. An amount of 0.375 gives reduceMix 0.25 and
    // raise -2.5; the negative raise is not used because reduce is then true.
    const VibranceS v{a, 1.0f - 2.0f * a, 20.0f * (a - 0.5f), a < 0.5f};
    return OVMakeRowPass([v, in = fx::PixelRows(*input), out = fx::PixelRows(*outputImage)](size_t y) {
        vibranceSRow(v, in.row(y), out.row(y), in.width);
    });
}

void OVVibranceEffectS::processImage(const OVImageRef& input, const OVImageRef& outputImage,
                                     const OVImageRef& thumbnail, OVPreprocessor* preprocessor) {
    renderByRows(input, outputImage, thumbnail, preprocessor);
}

// ---------------------------------------------------------------------------------------------------------------
// Older vibrance

void OVVibranceEffect::processImage(const OVImageRef& input, const OVImageRef& outputImage, const OVImageRef&,
                                    OVPreprocessor*) {
    const float f = OVVibranceExponentBase(parameterValue(0));
    const float e = 1.0f / f;
    // Close to the low end of the slider the colour is also drained: at position 0, f is 0.11, so
    // 1 - 1.1 is cut to 0 and the pixel turns grey.
    const float g = f < 0.15f ? std::max(0.0f, 1.0f - 10.0f * f) : 1.0f;
    // At full chroma the trip through luma and colour differences is skipped, and with it the
    // rounding it would add.
    const bool chroma = g != 1.0f;
    eachPixel(input, outputImage, [=](const float* in, float* out) {
        float R = in[1], G = in[2], B = in[3];
        if (chroma) {  // shrink the chroma first (to grey at g = 0)
            const float Y = fx::luma(R, G, B);
            const float Cb = (B - Y) * 0.565f * g, Cr = (R - Y) * 0.713f * g;
            R = Y + 1.403f * Cr;
            G = float(double(Y - 0.344f * Cb) - 0.714 * double(Cr));
            B = Y + 1.77f * Cb;
        }
        const HSV hsv = rgbToHSV(R, G, B);
        float rgb[3];
        // For a saturation between 0 and 1, an exponent below 1 raises it and one above 1 lowers
        // it: with f = 2.6, 0.25 becomes about 0.59. Greys stay at 0, so their undefined hue is
        // not used.
        hsvToRGB(hsv.h, std::pow(hsv.s, e), hsv.v, rgb);
        const float A = in[0];
        out[0] = fx::clamp01(A);
        out[1] = fx::clamp01(rgb[0]);
        out[2] = fx::clamp01(rgb[1]);
        out[3] = fx::clamp01(rgb[2]);
    });
}

// ---------------------------------------------------------------------------------------------------------------
// Hue

void OVHueEffect::processImage(const OVImageRef& input, const OVImageRef& outputImage, const OVImageRef&,
                               OVPreprocessor*) {
    const float shift = OVHueShift(parameterValue(0));
    eachPixel(input, outputImage, [=](const float* in, float* out) {
        const HSV hsv = rgbToHSV(in[1], in[2], in[3]);
        // The hue lies in 0..360 and the slider's shift in -180..180, so one correction is enough:
        // 300 + 90 becomes 30. For greys the hue stays NaN, and hsvToRGB ignores it because their
        // saturation is 0.
        float h = hsv.h + shift;
        if (h < 0.0f) h += 360.0f;
        else if (h > 360.0f) h -= 360.0f;
        float rgb[3];
        hsvToRGB(h, hsv.s, hsv.v, rgb);
        out[0] = in[0];
        out[1] = rgb[0], out[2] = rgb[1], out[3] = rgb[2];
    });
}

// ---------------------------------------------------------------------------------------------------------------
// Smart saturation

void OVSmartSaturationEffect::processImage(const OVImageRef& input, const OVImageRef& outputImage, const OVImageRef&,
                                           OVPreprocessor*) {
    const float b = fx::sliderPosition(parameterValue(0));  // the same value in both halves of its map
    // Runs from 0 at the middle of the slider to 1 at its end, and sets how strongly the upper
    // branch acts.
    const float k = 2.0f * b - 1.0f;
    eachPixel(input, outputImage, [=](const float* in, float* out) {
        const OVHSL hsl = RGBToHSL(in);
        const float S = hsl.s, H = hsl.h;
        float S1;
        if (b < 0.5f) {
            // The cut grows with the square of the saturation, so vivid colours lose most: at b =
            // 0, 0.8 becomes 0.8 * (1 - 0.64) = 0.288, while 0.1 becomes 0.099.
            S1 = S * (1.0f - 2.0f * (0.5f - b) * S * S);
        } else {
            // Distance to the nearest of red (0 and 1), green (1/3) and blue (2/3). It is at most
            // 1/6, so 1 - 6 * dist runs from 1 at a primary to 0 midway between two.
            const float dist = std::min(std::min(std::fabs(H), std::fabs(1.0f / 3.0f - H)),
                                        std::min(std::fabs(2.0f / 3.0f - H), std::fabs(1.0f - H)));
            const float u = S >= 0.3f ? (1.0f - 6.0f * dist) * 2.0f * (S - 0.3f) / 0.7f : 0.0f;
            // The factor is held to 1, so this branch does not raise saturation; it keeps strong
            // primaries and fades the rest. At k = 1, pure red with S = 0.65 has u = 1 and stays,
            // while a colour with S below 0.3 has u = 0 and turns grey.
            S1 = fx::clamp01(S * fx::clamp01(u * u * k + 1.0f - k));
        }
        const float A = in[0];
        float r, g, bl;
        HSLToRGB(H, S1, hsl.l, &r, &g, &bl);
        out[0] = A;
        out[1] = r, out[2] = g, out[3] = bl;
    });
}

// ---------------------------------------------------------------------------------------------------------------
// Colour contrast

void OVColorContrastEffect::processImage(const OVImageRef& input, const OVImageRef& outputImage, const OVImageRef&,
                                         OVPreprocessor*) {
    const float slider = parameterValue(0);
    // A slider of 100 gives 1.7 and -100 gives 0.3.
    const float k = slider == 0.0f ? 1.0f : (slider * 0.01f) * 0.7f + 1.0f;
    constexpr double E = kOVEuler;
    eachPixel(input, outputImage, [=](const float* in, float* out) {
        const float A = in[0], R = in[1], G = in[2], B = in[3];
        const float M = (R + G + B) / 3.0f;
        const float xs = float(E * double(M)), xm = float(2.0 * E * double(M - 0.5f)), xh = float(E * double(M - 1.0f));
        // Bell-shaped weights for shadows, midtones and highlights, peaking at a mean of 0, 0.5
        // and 1. The midtone curve has twice the factor in its exponent term and is therefore
        // narrower.
        const float wS = fx::clamp01(std::exp(-(xs * xs)));
        const float wM = fx::clamp01(std::exp(-(xm * xm)));
        const float wH = fx::clamp01(std::exp(-(xh * xh)));
        const float sum = wM + wH + wS;
        float C[3];
        const float lanes[3] = {R, G, B};
        for (int c = 0; c < 3; ++c) {
            const float v = lanes[c];
            // Contrast turns around 1 for highlights and 0.5 for midtones, while shadows keep the
            // value. For v = 0.8 and k = 1.7 the three terms are 0.66, 1.01 and 0.8. Dividing by
            // the sum makes it an average, so k = 1 gives back v apart from rounding.
            C[c] = (wH * ((v - 1.0f) * k + 1.0f) + wM * ((v - 0.5f) * k + 0.5f) + wS * v) / sum;
        }
        // Hue and value of the input, saturation of C.
        const float V = std::max(R, std::max(G, B)), d = V - std::min(R, std::min(G, B));
        // Counted in sectors from 0 to 6 here, not in degrees; it stays 0 for a grey input.
        float h = 0.0f;
        if (d > 0.0f) {
            if (R == V) {
                h = (G - B) / d;
                if (h < 0.0f) h += 6.0f;
            } else if (G == V) {
                h = (B - R) / d + 2.0f;
            } else {
                h = (R - G) / d + 4.0f;
            }
        }
        const float cmax = std::max(C[0], std::max(C[1], C[2])), cdiff = cmax - std::min(C[0], std::min(C[1], C[2]));
        const float Sc = cdiff > 0.0f ? cdiff / cmax : 0.0f;
        out[0] = A;
        // When the contrasted colour is grey, the output is a grey at the input's maximum.
        if (!(Sc > 0.0f)) {
            out[1] = out[2] = out[3] = V;
            return;
        }
        // A tiny negative hue plus 6 can round to exactly 6, which has to return to sector 0.
        if (h < 0.0f || h >= 6.0f) {  // bring into 0..6; fmod keeps very large values from looping
            h = std::fmod(h, 6.0f);
            if (h < 0.0f) h += 6.0f;
        }
        // The range is tested before the conversion because turning NaN into an int is undefined.
        // Such a pixel takes the contrasted colour C directly.
        const int i = (h >= 0.0f && h < 6.0f) ? int(h) : -1;
        if (i < 0 || i > 5) {  // undefined hue
            out[1] = C[0], out[2] = C[1], out[3] = C[2];
            return;
        }
        const float f = h - float(i);
        // The largest channel stays at V, so the input's value is kept and the saturation alone
        // comes from C. With V = 0.8, Sc = 0.5 and f = 0.25, p is 0.4, q is 0.7 and t is 0.5.
        const float p = V * (1.0f - Sc), q = V * (1.0f - Sc * f), t = V * (1.0f - Sc * (1.0f - f));
        switch (i) {
            case 0:
                out[1] = V, out[2] = t, out[3] = p;
                break;
            case 1:
                out[1] = q, out[2] = V, out[3] = p;
                break;
            case 2:
                out[1] = p, out[2] = V, out[3] = t;
                break;
            case 3:
                out[1] = p, out[2] = q, out[3] = V;
                break;
            case 4:
                out[1] = t, out[2] = p, out[3] = V;
                break;
            default:
                out[1] = V, out[2] = p, out[3] = q;
                break;
        }
    });
}

// ---------------------------------------------------------------------------------------------------------------
// Groups

std::vector<OVEffectPtr> OVColorGroup::defaultEffects() const {
    return OVMakeEffects<OVSaturationEffect, OVVibranceEffect, OVHueEffect>();
}

// Takes the vibrance built on VibranceS in place of the power-curve one, and has no hue effect.
std::vector<OVEffectPtr> OVColorGroupS::defaultEffects() const {
    return OVMakeEffects<OVSaturationEffect, OVVibranceEffectS>();
}

}  // namespace ov
