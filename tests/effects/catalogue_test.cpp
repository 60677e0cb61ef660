// The group catalogue: class names, display names, effect lists, the default layer and the parameter tables.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "effect_fixtures.h"
#include "effects/Final.h"
#include "effects/OVEffectsCatalogue.h"
#include "effects/WhiteBalance.h"
#include "engine/OVLayer.h"

namespace {

using namespace ov;
using namespace effecttest;

// Keeps the order of the effects, so the comparisons below fail on a changed order as well as on a
// missing or extra effect.
std::vector<std::string> classNames(const std::vector<OVEffectPtr>& effects) {
    std::vector<std::string> names;
    for (const auto& e : effects) names.push_back(e->className());
    return names;
}

// One expected group. The class name serves both as the key for the lookup and as the identifier
// the group must report.
struct GroupRow {
    const char* className;
    const char* displayName;
    std::vector<std::string> effects;
};

// Shared by the tests that walk over all groups. The order inside each effect list matters:
// OVToneGroup has highlights before shadows, OVExposureGroup the other way round.
const std::vector<GroupRow>& catalogue() {
    static const std::vector<GroupRow> rows = {
        {"OVWhiteBalanceGroup", "Color Temperature", {"OVWhiteBalanceEffect"}},
        {"OVToneGroup",
         "Basic Tune",
         {"OVExposureEffect", "OVContrastEffect", "OVHighlightsEffect", "OVShadowsEffect", "OVVibranceEffectS",
          "OVSaturationEffect"}},
        {"OVSmartContrastGroup", "Pro Contrast", {"OVSmartContrastEffect"}},
        {"OVTonalContrastGlobalGroup", "Structure", {"OVTonalContrastGlobalEffect"}},
        {"OVDetailsGroup", "Details", {"OVDetailsEffect"}},
        {"OVSharpenGroup", "Micro Sharpness", {"OVSharpenEffect"}},
        {"OVVignetteGroup", "Vignette", {"OVVignetteEffect"}},
        {"OVFinalGroup", "Opacity", {"OVFinalEffect"}},
        {"OVExposureGroup",
         "Exposure",
         {"OVHistEqEffect", "OVExposureEffect", "OVContrastEffect", "OVShadowsEffect", "OVHighlightsEffect"}},
        {"OVColorGroup", "Color", {"OVSaturationEffect", "OVVibranceEffect", "OVHueEffect"}},
        {"OVDetailGroup", "Detail", {"OVDetailEffect"}},
        {"OVTonalContrastGroup", "Micro Structure", {"OVTonalContrastEffect"}},
        {"OVTonalMapGroup", "Tonal Map", {"OVTonalMapEffect"}},
        {"OVColorGroupS", "Color", {"OVSaturationEffect", "OVVibranceEffectS"}},
        {"OVFinalTouchesGroup",
         "Final Touches",
         {"OVBrightnessEffect", "OVContrastEffect", "OVVignetteEffect", "OVGrainEffect"}},
    };
    return rows;
}

class Catalogue : public ::testing::Test {
protected:
    // Runs before each test of the fixture, because the tests look up groups and effects by class
    // name. Registration is therefore repeated within one process and has to tolerate that.
    void SetUp() override { OVRegisterEffectsCatalogue(); }
};

TEST_F(Catalogue, EveryGroupAnswersToItsClassNameWithItsDisplayNameAndEffects) {
    for (const GroupRow& row : catalogue()) {
        SCOPED_TRACE(row.className);
        OVGroupPtr g = OVGroup::groupWithClassName(row.className);
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->identifier(), row.className);
        EXPECT_EQ(g->name(), row.displayName);
        EXPECT_EQ(classNames(g->effects()), row.effects);
        // The group is converted to its OVChildDelegate base before the comparison, since a base
        // class part can have a different address from the whole object. The check is that each
        // effect points back to this very group, not merely to one of the same class.
        for (const auto& e : g->effects()) EXPECT_EQ(e->parent().get(), dynamic_cast<OVChildDelegate*>(g.get()));
    }
}

