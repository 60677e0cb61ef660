// The default layer with the real effects: copies keep the white balance the user set, and the full-size render
// applies a changed tone effect only where the mask is painted.
#include <gtest/gtest.h>

#include "effect_fixtures.h"
#include "effects/Tone.h"
#include "engine/OVLayer.h"
#include "engine/OVMask.h"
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

}  // namespace
