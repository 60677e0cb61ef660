// Small images, preprocessors and effect runners for the tone, colour, white-balance and opacity effect tests.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>

#include "effects/OVEffectsCatalogue.h"
#include "engine/CamData.h"
#include "engine/OVEffect.h"
#include "engine/OVImage.h"
#include "engine/OVPreprocessor.h"
#include "engine/engine_fixtures.h"
#include "foundation/OVAlignedBuffer.h"

namespace tonetest {

using namespace ov;

// Images with f(x, y, lane) in every lane (lane 0 is A), and bytewise comparison.
using enginetest::makeImage;
using enginetest::samePixels;

// One pixel (a, r, g, b).
inline OVImageRef makePixel(float a, float r, float g, float b) {
    const float v[4] = {a, r, g, b};
    return makeImage(1, 1, [&](int, int, int c) { return v[c]; });
}

// Random lanes in lo..hi (fixed seed), with A in 0..1.
inline OVImageRef makeRandom(int width, int height, unsigned seed = 7, float lo = 0.0f, float hi = 1.0f) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(lo, hi), alpha(0.0f, 1.0f);
    return makeImage(width, height, [&](int, int, int c) { return c == 0 ? alpha(rng) : dist(rng); });
}

// Same size, every lane NaN: what a scratch output holds before an effect writes it is never read.
inline OVImageRef makeScratch(const OVImageRef& like) {
    const float nan = std::nanf("");
    return makeImage(
        int(like->imageWidth()), int(like->imageHeight()), [=](int, int, int) { return nan; }, like->camData());
}

inline OVImageRef copyOf(const OVImageRef& img) { return img->copy(); }

inline float& at(const OVImageRef& img, int x, int y, int c) {
    return img->data()[(size_t(y) * size_t(img->imageWidth()) + size_t(x)) * 4 + size_t(c)];
}

// The largest difference over all lanes (NaN where one side is NaN and the other not).
inline float maxDifference(const OVImageRef& a, const OVImageRef& b) {
    float worst = 0.0f;
    const size_t n = size_t(a->imageWidth() * a->imageHeight() * 4);
    for (size_t i = 0; i < n; ++i) {
        const float x = a->data()[i], y = b->data()[i];
        if (std::isnan(x) != std::isnan(y)) return std::nanf("");
        if (!std::isnan(x)) worst = std::max(worst, std::fabs(x - y));
    }
    return worst;
}

// A registered effect by class name with its first slider set.
inline OVEffectPtr effectNamed(const std::string& className, float value) {
    OVRegisterEffectsCatalogue();
    OVEffectPtr e = OVEffect::effectWithClassName(className);
    EXPECT_NE(e, nullptr) << className;
    if (e) e->parameters()[0]->setValue(value);
    return e;
}

// A preprocessor holding `image` as the layer input of a picture of the given size and crop.
inline std::unique_ptr<OVPreprocessor> makePreprocessor(const OVImageRef& image, OVSize originalSize, OVRect crop,
                                                        const CamData& cam = OVNeutralCamData()) {
    auto p = std::make_unique<OVPreprocessor>();
    p->setImage(image, originalSize, crop, cam);
    return p;
}

// A preprocessor whose input is the whole picture.
inline std::unique_ptr<OVPreprocessor> wholePicture(const OVImageRef& image, const CamData& cam = OVNeutralCamData()) {
    const double w = double(image->imageWidth()), h = double(image->imageHeight());
    return makePreprocessor(image, OVSize{w, h}, OVRect(0, 0, w, h), cam);
}

// A camera RAW record: the neutral one with the camera's white balance.
inline CamData rawRecord(float kelvin, float green) {
    CamData c = OVNeutralCamData();
    c.default_temperature = kelvin;
    c.default_green = green;
    c.pre_mul[0] = 2.0f;
    c.pre_mul[2] = 1.5f;
    c.rgbMax = 16383;
    return c;
}

}  // namespace tonetest
