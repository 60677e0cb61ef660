// The default layer end to end on a real photograph, through the layer controller: each detail group changes the
// full-size render, and the preview of the whole picture at full size agrees with the export.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "effect_fixtures.h"
#include "engine/OVLayerController.h"
#include "foundation/OVLog.h"
#include "foundation/OVQueue.h"

using namespace effecttest;

namespace {

double meanDifference(const OVImageRef& a, const OVImageRef& b) {
    const size_t n = size_t(a->imageWidth() * a->imageHeight());
    double sum = 0;
    for (size_t i = 0; i < n; ++i)
        for (size_t c = 1; c < 4; ++c) sum += std::fabs(double(a->data()[4 * i + c]) - b->data()[4 * i + c]);
    return sum / double(3 * n);
}

bool allFinite(const OVImageRef& img) {
    const size_t n = size_t(img->imageWidth() * img->imageHeight()) * 4;
    for (size_t i = 0; i < n; ++i)
        if (!std::isfinite(img->data()[i])) return false;
    return true;
}

TEST(DetailLayerRender, EachDetailGroupActsOnAPhotoAndThePreviewAgreesWithTheExport) {
    OVRegisterEffectsCatalogue();
    OVLogSetQuiet(true);
    const OVImageRef source = OVImage::imageWithURL(CRESTEL_TESTDATA_DIR "/astronaut.png");
    ASSERT_NE(source, nullptr);
    const double W = double(source->imageWidth()), H = double(source->imageHeight());
    OVLayerControllerPtr controller = OVLayerController::create(nullptr);
    controller->setImage(source);
    const OVLayerPtr layer = controller->layers().front();
    auto find = [&](const std::string& identifier) { return parameterWithIdentifier(layer->groups(), identifier); };
    auto exported = [&] {
        OVImageRef out;
        OVError error;
        EXPECT_TRUE(controller->getFullsizeOutputImage(&out, &error)) << error.localizedDescription;
        return out;
    };

    const OVImageRef untouched = exported();
    ASSERT_NE(untouched, nullptr);
    EXPECT_LT(maxLaneDifference(untouched, source, 1, 3), 1e-6f);

    // One move per group (two for micro sharpness: below 1024 pixels its blur is too narrow to matter unless the
    // radius is raised).
    const std::vector<std::vector<std::pair<const char*, float>>> moves = {
        {{"OVSmartContrastEffect_Midtones", 60}},
        {{"OVTonalContrastGlobalEffect_Midtones", 60}},
        {{"OVTonalContrastGlobalEffect_MidtonesM", 60}},
        {{"OVDetailsEffect_Overall_Small_Detail", 70}},
        {{"OVSharpenEffect_Amount", 100}, {"OVSharpenEffect_Radius", 100}},
        {{"OVVignetteEffect_Amount", -60}},
    };
    for (const auto& move : moves) {
        SCOPED_TRACE(move.front().first);
        for (const auto& [identifier, value] : move) {
            ASSERT_NE(find(identifier), nullptr);
            find(identifier)->setValue(value);
        }
        const OVImageRef out = exported();
        ASSERT_NE(out, nullptr);
        EXPECT_TRUE(allFinite(out));
        EXPECT_GT(meanDifference(out, untouched), 2e-3);
        for (const auto& [identifier, value] : move) find(identifier)->setValue(find(identifier)->defaultValue());
    }

    // Everything at once, then the preview of the whole picture at its own size through the cached path.
    for (const auto& move : moves)
        for (const auto& [identifier, value] : move) find(identifier)->setValue(value);
    const OVImageRef all = exported();
    ASSERT_NE(all, nullptr);
    EXPECT_TRUE(allFinite(all));
    controller->setProcessRect(OVRect(0, 0, W, H), OVSize{W, H});
    OVImageRef preview;
    runSynchronouslyOnImageProcessingQueue([&] { controller->getOutputImage(&preview, nullptr); });
    OVMainQueue::runUntilIdle();
    ASSERT_NE(preview, nullptr);
    EXPECT_LT(maxLaneDifference(preview, all, 1, 3), 1e-5f);
    OVLogSetQuiet(false);
}

}  // namespace
