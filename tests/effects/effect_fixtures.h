// Small images, preprocessors, effect makers and runners, comparisons and a report counter for the effect tests.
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
#include <vector>

#include "effects/OVEffectsCatalogue.h"
#include "engine/CamData.h"
#include "engine/OVEffect.h"
#include "engine/OVGroup.h"
#include "engine/OVImage.h"
#include "engine/OVPreprocessor.h"
#include "engine/engine_fixtures.h"
#include "foundation/OVAlignedBuffer.h"

namespace effecttest {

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

// ---- Older effects ------------------------------------------------------------------------------------------
// A smooth photograph-like picture: tonal gradients, a bright disc and a dark bar, A = 1.
inline OVImageRef makeOpaqueScene(int width, int height) {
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

// ---- Detail effects -----------------------------------------------------------------------------------------
// The parameter of a group of the list whose identifier is given; none when no group has it.
inline OVParameterPtr parameterWithIdentifier(const std::vector<OVGroupPtr>& groups, const std::string& identifier) {
    for (const OVGroupPtr& g : groups)
        for (const OVParameterPtr& p : g->parameters())
            if (p->identifier() == identifier) return p;
    return nullptr;
}

// Random values in 0..1 in every lane, alpha included (fixed seed).
inline OVImageRef makeRandomLanes(int width, int height, unsigned seed = 5) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(0.0f, 1.0f);
    return makeImage(width, height, [&](int, int, int) { return dist(rng); });
}

// A photograph-like picture: gradients, a bright disc, a dark bar, fine texture; A = 0.75.
inline OVImageRef makeScene(int width, int height) {
    return makeImage(width, height, [=](int x, int y, int c) {
        if (c == 0) return 0.75f;
        const float fx = float(x) / float(width), fy = float(y) / float(height);
        float v = 0.1f + 0.7f * fx * (1.0f - 0.3f * fy);
        const float dx = fx - 0.6f, dy = fy - 0.4f;
        if (dx * dx + dy * dy < 0.02f) v = 0.93f;
        if (fy > 0.7f && fy < 0.78f) v = 0.04f;
        v += 0.04f * std::sin(float(x) * 0.9f + float(c)) * std::cos(float(y) * 0.7f);
        return std::fmin(1.0f, std::fmax(0.0f, v * (c == 1 ? 1.05f : c == 2 ? 1.0f : 0.85f)));
    });
}

inline OVImageRef constantImage(int width, int height, float a, float r, float g, float b) {
    return makeImage(width, height, [=](int, int, int c) { return c == 0 ? a : c == 1 ? r : c == 2 ? g : b; });
}

// Every lane set to v: what a scratch output may hold before the effect writes it.
inline OVImageRef filled(const OVImageRef& like, float v) {
    return makeImage(int(like->imageWidth()), int(like->imageHeight()), [=](int, int, int) { return v; });
}

// The w x h block of img whose top-left pixel is (x0, y0) (rows from the top).
inline OVImageRef cropOf(const OVImageRef& img, int x0, int y0, int w, int h) {
    const int W = int(img->imageWidth());
    return makeImage(w, h, [&](int x, int y, int c) {
        return img->data()[(size_t(y0 + y) * size_t(W) + size_t(x0 + x)) * 4 + size_t(c)];
    });
}

// The largest difference over lanes [firstLane, lastLane]; infinite as soon as one side is NaN.
inline float maxLaneDifference(const OVImageRef& a, const OVImageRef& b, int firstLane = 0, int lastLane = 3) {
    float worst = 0.0f;
    const size_t n = size_t(a->imageWidth() * a->imageHeight());
    for (size_t i = 0; i < n; ++i)
        for (int c = firstLane; c <= lastLane; ++c) {
            const float x = a->data()[4 * i + size_t(c)], y = b->data()[4 * i + size_t(c)];
            if (std::isnan(x) || std::isnan(y)) return INFINITY;
            worst = std::fmax(worst, std::fabs(x - y));
        }
    return worst;
}

// A preprocessor that tells an effect where its input lies: the whole picture's size and the crop rectangle
// (picture pixels, origin at the bottom left).
inline std::unique_ptr<OVPreprocessor> frame(const OVImageRef& input, OVSize picture, OVRect crop) {
    auto p = std::make_unique<OVPreprocessor>();
    p->setImage(input, picture, crop, OVNeutralCamData());
    return p;
}

// A registered effect of the class with the given parameter values (by index).
template <class T>
std::shared_ptr<T> makeEffect(std::initializer_list<std::pair<size_t, float>> values = {}) {
    OVRegisterEffectsCatalogue();
    auto e = std::dynamic_pointer_cast<T>(OVEffect::effectWithClassName(T::kClassName));
    EXPECT_NE(e, nullptr) << T::kClassName;
    if (!e) return e;
    for (const auto& [index, value] : values) e->parameters()[index]->setValue(value);
    return e;
}

// Renders input into a fresh output (filled with `scratch` first) and returns it.
inline OVImageRef render(OVEffect& e, const OVImageRef& input, OVPreprocessor* pre, float scratch = 7.0f) {
    OVImageRef out = filled(input, scratch);
    e.processImage(input, out, nullptr, pre);
    return out;
}

// Renders a copy of input in place.
inline OVImageRef renderInPlace(OVEffect& e, const OVImageRef& input, OVPreprocessor* pre) {
    OVImageRef img = copyOf(input);
    e.processImage(img, img, nullptr, pre);
    return img;
}

// Stands in for a layer: counts what a group reports.
class ReportCounter : public OVGroupDelegate {
public:
    int changes = 0;
    void childDidChangeState(OVChild*) override { ++changes; }
    void childDidToggleModifying(OVChild*) override {}
    std::shared_ptr<OVUndoManager> undoManager() const override { return nullptr; }
    void groupDidToggleEnabled(OVGroup*, bool) override {}
    void groupDidChangeEffectAtIndex(OVGroup*, int64_t) override { ++changes; }
    void groupEffectDidChangeModifyingState(OVGroup*, OVEffect*) override {}
};

// A group of the catalogue under a report counter; its first effect is the one under test.
struct GroupUnderTest {
    std::shared_ptr<ReportCounter> counter = std::make_shared<ReportCounter>();
    OVGroupPtr group;
    OVEffectPtr effect;
    explicit GroupUnderTest(const char* groupClass) {
        OVRegisterEffectsCatalogue();
        group = OVGroup::groupWithClassName(groupClass);
        EXPECT_NE(group, nullptr) << groupClass;
        if (!group) return;
        group->setParent(counter);
        EXPECT_FALSE(group->effects().empty()) << groupClass;
        if (!group->effects().empty()) effect = group->effects()[0];
    }
    const OVParameterPtr& parameter(size_t i) const { return effect->parameters()[i]; }
    // Moves a parameter and tells whether the group heard of it.
    bool reported(size_t i, float value) {
        const int before = counter->changes;
        parameter(i)->setValue(value);
        return counter->changes > before;
    }
};

}  // namespace effecttest
