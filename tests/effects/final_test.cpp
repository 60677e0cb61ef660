// The opacity effect: mask weights and opacity, the switched-off group, crops of the picture, the pending gradient,
// crops larger than the picture and mask lookups at the edges.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "effect_fixtures.h"
#include "effects/Final.h"
#include "engine/OVMask.h"
#include "support/assertion_death.h"

namespace {

using namespace ov;
using namespace effecttest;

// The layer's input is the base (0.2 in every lane); the layer's result is the input of the effect.
struct Opacity : ::testing::Test {
    void SetUp() override {
        OVRegisterEffectsCatalogue();
        group = OVGroup::groupWithClassName("OVFinalGroup");
        effect = std::dynamic_pointer_cast<OVFinalEffect>(group->effects()[0]);
    }
    // A picture of w x h with the mask bytes given row by row (rows from the top).
    void picture(int w, int h, const std::vector<uint8_t>& maskBytes, float result = 0.8f) {
        base = makeImage(w, h, [](int, int, int) { return 0.2f; });
        input = makeImage(w, h, [=](int x, int, int c) { return c == 1 && x == 0 ? 1.4f : result; });
        pre = wholePicture(base);
        mask = OVMask::initWithSize(OVSize{double(w), double(h)});
        ASSERT_TRUE(mask->setArchivedData(maskBytes));
        pre->setMask(mask);
    }
    OVImageRef run(float amount, bool thumbnail = false) {
        effect->parameters()[0]->setValue(amount);
        OVImageRef out = makeScratch(input);
        effect->processImage(input, out, thumbnail ? input : nullptr, pre.get());
        return out;
    }
    OVGroupPtr group;
    std::shared_ptr<OVFinalEffect> effect;
    OVImageRef base, input;
    std::unique_ptr<OVPreprocessor> pre;
    OVMaskRef mask;
};

TEST_F(Opacity, MaskByteAndOpacityWeighTheLayerResult) {
    struct Row {
        float amount;
        bool enabled;
        uint8_t byte;
        float weight;
    };
    const Row rows[] = {
        {100, true, 255, 1.0f},  // a fully painted mask at 100 shows the layer's result alone
        {0, true, 255, 0.0f},  // opacity 0: the layer's input, whatever the mask
        {0, false, 255, 1.0f},  // switched off: full strength, the mask still limits the layer
        {0, false, 0, 0.0f},    {100, true, 0, 0.0f}, {50, true, 255, 0.5f}, {100, true, 51, 0.2f},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.amount) + (r.enabled ? " on " : " off ") + std::to_string(r.byte));
        picture(5, 3, std::vector<uint8_t>(15, r.byte));
        group->setEnabled(r.enabled);
        const OVImageRef out = run(r.amount);
        EXPECT_NEAR(at(out, 2, 1, 2), 0.2f + 0.6f * r.weight, 1e-6);
        EXPECT_NEAR(at(out, 2, 1, 0), 0.2f + 0.6f * r.weight, 1e-6);  // A blends too
        EXPECT_LE(at(out, 0, 1, 1), 1.0f);  // clamped
        if (r.weight == 0.0f) {
            EXPECT_TRUE(samePixels(out, base));
        }
        // Byte 255 weighs exactly the opacity.
        EXPECT_EQ(effect->charToFloat()[255], r.enabled ? r.amount * 0.01f : 1.0f);
    }
}

// Every lane of every pixel is base + (input - base) w clamped to 0..1, as written out here: values outside 0..1
// on both sides, a NaN (which passes), and a mask of every byte.
TEST_F(Opacity, EveryLaneIsTheClampedMixOfItsPixel) {
    const int w = 37, h = 7;
    std::vector<uint8_t> bytes(size_t(w * h));
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 37 % 256);
    picture(w, h, bytes);
    base = makeImage(w, h, [](int x, int y, int c) { return float((x * 3 + y * 5 + c) % 17) / 8.0f - 0.5f; });
    input = makeImage(w, h, [](int x, int y, int c) {
        return x == 3 && y == 2 && c == 1 ? std::nanf("") : float((x * 7 + y + c * 3) % 13) / 6.0f - 0.6f;
    });
    pre = wholePicture(base);
    pre->setMask(mask);
    const OVImageRef out = run(70);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c) {
                const float b = at(base, x, y, c), weight = float(bytes[size_t(y * w + x)]) / 255.0f * 0.7f;
                const float v = b + (at(input, x, y, c) - b) * weight;
                const float want = v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
                if (std::isnan(want)) EXPECT_TRUE(std::isnan(at(out, x, y, c)));
                else ASSERT_EQ(at(out, x, y, c), want) << x << "," << y << " lane " << c;
            }
}

