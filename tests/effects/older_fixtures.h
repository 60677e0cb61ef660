// Pictures, effect makers and the in-place check for the tests of the older effects (on top of the tone tests'
// images and preprocessors).
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <string>
#include <utility>

#include "effect_fixtures.h"
#include "effects/OVEffectsCatalogue.h"
#include "engine/OVEffect.h"

namespace oldertest {

using namespace ov;
using namespace tonetest;  // images, scratch outputs, comparisons and preprocessors

// A smooth photograph-like picture: tonal gradients, a bright disc and a dark bar, A = 1.
inline OVImageRef makeScene(int width, int height) {
    return makeImage(width, height, [=](int x, int y, int c) {
        if (c == 0) return 1.0f;
        const float fx = float(x) / float(width), fy = float(y) / float(height);
        float v = 0.15f + 0.6f * fx * (1.0f - 0.4f * fy);
        const float dx = fx - 0.65f, dy = fy - 0.35f;
        if (dx * dx + dy * dy < 0.03f) v = 0.92f;
        if (fy > 0.7f && fy < 0.8f) v = 0.05f;
        return std::fmin(1.0f, v * (c == 1 ? 1.05f : c == 2 ? 1.0f : 0.85f) + 0.01f * float((x * 7 + y * 3) % 5));
    });
}

// The largest difference in R, G and B (NaN as soon as one side is NaN).
inline float maxColourDifference(const OVImageRef& a, const OVImageRef& b) {
    float worst = 0.0f;
    for (size_t i = 0; i < size_t(a->imageWidth() * a->imageHeight()); ++i)
        for (size_t c = 1; c < 4; ++c) {
            const float x = a->data()[4 * i + c], y = b->data()[4 * i + c];
            if (std::isnan(x) || std::isnan(y)) return std::nanf("");
            worst = std::fmax(worst, std::fabs(x - y));
        }
    return worst;
}

// A registered effect of the class with the given (parameter index, value) pairs set.
inline OVEffectPtr makeEffect(const std::string& className,
                              std::initializer_list<std::pair<size_t, float>> values = {}) {
    OVRegisterEffectsCatalogue();
    OVEffectPtr e = OVEffect::effectWithClassName(className);
    EXPECT_NE(e, nullptr) << className;
    if (e)
        for (const auto& [i, v] : values) e->parameters()[i]->setValue(v);
    return e;
}

// Renders into a fresh scratch image and, separately, in place on a copy; expects the two to agree bit for bit
// and returns the out-of-place result.
inline OVImageRef renderBothWays(const OVEffectPtr& effect, const OVImageRef& input, OVPreprocessor* pre,
                                 const OVImageRef& thumbnail = nullptr) {
    OVImageRef out = makeScratch(input);
    effect->processImage(input, out, thumbnail, pre);
    OVImageRef inPlace = input->copy();
    effect->processImage(inPlace, inPlace, thumbnail, pre);
    EXPECT_TRUE(samePixels(out, inPlace)) << effect->className() << ": in place differs from out of place";
    return out;
}

}  // namespace oldertest
