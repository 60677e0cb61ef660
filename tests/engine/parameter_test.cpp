// Parameters: plain and undoable values, one undo step per drag, equality with a matching hash, preset rules,
// copies, custom-cell values and the gradient table.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <unordered_set>

#include "engine_fixtures.h"
#include "foundation/OVUndoManager.h"
#include "support/assertion_death.h"

using namespace ov;
using namespace enginetest;

namespace {

// A parent that only hands out an undo manager.
struct UndoParent : OVObject, OVGroupDelegate {
    // Shared, because undoManager() hands out an owning pointer.
    std::shared_ptr<OVUndoManager> undo = std::make_shared<OVUndoManager>();
    // The delegate interface demands these callbacks; the tests watch values and undo steps, so
    // they do nothing.
    void groupDidToggleEnabled(OVGroup*, bool) override {}
    void groupDidChangeEffectAtIndex(OVGroup*, int64_t) override {}
    void groupEffectDidChangeModifyingState(OVGroup*, OVEffect*) override {}
    void childDidChangeState(OVChild*) override {}
    void childDidToggleModifying(OVChild*) override {}
    std::shared_ptr<OVUndoManager> undoManager() const override { return undo; }
};

// Builds a small tree: parent, group, first effect and its first parameter, `gain`, with range 0
// to 4 and default 1. Undoable setters find the undo manager by way of the group's parent, so a
// group without a parent has none.
struct ParameterTest : ::testing::Test {
    void SetUp() override {
        registerTestClasses();
        parent = std::make_shared<UndoParent>();
        group = std::make_shared<TestOneGroup>();
        group->setParent(parent);
        gain = group->effects()[0]->parameters()[0];
    }
    // Observes the "value" key while `change` runs and returns how often it was announced. The
    // observer holds a reference to the local `n`, so it must be removed before returning.
    size_t valueAnnouncements(const OVParameterPtr& p, const std::function<void()>& change) {
        size_t n = 0;
        auto token = p->addObserver("value", [&](const OVObservedChange&) { ++n; });
        change();
        p->removeObserver(token);
        return n;
    }
    std::shared_ptr<UndoParent> parent;
    OVGroupPtr group;
    OVParameterPtr gain;
};

TEST_F(ParameterTest, PlainSetterAnnouncesOnlyRealChanges) {
    EXPECT_EQ(valueAnnouncements(gain, [&] { gain->setValue(1.0f); }), 0u);  // the default
    EXPECT_EQ(valueAnnouncements(gain, [&] { gain->setValue(3.0f); }), 1u);
    EXPECT_EQ(gain->value(), 3.0f);
    // The plain setter changed the value twice over without leaving an undo step.
    EXPECT_FALSE(parent->undo->canUndo());
}

// Nothing is stored that a document or preset reader would refuse: values are clamped to the slider's range
// (0..4 here) and NaN is not stored at all, by either setter.
TEST_F(ParameterTest, SettersClampToTheRangeAndRefuseNaN) {
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Case {
        // Rows run in order and the last one depends on the one before: NaN must leave the 2.5
        // already stored.
        float set;
        float stored;
    } cases[] = {{9.0f, 4.0f}, {-1.0f, 0.0f}, {inf, 4.0f}, {-inf, 0.0f}, {2.5f, 2.5f}, {nan, 2.5f}};
    for (bool undoable : {false, true}) {
        // Both passes start from the same value, so the second setter does not inherit the first
        // one's result.
        gain->setValue(1.0f);
        for (const Case& c : cases) {
            if (undoable) gain->setUndoableValue(c.set);
            else gain->setValue(c.set);
            EXPECT_EQ(gain->value(), c.stored) << c.set << (undoable ? " undoable" : "");
        }
    }
    // NaN compares unequal to everything, so a bare "has it changed" test would announce it. It
    // has to be refused before that.
    EXPECT_EQ(valueAnnouncements(gain, [&] { gain->setValue(nan); }), 0u);
    EXPECT_EQ(valueAnnouncements(gain, [&] { gain->setValue(7.0f); }), 1u);
    // The comparison comes after clamping: 8 becomes 4, which is already stored. Comparing the raw
    // argument would announce a change that did not happen.
    EXPECT_EQ(valueAnnouncements(gain, [&] { gain->setValue(8.0f); }), 0u);  // still 4: no change
}

TEST_F(ParameterTest, UndoableSetterRegistersWithTheTreesUndoManagerAndRedoes) {
    gain->setUndoableValue(1.0f);  // unchanged: nothing registered
    EXPECT_FALSE(parent->undo->canUndo());
    gain->setUndoableValue(2.0f);
    // Ends the event, which closes the undo group; the step can then be undone as a whole.
    OVMainQueue::runUntilIdle();
    ASSERT_TRUE(parent->undo->canUndo());
    parent->undo->undo();
    EXPECT_EQ(gain->value(), 1.0f);
    ASSERT_TRUE(parent->undo->canRedo());
    // Undoing registers the opposite change, which is where the 2.0 comes from.
    parent->undo->redo();
    EXPECT_EQ(gain->value(), 2.0f);
}

TEST_F(ParameterTest, OneDragIsOneUndoStep) {
    // This call alone registers the step, with the old value 1.0. The plain setters that follow
    // during the drag move the value without registering more.
    gain->setUndoableValue(1.5f);  // drag starts
    gain->setModifying(true);
    for (float v : {1.6f, 1.7f, 1.8f}) gain->setValue(v);
    gain->setModifying(false);
    OVMainQueue::runUntilIdle();  // the event ends
    parent->undo->undo();
    EXPECT_EQ(gain->value(), 1.0f);
    EXPECT_FALSE(parent->undo->canUndo());
    parent->undo->redo();
    // Redo gives 1.8, where the drag ended, and not the 1.5 set with the step: the value to return
    // to is taken when undo runs.
    EXPECT_EQ(gain->value(), 1.8f);
}

TEST_F(ParameterTest, WithoutAnUndoManagerTheValueStillChanges) {
    auto loose = std::make_shared<TestOneGroup>();  // no parent: no undo manager
    const OVParameterPtr& p = loose->effects()[0]->parameters()[0];
    // With no manager to register with, the undoable setter must still store the value.
    p->setUndoableValue(3.0f);
    EXPECT_EQ(p->value(), 3.0f);
    p->reset();
    EXPECT_EQ(p->value(), 1.0f);
}

TEST(ParameterEqualityTest, EqualParametersHashAlike) {
    struct Case {
        const char* what;
        OVParameterPtr a, b;
        bool equal;
    };
    auto make = [](const char* name, float lo, float hi, float def, const char* id) {
        return OVParameter::parameterWithName(name, lo, hi, def, id);
    };
    auto valued = make("Gain", 0, 4, 1, "E_gain");
    valued->setValue(3.5f);
    // The cell class must be known as an OVCellView before a parameter is made with it, or the
    // factory asserts, as the death test below shows.
    OVClassNames::registerClass("TestCellView", "OVCellView");
    auto cellA = OVCustomCellParameter::parameterWithCellClass("TestCellView", {0.5, 0.5});
    auto cellB = OVCustomCellParameter::parameterWithCellClass("TestCellView", {0.1, 0.9});
    // Name, identifier, minimum and maximum decide equality. In the signed zero row -0.0f == 0.0f
    // holds although their bits differ, so a hash over the raw bits would break the rule that
    // equal parameters hash alike.
    const Case cases[] = {
        {"value and default ignored", make("Gain", 0, 4, 1, "E_gain"), valued, true},
        {"signed zero range", make("Gain", -0.0f, 4, 1, "E_gain"), make("Gain", 0.0f, 4, 2, "E_gain"), true},
        {"custom cells with other values", cellA, cellB, true},
        {"identifier", make("Gain", 0, 4, 1, "E_gain"), make("Gain", 0, 4, 1, "F_gain"), false},
        {"name", make("Gain", 0, 4, 1, "E_gain"), make("Gain2", 0, 4, 1, "E_gain"), false},
        {"minimum", make("Gain", 0, 4, 1, "E_gain"), make("Gain", -1, 4, 1, "E_gain"), false},
        {"maximum", make("Gain", 0, 4, 1, "E_gain"), make("Gain", 0, 5, 1, "E_gain"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.a->isEqual(*c.b), c.equal);
        // Equality has to hold or fail in both directions.
        EXPECT_EQ(c.b->isEqual(*c.a), c.equal);
        // Hashes are compared for equal pairs alone; unequal parameters may collide without harm.
        if (c.equal) {
            EXPECT_EQ(c.a->hash(), c.b->hash());
            // The set uses content hash and content equality rather than pointers, so two equal
            // parameters take one place.
            std::unordered_set<OVParameterPtr, OVParameterHash, OVParameterEqual> set{c.a, c.b};
            EXPECT_EQ(set.size(), 1u);
        }
    }
}

TEST(ParameterPresetTest, WhiteBalanceAndOpacityStayOutOfPresets) {
    // The identifier alone decides, since name and range are the same in all rows. An empty
    // identifier does not keep a parameter out.
    const std::pair<const char*, bool> cases[] = {
        {"OVExposureEffect_Exposure", true}, {"Saturation", true}, {"OVWhiteBalanceEffect_Temperature", false},
        {"OVFinalEffect_amount", false},     {"", true},
    };
    for (const auto& [id, expected] : cases) {
        SCOPED_TRACE(id);
        EXPECT_EQ(OVParameter::parameterWithName("x", 0, 1, 0, id)->canBeAddedToPreset(), expected);
    }
}

TEST(ParameterCopyTest, CopiesKeepKindAndValuesButStartDisabledAndStill) {
    auto amount = OVAmountParameter::parameterWithName("Amount", 0, 100, 100, "E_amount");
    // Final value 42, value 7 and default 100 all differ, so a copy that mixes up two of them
    // fails.
    amount->setFinalValue(42.0f);
    amount->setValue(7.0f);
    // Both flags are switched on so that false on the copy means they were left behind, not merely
    // unset.
    amount->setEnabled(true);
    amount->setModifying(true);
    // The cast fails if copy() returned a plain parameter and lost the derived kind.
    auto copy = std::dynamic_pointer_cast<OVAmountParameter>(amount->copy());
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->finalValue(), 42.0f);
    EXPECT_EQ(copy->value(), 7.0f);
    EXPECT_EQ(copy->defaultValue(), 100.0f);
    EXPECT_EQ(copy->identifier(), "E_amount");
    EXPECT_FALSE(copy->enabled());
    EXPECT_FALSE(copy->modifying());

    auto tab = OVSepparatorParameter::parameterWithName("Advanced", true);
    auto tabCopy = std::dynamic_pointer_cast<OVSepparatorParameter>(tab->copy());
    ASSERT_TRUE(tabCopy);
    EXPECT_TRUE(tabCopy->representsTab());
    EXPECT_EQ(tabCopy->name(), "Advanced");
    EXPECT_EQ(tabCopy->identifier(), "");
}

TEST_F(ParameterTest, CustomCellValuesAreCopiedAndUndoable) {
    auto loose = std::make_shared<TestCellGroup>();
    loose->setParent(parent);
    auto cell = std::dynamic_pointer_cast<OVCustomCellParameter>(loose->effects()[0]->parameters()[1]);
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->cellClass(), "TestCellView");
    EXPECT_EQ(cell->identifier(), "");

