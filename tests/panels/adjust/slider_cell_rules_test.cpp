// A parameter row's slider reports turned into values, undo steps, the modifying flag and the active preset.
#include <gtest/gtest.h>

#include "panels/adjust/OVSliderCellRules.h"
#include "panels/right_panel_fixtures.h"

namespace {

using namespace rightpaneltest;

class SliderCellRules : public PanelFixture {
protected:
    // Runs one gesture (a list of (value, state) reports) as the event loop would: each report its own turn,
    // the by-event undo group of the whole gesture closed once at its end.
    void gesture(const OVParameterPtr& p, std::initializer_list<std::pair<double, int>> reports) {
        step([&] {
            for (auto [value, state] : reports)
                OVApplyParameterSliderReport(*p, value, state, p, [&] { coordinator_->activatePreset(nullptr); });
        });
    }
    size_t undoSteps() {
        size_t n = 0;
        while (undo_->canUndo()) {
            undo_->undo();
            ++n;
        }
        return n;
    }
    OVPresetPtr activeSomePreset() {
        OVPresetPtr preset = OVPreset::initWithPath((root_ / "P").string());
        OVPresetParameters p = exposureParameters(10);
        preset->setParameters(&p);
        step([&] { coordinator_->activatePreset(preset); });
        undo_->removeAllActions();
        return preset;
    }
};

TEST_F(SliderCellRules, PressAndReleaseWithoutMovingTogglesModifyingAndRecordsNothing) {
    OVParameterPtr exposure = parameterOf(layer(), "OVExposureEffect_Exposure");
    std::vector<bool> modifying;
    exposure->addObserver("modifying", [&](const OVObservedChange&) { modifying.push_back(exposure->modifying()); });
    gesture(exposure, {{0, OVSliderStatePressed}, {0, OVSliderStateReleased}});
    EXPECT_EQ(modifying, (std::vector<bool>{true, false}));
    EXPECT_FALSE(undo_->canUndo());
    EXPECT_EQ(exposure->value(), 0);
}

TEST_F(SliderCellRules, OneDragIsOneUndoStepBackToTheValueBeforeIt) {
    OVParameterPtr exposure = parameterOf(layer(), "OVExposureEffect_Exposure");
    exposure->setValue(5);
    gesture(exposure, {{5, OVSliderStatePressed},
                       {12, OVSliderStateFirstChange},
                       {20, OVSliderStateChanging},
                       {33.5, OVSliderStateChanging},
                       {33.5, OVSliderStateReleased}});
    EXPECT_FLOAT_EQ(exposure->value(), 33.5f);
    EXPECT_FALSE(exposure->modifying());
    EXPECT_EQ(undoSteps(), 1u);
    EXPECT_FLOAT_EQ(exposure->value(), 5.0f);
}

TEST_F(SliderCellRules, WhoClearsTheActivePreset) {
    // Presetable parameters clear the preset on the first change; white balance and opacity never do; values
    // equal to the parameter's change nothing.
    struct Case {
        const char* identifier;
        double delta;
        bool clears;
    } cases[] = {
        {"OVExposureEffect_Exposure", 20, true},
        {"OVFinalEffect_amount", -40, false},
        {"OVExposureEffect_Exposure", 0, false},  // the value it already has
    };
    for (const Case& c : cases) {
        OVPresetPtr preset = activeSomePreset();
        ASSERT_EQ(coordinator_->activePreset(), preset);
        OVParameterPtr p = parameterOf(layer(), c.identifier);
        ASSERT_TRUE(p) << c.identifier;
        const double start = p->value();
        const double to = start + c.delta;
        gesture(p, {{start, OVSliderStatePressed}, {to, OVSliderStateFirstChange}, {to, OVSliderStateReleased}});
        EXPECT_EQ(coordinator_->activePreset() == nullptr, c.clears) << c.identifier;
        step([&] { coordinator_->activatePreset(nullptr); });
        p->setValue(float(start));
        undo_->removeAllActions();
    }
    // The white-balance group's parameters keep the preset as well.
    OVGroupPtr wb = groupOf(layer(), "OVWhiteBalanceGroup");
    ASSERT_TRUE(wb && !wb->parameters().empty());
    OVPresetPtr preset = activeSomePreset();
    OVParameterPtr temperature = wb->parameters().front();
    gesture(temperature, {{temperature->value(), OVSliderStatePressed},
                          {temperature->value() + 3, OVSliderStateFirstChange},
                          {temperature->value() + 3, OVSliderStateReleased}});
    EXPECT_EQ(coordinator_->activePreset(), preset);
}

TEST_F(SliderCellRules, ClicksKeysAndTypedValuesAreOneStepEach) {
    OVParameterPtr exposure = parameterOf(layer(), "OVExposureEffect_Exposure");
    gesture(exposure, {{40, OVSliderStateFirstChange}, {40, OVSliderStateReleased}});  // a body click
    gesture(exposure,
            {{45, OVSliderStateFirstChange}, {50, OVSliderStateChanging}, {50, OVSliderStateReleased}});  // a key held
    gesture(exposure, {{-12, OVSliderStateFirstChange}});  // a typed value
    EXPECT_FLOAT_EQ(exposure->value(), -12.0f);
    EXPECT_EQ(undoSteps(), 3u);
    EXPECT_FLOAT_EQ(exposure->value(), 0.0f);
}

}  // namespace