TEST_F(Catalogue, AllTwentyFourEffectClassesAreMadeByName) {
    const char* names[] = {
        "OVWhiteBalanceEffect", "OVExposureEffect",        "OVContrastEffect",
        "OVBrightnessEffect",   "OVHighlightsEffect",      "OVShadowsEffect",
        "OVVibranceEffectS",    "OVSaturationEffect",      "OVVibranceEffect",
        "OVHueEffect",          "OVSmartSaturationEffect", "OVColorContrastEffect",
        "OVFinalEffect",        "OVHistEqEffect",          "OVWhitesBlacksEffect",
        "OVGrainEffect",        "OVSmartContrastEffect",   "OVTonalContrastGlobalEffect",
        "OVDetailsEffect",      "OVSharpenEffect",         "OVVignetteEffect",
        "OVDetailEffect",       "OVTonalContrastEffect",   "OVTonalMapEffect",
    };
    std::set<std::string> distinct;
    for (const char* name : names) {
        OVEffectPtr e = OVEffect::effectWithClassName(name);
        // Stops the test on an unknown name, because the next line dereferences the result.
        ASSERT_NE(e, nullptr) << name;
        EXPECT_EQ(e->className(), name);
        distinct.insert(name);
    }
    // A name entered twice in the list would leave the set smaller than the array, so this keeps
    // the list free of repeats.
    EXPECT_EQ(distinct.size(), std::size(names));
}

TEST_F(Catalogue, DefaultLayerHasTheEightGroupsInOrderWithOpacityLast) {
    OVLayerPtr layer = OVLayer::bexleyLayer();
    const char* expected[] = {"OVWhiteBalanceGroup",  "OVToneGroup",
                              "OVSmartContrastGroup", "OVTonalContrastGlobalGroup",
                              "OVDetailsGroup",       "OVSharpenGroup",
                              "OVVignetteGroup",      "OVFinalGroup"};
    // Must stop the test on failure, as the code below indexes groups 0 to 7 directly.
    ASSERT_EQ(layer->groups().size(), 8u);
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(layer->groups()[i]->identifier(), expected[i]);
    EXPECT_EQ(classNames(layer->groups()[1]->effects()),
              (std::vector<std::string>{"OVExposureEffect", "OVContrastEffect", "OVHighlightsEffect", "OVShadowsEffect",
                                        "OVVibranceEffectS", "OVSaturationEffect"}));
    // Index 1 is left out because the tone group holds six effects, checked just above; the others
    // hold a single one.
    for (size_t i : {0, 2, 3, 4, 5, 6, 7}) EXPECT_EQ(layer->groups()[i]->effects().size(), 1u) << expected[i];
    // The layer's opacity is the opacity effect's amount.
    EXPECT_EQ(layer->opacity(), 100.0f);
    layer->setOpacity(40.0f, false);
    // Written through the layer and read back from the last group's first parameter, which shows
    // that both are one value. The path depends on the opacity group being at index 7 and on its
    // amount being parameter 0.
    EXPECT_EQ(layer->groups()[7]->effects()[0]->parameters()[0]->value(), 40.0f);
}

TEST_F(Catalogue, DefaultEffectsAreNewObjectsOnEveryCall) {
    for (const GroupRow& row : catalogue()) {
        OVGroupPtr g = OVGroup::groupWithClassName(row.className);
        // Both lists are alive at the same time, so equal addresses can only mean a shared object.
        // If the first were released before the second was made, a new effect could land at an old
        // address and the comparison would prove nothing.
        const auto a = g->defaultEffects(), b = g->defaultEffects();
        ASSERT_EQ(classNames(a), classNames(b)) << row.className;
        for (size_t i = 0; i < a.size(); ++i) EXPECT_NE(a[i], b[i]) << row.className;
    }
}

// The display name cannot tell these two groups apart, so code that has to find one of them must
// go by identifier.
TEST_F(Catalogue, TheTwoColorGroupsShareADisplayNameButNotAnIdentifier) {
    OVGroupPtr a = OVGroup::groupWithClassName("OVColorGroup"), b = OVGroup::groupWithClassName("OVColorGroupS");
    EXPECT_EQ(a->name(), b->name());
    EXPECT_NE(a->identifier(), b->identifier());
    EXPECT_EQ(OVGroup::groupWithClassName("OVToneGroup")->identifier(), "OVToneGroup");
}