    auto copy = std::dynamic_pointer_cast<OVCustomCellParameter>(cell->copy());
    // Called without the undo flag. Changing the copy must not reach the original's values, nor
    // the copy's own defaults.
    copy->updateValues({0.2, 0.8});
    EXPECT_EQ(cell->values(), (std::vector<double>{0.5, 0.5}));
    EXPECT_EQ(copy->defaultValues(), (std::vector<double>{0.5, 0.5}));

    // The second argument makes the update undoable. Two numbers change, but the list is announced
    // once.
    EXPECT_EQ(valueAnnouncements(cell, [&] { cell->updateValues({0.3, 0.7}, true); }), 1u);
    OVMainQueue::runUntilIdle();
    parent->undo->undo();
    EXPECT_EQ(cell->values(), (std::vector<double>{0.5, 0.5}));
    parent->undo->redo();
    EXPECT_EQ(cell->values(), (std::vector<double>{0.3, 0.7}));
    cell->reset();
    EXPECT_EQ(cell->values(), (std::vector<double>{0.5, 0.5}));
}

TEST(ParameterDeathTest, CustomCellsRefuseForeignClassesAndOtherLengths) {
    // The deaths come from assertions, so a build without them has nothing to test.
    OV_SKIP_WITHOUT_ASSERTIONS();
    // This style starts the test program afresh for the child process instead of just forking,
    // which suits a program that may have other threads running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Registered here as well, so that the test also works when run alone.
    OVClassNames::registerClass("TestCellView", "OVCellView");
    // The second argument is a pattern searched in the dying process's error output; it ties the
    // death to this assertion and not to some other crash.
    EXPECT_DEATH(OVCustomCellParameter::parameterWithCellClass("NSTextField", {0.5}), "OVEngineIsCellViewClass");
    auto cell = OVCustomCellParameter::parameterWithCellClass("TestCellView", {0.5, 0.5});
    // The cell was made with two values, and an update must keep that length.
    EXPECT_DEATH(cell->updateValues({0.1}), "values.size");
}

TEST(ParameterGradientTest, UnregisteredNamesGetTwoGreys) {
    const auto greys = OVParameter::gradientColorsForParameterName("Unregistered Name");
    ASSERT_EQ(greys.size(), 2u);
    EXPECT_DOUBLE_EQ(greys[0].red, 27.0 / 255.0);
    EXPECT_DOUBLE_EQ(greys[1].blue, 75.0 / 255.0);
    EXPECT_EQ(greys[1].alpha, 1.0);
    const std::vector<OVGradientColor> warm = {{0, 0, 1, 1}, {1, 1, 0, 1}};
    // The table is shared by all parameters and looked up by name.
    OVParameter::setGradientColors(warm, "Temperature");
    EXPECT_EQ(OVParameter::gradientColorsForParameterName("Temperature"), warm);
    // An empty list takes the entry out again, so the lookup falls back to the greys and later
    // tests see no leftover.
    OVParameter::setGradientColors({}, "Temperature");
    EXPECT_EQ(OVParameter::gradientColorsForParameterName("Temperature"), greys);
}

}  // namespace
