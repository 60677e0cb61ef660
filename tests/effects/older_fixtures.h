// Small images, preprocessors and effect makers for the tests of the older effects.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <random>
#include <string>
#include <utility>

#include "effects/OVEffectsCatalogue.h"
#include "engine/CamData.h"
#include "engine/OVEffect.h"
#include "engine/OVImage.h"
#include "engine/OVPreprocessor.h"
#include "foundation/OVAlignedBuffer.h"

namespace oldertest {

using namespace ov;

// An ARGBFFFF image with f(x, y, lane) in every lane (lane 0 is A), rows from the top.
inline OVImageRef makeImage(int width, int height, const std::function<float(int x, int y, int c)>& f) {
    auto img = std::make_shared<OVImage>();
    img->setGeometry(uint64_t(width), uint64_t(height), uint64_t(width) * 16);
    auto data = OVAlignedAlloc<float>(size_t(width) * size_t(height) * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 4; ++c) data[(size_t(y) * size_t(width) + size_t(x)) * 4 + size_t(c)] = f(x, y, c);
    img->adoptData(std::move(data));
    img->setCamData(OVNeutralCamData());
    return img;
}

// Random colours in 0..1 with A in 0..1 (fixed seed).
inline OVImageRef makeRandom(int width, int height, unsigned seed = 11) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(0.0f, 1.0f);
    return makeImage(width, height, [&](int, int, int) { return dist(rng); });
}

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

// Every lane NaN: what a scratch output holds before the effect writes it.
inline OVImageRef makeScratch(const OVImageRef& like) {
    const float nan = std::nanf("");
    return makeImage(int(like->imageWidth()), int(like->imageHeight()), [=](int, int, int) { return nan; });
}

inline float& at(const OVImageRef& img, int x, int y, int c) {
    return img->data()[(size_t(y) * size_t(img->imageWidth()) + size_t(x)) * 4 + size_t(c)];
}

inline bool samePixels(const OVImageRef& a, const OVImageRef& b) {
    return a->imageWidth() == b->imageWidth() && a->imageHeight() == b->imageHeight() &&
           std::memcmp(a->data(), b->data(), size_t(a->bytesPerRow() * a->imageHeight())) == 0;
}

// The largest difference over the given lanes (NaN as soon as one side is NaN).
inline float maxDifference(const OVImageRef& a, const OVImageRef& b, int firstLane = 0) {
    float worst = 0.0f;
    const size_t n = size_t(a->imageWidth() * a->imageHeight());
    for (size_t i = 0; i < n; ++i)
        for (size_t c = size_t(firstLane); c < 4; ++c) {
            const float x = a->data()[4 * i + c], y = b->data()[4 * i + c];
            if (std::isnan(x) || std::isnan(y)) return std::nanf("");
            worst = std::fmax(worst, std::fabs(x - y));
        }
    return worst;
}

// A registered effect of the class with the given (parameter index, value) pairs set.
inline OVEffectPtr makeEffect(const std::string& className, std::initializer_list<std::pair<size_t, float>> values = {}) {
    OVRegisterEffectsCatalogue();
    OVEffectPtr e = OVEffect::effectWithClassName(className);
    EXPECT_NE(e, nullptr) << className;
    if (e)
        for (const auto& [i, v] : values) e->parameters()[i]->setValue(v);
    return e;
}

// A preprocessor whose input is the crop `crop` (origin at the bottom left) of a picture of `picture` pixels.
inline std::unique_ptr<OVPreprocessor> makePreprocessor(const OVImageRef& image, OVSize picture, OVRect crop) {
    auto p = std::make_unique<OVPreprocessor>();
    p->setImage(image, picture, crop, OVNeutralCamData());
    return p;
}

// A preprocessor whose input is the whole picture.
inline std::unique_ptr<OVPreprocessor> wholePicture(const OVImageRef& image) {
    const double w = double(image->imageWidth()), h = double(image->imageHeight());
    return makePreprocessor(image, OVSize{w, h}, OVRect(0, 0, w, h));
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