// Asks the same question on two levels: first the group's own rule for bypassing at default
// parameters, then needsProcessingForData. With untouched sliders the white balance group may be
// skipped for the neutral record but not for the raw one, and the opacity group for neither.
TEST_F(Catalogue, GroupsThatRefuseToBeBypassed) {
    const CamData neutral = OVNeutralCamData(), raw = rawRecord(5200, 1.0f);
    OVFinalGroup final;
    EXPECT_FALSE(final.bypassOnDefaultParametersForCamData(neutral));
    EXPECT_FALSE(final.bypassOnDefaultParametersForCamData(raw));
    auto wb = std::make_shared<OVWhiteBalanceGroup>();
    EXPECT_TRUE(wb->bypassOnDefaultParametersForCamData(neutral));
    EXPECT_FALSE(wb->bypassOnDefaultParametersForCamData(raw));
    // The engine asks the effects; they answer alike, and the opacity effect always counts as changed.
    auto f = OVGroup::groupWithClassName("OVFinalGroup");
    EXPECT_TRUE(f->needsProcessingForData(neutral));
    f->setEnabled(false);
    // Switching the group off does not change the answer: it still has to be processed.
    EXPECT_TRUE(f->needsProcessingForData(neutral));
    EXPECT_TRUE(wb->needsProcessingForData(raw));
    // The mirror image of the bypass answers above: bypass true goes with processing false.
    EXPECT_FALSE(wb->needsProcessingForData(neutral));
}

// One expected parameter, addressed by effect class and position. For separators only the type and
// the tab flag are compared; their names and zero ranges are placeholders.
struct ParameterRow {
    const char* effect;
    int index;
    const char* identifier;  // "" for separators
    const char* name;
    float minValue, maxValue, defaultValue;
};

TEST_F(Catalogue, ParameterTablesKeepTheirKeysAndRanges) {
    const ParameterRow rows[] = {
        {"OVWhiteBalanceEffect", 0, "OVWhiteBalanceEffect_Temperature", "Temperature", -100, 100, 0},
        {"OVWhiteBalanceEffect", 1, "OVWhiteBalanceEffect_Tint", "Tint", -100, 100, 0},
        {"OVExposureEffect", 0, "OVExposureEffect_Exposure", "Exposure", -100, 100, 0},
        {"OVBrightnessEffect", 0, "OVBrightnessEffect_Brightness", "Brightness", -100, 100, 0},
        {"OVContrastEffect", 0, "OVContrastEffect_contrast", "Contrast", -100, 100, 0},
        {"OVHighlightsEffect", 0, "OVHighlightsEffect_highlights", "Highlights", -100, 100, 0},
        {"OVShadowsEffect", 0, "OVShadowsEffect_shadows", "Shadows", -100, 100, 0},
        {"OVShadowsEffect", 1, "", "", 0, 0, 0},
        {"OVVibranceEffectS", 0, "OVVibranceEffectS_Vibrance", "Vibrance", -100, 100, 0},
        {"OVSaturationEffect", 0, "Saturation", "Saturation", -100, 100, 0},
        {"OVVibranceEffect", 0, "OVVibranceEffect_vibrance", "Vibrance", -100, 100, 0},
        {"OVHueEffect", 0, "OVHueEffect_hue", "Hue", -100, 100, 0},
        {"OVSmartSaturationEffect", 0, "OVSmartSaturationEffect_SmartSaturation", "SmartSaturation", -100, 100, 0},
        {"OVColorContrastEffect", 0, "OVColorContrastEffect_ColorContrast", "Color Contrast", 0, 100, 0},
        {"OVFinalEffect", 0, "OVFinalEffect_amount", "Amount", 0, 100, 100},
        {"OVFinalEffect", 1, "", "", 0, 0, 0},
    };
    // The number of rows per effect is the number of parameters it must have: OVWhiteBalanceEffect
    // has two rows, so two parameters. An effect named here therefore needs a row for each of its
    // parameters, separators included.
    std::map<std::string, size_t> counts;
    for (const ParameterRow& row : rows) ++counts[row.effect];
    for (const ParameterRow& row : rows) {
        SCOPED_TRACE(std::string(row.effect) + " #" + std::to_string(row.index));
        OVEffectPtr e = OVEffect::effectWithClassName(row.effect);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->className(), row.effect);
        ASSERT_EQ(e->parameters().size(), counts[row.effect]);
        const OVParameterPtr& p = e->parameters()[size_t(row.index)];
        const bool separator = row.identifier[0] == 0;
        // Checks both directions: a separator row needs a separator object, and an ordinary row
        // must not get one.
        EXPECT_EQ(dynamic_cast<OVSepparatorParameter*>(p.get()) != nullptr, separator);
        if (separator) {
            EXPECT_FALSE(std::dynamic_pointer_cast<OVSepparatorParameter>(p)->representsTab());
            continue;
        }
        EXPECT_EQ(p->identifier(), row.identifier);
        EXPECT_EQ(p->name(), row.name);
        EXPECT_EQ(p->minValue(), row.minValue);
        EXPECT_EQ(p->maxValue(), row.maxValue);
        EXPECT_EQ(p->defaultValue(), row.defaultValue);
        // A newly made effect starts at its default, which need not be zero: the opacity amount
        // starts at 100, the top of its range.
        EXPECT_EQ(p->value(), row.defaultValue);
    }
}

