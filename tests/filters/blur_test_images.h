// Small synthetic images for the blur tests: ramp, impulse, constant, random, extremes; and a one-thread runner.
#pragma once
#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include <tbb/task_arena.h>

namespace blurtest {

enum class Pattern { Ramp, Impulse, Constant, Random, Extremes };

inline const char* name(Pattern p) {
    switch (p) {
        case Pattern::Ramp:
            return "ramp";
        case Pattern::Impulse:
            return "impulse";
        case Pattern::Constant:
            return "constant";
        case Pattern::Random:
            return "random";
        case Pattern::Extremes:
            return "extremes";
    }
    return "?";
}

// width x height pixels of `lanes` floats, values mostly in [0, 1] (extremes alternate 0 and 1 with large
// outliers).
inline std::vector<float> makeImage(Pattern p, size_t w, size_t h, int lanes, unsigned seed = 1) {
    std::vector<float> v(w * h * size_t(lanes));
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(0.0f, 1.0f);
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x)
            for (int c = 0; c < lanes; ++c) {
                float& s = v[(y * w + x) * size_t(lanes) + size_t(c)];
                switch (p) {
                    case Pattern::Ramp:
                        s = float(x + 2 * y + size_t(c)) / float(w + 2 * h + 4);
                        break;
                    case Pattern::Impulse:
                        s = (x == w / 2 && y == h / 2) ? 1.0f : 0.0f;
                        break;
                    case Pattern::Constant:
                        s = 0.375f + 0.125f * float(c);
                        break;
                    case Pattern::Random:
                        s = u(rng);
                        break;
                    case Pattern::Extremes:
                        s = ((x + y + size_t(c)) % 2) ? 1.0f : ((x * 7 + y) % 5 == 0 ? 40.0f : 0.0f);
                        break;
                }
            }
    return v;
}

// A w by h four-lane image of random values in [0, 1].
inline std::vector<float> randomArgb(int w, int h, unsigned seed) {
    return makeImage(Pattern::Random, size_t(w), size_t(h), 4, seed);
}

template <typename Fn>
void runSingleThreaded(Fn&& fn) {
    tbb::task_arena one(1);
    one.execute(fn);
}

}  // namespace blurtest
