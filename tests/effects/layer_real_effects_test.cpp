// Layer with the real effects: every group rendered beside its thumbnail twin, band by band where it can, gives
// what a plain serial run of the same effects gives.
#include <gtest/gtest.h>

#include "effects/Color.h"
#include "effects/Final.h"
#include "effects/OVEffectsCatalogue.h"
#include "effects/OVGroups.h"
#include "effects/Tone.h"
#include "effects/WhiteBalance.h"
#include "engine/OVLayer.h"
#include "engine/OVMask.h"
#include "engine/engine_fixtures.h"

using namespace ov;
using namespace enginetest;

namespace {

// A layer of every real group class: the default ones, then those only older documents name.
OVLayerPtr realLayer(OVSize size) {
    OVRegisterEffectsCatalogue();  // the effect classes the groups make by name
    std::vector<OVGroupPtr> groups = {
        std::make_shared<OVWhiteBalanceGroup>(),  std::make_shared<OVToneGroup>(),
        std::make_shared<OVSmartContrastGroup>(), std::make_shared<OVTonalContrastGlobalGroup>(),
        std::make_shared<OVDetailsGroup>(),       std::make_shared<OVSharpenGroup>(),
        std::make_shared<OVVignetteGroup>(),      std::make_shared<OVExposureGroup>(),
        std::make_shared<OVColorGroup>(),         std::make_shared<OVDetailGroup>(),
        std::make_shared<OVTonalContrastGroup>(), std::make_shared<OVTonalMapGroup>(),
        std::make_shared<OVColorGroupS>(),        std::make_shared<OVFinalTouchesGroup>(),
        std::make_shared<OVFinalGroup>(),
    };
    OVLayerPtr layer = OVLayer::initWithGroups(std::move(groups));
    layer->configureWithSize(size);
    layer->mask()->setFirstLayerMode(true);
    onQueue([&] { layer->prepareForCamData(OVNeutralCamData()); });
    return layer;
}

void setParameter(const OVLayerPtr& layer, const std::string& identifier, float value) {
    for (const OVGroupPtr& g : layer->groups())
        for (const OVEffectPtr& e : g->effects())
            for (const OVParameterPtr& p : e->parameters())
                if (p->identifier() == identifier) {
                    p->setValue(value);
                    return;
                }
    FAIL() << "no parameter " << identifier;
}

// Visible settings that switch on every group of the layer above.
const std::vector<std::pair<std::string, float>>& layerValues() {
    static const std::vector<std::pair<std::string, float>> values = {
        {"OVWhiteBalanceEffect_Temperature", 20},
        {"OVExposureEffect_Exposure", 15},
        {"OVHighlightsEffect_highlights", -30},
        {"OVShadowsEffect_shadows", 30},
        {"OVSmartContrastEffect_Midtones", 40},
        {"OVTonalContrastGlobalEffect_Highlights", 50},
        {"OVTonalContrastGlobalEffect_ShadowsM", 50},
        {"OVDetailsEffect_Overall_Small_Detail", 40},
        {"OVSharpenEffect_Amount", 50},
        {"OVVignetteEffect_Amount", -50},
        {"OVHistEqEffect_Hist_EQ_amount", 50},
        {"OVHueEffect_hue", 20},
        {"OVVibranceEffect_vibrance", 30},
        {"OVDetailEffect_Strenght1", 40},
        {"OVTonalContrastEffect_Highlights", 50},
        {"OVTonalMapEffect_Overall_Amount", 60},
        {"OVBrightnessEffect_Brightness", 10},
        {"OVGrainEffect_Amount", 40},
        {"OVFinalEffect_amount", 90},
    };
    return values;
}

// The layer's chains run the plain way: for each effect that runs, the main effect and then its twin, each into a
// new image, with the layer's own preprocessors and the same skip rules.
std::pair<OVImageRef, OVImageRef> serialRender(const OVLayerPtr& layer) {
    std::pair<OVImageRef, OVImageRef> out;
    onQueue([&] {
        OVPreprocessor& pre = layer->imagePreprocessor();
        OVPreprocessor& preT = layer->thumbPreprocessor();
        OVImageRef cur = pre.image(), curT = preT.image();
        const CamData cam = layer->camData();
        for (size_t g = 0; g < layer->groups().size(); ++g) {
            if (!layer->groups()[g]->needsProcessingForData(cam)) continue;
            const auto& E = layer->groups()[g]->effects();
            const auto& ET = layer->thumbnailGroups()[g]->effects();
            for (size_t i = 0; i < E.size(); ++i) {
                if (E[i]->bypassOnDefaultParametersForCamData(cam) && !E[i]->hasChangedValues()) continue;
                OVImageRef next = cur->copy(), nextT = curT->copy();
                E[i]->processImage(cur, next, curT, &pre);
                ET[i]->processImage(curT, nextT, curT, &preT);
                cur = next;
                curT = nextT;
            }
        }
        out = {cur, curT};
    });
    return out;
}

TEST(LayerRealEffectsTest, EffectsBesideTheirThumbnailTwinsGiveWhatASerialRunGives) {
    const auto& values = layerValues();
    const int w = 61, h = 43, tw = 29, th = 21;  // odd sizes, the thumbnail of another shape
    const OVImageRef input = makeImage(w, h, [](int x, int y, int c) {
        return c == 0 ? 1.0f : float((x * (c + 2) * 7 + y * (5 - c) * 3 + (x * y) % 11) % 101) / 100.0f;
    });
    const OVImageRef thumb = makeImage(tw, th, [](int x, int y, int c) {
        return c == 0 ? 1.0f : float((x * (c + 3) * 5 + y * (6 - c) * 7) % 89) / 88.0f;
    });
    OVLayerPtr layer = realLayer(OVSize{double(w), double(h)});
    OVLayerPtr reference = realLayer(OVSize{double(w), double(h)});
    for (const auto& [identifier, value] : values) {
        setParameter(layer, identifier, value);
        setParameter(reference, identifier, value);
    }
    settle();
    auto feed = [&](const OVLayerPtr& l) {
        onQueue([&] {
            l->setInputImage(input, OVSize{double(w), double(h)}, OVRect(0, 0, w, h));
            l->setThumbnail(thumb);
        });
    };
    auto render = [&] {
        std::pair<OVImageRef, OVImageRef> out;
        onQueue([&] {
            layer->prepareForProcess();
            layer->getOutputImage(&out.first, &out.second);
        });
        return out;
    };
    feed(layer);
    feed(reference);
    auto first = render();
    auto expected = serialRender(reference);
    ASSERT_TRUE(first.first && first.second);
    EXPECT_FALSE(samePixels(first.first, input));  // the groups do change the picture
    EXPECT_TRUE(samePixels(first.first, expected.first));
    EXPECT_TRUE(samePixels(first.second, expected.second));

    // A move inside the second group: the render restarts from the drag cache below the changed effect.
    setParameter(layer, "OVShadowsEffect_shadows", 60);
    setParameter(reference, "OVShadowsEffect_shadows", 60);
    settle();
    auto second = render();
    feed(reference);
    expected = serialRender(reference);
    EXPECT_FALSE(samePixels(second.first, first.first));
    EXPECT_TRUE(samePixels(second.first, expected.first));
    EXPECT_TRUE(samePixels(second.second, expected.second));

    // A move at the start, with the highlights and shadows passes (made once the twins before them have run)
    // failing: the run then renders member by member, the failed ones the usual way, to the same pixels.
    setParameter(layer, "OVExposureEffect_Exposure", -40);
    setParameter(reference, "OVExposureEffect_Exposure", -40);
    settle();
    OVLayer::failLatePassesForTesting = true;
    auto third = render();
    OVLayer::failLatePassesForTesting = false;
    feed(reference);
    expected = serialRender(reference);
    EXPECT_FALSE(samePixels(third.first, second.first));
    EXPECT_TRUE(samePixels(third.first, expected.first));
    EXPECT_TRUE(samePixels(third.second, expected.second));
}

}  // namespace
