// Parameter tables and change rules of the pro-contrast, structure, details, micro-sharpness and vignette effects:
// stored identifiers, ranges and defaults, and which slider moves reach the group and which sliders are enabled.
#include <gtest/gtest.h>

#include <string>

#include "effect_fixtures.h"
#include "engine/OVParameter.h"

using namespace effecttest;

namespace {

// Selects which checks a row gets. kSection and kTab are both separator parameters and differ only
// in representsTab(), kCell is a custom cell, and kSlider must be neither.
enum Kind { kSlider, kSection, kTab, kCell };

// One expected parameter of an effect. The three numbers are compared for sliders only, and the
// name for all but the cell, so zeros and empty names in the other rows are mostly filler.
struct Row {
    const char* effect;
    // Position in the effect's parameters(), with separators and cells counted too. Rows of one
    // effect must run from 0 without gaps, because the size check in the test is what keeps this
    // index in range.
    int index;
    Kind kind;
    // Compared for every kind, so separators and the cell are required to have an empty
    // identifier.
    const char* identifier;
    const char* name;
    float minValue, maxValue, defaultValue;
};

// clang-format off
const Row kRows[] = {
    {"OVSmartContrastEffect", 0, kSection, "", "Highlights", 0, 0, 0},
    {"OVSmartContrastEffect", 1, kSlider, "OVSmartContrastEffect_Highlights", "Contrast", 0, 100, 0},
    {"OVSmartContrastEffect", 2, kSlider, "OVSmartContrastEffect_MiddleH", "Offset", 0, 100, 50},
    {"OVSmartContrastEffect", 3, kSection, "", "Midtones", 0, 0, 0},
    {"OVSmartContrastEffect", 4, kSlider, "OVSmartContrastEffect_Midtones", "Contrast", 0, 100, 0},
    {"OVSmartContrastEffect", 5, kSlider, "OVSmartContrastEffect_MiddleM", "Offset", 0, 100, 50},
    {"OVSmartContrastEffect", 6, kSection, "", "Shadows", 0, 0, 0},
    {"OVSmartContrastEffect", 7, kSlider, "OVSmartContrastEffect_Shadows", "Contrast", 0, 100, 0},
    {"OVSmartContrastEffect", 8, kSlider, "OVSmartContrastEffect_MiddleS", "Offset", 0, 100, 50},

    {"OVTonalContrastGlobalEffect", 0, kTab, "", "Global", 0, 0, 0},
    {"OVTonalContrastGlobalEffect", 1, kSlider, "OVTonalContrastGlobalEffect_Highlights", "Highlights", 0, 100, 0},
    {"OVTonalContrastGlobalEffect", 2, kSlider, "OVTonalContrastGlobalEffect_Midtones", "Midtones", 0, 100, 0},
    {"OVTonalContrastGlobalEffect", 3, kSlider, "OVTonalContrastGlobalEffect_Shadows", "Shadows", 0, 100, 0},
    {"OVTonalContrastGlobalEffect", 4, kSlider, "OVTonalContrastGlobalEffect_Softness", "Softness", 0, 100, 50},
    {"OVTonalContrastGlobalEffect", 5, kSlider, "OVTonalContrastGlobalEffect_Strength", "Strength", 0, 100, 50},
    {"OVTonalContrastGlobalEffect", 6, kTab, "", "Micro", 0, 0, 0},
    {"OVTonalContrastGlobalEffect", 7, kSlider, "OVTonalContrastGlobalEffect_HighlightsM", "Highlights", 0, 100, 0},
    {"OVTonalContrastGlobalEffect", 8, kSlider, "OVTonalContrastGlobalEffect_MidtonesM", "Midtones", 0, 100, 0},
    {"OVTonalContrastGlobalEffect", 9, kSlider, "OVTonalContrastGlobalEffect_ShadowsM", "Shadows", 0, 100, 0},
    {"OVTonalContrastGlobalEffect", 10, kSlider, "OVTonalContrastGlobalEffect_SoftnessM", "Softness", 0, 100, 50},
    {"OVTonalContrastGlobalEffect", 11, kSlider, "OVTonalContrastGlobalEffect_StrengthM", "Strength", 0, 100, 50},

    {"OVDetailsEffect", 0, kTab, "", "Global", 0, 0, 0},
    {"OVDetailsEffect", 1, kSlider, "OVDetailsEffect_Overall_Small_Detail", "Small", -100, 100, 0},
    {"OVDetailsEffect", 2, kSlider, "OVDetailsEffect_Overall_Medium_Detail", "Medium", -100, 100, 0},
    {"OVDetailsEffect", 3, kSlider, "OVDetailsEffect_Overall_Large_Detail", "Large", -100, 100, 0},
    {"OVDetailsEffect", 4, kTab, "", "Highlights", 0, 0, 0},
    {"OVDetailsEffect", 5, kSlider, "OVDetailsEffect_Highlights_Small_Detail", "Small", -100, 100, 0},
    {"OVDetailsEffect", 6, kSlider, "OVDetailsEffect_Highlights_Medium_Detail", "Medium", -100, 100, 0},
    {"OVDetailsEffect", 7, kSlider, "OVDetailsEffect_Highlights_Large_Detail", "Large", -100, 100, 0},
    {"OVDetailsEffect", 8, kTab, "", "Shadows", 0, 0, 0},
    {"OVDetailsEffect", 9, kSlider, "OVDetailsEffect_Shadows_Small_Detail", "Small", -100, 100, 0},
    {"OVDetailsEffect", 10, kSlider, "OVDetailsEffect_Shadows_Medium_Detail", "Medium", -100, 100, 0},
    {"OVDetailsEffect", 11, kSlider, "OVDetailsEffect_Shadows_Large_Detail", "Large", -100, 100, 0},
    {"OVDetailsEffect", 12, kSection, "", "", 0, 0, 0},
    {"OVDetailsEffect", 13, kSlider, "OVDetailsEffect_Masking", "Masking", 0, 100, 35},

    {"OVSharpenEffect", 0, kSlider, "OVSharpenEffect_Amount", "Amount", 0, 100, 0},
    {"OVSharpenEffect", 1, kSlider, "OVSharpenEffect_Radius", "Radius", 0, 100, 50},
    {"OVSharpenEffect", 2, kSlider, "OVSharpenEffect_Dehalo", "Dehalo", 0, 100, 50},
    {"OVSharpenEffect", 3, kSlider, "OVSharpenEffect_Masking", "Masking", 0, 100, 35},

    {"OVVignetteEffect", 0, kSlider, "OVVignetteEffect_Amount", "Amount", -100, 100, 0},
    {"OVVignetteEffect", 1, kSlider, "OVVignetteEffect_Midpoint", "Size", 0, 100, 50},
    {"OVVignetteEffect", 2, kSlider, "OVVignetteEffect_Roundness", "Roundness", -100, 100, 0},
    {"OVVignetteEffect", 3, kSlider, "OVVignetteEffect_Feather", "Feather", -100, 100, 0},
    {"OVVignetteEffect", 4, kSlider, "OVVignetteEffect_CenterBrightness", "Luminosity", 0, 100, 0},
    {"OVVignetteEffect", 5, kSection, "", "", 0, 0, 0},
    {"OVVignetteEffect", 6, kCell, "", "", 0, 0, 0},
};
// clang-format on

TEST(DetailEffectTables, KeysRangesAndDefaultsAreTheStoredOnes) {
    // Effects are looked up by class name below, so the catalogue has to be registered first.
    OVRegisterEffectsCatalogue();
    std::map<std::string, size_t> counts;
    // The number of rows is also the expected number of parameters: the four OVSharpenEffect rows
    // require exactly four. A parameter added to an effect therefore fails the test until it gets
    // a row here.
    for (const Row& row : kRows) ++counts[row.effect];
    for (const Row& row : kRows) {
        SCOPED_TRACE(std::string(row.effect) + " #" + std::to_string(row.index));
        // A new effect for each row, so value() can be compared with the default without any
        // earlier move getting in the way.
        OVEffectPtr e = OVEffect::effectWithClassName(row.effect);
        ASSERT_NE(e, nullptr);
        // Has to stop the test on a mismatch, since the next line indexes parameters() unchecked.
        ASSERT_EQ(e->parameters().size(), counts[row.effect]);
        const OVParameterPtr& p = e->parameters()[size_t(row.index)];
        EXPECT_EQ(p->identifier(), row.identifier);
        // The casts tell the kinds apart: both are null for a plain slider, and a separator or
        // cell row needs its own one to succeed before it is dereferenced.
        auto separator = std::dynamic_pointer_cast<OVSepparatorParameter>(p);
        auto cell = std::dynamic_pointer_cast<OVCustomCellParameter>(p);
        switch (row.kind) {
            case kSlider:
                EXPECT_FALSE(separator || cell);
                EXPECT_EQ(p->name(), row.name);
                EXPECT_EQ(p->minValue(), row.minValue);
                EXPECT_EQ(p->maxValue(), row.maxValue);
                EXPECT_EQ(p->defaultValue(), row.defaultValue);
                // A new effect must already stand at its defaults, not merely know them.
                EXPECT_EQ(p->value(), row.defaultValue);
                break;
            case kSection:
            case kTab:
                ASSERT_TRUE(separator);
                EXPECT_EQ(separator->representsTab(), row.kind == kTab);
                EXPECT_EQ(p->name(), row.name);
                break;
            case kCell:
                ASSERT_TRUE(cell);
                EXPECT_EQ(cell->cellClass(), "OVVignetteControlCell");
                // The centre starts at 0.5 on both axes. The exact comparison is sound because 0.5
                // has an exact binary form.
                EXPECT_EQ(cell->values(), (std::vector<double>{0.5, 0.5}));
                break;
        }
    }
}

// Pins the kind of alternate view each effect declares; of the five, only details and micro
// sharpness declare an alternate image.
TEST(DetailEffectTables, AlternateViews) {
    OVRegisterEffectsCatalogue();
    const std::pair<const char*, int32_t> rows[] = {
        {"OVSmartContrastEffect", OVAlternateEffectNone},     {"OVTonalContrastGlobalEffect", OVAlternateEffectNone},
        {"OVDetailsEffect", OVAlternateEffectAlternateImage}, {"OVSharpenEffect", OVAlternateEffectAlternateImage},
        {"OVVignetteEffect", OVAlternateEffectNone},
    };
    for (const auto& [name, kind] : rows)
        EXPECT_EQ(OVEffect::effectWithClassName(name)->alternateEffect(), kind) << name;
}

// A move of `moved` (to `value`) after `setup`: whether the group hears of it, and whether the slider `watched`
// is then enabled.
struct RuleCase {
    // Class name of the group; the group's first effect is the one whose parameters the indices
    // below refer to.
    const char* group;
    // Index and value pairs set in order before the move. Their own reports are not counted.
    std::vector<std::pair<size_t, float>> setup;
    // Index into parameters(), separators included: in OVSmartContrastGroup 0 is a section, 1 the
    // Highlights Contrast and 2 its Offset.
    size_t moved;
    float value;
    bool reported;
    // May differ from the moved slider, to show an effect on a neighbour: moving Structure's
    // Softness (4) can be paired with a look at Strength (5).
    size_t watched;
    bool enabled;
};

// Each case sets up a group, makes one move and checks both the report and an enabled flag. For
// example, with Shadows Contrast (7) at 10, moving its Offset (8) to 20 is reported, yet the
// Highlights Offset (2) stays disabled because its own Contrast is still 0.
TEST(DetailEffectRules, WhichMovesReachTheGroupAndWhichSlidersAreEnabled) {
    const RuleCase cases[] = {
        // Pro contrast: an Offset counts only while its own band's Contrast is away from 0.
        {"OVSmartContrastGroup", {}, 1, 30, true, 2, true},
        {"OVSmartContrastGroup", {}, 2, 70, false, 2, false},
        {"OVSmartContrastGroup", {{1, 30}}, 2, 70, true, 2, true},
        {"OVSmartContrastGroup", {{1, 30}}, 5, 70, false, 5, false},
        {"OVSmartContrastGroup", {{7, 10}}, 8, 20, true, 2, false},
        // Structure: every move reaches the group (the base starts the flag on), but Softness and Strength of a
        // tab are enabled only while one of that tab's amounts is above 0.
        {"OVTonalContrastGlobalGroup", {}, 4, 70, true, 4, false},
        {"OVTonalContrastGlobalGroup", {{2, 20}}, 4, 70, true, 5, true},
        {"OVTonalContrastGlobalGroup", {{2, 20}}, 10, 70, true, 11, false},
        {"OVTonalContrastGlobalGroup", {{9, 20}}, 11, 70, true, 10, true},
        // Details: every move reaches the group; Masking is enabled while some detail slider is away from 0.
        {"OVDetailsGroup", {}, 13, 60, true, 13, false},
        {"OVDetailsGroup", {{10, -40}}, 13, 60, true, 13, true},
        {"OVDetailsGroup", {}, 6, 40, true, 13, true},
        // Micro sharpness and vignette: nothing but Amount counts while Amount is 0.
        {"OVSharpenGroup", {}, 1, 70, false, 1, false},
        {"OVSharpenGroup", {}, 0, 10, true, 3, true},
        {"OVSharpenGroup", {{0, 10}}, 3, 70, true, 2, true},
        {"OVVignetteGroup", {}, 1, 70, false, 4, false},
        {"OVVignetteGroup", {}, 0, -10, true, 1, true},
        {"OVVignetteGroup", {{0, 20}}, 4, 70, true, 6, true},
    };
    for (const RuleCase& c : cases) {
        SCOPED_TRACE(std::string(c.group) + " moving #" + std::to_string(c.moved));
        // A new group and counter for each case keep one case's slider values out of the next.
        GroupUnderTest g(c.group);
        // The effect stays null when the group is not found or has no effects, and parameter()
        // dereferences it.
        ASSERT_TRUE(g.effect);
        for (const auto& [i, v] : c.setup) g.parameter(i)->setValue(v);
        // This call makes the move as well as checking it, so it must come before the enabled
        // check. It takes its own starting count, which leaves the setup's reports out, and one
        // report or several count alike.
        EXPECT_EQ(g.reported(c.moved, c.value), c.reported);
        EXPECT_EQ(g.parameter(c.watched)->enabled(), c.enabled);
    }
}

TEST(DetailEffectRules, SecondarySlidersAloneLeaveTheEffectAtItsDefaults) {
    // A changed secondary slider does not make the effect count as changed, so the layer skips it.
    const std::pair<const char*, size_t> cases[] = {
        {"OVSmartContrastEffect", 5},
        {"OVTonalContrastGlobalEffect", 4},
        {"OVTonalContrastGlobalEffect", 11},
        {"OVDetailsEffect", 13},
        {"OVSharpenEffect", 2},
        {"OVVignetteEffect", 3},
    };
    OVRegisterEffectsCatalogue();
    for (const auto& [name, index] : cases) {
        OVEffectPtr e = OVEffect::effectWithClassName(name);
        // Ten above the default is a real change that stays inside each slider's range, such as
        // Masking from 35 to 45 or Feather from 0 to 10.
        e->parameters()[index]->setValue(e->parameters()[index]->value() + 10);
        EXPECT_FALSE(e->hasChangedValues()) << name << " #" << index;
    }
    // A NaN main value is not stored at all, so it changes nothing.
    OVEffectPtr sharpen = OVEffect::effectWithClassName("OVSharpenEffect");
    // NaN is unequal to every number, so if it were stored, a plain comparison with the default of
    // 0 would see a change.
    sharpen->parameters()[0]->setValue(std::nanf(""));
    EXPECT_FALSE(sharpen->hasChangedValues());
}

// The centre is moved through updateValues() with two numbers, not setValue(), so it cannot be a
// row of the rule table and reads the counter directly.
TEST(DetailEffectRules, TheVignetteCentreCountsOnlyWithAnAmount) {
    GroupUnderTest g("OVVignetteGroup");
    ASSERT_TRUE(g.effect);
    auto cell = std::dynamic_pointer_cast<OVCustomCellParameter>(g.parameter(6));
    ASSERT_TRUE(cell);
    int before = g.counter->changes;
    // Differs from the starting 0.5, 0.5, so the missing report comes from Amount being 0 and not
    // from an unchanged value.
    cell->updateValues({0.2, 0.7});
    EXPECT_EQ(g.counter->changes, before);
    g.parameter(0)->setValue(-50);
    // Taken again after Amount moves, because that move may raise the count itself and would
    // otherwise hide a silent centre.
    before = g.counter->changes;
    // Differs from both the starting values and the previous update, so it is a change whichever
    // of them the cell holds.
    cell->updateValues({0.3, 0.7});
    EXPECT_GT(g.counter->changes, before);
    EXPECT_TRUE(cell->enabled());
}

}  // namespace
