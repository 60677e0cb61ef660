// The white-balance effect and its group: slider maps, the two filter paths, the camera-record switch between the
// relative and kelvin scales, and the conversion of copied settings.
#include <gtest/gtest.h>

#include <cmath>

#include "effect_fixtures.h"
#include "effects/WhiteBalance.h"
#include "engine/OVEVWBFilter.h"
#include "filters/colortemp.h"

namespace {

using namespace ov;
using namespace effecttest;

struct WhiteBalance : ::testing::Test {
    void SetUp() override {
        OVRegisterEffectsCatalogue();
        group = std::make_shared<OVWhiteBalanceGroup>();
        effect = std::dynamic_pointer_cast<OVWhiteBalanceEffect>(group->effects()[0]);
        temperature = effect->parameters()[0];
        tint = effect->parameters()[1];
    }
    std::shared_ptr<OVWhiteBalanceGroup> group;
    std::shared_ptr<OVWhiteBalanceEffect> effect;
    OVParameterPtr temperature, tint;
};

TEST(WhiteBalanceMaps, KelvinGreenAndCameraTint) {
    const float sliders[] = {-100, 0, 100, -50, 50};
    const float kelvin[] = {2000, 6500, 20000, 4250, 13250};
    const float green[] = {2.5f, 1.0f, 0.2f, 1.75f, 0.6f};
    for (int i = 0; i < 5; ++i) {
        EXPECT_FLOAT_EQ(OVKelvinForRelativeTemperature(sliders[i]), kelvin[i]) << sliders[i];
        EXPECT_FLOAT_EQ(OVGreenForTint(sliders[i]), green[i]) << sliders[i];
    }
    EXPECT_EQ(OVTintForCameraGreen(0.2f), 100.0f);
    EXPECT_EQ(OVTintForCameraGreen(1.0f), 0.0f);
    EXPECT_EQ(OVTintForCameraGreen(2.5f), -100.0f);
}

TEST_F(WhiteBalance, OrdinaryImagesAreShiftedAtTheMappedKelvinAndGreen) {
    const OVImageRef in = makeRandom(19, 7, 2);
    auto pre = wholePicture(in);
    struct Row {
        float temperature, tint, kelvin, green;
    };
    const Row rows[] = {{-100, 0, 2000, 1.0f},
                        {100, 0, 20000, 1.0f},
                        {0, -100, 6500, 2.5f},
                        {0, 100, 6500, 0.2f},
                        {30, -40, OVKelvinForRelativeTemperature(30), OVGreenForTint(-40)}};
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.temperature) + "/" + std::to_string(r.tint));
        temperature->setValue(r.temperature);
        tint->setValue(r.tint);
        OVImageRef out = makeScratch(in), expected = makeScratch(in);
        effect->processImage(in, out, nullptr, pre.get());
        // The filter receives the mapped kelvin and green (the maps' single-precision results).
        const float kelvin = OVKelvinForRelativeTemperature(r.temperature), green = OVGreenForTint(r.tint);
        EXPECT_FLOAT_EQ(kelvin, r.kelvin);
        EXPECT_FLOAT_EQ(green, r.green);
        NWFX_ColorTemperatureF(expected->data(), in->data(), 19, 7, kelvin, green);
        EXPECT_TRUE(samePixels(out, expected));
    }
    // At the neutral point the filter writes nothing, so a scratch output must still get the input.
    temperature->setValue(0);
    tint->setValue(0);
    OVImageRef out = makeScratch(in);
    effect->processImage(in, out, nullptr, pre.get());
    EXPECT_TRUE(samePixels(out, in));
    EXPECT_TRUE(effect->bypassOnDefaultParametersForCamData(OVNeutralCamData()));
}

