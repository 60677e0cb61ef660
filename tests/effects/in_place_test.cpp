// Every tone, colour, white-balance and opacity effect gives the same pixels in place (as the full-size render
// runs them) as into a separate scratch image (as the cached render runs them), on an odd-sized random image with
// values outside 0..1.
#include <gtest/gtest.h>

#include "effect_fixtures.h"
#include "engine/OVMask.h"

namespace {

using namespace ov;
using namespace effecttest;

struct Case {
    const char* effect;
    float slider;
};

TEST(InPlace, EqualsOutOfPlace) {
    // Several effects appear with both signs, since the two directions may take different paths,
    // and two appear at 0.
    const Case cases[] = {
        {"OVExposureEffect", 70},         {"OVBrightnessEffect", -40},   {"OVContrastEffect", 55},
        {"OVHighlightsEffect", -80},      {"OVHighlightsEffect", 90},    {"OVShadowsEffect", 75},
        {"OVShadowsEffect", -60},         {"OVShadowsEffect", 0},        {"OVVibranceEffectS", 60},
        {"OVVibranceEffectS", -30},       {"OVSaturationEffect", 45},    {"OVVibranceEffect", 80},
        {"OVVibranceEffect", -98},        {"OVHueEffect", -35},          {"OVSmartSaturationEffect", 70},
        {"OVSmartSaturationEffect", -70}, {"OVColorContrastEffect", 65}, {"OVWhiteBalanceEffect", 35},
        {"OVWhiteBalanceEffect", 0},      {"OVFinalEffect", 65},
    };
    const OVImageRef source = makeRandom(23, 17, 99, -0.15f, 1.25f);
    // The preprocessor holds a different picture from the one being processed, so an effect that
    // reads the layer's input through it sees the same pixels in both runs.
    const OVImageRef layerInput = makeRandom(23, 17, 98);
    auto pre = wholePicture(layerInput);
    OVMaskRef mask = OVMask::initWithSize(OVSize{23, 17});
    std::vector<uint8_t> bytes(23 * 17);
    // 37 is odd, so the bytes wrap through all 256 values before repeating (0, 37, ... 222, 3),
    // and the 391 mask pixels cover every level.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 37);
    ASSERT_TRUE(mask->setArchivedData(bytes));
    pre->setMask(mask);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.effect) + " " + std::to_string(c.slider));
        OVEffectPtr e = effectNamed(c.effect, c.slider);
        OVImageRef out = makeScratch(source);
        e->processImage(source, out, nullptr, pre.get());
        // The in-place run overwrites its input, so it works on a copy and leaves the source
        // intact for the comparison and for later cases.
        OVImageRef inPlace = copyOf(source);
        e->processImage(inPlace, inPlace, nullptr, pre.get());
        EXPECT_TRUE(samePixels(out, inPlace));
        // An effect that did nothing would pass the line above, so the output must differ from the
        // source unless the slider is 0.
        EXPECT_FALSE(samePixels(out, source) && c.slider != 0);
    }
}

// Here the same camera record goes to the source image, the preprocessor and the effect, so both
// runs take the raw settings from one place.
TEST(InPlace, RawDevelopmentEqualsOutOfPlace) {
    const CamData raw = rawRecord(4800, 1.2f);
    const OVImageRef source = makeRandom(15, 9, 5);
    source->setCamData(raw);
    auto pre = wholePicture(source, raw);
    OVEffectPtr e = effectNamed("OVWhiteBalanceEffect", 0);
    e->prepareForCamData(raw);
    e->parameters()[0]->setValue(3900);
    OVImageRef out = makeScratch(source);
    e->processImage(source, out, nullptr, pre.get());
    OVImageRef inPlace = copyOf(source);
    e->processImage(inPlace, inPlace, nullptr, pre.get());
    EXPECT_TRUE(samePixels(out, inPlace));
}

}  // namespace
