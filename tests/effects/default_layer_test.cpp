// The default layer with the real effects: copies keep the white balance the user set, the full-size render
// applies a changed tone effect only where the mask is painted, and it equals the effects run one by one in place.
#include <gtest/gtest.h>

#include "effect_fixtures.h"
#include "effects/Tone.h"
#include "engine/OVLayer.h"
#include "engine/OVMask.h"
#include "engine/OVPreprocessor.h"
#include "filters/exposure.h"

namespace {

using namespace ov;
using namespace effecttest;

OVParameterPtr parameter(const OVLayerPtr& layer, size_t group, size_t index) {
    return layer->groups()[group]->parameters()[index];
}

TEST(DefaultLayer, CopiesKeepTheWhiteBalanceTheUserSet) {
    OVRegisterEffectsCatalogue();
    // An ordinary image: the copy arrives with a zeroed record and is then given the neutral one.
    OVLayerPtr layer = OVLayer::bexleyLayer();
    layer->prepareForCamData(OVNeutralCamData());
    parameter(layer, 0, 0)->setValue(35);
    parameter(layer, 0, 1)->setValue(-20);
    OVLayerPtr copy = layer->copy();
    ASSERT_NE(copy, nullptr);
    copy->prepareForCamData(OVNeutralCamData());
    EXPECT_EQ(parameter(copy, 0, 0)->value(), 35.0f);
    EXPECT_EQ(parameter(copy, 0, 1)->value(), -20.0f);

    // A RAW source: the kelvin scale and the user's values come back for the same camera.
    const CamData raw = rawRecord(5200, 1.3f);
    OVLayerPtr rawLayer = OVLayer::bexleyLayer();
    rawLayer->prepareForCamData(raw);
    parameter(rawLayer, 0, 0)->setValue(4400);
    parameter(rawLayer, 0, 1)->setValue(-5);
    OVLayerPtr rawCopy = rawLayer->copy();
    rawCopy->prepareForCamData(raw);
    EXPECT_EQ(parameter(rawCopy, 0, 0)->minValue(), 2000.0f);
    EXPECT_EQ(parameter(rawCopy, 0, 0)->value(), 4400.0f);
    EXPECT_EQ(parameter(rawCopy, 0, 1)->value(), -5.0f);
}

TEST(DefaultLayer, FullSizeRenderAppliesTheLayerWhereTheMaskIsPainted) {
    OVRegisterEffectsCatalogue();
    const int w = 16, h = 8;
    const OVImageRef input =
        makeImage(w, h, [](int x, int y, int c) { return c == 0 ? 1.0f : 0.1f + 0.07f * float((x % 8 + y) % 11); });
    OVLayerPtr layer = OVLayer::bexleyLayer();
    layer->configureWithSize(OVSize{double(w), double(h)});
    layer->prepareForCamData(OVNeutralCamData());
    // Left half painted.
    std::vector<uint8_t> bytes(size_t(w * h), 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w / 2; ++x) bytes[size_t(y * w + x)] = 255;
    ASSERT_TRUE(layer->mask()->setArchivedData(bytes));
    layer->setInputImage(input, OVSize{double(w), double(h)}, OVRect(0, 0, w, h));

    // Contrast in the "Basic Tune" group; the group's other effects run too, at their defaults.
    parameter(layer, 1, 1)->setValue(100);
    const OVImageRef out = layer->processImageNoCache();
    ASSERT_NE(out, nullptr);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float v = at(input, x, y, 2);
            if (x < w / 2) EXPECT_NE(at(out, x, y, 2), v) << x << "," << y;
            else EXPECT_EQ(at(out, x, y, 2), v) << x << "," << y;
        }
}

// The full-size render hands the first effect the input and the chain's own image when that effect renders row by
// row, and a copy of the input otherwise; either way the result is the chain run in place on a copy, the input is
// left as it was, and nothing of the chain's scratch image (NaN here) is read before it is written.
TEST(DefaultLayer, FullSizeRenderEqualsTheEffectsRunInPlaceOnACopy) {
    OVRegisterEffectsCatalogue();
    struct Case {
        const char* what;
        std::vector<std::pair<size_t, float>> values;  // (group, value of its first parameter)
    };
    const Case cases[] = {
        {"every group on, white balance first (row by row)", {{0, 30}, {1, 20}, {2, 40}, {3, 50}, {4, 30}, {6, 40}}},
        {"tonal contrast first (a whole-picture effect)", {{3, 60}, {5, 50}}},
        {"nothing changed", {}},
    };
    const int w = 40, h = 24;
    const OVImageRef input = makeScene(w, h);
    const OVImageRef untouched = input->copy();
    for (const Case& k : cases) {
        OVLayerPtr layer = OVLayer::bexleyLayer();
        layer->configureWithSize(OVSize{double(w), double(h)});
        layer->prepareForCamData(OVNeutralCamData());
        ASSERT_TRUE(layer->mask()->setArchivedData(std::vector<uint8_t>(size_t(w * h), 255)));  // painted all over
        for (const auto& [group, value] : k.values) parameter(layer, group, 0)->setValue(value);
        const CamData cam = layer->camData();

        layer->setInputImage(input, OVSize{double(w), double(h)}, OVRect(0, 0, w, h));
        const OVImageRef expected = input->copy();
        for (const OVGroupPtr& group : layer->groups()) {
            if (!group->needsProcessingForData(cam)) continue;
            for (const OVEffectPtr& effect : group->effects())
                if (!effect->bypassOnDefaultParametersForCamData(cam) || effect->hasChangedValues())
                    effect->processImage(expected, expected, nullptr, &layer->imagePreprocessor());
        }

        layer->setInputImage(input, OVSize{double(w), double(h)}, OVRect(0, 0, w, h));
        layer->setUncachedScratch(makeScratch(input));
        const OVImageRef out = layer->processImageNoCache();
        ASSERT_NE(out, nullptr) << k.what;
        EXPECT_NE(out, input) << k.what;
        EXPECT_TRUE(samePixels(out, expected)) << k.what;
        EXPECT_TRUE(samePixels(input, untouched)) << k.what;
    }
}

}  // namespace
