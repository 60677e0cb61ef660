// Small effects, groups and images for the engine tests, with a log of which effects ran.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

#include "engine/CamData.h"
#include "engine/OVEffect.h"
#include "engine/OVGroup.h"
#include "engine/OVImage.h"
#include "engine/OVLayer.h"
#include "engine/OVPreprocessor.h"
#include "foundation/OVAlignedBuffer.h"
#include "foundation/OVClassNames.h"
#include "foundation/OVQueue.h"

namespace enginetest {

using namespace ov;

// ---- Images ----------------------------------------------------------------------------------------------------

inline OVImageRef makeImage(int width, int height, const std::function<float(int x, int y, int c)>& f,
                            const CamData& cam = OVNeutralCamData()) {
    auto img = std::make_shared<OVImage>();
    // A pixel is four 32-bit floats, so a row takes width * 16 bytes without padding. pixelAt and
    // mapPixels index by width alone and depend on this.
    img->setGeometry(uint64_t(width), uint64_t(height), uint64_t(width) * 16);
    auto data = OVAlignedAlloc<float>(size_t(width) * size_t(height) * 4);
    // Lanes are interleaved with A first, then the three colours. At width 4, lane 3 of pixel (1,
    // 2) is float (2 * 4 + 1) * 4 + 3 = 39.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 4; ++c) data[(size_t(y) * width + x) * 4 + c] = f(x, y, c);
    img->adoptData(std::move(data));
    img->setCamData(cam);
    return img;
}

// A ramp with a different slope in each colour lane.
inline OVImageRef makeRamp(int width, int height) {
    // The lanes use 2x + 3y, 3x + 2y and 4x + y, so swapped lanes or swapped axes change the
    // picture. Pixel (5, 1) holds 13/96, 17/96 and 21/96; the remainder by 97 keeps values within
    // 0 to 1.
    return makeImage(width, height, [=](int x, int y, int c) {
        if (c == 0) return 1.0f;
        return float((x * (c + 1) + y * (4 - c)) % 97) / 96.0f;
    });
}

// There is no range check, so x, y and c must lie inside the image.
inline float pixelAt(const OVImageRef& img, int x, int y, int c) {
    return img->data()[(size_t(y) * img->imageWidth() + size_t(x)) * 4 + size_t(c)];
}

inline bool samePixels(const OVImageRef& a, const OVImageRef& b) {
    if (!a || !b || a->imageWidth() != b->imageWidth() || a->imageHeight() != b->imageHeight()) return false;
    return std::memcmp(a->data(), b->data(), size_t(a->bytesPerRow() * a->imageHeight())) == 0;
}

// ---- Which effects ran -----------------------------------------------------------------------------------------

struct RunLog {
    // Guards runs, so that an effect can log on one thread while a test counts on another.
    std::mutex mutex;
    // One entry per run, in the order they were logged. The pointers serve as identities and are
    // not followed; a new effect can get the address of a destroyed one, so old entries may count
    // for it until clear is called.
    std::vector<const OVEffect*> runs;
    void add(const OVEffect* e) {
        std::lock_guard<std::mutex> lock(mutex);
        runs.push_back(e);
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex);
        runs.clear();
    }
    size_t count(const OVEffect* e) {
        std::lock_guard<std::mutex> lock(mutex);
        return size_t(std::count(runs.begin(), runs.end(), e));
    }
    size_t total() {
        std::lock_guard<std::mutex> lock(mutex);
        return runs.size();
    }
};
// The whole test program shares this one log, and nothing in these fixtures empties it, so a test
// that counts runs must clear it first.
inline RunLog& runLog() {
    static RunLog log;
    return log;
}

// Applies fn to each colour lane of every pixel (lane A copied); input and output may be one image.
inline void mapPixels(const OVImageRef& in, const OVImageRef& out, const std::function<float(float, int)>& fn) {
    // With an image or buffer missing, the output stays as it was and no error is raised.
    if (!in || !out || !in->data() || !out->data()) return;
    // The count comes from the input, so the output must hold at least as many pixels.
    const size_t n = size_t(in->imageWidth() * in->imageHeight());
    const float* s = in->data();
    float* d = out->data();
    for (size_t i = 0; i < n; ++i) {
        d[4 * i] = s[4 * i];
        // Each sample is read before its own place is written and no other pixel is looked at,
        // which is why one buffer can serve as both. The clamp cuts whatever fn returns to 0 to 1.
        for (int c = 1; c < 4; ++c) d[4 * i + c] = std::clamp(fn(s[4 * i + c], c), 0.0f, 1.0f);
    }
}

// ---- Effects ---------------------------------------------------------------------------------------------------

