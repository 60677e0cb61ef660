// Tonal pixel functions: clamps, average, overlay and the three-band tonal contrast.
#include "filters/tonal.h"

#include <algorithm>
#include <cmath>

float saturate(float v) {
    if (!(v >= 0.0f)) return 0.0f;
    return std::min(1.0f, v);
}

vec3 saturate(vec3 v) { return {saturate(v.x), saturate(v.y), saturate(v.z)}; }

static float clampComponent(float v, float lo, float hi) {
    if (v < lo) return lo;
    if (v > hi) return hi;
    return v;
}

vec3 clamp(vec3 v, float lo, float hi) {
    return {clampComponent(v.x, lo, hi), clampComponent(v.y, lo, hi), clampComponent(v.z, lo, hi)};
}

float avg(vec3 v) { return 0.333f * v.x + 0.334f * v.y + 0.333f * v.z; }

float overlay(float a, float b) {
    if (a <= 0.5f) return 2.0f * a * b;
    // The upper branch is formed in double precision from terms narrowed to single precision.
    float screenTerm = static_cast<float>(2.0 * static_cast<double>(1.0f - a) * static_cast<double>(b));
    float baseTerm = static_cast<float>(2.0 * static_cast<double>(a));
    return static_cast<float>(static_cast<double>(screenTerm) + static_cast<double>(baseTerm) - 1.0);
}

float do_contrast(float v) { return v; }

float tonal_contrast(float v, float p, float h, float m, float s) {
    // Highlights peak at 0.8305 and shadows at 0.1954; the midtones take what is left.
    const double pd = p;
    const float wH = static_cast<float>(std::max(0.0, 1.0 - 3.411 * std::fabs(0.8305 - pd)));
    const float wS = static_cast<float>(std::max(0.0, 1.0 - 3.411 * std::fabs(0.1954 - pd)));
    return (v - p) * (h * wH + m * (1.0f - wH - wS) + s * wS);
}

vec3 process_pixel(vec3 c, vec3, vec3) { return c; }