TEST_F(WhiteBalance, RawRecordSwitchesToTheKelvinScaleOnce) {
    effect->prepareForCamData(rawRecord(5200, 1.0f));
    EXPECT_EQ(temperature->minValue(), 2000.0f);
    EXPECT_EQ(temperature->maxValue(), 20000.0f);
    EXPECT_EQ(temperature->value(), 5200.0f);
    EXPECT_EQ(temperature->defaultValue(), 5200.0f);
    EXPECT_EQ(tint->value(), 0.0f);
    EXPECT_EQ(tint->defaultValue(), 0.0f);
    EXPECT_EQ(tint->minValue(), -100.0f);
    EXPECT_FALSE(effect->bypassOnDefaultParametersForCamData(rawRecord(5200, 1.0f)));

    // The same record again leaves what the user set.
    temperature->setValue(4100);
    tint->setValue(12);
    effect->prepareForCamData(rawRecord(5200, 1.0f));
    EXPECT_EQ(temperature->value(), 4100.0f);
    EXPECT_EQ(tint->value(), 12.0f);

    // Another camera: its green gives the tint.
    effect->prepareForCamData(rawRecord(3300, 2.5f));
    EXPECT_EQ(temperature->value(), 3300.0f);
    EXPECT_EQ(tint->value(), -100.0f);
    EXPECT_EQ(tint->defaultValue(), -100.0f);

    // Back to an ordinary image: relative scale, both at 0.
    effect->prepareForCamData(OVNeutralCamData());
    EXPECT_EQ(temperature->minValue(), -100.0f);
    EXPECT_EQ(temperature->maxValue(), 100.0f);
    EXPECT_EQ(temperature->value(), 0.0f);
    EXPECT_EQ(temperature->defaultValue(), 0.0f);
    EXPECT_EQ(tint->value(), 0.0f);
    EXPECT_EQ(tint->defaultValue(), 0.0f);
}

// Copied and reopened layers start with a zeroed record and are then given the neutral one: the user's tint on
// an ordinary image survives that.
TEST_F(WhiteBalance, NeutralRecordKeepsTheTintOfARelativeScaleLayer) {
    temperature->setValue(25);
    tint->setValue(-30);
    effect->prepareForCamData(OVNeutralCamData());
    EXPECT_EQ(temperature->value(), 25.0f);
    EXPECT_EQ(tint->value(), -30.0f);
}

TEST_F(WhiteBalance, RawSourceIsDevelopedEvenWithTheGroupOff) {
    const CamData raw = rawRecord(5200, 1.0f);
    const OVImageRef in = makeRandom(11, 6, 8);
    in->setCamData(raw);
    auto pre = wholePicture(in, raw);
    effect->prepareForCamData(raw);
    temperature->setValue(3000);
    tint->setValue(40);

    OVImageRef on = makeScratch(in), expectedOn = makeScratch(in);
    effect->processImage(in, on, nullptr, pre.get());
    OVEVWBFilter().filterRawImage(in, expectedOn, 3000, OVGreenForTint(40), 1.0f);
    EXPECT_TRUE(samePixels(on, expectedOn));
    EXPECT_FALSE(OVCamDataIsRaw(on->camData()));

    // Switched off: the camera's own white balance (the defaults).
    group->setEnabled(false);
    OVImageRef off = makeScratch(in), expectedOff = makeScratch(in);
    effect->processImage(in, off, nullptr, pre.get());
    OVEVWBFilter().filterRawImage(in, expectedOff, 5200, 1.0f, 1.0f);
    EXPECT_TRUE(samePixels(off, expectedOff));
    EXPECT_FALSE(samePixels(off, on));
    EXPECT_FALSE(OVCamDataIsRaw(off->camData()));
    EXPECT_TRUE(group->needsProcessingForData(raw));
}