// A crop of the picture reads the mask where the crop lies; the crop's origin is at the bottom left.
TEST_F(Opacity, CropReadsTheMaskAtItsPlaceInThePicture) {
    // Picture 8 x 6 with a mask of quadrants: top-left 0, top-right 60, bottom-left 120, bottom-right 255.
    std::vector<uint8_t> bytes(48);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) bytes[size_t(y * 8 + x)] = uint8_t(y < 3 ? (x < 4 ? 0 : 60) : (x < 4 ? 120 : 255));
    mask = OVMask::initWithSize(OVSize{8, 6});
    ASSERT_TRUE(mask->setArchivedData(bytes));
    struct Row {
        OVRect crop;
        uint8_t byte;
    };
    const Row rows[] = {
        {OVRect(4, 0, 4, 3), 255}, {OVRect(0, 0, 4, 3), 120}, {OVRect(4, 3, 4, 3), 60}, {OVRect(0, 3, 4, 3), 0}};
    for (const Row& r : rows) {
        SCOPED_TRACE(int(r.byte));
        // The cut preview of the crop, scaled down to 2 x 2.
        base = makeImage(2, 2, [](int, int, int) { return 0.2f; });
        input = makeImage(2, 2, [](int, int, int) { return 0.8f; });
        pre = makePreprocessor(base, OVSize{8, 6}, r.crop);
        pre->setMask(mask);
        const OVImageRef out = run(100);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x)
                EXPECT_NEAR(at(out, x, y, 1), 0.2f + 0.6f * r.byte / 255.0f, 1e-6) << x << "," << y;
    }
}

TEST_F(Opacity, PendingGradientShowsOnlyInInteractiveRenders) {
    picture(40, 30, std::vector<uint8_t>(1200, 0));
    mask->generateGradientAtRelativePoint(OVPoint{0.5, 0.5}, 0.0, 0.5, 1.0);
    ASSERT_NE(mask->data(), mask->nonGradientData());
    const OVImageRef exported = run(100, false);
    EXPECT_TRUE(samePixels(exported, base));
    const OVImageRef preview = run(100, true);
    EXPECT_FALSE(samePixels(preview, base));
    for (int y = 0; y < 30; ++y)
        for (int x = 1; x < 40; ++x)
            ASSERT_NEAR(at(preview, x, y, 2), 0.2f + 0.6f * mask->data()[y * 40 + x] / 255.0f, 1e-6);
    mask->discardGradient();
}

TEST_F(Opacity, CropWiderThanThePictureIsReportedAndClamped) {
    picture(6, 4, std::vector<uint8_t>(24, 255));
    pre = makePreprocessor(base, OVSize{6, 4}, OVRect(0, 0, 7, 4));
    pre->setMask(mask);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const OVImageRef out = run(100);
    const std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_NE(logged.find("!!! cropWidth > originalWidth: 7 > 6\n"), std::string::npos) << logged;
    for (int y = 0; y < 4; ++y)
        for (int x = 1; x < 6; ++x) EXPECT_NEAR(at(out, x, y, 3), 0.8f, 1e-6);
}

TEST_F(Opacity, CropReachingPastThePictureReadsTheEdgeOfTheMask) {
    // The last mask column is 255, the rest 0; a crop shifted past the right edge must not read beyond the plane.
    std::vector<uint8_t> bytes(6 * 4, 0);
    for (int y = 0; y < 4; ++y) bytes[size_t(y * 6 + 5)] = 255;
    picture(6, 4, bytes);
    pre = makePreprocessor(base, OVSize{6, 4}, OVRect(3, 2, 6, 4));
    pre->setMask(mask);
    const OVImageRef out = run(100);
    EXPECT_NEAR(at(out, 5, 0, 2), 0.8f, 1e-6);
    EXPECT_NEAR(at(out, 1, 3, 2), 0.2f, 1e-6);
}

TEST_F(Opacity, MissingMaskIsAProgrammingError) {
    OV_SKIP_WITHOUT_ASSERTIONS();
    picture(3, 3, std::vector<uint8_t>(9, 255));
    pre->setMask(nullptr);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(run(100), "NULL != maskData");
}

}  // namespace
