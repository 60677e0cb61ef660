// The whites and blacks effect.
#include "effects/WhitesBlacks.h"

#include <algorithm>
#include <cmath>

#include "effects/EffectSupport.h"
#include "filters/exposure.h"

namespace ov {

float OVWhitesGain(float v) {
    const float w = v / 100.0f;
    return 1.0f + 0.25f * (w >= 0.0f ? w : (w + 1.0f) * 0.19f - 0.19f);
}

float OVBlacksGain(float v) {
    const float b = v / 100.0f;
    return 1.0f + 0.25f * (b < 0.0f ? b : 0.285f * b);
}

namespace {

using fx::v4f;

// A run of up to kQuads groups of four pixels, worked stage by stage: each stage is a short loop whose iterations
// do not depend on one another, so the processor overlaps their table loads and exponential chains.
constexpr size_t kQuads = 16;

struct Run {
    v4f a[kQuads], y[kQuads], cb[kQuads], cr[kQuads], target[kQuads], weight[kQuads];
    size_t quads = 0;
};

// The luma pulled toward curve(luma) by clamp01(peak exp(-t^2)), t = (luma - offset) e factor with the product
// formed in double precision and rounded to single precision.
void moveLuma(Run& run, const ExposureLookup& curve, float peak, float offset, double factor) {
    typedef double v4d __attribute__((vector_size(32)));
    for (size_t i = 0; i < run.quads; ++i) {
        const v4f y = run.y[i];
        run.target[i] = v4f{curve(y[0]), curve(y[1]), curve(y[2]), curve(y[3])};
    }
    for (size_t i = 0; i < run.quads; ++i) {
        const v4f t = __builtin_convertvector(__builtin_convertvector(run.y[i] - offset, v4d) * kOVEuler * factor, v4f);
        run.weight[i] = fx::clamp01(peak * fx::expNonPositive(-(t * t)));
    }
    for (size_t i = 0; i < run.quads; ++i) run.y[i] = run.y[i] + (run.target[i] - run.y[i]) * run.weight[i];
}

}  // namespace

void OVWhitesBlacksEffect::processImage(const OVImageRef& input, const OVImageRef& outputImage, const OVImageRef&,
                                        OVPreprocessor*) {
    if (!fx::sameSizeWithPixels(input, outputImage)) return;
    // apply_exposure for the two fixed gains, tabulated once per call (identical values, one lookup a pixel).
    const ExposureLookup whites(OVWhitesGain(parameterValue(kWhites)), 0.99f, 0.5f);
    const ExposureLookup blacks(OVBlacksGain(parameterValue(kBlacks)), 1.0f, 0.5f);
    const fx::PixelRows in(*input), out(*outputImage);
    fx::forEachRow(in.height, [&](size_t y) {
        const float* s = in.row(y);
        float* d = out.row(y);
        Run run;
        for (size_t x0 = 0; x0 < in.width; x0 += 4 * kQuads) {
            const size_t pixels = std::min(in.width - x0, 4 * kQuads);
            run.quads = (pixels + 3) / 4;
            for (size_t i = 0; i < run.quads; ++i) {
                const fx::Quad q = fx::loadQuad(s + 4 * (x0 + 4 * i), std::min<size_t>(4, pixels - 4 * i));
                const fx::YCbCrOf<v4f> c = fx::toYCbCr(q.r, q.g, q.b);
                run.a[i] = q.a, run.y[i] = c.y, run.cb[i] = c.cb, run.cr[i] = c.cr;
            }
            // The whites move peaks at luma 1; the blacks move, on the whites' rebuilt and clamped colour, at 0.
            moveLuma(run, whites, 2.5f, 1.0f, 1.2000000476837158);
            for (size_t i = 0; i < run.quads; ++i) {
                v4f r, g, b;
                fx::fromYCbCr(run.y[i], run.cb[i], run.cr[i], &r, &g, &b);
                const fx::YCbCrOf<v4f> c = fx::toYCbCr(r, g, b);
                run.y[i] = c.y, run.cb[i] = c.cb, run.cr[i] = c.cr;
            }
            moveLuma(run, blacks, 1.5f, 0.0f, 1.5);
            for (size_t i = 0; i < run.quads; ++i) {
                fx::Quad q{run.a[i], {}, {}, {}};
                fx::fromYCbCr(run.y[i], run.cb[i], run.cr[i], &q.r, &q.g, &q.b);
                fx::storeQuad(d + 4 * (x0 + 4 * i), q, std::min<size_t>(4, pixels - 4 * i));
            }
        }
    });
}

}  // namespace ov