// out = in * gain + offset.
class TestScaleEffect : public OVEffectClass<TestScaleEffect> {
public:
    static constexpr const char* kClassName = "TestScaleEffect";
    // The order here fixes the indices passed to parameterValue: 0 is gain, 1 is offset. At the
    // defaults 1 and 0 the effect leaves values in 0 to 1 unchanged.
    static constexpr OVParameterSpec kParameters[] = {
        OVParameterSpec::slider("gain", "Gain", 0, 4, 1),
        OVParameterSpec::slider("offset", "Offset", -1, 1, 0),
        OVParameterSpec::separator(),
    };
    void processImage(const OVImageRef& in, const OVImageRef& out, const OVImageRef&, OVPreprocessor*) override {
        // Logged before any work, so a run counts even when mapPixels finds nothing to do.
        runLog().add(this);
        const float gain = parameterValue(0), offset = parameterValue(1);
        // With gain 2 and offset -0.5, 0.6 becomes 0.7, while 0.9 gives 1.3 and is clamped to 1.
        mapPixels(in, out, [&](float v, int) { return v * gain + offset; });
    }
};

// out = in ^ gamma.
class TestGammaEffect : public OVEffectClass<TestGammaEffect> {
public:
    static constexpr const char* kClassName = "TestGammaEffect";
    static constexpr OVParameterSpec kParameters[] = {OVParameterSpec::slider("gamma", "Gamma", 0.2f, 5, 1)};
    // Counts the calls over all instances and is not reset here, so a test should compare against
    // a value taken beforehand or set it to zero.
    static inline std::atomic<int> camDataCalls{0};
    void prepareForCamData(const CamData&) override { ++camDataCalls; }
    void processImage(const OVImageRef& in, const OVImageRef& out, const OVImageRef&, OVPreprocessor*) override {
        runLog().add(this);
        const float g = parameterValue(0);
        // At gamma 2 a sample of 0.5 becomes 0.25; at the default 1 the picture is unchanged.
        mapPixels(in, out, [&](float v, int) { return std::pow(v, g); });
    }
};

// May be skipped at its defaults, but is not neutral there: out = in * 0.5 + lift.
class TestNonNeutralEffect : public OVEffectClass<TestNonNeutralEffect> {
public:
    static constexpr const char* kClassName = "TestNonNeutralEffect";
    static constexpr OVParameterSpec kParameters[] = {OVParameterSpec::slider("lift", "Lift", 0, 1, 0)};
    void processImage(const OVImageRef& in, const OVImageRef& out, const OVImageRef&, OVPreprocessor*) override {
        runLog().add(this);
        const float lift = parameterValue(0);
        // At the default lift of 0 a sample of 0.8 still becomes 0.4, so the output shows whether
        // the effect was skipped. The scale and gamma effects cannot show that, being neutral at
        // their defaults.
        mapPixels(in, out, [&](float v, int) { return v * 0.5f + lift; });
    }
};

// The opacity effect of the tests: mixes the result back into the layer's input by the amount; never skipped.
class TestFinalEffect : public OVEffectClass<TestFinalEffect> {
public:
    // The class name differs from the C++ type here, so whatever names this effect by string must
    // use OVFinalEffect.
    static constexpr const char* kClassName = "OVFinalEffect";
    static constexpr OVParameterSpec kParameters[] = {
        OVParameterSpec::slider("amount", "Amount", 0, 100, 100),
        OVParameterSpec::separator(),
    };
    // Reports a change even at the default amount of 100, where the mix merely gives the incoming
    // picture back.
    bool hasChangedValues() override { return true; }
    bool bypassOnDefaultParametersForCamData(const CamData&) override { return false; }
    void processImage(const OVImageRef& in, const OVImageRef& out, const OVImageRef&, OVPreprocessor* pre) override {
        runLog().add(this);
        auto g = group();
        // A disabled group means the incoming picture in full, not the base: a is 1 whatever the
        // amount. An effect without a group uses its amount.
        const float a = (g && !g->enabled()) ? 1.0f : parameterValue(0) * 0.01f;
        // The base comes from the preprocessor, so unlike the other effects here this one needs
        // pre to be set.
        OVImageRef base = pre->imageByApplyingEffect(OVPreprocessorGammaCorrection);
        const size_t n = size_t(in->imageWidth() * in->imageHeight()) * 4;
        const float* s = in->data();
        const float* b = base->data();
        float* d = out->data();
        // Covers all four lanes, so A is mixed too. With base 0.2, input 0.6 and amount 25 the
        // result is 0.2 + 0.4 * 0.25 = 0.3.
        for (size_t i = 0; i < n; ++i) d[i] = std::clamp(b[i] + (s[i] - b[i]) * a, 0.0f, 1.0f);
    }
};

