// Plain reference pieces shared by the histogram equalisation tests: random images and the colour rebuild.
#pragma once
#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace histeq_reference {

// A w by h ARGBFFFF image of products of two uniform values (darker than uniform, so equalisation moves it).
inline std::vector<float> randomImage(int w, int h, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    std::vector<float> img(size_t(w) * h * 4);
    for (float& v : img) v = u(rng) * u(rng);
    return img;
}

// out = (A, R, G, B) of px rebuilt with value v and px's hue and saturation, the saturation raised to k.
inline void rebuildPixel(const float* px, float v, float k, float* out) {
    const double r = px[1], g = px[2], b = px[3];
    const double mx = std::max({r, g, b}), d = mx - std::min({r, g, b});
    double rgb[3] = {v, v, v};
    if (mx > 0 && d > 0) {
        const double s = std::pow(float(d / mx), k);
        double hue = 60.0 * (r >= mx ? (g - b) / d : g >= mx ? 2 + (b - r) / d : 4 + (r - g) / d);
        if (hue < 0) hue += 360;
        const double hh = hue >= 360 ? 0 : hue / 60;
        const int sector = int(hh);
        const double f = hh - sector, p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
        const double table[6][3] = {{v, t, p}, {q, v, p}, {p, v, t}, {p, q, v}, {t, p, v}, {v, p, q}};
        for (int c = 0; c < 3; ++c) rgb[c] = table[std::min(sector, 5)][c];
    }
    out[0] = px[0];
    for (int c = 0; c < 3; ++c) out[1 + c] = float(rgb[c]);
}

}  // namespace histeq_reference