TEST_F(Catalogue, AlternateViewsAndSkipping) {
    const std::pair<const char*, int32_t> rows[] = {
        {"OVExposureEffect", OVAlternateEffectHighlightClipping},
        {"OVHighlightsEffect", OVAlternateEffectHighlightClipping},
        {"OVShadowsEffect", OVAlternateEffectShadowClipping},
        {"OVContrastEffect", OVAlternateEffectNone},
        {"OVSaturationEffect", OVAlternateEffectNone},
        {"OVFinalEffect", OVAlternateEffectNone},
    };
    for (const auto& [name, kind] : rows)
        EXPECT_EQ(OVEffect::effectWithClassName(name)->alternateEffect(), kind) << name;
    // An ordinary effect at its default has nothing to do; the opacity effect always has.
    EXPECT_FALSE(OVEffect::effectWithClassName("OVExposureEffect")->hasChangedValues());
    // Holds even though the amount is at its default of 100, in line with the opacity group asking
    // to be processed in the bypass test.
    EXPECT_TRUE(OVEffect::effectWithClassName("OVFinalEffect")->hasChangedValues());
}

TEST_F(Catalogue, SlidersWithColouredTracks) {
    // The effects are made before the colours are asked for, and the returned objects are not
    // kept. The lookups below take only a parameter's display name, such as Vibrance, not its
    // identifier OVVibranceEffectS_Vibrance.
    for (const char* name : {"OVSaturationEffect", "OVVibranceEffectS", "OVWhiteBalanceEffect"})
        OVEffect::effectWithClassName(name);
    const auto saturation = OVParameter::gradientColorsForParameterName("Saturation");
    ASSERT_EQ(saturation.size(), 6u);
    // The division is done in float and then widened, because the comparison is exact: 189/255
    // computed in double differs from the float result after about seven digits and would not
    // match.
    EXPECT_EQ(saturation[5],
              (OVGradientColor{double(189.0f / 255.0f), double(46.0f / 255.0f), double(46.0f / 255.0f), 1}));
    const auto vibrance = OVParameter::gradientColorsForParameterName("Vibrance");
    ASSERT_EQ(vibrance.size(), 6u);
    EXPECT_EQ(vibrance[2],
              (OVGradientColor{double(55.0f / 255.0f), double(86.0f / 255.0f), double(56.0f / 255.0f), 1}));
    // Zero, one half and one are exact in binary, so these colours need no detour through float.
    // The track runs from blue at the low end to orange at the high end.
    EXPECT_EQ(OVParameter::gradientColorsForParameterName("Temperature"),
              (std::vector<OVGradientColor>{{0, 0, 1, 1}, {1, 0.5, 0, 1}}));
    EXPECT_EQ(OVParameter::gradientColorsForParameterName("Tint"),
              (std::vector<OVGradientColor>{{0, 1, 0, 1}, {1, 0, 1, 1}}));
}

}  // namespace