// Carries two values edited by a cell of its own; shifts the picture by them once strength is off zero.
class TestCellEffect : public OVEffectClass<TestCellEffect> {
public:
    static constexpr const char* kClassName = "TestCellEffect";
    static constexpr OVParameterSpec kParameters[] = {
        OVParameterSpec::slider("strength", "Strength", 0, 1, 0),
        OVParameterSpec::customCell("TestCellView", {0.5, 0.5}),
    };
    void processImage(const OVImageRef& in, const OVImageRef& out, const OVImageRef&, OVPreprocessor*) override {
        runLog().add(this);
        // Index 1 is the custom cell's place in kParameters; moving it there makes this cast give
        // null.
        auto cell = std::dynamic_pointer_cast<OVCustomCellParameter>(parameters()[1]);
        const std::vector<double> v = cell->values();
        const float s = parameterValue(0);
        // Lane 2 takes the first value and lanes 1 and 3 the second, with 0.5 meaning no shift. At
        // strength 1 the values {0.7, 0.4} raise lane 2 by 0.2 and lower the other two by 0.1.
        mapPixels(in, out, [&](float x, int c) { return x + s * float(v[size_t(c) % 2] - 0.5); });
    }
};

// ---- Groups ----------------------------------------------------------------------------------------------------

class TestOneGroup : public OVGroupClass<TestOneGroup> {
public:
    static constexpr const char* kClassName = "TestOneGroup";
    static constexpr const char* kLabelKey = "One";
    std::vector<OVEffectPtr> defaultEffects() const override { return OVMakeEffects<TestScaleEffect>(); }
};

// The scale effect stands both first and last, so a test must pick it by position or pointer, not
// by class.
class TestToneGroup : public OVGroupClass<TestToneGroup> {
public:
    static constexpr const char* kClassName = "TestToneGroup";
    static constexpr const char* kLabelKey = "Basic Tune";
    static constexpr const char* kComment = "BasicTune";
    std::vector<OVEffectPtr> defaultEffects() const override {
        return OVMakeEffects<TestScaleEffect, TestGammaEffect, TestNonNeutralEffect, TestScaleEffect>();
    }
};

class TestCellGroup : public OVGroupClass<TestCellGroup> {
public:
    static constexpr const char* kClassName = "TestCellGroup";
    static constexpr const char* kLabelKey = "Cell";
    std::vector<OVEffectPtr> defaultEffects() const override { return OVMakeEffects<TestCellEffect>(); }
};

class TestFinalGroup : public OVGroupClass<TestFinalGroup> {
public:
    static constexpr const char* kClassName = "OVFinalGroup";
    static constexpr const char* kLabelKey = "Opacity";
    std::vector<OVEffectPtr> defaultEffects() const override { return OVMakeEffects<TestFinalEffect>(); }
};

// Registers the test classes; the default layer becomes eight groups: One, Tone, One, Tone, One, Tone, Cell, Final.
inline void registerTestClasses() {
    // This is the cell name that the second parameter of TestCellEffect refers to.
    OVClassNames::registerClass("TestCellView", "OVCellView");
    OVRegisterEffectClass<TestScaleEffect>();
    OVRegisterEffectClass<TestGammaEffect>();
    OVRegisterEffectClass<TestNonNeutralEffect>();
    OVRegisterEffectClass<TestFinalEffect>();
    OVRegisterEffectClass<TestCellEffect>();
    OVRegisterGroupClass<TestOneGroup>();
    OVRegisterGroupClass<TestToneGroup>();
    OVRegisterGroupClass<TestCellGroup>();
    OVRegisterGroupClass<TestFinalGroup>();
    // The engine's own list of names is kept and only the factory behind each name is replaced, by
    // position.
    const auto& names = OVDefaultLayerGroupClassNames();
    for (size_t i = 0; i < names.size(); ++i) {
        OVGroup::Factory f;
        // Positions 7 and 6 are tested before the odd and even rule, which would otherwise make
        // them Tone and One.
        if (i == 7) f = [] { return std::make_shared<TestFinalGroup>(); };
        else if (i == 6) f = [] { return std::make_shared<TestCellGroup>(); };
        else if (i % 2) f = [] { return std::make_shared<TestToneGroup>(); };
        else f = [] { return std::make_shared<TestOneGroup>(); };
        // TestFinalGroup carries the name OVFinalGroup itself and was registered above, so that
        // name is passed over here.
        if (names[i] != "OVFinalGroup") OVGroup::registerClass(names[i], f);
    }
}

// Lets queued work finish: the image-processing queue and the main queue, until neither has anything left.
inline void settle() {
    // The limit of 50 rounds ends the wait when blocks keep queueing new ones. In that case the
    // function returns without a sign that work is left.
    for (int i = 0; i < 50; ++i) {
        imageProcessingQueue().drain();
        // An idle main queue is not enough, since processing work may still post to it. So the
        // processing queue is drained once more, and only a second idle pass of the main queue
        // ends the wait.
        if (OVMainQueue::runUntilIdle() == 0) {
            imageProcessingQueue().drain();
            if (OVMainQueue::runUntilIdle() == 0) return;
        }
    }
}

// Runs a block on the image-processing queue and waits.
inline void onQueue(const std::function<void()>& fn) { runSynchronouslyOnImageProcessingQueue(fn); }

}  // namespace enginetest
