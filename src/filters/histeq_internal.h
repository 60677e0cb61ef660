// Pieces shared by the float and 8-bit histogram equalisations: limits, hue/saturation and the colour rebuild.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstddef>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

namespace ov::histeq {

// Runs fn(y) for every row, rows split over TBB.
template <typename Fn>
inline void forEachRow(size_t rows, Fn&& fn) {
    tbb::parallel_for(tbb::blocked_range<size_t>(0, rows), [&](const tbb::blocked_range<size_t>& r) {
        for (size_t y = r.begin(); y < r.end(); ++y) fn(y);
    });
}

// A clip limit computed in single precision, as a count: truncated, 1 when that is 0 (negative and NaN too).
inline unsigned long clipCount(float limit) {
    if (!(limit >= 1.0f)) return 1;
    if (limit >= 18446744073709551615.0f) return ~0ul;
    return static_cast<unsigned long>(limit);
}

// Map entry of a value: (unsigned long)(value * (bins - 1)), with the value limited to [0, 1] and NaN to 0 so
// that the entry always lies inside the map.
inline unsigned long mapIndex(float value, unsigned bins) {
    const float top = float(bins - 1);
    const float t = value * top;
    if (!(t > 0.0f)) return 0;
    if (t >= top) return bins - 1;
    return static_cast<unsigned long>(t);
}

struct HueSaturation {
    float h;  // degrees, NaN where undefined (grey and black)
    float s;
};

// Hue and saturation of (r, g, b), in double precision, each stored as a float.
inline HueSaturation hueSaturation(float r, float g, float b) {
    const double rd = r, gd = g, bd = b;
    const double mx = std::max(std::max(rd, gd), bd);
    const double mn = std::min(std::min(rd, gd), bd);
    const double d = mx - mn;
    if (!(mx > 0.0)) return {NAN, 0.0f};
    const float s = static_cast<float>(d / mx);
    double h;
    if (rd >= mx) h = (gd - bd) / d;
    else if (gd >= mx) h = 2.0 + (bd - rd) / d;
    else h = 4.0 + (rd - gd) / d;
    float hue = static_cast<float>(h) * 60.0f;
    if (hue < 0.0f) hue += 360.0f;
    return {hue, s};
}

// Colour from hue, saturation and value; p, q and t in double precision. Saturation 0 or below gives grey.
inline void colourFromHSV(float hue, float s, float v, float* rgb) {
    if (!(s > 0.0f)) {
        rgb[0] = rgb[1] = rgb[2] = v;
        return;
    }
    const double hh = hue >= 360.0f ? 0.0 : double(hue) / 60.0;
    // A hue outside 0..360 (or NaN) falls to the last case, as any sector number above 4 does.
    const long i = (hh >= 0.0 && hh < 6.0) ? static_cast<long>(hh) : 5;
    const double f = hh - double(i);
    const double vd = v, sd = s;
    const double p = vd * (1.0 - sd);
    const double q = vd * (1.0 - sd * f);
    const double t = vd * (1.0 - sd * (1.0 - f));
    double r, g, b;
    switch (i) {
        case 0:
            r = vd;
            g = t;
            b = p;
            break;
        case 1:
            r = q;
            g = vd;
            b = p;
            break;
        case 2:
            r = p;
            g = vd;
            b = t;
            break;
        case 3:
            r = p;
            g = q;
            b = vd;
            break;
        case 4:
            r = t;
            g = p;
            b = vd;
            break;
        default:
            r = vd;
            g = p;
            b = q;
            break;
    }
    rgb[0] = static_cast<float>(r);
    rgb[1] = static_cast<float>(g);
    rgb[2] = static_cast<float>(b);
}

}  // namespace ov::histeq
