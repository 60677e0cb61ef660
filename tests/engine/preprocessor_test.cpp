// Preprocessor: the cache of pre-adjusted inputs and its keys, the scratch-image pool, and resets.
#include <gtest/gtest.h>

#include "engine/OVMask.h"
#include "engine/OVPreprocessor.h"
#include "engine_fixtures.h"

using namespace ov;
using namespace enginetest;

namespace {

// A neutral record changed in its temperature and two multipliers, so that the gamma correction
// step develops the input. With the unchanged neutral record the pixels stay as they are.
CamData rawRecord() {
    CamData cam = OVNeutralCamData();
    cam.default_temperature = 5000.0f;
    cam.pre_mul[0] = 2.0f;
    cam.pre_mul[2] = 1.4f;
    return cam;
}

OVRect whole(const OVImageRef& img) { return OVRect(0, 0, double(img->imageWidth()), double(img->imageHeight())); }
OVSize sizeOf(const OVImageRef& img) { return OVSize{double(img->imageWidth()), double(img->imageHeight())}; }

TEST(PreprocessorTest, GammaCorrectionIsDevelopedOncePerInput) {
    auto input = makeRamp(6, 4);
    input->setCamData(rawRecord());
    OVPreprocessor pre;
    pre.setImage(input, sizeOf(input), whole(input), rawRecord());
    // The first request does the work and stores the result; the identical pointer on the next
    // request shows that it came from the cache.
    OVImageRef first = pre.imageByApplyingEffect(OVPreprocessorGammaCorrection);
    ASSERT_TRUE(first);
    EXPECT_NE(first, input);
    EXPECT_FALSE(samePixels(first, input));
    EXPECT_EQ(pre.imageByApplyingEffect(OVPreprocessorGammaCorrection), first);
    // The develop at the camera's white balance.
    auto expected = input->copy();
    OVEVWBFilter filter;
    // The filter works in place on a copy, with the 5000 from rawRecord() as temperature, so the
    // input stays available for comparison.
    filter.filterRawImage(expected, expected, 5000.0f, 1.0f, 1.0f);
    EXPECT_TRUE(samePixels(first, expected));

    // Setting an image empties the cache even if it is the same image: the result is a new object
    // with equal pixels.
    pre.setImage(input, sizeOf(input), whole(input), rawRecord());
    OVImageRef second = pre.imageByApplyingEffect(OVPreprocessorGammaCorrection);
    EXPECT_NE(second, first);
    EXPECT_TRUE(samePixels(second, first));
}

TEST(PreprocessorTest, CacheKeysKeepNameAndValuesApart) {
    auto input = makeRamp(4, 4);
    OVPreprocessor pre;
    pre.setImage(input, sizeOf(input), whole(input), rawRecord());
    OVImageRef a = pre.imageByApplyingEffect(OVPreprocessorGammaCorrection, {1, 20.5});
    // Joined without a separator, {1, 20.5} and {12, 0.5} would both read "120.5" and share one
    // cache entry.
    OVImageRef b = pre.imageByApplyingEffect(OVPreprocessorGammaCorrection, {12, 0.5});
    OVImageRef c = pre.imageByApplyingEffect(OVPreprocessorGammaCorrection, {1, 2.5});
    EXPECT_NE(a, b);
    EXPECT_NE(a, c);
    // The first entry must survive the two added after it.
    EXPECT_EQ(pre.imageByApplyingEffect(OVPreprocessorGammaCorrection, {1, 20.5}), a);
}

TEST(PreprocessorTest, OrdinaryInputsGetTheirOwnPixels) {
    auto input = makeRamp(5, 3);
    OVPreprocessor pre;
    pre.setImage(input, sizeOf(input), whole(input), OVNeutralCamData());
    // With a neutral record the name makes no difference, not even an unknown one: the result has
    // the input's pixels.
    for (const char* name : {OVPreprocessorGammaCorrection, OVPreprocessorBlur, "Anything"}) {
        SCOPED_TRACE(name);
        OVImageRef r = pre.imageByApplyingEffect(name);
        ASSERT_TRUE(r);
        EXPECT_TRUE(samePixels(r, input));
    }
    OVImageRef copy = pre.applyEffect(OVPreprocessorGammaCorrection);
    // A separate object, so that writing to the result cannot alter the input.
    EXPECT_NE(copy, input);
    EXPECT_TRUE(samePixels(copy, input));
}

TEST(PreprocessorTest, ScratchPoolKeepsOnlyImagesOfTheInputsSize) {
    auto input = makeRamp(6, 4);
    OVPreprocessor pre;
    EXPECT_FALSE(pre.makeDummyImage());  // no input
    pre.setImage(input, sizeOf(input), whole(input), OVNeutralCamData());
    OVImageRef scratch = pre.makeDummyImage();
    ASSERT_TRUE(scratch && scratch->data());
    EXPECT_NE(scratch, input);
    // Scratch images are there to be written to, so they must not share the input's buffer.
    EXPECT_NE(scratch->data(), input->data());
    EXPECT_EQ(scratch->imageWidth(), 6u);

    pre.freeDummyImage(makeRamp(3, 4));  // another size: dropped
    EXPECT_EQ(pre.pooledImageCount(), 0u);
    pre.freeDummyImage(scratch);
    EXPECT_EQ(pre.pooledImageCount(), 1u);
    // Taking the image out also removes it from the pool. The null handed in next adds nothing,
    // which leaves the count at 0.
    EXPECT_EQ(pre.makeDummyImage(), scratch);
    pre.freeDummyImage(nullptr);
    EXPECT_EQ(pre.pooledImageCount(), 0u);
}

TEST(PreprocessorTest, ResetForgetsTheInputButKeepsRecordAndMask) {
    auto input = makeRamp(6, 4);
    auto mask = OVMask::initWithSize(OVSize{6, 4});
    OVPreprocessor pre;
    pre.setMask(mask);
    // Size and crop differ from their empty defaults, so the reset can be seen.
    pre.setImage(input, OVSize{60, 40}, OVRect(1, 2, 6, 4), rawRecord());
    // Puts one image into the pool. After the reset makeDummyImage() must still return null, since
    // there is no input whose size it could match.
    pre.freeDummyImage(pre.makeDummyImage());
    pre.resetCache();
    EXPECT_FALSE(pre.image());
    EXPECT_EQ(pre.cropRect(), OVRect());
    EXPECT_EQ(pre.originalSize(), OVSize{});
    EXPECT_TRUE(OVCamDataEqual(pre.camData(), rawRecord()));
    EXPECT_EQ(pre.mask(), mask);
    EXPECT_FALSE(pre.makeDummyImage());
    EXPECT_FALSE(pre.imageByApplyingEffect(OVPreprocessorGammaCorrection));
}

}  // namespace