TEST_F(WhiteBalance, TemperatureBetweenTheScales) {
    // An ordinary layer at +50 stores 13250 K; at -50, 4250 K.
    temperature->setValue(50);
    OVParameterPtr stored = effect->getRealTemperatureParameter();
    EXPECT_NE(stored, temperature);
    EXPECT_EQ(stored->value(), 13250.0f);
    EXPECT_EQ(stored->defaultValue(), 6500.0f);
    EXPECT_EQ(stored->minValue(), 2000.0f);
    EXPECT_EQ(stored->identifier(), temperature->identifier());
    EXPECT_EQ(temperature->value(), 50.0f);

    // Pasting 3000 K of a camera whose default was 5200 K onto an ordinary layer.
    struct Row {
        float kelvin, pivot, expected;
    };
    const Row rows[] = {
        {3000, 5200, -68.75f},
        {5200, 5200, 0},
        {11000, 5200, (5800.0f / 14800.0f) * 100},
        {2000, 6500, -100},
        // A pivot on a bound leaves no range on that side: the slider's default.
        {1500, 2000, 0},
        {20000, 20000, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.kelvin) + " about " + std::to_string(r.pivot));
        OVParameterPtr p = temperature->copy();
        p->setMinValue(2000);
        p->setMaxValue(20000);
        p->setDefaultValue(r.pivot);
        p->setValue(r.kelvin);
        effect->applyRealTemperatureParameter(p);
        EXPECT_NEAR(temperature->value(), r.expected, 1e-4);
    }

    // A RAW layer takes the kelvin value as it stands, and hands out its own parameter.
    effect->prepareForCamData(rawRecord(5200, 1.0f));
    OVParameterPtr p = effect->getRealTemperatureParameter();
    EXPECT_EQ(p, temperature);
    OVParameterPtr k = p->copy();
    k->setValue(7100);
    effect->applyRealTemperatureParameter(k);
    EXPECT_EQ(temperature->value(), 7100.0f);
}

TEST_F(WhiteBalance, TintKeepsItsPositionBetweenDefaultAndBound) {
    effect->prepareForCamData(rawRecord(5200, 1.8f));  // own tint default (1.8 - 1) x -66.67 = -53.33
    const float ownDefault = tint->defaultValue();
    ASSERT_NEAR(ownDefault, -53.333332f, 1e-4);
    struct Row {
        float value, lo, hi, def, expected;
    };
    const Row rows[] = {
        {50, -100, 100, 20, ownDefault + (100 - ownDefault) * 0.375f},  // (50 - 20) / (100 - 20)
        {-40, -100, 100, 20, -100 + (ownDefault + 100) * 0.5f},  // (-40 + 100) / (20 + 100)
        {20, -100, 100, 20, ownDefault},
        // The stored default on the bound on its value's side: no fraction, the own default.
        {100, -100, 100, 100, ownDefault},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.value);
        OVParameterPtr p = tint->copy();
        p->setMinValue(r.lo);
        p->setMaxValue(r.hi);
        p->setDefaultValue(r.def);
        p->setValue(r.value);
        effect->applyRealTintParameter(p);
        EXPECT_NEAR(tint->value(), r.expected, 1e-4);
        EXPECT_TRUE(std::isfinite(tint->value()));
    }
    OVParameterPtr copy = effect->getRealTintParameter();
    EXPECT_NE(copy, tint);
    EXPECT_EQ(copy->value(), tint->value());
    EXPECT_EQ(copy->defaultValue(), ownDefault);
}

TEST_F(WhiteBalance, GroupPresetHooksConvertByPosition) {
    temperature->setValue(-50);
    tint->setValue(10);
    const auto& params = group->parameters();
    EXPECT_EQ(group->presetParameterWithParameter(params[0])->value(), 4250.0f);
    OVParameterPtr storedTint = group->presetParameterWithParameter(params[1]);
    EXPECT_NE(storedTint, tint);
    EXPECT_EQ(storedTint->value(), 10.0f);

    // A RAW layer receives them: the kelvin value relative to the stored pivot 6500, the tint relative too.
    auto raw = std::make_shared<OVWhiteBalanceGroup>();
    auto rawEffect = std::dynamic_pointer_cast<OVWhiteBalanceEffect>(raw->effects()[0]);
    rawEffect->prepareForCamData(rawRecord(5200, 1.0f));
    OVParameterPtr storedTemperature = group->presetParameterWithParameter(params[0]);
    raw->applyPresetParameter(storedTemperature, raw->parameters()[0]);
    raw->applyPresetParameter(storedTint, raw->parameters()[1]);
    EXPECT_EQ(raw->parameters()[0]->value(), 4250.0f);  // already on the kelvin scale: taken as it stands
    EXPECT_NEAR(raw->parameters()[1]->value(), 10.0f, 1e-5);
    // And back: the ordinary layer gets 4250 K about the RAW layer's 5200 K.
    group->applyPresetParameter(raw->presetParameterWithParameter(raw->parameters()[0]), params[0]);
    EXPECT_NEAR(temperature->value(), (4250.0f - 2000.0f) / (5200.0f - 2000.0f) * 100 - 100, 1e-4);
}

}  // namespace
