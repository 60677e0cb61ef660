// Histogram equalisation effect: slider maps, which changes count, the skip at amount 0 in every render (export
// equals preview), whole-picture and crop equalisation.
#include <gtest/gtest.h>

#include <cmath>

#include "effect_fixtures.h"
#include "effects/HistEq.h"
#include "engine/OVGroup.h"
#include "engine/OVLayer.h"
#include "engine/OVMask.h"
#include "filters/histeq.h"
#include "foundation/OVQueue.h"

namespace {

using namespace ov;
using namespace effecttest;

TEST(HistEqEffect, SliderMaps) {
    const std::pair<float, float> clip[] = {
        {0, 1.13f},
        {25, 1.815f},
        {50, 2.5f},
        {75, 8.75f},
        {100, 15.0f},
        // Out of the slider's range or not a number: the nearest end, NaN as 0.
        {-40, 1.13f},
        {250, 15.0f},
        {std::nanf(""), 1.13f},
    };
    for (const auto& [amount, limit] : clip) EXPECT_FLOAT_EQ(OVHistEqClipLimit(amount), limit) << amount;
    const std::pair<float, int> regions[] = {
        {2, 2}, {7.9f, 7}, {20, 20}, {20.9f, 20}, {1, 2}, {-5, 2}, {1e9f, 20}, {std::nanf(""), 2},
    };
    for (const auto& [value, count] : regions) EXPECT_EQ(OVHistEqRegions(value), count) << value;
}

// Only the amount counts: the regions slider is enabled, and re-renders, only while the amount is above 0.
TEST(HistEqEffect, TheAmountAloneDecidesWhetherAChangeCounts) {
    OVRegisterEffectsCatalogue();
    OVGroupPtr group = OVGroup::groupWithClassName("OVExposureGroup");
    ASSERT_NE(group, nullptr);
    OVEffectPtr e = group->effects()[0];
    ASSERT_EQ(e->className(), "OVHistEqEffect");
    OVParameter* amount = e->parameters()[0].get();
    OVParameter* regions = e->parameters()[1].get();

    regions->setValue(9);
    EXPECT_FALSE(e->hasChangedValues());
    EXPECT_FALSE(regions->enabled());
    bool flag = true;
    e->parameterChanged(regions, &flag);
    EXPECT_FALSE(flag);
    e->parameterChanged(amount, &flag);  // moving the amount (back to 0 included) always re-renders
    EXPECT_TRUE(flag);

    amount->setValue(30);
    EXPECT_TRUE(e->hasChangedValues());
    EXPECT_TRUE(regions->enabled());
    flag = false;
    e->parameterChanged(regions, &flag);
    EXPECT_TRUE(flag);

    amount->setValue(std::nanf(""));  // not stored: the amount stays at 30
    EXPECT_EQ(amount->value(), 30);
    EXPECT_TRUE(e->hasChangedValues());
}

TEST(HistEqEffect, AtAmountZeroEveryRenderPassesTheInputThrough) {
    OVImageRef input = makeOpaqueScene(40, 30);
    auto pre = wholePicture(input);
    OVEffectPtr e = makeEffect("OVHistEqEffect", {{1, 9}});
    // The full-size export: no thumbnail, effects run in place.
    OVImageRef out = renderBothWays(e, input, pre.get());
    EXPECT_TRUE(samePixels(out, input));
}

// A layer of the older "Exposure" group with the exposure moved and equalisation at amount 0 (regions moved):
// the export equals the preview, which skips the equalisation.
TEST(HistEqEffect, ExportMatchesPreviewWithTheEqualisationAtZero) {
    OVRegisterEffectsCatalogue();
    constexpr int W = 24, H = 16;
    OVGroupPtr exposure = OVGroup::groupWithClassName("OVExposureGroup");
    OVGroupPtr final = OVGroup::groupWithClassName("OVFinalGroup");
    ASSERT_TRUE(exposure && final);
    OVLayerPtr layer = OVLayer::initWithGroups({exposure, final});
    layer->configureWithSize(OVSize{W, H});
    ASSERT_NE(layer->mask(), nullptr);
    layer->mask()->fillMask();  // the layer acts everywhere
    exposure->effects()[0]->parameters()[1]->setValue(9);  // regions
    exposure->effects()[1]->parameters()[0]->setValue(40);  // exposure
    OVImageRef input = makeOpaqueScene(W, H);
    OVImageRef preview, exported;
    runSynchronouslyOnImageProcessingQueue([&] {
        layer->prepareForCamData(OVNeutralCamData());
        layer->setInputImage(input, OVSize{W, H}, OVRect(0, 0, W, H));
        layer->setThumbnail(input->copy());
        layer->prepareForProcess();
        layer->getOutputImage(&preview, nullptr);
        layer->setKeepCache(false);
        layer->setInputImage(input, OVSize{W, H}, OVRect(0, 0, W, H));
        layer->setThumbnail(nullptr);
        layer->getOutputImage(&exported, nullptr);
    });
    ASSERT_TRUE(preview && exported);
    EXPECT_FALSE(samePixels(preview, input));  // the exposure did act
    EXPECT_TRUE(samePixels(preview, exported))
        << maxDifference(preview, exported) << " " << maxDifference(preview, input);
}

// The whole picture (a thumbnail given or not) takes the float filter with 256 bins on the input itself.
TEST(HistEqEffect, WholePictureTakesTheFloatFilter) {
    OVImageRef input = makeOpaqueScene(37, 23);  // odd sizes
    auto pre = wholePicture(input);
    OVImageRef expected = makeScratch(input);
    NWFX_HistEq_FLOAT(expected->data(), input->data(), 37, 23, 5, 256, false, OVHistEqClipLimit(70));
    OVEffectPtr e = makeEffect("OVHistEqEffect", {{0, 70}, {1, 5.6f}});
    const OVImageRef thumbnail = makeOpaqueScene(18, 11);
    EXPECT_TRUE(samePixels(renderBothWays(e, input, pre.get(), thumbnail), expected));
    EXPECT_TRUE(samePixels(renderBothWays(e, input, pre.get()), expected));
    EXPECT_TRUE(samePixels(renderBothWays(e, input, nullptr, thumbnail), expected));
}

// A zoomed preview of part of the picture is equalised as that part is in the whole picture: with the thumbnail
// at the picture's own scale, the crop's result is the matching window of the whole picture's crop-form result.
// The crop rectangle's origin is at the bottom left; the window is found from the top.
TEST(HistEqEffect, ACropIsEqualisedAsPartOfTheWholePicture) {
    constexpr int W = 64, H = 48, cx = 16, cyBottom = 8, cw = 32, ch = 24;
    constexpr int top = H - ch - cyBottom;  // 16
    const int regions = 4;
    const float clip = OVHistEqClipLimit(60);
    OVImageRef picture = makeOpaqueScene(W, H);
    OVImageRef whole = makeScratch(picture);
    NWFX_HistEq_ROI_UCHAR(whole->data(), picture->data(), picture->data(), HistEqSize{W, H}, HistEqSize{W, H},
                          HistEqSize{W, H}, HistEqPoint{0, 0}, HistEqSize{W, H}, regions, clip);

    OVImageRef crop = makeImage(cw, ch, [&](int x, int y, int c) { return at(picture, cx + x, top + y, c); });
    auto pre = makePreprocessor(crop, OVSize{W, H}, OVRect(cx, cyBottom, cw, ch));
    OVEffectPtr e = makeEffect("OVHistEqEffect", {{0, 60}, {1, float(regions)}});
    OVImageRef out = renderBothWays(e, crop, pre.get(), picture);
    float worst = 0.0f;
    for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x)
            for (int c = 0; c < 4; ++c)
                worst = std::fmax(worst, std::fabs(at(out, x, y, c) - at(whole, cx + x, top + y, c)));
    EXPECT_EQ(worst, 0.0f);
    EXPECT_FALSE(samePixels(out, crop));
}

}  // namespace
