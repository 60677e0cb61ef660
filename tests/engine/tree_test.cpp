// Adjustment tree: parameter lists, the value and modifying paths, parameter states, changed values, when a group
// must run, undoable group switches, resets, preset hooks and copies.
#include <gtest/gtest.h>

#include <limits>

#include "engine_fixtures.h"
#include "foundation/OVUndoManager.h"
#include "support/assertion_death.h"

using namespace ov;
using namespace enginetest;

namespace {

// A layer stand-in that records what its groups report.
struct RecordingLayer : OVObject, OVGroupDelegate {
    // Every group parented to this layer gets the same manager from undoManager(), so a switch or
    // reset made through a group can be checked here with canUndo().
    std::shared_ptr<OVUndoManager> undo = std::make_shared<OVUndoManager>();
    // Kept in order of arrival, with the effect's index inside its group, so a test can check both
    // how many reports came and which effect each one names.
    std::vector<std::pair<OVGroup*, int64_t>> changes;
    std::vector<std::pair<OVGroup*, bool>> toggles;
    // Only the effect is stored; the group passed along with it is dropped.
    std::vector<OVEffect*> modifying;
    void groupDidToggleEnabled(OVGroup* g, bool on) override { toggles.emplace_back(g, on); }
    void groupDidChangeEffectAtIndex(OVGroup* g, int64_t index) override { changes.emplace_back(g, index); }
    void groupEffectDidChangeModifyingState(OVGroup*, OVEffect* e) override { modifying.push_back(e); }
    void childDidChangeState(OVChild*) override {}
    void childDidToggleModifying(OVChild*) override {}
    std::shared_ptr<OVUndoManager> undoManager() const override { return undo; }
};

// Its second slider only matters while the first is off its default.
class HookedEffect : public OVEffectClass<HookedEffect> {
public:
    static constexpr const char* kClassName = "HookedEffect";
    static constexpr OVParameterSpec kParameters[] = {
        OVParameterSpec::slider("main", "Main", 0, 100, 0),
        OVParameterSpec::slider("radius", "Radius", 0, 10, 5),
    };
    // A caller may pass no flag, and the hook then returns before writing to it. For the second
    // slider the flag follows the first: with main at 0, moving radius from 5 to 7 clears it, and
    // with main at 50 the same move sets it. A change of main sets it whatever the value.
    void parameterChanged(OVParameter* p, bool* notify) override {
        if (!notify) return;
        if (p == parameters()[1].get()) *notify = parameters()[0]->value() != parameters()[0]->defaultValue();
        else *notify = true;
    }
};

// Refuses to be skipped at its defaults, like the opacity effect.
class StubbornEffect : public OVEffectClass<StubbornEffect> {
public:
    static constexpr const char* kClassName = "StubbornEffect";
    static constexpr OVParameterSpec kParameters[] = {OVParameterSpec::slider("level", "Level", 0, 1, 0)};
    // Returning false holds whatever the data passed in, so a group with this effect counts as
    // having work even when every slider is at its default.
    bool bypassOnDefaultParametersForCamData(const CamData&) override { return false; }
};

// Both sliders use the key "a" under different labels, so it is the key alone that repeats.
class DuplicateIdEffect : public OVEffectClass<DuplicateIdEffect> {
public:
    static constexpr const char* kClassName = "DuplicateIdEffect";
    static constexpr OVParameterSpec kParameters[] = {
        OVParameterSpec::slider("a", "A", 0, 1, 0),
        OVParameterSpec::separator("First"),
        OVParameterSpec::separator("Second", true),
        OVParameterSpec::slider("a", "Again", 0, 1, 0),
    };
};

// The first slider replaces the usual identifier, made of class name and key, with a bare one. The
// tab entry is what makes hasTabs() true for a group holding this effect.
class SaturationLikeEffect : public OVEffectClass<SaturationLikeEffect> {
public:
    static constexpr const char* kClassName = "SaturationLikeEffect";
    static constexpr OVParameterSpec kParameters[] = {
        OVParameterSpec::slider("Saturation", "Saturation", -100, 100, 0).withIdentifier("Saturation"),
        OVParameterSpec::tab("Advanced"),
        OVParameterSpec::slider("amount", "Amount", 0, 100, 100),
    };
};

class HookGroup : public OVGroupClass<HookGroup> {
public:
    static constexpr const char* kClassName = "HookGroup";
    static constexpr const char* kLabelKey = "Hook";
    // The order is relied on: the fixture takes index 0 as scale and index 1 as hooked, and the
    // change reports carry these indexes.
    std::vector<OVEffectPtr> defaultEffects() const override {
        return OVMakeEffects<TestScaleEffect, HookedEffect, SaturationLikeEffect>();
    }
};

class StubbornGroup : public OVGroupClass<StubbornGroup> {
public:
    static constexpr const char* kClassName = "StubbornGroup";
    static constexpr const char* kLabelKey = "Stubborn";
    std::vector<OVEffectPtr> defaultEffects() const override {
        return OVMakeEffects<TestScaleEffect, StubbornEffect>();
    }
};

// One parameter whose identifier the test chooses.
class IdParamEffect : public OVEffectClass<IdParamEffect> {
public:
    static constexpr const char* kClassName = "IdParamEffect";
    static constexpr OVParameterSpec kParameters[] = {OVParameterSpec::slider("x", "X", 0, 100, 100)};
    // Read when the parameter list is built, so it has to be set before the first call of
    // parameters().
    std::string id;
    // Takes the place of the table above, keeping its range of 0 to 100 and its default of 100,
    // because a constexpr table cannot hold an identifier picked at run time.
    std::vector<OVParameterPtr> defaultParameters() override {
        return {OVParameter::parameterWithName("X", 0, 100, 100, id)};
    }
};

class IdParamGroup : public OVGroupClass<IdParamGroup> {
public:
    static constexpr const char* kClassName = "IdParamGroup";
    static constexpr const char* kLabelKey = "Id";
    std::string id;
    // Hands the group's id on to the new effect before anyone can ask that effect for its
    // parameters. The group's own id therefore has to be set before its effects are first asked
    // for.
    std::vector<OVEffectPtr> defaultEffects() const override {
        auto e = std::make_shared<IdParamEffect>();
        e->id = id;
        return {e};
    }
};

struct TreeTest : ::testing::Test {
    void SetUp() override {
        registerTestClasses();
        layer = std::make_shared<RecordingLayer>();
        group = std::make_shared<HookGroup>();
        // Parented before any test changes a value, so no report is missed.
        group->setParent(layer);
        scale = group->effects()[0];
        hooked = group->effects()[1];
    }
    std::shared_ptr<RecordingLayer> layer;
    OVGroupPtr group;
    OVEffectPtr scale, hooked;
};

TEST_F(TreeTest, ParameterListsFollowTheTable) {
    const auto& ps = scale->parameters();
    ASSERT_EQ(ps.size(), 3u);
    // Without an identifier of its own, a parameter is known by its effect's class name, an
    // underscore and its key.
    EXPECT_EQ(ps[0]->identifier(), "TestScaleEffect_gain");
    EXPECT_EQ(ps[0]->name(), "Gain");
    EXPECT_EQ(ps[0]->minValue(), 0.0f);
    EXPECT_EQ(ps[0]->maxValue(), 4.0f);
    EXPECT_EQ(ps[0]->value(), 1.0f);
    // The separator is a parameter too, which is why the list has three entries and not two.
    EXPECT_TRUE(std::dynamic_pointer_cast<OVSepparatorParameter>(ps[2]));
    // The group lists every effect's parameters in order, separators included.
    EXPECT_EQ(group->parameters().size(), 3u + 2u + 3u);
    // Three parameters of the first effect and two of the second come before it, so index 5 is the
    // first of the third effect. It shows the identifier given in the table, without a class name
    // in front.
    EXPECT_EQ(group->parameters()[5]->identifier(), "Saturation");
    EXPECT_TRUE(group->hasTabs());
    EXPECT_FALSE(std::make_shared<TestOneGroup>()->hasTabs());
    EXPECT_EQ(group->identifier(), "HookGroup");
    EXPECT_EQ(std::make_shared<TestToneGroup>()->name(), "Basic Tune");
}

TEST(TreeDeathTest, RepeatedIdentifiersFailWhenTheListIsBuilt) {
    // The check under test is an assertion, so a build without assertions has nothing that could
    // stop the process.
    OV_SKIP_WITHOUT_ASSERTIONS();
    // In this style the child process runs the test binary again from its start instead of
    // carrying on from a fork, which matters once other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Made outside the death statement: constructing the effect must pass, and only asking for its
    // list may fail.
    auto effect = std::make_shared<DuplicateIdEffect>();
    // The pattern is matched against what the child prints, here the text of the failed assertion,
    // so changing that expression means changing this string.
    EXPECT_DEATH(effect->parameters(), "seen.insert");
}

TEST_F(TreeTest, ValueChangesClimbToTheLayerWithTheEffectIndex) {
    // Main is used here rather than radius, because the hook would hold back a change of radius
    // while main is at its default. The second effect is changed first, so the expected indexes
    // are 1 and then 0.
    hooked->parameters()[0]->setValue(10.0f);
    scale->parameters()[1]->setValue(0.25f);
    ASSERT_EQ(layer->changes.size(), 2u);
    EXPECT_EQ(layer->changes[0], std::make_pair(group.get(), int64_t(1)));
    EXPECT_EQ(layer->changes[1], std::make_pair(group.get(), int64_t(0)));
}

TEST_F(TreeTest, AHookThatClearsTheFlagUpdatesStatesButSendsNothing) {
    group->setEnabled(true);
    // No value has changed yet, so the states are worked out by an explicit call before the first
    // check.
    hooked->updateParameterState();
    const OVParameterPtr& radius = hooked->parameters()[1];
    EXPECT_FALSE(radius->enabled());  // main at its default: radius does nothing
    radius->setValue(7.0f);
    EXPECT_TRUE(layer->changes.empty());
    hooked->parameters()[0]->setValue(50.0f);
    EXPECT_TRUE(radius->enabled());
    radius->setValue(8.0f);
    // Three values were set but two reports arrived: main to 50 and radius to 8. The earlier move
    // of radius to 7 was held back and is not sent later, when main leaves its default.
    EXPECT_EQ(layer->changes.size(), 2u);
}

TEST_F(TreeTest, ModifyingReportsTheEffectWithoutAChange) {
    const OVParameterPtr& gain = scale->parameters()[0];
    gain->setModifying(true);
    EXPECT_TRUE(scale->isModifying());
    ASSERT_EQ(layer->modifying.size(), 1u);
    EXPECT_EQ(layer->modifying[0], scale.get());
    // Starting to modify is reported on its own path; a value change is recorded only when a value
    // is really set.
    EXPECT_TRUE(layer->changes.empty());
    gain->setModifying(false);
    EXPECT_FALSE(scale->isModifying());
}

TEST_F(TreeTest, ChangedValuesIgnoreDefaultsAndHookedParameters) {
    EXPECT_FALSE(scale->hasChangedValues());
    scale->parameters()[0]->setValue(2.0f);
    EXPECT_TRUE(scale->hasChangedValues());
    // Back at the default counts as unchanged: the current value is compared with the default, and
    // earlier edits leave no mark.
    scale->parameters()[0]->setValue(1.0f);
    EXPECT_FALSE(scale->hasChangedValues());
    // NaN compares unequal to every number, so had it been stored the effect would now count as
    // changed.
    scale->parameters()[1]->setValue(std::numeric_limits<float>::quiet_NaN());  // not stored
    EXPECT_FALSE(scale->hasChangedValues());
    scale->parameters()[1]->setValue(0.5f);
    EXPECT_TRUE(scale->hasChangedValues());
    // Radius is at 9 against a default of 5, yet the answer stays false because the hook says that
    // it has no effect while main is at 0.
    hooked->parameters()[1]->setValue(9.0f);  // off its default, but main is at its default
    EXPECT_FALSE(hooked->hasChangedValues());
}

TEST(GroupProcessingTest, NeedsProcessingTable) {
    registerTestClasses();
    struct Case {
        const char* what;
        // The rows below fill these in order: move the first effect's slider, move the second's,
        // the group switch, and the answer wanted.
        bool changeScale, changeStubborn, enabled, expected;
    };
    // With the stubborn effect inside, the answer is true in each row, even for a group that is
    // switched off.
    const Case cases[] = {
        {"all at defaults, on", false, false, true, true},  // the stubborn effect never lets the group be skipped
        {"changed, off", true, false, false, true},
        {"changed, on", true, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new group for each row, so values set by one row cannot reach the next.
        auto g = std::make_shared<StubbornGroup>();
        if (c.changeScale) g->effects()[0]->parameters()[0]->setValue(2.0f);
        if (c.changeStubborn) g->effects()[1]->parameters()[0]->setValue(0.5f);
        g->setEnabled(c.enabled);
        EXPECT_EQ(g->needsProcessingForData(OVNeutralCamData()), c.expected);
    }
    // A group without such an effect needs both conditions: of these rows only the one that is
    // changed and also on has to run.
    const Case plain[] = {
        {"at defaults, on", false, false, true, false},
        {"changed, on", true, false, true, true},
        {"changed, off", true, false, false, false},
    };
    for (const Case& c : plain) {
        SCOPED_TRACE(c.what);
        auto g = std::make_shared<TestOneGroup>();
        if (c.changeScale) g->effects()[0]->parameters()[0]->setValue(2.0f);
        g->setEnabled(c.enabled);
        EXPECT_EQ(g->needsProcessingForData(OVNeutralCamData()), c.expected);
    }
}

TEST_F(TreeTest, GroupSwitchIsUndoableAndTellsTheLayer) {
    group->setEnabled(true);  // current state: nothing happens
    EXPECT_TRUE(layer->toggles.empty());
    EXPECT_FALSE(layer->undo->canUndo());

    bool announced = false;
    // The callback writes to a local variable while the group belongs to the fixture and outlives
    // it, so the observer is removed again below.
    auto token = group->addObserver("enabled", [&](const OVObservedChange&) { announced = true; });
    group->setEnabled(false);
    group->removeObserver(token);
    EXPECT_TRUE(announced);
    ASSERT_EQ(layer->toggles.size(), 1u);
    EXPECT_EQ(layer->toggles[0], std::make_pair(group.get(), false));
    // Switching the group off reaches down to its parameters, whose own enabled state turns false
    // as well.
    for (const OVParameterPtr& p : scale->parameters()) EXPECT_FALSE(p->enabled());

    OVMainQueue::runUntilIdle();
    layer->undo->undo();
    EXPECT_TRUE(group->enabled());
    // Undo goes through the same switch for the parameters, so their states come back together
    // with the group's.
    EXPECT_TRUE(scale->parameters()[0]->enabled());
    layer->undo->redo();
    EXPECT_FALSE(group->enabled());
}

TEST_F(TreeTest, ResetAnswersWhetherAPresetParameterWasReset) {
    struct Case {
        const char* what;
        const char* identifier;
        bool expected;
    };
    for (const Case& c : {Case{"opacity only", "OVFinalEffect_amount", false},
                          Case{"white balance only", "OVWhiteBalanceEffect_Temperature", false},
                          Case{"ordinary", "OVExposureEffect_Exposure", true}}) {
        SCOPED_TRACE(c.what);
        auto g = std::make_shared<IdParamGroup>();
        // Set before parameters() is called below, since the effect and its list take the
        // identifier when they are made.
        g->id = c.identifier;
        // Parented to the fixture's layer, so that the reset is registered with the undo manager
        // checked after the loop.
        g->setParent(layer);
        g->parameters()[0]->setValue(40.0f);
        EXPECT_EQ(g->resetParametersToDefault(), c.expected);
        // The value returns from 40 to 100 in each case. An answer of false therefore does not
        // mean that nothing was reset, only that no ordinary parameter was.
        EXPECT_EQ(g->parameters()[0]->value(), 100.0f);
    }
    OVMainQueue::runUntilIdle();
    EXPECT_TRUE(layer->undo->canUndo());
    EXPECT_FALSE(group->resetParametersToDefault());  // nothing off its default
}

TEST_F(TreeTest, PresetHooksApplyValuesAndCellLists) {
    // A copy plays the part of the stored preset value, so changing it to 3 leaves the live
    // parameter for applyPresetParameter to change.
    auto stored = scale->parameters()[0]->copy();
    stored->setValue(3.0f);
    // This group does not override the hook, and gets back the very object it passed in, not a
    // copy.
    EXPECT_EQ(group->presetParameterWithParameter(stored), stored);
    group->applyPresetParameter(stored, scale->parameters()[0]);
    EXPECT_EQ(scale->parameters()[0]->value(), 3.0f);
    OVMainQueue::runUntilIdle();
    EXPECT_TRUE(layer->undo->canUndo());

    auto cells = std::make_shared<TestCellGroup>();
    auto live = std::dynamic_pointer_cast<OVCustomCellParameter>(cells->effects()[0]->parameters()[1]);
    auto storedCell = std::dynamic_pointer_cast<OVCustomCellParameter>(live->copy());
    // Only the copy gets the new list; the live cell has to receive it through the preset hook.
    storedCell->updateValues({0.1, 0.2});
    cells->applyPresetParameter(storedCell, live);
    EXPECT_EQ(live->values(), (std::vector<double>{0.1, 0.2}));
}

TEST_F(TreeTest, CopiesAreDeepExpandedAndReportToTheirOwnParent) {
    // Both flags are set against what a new group has, to tell them apart in the copy: being
    // collapsed is not carried over, being off is.
    group->setExpanded(false);
    group->setEnabled(false);
    scale->parameters()[0]->setValue(2.5f);
    OVGroupPtr copy = group->copy();
    EXPECT_TRUE(copy->expanded());
    EXPECT_FALSE(copy->enabled());
    EXPECT_EQ(copy->className(), "HookGroup");
    ASSERT_EQ(copy->effects().size(), group->effects().size());
    EXPECT_NE(copy->effects()[0], scale);
    // The copied effect must point at the copied group. With the old parent its changes would be
    // reported through the original.
    EXPECT_EQ(copy->effects()[0]->parent(), std::static_pointer_cast<OVChildDelegate>(copy));
    EXPECT_EQ(copy->parameters()[0]->value(), 2.5f);
    EXPECT_FALSE(copy->effects()[0]->cachedImage());

    auto other = std::make_shared<RecordingLayer>();
    copy->setParent(other);
    // Counted here instead of assumed to be zero, since the original's value was changed under
    // this layer a few steps earlier.
    const size_t before = layer->changes.size();
    copy->parameters()[0]->setValue(3.0f);
    EXPECT_EQ(scale->parameters()[0]->value(), 2.5f);
    EXPECT_EQ(layer->changes.size(), before);
    EXPECT_EQ(other->changes.size(), 1u);
}

TEST(RegistryTest, ClassesAreMadeByName) {
    registerTestClasses();
    EXPECT_EQ(OVEffect::effectWithClassName("TestGammaEffect")->className(), "TestGammaEffect");
    EXPECT_EQ(OVGroup::groupWithClassName("TestToneGroup")->effects().size(), 4u);
    // An unknown name gives an empty pointer and no failure, so callers have to check the result.
    EXPECT_FALSE(OVGroup::groupWithClassName("OVNoSuchGroup"));
    EXPECT_FALSE(OVEffect::effectWithClassName("OVNoSuchEffect"));
    // Each call of defaultEffects makes new effects.
    TestToneGroup tone;
    EXPECT_NE(tone.defaultEffects()[0], tone.defaultEffects()[0]);
}

}  // namespace
