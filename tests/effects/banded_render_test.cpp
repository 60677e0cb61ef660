// The preview render runs consecutive row-by-row effects band by band: slider moves over the whole default layer
// give the same pixels, to the bit, as one effect after another, and the result stays independent of the caches.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "effect_fixtures.h"
#include "engine/OVLayer.h"
#include "engine/OVLayerController.h"
#include "foundation/OVLog.h"
#include "foundation/OVQueue.h"

using namespace effecttest;

namespace {

bool sameBits(const OVImageRef& a, const OVImageRef& b) {
    if (!a || !b || a->imageWidth() != b->imageWidth() || a->imageHeight() != b->imageHeight()) return false;
    const size_t rowBytes = size_t(a->imageWidth()) * 16;
    for (uint64_t y = 0; y < a->imageHeight(); ++y)
        if (std::memcmp(reinterpret_cast<const uint8_t*>(a->data()) + size_t(y * a->bytesPerRow()),
                        reinterpret_cast<const uint8_t*>(b->data()) + size_t(y * b->bytesPerRow()), rowBytes) != 0)
            return false;
    return true;
}

struct Render {
    OVImageRef image, thumbnail;
};

// Every group on, then a move of each group in chain order and one back at the start; the renders of each step.
std::vector<Render> renderMoves(bool banded) {
    OVLayer::allowBandedRuns = banded;
    const OVImageRef source = OVImage::imageWithURL(CRESTEL_TESTDATA_DIR "/astronaut.png");
    EXPECT_NE(source, nullptr);
    if (!source) return {};
    const double W = double(source->imageWidth()), H = double(source->imageHeight());
    OVLayerControllerPtr controller = OVLayerController::create(nullptr);
    controller->setImage(source);
    // A zoomed region at a scale of its own, so planes of the whole picture are mapped onto the preview.
    controller->setProcessRect(OVRect(W / 8, H / 4, W / 2, H / 2), OVSize{W / 3, H / 3});
    const OVLayerPtr layer = controller->layers().front();
    auto find = [&](const std::string& identifier) { return parameterWithIdentifier(layer->groups(), identifier); };
    const std::vector<std::pair<const char*, float>> settings = {
        {"OVWhiteBalanceEffect_Temperature", 20},
        {"OVExposureEffect_Exposure", 15},
        {"OVContrastEffect_contrast", 20},
        {"OVHighlightsEffect_highlights", -30},
        {"OVShadowsEffect_shadows", 30},
        {"OVVibranceEffectS_Vibrance", 25},
        {"Saturation", 10},
        {"OVSmartContrastEffect_Midtones", 40},
        {"OVTonalContrastGlobalEffect_Midtones", 50},
        {"OVDetailsEffect_Overall_Small_Detail", 40},
        {"OVSharpenEffect_Amount", 50},
        {"OVVignetteEffect_Amount", -50},
        {"OVVignetteEffect_CenterBrightness", 30},
        {"OVFinalEffect_amount", 90},
    };
    const std::vector<std::pair<const char*, float>> moves = {
        {"OVContrastEffect_contrast", 35},         {"OVShadowsEffect_shadows", -20}, {"Saturation", -15},
        {"OVSmartContrastEffect_Midtones", 70},    {"OVVignetteEffect_Amount", 40},  {"OVFinalEffect_amount", 60},
        {"OVWhiteBalanceEffect_Temperature", -10},
    };
    std::vector<Render> renders;
    auto render = [&] {
        Render r;
        runSynchronouslyOnImageProcessingQueue([&] { controller->getOutputImage(&r.image, &r.thumbnail); });
        OVMainQueue::runUntilIdle();
        renders.push_back(r);
    };
    for (const auto& [identifier, value] : settings) {
        EXPECT_NE(find(identifier), nullptr) << identifier;
        if (find(identifier)) find(identifier)->setValue(value);
    }
    render();
    for (const auto& [identifier, value] : moves) {
        find(identifier)->setValue(value);
        render();
        // The result is the caller's own: writing into it changes nothing the next render (from the caches)
        // starts from, so that render, which the comparison keeps, shows none of it.
        std::memset(renders.back().image->data(), 0, size_t(renders.back().image->bytesPerRow()));
        render();
        renders.erase(renders.end() - 2);
    }
    return renders;
}

TEST(BandedRender, MovesGiveTheSamePixelsAsOneEffectAfterAnother) {
    OVRegisterEffectsCatalogue();
    OVLogSetQuiet(true);
    const std::vector<Render> banded = renderMoves(true);
    const std::vector<Render> steps = renderMoves(false);
    OVLayer::allowBandedRuns = true;
    OVLogSetQuiet(false);
    ASSERT_EQ(banded.size(), steps.size());
    ASSERT_FALSE(banded.empty());
    for (size_t i = 0; i < banded.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(banded[i].image && steps[i].image);
        EXPECT_TRUE(sameBits(banded[i].image, steps[i].image));
        EXPECT_TRUE(sameBits(banded[i].thumbnail, steps[i].thumbnail));
        if (i > 0) {
            EXPECT_FALSE(sameBits(banded[i].image, banded[i - 1].image));
        }
    }
}

}  // namespace
