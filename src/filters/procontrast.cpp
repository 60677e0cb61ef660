// The pro-contrast pixel operation, rows split over TBB.
#include "filters/procontrast.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

namespace {

constexpr double kE = 2.718281828459045;

// exp(-(k (shifted))^2) with the product formed in double precision and narrowed, clamped to 0..1.
inline float bandWeight(double k, float shifted) {
    const float t = static_cast<float>(k * static_cast<double>(shifted));
    const float w = std::exp(-(t * t));
    return std::clamp(w, 0.0f, 1.0f);
}

struct Band {
    float pivot;
    float gain;
    float apply(float c) const { return (c - pivot) * gain + pivot; }
};

}  // namespace

void proContrast(const float* src, float* dst, uint64_t width, uint64_t height, float h, float offH, float m,
                 float offM, float s, float offS) {
    Band hi, mid, lo;
    const float a = 2.0f * offH;
    if (a > 1.0f)
        hi = {1.0f, 1.0f + 0.7f * h * a};
    else
        hi = {a, 1.0f + 0.7f * h};
    mid = {offM, 1.0f + 0.7f * m};
    const float b = 2.0f * offS - 1.0f;
    if (b < 0.0f)
        lo = {0.0f, 1.0f + 0.5f * s * (1.0f - b)};
    else
        lo = {b, 1.0f + 0.5f * s};

    const size_t w = static_cast<size_t>(width);
    tbb::parallel_for(tbb::blocked_range<size_t>(0, static_cast<size_t>(height)), [&](const tbb::blocked_range<size_t>& r) {
        for (size_t y = r.begin(); y != r.end(); ++y) {
            const float* in = src + y * w * 4;
            float* out = dst + y * w * 4;
            for (size_t x = 0; x < w; ++x) {
                const float R = in[4 * x + 1], G = in[4 * x + 2], B = in[4 * x + 3];
                const float L = (R + G + B) / 3.0f;
                const float wS = bandWeight(kE, L);
                const float wM = bandWeight(2.0 * kE, L - 0.5f);
                const float wH = bandWeight(kE, L - 1.0f);
                const float sum = wM + wH + wS;
                const float rgb[3] = {R, G, B};
                for (int c = 0; c < 3; ++c) {
                    const float v = rgb[c];
                    float o;
                    if (sum > 0.0f) {
                        o = (wH * hi.apply(v) + wM * mid.apply(v) + wS * lo.apply(v)) / sum;
                    } else {
                        // Far outside 0..1 every weight underflows to 0; the limit of the mix is the nearer
                        // outer band, where 0 / 0 would give NaN.
                        o = L >= 0.5f ? hi.apply(v) : lo.apply(v);
                    }
                    out[4 * x + 1 + c] = o;
                }
            }
        }
    });
}
