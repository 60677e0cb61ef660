// Parameter tables of the older effects: identifiers (misspelt keys kept), labels, ranges, defaults, separators.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "effect_fixtures.h"

namespace {

using namespace ov;
using namespace effecttest;

// One expected parameter per row, checked against a newly made effect. The rows do double duty:
// their number per effect is also the expected size of that effect's parameter list, so a
// parameter added to one of these effects needs a row here too. Identifier and label are compared
// separately because they can differ, as in OVGrainEffect_Constrast, which is labelled Contrast.
// Separators carry zeros in the numeric columns, and their title may be empty, as in row 3 of
// OVTonalContrastEffect.
struct Row {
    const char* effect;
    int index;
    const char* identifier;  // "" for a separator
    const char* name;  // separators: the title
    float minValue, maxValue, defaultValue;
};

TEST(OlderEffectTables, KeysLabelsRangesAndSeparators) {
    const Row rows[] = {
        {"OVHistEqEffect", 0, "OVHistEqEffect_Hist_EQ_amount", "Hist EQ amount", 0, 100, 0},
        {"OVHistEqEffect", 1, "OVHistEqEffect_Hist_EQ_regions", "Hist EQ regions", 2, 20, 2},
        {"OVWhitesBlacksEffect", 0, "OVWhitesBlacksEffect_Whites", "Whites", -100, 100, 0},
        {"OVWhitesBlacksEffect", 1, "OVWhitesBlacksEffect_Blacks", "Blacks", -100, 100, 0},
        {"OVGrainEffect", 0, "", "Grain", 0, 0, 0},
        {"OVGrainEffect", 1, "OVGrainEffect_Amount", "Amount", 0, 100, 0},
        {"OVGrainEffect", 2, "OVGrainEffect_Size", "Size", 0, 100, 50},
        {"OVGrainEffect", 3, "OVGrainEffect_Constrast", "Contrast", 0, 100, 50},
        {"OVDetailEffect", 0, "OVDetailEffect_Strenght1", "Strenght1", -100, 100, 0},
        {"OVDetailEffect", 1, "OVDetailEffect_SmThresh1", "SmThresh1", -100, 100, 0},
        {"OVDetailEffect", 2, "OVDetailEffect_SmAmount1", "SmAmount1", -100, 100, 0},
        {"OVDetailEffect", 3, "OVDetailEffect_Strenght2", "Strenght2", -100, 100, 0},
        {"OVDetailEffect", 4, "OVDetailEffect_SmThresh2", "SmThresh2", -100, 100, 0},
        {"OVDetailEffect", 5, "OVDetailEffect_SmAmount2", "SmAmount2", -100, 100, 0},
        {"OVDetailEffect", 6, "OVDetailEffect_Strenght3", "Strenght3", -100, 100, 0},
        {"OVDetailEffect", 7, "OVDetailEffect_SmThresh3", "SmThresh3", -100, 100, 0},
        {"OVDetailEffect", 8, "OVDetailEffect_SmAmount3", "SmAmount3", -100, 100, 0},
        {"OVTonalContrastEffect", 0, "OVTonalContrastEffect_Highlights", "Highlights", 0, 100, 0},
        {"OVTonalContrastEffect", 1, "OVTonalContrastEffect_Midtones", "Midtones", 0, 100, 0},
        {"OVTonalContrastEffect", 2, "OVTonalContrastEffect_Shadows", "Shadows", 0, 100, 0},
        {"OVTonalContrastEffect", 3, "", "", 0, 0, 0},
        {"OVTonalContrastEffect", 4, "OVTonalContrastEffect_Softness", "Softness", 0, 100, 50},
        {"OVTonalContrastEffect", 5, "OVTonalContrastEffect_Amount", "Amount", 0, 100, 50},
        {"OVTonalMapEffect", 0, "", "Overall", 0, 0, 0},
        {"OVTonalMapEffect", 1, "OVTonalMapEffect_Overall_Amount", "Amount", 0, 100, 0},
        {"OVTonalMapEffect", 2, "OVTonalMapEffect_Overall_Contrast", "Contrast", -100, 100, 0},
        {"OVTonalMapEffect", 3, "", "Highlights", 0, 0, 0},
        {"OVTonalMapEffect", 4, "OVTonalMapEffect_Highlights_Amount", "Amount", 0, 100, 0},
        {"OVTonalMapEffect", 5, "OVTonalMapEffect_Highlights_Contrast", "Contrast", -100, 100, 0},
        {"OVTonalMapEffect", 6, "", "Shadows", 0, 0, 0},
        {"OVTonalMapEffect", 7, "OVTonalMapEffect_Shadows_Amount", "Amount", 0, 100, 0},
        {"OVTonalMapEffect", 8, "OVTonalMapEffect_Shadows_Contrast", "Contrast", -100, 100, 0},
    };
    // The string key groups rows by the text of the class name, not by the address of the literal.
    // OVGrainEffect, for example, counts to 4: one separator and three sliders.
    std::map<std::string, size_t> counts;
    for (const Row& row : rows) ++counts[row.effect];
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.effect) + " #" + std::to_string(row.index));
        OVEffectPtr e = makeEffect(row.effect);
        ASSERT_NE(e, nullptr);
        // This has to be a fatal check and come before the indexing below: with a shorter list,
        // the row's index could reach past the end of the vector.
        ASSERT_EQ(e->parameters().size(), counts[row.effect]);
        const OVParameterPtr& p = e->parameters()[size_t(row.index)];
        // The cast gives null for an ordinary slider, so it must succeed exactly where the row's
        // identifier is empty. A slider that lost its key or a separator that gained one fails
        // here.
        auto* separator = dynamic_cast<OVSepparatorParameter*>(p.get());
        EXPECT_EQ(separator != nullptr, row.identifier[0] == 0);
        if (separator) {
            EXPECT_FALSE(separator->representsTab());
        }
        EXPECT_EQ(p->identifier(), row.identifier);
        EXPECT_EQ(p->name(), row.name);
        EXPECT_EQ(p->minValue(), row.minValue);
        EXPECT_EQ(p->maxValue(), row.maxValue);
        // The bounds and defaults are small whole numbers that a float holds exactly, so plain
        // equality is enough. The current value is compared with the default too, since nothing
        // has been set on this effect yet.
        EXPECT_EQ(p->defaultValue(), row.defaultValue);
        EXPECT_EQ(p->value(), row.defaultValue);
    }
}

}  // namespace
